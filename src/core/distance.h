// Distances between observations: "euclidean", "manhattan" and "maximum".
// A coordinate is usable when neither value is NaN. With na_rm false any
// unusable coordinate makes the distance NaN; with na_rm true it is skipped,
// and na_rescale scales summed metrics by m / usable. No usable coordinate
// gives NaN. Infinite values are not missing and enter the arithmetic as
// they are.
#ifndef LUMORA_DISTANCE_H
#define LUMORA_DISTANCE_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "types.h"

namespace lumora {
namespace distance {

// Distance between two vectors; NaN at once when either is empty or their
// lengths differ. Throws "Unsupported distance method: <name>" otherwise.
double distance(const std::vector<double>& x, const std::vector<double>& y,
                const std::string& method, bool na_rm, bool na_rescale);

// n x n matrix of the distances between all observations of `mat` (byrow
// true: outer vectors are observations; false: positions inside the outer
// vectors are). Symmetric, diagonal 0 whatever the data; NaN where a pair
// has no distance. An empty `mat` gives an empty result.
RealMatrix distance(const RealMatrix& mat, const std::string& method, bool na_rm, bool na_rescale,
                    bool byrow);

// n x n matrix filled only at rows `pred` and columns `lib` (0-based), with 0
// where the row and column are the same observation; every other element is
// NaN. Indices not smaller than n throw std::out_of_range.
RealMatrix distance(const RealMatrix& mat, const IndexList& lib, const IndexList& pred,
                    const std::string& method, bool na_rm, bool na_rescale, bool byrow);

// Throws std::out_of_range when an index of `lib` or `pred` is not smaller
// than the number of observations n.
void checkSubsets(const IndexList& lib, const IndexList& pred, std::size_t n);

// The building blocks below are shared with the neighbour search, which
// evaluates a pair distance for every ordered pair and needs them inlined.

enum class Metric { Euclidean, Manhattan, Maximum };

// The metric of a method name; throws "Unsupported distance method: <name>".
Metric parseMethod(const std::string& method);

// The observations of `mat` as one contiguous observation-major table of
// n rows of m values. Throws std::invalid_argument when the outer vectors
// differ in length.
std::vector<double> observationTable(const RealMatrix& mat, bool byrow, std::size_t& n,
                                     std::size_t& m);

// Pair distance of a[0..m) and b[0..m) by metric M; `usable` receives the
// number of usable coordinates (counting stops at the first NaN when na_rm
// is false, where the result is NaN).
template <Metric M>
inline double pairDistance(const double* a, const double* b, std::size_t m, bool na_rm,
                           bool na_rescale, std::size_t& usable) {
  double sum = 0.0, max = 0.0;
  usable = 0;
  for (std::size_t c = 0; c < m; ++c) {
    const double ac = a[c], bc = b[c];
    if (std::isnan(ac) || std::isnan(bc)) {
      if (!na_rm) return std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const double d = ac - bc;
    if (M == Metric::Euclidean) {
      sum += d * d;
    } else if (M == Metric::Manhattan) {
      sum += std::fabs(d);
    } else if (std::fabs(d) > max) {
      max = std::fabs(d);
    }
    ++usable;
  }
  if (usable == 0) return std::numeric_limits<double>::quiet_NaN();
  if (M == Metric::Maximum) return max;
  if (usable < m && na_rescale) sum *= static_cast<double>(m) / static_cast<double>(usable);
  return M == Metric::Euclidean ? std::sqrt(sum) : sum;
}

// Pair distance by metric M of two observations without NaN values: the
// same value as pairDistance, without the per-coordinate tests.
template <Metric M>
inline double completeDistance(const double* a, const double* b, std::size_t m) {
  if (m == 0) return std::numeric_limits<double>::quiet_NaN();
  double acc = 0.0;
  for (std::size_t c = 0; c < m; ++c) {
    const double d = std::fabs(a[c] - b[c]);
    if (M == Metric::Euclidean) {
      acc += d * d;
    } else if (M == Metric::Manhattan) {
      acc += d;
    } else if (d > acc) {
      acc = d;
    }
  }
  return M == Metric::Euclidean ? std::sqrt(acc) : acc;
}

// Per observation of an observationTable, whether none of its values is NaN.
std::vector<char> completeObservations(const std::vector<double>& table, std::size_t n,
                                       std::size_t m);

// Pair distance by metric M of observations i and j of an observationTable
// whose completeObservations are `complete`; `usable` as for pairDistance.
template <Metric M>
inline double tableDistance(const std::vector<double>& table, const std::vector<char>& complete,
                            std::size_t i, std::size_t j, std::size_t m, bool na_rm,
                            bool na_rescale, std::size_t& usable) {
  const double* a = table.data() + i * m;
  const double* b = table.data() + j * m;
  if (complete[i] && complete[j]) {
    usable = m;
    return completeDistance<M>(a, b, m);
  }
  return pairDistance<M>(a, b, m, na_rm, na_rescale, usable);
}

// Fills out[i * n + j] for all pairs of the n observations of `table`, an
// observation-major table of m values each (n x n, row-major; being
// symmetric, it is column-major as well): diagonal 0, each pair computed
// once by the same expression as tableDistance and written to both halves.
// Tiles of pairs run on `threads` workers (an effective count); the values
// do not depend on it.
void fillDistanceMatrix(const double* table, std::size_t n, std::size_t m, Metric metric,
                        bool na_rm, bool na_rescale, double* out, std::size_t threads);

template <Metric M>
using MetricTag = std::integral_constant<Metric, M>;

// Calls fn with a MetricTag of `metric`, so that the metric is chosen once
// per call instead of once per coordinate: inside fn, use
// pairDistance<decltype(tag)::value>.
template <typename Fn>
inline decltype(auto) withMetric(Metric metric, Fn&& fn) {
  switch (metric) {
    case Metric::Euclidean:
      return fn(MetricTag<Metric::Euclidean>{});
    case Metric::Manhattan:
      return fn(MetricTag<Metric::Manhattan>{});
    default:
      return fn(MetricTag<Metric::Maximum>{});
  }
}

}  // namespace distance
}  // namespace lumora

#endif
