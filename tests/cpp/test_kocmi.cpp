#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "distance.h"
#include "infotheo.h"
#include "kocmi.h"
#include "ksginfo.h"
#include "numericutils.h"

using lumora::CodeMatrix;
using lumora::RealMatrix;
namespace ko = lumora::kocmi;
using lumora::numericutils::digamma;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Series = std::vector<double>;

// ---- The literal continuous estimator: four full n x n maximum-norm
// distance matrices (conds, then x, then y), one row copy per observation,
// selection by nth_element. The O(n)-memory estimator must give the very
// same doubles.
double ref_cmi(const Series& x, const Series& y, const RealMatrix& z, std::uint64_t k,
               std::uint64_t alg) {
  RealMatrix xyz(z), xz(z), yz(z);
  xyz.push_back(x);
  xyz.push_back(y);
  xz.push_back(x);
  yz.push_back(y);
  using lumora::distance::distance;
  const RealMatrix dxyz = distance(xyz, "maximum", true, false, false),
                   dxz = distance(xz, "maximum", true, false, false),
                   dyz = distance(yz, "maximum", true, false, false),
                   dz = distance(z, "maximum", true, false, false);
  const std::size_t n = x.size();
  auto count = [&](const RealMatrix& d, std::size_t i, double eps) {
    double c = 0;
    for (std::size_t j = 0; j < n; ++j)
      if (j != i && !std::isnan(d[i][j]) && (alg == 0 ? d[i][j] < eps : d[i][j] <= eps)) ++c;
    return c;
  };
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Series row = dxyz[i];
    row[i] = kNaN;
    row.erase(std::remove_if(row.begin(), row.end(), [](double v) { return std::isnan(v); }),
              row.end());
    if (row.size() < k) throw std::runtime_error("k larger than valid neighbor count");
    std::nth_element(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(k - 1), row.end());
    const double eps = row[k - 1];
    const double a = count(dxz, i, eps), b = count(dyz, i, eps), c = count(dz, i, eps);
    sum += alg == 0 ? digamma(a + 1) + digamma(b + 1) - digamma(c + 1)
                    : digamma(a) + digamma(b) - digamma(c);
  }
  double est = digamma(static_cast<double>(k)) - sum / static_cast<double>(n);
  if (alg == 1) est -= 1.0 / static_cast<double>(k);
  return est;
}

// ---- The literal sign-flip test: a table of nboots engines made up front,
// the sign +1 when a draw is at least 2^63.
ko::PermutationTestResult ref_test(const Series& values, std::uint64_t nboots, std::uint64_t seed) {
  Series v;
  for (double x : values)
    if (!std::isnan(x)) v.push_back(x);
  ko::PermutationTestResult r;
  if (v.size() < 2) return r;
  const double n = static_cast<double>(v.size());
  double s = 0;
  for (double x : v) s += x;
  const double mean = s / n;
  double ss = 0;
  for (double x : v) ss += (x - mean) * (x - mean);
  const double sd = std::sqrt(ss / (n - 1));
  if (std::fabs(sd) > 1.5e-8) r.t_stat = mean / sd;
  std::vector<std::mt19937_64> engines;
  for (std::uint64_t j = 0; j < nboots; ++j) {
    std::seed_seq seq{static_cast<std::uint32_t>(seed % 4294967296u),
                      static_cast<std::uint32_t>(j % 4294967296u)};
    engines.emplace_back(seq);
  }
  std::uint64_t hits = 0;
  for (std::uint64_t j = 0; j < nboots; ++j) {
    double p = 0;
    for (double x : v) p += (engines[j]() >= 9223372036854775808ull ? 1.0 : -1.0) * x;
    if (std::fabs(p / n) >= std::fabs(mean)) ++hits;
  }
  r.hits = hits;
  r.p_value = static_cast<double>(hits) / static_cast<double>(nboots);
  return r;
}

void expect_same_double(double a, double b, const std::string& what) {
  if (std::isnan(b)) {
    EXPECT_TRUE(std::isnan(a)) << what;
  } else {
    EXPECT_EQ(a, b) << what;
  }
}

void expect_same_result(const ko::PermutationTestResult& a, const ko::PermutationTestResult& b,
                        const std::string& what) {
  expect_same_double(a.t_stat, b.t_stat, what + " t_stat");
  expect_same_double(a.p_value, b.p_value, what + " p_value");
  EXPECT_EQ(a.hits, b.hits) << what << " hits";
}

template <typename Fn>
std::string error_of(Fn fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Target driven by the agent and by a conditioning series; ties from a
// coarse grid and scattered NaN; conditioning series 1 is missing wherever
// the agent is not, so some pairs share only some variables.
struct Data {
  Series target, agent;
  RealMatrix conds, knock;
};

Data make_data(std::size_t n, std::size_t copies, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> nd(0, 1);
  std::uniform_int_distribution<int> grid(0, 5);
  Data d;
  d.conds.assign(2, Series(n));
  d.target.resize(n);
  d.agent.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    d.conds[0][i] = grid(gen) * 0.5;
    d.agent[i] = d.conds[0][i] + nd(gen);
    d.target[i] = d.agent[i] + d.conds[0][i] + 0.5 * nd(gen);
    d.conds[1][i] = nd(gen);
  }
  for (std::size_t i = 0; i < n; i += 6) d.agent[i] = kNaN;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isnan(d.agent[i]) && i % 3 == 0) d.conds[1][i] = kNaN;
  d.target[4] = kNaN;
  for (std::size_t c = 0; c < copies; ++c) {
    Series k(n);
    for (std::size_t i = 0; i < n; ++i) k[i] = d.conds[0][i] + nd(gen);
    d.knock.push_back(k);
  }
  return d;
}

}  // namespace

TEST(KocmiCmi, ContinuousEqualsLiteralMatrixForm) {
  const Data d = make_data(60, 0, 7);
  for (std::uint64_t alg : {0u, 2u}) {
    for (std::uint64_t k : {1u, 3u, 7u}) {
      const std::string what = "k=" + std::to_string(k) + " alg=" + std::to_string(alg);
      expect_same_double(ko::cmi(d.target, d.agent, d.conds, k, alg, false),
                         ref_cmi(d.target, d.agent, d.conds, k, alg), what);
      expect_same_double(ko::cmi(d.agent, d.target, {d.conds[1]}, k, alg, true),
                         ref_cmi(d.agent, d.target, {d.conds[1]}, k, alg), what + " one cond");
    }
  }
}

TEST(KocmiCmi, SecondAlgorithmIsKsginfos) {
  // alg 1 is the second KSG algorithm with per-block radii, tested against
  // its own reference with ksginfo; here only the routing is checked.
  const Data d = make_data(60, 0, 8);
  RealMatrix vars(d.conds);
  vars.push_back(d.target);
  vars.push_back(d.agent);
  for (std::uint64_t k : {1u, 4u})
    expect_same_double(
        ko::cmi(d.target, d.agent, d.conds, k, 1, false),
        lumora::ksginfo::cmi(vars, {2}, {3}, {0, 1}, k, 1, 2.718281828459045, false, false),
        "alg 1");
}

TEST(KocmiCmi, ContinuousEdgeCases) {
  EXPECT_TRUE(std::isnan(ko::cmi(Series{}, Series{}, RealMatrix{Series{}}, 3, 0, false)));
  // Observation 0 has no value anywhere: no neighbour at a defined distance.
  const Series x{kNaN, 1, 2, 3}, y{kNaN, 2, 1, 4};
  const RealMatrix z{{kNaN, 0, 1, 0}};
  EXPECT_EQ(error_of([&] { ko::cmi(x, y, z, 1, 0, false); }), "k larger than valid neighbor count");
  EXPECT_EQ(error_of([&] { ko::cmi(y, y, z, 0, 0, false); }), "[KOCMI] k must be at least 1");
  EXPECT_EQ(error_of([&] { ko::cmi(y, y, RealMatrix{}, 1, 0, false); }),
            "[KOCMI] conds cannot be empty");
  EXPECT_EQ(error_of([&] {
              ko::cmi(y, Series{1, 2}, z, 1, 0, false);
            }),
            "[KOCMI] x, y and the conditioning series differ in length");
}

TEST(KocmiCmi, DiscreteEqualsPlugInCmi) {
  std::mt19937_64 gen(3);
  std::uniform_int_distribution<std::uint64_t> sym(0, 3);  // 0 = missing
  CodeMatrix vars(4, std::vector<std::uint64_t>(200));
  for (auto& v : vars)
    for (auto& c : v) c = sym(gen);
  const CodeMatrix z{vars[2], vars[3]};
  // The variables sit in another column order there, so the entropy terms
  // are summed in another order: equal up to rounding.
  for (double base : {2.0, 2.718281828459045}) {
    for (bool na_rm : {true, false}) {
      EXPECT_NEAR(ko::cmi(vars[0], vars[1], z, base, na_rm),
                  lumora::infotheo::cmi(vars, {0}, {1}, {2, 3}, base, na_rm, false), 1e-12)
          << "base " << base << " na_rm " << na_rm;
    }
  }
  // x = y given nothing else: I(x; x | z) = H(x | z); z constant gives H(x).
  // x = (1, 2, 1, 2) has H = ln 2.
  const std::vector<std::uint64_t> x{1, 2, 1, 2};
  EXPECT_DOUBLE_EQ(ko::cmi(x, x, CodeMatrix{{1, 1, 1, 1}}, 2.718281828459045, true), std::log(2));
}

TEST(KocmiTest, PermutationTestEqualsLiteralForm) {
  std::mt19937_64 gen(11);
  std::normal_distribution<double> nd(0.2, 1);
  Series v(25);
  for (auto& x : v) x = nd(gen);
  v[3] = kNaN;  // skipped before any sign is drawn
  for (std::uint64_t seed : {0ull, 42ull, 4294967296ull + 42ull, 123456789012345ull}) {
    for (std::uint64_t nboots : {1u, 17u, 500u}) {
      expect_same_result(ko::permutation_test_mean(v, nboots, 1, seed), ref_test(v, nboots, seed),
                         "seed " + std::to_string(seed) + " nboots " + std::to_string(nboots));
    }
  }
  // Seeds equal modulo 2^32 give the same signs.
  expect_same_result(ko::permutation_test_mean(v, 300, 1, 42),
                     ko::permutation_test_mean(v, 300, 1, 4294967296ull + 42), "seed mod 2^32");
}

TEST(KocmiTest, PermutationTestEdgeCases) {
  const struct {
    Series values;
    std::uint64_t nboots;
    bool t_nan, p_nan;
    double p;  // checked when finite
  } cases[] = {
      {{}, 100, true, true, 0},
      {{1.5}, 100, true, true, 0},
      {{kNaN, 2, kNaN}, 100, true, true, 0},
      // A zero mean: every permutation is as far from 0, so p = 1.
      {{1, -1, 2, -2}, 50, false, false, 1},
      // Equal values: sd 0 leaves t NaN; p still comes from the permutations.
      {{0.3, 0.3, 0.3}, 200, true, false, -1},
      // No permutation: p is 0 / 0.
      {{1, 2, 4}, 0, false, true, 0},
  };
  for (const auto& c : cases) {
    const auto r = ko::permutation_test_mean(c.values, c.nboots, 2, 9);
    EXPECT_EQ(std::isnan(r.t_stat), c.t_nan);
    EXPECT_EQ(std::isnan(r.p_value), c.p_nan);
    if (!c.p_nan) {
      EXPECT_TRUE(r.p_value >= 0 && r.p_value <= 1);
      if (c.p >= 0) {
        EXPECT_EQ(r.p_value, c.p);
      }
    }
  }
  // (1, 2, 4): mean 7/3, sd sqrt(7/3), so t = sqrt(7/3).
  EXPECT_DOUBLE_EQ(ko::permutation_test_mean({1, 2, 4}, 0, 1, 1).t_stat, std::sqrt(7.0 / 3));
}

TEST(KocmiTest, StatisticBuildsOnTheEstimates) {
  const Data d = make_data(50, 5, 21);
  const std::uint64_t k = 3, nboots = 400, seed = 77;
  Series diff, diff_null;
  RealMatrix nulls;
  for (std::size_t i = 0; i < d.knock.size(); ++i) {
    const double knock = ko::cmi(d.target, d.knock[i], d.conds, k, 0, false);
    diff.push_back(ko::cmi(d.target, d.agent, d.conds, k, 0, false) - knock);
    nulls.push_back(d.knock[(i + 1) % d.knock.size()]);
    diff_null.push_back(ko::cmi(d.target, nulls[i], d.conds, k, 0, false) - knock);
  }
  for (std::uint64_t threads : {1u, 3u}) {
    expect_same_result(ko::kocmi(d.target, d.agent, d.conds, d.knock, {}, nboots, k, 0, threads,
                                 seed, false, false),
                       ref_test(diff, nboots, seed),
                       "observed, threads " + std::to_string(threads));
    // With null copies the agent itself is never used: a short one is fine.
    expect_same_result(ko::kocmi(d.target, Series{1.0}, d.conds, d.knock, nulls, nboots, k, 0,
                                 threads, seed, true, false),
                       ref_test(diff_null, nboots, seed), "null copies");
  }
}

TEST(KocmiTest, DiscreteStatisticBuildsOnTheEstimates) {
  std::mt19937_64 gen(5);
  std::uniform_int_distribution<std::uint64_t> sym(1, 3);
  auto series = [&] {
    std::vector<std::uint64_t> v(120);
    for (auto& c : v) c = sym(gen);
    return v;
  };
  const auto target = series(), agent = series();
  const CodeMatrix conds{series()};
  CodeMatrix knock;
  Series diff;
  for (int i = 0; i < 4; ++i) {
    knock.push_back(series());
    diff.push_back(ko::cmi(target, agent, conds, 2, true) -
                   ko::cmi(target, knock[i], conds, 2, true));
  }
  for (std::uint64_t threads : {1u, 2u})
    expect_same_result(ko::kocmi(target, agent, conds, knock, {}, 300, threads, 8, false, 2),
                       ref_test(diff, 300, 8), "discrete");
}

TEST(KocmiTest, StatisticRejectsMismatchedInput) {
  const Data d = make_data(30, 3, 2);
  RealMatrix two(d.knock.begin(), d.knock.begin() + 2);
  RealMatrix short_copy(d.knock);
  short_copy[1].pop_back();
  const struct {
    RealMatrix conds, knock, nulls;
    bool contain_null;
    std::uint64_t k;
    std::string message;
  } cases[] = {
      {d.conds, d.knock, two, true, 3,
       "[KOCMI] The size of `knockoff` and `null_knockoff` should be the same"},
      {d.conds,
       short_copy,
       {},
       false,
       3,
       "[KOCMI] knockoff copy 2 has 29 observations but the target has 30."},
      {d.conds, d.knock, short_copy, true, 3,
       "[KOCMI] null knockoff copy 2 has 29 observations but the target has 30."},
      {{}, d.knock, {}, false, 3, "[KOCMI] conds cannot be empty"},
      {d.conds, d.knock, {}, false, 0, "[KOCMI] k must be at least 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] {
                ko::kocmi(d.target, d.agent, c.conds, c.knock, c.nulls, 10, c.k, 0, 2, 1,
                          c.contain_null, false);
              }),
              c.message);
  }
  // An estimate that fails on a worker reaches the caller: observation 0
  // has only an agent value, and copy 2 lacks it.
  Data e = make_data(30, 3, 2);
  e.target[0] = kNaN;
  for (auto& c : e.conds) c[0] = kNaN;
  e.agent[0] = 1.0;
  e.knock[2][0] = kNaN;
  EXPECT_EQ(error_of([&] {
              ko::kocmi(e.target, e.agent, e.conds, e.knock, {}, 10, 1, 0, 2, 1, false, false);
            }),
            "k larger than valid neighbor count");
}

TEST(KocmiTest, PermutationEngineIsTheSeedSequenceEngine) {
  // The engine std::seed_seq{seed mod 2^32, j mod 2^32} seeds, compared by
  // state (operator==) and by its first draws.
  const unsigned long long big = 4294967296ull;
  for (unsigned long long seed : {0ull, 1ull, 42ull, big - 1, big + 7, 123456789012345ull}) {
    for (unsigned long long j : {0ull, 1ull, 2ull, 623ull, 99999ull, big - 1, big + 3}) {
      std::seed_seq seq{static_cast<std::uint32_t>(seed % big),
                        static_cast<std::uint32_t>(j % big)};
      std::mt19937_64 want(seq);
      std::mt19937_64 got = ko::permutationEngine(seed, j);
      EXPECT_TRUE(got == want) << "seed " << seed << " j " << j;
      for (int i = 0; i < 5; ++i) EXPECT_EQ(got(), want());
    }
  }
}

namespace {

// Row numbers of the `kperm` nearest rows of row i (itself included) on a
// line of distinct values, by sorting every distance.
std::vector<std::size_t> nearest_rows(const Series& z, std::size_t i, std::size_t kperm) {
  std::vector<std::size_t> rows(z.size());
  for (std::size_t r = 0; r < z.size(); ++r) rows[r] = r;
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    return std::fabs(z[a] - z[i]) < std::fabs(z[b] - z[i]);
  });
  rows.resize(kperm);
  return rows;
}

}  // namespace

TEST(KocmiLocalCopies, EachRowTakesTheAgentOfANearRow) {
  std::mt19937_64 gen(5);
  std::normal_distribution<double> nd(0, 1);
  const std::size_t n = 200, kperm = 4;
  Series z(n), agent(n);
  for (std::size_t i = 0; i < n; ++i) {
    z[i] = nd(gen);
    agent[i] = static_cast<double>(i);  // the value names its row
  }
  const auto res = ko::localCopies(agent, {z}, kperm, 1, 0, 6, 9, 0, 1);
  ASSERT_EQ(res.copies.size(), 6u);
  for (const auto& copy : res.copies) {
    ASSERT_EQ(copy.size(), n);
    std::size_t repeats = 0;
    std::vector<int> used(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const auto near = nearest_rows(z, i, kperm);
      const auto donor = static_cast<std::size_t>(copy[i]);
      EXPECT_NE(std::find(near.begin(), near.end(), donor), near.end()) << "row " << i;
      if (used[donor]++) ++repeats;
    }
    EXPECT_LT(repeats, n / 10);  // drawn without replacement where possible
  }
  EXPECT_NE(res.copies[0], res.copies[1]);
  // Scale-free: the conditioning series in other units gives the same copies.
  Series z10(z);
  for (auto& v : z10) v = 10 * v + 3;
  EXPECT_EQ(ko::localCopies(agent, {z10}, kperm, 1, 0, 6, 9, 0, 1).copies, res.copies);
  // Copy j is stream first + j: the same copies whatever the thread count
  // and however many are drawn before or after it.
  EXPECT_EQ(ko::localCopies(agent, {z}, kperm, 1, 0, 6, 9, 0, 2).copies, res.copies);
  const auto later = ko::localCopies(agent, {z}, kperm, 1, 0, 3, 9, 2, 2).copies;
  for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(later[j], res.copies[j + 2]);
}

TEST(KocmiLocalCopies, BlocksMoveTogether) {
  // A smooth conditioning series; blocks of 5 rows, the last one (rows 45
  // to 47) wrapping round to rows 0 and 1 for its neighbour search.
  const std::size_t n = 48, len = 5;
  Series z(n), agent(n);
  for (std::size_t i = 0; i < n; ++i) {
    z[i] = std::sin(0.3 * static_cast<double>(i));
    agent[i] = static_cast<double>(i);
  }
  const auto res = ko::localCopies(agent, {z}, 3, len, 0, 8, 4, 0, 1);
  for (const auto& copy : res.copies) {
    for (std::size_t b = 0; b * len < n; ++b) {
      // Row b * len + o takes agent row (start + o) mod n of one donor block.
      const auto start = static_cast<std::size_t>(copy[b * len]);
      EXPECT_EQ(start % len, 0u);
      for (std::size_t o = 0; o < len && b * len + o < n; ++o)
        EXPECT_EQ(copy[b * len + o], static_cast<double>((start + o) % n));
    }
  }
  EXPECT_EQ(ko::localCopies(agent, {z}, 3, len, 0, 8, 4, 0, 2).copies, res.copies);
}

TEST(KocmiLocalCopies, RadiusAndErrors) {
  // Rows 0 .. 9 on a line: the 3 nearest rows of a row are itself and its
  // two neighbours (the ends reach 2 steps), so the median reach is 1 step
  // = 1 / sd(0 .. 9) = 1 / sqrt(55 / 6) standard deviations.
  Series z(10), agent(10, 1.0);
  for (std::size_t i = 0; i < 10; ++i) z[i] = static_cast<double>(i);
  EXPECT_DOUBLE_EQ(ko::localCopies(agent, {z}, 3, 1, 9, 1, 1, 0, 1).radius,
                   1 / std::sqrt(55.0 / 6));
  // Two coordinates, the second constant: the first decides.
  EXPECT_DOUBLE_EQ(ko::localCopies(agent, {z, Series(10, 2.0)}, 3, 1, 9, 1, 1, 0, 1).radius,
                   1 / std::sqrt(55.0 / 6));
  EXPECT_TRUE(ko::localCopies(agent, {z}, 3, 1, 9, 0, 1, 0, 1).copies.empty());

  const struct {
    RealMatrix conds;
    std::uint64_t kperm, block;
    std::string message;
  } cases[] = {
      {{}, 3, 1, "[KOCMI] conds cannot be empty"},
      {{Series(9)}, 3, 1, "[KOCMI] the agent and the conditioning series differ in length"},
      {{z}, 0, 1, "[KOCMI] kperm must be at least 1"},
      {{z}, 3, 0, "[KOCMI] block must be between 1 and the series length"},
      {{z}, 3, 11, "[KOCMI] block must be between 1 and the series length"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { ko::localCopies(agent, c.conds, c.kperm, c.block, 9, 2, 1, 0, 1); }),
              c.message);
  }
}

TEST(KocmiLocalCopies, SlopeShiftReproducesALinearAgent) {
  // x = 2 z1 - 3 z2 + 1 without noise: every local gradient is exact, so a
  // value taken from another row and shifted by it is the row's own value.
  std::mt19937_64 gen(8);
  std::normal_distribution<double> nd(0, 1);
  const std::size_t n = 150;
  Series z1(n), z2(n), x(n);
  for (std::size_t i = 0; i < n; ++i) {
    z1[i] = nd(gen);
    z2[i] = 5 * nd(gen);
    x[i] = 2 * z1[i] - 3 * z2[i] + 1;
  }
  for (std::uint64_t block : {1u, 4u}) {
    const auto res = ko::localCopies(x, {z1, z2}, 5, block, 9, 3, 2, 0, 2);
    for (const auto& copy : res.copies)
      for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(copy[i], x[i], 1e-9 * (1 + std::fabs(x[i])));
    // without the shift the copies are other rows' values
    const auto raw = ko::localCopies(x, {z1, z2}, 5, block, 0, 3, 2, 0, 2);
    EXPECT_NE(raw.copies[0], x);
    // Shifted along z1 only: an agent that does not depend on z2 is
    // reproduced, one that does is not.
    Series x1(n);
    for (std::size_t i = 0; i < n; ++i) x1[i] = 2 * z1[i] + 1;
    for (const auto& copy : ko::localCopies(x1, {z1, z2}, 5, block, 1, 3, 2, 0, 2).copies)
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(copy[i], x1[i], 1e-9 * (1 + std::fabs(x1[i])));
    EXPECT_NE(ko::localCopies(x, {z1, z2}, 5, block, 1, 3, 2, 0, 2).copies[0], x);
  }
}

TEST(KocmiLocalCopies, GradientsOverNeighbourLists) {
  // Rows 0 .. 5: z1 = i, z2 = i^2, x = 4 z1 - z2 exactly; a list of the
  // first four rows spans both directions. A list whose z2 is constant
  // cannot tell the z2 slope, and a list of d rows or fewer none.
  RealMatrix z{{0, 1, 2, 3, 4, 5}, {0, 1, 4, 9, 16, 25}};
  Series x(6);
  for (std::size_t i = 0; i < 6; ++i) x[i] = 4 * z[0][i] - z[1][i];
  const lumora::NeighborList near{{0, 1, 2, 3}, {1, 2}, {}, {3, 4, 5}, {4, 5, 3}, {5, 4, 3}};
  const RealMatrix g = ko::localGradients(x, z, near);
  ASSERT_EQ(g.size(), 6u);
  EXPECT_NEAR(g[0][0], 4, 1e-12);
  EXPECT_NEAR(g[0][1], -1, 1e-12);
  EXPECT_NEAR(g[3][0], 4, 1e-9);
  EXPECT_NEAR(g[3][1], -1, 1e-9);
  EXPECT_EQ(g[1], Series({0, 0}));  // two rows for two slopes
  EXPECT_EQ(g[2], Series({0, 0}));  // no rows
  RealMatrix flat{{0, 1, 2, 3, 4, 5}, Series(6, 7.0)};
  EXPECT_EQ(ko::localGradients(x, flat, near)[0], Series({0, 0}));
}
