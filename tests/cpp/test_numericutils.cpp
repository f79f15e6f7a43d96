#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "numericutils.h"

using lumora::numericutils::digamma;
using lumora::numericutils::doubleNearlyEqual;

namespace {
constexpr double kEuler = 0.57721566490153286061;
constexpr double kPi = 3.14159265358979323846;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(Digamma, KnownValues) {
  // psi(1) = -gamma, psi(1/2) = -gamma - 2 ln 2, psi(1/4) = -gamma - pi/2 - 3 ln 2,
  // psi(8) = -gamma + H_7 (harmonic number 363/140).
  EXPECT_NEAR(digamma(1), -0.5772156649015329, 1e-15);
  EXPECT_NEAR(digamma(0.5), -1.9635100260214235, 1e-15);
  EXPECT_NEAR(digamma(0.5), -kEuler - 2 * std::log(2.0), 1e-15);
  EXPECT_NEAR(digamma(0.25), -kEuler - kPi / 2 - 3 * std::log(2.0), 1e-14);
  EXPECT_NEAR(digamma(8), 2.0156414779556100, 1e-15);
  EXPECT_NEAR(digamma(8), -kEuler + 363.0 / 140, 1e-15);
  // Far out only ln x - 1/(2x) is left.
  EXPECT_NEAR(digamma(1e8), std::log(1e8) - 0.5e-8, 1e-15);
}

TEST(Digamma, PolesNaNAndInfinity) {
  for (double x : {0.0, -0.0, -1.0, -2.0, -1e6, -9007199254740992.0, -kInf}) {
    EXPECT_EQ(digamma(x), kInf) << x;
  }
  EXPECT_TRUE(std::isnan(digamma(kNaN)));
  EXPECT_EQ(digamma(kInf), kInf);
}

TEST(Digamma, ReflectionForNegativeNonIntegers) {
  EXPECT_NEAR(digamma(-0.5), 0.03648997397857652, 1e-15);
  // psi(1 - x) - psi(x) = pi cot(pi x)
  for (double x : {-0.3, -1.7, -4.25, -10.5}) {
    EXPECT_NEAR(digamma(1 - x) - digamma(x), kPi / std::tan(kPi * x), 1e-11) << x;
  }
}

TEST(Digamma, RecurrenceAcrossTheSeriesThreshold) {
  // psi(x + 1) = psi(x) + 1/x, also where x crosses 8 and the series takes over.
  for (double x : {1.0, 2.0, 6.5, 7.0, 7.999, 8.0, 20.0, 1000.0, 0.001}) {
    EXPECT_NEAR(digamma(x + 1), digamma(x) + 1 / x, 1e-13 * std::max(1.0, std::fabs(digamma(x))))
        << x;
  }
  double h = 0;  // psi(n + 1) = -gamma + H_n
  for (int n = 1; n <= 200; ++n) {
    h += 1.0 / n;
    EXPECT_NEAR(digamma(n + 1), -kEuler + h, 1e-13) << n;
  }
}

TEST(DoubleNearlyEqual, AbsoluteAndRelativeParts) {
  const double rel = 1.5e-8, abs = 1.5e-16;
  EXPECT_TRUE(doubleNearlyEqual(1, 1 + 1e-9, rel, abs));
  EXPECT_TRUE(doubleNearlyEqual(0, 1e-15, rel, abs));  // relative part uses max(1, ...)
  EXPECT_FALSE(doubleNearlyEqual(0, 2e-8, rel, abs));
  EXPECT_TRUE(doubleNearlyEqual(1e10, 1e10 + 100, rel, abs));  // scales with magnitude
  EXPECT_FALSE(doubleNearlyEqual(1e10, 1e10 + 1000, rel, abs));
  EXPECT_TRUE(doubleNearlyEqual(2.718281828459045, std::exp(1.0), rel, abs));
  EXPECT_TRUE(doubleNearlyEqual(0, 1e-20, 0, abs));  // abs alone
  EXPECT_FALSE(doubleNearlyEqual(kNaN, kNaN, rel, abs));
  EXPECT_FALSE(doubleNearlyEqual(0, kNaN, rel, abs));
  EXPECT_FALSE(doubleNearlyEqual(kInf, kInf, rel, abs));  // Inf - Inf is NaN
}

TEST(AnyNaN, FindsOneNaNAtEveryPosition) {
  // R's NA is a NaN with a payload; infinities are not missing.
  double na;
  const std::uint64_t na_bits = 0x7FF00000000007A2ULL;
  std::memcpy(&na, &na_bits, sizeof na);
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 11u}) {
    std::vector<double> x(n, 1.5);
    if (n > 1) x[0] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(lumora::numericutils::anyNaN(x.data(), n)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (double odd : {std::numeric_limits<double>::quiet_NaN(), na}) {
        auto y = x;
        y[at] = odd;
        EXPECT_TRUE(lumora::numericutils::anyNaN(y.data(), n)) << n << " at " << at;
      }
    }
  }
}
