#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "discretize.h"

namespace ds = lumora::discretize;
using ds::Classes;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Within-class sum of squared deviations of sorted values cut before the
// given 0-based starts (first start 0), by the two-pass formula.
double partitionCost(const std::vector<double>& s, const std::vector<std::size_t>& starts) {
  double cost = 0.0;
  for (std::size_t c = 0; c < starts.size(); ++c) {
    const std::size_t b = starts[c], e = c + 1 < starts.size() ? starts[c + 1] : s.size();
    double mean = 0.0;
    for (std::size_t i = b; i < e; ++i) mean += s[i];
    mean /= static_cast<double>(e - b);
    for (std::size_t i = b; i < e; ++i) cost += (s[i] - mean) * (s[i] - mean);
  }
  return cost;
}

// Smallest cost over every split of m sorted values into n non-empty runs.
double bestCost(const std::vector<double>& s, std::size_t n) {
  double best = kInf;
  std::vector<std::size_t> starts{0};
  // recursive enumeration of the remaining starts in increasing order
  auto rec = [&](auto&& self, std::size_t from) -> void {
    if (starts.size() == n) {
      best = std::min(best, partitionCost(s, starts));
      return;
    }
    for (std::size_t b = from; b + (n - starts.size()) <= s.size(); ++b) {
      starts.push_back(b);
      self(self, b + 1);
      starts.pop_back();
    }
  };
  rec(rec, 1);
  return best;
}

// Cost of the classes that a break list induces (class i holds the values
// up to break i).
double costOfBreaks(const std::vector<double>& s, const std::vector<double>& breaks) {
  std::vector<std::size_t> starts{0};
  for (double b : breaks) {
    starts.push_back(static_cast<std::size_t>(std::upper_bound(s.begin(), s.end(), b) - s.begin()));
  }
  return partitionCost(s, starts);
}

// Right-closed classes by a linear scan over ascending breaks.
Classes classify(const std::vector<double>& x, const std::vector<double>& breaks) {
  Classes out;
  for (double v : x) {
    std::uint64_t c = breaks.size() + 1;
    for (std::size_t j = 0; j < breaks.size(); ++j) {
      if (v <= breaks[j]) {
        c = j + 1;
        break;
      }
    }
    out.push_back(std::isnan(v) ? 0 : c);
  }
  return out;
}

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no invalid_argument";
}

}  // namespace

TEST(JenksBreaks, WorkedExampleAndOwnSortedCopy) {
  EXPECT_EQ(ds::jenksBreaks({1, 2, 3, 10, 11, 12, 20, 21, 22}, 3), (std::vector<double>{3, 12}));
  EXPECT_EQ(ds::jenksBreaks({21, 3, 12, 1, 22, 10, 2, 20, 11}, 3), (std::vector<double>{3, 12}));
  EXPECT_TRUE(ds::jenksBreaks({5, 1, 3}, 1).empty());
  EXPECT_TRUE(ds::jenksBreaks({5, 1, 3}, 0).empty());
}

TEST(JenksBreaks, ReachesTheBruteForceOptimum) {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> norm(0.0, 1.0);
  for (int rep = 0; rep < 60; ++rep) {
    const std::size_t m = 3 + rep % 7, n = 2 + rep % 3;
    if (n > m) continue;
    std::vector<double> x(m);
    for (auto& v : x) v = norm(rng) * (1 + rep % 4);
    auto s = x;
    std::sort(s.begin(), s.end());
    const auto b = ds::jenksBreaks(x, n);
    ASSERT_EQ(b.size(), n - 1);
    EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
    for (double e : b) EXPECT_NE(std::find(s.begin(), s.end(), e), s.end());  // data values
    EXPECT_NEAR(costOfBreaks(s, b), bestCost(s, n), 1e-12) << "rep " << rep;
  }
}

TEST(JenksBreaks, TieGoesToTheSmallestLowerLimit) {
  // {0}{1, 2} and {0, 1}{2} both cost 0.5; the last class starting lower
  // wins, so the break is 0.
  EXPECT_EQ(ds::jenksBreaks({0, 1, 2}, 2), (std::vector<double>{0}));
  EXPECT_EQ(ds::jenksBreaks({1, 1, 1, 1}, 2), (std::vector<double>{1}));
}

TEST(JenksBreaks, FewerValuesThanClassesStayInBounds) {
  // The walk would step before the first row; it repeats the smallest value.
  EXPECT_EQ(ds::jenksBreaks({7}, 4), (std::vector<double>{7, 7, 7}));
  EXPECT_EQ(ds::jenksBreaks({2, 1}, 5), (std::vector<double>{1, 1, 1, 1}));
  const auto c = ds::naturalDisc({2, 1, kNaN}, 5, 100, 0.5, 1, true);
  EXPECT_EQ(c, (Classes{5, 1, 0}));
}

TEST(JenksBreaks, InfiniteValuesGiveDataBreaks) {
  const std::vector<double> x = {-kInf, 1, 2, 3, kInf, 4};
  const auto b = ds::jenksBreaks(x, 3);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
  for (double e : b) EXPECT_NE(std::find(x.begin(), x.end(), e), x.end());
}

TEST(JenksBreaks, FarFromZeroLikeNearZero) {
  // Eighths between 0 and 4 whose best splits are close in cost: with raw
  // sums of squares the differences drown in the rounding of squares of
  // 1e6 (or 1e18 for 1e9), and the breaks move.
  const std::vector<double> base = {0,    0.375, 0.375, 0.75, 1,   1.125, 1.125,
                                    1.25, 1.625, 2.625, 2.75, 3.5, 3.625, 3.75};
  auto s = base;
  for (std::uint64_t n : {2, 3, 4, 5}) {
    const auto b0 = ds::jenksBreaks(base, n);
    EXPECT_NEAR(costOfBreaks(s, b0), bestCost(s, n), 1e-12) << "n " << n;
    for (double shift : {1e6, 1e9}) {
      std::vector<double> x(base);
      for (auto& v : x) v += shift;
      auto b = ds::jenksBreaks(x, n);
      for (auto& v : b) v -= shift;  // exact: eighths stay representable
      EXPECT_EQ(b, b0) << "n " << n << " shift " << shift;
    }
  }
}

TEST(JenksBreaks, RejectsWhatItCannotSort) {
  EXPECT_EQ(messageOf([] { ds::jenksBreaks({}, 2); }),
            "[Discretize] jenksBreaks: data cannot be empty");
  EXPECT_EQ(messageOf([] {
              ds::jenksBreaks({1, kNaN}, 2);
            }),
            "[Discretize] jenksBreaks: data cannot contain NaN");
}

TEST(NaturalDisc, SampleDecidesTheBreaksAndEveryValueIsClassified) {
  std::mt19937_64 gen(7);
  std::lognormal_distribution<double> dist(0.0, 1.0);
  std::vector<double> x(40);
  for (auto& v : x) v = dist(gen);
  x[3] = kNaN;
  const std::vector<double> valid = ds::remove_nan(x);
  // 0.25 of 39 valid values is 9.75, rounded to 10; 0.01 gives 0.39, raised to 1
  for (const auto& cs : {std::pair<double, std::size_t>{0.25, 10}, {0.01, 1}, {1.0, 39}}) {
    for (std::uint64_t seed : {1u, 99u}) {
      std::vector<std::size_t> pos(valid.size());
      std::iota(pos.begin(), pos.end(), std::size_t{0});
      std::mt19937_64 rng(seed);
      std::shuffle(pos.begin(), pos.end(), rng);
      std::vector<double> sample;
      for (std::size_t i = 0; i < cs.second; ++i) sample.push_back(valid[pos[i]]);
      const auto want = classify(x, ds::jenksBreaks(sample, 4));
      EXPECT_EQ(ds::naturalDisc(x, 4, 20, cs.first, seed, true), want)
          << "frac " << cs.first << " seed " << seed;
    }
  }
  // at or below large_n there is no sampling
  EXPECT_EQ(ds::naturalDisc(x, 4, 39, 0.25, 1, true), classify(x, ds::jenksBreaks(valid, 4)));
  // same seed, same classes; the seeds chosen here move the breaks
  EXPECT_EQ(ds::naturalDisc(x, 4, 20, 0.25, 5, true), ds::naturalDisc(x, 4, 20, 0.25, 5, true));
  EXPECT_NE(ds::naturalDisc(x, 4, 20, 0.25, 1, true), ds::naturalDisc(x, 4, 20, 0.25, 99, true));
}

TEST(NaturalDisc, ArgumentChecks) {
  const std::vector<double> x = {1, 2, 3, 4, 5};
  const std::string frac =
      "[Discretize] naturalDisc: sample_frac must lie in (0, 1] when the "
      "values are sampled";
  EXPECT_EQ(messageOf([&] { ds::naturalDisc(x, 0, 10, 0.5, 1, true); }),
            "[Discretize] naturalDisc: the number of classes must be at least 1");
  for (double f : {0.0, -0.1, 1.5, kNaN}) {
    EXPECT_EQ(messageOf([&] { ds::naturalDisc(x, 2, 4, f, 1, true); }), frac) << f;
    EXPECT_NO_THROW(ds::naturalDisc(x, 2, 5, f, 1, true));  // no sampling, no check
  }
}

TEST(HeadTail, BothInfinitiesGiveOneClass) {
  // -inf and +inf give a NaN mean, which splits nothing
  EXPECT_EQ(ds::htDisc({-kInf, 1, kInf, kNaN}, 0.4, 100, true), (Classes{1, 1, 1, 0}));
  EXPECT_EQ(ds::htDisc({-kInf, 1, kInf}, 0.4, 100, false), (Classes{1, 1, 1}));
}

TEST(Quantile, InfiniteOrderStatisticsStayOrdered) {
  // q0 = -inf, q1 = 2 (exact order statistic), q2 = +inf
  EXPECT_EQ(ds::quantileDisc({-kInf, 2, kInf}, 2, true), (Classes{1, 1, 2}));
  EXPECT_EQ(ds::quantileDisc({-kInf, 2, kInf}, 2, false), (Classes{1, 2, 2}));
}

TEST(Dispatcher, NamesAndMessages) {
  const std::vector<double> x = {1, 2, 3, 4};
  auto run = [&](const std::string& m, const std::vector<double>& v,
                 const std::vector<double>& b = {}) {
    return ds::discretize(v, m, 2, 3000, 0.15, 1, 0.4, 100, b, true);
  };
  EXPECT_EQ(run("jenks", x), run("natural", x));
  EXPECT_EQ(run("headtails", x), run("headtail", x));
  EXPECT_EQ(run("quantile", x), (Classes{1, 1, 2, 2}));
  EXPECT_EQ(messageOf([&] { run("Equal", x); }), "Unknown discretization method");
  const std::string none =
      "[Discretize] Input vector contains no valid numeric values (all values are NaN).";
  for (const char* m : {"sd", "equal", "geometric", "quantile", "natural", "headtail"}) {
    EXPECT_EQ(run(m, {}), Classes{}) << m;  // nothing to classify
    EXPECT_EQ(messageOf([&] { run(m, {kNaN, kNaN}); }), none) << m;
  }
  EXPECT_EQ(messageOf([&] { run("manual", {kNaN}, {1}); }), none);
  // the missing breaks are reported before the data
  EXPECT_EQ(messageOf([&] { run("manual", {kNaN}); }),
            "[Discretize] manualDisc: breakpoints cannot be empty");
  EXPECT_EQ(messageOf([&] {
              run("manual", x, {1, kNaN});
            }),
            "[Discretize] manualDisc: breakpoints cannot contain NaN");
  EXPECT_EQ(messageOf([&] {
              run("geometric", {1, 0, 2});
            }),
            "[Discretize] geometricDisc requires strictly positive data");
}

TEST(Dispatcher, BreaksFromFiniteValuesInfinitiesOutside) {
  // Each method classifies the finite values alone; -inf then takes class 1
  // and +inf the highest class (n, or the top head/tail class).
  const std::vector<double> fin = {1.5, 3, 2, 8, 4.5, 2.5, 6, 1.2, 7};
  std::vector<double> x = {-kInf, kNaN, kInf};
  x.insert(x.begin() + 1, fin.begin(), fin.end());
  for (const char* m : {"sd", "equal", "geometric", "quantile", "natural", "headtail"}) {
    const Classes alone = ds::discretize(fin, m, 3, 3000, 0.15, 1, 0.4, 100, {}, true);
    const std::uint64_t top =
        std::string(m) == "headtail" ? *std::max_element(alone.begin(), alone.end()) : 3;
    Classes want = {1};
    want.insert(want.end(), alone.begin(), alone.end());
    want.push_back(0);
    want.push_back(top);
    EXPECT_EQ(ds::discretize(x, m, 3, 3000, 0.15, 1, 0.4, 100, {}, true), want) << m;
  }
  EXPECT_EQ(ds::discretize({kInf, -kInf}, "equal", 4, 3000, 0.15, 1, 0.4, 100, {}, true),
            (Classes{4, 1}));
}

TEST(Quantile, MoreClassesThanValuesMatchTheQuantileTable) {
  // Reference: the type-7 quantiles tabulated for k = 0..n, then the first
  // closing one; the routine evaluates them during the search instead.
  const std::vector<double> v = {3, 1, 1, 2, 5, 4.5};
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  const std::uint64_t m = s.size();
  for (std::uint64_t n : {7u, 13u, 40u})
    for (bool right : {true, false}) {
      std::vector<double> q(n + 1);
      for (std::uint64_t k = 0; k <= n; ++k) {
        const double p = static_cast<double>(k * (m - 1)) / static_cast<double>(n);
        const auto i = static_cast<std::uint64_t>(std::floor(p));
        const double f = p - static_cast<double>(i);
        q[k] = f == 0.0 ? s[i] : (1 - f) * s[i] + f * s[std::min(i + 1, m - 1)];
      }
      Classes want;
      for (double e : v) {
        std::uint64_t j = 1;
        while (j <= n && !(right ? e <= q[j] : e < q[j])) ++j;
        want.push_back(std::min(j, n));
      }
      EXPECT_EQ(ds::quantileDisc(v, n, right), want) << n << " " << right;
    }
}

TEST(Dispatcher, NaturalBreaksStopAtTheDistinctValues) {
  // Beyond one class per distinct value nothing splits further: a huge n
  // gives the classes of n = number of distinct values, without the cost.
  const std::vector<double> x = {5, 1, 1, 3, 9, 2, kNaN, 3};
  const Classes five = ds::discretize(x, "natural", 5, 3000, 0.15, 1, 0.4, 100, {}, true);
  EXPECT_EQ(five, (Classes{4, 1, 1, 3, 5, 2, 0, 3}));
  EXPECT_EQ(ds::discretize(x, "natural", 4000000000ULL, 3000, 0.15, 1, 0.4, 100, {}, true), five);
}

TEST(PositionClass, MatchesTheLibraryRounding) {
  // The rounding done on the integer part against std::ceil and std::floor:
  // whole numbers and their neighbours, negative positions, large ones
  // around 2^52 and 2^63, infinities and NaN.
  auto reference = [](double z, std::uint64_t n, bool right) -> std::uint64_t {
    if (std::isnan(z)) return 1;
    const double cls = right ? std::ceil(z) : std::floor(z) + 1.0;
    const std::uint64_t cap = std::min<std::uint64_t>(n, 2147483647u);
    if (cls > static_cast<double>(cap)) return std::max<std::uint64_t>(cap, 1);
    if (cls < 1.0) return 1;
    return static_cast<std::uint64_t>(cls);
  };
  std::vector<double> zs = {0.0, -0.0, 0.5, -0.5, 1e-300, -1e-300,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (double base : {1.0, 2.0, 3.0, 7.0, 1e6, 4503599627370495.0, 4503599627370496.0,
                      9.2233720368547758e18, 1e300}) {
    for (double sign : {1.0, -1.0}) {
      const double b = sign * base;
      zs.insert(zs.end(), {b, std::nextafter(b, 0.0), std::nextafter(b, 2 * b), b + 0.5});
    }
  }
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-20.0, 20.0);
  for (int i = 0; i < 2000; ++i) zs.push_back(u(rng));
  for (double z : zs)
    for (std::uint64_t n : {1u, 5u, 10u, 3000000000u})
      for (bool right : {false, true})
        EXPECT_EQ(lumora::discretize::positionClass(z, n, right), reference(z, n, right))
            << "z " << z << " n " << n << " right " << right;
}

// The position methods as discretize() formed them before PositionRule: the
// method's own function on a copy with the infinite values made missing,
// then -Inf in class 1 and +Inf in the top class.
Classes positionReference(const std::vector<double>& x, const std::string& m, std::uint64_t n,
                          bool right) {
  std::vector<double> finite = x;
  bool any_finite = false;
  for (auto& v : finite) {
    if (std::isinf(v)) v = kNaN;
    any_finite |= !std::isnan(v);
  }
  const bool any_inf = std::any_of(x.begin(), x.end(), [](double v) { return std::isinf(v); });
  Classes out(x.size(), 0);
  if (any_finite || !any_inf) {
    out = m == "sd"      ? ds::sdDisc(finite, n, right)
          : m == "equal" ? ds::equalDisc(finite, n, right)
                         : ds::geometricDisc(finite, n, right);
  }
  const std::uint64_t top = std::min<std::uint64_t>(std::max<std::uint64_t>(n, 1), 2147483647);
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::isinf(x[i])) out[i] = x[i] < 0 ? 1 : top;
  return out;
}

TEST(PositionRule, MatchesTheMethodFunctionsInAnyBlocks) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> g(50.0, 20.0);
  std::vector<std::vector<double>> cases = {
      {3, 1, 2},       {5, 5, 5},        {kNaN, 2, kNaN, 4},  {-kInf, 1, kInf, kNaN, 3},
      {kInf, -kInf},   {kInf},           {0.0, -0.0, 1, -1},  {1e300, -1e300, 0},
      {2, 2, 2, kInf}, {1e-320, 2e-320}, {7.5, kNaN, 7.5, 8}, {1, 2, 4, 8, 16, 32},
      {-0.0, 0.0, 5},  {3, 0.0, -0.0},   {0.0, -0.0, kNaN},   {kNaN, 2, 1, kInf, 0.5}};
  for (std::size_t len : {1000u, 5000u}) {
    std::vector<double> v(len);
    for (auto& e : v) e = std::fabs(g(rng)) + 1e-3;
    for (std::size_t i = 0; i < len; i += 97) v[i] = kNaN;
    for (std::size_t i = 3; i < len; i += 131) v[i] = i % 2 ? kInf : -kInf;
    for (std::size_t i = 5; i < len; i += 7) v[i] = v[i - 1];  // ties
    cases.push_back(v);
  }
  for (const auto& x : cases) {
    for (const char* m : {"sd", "equal", "geometric"}) {
      for (std::uint64_t n : {0u, 1u, 3u, 10u, 3000000000u}) {
        for (bool right : {false, true}) {
          Classes want;
          std::string error;
          try {
            want = positionReference(x, m, n, right);
          } catch (const std::invalid_argument& e) {
            error = e.what();
          }
          if (!error.empty()) {
            EXPECT_EQ(
                messageOf([&] { ds::discretize(x, m, n, 3000, 0.15, 1, 0.4, 100, {}, right); }),
                error);
            continue;
          }
          EXPECT_EQ(ds::discretize(x, m, n, 3000, 0.15, 1, 0.4, 100, {}, right), want)
              << m << " n " << n << " right " << right << " len " << x.size();
          // Any blocks of rows, and 32-bit classes, give the same.
          const ds::PositionRule rule(x.data(), x.size(), m, n, right);
          std::vector<std::uint32_t> narrow(x.size());
          for (std::size_t b = 0; b < x.size(); b += 333) {
            const std::size_t len = std::min<std::size_t>(333, x.size() - b);
            const auto range = rule.classify(x.data() + b, len, narrow.data() + b);
            const auto [low, high] = std::minmax_element(want.begin() + b, want.begin() + b + len);
            EXPECT_EQ(range.low, *low);
            EXPECT_EQ(range.high, *high);
          }
          for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(narrow[i], want[i]) << m << " at " << i;
            ASSERT_EQ(rule.classOf(x[i]), want[i]) << m << " at " << i;
          }
        }
      }
    }
  }
  const ds::PositionRule rule(std::vector<double>{1, 2}.data(), 2, "equal", 2, true);
  const auto none = rule.classify(nullptr, 0, static_cast<std::uint32_t*>(nullptr));
  EXPECT_EQ(none.low, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(none.high, 0u);
  EXPECT_EQ(messageOf([] {
              ds::discretize({kNaN, kNaN}, "sd", 3, 3000, 0.15, 1, 0.4, 100, {}, true);
            }),
            "[Discretize] Input vector contains no valid numeric values (all values are NaN).");
}
