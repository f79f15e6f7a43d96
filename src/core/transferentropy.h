// Transfer entropy from `interact` to `target`: the conditional mutual
// information I(target now; source past | target past) on time-aligned,
// lagged copies of the series.
#ifndef LUMORA_TRANSFERENTROPY_H
#define LUMORA_TRANSFERENTROPY_H

#include <cstdint>

#include "infotheo.h"
#include "types.h"

namespace lumora {
namespace transferentropy {

// Discrete transfer entropy in units of `base`. The first max(lags) steps
// serve only as history; NaN when the series has at most max(lags) + 1 steps
// or a variable set is empty, 0 when a lag is 0. With single_lag only the
// copy at exactly the lag enters, otherwise every lag 1..lag.
double transferEntropy(const CodeMatrix& vars, const IndexList& target, const IndexList& interact,
                       std::uint64_t target_lag, std::uint64_t interact_lag, double base,
                       bool na_rm, bool normalize, bool single_lag);
// The same on code columns read in place: the lagged copies are views of
// the columns at other starts, so nothing is copied.
double transferEntropy(const infotheo::CodeView& vars, const IndexList& target,
                       const IndexList& interact, std::uint64_t target_lag,
                       std::uint64_t interact_lag, double base, bool na_rm, bool normalize,
                       bool single_lag);
// The same with the entropies estimated by `est` (infotheo::Estimator).
double transferEntropy(const infotheo::CodeView& vars, const IndexList& target,
                       const IndexList& interact, std::uint64_t target_lag,
                       std::uint64_t interact_lag, double base, bool na_rm, bool normalize,
                       bool single_lag, infotheo::Estimator est);

// Continuous transfer entropy: the KSG conditional mutual information of the
// same aligned columns (ksginfo::cmi), in units of `base`, not clamped. NaN
// with no variables, fewer than k + 2 aligned steps or an empty variable set;
// 0 when a lag is 0. k = 0 throws std::invalid_argument.
double transferEntropy(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
                       std::uint64_t target_lag, std::uint64_t interact_lag, std::uint64_t k,
                       std::uint64_t alg, double base, bool na_rescale, bool normalize,
                       bool single_lag);
// The same on `threads` workers (the result does not depend on them), with
// a Theiler window of `theiler` steps of the aligned time index (see
// ksginfo).
double transferEntropy(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
                       std::uint64_t target_lag, std::uint64_t interact_lag, std::uint64_t k,
                       std::uint64_t alg, double base, bool na_rescale, bool normalize,
                       bool single_lag, std::uint64_t threads, std::uint64_t theiler = 0);

// Transfer entropy of mixed data: ksginfo::mixedCmi of the same aligned
// columns, the lagged copies of the variables `classes` being classes.
// Same NaN and 0 cases as the continuous form.
double mixedTransferEntropy(const RealMatrix& mat, const IndexList& target,
                            const IndexList& interact, const IndexList& classes,
                            std::uint64_t target_lag, std::uint64_t interact_lag, std::uint64_t k,
                            double base, bool single_lag, std::uint64_t threads);

}  // namespace transferentropy
}  // namespace lumora

#endif
