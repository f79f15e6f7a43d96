#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "infotheo.h"
#include "ksginfo.h"
#include "surrogate.h"
#include "transferentropy.h"

using lumora::CodeMatrix;
using lumora::IndexList;
using lumora::NeighborList;
using lumora::RealMatrix;
namespace sg = lumora::surrogate;

namespace {

constexpr double kE = 2.718281828459045;

bool isPermutation(IndexList p) {
  std::sort(p.begin(), p.end());
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i] != i) return false;
  return true;
}

IndexList identity(std::size_t n) {
  IndexList p(n);
  std::iota(p.begin(), p.end(), std::uint64_t{0});
  return p;
}

// x drives y one step later; z is independent noise. Codes 1..3.
CodeMatrix coupledCodes(std::size_t n) {
  std::mt19937_64 g(7);
  CodeMatrix m(3, std::vector<std::uint64_t>(n));
  for (std::size_t t = 0; t < n; ++t) {
    m[0][t] = 1 + g() % 3;
    m[2][t] = 1 + g() % 3;
    m[1][t] = t == 0 ? 1 : m[0][t - 1];
  }
  return m;
}

// y = x + noise at the same time step; z is independent noise.
RealMatrix coupledReals(std::size_t n) {
  std::mt19937_64 g(11);
  std::normal_distribution<double> d;
  RealMatrix m(3, std::vector<double>(n));
  for (std::size_t t = 0; t < n; ++t) {
    m[0][t] = d(g);
    m[2][t] = d(g);
    m[1][t] = m[0][t] + 0.3 * d(g);
  }
  return m;
}

}  // namespace

TEST(Surrogate, EnginesDependOnSeedAndIndexOnly) {
  auto a = sg::engine(5, 3), b = sg::engine(5, 3), c = sg::engine(5, 4), d = sg::engine(6, 3);
  const auto x = a();
  EXPECT_EQ(x, b());
  EXPECT_NE(x, c());
  EXPECT_NE(x, d());
  auto e = sg::engine(1, 0);
  for (int i = 0; i < 50; ++i) EXPECT_LT(sg::below(e, 7), 7u);
  EXPECT_EQ(sg::below(e, 1), 0u);
}

TEST(Surrogate, PermutationsShiftsAndBlocks) {
  auto eng = sg::engine(1, 0);
  EXPECT_TRUE(isPermutation(sg::permutation(50, eng)));
  EXPECT_TRUE(sg::permutation(0, eng).empty());

  for (int rep = 0; rep < 20; ++rep) {
    const auto p = sg::circularShift(10, 3, eng);
    const std::uint64_t s = p[0];
    EXPECT_GE(s, 3u);
    EXPECT_LE(s, 7u);
    for (std::size_t t = 0; t < 10; ++t) EXPECT_EQ(p[t], (t + s) % 10);
  }
  EXPECT_THROW(sg::circularShift(5, 3, eng), std::invalid_argument);

  // Blocks of 4 over 10 rows: 0-3, 4-7, 8-9 in some order, each kept whole.
  for (int rep = 0; rep < 20; ++rep) {
    const auto p = sg::blockPermutation(10, 4, eng);
    ASSERT_TRUE(isPermutation(p));
    for (std::size_t t = 1; t < p.size(); ++t) {
      if (p[t] % 4 != 0) {
        EXPECT_EQ(p[t], p[t - 1] + 1);
      }
    }
  }
  EXPECT_THROW(sg::blockPermutation(10, 0, eng), std::invalid_argument);
}

TEST(Surrogate, StrataGroupRowsByConditionPattern) {
  // Condition columns 1 and 2: patterns (1,1) at rows 0, 3; (1,2) at 2;
  // (2,1) at rows 1, 4, 5. Column 0 is not part of the condition.
  const CodeMatrix m = {{9, 8, 7, 6, 5, 4}, {1, 2, 1, 1, 2, 2}, {1, 1, 2, 1, 1, 1}};
  const auto g = sg::strata(m, {1, 2});
  const std::vector<IndexList> want = {{0, 3}, {2}, {1, 4, 5}};
  EXPECT_EQ(g, want);
  auto eng = sg::engine(3, 1);
  for (int rep = 0; rep < 20; ++rep) {
    const auto p = sg::permuteWithin(g, 6, eng);
    ASSERT_TRUE(isPermutation(p));
    for (std::size_t t = 0; t < 6; ++t) {
      EXPECT_EQ(m[1][p[t]], m[1][t]);
      EXPECT_EQ(m[2][p[t]], m[2][t]);
    }
  }
}

TEST(Surrogate, LocalPermutationDrawsFromNeighbours) {
  auto eng = sg::engine(2, 9);
  // Every row its own only neighbour: nothing moves.
  NeighborList self = {{0}, {1}, {2}, {3}};
  EXPECT_EQ(sg::localPermutation(self, eng), identity(4));
  // Pairs {0, 1} and {2, 3}: rows swap or stay within their pair, and since
  // a free neighbour is always left, the result is a permutation.
  NeighborList pairs = {{0, 1}, {1, 0}, {2, 3}, {3, 2}};
  for (int rep = 0; rep < 20; ++rep) {
    const auto p = sg::localPermutation(pairs, eng);
    ASSERT_TRUE(isPermutation(p));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(p[i] / 2, i / 2);
  }
  // One shared neighbour: every row must take it, so it repeats.
  NeighborList hub = {{0}, {0}, {0}};
  EXPECT_EQ(sg::localPermutation(hub, eng), IndexList({0, 0, 0}));
}

TEST(Surrogate, EstimateEqualsTheEstimatorsAndIdentityLeavesItUnchanged) {
  const auto c = coupledCodes(200);
  const auto r = coupledReals(120);
  sg::Settings set;
  // Roles out of column order, with a column shared by interact and conds.
  // The columns are taken in the order of first appearance (as the R
  // functions pass them), which fixes the order of the plug-in sums.
  const sg::Roles cmiRoles{{1}, {2, 0}, {0}};
  set.measure = sg::Measure::cmi;
  const CodeMatrix firstSeen = {c[1], c[2], c[0]};
  EXPECT_EQ(sg::estimate(c, cmiRoles, set, {}),
            lumora::infotheo::cmi(firstSeen, {0}, {1, 2}, {2}, set.base, false, false));
  EXPECT_EQ(sg::estimate(c, cmiRoles, set, {}), sg::estimate(c, cmiRoles, set, identity(200)));
  EXPECT_EQ(sg::estimate(r, cmiRoles, set, {}),
            lumora::ksginfo::cmi(r, {1}, {2, 0}, {0}, 3, 0, set.base, false, false));
  EXPECT_EQ(sg::estimate(r, cmiRoles, set, {}), sg::estimate(r, cmiRoles, set, identity(120)));

  set.measure = sg::Measure::te;
  const sg::Roles teRoles{{1}, {0}, {}};
  EXPECT_EQ(
      sg::estimate(c, teRoles, set, {}),
      lumora::transferentropy::transferEntropy(c, {1}, {0}, 1, 1, set.base, false, false, false));
  EXPECT_EQ(sg::estimate(r, teRoles, set, {}),
            lumora::transferentropy::transferEntropy(r, {1}, {0}, 1, 1, 3, 0, set.base, false,
                                                     false, false));
  // Target and source the same column: the reordered copy must not touch
  // the target.
  const sg::Roles same{{0}, {0}, {}};
  auto eng = sg::engine(1, 0);
  const auto shift = sg::circularShift(200, 2, eng);
  CodeMatrix shifted = {c[0], c[0]};
  for (std::size_t t = 0; t < 200; ++t) shifted[1][t] = c[0][shift[t]];
  EXPECT_EQ(sg::estimate(c, same, set, shift),
            lumora::transferentropy::transferEntropy(shifted, {0}, {1}, 1, 1, set.base, false,
                                                     false, false));
}

TEST(Surrogate, TestsDoNotDependOnThreadsAndFollowTheHitRule) {
  const auto c = coupledCodes(300);
  const auto r = coupledReals(150);
  sg::Settings set;
  set.measure = sg::Measure::te;
  set.method = sg::Method::shift;
  set.width = 2;
  const std::vector<sg::Roles> roles = {{{1}, {0}, {}}, {{0}, {1}, {}}, {{1}, {2}, {}}};
  const auto one = sg::surrogateTests(c, roles, set, 39, 17, 1);
  const auto three = sg::surrogateTests(c, roles, set, 39, 17, 3);
  ASSERT_EQ(one.size(), 3u);
  for (std::size_t t = 0; t < 3; ++t) {
    EXPECT_EQ(one[t].statistic, three[t].statistic);
    EXPECT_EQ(one[t].null, three[t].null);
    EXPECT_EQ(one[t].p_value, three[t].p_value);
    // A test alone gives the same result as among others.
    const auto alone = sg::surrogateTests(c, {roles[t]}, set, 39, 17, 2);
    EXPECT_EQ(alone[0].null, one[t].null);
    std::size_t hits = 0;
    double sum = 0;
    for (const double v : one[t].null) {
      hits += v >= one[t].statistic;
      sum += v;
    }
    EXPECT_DOUBLE_EQ(one[t].p_value, (hits + 1.0) / 40.0);
    EXPECT_DOUBLE_EQ(one[t].null_mean, sum / 39.0);
  }
  EXPECT_DOUBLE_EQ(one[0].p_value, 1.0 / 40.0);  // x drives y: no surrogate reaches it

  set.measure = sg::Measure::cmi;
  set.method = sg::Method::local;
  set.width = 5;
  const std::vector<sg::Roles> croles = {{{1}, {0}, {2}}, {{2}, {0}, {1}}};
  const auto c1 = sg::surrogateTests(r, croles, set, 19, 4, 1);
  const auto c2 = sg::surrogateTests(r, croles, set, 19, 4, 2);
  for (std::size_t t = 0; t < 2; ++t) EXPECT_EQ(c1[t].null, c2[t].null);
  EXPECT_DOUBLE_EQ(c1[0].p_value, 1.0 / 20.0);

  // Methods that do not fit the data, and a series too short to shift.
  set.method = sg::Method::local;
  EXPECT_THROW(sg::surrogateTests(c, croles, set, 5, 1, 1), std::invalid_argument);
  set.method = sg::Method::strata;
  EXPECT_THROW(sg::surrogateTests(r, croles, set, 5, 1, 1), std::invalid_argument);
  set.method = sg::Method::shift;
  set.width = 200;
  EXPECT_THROW(sg::surrogateTests(r, croles, set, 5, 1, 1), std::invalid_argument);
  EXPECT_THROW(sg::parseMethod("phase"), std::invalid_argument);
}

TEST(Surrogate, BlockLocalPermutationsMoveWholeBlocksToNearBlocks) {
  auto eng = sg::engine(5, 2);
  // Blocks of 3 rows; block pairs {0, 1} and {2, 3} are each other's only
  // neighbours. n = 12: whole blocks, so distinct donors give a permutation.
  // n = 10: the last block (rows 9, 0, 1 in its wrapped form) is cut short.
  const NeighborList pairs = {{0, 1}, {1, 0}, {2, 3}, {3, 2}};
  for (const std::size_t n : {12, 10}) {
    for (int rep = 0; rep < 30; ++rep) {
      const auto p = sg::blockLocalPermutation(pairs, n, 3, eng);
      ASSERT_EQ(p.size(), n);
      if (n == 12) {
        EXPECT_TRUE(isPermutation(p));  // every stratum keeps its values
      }
      for (std::size_t b = 0; b * 3 < n; ++b) {
        const std::uint64_t donor = p[b * 3] / 3;
        EXPECT_EQ(donor / 2, b / 2);  // within its pair
        for (std::size_t t = b * 3; t < std::min<std::size_t>(n, b * 3 + 3); ++t)
          EXPECT_EQ(p[t], (donor * 3 + t % 3) % n);  // the donor's rows, in order
      }
    }
  }
  // Block 1 with every row its own neighbour leaves the rows in place.
  EXPECT_EQ(sg::blockLocalPermutation({{0}, {1}, {2}}, 3, 1, eng), identity(3));
  EXPECT_THROW(sg::blockLocalPermutation(pairs, 12, 0, eng), std::invalid_argument);
  EXPECT_THROW(sg::blockLocalPermutation(pairs, 12, 4, eng), std::invalid_argument);

  // Blocks of 2 rows of a 1-D condition: blocks 0 and 2 nearly repeat the
  // pattern (0, 5), blocks 1 and 3 the pattern (10, 12); block 4 (rows 8
  // and 0) wraps round and lies far from all.
  const RealMatrix z = {{0, 5, 10, 12, 0, 5.5, 10, 12.5, 20}};
  const auto nn = sg::blockNeighbors(z, 2, 2);
  const NeighborList want = {{0, 2}, {1, 3}, {2, 0}, {3, 1}};
  ASSERT_EQ(nn.size(), 5u);
  for (std::size_t b = 0; b < 4; ++b) EXPECT_EQ(nn[b], want[b]);
  EXPECT_THROW(sg::blockNeighbors(z, 0, 2), std::invalid_argument);
  EXPECT_THROW(sg::blockNeighbors(z, 10, 2), std::invalid_argument);
}

TEST(Surrogate, ShiftsWithinStrataTakeTheNearestRowOfLargeStrataAndRotateSmallOnes) {
  // Strata of a condition with runs: A = {0 .. 11, 20 .. 24} (17 rows),
  // B = {12 .. 19} (8 rows, fewer than kSmallStratum), C = {25 .. 29};
  // rows ascending within each, as strata() gives them.
  const std::size_t n = 30, least = 3;
  std::vector<IndexList> groups(3);
  for (std::uint64_t t = 0; t < n; ++t) {
    const std::size_t g = (t < 12 || (t >= 20 && t < 25)) ? 0 : (t < 20 ? 1 : 2);
    groups[g].push_back(t);
  }
  ASSERT_GE(groups[0].size(), sg::kSmallStratum);
  ASSERT_LT(groups[1].size(), sg::kSmallStratum);
  const std::vector<IndexList> whole = {identity(n)};
  std::vector<std::size_t> group_of(n);
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (const auto t : groups[g]) group_of[t] = g;
  std::set<std::uint64_t> shifts;
  for (std::uint64_t j = 0; j < 200; ++j) {
    // One group: the plain circular shift, which shows the shift drawn.
    auto e1 = sg::engine(8, j), e2 = sg::engine(8, j);
    const auto plain = sg::shiftWithin(whole, n, least, e1);
    const std::uint64_t s = plain[0];
    ASSERT_GE(s, least);
    ASSERT_LE(s, n - least);
    shifts.insert(s);
    for (std::size_t t = 0; t < n; ++t) EXPECT_EQ(plain[t], (t + s) % n);
    const auto p = sg::shiftWithin(groups, n, least, e2);
    // The large stratum: row t takes the member nearest to t + s, going
    // round the ends; on a tie the one before.
    for (const auto t : groups[0]) {
      const std::uint64_t to = (t + s) % n;
      std::uint64_t best = n, best_d = n;
      for (const auto u : groups[0]) {
        const std::uint64_t back = (to + n - u) % n, fwd = (u + n - to) % n;
        const std::uint64_t d = std::min(back, fwd);
        if (d < best_d || (d == best_d && back <= fwd)) {
          best = u;
          best_d = d;
        }
      }
      EXPECT_EQ(p[t], best);
    }
    // The small ones keep their values: their members, sorted by their
    // shifted position (t + s) mod n, take the members in time order.
    for (std::size_t g = 1; g < groups.size(); ++g) {
      IndexList by_target(groups[g]);
      std::sort(by_target.begin(), by_target.end(),
                [&](std::uint64_t a, std::uint64_t b) { return (a + s) % n < (b + s) % n; });
      for (std::size_t i = 0; i < by_target.size(); ++i) EXPECT_EQ(p[by_target[i]], groups[g][i]);
    }
  }
  EXPECT_EQ(shifts.size(), n - 2 * least + 1);  // every allowed shift is drawn
  auto eng = sg::engine(1, 1);
  EXPECT_THROW(sg::shiftWithin(groups, n, 16, eng), std::invalid_argument);
}

TEST(Surrogate, SchemesForSeriesDoNotDependOnThreads) {
  // Local permutations in blocks (continuous) and rotations within strata
  // (discrete), through the whole test loop.
  sg::Settings set;
  set.measure = sg::Measure::cmi;
  set.width = 3;
  set.block = 6;
  const std::vector<sg::Roles> roles = {{{1}, {0}, {2}}, {{2}, {0}, {1}}};
  set.method = sg::Method::local;
  const auto r = coupledReals(150);
  const auto c1 = sg::surrogateTests(r, roles, set, 19, 4, 1);
  const auto c2 = sg::surrogateTests(r, roles, set, 19, 4, 2);
  set.method = sg::Method::strata;
  const auto d = coupledCodes(150);
  const auto d1 = sg::surrogateTests(d, roles, set, 19, 4, 1);
  const auto d2 = sg::surrogateTests(d, roles, set, 19, 4, 2);
  for (std::size_t t = 0; t < 2; ++t) {
    EXPECT_EQ(c1[t].null, c2[t].null);
    EXPECT_EQ(d1[t].null, d2[t].null);
  }
  // A block longer than the series cannot be cut.
  set.method = sg::Method::local;
  set.block = 151;
  EXPECT_THROW(sg::surrogateTests(r, roles, set, 5, 1, 1), std::invalid_argument);
}

TEST(Surrogate, SharedSpacesGiveTheSameNullsAsEverySpaceBuiltAnew) {
  // The surrogates of a test share the spaces without the source; the
  // plain form (share = false) builds all of them for every surrogate.
  // Both must agree to the bit, on 1 and 2 threads, for every scheme,
  // k, window, base and normalisation, on data with ties and NaN.
  const std::size_t n = 120;
  std::mt19937_64 g(3);
  std::normal_distribution<double> d;
  RealMatrix m(4, std::vector<double>(n));
  for (std::size_t t = 0; t < n; ++t) {
    m[0][t] = (t ? 0.6 * m[0][t - 1] : 0.0) + d(g);
    m[2][t] = std::round(2 * d(g)) / 2;  // ties
    m[1][t] = (t ? 0.5 * m[0][t - 1] : 0.0) + 0.3 * m[2][t] + d(g);
    m[3][t] = std::round(d(g));
  }
  RealMatrix gaps(m);
  for (std::size_t t = 4; t < n; t += 13) gaps[1][t] = std::nan("");  // target and conds
  for (std::size_t t = 9; t < n; t += 17) gaps[2][t] = std::nan("");
  RealMatrix src_gaps(m);
  for (std::size_t t = 6; t < n; t += 19) src_gaps[0][t] = std::nan("");  // in the source

  struct Case {
    const char* name;
    sg::Measure measure;
    sg::Method method;
    std::uint64_t width, k, alg, theiler, lag;
    bool normalize;
    double base;
  };
  const std::vector<Case> cases = {
      {"cmi perm", sg::Measure::cmi, sg::Method::permutation, 1, 3, 0, 0, 1, false, kE},
      {"cmi local", sg::Measure::cmi, sg::Method::local, 5, 4, 0, 0, 1, false, 2.0},
      {"cmi block, window", sg::Measure::cmi, sg::Method::block, 7, 2, 0, 3, 1, false, kE},
      {"cmi shift, inclusive", sg::Measure::cmi, sg::Method::shift, 10, 1, 2, 0, 1, true, kE},
      {"cmi second algorithm", sg::Measure::cmi, sg::Method::permutation, 1, 3, 1, 0, 1, false, kE},
      {"te shift", sg::Measure::te, sg::Method::shift, 10, 3, 0, 0, 1, false, kE},
      {"te block, window", sg::Measure::te, sg::Method::block, 5, 5, 0, 2, 2, false, 2.0},
      {"te perm, normalised", sg::Measure::te, sg::Method::permutation, 1, 2, 0, 0, 1, true, kE},
      {"te local, lags 2", sg::Measure::te, sg::Method::local, 4, 3, 2, 1, 2, false, kE},
  };
  const std::vector<sg::Roles> cmiRoles = {{{1}, {0}, {2}}, {{1}, {0, 3}, {2, 1}}, {{2}, {0}, {3}}};
  const std::vector<sg::Roles> teRoles = {{{1}, {0}, {}}, {{1, 2}, {0, 3}, {}}, {{0}, {1}, {}}};
  for (const auto& c : cases)
    for (const auto* data : {&m, &gaps, &src_gaps})
      for (bool single : {false, true}) {
        if (single && c.measure != sg::Measure::te) continue;  // lags only in transfer entropy
        sg::Settings set;
        set.measure = c.measure;
        set.method = c.method;
        set.width = c.width;
        set.k = c.k;
        set.alg = c.alg;
        set.theiler = c.theiler;
        set.target_lag = c.lag;
        set.interact_lag = c.lag;
        set.single_lag = single;
        set.normalize = c.normalize;
        set.base = c.base;
        // The local permutation draws among neighbours in the conditions,
        // which transfer entropy's roles leave empty: give it one.
        std::vector<sg::Roles> roles = c.measure == sg::Measure::cmi ? cmiRoles : teRoles;
        if (c.measure == sg::Measure::te && c.method == sg::Method::local)
          for (auto& r : roles) r.conds = {3};
        const auto what = std::string(c.name) + (data == &gaps ? " gaps" : "") +
                          (data == &src_gaps ? " source gaps" : "") + (single ? " single" : "");
        sg::Settings plain = set;
        plain.share = false;
        const auto ref = sg::surrogateTests(*data, roles, plain, 7, 5, 1);
        for (std::size_t threads : {1u, 2u}) {
          const auto got = sg::surrogateTests(*data, roles, set, 7, 5, threads);
          ASSERT_EQ(got.size(), ref.size()) << what;
          for (std::size_t t = 0; t < ref.size(); ++t) {
            ASSERT_EQ(got[t].null.size(), ref[t].null.size()) << what;
            for (std::size_t j = 0; j < ref[t].null.size(); ++j) {
              const double a = got[t].null[j], b = ref[t].null[j];
              if (std::isnan(b)) {
                EXPECT_TRUE(std::isnan(a)) << what << " test " << t << " surrogate " << j;
              } else {
                EXPECT_EQ(a, b) << what << " test " << t << " surrogate " << j;
              }
            }
            EXPECT_EQ(std::isnan(got[t].p_value), std::isnan(ref[t].p_value)) << what;
            if (!std::isnan(ref[t].p_value)) {
              EXPECT_EQ(got[t].p_value, ref[t].p_value) << what;
            }
          }
        }
      }
}

TEST(Surrogate, TorusShiftsRotateTheGridPastTheSmallestShift) {
  auto eng = sg::engine(2, 0);
  const std::size_t nrow = 4, ncol = 5;
  std::set<std::uint64_t> seen;
  for (int rep = 0; rep < 200; ++rep) {
    const auto p = sg::torusShift(nrow * ncol, nrow, 2, eng);
    ASSERT_TRUE(isPermutation(p));
    const std::size_t dr = p[0] / ncol, dc = p[0] % ncol;
    // circular lengths of the shift: rows 0..2, columns 0..2
    EXPECT_GE(std::max(std::min(dr, nrow - dr), std::min(dc, ncol - dc)), 2u);
    for (std::size_t r = 0; r < nrow; ++r)
      for (std::size_t c = 0; c < ncol; ++c)
        EXPECT_EQ(p[r * ncol + c], ((r + dr) % nrow) * ncol + (c + dc) % ncol);
    seen.insert(p[0]);
  }
  // 20 shifts, of which 9 have both circular lengths below 2 (dr in {0, 1, 3},
  // dc in {0, 1, 4}): the other 11 all occur.
  EXPECT_EQ(seen.size(), 11u);
  EXPECT_THROW(sg::torusShift(20, 3, 1, eng), std::invalid_argument);
  EXPECT_THROW(sg::torusShift(20, 4, 3, eng), std::invalid_argument);
}

// Over 40 draws of `draw`, a reordering that keeps the rows or gives
// `reversed`, each at least once.
template <typename Draw>
void expectKeptOrReversed(Draw draw, const IndexList& reversed) {
  int kept = 0, rev = 0;
  for (int rep = 0; rep < 40; ++rep) {
    const IndexList p = draw();
    ASSERT_TRUE(isPermutation(p));
    if (p == identity(reversed.size())) {
      ++kept;
    } else {
      EXPECT_EQ(p, reversed);
      ++rev;
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(rev, 0);
}

TEST(Surrogate, SpectralReorderFlipsCoordinatesAndKeepsValues) {
  // One basis vector equal to the centred values: a + sign keeps the field
  // (identity), a - sign reverses its ranks (row of rank r takes the value
  // of rank n - 1 - r).
  const std::vector<double> x = {0.5, -1.5, 2.0, -0.25, -0.75};
  IndexList order = identity(x.size());
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return x[a] < x[b]; });
  // By hand: the ranks of x are 3, 0, 4, 2, 1, so the rows by value are
  // 1, 4, 3, 0, 2; row t takes the row of rank 4 - rank(t): 4, 2, 1, 3, 0.
  const IndexList reversed = {4, 2, 1, 3, 0};
  const RealMatrix basis = {x};
  auto eng = sg::engine(9, 0);
  expectKeptOrReversed([&] { return sg::spectralReorder({1.0}, basis, order, eng); }, reversed);
}

TEST(Surrogate, SpectralReorderFlipsPatchesIndependently) {
  // No leading vectors; two patches, each with one vector equal to the
  // values on it (coordinate 1): the field is +-x on rows 0-2 and +-x on
  // rows 3-5 with independent signs, so four reorderings occur, each
  // ranking that field.
  const std::vector<double> x = {0.3, -1.2, 2.5, -0.4, 1.1, -2.0};
  IndexList order = identity(x.size());
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return x[a] < x[b]; });
  sg::SpectralPatches patches;
  patches.rows = {{0, 1, 2}, {3, 4, 5}};
  patches.basis = {{{0.3, -1.2, 2.5}}, {{-0.4, 1.1, -2.0}}};
  const std::vector<std::vector<double>> coef = {{1.0}, {1.0}};
  auto expected = [&](double s0, double s1) {
    std::vector<double> field(x);
    for (std::size_t t = 0; t < 6; ++t) field[t] *= t < 3 ? s0 : s1;
    IndexList rows = identity(6);
    std::sort(rows.begin(), rows.end(), [&](auto a, auto b) { return field[a] < field[b]; });
    IndexList p(6);
    for (std::size_t r = 0; r < 6; ++r) p[rows[r]] = order[r];
    return p;
  };
  std::vector<IndexList> seen;
  auto eng = sg::engine(3, 0);
  for (int rep = 0; rep < 80; ++rep) {
    const auto p = sg::spectralReorder({}, RealMatrix{}, patches, coef, order, eng);
    ASSERT_TRUE(isPermutation(p));
    const bool known = p == expected(1, 1) || p == expected(1, -1) || p == expected(-1, 1) ||
                       p == expected(-1, -1);
    EXPECT_TRUE(known);
    if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(Surrogate, SpectralReorderKeepsLeadingPatternsOffThePatches) {
  // One leading vector v over 4 rows and one patch of all rows whose only
  // vector is v itself: the patch part is projected off v, so only the
  // leading sign moves the field, +-v, and the rows are kept or reversed.
  const double h = 0.5;
  const RealMatrix basis = {
      {-3 * h / std::sqrt(5.0), -h / std::sqrt(5.0), h / std::sqrt(5.0), 3 * h / std::sqrt(5.0)}};
  sg::SpectralPatches patches;
  patches.rows = {{0, 1, 2, 3}};
  patches.basis = {basis};
  const IndexList order = identity(4);
  const IndexList reversed = {3, 2, 1, 0};
  auto eng = sg::engine(5, 0);
  expectKeptOrReversed(
      [&] { return sg::spectralReorder({1.0}, basis, patches, {{7.0}}, order, eng); }, reversed);
}

TEST(Surrogate, PValuesDoNotDependOnTheBase) {
  const auto c = coupledCodes(200);
  const auto r = coupledReals(120);
  const std::vector<sg::Roles> roles = {{{1}, {2}, {}}, {{1}, {0}, {}}};
  for (const auto method : {sg::Method::permutation, sg::Method::shift}) {
    sg::Settings set;
    set.method = method;
    set.width = 3;
    const auto nats = sg::surrogateTests(r, roles, set, 19, 3, 1);
    const auto dnats = sg::surrogateTests(c, roles, set, 19, 3, 1);
    for (const double base : {2.0, 10.0, 0.5}) {
      set.base = base;
      const auto cont = sg::surrogateTests(r, roles, set, 19, 3, 1);
      const auto disc = sg::surrogateTests(c, roles, set, 19, 3, 1);
      for (std::size_t t = 0; t < roles.size(); ++t) {
        EXPECT_EQ(cont[t].p_value, nats[t].p_value);
        EXPECT_EQ(disc[t].p_value, dnats[t].p_value);
        EXPECT_EQ(cont[t].statistic, sg::estimate(r, roles[t], set, IndexList()));
        EXPECT_EQ(disc[t].statistic, sg::estimate(c, roles[t], set, IndexList()));
        for (std::size_t j = 0; j < 19; ++j)
          EXPECT_NEAR(disc[t].null[j] * std::log(base), dnats[t].null[j], 1e-12);
      }
    }
  }
}

TEST(Surrogate, MixedEstimatesKeepTheClassesOfReorderedColumns) {
  // Column 0 classes, 1 numbers depending on them, 2 numbers, 3 classes.
  std::mt19937 gen(5);
  std::normal_distribution<double> norm;
  const std::size_t n = 300;
  RealMatrix v(4, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    v[0][i] = static_cast<double>(i % 3);
    v[1][i] = v[0][i] + norm(gen);
    v[2][i] = norm(gen);
    v[3][i] = static_cast<double>((i / 7) % 2);
  }
  sg::Settings set;
  set.mixed = true;
  set.classes = {0, 3};
  set.k = 4;
  IndexList idx(n);
  std::iota(idx.begin(), idx.end(), std::uint64_t{0});
  std::shuffle(idx.begin(), idx.end(), gen);
  // The class source reordered: still classes in its appended copy.
  set.measure = sg::Measure::cmi;
  RealMatrix moved = {v[1], v[3], v[0]};
  for (std::size_t t = 0; t < n; ++t) moved[2][t] = v[0][idx[t]];
  EXPECT_EQ(sg::estimate(v, {{1}, {0}, {3}}, set, idx),
            lumora::ksginfo::mixedCmi(moved, {0}, {2}, {1}, {1, 2}, 4, set.base, 1));
  set.measure = sg::Measure::mi;
  EXPECT_EQ(sg::estimate(v, {{2}, {0}, {}}, set, {}),
            lumora::ksginfo::mixedMi(v, {2}, {0}, {0, 3}, 4, set.base, 1));
  // Permutations within the strata of a class condition keep each row's class.
  set.measure = sg::Measure::cmi;
  set.method = sg::Method::strata;
  const auto res = sg::surrogateTests(v, {{{1}, {2}, {0}}}, set, 19, 7, 2);
  EXPECT_EQ(res[0].statistic, lumora::ksginfo::mixedCmi(v, {1}, {2}, {0}, {0, 3}, 4, set.base, 1));
  EXPECT_EQ(res[0].null, sg::surrogateTests(v, {{{1}, {2}, {0}}}, set, 19, 7, 1)[0].null);
  set.method = sg::Method::strata;
  EXPECT_THROW(sg::surrogateTests(v, {{{1}, {0}, {2}}}, set, 19, 7, 1), std::invalid_argument);
}
