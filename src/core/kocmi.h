// KOCMI: knockoff conditional mutual information with a sign-flip test.
//
// The conditional mutual information I(target; agent | conds) is compared
// with I(target; copy | conds) for each knockoff copy of the agent; the
// differences are tested for a zero mean by random sign flips. Each
// permutation draws its signs from its own MT19937-64 engine seeded from
// (seed, permutation number), so results never depend on the thread count.
//
// All series of one call must have the same length; a mismatch, an empty
// conditioning set or k = 0 throws std::invalid_argument.
#ifndef LUMORA_KOCMI_H
#define LUMORA_KOCMI_H

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "types.h"

namespace lumora {
namespace kocmi {

struct PermutationTestResult {
  double t_stat = std::numeric_limits<double>::quiet_NaN();
  double p_value = std::numeric_limits<double>::quiet_NaN();
  // Permutations counted in p_value (0 when none was drawn).
  std::uint64_t hits = 0;
};

// The engine of permutation j under `seed`: exactly the MT19937-64 that
// std::seed_seq{seed mod 2^32, j mod 2^32} seeds, built without the
// per-word index arithmetic of the library's seed_seq (three times faster;
// the engine set-up dominates a sign-flip permutation of a few values).
std::mt19937_64 permutationEngine(std::uint64_t seed, std::uint64_t j);

// Knockoff copies of `agent` drawn by local permutation: each conditioning
// series is scaled to unit standard deviation, and copy j reorders the
// agent by surrogate::localPermutation over the `kperm` nearest rows (the
// row itself included) in the maximum norm, drawing from the engine of
// surrogate j = first + j under `seed`. With `shift` = s > 0, a row t that
// takes the value of another row r adds the agent's local slope times the
// gap between the two rows' values of the first s conditioning series,
// x_r + sum over c < s of g_tc (z_ct - z_cr), where g_t is the
// least-squares gradient of the agent over the 2 kperm + d nearest rows of
// row t (d conditioning series); this removes the first-order error of
// taking a value from a slightly different condition. Series from s on
// only choose the neighbours. With block > 1 the
// rows are cut into consecutive blocks of `block` rows (the last one
// wrapping round to the first rows), each block is a point of all its
// conditioning values, and blocks take the agent values of a neighbouring
// block in their own order. `radius` is the median over the points of the
// distance to the farthest of their kperm neighbours, in standard
// deviations. Copies run on `threads` workers and do not depend on their
// number. Throws std::invalid_argument for an empty `conds`, series of
// unequal length, kperm or block 0, or a block longer than the series.
struct LocalCopies {
  RealMatrix copies;  // one vector per copy
  double radius = std::numeric_limits<double>::quiet_NaN();
};
LocalCopies localCopies(const std::vector<double>& agent, const RealMatrix& conds,
                        std::uint64_t kperm, std::uint64_t block, std::uint64_t shift,
                        std::uint64_t m, std::uint64_t seed, std::uint64_t first,
                        std::uint64_t threads);

// The least-squares gradient of `agent` in the space of `conds` (one
// vector per series) over each row's `near` list (the row included):
// one vector of d slopes per row, 0 where the list's conditioning values
// do not span the space (ties, too few rows) or a value is not finite.
RealMatrix localGradients(const std::vector<double>& agent, const RealMatrix& conds,
                          const NeighborList& near);

double cmi(const std::vector<double>& x, const std::vector<double>& y, const RealMatrix& z,
           std::uint64_t k, std::uint64_t alg, bool na_rescale);

// Plug-in I(x; y | z) = H(x, z) + H(y, z) - H(z) - H(x, y, z) in units of
// `base`; with na_rm each entropy drops the observations coded 0 in one of
// its variables. NaN when nothing is left to count.
double cmi(const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y,
           const CodeMatrix& z, double base, bool na_rm);

// Sign-flip test of a zero mean of the non-NaN `values`: t_stat = mean / sd
// (sample sd, no sqrt(n)), NaN when sd is nearly 0; p_value = share of the
// `nboots` permutations whose mean is at least as far from 0 as the observed
// one (ties count), no +1 correction, NaN for nboots = 0. Both NaN with
// fewer than two values; `hits` is the number of such permutations. Runs on
// `threads` workers only from 1e8 sign draws (nboots x values) on.
PermutationTestResult permutation_test_mean(const std::vector<double>& values, std::uint64_t nboots,
                                            std::uint64_t threads, std::uint64_t seed);

// Differences ref_i - knock_i, one per knockoff copy: knock_i is the CMI of
// the target and copy i given `conds`; ref_i is the CMI of the target and
// null copy i when `contain_null`, else that of the target and the agent.
// The copies are estimated on `threads` workers.
std::vector<double> differences(const std::vector<double>& target, const std::vector<double>& agent,
                                const RealMatrix& conds, const RealMatrix& knockoff,
                                const RealMatrix& null_knockoff, std::uint64_t k, std::uint64_t alg,
                                std::uint64_t threads, bool contain_null, bool na_rescale);
std::vector<double> differences(const std::vector<std::uint64_t>& target,
                                const std::vector<std::uint64_t>& agent, const CodeMatrix& conds,
                                const CodeMatrix& knockoff, const CodeMatrix& null_knockoff,
                                std::uint64_t threads, bool contain_null, double base);

// The KOCMI test: permutation_test_mean of the differences above.
PermutationTestResult kocmi(const std::vector<double>& target, const std::vector<double>& agent,
                            const RealMatrix& conds, const RealMatrix& knockoff,
                            const RealMatrix& null_knockoff, std::uint64_t nboots, std::uint64_t k,
                            std::uint64_t alg, std::uint64_t threads, std::uint64_t seed,
                            bool contain_null, bool na_rescale);
PermutationTestResult kocmi(const std::vector<std::uint64_t>& target,
                            const std::vector<std::uint64_t>& agent, const CodeMatrix& conds,
                            const CodeMatrix& knockoff, const CodeMatrix& null_knockoff,
                            std::uint64_t nboots, std::uint64_t threads, std::uint64_t seed,
                            bool contain_null, double base);

}  // namespace kocmi
}  // namespace lumora

#endif
