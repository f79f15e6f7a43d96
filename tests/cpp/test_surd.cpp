#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "infotheo.h"
#include "surd.h"

using lumora::CodeMatrix;
using lumora::IndexList;
namespace sd = lumora::surd;

namespace {

std::vector<std::uint64_t> nodeOrder(std::vector<sd::Node> nodes) {
  sd::sortNodes(nodes);
  std::vector<std::uint64_t> idx;
  for (const auto& n : nodes) idx.push_back(n.index);
  return idx;
}

// Every part of two decompositions, compared exactly.
void expectSameSurd(const sd::SURDRes& got, const sd::SURDRes& want) {
  EXPECT_EQ(got.unique_vars, want.unique_vars);
  EXPECT_EQ(got.unique_values, want.unique_values);
  EXPECT_EQ(got.redundant_vars, want.redundant_vars);
  EXPECT_EQ(got.redundant_values, want.redundant_values);
  EXPECT_EQ(got.synergistic_vars, want.synergistic_vars);
  EXPECT_EQ(got.synergistic_values, want.synergistic_values);
  EXPECT_EQ(got.mi_values, want.mi_values);
  EXPECT_EQ(got.info_leak, want.info_leak);
}

double total(const sd::SURDRes& r) {
  double s = 0;
  for (double v : r.unique_values) s += v;
  for (double v : r.redundant_values) s += v;
  for (double v : r.synergistic_values) s += v;
  return s;
}

// Every combination of the listed columns once: x1, x2 uniform on {1, 2}.
CodeMatrix twoAgents(std::uint64_t (*target)(std::uint64_t, std::uint64_t)) {
  CodeMatrix m(3);
  for (std::uint64_t a = 1; a <= 2; ++a)
    for (std::uint64_t b = 1; b <= 2; ++b) {
      m[0].push_back(target(a, b));
      m[1].push_back(a);
      m[2].push_back(b);
    }
  return m;
}

CodeMatrix randomCodes(std::size_t vars, std::size_t n, std::uint64_t states, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<std::uint64_t> u(0, states - 1);
  CodeMatrix m(vars, std::vector<std::uint64_t>(n));
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t j = 1; j < vars; ++j) m[j][t] = u(gen);
    // the target mixes two agents and noise, so every kind of part appears
    m[0][t] = (m[1][t] + (vars > 2 ? m[2][t] : 0) + (u(gen) == 0 ? 1 : 0)) % states;
  }
  return m;
}

}  // namespace

TEST(SortNodes, ChainOfNearTiesGroupsOnTheFirstValue) {
  // 1 ~ 1 + 1e-8 and 1 + 1e-8 ~ 1 + 2e-8, but 1 !~ 1 + 2e-8 (tolerance 1.5e-8):
  // the first group is {1, 1 + 1e-8}, ordered by subset index; 1 + 2e-8 starts
  // the next group.
  const std::vector<sd::Node> nodes = {{2, 1, 1.0}, {0, 1, 1.0 + 1e-8}, {1, 1, 1.0 + 2e-8}};
  EXPECT_EQ(nodeOrder(nodes), (std::vector<std::uint64_t>{0, 2, 1}));
  // a long chain of near ties stays a valid order (no out-of-range reads)
  std::vector<sd::Node> chain;
  for (std::uint64_t i = 0; i < 200; ++i) chain.push_back({199 - i, 1, 1.0 + 1e-9 * i});
  const auto got = nodeOrder(chain);
  ASSERT_EQ(got.size(), 200u);
}

TEST(SortNodes, ValueFirstThenIndexAndNaNLast) {
  const double nan = std::nan("");
  const std::vector<sd::Node> nodes = {{0, 1, nan}, {1, 1, 0.5},      {2, 2, 0.25},
                                       {3, 2, 0.5}, {4, 2, INFINITY}, {5, 3, 0.25}};
  EXPECT_EQ(nodeOrder(nodes), (std::vector<std::uint64_t>{2, 5, 1, 3, 0, 4}));
}

TEST(Surd, CanonicalSystems) {
  // duplicated target: T = X1 = X2 -> redundancy of {1, 2}
  const auto dup = sd::surd({{1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}}, 2, 1, 2.0, false);
  ASSERT_EQ(dup.redundant_vars, (std::vector<IndexList>{{1, 2}}));
  EXPECT_NEAR(dup.redundant_values[0], 1.0, 1e-12);
  EXPECT_TRUE(dup.unique_vars.empty());
  EXPECT_TRUE(dup.synergistic_vars.empty());
  EXPECT_DOUBLE_EQ(dup.info_leak, 0.0);

  // xor -> synergy of {1, 2}
  const auto xr =
      sd::surd(twoAgents([](std::uint64_t a, std::uint64_t b) { return a ^ b; }), 2, 2, 2.0, false);
  ASSERT_EQ(xr.synergistic_vars, (std::vector<IndexList>{{1, 2}}));
  EXPECT_NEAR(xr.synergistic_values[0], 1.0, 1e-12);
  EXPECT_TRUE(xr.unique_vars.empty() && xr.redundant_vars.empty());

  // copy plus independent noise -> unique of agent 1
  const auto cp =
      sd::surd(twoAgents([](std::uint64_t a, std::uint64_t) { return a; }), 2, 1, 2.0, false);
  ASSERT_EQ(cp.unique_vars, (std::vector<IndexList>{{1}}));
  EXPECT_NEAR(cp.unique_values[0], 1.0, 1e-12);
  EXPECT_TRUE(cp.redundant_vars.empty() && cp.synergistic_vars.empty());
  // mutual information per subset: I(T; X1) = 1, I(T; X2) = 0, I(T; X1, X2) = 1
  EXPECT_EQ(cp.mi_vars, (std::vector<IndexList>{{1}, {2}, {1, 2}}));
  EXPECT_NEAR(cp.mi_values[0], 1.0, 1e-12);
  EXPECT_NEAR(cp.mi_values[1], 0.0, 1e-12);
  EXPECT_NEAR(cp.mi_values[2], 1.0, 1e-12);
}

TEST(Surd, SumRuleAndThreadInvariance) {
  for (std::size_t vars : {3u, 4u}) {
    const auto data = randomCodes(vars, 3000, 3, 7 + vars);
    const auto one = sd::surd(data, vars - 1, 1, 2.0, false);
    // the full-set mutual information, independently: H(T) - H(T | agents)
    IndexList agents;
    for (std::uint64_t j = 1; j < vars; ++j) agents.push_back(j);
    const double mi = lumora::infotheo::je(data, {0}, 2.0, false) -
                      lumora::infotheo::ce(data, {0}, agents, 2.0, false);
    EXPECT_NEAR(total(one), mi, 1e-10);
    EXPECT_NEAR(one.mi_values.back(), mi, 1e-10);
    for (std::uint64_t threads : {0u, 2u, 3u, 64u}) {
      expectSameSurd(sd::surd(data, vars - 1, threads, 2.0, false), one);
    }
  }
}

TEST(Surd, LeakEqualsConditionalOverTargetEntropy) {
  namespace it = lumora::infotheo;
  for (std::size_t vars : {2u, 4u}) {
    const auto data = randomCodes(vars, 2000, 4, 3 + vars);
    IndexList agents;
    for (std::uint64_t j = 1; j < vars; ++j) agents.push_back(j);
    for (double base : {2.0, std::exp(1.0), 10.0}) {
      const double want = it::ce(data, {0}, agents, base, false) / it::je(data, {0}, base, false);
      // the same value whatever max_order is: the leak always uses every agent
      EXPECT_EQ(sd::surd(data, vars - 1, 1, base, false).info_leak, want);
      EXPECT_EQ(sd::surd(data, 1, 1, base, false).info_leak, want);
    }
  }
  // missing codes are ordinary states; a target fixed by the agents leaks nothing
  EXPECT_DOUBLE_EQ(sd::surd({{0, 1, 0, 1}, {2, 3, 2, 3}}, 1, 1, 2.0, false).info_leak, 0.0);
}

TEST(Surd, CodeSizeDoesNotChangeTheResult) {
  // Order-preserving recodings change only how the marginal groups are
  // sorted, never the result: codes below 4 pack five to a 64-bit key;
  // codes up to 6007 (13 bits) do not, and go through per-column counting
  // sorts; codes near 2^42 exceed a counting array and are compared.
  const auto small = randomCodes(6, 3000, 4, 21);
  auto recode = [&](std::uint64_t (*f)(std::uint64_t)) {
    CodeMatrix m = small;
    for (auto& v : m)
      for (auto& c : v) c = f(c);
    return m;
  };
  const auto want = sd::surd(small, 5, 1, 2.0, false);
  for (const auto& m : {recode([](std::uint64_t c) { return c * 2000 + 7; }),
                        recode([](std::uint64_t c) { return (c << 40) | c; })}) {
    const auto got = sd::surd(m, 5, 2, 2.0, false);
    expectSameSurd(got, want);
  }
}

TEST(Surd, Errors) {
  auto message = [](const CodeMatrix& m, double base) {
    try {
      sd::surd(m, 1, 1, base, false);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message({{1, 2}}, 2.0), "SURD requires >=2 variables");
  EXPECT_EQ(message({}, 2.0), "SURD requires >=2 variables");
  EXPECT_EQ(message({{1, 2}, {1}}, 2.0), "SURD requires variables of equal length");
  EXPECT_EQ(message({{1, 2}, {1, 2}}, 1.0), "Log base must be positive and not equal to 1.");
  // the base is checked only where an entropy of the leak is positive
  EXPECT_EQ(message({{1, 1}, {1, 2}}, 1.0), "Log base must be positive and not equal to 1.");
  EXPECT_EQ(message({{1, 1}, {2, 2}}, 1.0), "no error");
  CodeMatrix wide(40, std::vector<std::uint64_t>{1, 2});
  EXPECT_EQ(message(wide, 2.0), "no error");  // max_order 1: 39 subsets
  EXPECT_THROW(sd::surd(wide, 39, 1, 2.0, false), std::invalid_argument);
}

TEST(Surd, NoObservations) {
  const auto r = sd::surd({{}, {}}, 1, 1, 2.0, false);
  EXPECT_TRUE(r.unique_vars.empty());
  EXPECT_EQ(r.mi_values.size(), 1u);
  EXPECT_DOUBLE_EQ(r.info_leak, 1.0);
}

TEST(Surd, ViewsCountedInRowRangesGiveTheSameResult) {
  // 32-bit code columns read in place, the joint states counted densely on
  // 1 to 3 workers and the table's rows written straight into narrow
  // columns, against the code matrix on one thread: few states (a small
  // joint table) and many (nearly one state per row; 13^5 cells, counted
  // slice by slice).
  for (std::uint64_t states : {3u, 13u}) {
    const auto data = randomCodes(5, 300000, states, 31);
    std::vector<std::vector<std::uint32_t>> narrow;
    lumora::infotheo::CodeView view;
    view.rows = data.front().size();
    for (const auto& v : data) narrow.emplace_back(v.begin(), v.end());
    for (const auto& v : narrow) view.cols.push_back(v.data());
    const auto want = sd::surd(data, 4, 1, 2.0, true);
    for (std::uint64_t threads : {1u, 2u, 3u}) {
      const auto got = sd::surd(view, 4, threads, 2.0, true);
      expectSameSurd(got, want);
    }
    // no subsets at all: only the leak
    expectSameSurd(sd::surd(view, 0, 2, 2.0, true), sd::surd(data, 0, 1, 2.0, true));
  }
}

TEST(Surd, DenseCountsMatchTheSortingForm) {
  // Each subset counted densely over (target, subset) states against every
  // subset split by sorting: byte-wide codes (all subsets dense), codes
  // with gaps (the larger subsets too wide, so both forms run in one call),
  // 16-bit codes (only single agents dense), 32-bit codes under a constant
  // target, code 0 and a constant agent, on 1 and 2 workers, with and
  // without normalisation.
  auto recode = [](CodeMatrix m, std::uint64_t mul, std::uint64_t add) {
    for (auto& v : m)
      for (auto& c : v) c = c * mul + add;
    return m;
  };
  std::vector<CodeMatrix> cases = {
      randomCodes(6, 20000, 3, 41),
      recode(randomCodes(6, 40000, 10, 42), 3, 1),
      recode(randomCodes(4, 30000, 300, 43), 1, 5),
      randomCodes(4, 20000, 7, 44),
  };
  std::fill(cases.back()[2].begin(), cases.back()[2].end(), 9);
  // one target state and an agent whose codes need 32 bits
  cases.push_back(recode(randomCodes(2, 20000, 70000, 45), 1, 0));
  std::fill(cases.back()[0].begin(), cases.back()[0].end(), 4);
  for (const auto& data : cases) {
    for (std::uint64_t order : {2u, 5u}) {
      const auto want = sd::detail::surdBySorting(data, order, 1, 2.0, true);
      for (std::uint64_t threads : {1u, 2u}) {
        expectSameSurd(sd::surd(data, order, threads, 2.0, true), want);
      }
    }
    expectSameSurd(sd::surd(data, 3, 2, std::exp(1.0), false),
                   sd::detail::surdBySorting(data, 3, 1, std::exp(1.0), false));
  }
}
