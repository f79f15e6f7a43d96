/*
 * Checks distances small enough to work out by hand, first between two vectors, then over a whole
 * matrix, then between chosen rows of one. The pair cases fix how missing coordinates are dropped
 * and rescaled, and the matrix cases build on those rules. Error cases also pin which check comes
 * first when several arguments are bad.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "distance.h"

using lumora::RealMatrix;
namespace ld = lumora::distance;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(DistancePair, MetricsAndNaRules) {
  // the full form also takes five arguments, so pass vectors, not braced lists
  const std::vector<double> o{0, 0}, p{3, 4}, a{1}, b{2};
  EXPECT_DOUBLE_EQ(ld::distance(o, p, "euclidean", false, false), 5.0);
  EXPECT_DOUBLE_EQ(ld::distance(o, p, "manhattan", false, false), 7.0);
  EXPECT_DOUBLE_EQ(ld::distance(o, p, "maximum", false, false), 4.0);
  // three usable coordinates of four: sums scaled by 4/3, the maximum never
  const std::vector<double> x{0, kNaN, 0, 0}, y{1, 5, 1, 1};
  // The three usable differences are 1 each: 3 * 4/3 = 4 here, and sqrt(3 * 4/3) = 2 for the
  // euclidean form below.
  EXPECT_DOUBLE_EQ(ld::distance(x, y, "manhattan", true, true), 4.0);
  EXPECT_DOUBLE_EQ(ld::distance(x, y, "euclidean", true, true), 2.0);
  EXPECT_DOUBLE_EQ(ld::distance(x, y, "euclidean", true, false), std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(ld::distance(x, y, "maximum", true, true), 1.0);
  EXPECT_TRUE(std::isnan(ld::distance(x, y, "maximum", false, true)));
  // Unequal lengths give NaN before the method name is looked at, so "bad" does not throw here.
  EXPECT_TRUE(std::isnan(ld::distance(o, a, "bad", true, true)));
  EXPECT_THROW(ld::distance(a, b, "Euclidean", true, true), std::invalid_argument);
}

TEST(DistanceFull, SymmetricWithZeroDiagonalInBothOrientations) {
  const RealMatrix rows = {{0, 0}, {3, 4}, {kNaN, kNaN}};
  const auto d = ld::distance(rows, "euclidean", true, true, true);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_DOUBLE_EQ(d[0][1], 5.0);
  EXPECT_DOUBLE_EQ(d[1][0], 5.0);
  EXPECT_DOUBLE_EQ(d[2][2], 0.0);
  EXPECT_TRUE(std::isnan(d[0][2]) && std::isnan(d[2][1]));
  // the same observations held variable-major
  const RealMatrix cols = {{0, 3, kNaN}, {0, 4, kNaN}};
  const auto dc = ld::distance(cols, "euclidean", true, true, false);
  ASSERT_EQ(dc.size(), 3u);
  EXPECT_DOUBLE_EQ(dc[0][1], 5.0);
  EXPECT_TRUE(ld::distance(RealMatrix{}, "bad", true, true, true).empty());
  EXPECT_THROW(ld::distance(RealMatrix{{1, 2}, {3}}, "maximum", true, true, true),
               std::invalid_argument);
}

TEST(DistanceSub, FillsPredRowsAndLibColumnsOnly) {
  const RealMatrix x = {{0}, {1}, {3}, {6}};
  // The library indices come first and pick columns 0 and 1; the prediction indices pick rows 1
  // and 3. The result keeps the full 4 x 4 shape, with NaN in cells not asked for, even on the
  // diagonal.
  const auto d = ld::distance(x, {0, 1}, {1, 3}, "euclidean", true, true, true);
  EXPECT_DOUBLE_EQ(d[1][0], 1.0);
  EXPECT_DOUBLE_EQ(d[1][1], 0.0);
  EXPECT_DOUBLE_EQ(d[3][0], 6.0);
  EXPECT_DOUBLE_EQ(d[3][1], 5.0);
  EXPECT_TRUE(std::isnan(d[3][3]) && std::isnan(d[0][0]) && std::isnan(d[2][1]));
  EXPECT_THROW(ld::distance(x, {4}, {0}, "euclidean", true, true, true), std::out_of_range);
  EXPECT_THROW(ld::distance(x, {0}, {9}, "euclidean", true, true, true), std::out_of_range);
}
