#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "combn.h"

namespace cb = lumora::combn;
using Sets = std::vector<std::vector<std::uint64_t>>;

TEST(Combn, LexicographicInPositionOrder) {
  const std::vector<std::uint64_t> e = {7, 3, 9, 1};
  EXPECT_EQ(cb::combn(e, 2), (Sets{{7, 3}, {7, 9}, {7, 1}, {3, 9}, {3, 1}, {9, 1}}));
  EXPECT_EQ(cb::combn(e, 4), (Sets{{7, 3, 9, 1}}));
  EXPECT_EQ(cb::combn(e, 0), (Sets{{}}));
  EXPECT_TRUE(cb::combn(e, 5).empty());
  EXPECT_TRUE(cb::combn(std::vector<std::uint64_t>{}, 1).empty());
}

TEST(Combn, SubsetsGrowBySize) {
  const std::vector<std::uint64_t> e = {1, 2, 3};
  EXPECT_EQ(cb::genSubsets(e, 3), (Sets{{1}, {2}, {3}, {1, 2}, {1, 3}, {2, 3}, {1, 2, 3}}));
  EXPECT_EQ(cb::genSubsets(e, 1), (Sets{{1}, {2}, {3}}));
  EXPECT_EQ(cb::genSubsets(e, 10), cb::genSubsets(e, 3));  // capped at the element count
  EXPECT_TRUE(cb::genSubsets(e, 0).empty());
}

TEST(Combn, SubsetCountMatchesEnumerationAndCaps) {
  std::vector<std::uint64_t> e(10);
  for (std::uint64_t k = 0; k <= 11; ++k)
    EXPECT_EQ(cb::countSubsets(10, k, 1u << 20), cb::genSubsets(e, k).size()) << k;
  EXPECT_EQ(cb::countSubsets(10, 10, 100), 100u);          // 1023 capped
  EXPECT_EQ(cb::countSubsets(64, 64, 1000000), 1000000u);  // 2^64 - 1 capped, no overflow
  EXPECT_EQ(cb::countSubsets(0, 3, 100), 0u);
}
