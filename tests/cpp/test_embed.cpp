/*
 * Checks delay embeddings of a series, of values on a neighbour graph and of a grid, against
 * coordinates worked out by hand. In each form a row is an observation and a column a lag: the
 * series looks back in time, while the graph and the grid average the units exactly that many
 * steps away. The neighbour sets are tested first because the graph cases follow the same rings.
 * Other cases pin which columns are dropped and which inputs throw or return an empty result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "embed.h"

using lumora::IndexList;
using lumora::NeighborList;
using lumora::RealMatrix;
namespace em = lumora::embed;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equality with NaN equal to NaN.
void expect_same(const RealMatrix& got, const RealMatrix& want) {
  // A failed ASSERT leaves only this helper, not the calling test; it keeps the loops below from
  // indexing past the shorter matrix.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << "row " << i;
    for (std::size_t j = 0; j < got[i].size(); ++j) {
      if (std::isnan(want[i][j]))
        EXPECT_TRUE(std::isnan(got[i][j])) << i << "," << j;
      else
        EXPECT_DOUBLE_EQ(got[i][j], want[i][j]) << i << "," << j;
    }
  }
}

// Returns an empty string when nothing is thrown, so a missing error shows up as a text mismatch.
// Exceptions other than std::invalid_argument pass through and fail the test.
std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}
}  // namespace

TEST(LaggedNeighbors, PathSets) {
  const NeighborList path = {{1}, {0, 2}, {1, 3}, {2}};
  // The cumulative form holds the units within the lag, the unit itself included; the other form
  // holds only those exactly that many steps away.
  const auto cum = em::laggedNeighbors4Lattice(path, 1, true);
  EXPECT_EQ(cum[0], (IndexList{0, 1}));
  EXPECT_EQ(cum[1], (IndexList{0, 1, 2}));
  const auto ring = em::laggedNeighbors4Lattice(path, 1, false);
  EXPECT_EQ(ring[0], (IndexList{1}));
  EXPECT_EQ(ring[1], (IndexList{0, 2}));
  // Four units on a path are at most 3 steps apart, and a lag of 10 gives the same sets as 3.
  EXPECT_EQ(em::laggedNeighbors4Lattice(path, 10, false),
            em::laggedNeighbors4Lattice(path, 3, false));
  EXPECT_EQ(em::laggedNeighbors4Lattice(path, 3, false)[0], (IndexList{3}));
  EXPECT_EQ(em::laggedNeighbors4Lattice(path, 0, false)[2], (IndexList{2}));
  // two components: the far side of unit 0 stays empty
  const NeighborList split = {{1}, {0}, {3}, {2}};
  EXPECT_TRUE(em::laggedNeighbors4Lattice(split, 2, false)[0].empty());
  EXPECT_THROW(em::laggedNeighbors4Lattice(NeighborList{{5}, {0}}, 1, true), std::invalid_argument);
}

TEST(EmbedSeries, CoordinatesAndErrors) {
  const std::vector<double> v{1, 2, 3, 4, 5};
  expect_same(em::embed(v, 2, 1, 0), {{1, kNaN}, {2, 1}, {3, 2}, {4, 3}, {5, 4}});
  // exclude_self: lags 1 and 2; the lag-2 column keeps its values from row 2
  expect_same(em::embed(v, 2, 1, 1), {{kNaN, kNaN}, {1, kNaN}, {2, 1}, {3, 2}, {4, 3}});
  // tau = 0 acts as tau = 1 without exclude_self
  expect_same(em::embed(v, 2, 0, 1), em::embed(v, 2, 1, 0));
  EXPECT_EQ(em::embed(v, 3, 2, 0).front().size(), 3u);  // largest lag 4
  // Without the lag-0 column the lags are 2, 4 and 6, and 6 reaches beyond five values.
  EXPECT_EQ(message_of([&] { em::embed(v, 3, 2, 1); }),
            "Embedding parameters require a lag larger than available data length.");
  EXPECT_EQ(message_of([&] { em::embed(v, 0, 1, 0); }), "Embedding dimension E must be >= 1.");
  // a column that is NaN everywhere is dropped; none left is an error
  // lag 2 would need the first value, which is missing
  const std::vector<double> late{kNaN, 2, 3};
  expect_same(em::embed(late, 3, 1, 0), {{kNaN, kNaN}, {2, kNaN}, {3, 2}});
  // Each column keeps the single 7 in some row, so neither is dropped although most entries are
  // NaN.
  const std::vector<double> partly{kNaN, 7, kNaN};
  expect_same(em::embed(partly, 2, 1, 0), {{kNaN, kNaN}, {7, kNaN}, {kNaN, 7}});
  EXPECT_EQ(message_of([&] {
              em::embed({kNaN, kNaN}, 1, 1, 0);
            }),
            "No valid embeddings can be generated.");
  EXPECT_EQ(message_of([&] { em::embed(std::vector<double>{}, 1, 1, 0); }),
            "Embedding parameters require a lag larger than available data length.");
}

TEST(EmbedLattice, RingsCapsAndErrors) {
  const NeighborList path = {{1}, {0, 2}, {1}};
  const std::vector<double> v{1, 2, 4};
  // lags 0, 1, 2 remain; lag 3 exceeds N - 1 and is dropped
  expect_same(em::embed(v, path, 4, 1, 0), {{1, 2, 4}, {2, 2.5, kNaN}, {4, 2, 1}});
  expect_same(em::embed(v, path, 4, 1, 1), {{2, 4}, {2.5, kNaN}, {2, 1}});
  EXPECT_EQ(message_of([&] { em::embed(v, path, 0, 1, 0); }),
            "Embedding dimension E must be >= 1.");
  EXPECT_THROW(em::embed(v, NeighborList{{1}, {0}}, 1, 1, 0), std::invalid_argument);
  // Index 3 is one past the last of three units.
  EXPECT_THROW(em::embed(v, NeighborList{{1}, {0, 3}, {1}}, 1, 1, 0), std::invalid_argument);
  // no unit has a neighbour: only lag 0 survives; with exclude_self nothing does
  const NeighborList none = {{}, {}, {}};
  expect_same(em::embed(v, none, 3, 1, 0), {{1}, {2}, {4}});
  EXPECT_EQ(message_of([&] { em::embed(v, none, 3, 1, 1); }),
            "No valid embeddings can be generated.");
}

TEST(EmbedGrid, CoordinateCountRingsAndConversions) {
  const RealMatrix g = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // Observations run row by row, so e[0] is the corner holding 1 and e[4] the centre. Diagonal
  // cells count as neighbours, hence 2, 4 and 5 around the corner at lag 1.
  const auto e = em::embed(g, 5, 1, 0);
  ASSERT_EQ(e.size(), 9u);
  EXPECT_EQ(e[0].size(), 3u);  // lags 0, 1, 2
  EXPECT_DOUBLE_EQ(e[4][0], 5.0);
  EXPECT_DOUBLE_EQ(e[4][1], 5.0);  // mean of the 8 around the centre
  EXPECT_DOUBLE_EQ(e[0][1], (2 + 4 + 5) / 3.0);
  EXPECT_DOUBLE_EQ(e[0][2], (3 + 6 + 7 + 8 + 9) / 5.0);
  EXPECT_TRUE(std::isnan(e[4][2]));                // the lag-2 ring of the centre is outside
  EXPECT_EQ(em::embed(g, 5, 1, 1)[0].size(), 2u);  // lags 1, 2
  // Unlike the series and lattice forms, the grid form returns an empty result for E = 0 instead
  // of throwing.
  EXPECT_TRUE(em::embed(g, 0, 1, 0).empty());
  EXPECT_TRUE(em::embed(RealMatrix{}, 2, 1, 0).empty());
  EXPECT_TRUE(em::embed(g, 2, 3, 1).empty());  // (3 - 1) / 3 = 0 usable lags
  EXPECT_EQ(em::gridMat2Vec(g), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // The second argument is the number of rows: 6 values in 2 rows make 3 columns. Four rows do not
  // divide 6 evenly, and zero rows are rejected with the same message.
  EXPECT_EQ(em::gridVec2Mat({1, 2, 3, 4, 5, 6}, 2), (RealMatrix{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(message_of([] {
              em::gridVec2Mat({1, 2, 3, 4, 5, 6}, 4);
            }),
            "gridVec2Mat: incompatible dimensions.");
  EXPECT_EQ(message_of([] {
              em::gridVec2Mat({1, 2}, 0);
            }),
            "gridVec2Mat: incompatible dimensions.");
}
