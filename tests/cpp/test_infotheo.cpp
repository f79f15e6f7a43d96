/*
 * Checks the entropy, mutual information and transfer entropy functions on inputs small enough to
 * work out by hand. Code matrices are column-major: each inner vector is one variable and a
 * position across them is one observation, while index lists select variables from zero. The tests
 * build on each other, from joint counts through plain, joint and conditional entropies to lagged
 * measures, and several expected values come from the simpler functions. Undefined results are
 * expected as NaN, invalid bases and empty conditioning or source lists as exceptions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "infotheo.h"
#include "transferentropy.h"

using lumora::CodeMatrix;
using lumora::IndexList;
namespace it = lumora::infotheo;

TEST(JointTable, PatternsAscendWithCounts) {
  // The observations read across the columns are (1,3), (2,3), (1,3), so the flattened patterns
  // hold (1,3) with count 2, then (2,3) with count 1.
  const CodeMatrix vars = {{1, 2, 1}, {3, 3, 3}};
  const auto t = it::joint_table(vars);
  EXPECT_EQ(t.nvars, 2u);
  EXPECT_EQ(t.patterns, (std::vector<std::uint64_t>{1, 3, 2, 3}));
  EXPECT_EQ(t.counts, (std::vector<std::uint64_t>{2, 1}));
}

TEST(JointTable, ZeroIsASymbolAndEmptyInputGivesEmptyTable) {
  const auto t = it::joint_table({{0, 2, 0, 1}});
  EXPECT_EQ(t.patterns, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(t.counts, (std::vector<std::uint64_t>{2, 1, 1}));
  EXPECT_TRUE(it::joint_table(CodeMatrix{}).counts.empty());
  EXPECT_TRUE(it::joint_table({{}}).counts.empty());
}

TEST(Entropy, BaseRule) {
  EXPECT_DOUBLE_EQ(it::entropy({1, 1, 1}, 1.0, false), 0.0);  // zero skips the check
  EXPECT_DOUBLE_EQ(it::entropy({1, 1, 1}, 0.0, false), 0.0);
  EXPECT_DOUBLE_EQ(it::entropy({1, 2}, 2.0, false), 1.0);
  // Two equally frequent symbols give a non-zero sum, so the base now matters and is rejected,
  // unlike the constant column above.
  EXPECT_THROW(it::entropy({1, 2}, 1.0, false), std::invalid_argument);
  EXPECT_THROW(it::entropy({1, 2}, -2.0, false), std::invalid_argument);
  EXPECT_THROW(it::entropy({1, 2}, std::nan(""), false), std::invalid_argument);
}

TEST(Entropy, MissingCodes) {
  EXPECT_TRUE(std::isnan(it::entropy({}, 2.0, false)));
  // Dropping zeros leaves no observations, hence NaN; with zeros kept, the next call sees one
  // constant symbol and gives 0.
  EXPECT_TRUE(std::isnan(it::entropy({0, 0}, 2.0, true)));
  EXPECT_DOUBLE_EQ(it::entropy({0, 0}, 2.0, false), 0.0);
  // N = 3 after dropping the 0: frequencies 2/3 and 1/3
  const double want = -(2.0 / 3 * std::log(2.0 / 3) + 1.0 / 3 * std::log(1.0 / 3));
  EXPECT_NEAR(it::entropy({0, 1, 1, 2}, std::exp(1.0), true), want, 1e-15);
}

TEST(JointEntropy, SetSemanticsAndMissingRows) {
  const CodeMatrix vars = {{1, 2, 1, 2}, {1, 2, 1, 2}, {1, 1, 2, 0}};
  EXPECT_DOUBLE_EQ(it::je(vars, {0}, 2.0, false), it::entropy(vars[0], 2.0, false));
  EXPECT_DOUBLE_EQ(it::je(vars, {0, 1}, 2.0, false), 1.0);        // a copy adds nothing
  EXPECT_DOUBLE_EQ(it::je(vars, {1, 0, 1, 7}, 2.0, false), 1.0);  // duplicates and 7 dropped
  EXPECT_TRUE(std::isnan(it::je(vars, {7}, 2.0, false)));
  EXPECT_TRUE(std::isnan(it::je(vars, {}, 2.0, false)));
  EXPECT_TRUE(std::isnan(it::je(CodeMatrix{}, {0}, 2.0, false)));
  // na_rm drops row 3 only where column 2 is selected
  EXPECT_DOUBLE_EQ(it::je(vars, {0}, 2.0, true), 1.0);
  // With row 3 dropped, columns 0 and 2 leave (1,1), (2,1), (1,2): three patterns seen once each,
  // so log2(3) bits.
  const double h3 = std::log(3.0) / std::log(2.0);
  EXPECT_NEAR(it::je(vars, {0, 2}, 2.0, true), h3, 1e-15);
}

TEST(ConditionalMeasures, EmptyListsAndNormalisation) {
  const CodeMatrix vars = {{1, 2, 1, 2}, {1, 2, 1, 2}, {1, 1, 2, 2}};
  // An empty target list gives NaN even though the condition is empty too; with a target present,
  // the empty condition throws.
  EXPECT_TRUE(std::isnan(it::ce(vars, {}, {}, 2.0, false)));
  EXPECT_THROW(it::ce(vars, {0}, {}, 2.0, false), std::invalid_argument);
  EXPECT_THROW(it::cmi(vars, {0}, {}, {2}, 2.0, false, false), std::invalid_argument);
  EXPECT_THROW(it::cmi(vars, {0}, {1}, {}, 2.0, false, false), std::invalid_argument);
  EXPECT_DOUBLE_EQ(it::ce(vars, {0}, {2}, 2.0, false), 1.0);
  // In bits, H(0,2) + H(1,2) - H(2) - H(0,1,2) = 2 + 2 - 1 - 2 = 1. Normalising divides by
  // H(0,1,2) - H(2) = 1, so the next value is also 1.
  EXPECT_DOUBLE_EQ(it::cmi(vars, {0}, {1}, {2}, 2.0, false, false), 1.0);
  EXPECT_DOUBLE_EQ(it::cmi(vars, {0}, {1}, {2}, 2.0, false, true), 1.0);
  // a deterministic relation leaves the value unnormalised (denominator 0)
  EXPECT_DOUBLE_EQ(it::cmi(vars, {0}, {2}, {1}, 2.0, false, true), 0.0);
}

TEST(TransferEntropy, LengthLagAndCopyRules) {
  namespace te = lumora::transferentropy;
  // y(t) = x(t - 1)
  const std::vector<std::uint64_t> x = {1, 2, 2, 1, 2, 1, 1, 2, 1, 2, 2, 2, 1};
  std::vector<std::uint64_t> y(x.size());
  y[0] = 1;
  for (std::size_t t = 1; t < x.size(); ++t) y[t] = x[t - 1];
  const CodeMatrix vars = {y, x};
  EXPECT_TRUE(
      std::isnan(te::transferEntropy(CodeMatrix{}, {0}, {1}, 1, 1, 2.0, false, false, false)));
  // One row gives NaN although the first lag is 0, whereas the same zero lag on the longer series
  // below gives exactly 0.
  EXPECT_TRUE(
      std::isnan(te::transferEntropy({{1}, {1}}, {0}, {1}, 0, 1, 2.0, false, false, false)));
  EXPECT_EQ(te::transferEntropy(vars, {0}, {1}, 0, 1, 2.0, false, false, false), 0.0);
  EXPECT_TRUE(std::isnan(te::transferEntropy(vars, {}, {1}, 1, 1, 2.0, false, false, false)));
  // Pairs y[k+1] with y[k] over 12 rows. The past of x fixes y completely, so the transfer entropy
  // equals all of this conditional entropy, and its normalised form is 1.
  const double h = it::ce(CodeMatrix{std::vector<std::uint64_t>(y.begin() + 1, y.end()),
                                     std::vector<std::uint64_t>(y.begin(), y.end() - 1)},
                          {0}, {1}, 2.0, false);
  EXPECT_NEAR(te::transferEntropy(vars, {0}, {1}, 1, 1, 2.0, false, false, false), h, 1e-12);
  EXPECT_NEAR(te::transferEntropy(vars, {0}, {1}, 1, 1, 2.0, false, true, false), 1.0, 1e-12);
  // As its own source, y offers only the past already conditioned on, so nothing is gained.
  EXPECT_NEAR(te::transferEntropy(vars, {0}, {0}, 2, 2, 2.0, false, false, false), 0.0, 1e-12);
  // two aligned steps are enough for a finite value
  const CodeMatrix three = {{1, 2, 1}, {2, 1, 2}};
  EXPECT_TRUE(std::isfinite(te::transferEntropy(three, {0}, {1}, 1, 1, 2.0, false, false, false)));
}
