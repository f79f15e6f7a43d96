#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "lagg.h"

using lumora::NeighborList;
using lumora::RealMatrix;
namespace lg = lumora::lagg;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(Lagg, TimeSeriesVariableMajor) {
  const RealMatrix x = {{1, 10}, {2, 20}, {3, 30}};
  const auto out = lg::lagg(x, 1, false);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(std::isnan(out[0][0]));
  EXPECT_DOUBLE_EQ(out[0][2], 2.0);
  EXPECT_DOUBLE_EQ(out[1][1], 10.0);
  EXPECT_EQ(lg::lagg(x, 0, false), (RealMatrix{{1, 2, 3}, {10, 20, 30}}));
  EXPECT_THROW(lg::lagg(RealMatrix{}, 0, true), std::invalid_argument);
  EXPECT_THROW(lg::lagg(x, 3, true), std::invalid_argument);
  EXPECT_THROW(lg::lagg(RealMatrix{{1, 2}, {3}}, 1, true), std::invalid_argument);
}

TEST(Lagg, GridRings) {
  RealMatrix x;
  for (int v = 1; v <= 9; ++v) x.push_back({static_cast<double>(v)});
  const auto out = lg::lagg(x, 3, 1, true);
  EXPECT_DOUBLE_EQ(out[4][0], 5.0);                // centre: mean of the other 8
  EXPECT_DOUBLE_EQ(out[0][0], (2 + 4 + 5) / 3.0);  // corner
  EXPECT_THROW(lg::lagg(x, 3, 4, true), std::invalid_argument);
  EXPECT_THROW(lg::lagg(x, 2, 1, true), std::invalid_argument);
  const auto far = lg::lagg(x, 3, 3, false);  // ring wholly outside
  for (double v : far[0]) EXPECT_TRUE(std::isnan(v));
}

TEST(Lagg, LatticePathAndUncheckedInputRejected) {
  const NeighborList path = {{1}, {0, 2}, {1, 3}, {2}};
  const RealMatrix x = {{10}, {20}, {30}, {40}};
  const auto out = lg::lagg(x, path, 2, true);
  EXPECT_DOUBLE_EQ(out[0][0], 30.0);
  EXPECT_DOUBLE_EQ(out[1][0], 40.0);
  const auto t = lg::lagg(x, path, 2, false);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_DOUBLE_EQ(t[0][3], 20.0);
  for (const auto& row : lg::lagg(x, path, 4, true)) EXPECT_TRUE(std::isnan(row[0]));
  // a neighbour number not below N, or fewer rows than units, never reach the search
  EXPECT_THROW(lg::lagg(x, NeighborList{{1}, {0, 4}, {1}, {2}}, 1, true), std::invalid_argument);
  EXPECT_THROW(lg::lagg(RealMatrix{{1}, {2}}, path, 1, true), std::invalid_argument);
  EXPECT_THROW(lg::lagg(RealMatrix{{1}, {2}}, path, 0, false), std::invalid_argument);
  const RealMatrix nan_ring = {{kNaN}, {1}, {kNaN}, {2}};
  EXPECT_TRUE(std::isnan(lg::lagg(nan_ring, path, 1, true)[1][0]));
}

TEST(Lagg, GridRingCellsAreTheClippedQueenRingInItsOrder) {
  // the ring cells inside the grid, in the order of the full offset list
  // filtered to the grid, which is how grid lags and embeddings summed them
  // before; grids of one row or column and lags beyond both sides included
  std::vector<std::uint64_t> got;
  for (const auto& [R, C] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {1, 9}, {9, 1}, {4, 6}, {7, 7}, {3, 11}}) {
    for (std::int32_t L = 1; L <= static_cast<std::int32_t>(std::max(R, C)) + 1; ++L) {
      const auto ring = lumora::lagg::queenRing(L);
      for (std::int64_t r = 0; r < R; ++r)
        for (std::int64_t c = 0; c < C; ++c) {
          std::vector<std::uint64_t> want;
          for (const auto& [dr, dc] : ring) {
            const std::int64_t rr = r + dr, cc = c + dc;
            if (rr >= 0 && rr < R && cc >= 0 && cc < C)
              want.push_back(static_cast<std::uint64_t>(rr * C + cc));
          }
          lumora::lagg::gridRingCells(r, c, R, C, L, got);
          ASSERT_EQ(got, want) << R << "x" << C << " lag " << L << " cell " << r << "," << c;
        }
    }
  }
}
