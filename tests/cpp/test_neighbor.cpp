/*
 * Checks nearest-neighbour lists computed from coordinates (NN4Mat) and from ready distance
 * matrices (NN4DistMat). Small cases worked by hand fix the order of the lists, the handling of
 * the observation itself and the errors. The last test runs NN4Mat against NN4MatScan on data from
 * neighbour_data, which is full of ties and near-ties.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "neighbor.h"

using lumora::IndexList;
using lumora::NeighborList;
using lumora::RealMatrix;
namespace nn = lumora::neighbor;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// Point 1 lies 1 from point 0 and 2 from point 3, so its nearest is 0. When the observation itself
// is admitted it comes first and uses up one of the k places.
TEST(Neighbor, LineExamples) {
  const RealMatrix x = {{0}, {1}, {3}};
  EXPECT_EQ(nn::NN4Mat(x, 1, "euclidean", false, false, true), (NeighborList{{1}, {0}, {1}}));
  EXPECT_EQ(nn::NN4Mat(x, 2, "euclidean", true, false, true),
            (NeighborList{{0, 1}, {1, 0}, {2, 1}}));
  // With k = 0 the observation itself is still returned when admitted.
  EXPECT_EQ(nn::NN4Mat(x, 0, "euclidean", true, false, true), (NeighborList{{0}, {1}, {2}}));
  EXPECT_THROW(nn::NN4Mat(x, 1, "Euclidean", false, false, true), std::invalid_argument);
}

// Candidates whose distances form a chain of nearly equal steps: the order is
// not transitive, yet the selection must stay in bounds (checked by the
// sanitizers) and return distinct valid candidates.
TEST(Neighbor, NonTransitiveChainStaysInBounds) {
  const std::size_t n = 200;
  RealMatrix d(n, std::vector<double>(n, 0.0));
  std::mt19937_64 rng(1);
  std::uniform_int_distribution<int> step(0, 2);
  for (std::size_t i = 0; i < n; ++i) {
    double v = 1.0;
    for (std::size_t j = 0; j < n; ++j) {
      v += step(rng) * 1e-8;  // each step within tolerance, the ends are not
      d[i][j] = v;
    }
  }
  // Each row has 199 candidates besides itself, so k = 199 takes them all and k = 300 must be cut
  // to 199.
  for (std::uint64_t k : {1u, 7u, 100u, 199u, 300u}) {
    const auto lists = nn::NN4DistMat(d, k, false);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& l = lists[i];
      EXPECT_EQ(l.size(), std::min<std::size_t>(k, n - 1));
      // A set drops repeats, so equal sizes prove that no candidate was returned twice.
      EXPECT_EQ(std::set<std::uint64_t>(l.begin(), l.end()).size(), l.size());
      for (auto j : l) EXPECT_TRUE(j < n && j != i);
    }
  }
}

TEST(Neighbor, InfinitiesTieByIndexAndNaNDistancesComeLast) {
  // from observation 0: 1 and 3 are infinitely far, 2 gives Inf - Inf = NaN
  const RealMatrix x = {{kInf, 0}, {-kInf, 0}, {kInf, 1}, {-kInf, 5}};
  // k equals the number of other observations, so even the NaN candidate has to appear, in last
  // place.
  const auto l = nn::NN4Mat(x, 3, "euclidean", false, true, true);
  EXPECT_EQ(l[0], (std::vector<std::uint64_t>{1, 3, 2}));
}

TEST(Neighbor, SubFormsAndBadInput) {
  const RealMatrix d = {{0, 1, 2}, {1, 0, kNaN}, {2, 3, 0}};
  // The first list names candidates, the second the observations to search for. Results are
  // indexed by observation number, so entry 0 stays empty. Observation 2 is no candidate and so is
  // missing from its own list; its row gives 2 and 3, hence {0, 1}.
  EXPECT_EQ(nn::NN4DistMat(d, {0, 1}, {2, 1}, 2, true), (NeighborList{{}, {1, 0}, {0, 1}}));
  EXPECT_THROW(nn::NN4DistMat(d, {3}, {0}, 1, false), std::out_of_range);
  EXPECT_THROW(nn::NN4DistMat(RealMatrix{{0, 1}, {1}}, 1, false), std::invalid_argument);
  EXPECT_THROW(nn::NN4DistMat(RealMatrix{{0, 1, 2}, {1, 0, 2}}, 1, false), std::invalid_argument);
  EXPECT_THROW(nn::NN4Mat(RealMatrix{{0}, {1}}, {0}, {2}, 1, "maximum", false, true, true),
               std::out_of_range);
  EXPECT_THROW(nn::NN4Mat(RealMatrix{{0, 1}, {1}}, 1, "maximum", false, true, true),
               std::invalid_argument);
  // An empty matrix is valid input and gives an empty result, unlike the ragged one above.
  EXPECT_TRUE(nn::NN4Mat(RealMatrix{}, 1, "maximum", false, true, true).empty());
}

namespace {

// Observation-major data of `dims` coordinates: smooth values, a coarse grid
// (ties), duplicated points, pairs a hair apart (distances nearly equal
// within the tolerance), and, when `rough`, NaN, +-Inf and huge values.
RealMatrix neighbour_data(std::size_t n, std::size_t dims, double scale, bool rough,
                          unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z(0, 1);
  std::uniform_int_distribution<int> grid(0, 3);
  RealMatrix m(n, std::vector<double>(dims));
  // Even coordinates are smooth and odd ones come from the grid 0 to 3, so one-dimensional data
  // have no grid ties.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < dims; ++c) m[i][c] = scale * (c % 2 ? grid(gen) : z(gen));
  for (std::size_t i = 9; i < n; i += 13) m[i] = m[i - 9];
  // Runs after the exact copies and overrides them where both hit a row, such as 22. The 1e-9
  // shift is not scaled, so it weighs more at small scales.
  for (std::size_t i = 5; i < n; i += 17) {
    m[i] = m[i - 5];
    m[i][0] += 1e-9;
  }
  if (rough) {
    const double inf = std::numeric_limits<double>::infinity();
    // Rows 2, 30 and 31 are written without a size check, so rough data need at least 32 rows.
    m[2][0] = std::numeric_limits<double>::quiet_NaN();
    m[30][dims - 1] = std::numeric_limits<double>::quiet_NaN();
    m[31][0] = 1e200;
    if (n > 60) m[60][0] = inf;
    if (n > 61) m[61][dims - 1] = -inf;
  }
  return m;
}

}  // namespace

TEST(Neighbor, IndexedSearchEqualsTheScan) {
  using lumora::neighbor::NN4Mat;
  using lumora::neighbor::NN4MatScan;
  // pred repeats 3 and includes 1 and 119, which are not in lib. The NaN rows 2 and 30 are in
  // neither list, so only the whole-matrix comparison meets them.
  const IndexList lib = {0, 3, 4, 7, 8, 10, 15, 20, 31, 33, 40, 50, 60, 61, 70, 71, 90, 99, 100},
                  pred = {1, 3, 3, 20, 31, 60, 99, 119};
  for (std::size_t dims = 1; dims <= 6; ++dims)
    for (bool rough : {false, true})
      for (double scale : {1.0, 1e-5})
        for (const std::string method : {"euclidean", "manhattan", "maximum"}) {
          // The seed ignores method and scale, so these are compared on the same draws.
          const RealMatrix m = neighbour_data(120, dims, scale, rough, unsigned(dims * 7 + rough));
          for (std::uint64_t k : {1u, 3u, 10u})
            for (bool self : {false, true}) {
              const std::string what = method + " dims=" + std::to_string(dims) +
                                       " k=" + std::to_string(k) + " self=" + std::to_string(self) +
                                       " scale=" + std::to_string(scale) + (rough ? " rough" : "");
              // Whole lists are compared, order included, so both searches must settle ties and
              // near-ties alike.
              EXPECT_EQ(NN4Mat(m, k, method, self, true, true, 2),
                        NN4MatScan(m, {}, {}, true, k, method, self, true, true))
                  << what;
              EXPECT_EQ(NN4Mat(m, lib, pred, k, method, self, false, true, 2),
                        NN4MatScan(m, lib, pred, false, k, method, self, false, true))
                  << what << " sub";
            }
        }
}
