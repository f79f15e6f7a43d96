// Nearest-neighbour (Kozachenko-Leonenko / Kraskov-Stoegbauer-Grassberger)
// estimates of entropy, joint entropy, mutual information and conditional
// mutual information of continuous data, in the maximum norm.
//
// Conventions shared by every estimator:
// - `k` (at least 1) is the neighbour number; the radius of observation i is
//   the distance to its k-th nearest other observation. Each radius adds
//   ln(2 eps) to the log-radius sum, or 0 when 2 eps is nearly 0 or eps < 0.
// - `alg` 0 is the first KSG algorithm: marginal counts strictly inside the
//   joint radius, psi(n + 1). 1 is the second (Kraskov et al. 2004; Frenzel
//   and Pompe 2007 for the conditional form): the k joint neighbours (ties
//   at equal distance by the smaller index) give each marginal block its own
//   radius, the largest distance in that block among them; counts include
//   the radius; MI = psi(k) - 1/k + psi(N) - <psi(n_X) + psi(n_Y)>, CMI =
//   psi(k) - 2/k + <psi(n_Z) - psi(n_XZ) + 1/n_XZ - psi(n_YZ) + 1/n_YZ>,
//   where n_XZ counts those inside both the X and the Z radius. Any other
//   value counts inclusively within the joint radius with psi(n). For the
//   entropies, 1 adds 1/k and every other value nothing.
// - With normalize, an estimate is divided by a differential entropy in
//   nats (the ratio ignores base); when that entropy is not positive the
//   result is NaN.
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
//   O(N log N) for low dimensions and finite data. When every observation
//   is finite and the trees would visit more points than there are (small
//   N, many dimensions, large k), each observation is compared with every
//   other instead, O(N^2 x dimensions) time, same radii and counts. A
//   conditional MI with one condition variable and finite data may count
//   its marginals along the run of the sorted condition within each radius
//   instead of in k-d trees (when the runs are short enough to cost less),
//   again with the same counts.
// - Theiler window: with `theiler` = w > 0, observations whose steps differ
//   by at most w are neither neighbours of each other nor counted, so that
//   the temporal neighbours of a slowly varying series do not pass for
//   neighbours in state space. Steps are the observation numbers, or
//   `steps` (strictly increasing, one per observation) when given; w = 0
//   excludes only the observation itself and gives the estimates without a
//   window, bit for bit. psi(N), where an estimator has it (entropies,
//   mutual information), becomes the mean over the observations of
//   psi(M + 1), M the number outside the window. The indexes pass over the
//   rows of a window and the counts lose those inside the radius, which
//   adds O(N w) time. An observation with fewer than k others outside its
//   window throws the neighbour error above.
// - The overloads with `threads` run the observations on that many workers
//   (the others on one); per-observation terms are summed in observation
//   order, so the result never depends on the thread count.
#ifndef LUMORA_KSGINFO_H
#define LUMORA_KSGINFO_H

#include <cstdint>
#include <memory>
#include <vector>

#include "types.h"

namespace lumora {
namespace ksginfo {

// Copies of the variables mat[idx[0]], mat[idx[1]], ... in that order; the
// indices are not checked.
RealMatrix subset(const RealMatrix& mat, const IndexList& idx);

// Entropy of one series from absolute differences. A NaN anywhere leaves its
// observation without neighbours, so it fails; an empty series gives NaN.
double entropy(const std::vector<double>& x, std::uint64_t k, std::uint64_t alg, double base,
               std::uint64_t theiler = 0, const std::vector<std::uint64_t>& steps = {});

// Joint entropy of the variables `columns` of `mat` (one vector per
// variable). Duplicates count as dimensions but add no distance.
double je(const RealMatrix& mat, const IndexList& columns, std::uint64_t k, std::uint64_t alg,
          double base, bool na_rescale);
double je(const RealMatrix& mat, const IndexList& columns, std::uint64_t k, std::uint64_t alg,
          double base, bool na_rescale, std::uint64_t threads, std::uint64_t theiler = 0,
          const std::vector<std::uint64_t>& steps = {});

// I(target; interact), clamped at 0. With normalize, divided by the joint
// entropy of target and interact in nats (no base conversion; NaN when that
// entropy is not positive).
double mi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
          std::uint64_t k, std::uint64_t alg, double base, bool na_rescale, bool normalize);
double mi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
          std::uint64_t k, std::uint64_t alg, double base, bool na_rescale, bool normalize,
          std::uint64_t threads, std::uint64_t theiler = 0,
          const std::vector<std::uint64_t>& steps = {});

// I(target; interact | conds), not clamped. With normalize, divided by the
// entropy of target and interact taken at the radii of the full space, in
// nats (NaN when that is not positive).
double cmi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
           const IndexList& conds, std::uint64_t k, std::uint64_t alg, double base, bool na_rescale,
           bool normalize);
double cmi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
           const IndexList& conds, std::uint64_t k, std::uint64_t alg, double base, bool na_rescale,
           bool normalize, std::uint64_t threads, std::uint64_t theiler = 0,
           const std::vector<std::uint64_t>& steps = {});

// How je, mi, cmi and CmiFixedPart find the neighbours of finite
// observations: through the indexes, by scanning every pair, through the
// indexes with the counts of a conditional MI with one condition read from
// runs of the sorted condition (where that applies), or whichever costs
// less for the call's size, dimensions and k (the default). The results
// are the same doubles either way; the setting is process-wide and meant
// for tests that compare the ways.
enum class SearchMode { Cheaper, Indexes, Scan, Runs };
void setSearchMode(SearchMode mode);

// How the scan of every pair takes the k-th smallest distance of a row:
// through a heap of the k smallest, by selection, or whichever costs less
// for k (the default). The same doubles either way; process-wide, for
// tests and benchmarks that compare the ways.
enum class RowSelection { Cheaper, Heap, Select };
void setRowSelection(RowSelection mode);

// I(target; Y | conds) for many Y with the same target and conds, as the
// surrogate tests and the knockoff copies need it: the spaces that hold no
// Y, (target, conds) and conds, are laid out and indexed once, over their
// own finite observations, and only read afterwards, so that one object
// serves several threads at once. The first algorithm and its inclusive
// variant only (alg other than 1). The constructor checks and fails as cmi
// does for target and conds; each estimate equals cmi on the same data, bit
// for bit. Memory O(N x dimensions) for the object and for each estimate.
class CmiFixedPart {
 public:
  CmiFixedPart(const RealMatrix& mat, const IndexList& target, const IndexList& conds,
               std::uint64_t k, std::uint64_t alg, std::uint64_t theiler = 0,
               const std::vector<std::uint64_t>& steps = {});
  ~CmiFixedPart();
  CmiFixedPart(const CmiFixedPart&) = delete;
  CmiFixedPart& operator=(const CmiFixedPart&) = delete;
  // cmi(mat', target, interact', conds, k, alg, base, false, normalize, 1,
  // theiler, steps), mat' being mat with the columns of `ys` appended and
  // interact' numbering `interact` (variables of `ys`) among them.
  double cmi(const RealMatrix& ys, const IndexList& interact, double base, bool normalize) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// The per-observation terms of je, mi and cmi (local values, Lizier 2014),
// in observation order and in units of `base`: their mean is the estimate
// (for mi before its clamp at 0). Same radii, counts and failures as the
// estimates.
std::vector<double> jeLocal(const RealMatrix& mat, const IndexList& columns, std::uint64_t k,
                            std::uint64_t alg, double base, std::uint64_t threads);
std::vector<double> miLocal(const RealMatrix& mat, const IndexList& target,
                            const IndexList& interact, std::uint64_t k, std::uint64_t alg,
                            double base, std::uint64_t threads);
std::vector<double> cmiLocal(const RealMatrix& mat, const IndexList& target,
                             const IndexList& interact, const IndexList& conds, std::uint64_t k,
                             std::uint64_t alg, double base, std::uint64_t threads);

// Mixed data: some variables hold classes (the variables `classes` of
// `mat`, any doubles, equal values being one class) and the others
// numbers. Two observations of different classes in a class variable are
// no neighbours of each other (an infinite distance); of equal classes
// they are at the maximum-norm distance of their numbers, 0 when the set
// has no numeric variable. The estimators are the first KSG algorithm with
// the tie rule of Gao, Kannan, Oh and Viswanath (2017) for mutual
// information and of Mesner and Shalizi (2021) for the conditional form:
// - the radius eps_i of observation i is the distance to its k-th nearest
//   neighbour of the same classes; an observation whose classes are shared
//   by fewer than k others takes them all (k_i their number, eps_i the
//   farthest of them), one that shares them with none adds 0 to the mean;
// - when eps_i > 0 the marginal counts are strictly inside eps_i and k_i =
//   k (as the first algorithm); when eps_i = 0 (ties) k_i is the number of
//   others identical to i in every variable and each marginal count the
//   number of others identical to it in that marginal's variables;
// - I(X;Y) = < psi(k_i) + psi(N) - psi(n_X + 1) - psi(n_Y + 1) >, clamped
//   at 0; I(X;Y|Z) = < psi(k_i) - psi(n_XZ + 1) - psi(n_YZ + 1) +
//   psi(n_Z + 1) >, not clamped; in units of `base`.
// With no class variable and no tied radius these are mi and cmi with alg 0
// to the bit; on classes alone they tend to the plug-in values. Every value
// used must be finite (std::invalid_argument otherwise); k = 0, empty
// variable lists and N <= k throw as mi and cmi do. Neighbours come from
// one index per class stratum (sorted values, blocked strips or k-d trees
// of the numeric variables), so time is about O(N log N) in few numeric
// dimensions. The result does not depend on `threads`.
double mixedMi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
               const IndexList& classes, std::uint64_t k, double base, std::uint64_t threads);
double mixedCmi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
                const IndexList& conds, const IndexList& classes, std::uint64_t k, double base,
                std::uint64_t threads);
// Their per-observation terms (local values), in observation order and in
// units of `base`; the mean is the estimate (for mixedMi before its clamp).
std::vector<double> mixedMiLocal(const RealMatrix& mat, const IndexList& target,
                                 const IndexList& interact, const IndexList& classes,
                                 std::uint64_t k, double base, std::uint64_t threads);
std::vector<double> mixedCmiLocal(const RealMatrix& mat, const IndexList& target,
                                  const IndexList& interact, const IndexList& conds,
                                  const IndexList& classes, std::uint64_t k, double base,
                                  std::uint64_t threads);

// Number of rows that share their cell with at least k other rows in every
// column of `cols` (each a column of n values, none NaN), a cell being
// floor(value / width) (-0 and 0 alike). Rows near a cell boundary may be
// tied without being counted.
std::uint64_t cellTiedRows(const std::vector<const double*>& cols, std::size_t n,
                           std::uint64_t k, double width);

}  // namespace ksginfo
}  // namespace lumora

#endif
