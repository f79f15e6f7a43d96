// Nearest-neighbour (Kozachenko-Leonenko / Kraskov-Stoegbauer-Grassberger)
// estimates of entropy, joint entropy, mutual information and conditional
// mutual information of continuous data, in the maximum norm.
//
// Conventions shared by every estimator:
// - `k` (at least 1) is the neighbour number; the radius of observation i is
//   the distance to its k-th nearest other observation. Each radius adds
//   ln(2 eps) to the log-radius sum, or 0 when 2 eps is nearly 0 or eps < 0.
// - `alg` 0 is the first KSG algorithm (strict neighbour counts, psi(n + 1));
//   1 is the second (counts include the radius, psi(n), and a 1/k term);
//   any other value counts like 1 without the 1/k term. For the entropies,
//   1 adds 1/k and every other value nothing.
// - Results are in nats divided by ln(base), unless base is nearly e.
// - The distance of two observations is the largest absolute difference over
//   the selected variables where both have a value, NaN when they share
//   none; NaN distances are no neighbours. An observation with fewer than k
//   neighbours throws std::runtime_error("k larger than valid neighbor count").
// - k = 0 and empty variable lists throw std::invalid_argument.
// - Radii and counts come from exact neighbour search (lumora::nnsearch):
//   sorted arrays for one variable, k-d trees for more, over the
//   observations whose values are all finite; the others are compared with
//   every observation. Memory is O(N x dimensions), time about
//   O(N log N) for low dimensions and finite data.
// - The overloads with `threads` run the observations on that many workers
//   (the others on one); per-observation terms are summed in observation
//   order, so the result never depends on the thread count.
#ifndef LUMORA_KSGINFO_H
#define LUMORA_KSGINFO_H

#include <cstdint>
#include <vector>

#include "types.h"

namespace lumora {
namespace ksginfo {

// Copies of the variables mat[idx[0]], mat[idx[1]], ... in that order; the
// indices are not checked.
RealMatrix subset(const RealMatrix& mat, const IndexList& idx);

// Entropy of one series from absolute differences. A NaN anywhere leaves its
// observation without neighbours, so it fails; an empty series gives NaN.
double entropy(const std::vector<double>& x, std::uint64_t k, std::uint64_t alg, double base);

// Joint entropy of the variables `columns` of `mat` (one vector per
// variable). Duplicates count as dimensions but add no distance.
double je(const RealMatrix& mat, const IndexList& columns, std::uint64_t k, std::uint64_t alg,
          double base, bool na_rescale);
double je(const RealMatrix& mat, const IndexList& columns, std::uint64_t k, std::uint64_t alg,
          double base, bool na_rescale, std::uint64_t threads);

// I(target; interact), clamped at 0. With normalize, divided by the joint
// entropy of target and interact in nats when that is positive (no base
// conversion then).
double mi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
          std::uint64_t k, std::uint64_t alg, double base, bool na_rescale, bool normalize);
double mi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
          std::uint64_t k, std::uint64_t alg, double base, bool na_rescale, bool normalize,
          std::uint64_t threads);

// I(target; interact | conds), not clamped. With normalize, divided by the
// entropy of target and interact taken at the radii of the full space, in
// nats, when that is positive.
double cmi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
           const IndexList& conds, std::uint64_t k, std::uint64_t alg, double base, bool na_rescale,
           bool normalize);
double cmi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
           const IndexList& conds, std::uint64_t k, std::uint64_t alg, double base, bool na_rescale,
           bool normalize, std::uint64_t threads);

}  // namespace ksginfo
}  // namespace lumora

#endif
