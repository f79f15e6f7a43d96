#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>

#include "neighbor.h"

using lumora::NeighborList;
using lumora::RealMatrix;
namespace nn = lumora::neighbor;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(Neighbor, LineExamples) {
  const RealMatrix x = {{0}, {1}, {3}};
  EXPECT_EQ(nn::NN4Mat(x, 1, "euclidean", false, false, true), (NeighborList{{1}, {0}, {1}}));
  EXPECT_EQ(nn::NN4Mat(x, 2, "euclidean", true, false, true),
            (NeighborList{{0, 1}, {1, 0}, {2, 1}}));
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
  for (std::uint64_t k : {1u, 7u, 100u, 199u, 300u}) {
    const auto lists = nn::NN4DistMat(d, k, false);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& l = lists[i];
      EXPECT_EQ(l.size(), std::min<std::size_t>(k, n - 1));
      EXPECT_EQ(std::set<std::uint64_t>(l.begin(), l.end()).size(), l.size());
      for (auto j : l) EXPECT_TRUE(j < n && j != i);
    }
  }
}

TEST(Neighbor, InfinitiesTieByIndexAndNaNDistancesComeLast) {
  // from observation 0: 1 and 3 are infinitely far, 2 gives Inf - Inf = NaN
  const RealMatrix x = {{kInf, 0}, {-kInf, 0}, {kInf, 1}, {-kInf, 5}};
  const auto l = nn::NN4Mat(x, 3, "euclidean", false, true, true);
  EXPECT_EQ(l[0], (std::vector<std::uint64_t>{1, 3, 2}));
}

TEST(Neighbor, SubFormsAndBadInput) {
  const RealMatrix d = {{0, 1, 2}, {1, 0, kNaN}, {2, 3, 0}};
  EXPECT_EQ(nn::NN4DistMat(d, {0, 1}, {2, 1}, 2, true), (NeighborList{{}, {1, 0}, {0, 1}}));
  EXPECT_THROW(nn::NN4DistMat(d, {3}, {0}, 1, false), std::out_of_range);
  EXPECT_THROW(nn::NN4DistMat(RealMatrix{{0, 1}, {1}}, 1, false), std::invalid_argument);
  EXPECT_THROW(nn::NN4DistMat(RealMatrix{{0, 1, 2}, {1, 0, 2}}, 1, false), std::invalid_argument);
  EXPECT_THROW(nn::NN4Mat(RealMatrix{{0}, {1}}, {0}, {2}, 1, "maximum", false, true, true),
               std::out_of_range);
  EXPECT_THROW(nn::NN4Mat(RealMatrix{{0, 1}, {1}}, 1, "maximum", false, true, true),
               std::invalid_argument);
  EXPECT_TRUE(nn::NN4Mat(RealMatrix{}, 1, "maximum", false, true, true).empty());
}
