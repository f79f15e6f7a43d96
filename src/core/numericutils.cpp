#include "numericutils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumora {
namespace numericutils {

double digamma(double x) {
  constexpr double kPi = 3.141592653589793;
  // Every double of magnitude 2^52 or more has no fractional part.
  constexpr double kAllIntegers = 4503599627370496.0;
  if (std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
  const bool integer = std::fabs(x) >= kAllIntegers || x == std::floor(x);
  if (integer && x <= 0) return std::numeric_limits<double>::infinity();
  if (x < 0) return digamma(1 - x) - kPi / std::tan(kPi * x);
  // Shift x above 8, where the asymptotic series is accurate to double
  // precision: psi(x) = psi(x + 1) - 1/x.
  double acc = 0;
  while (x < 8) {
    acc -= 1 / x;
    x += 1;
  }
  const double b = 1 / x;
  const double d = b * b;
  return std::log(x) + acc - b / 2 -
         d * (1.0 / 12 -
              d * (1.0 / 120 -
                   d * (1.0 / 252 -
                        d * (1.0 / 240 -
                             d * (1.0 / 132 -
                                  d * (691.0 / 32760 - d * (1.0 / 12 - d * (3617.0 / 8160))))))));
}

bool doubleNearlyEqual(double a, double b, double rel, double abs) {
  const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  return std::fabs(a - b) <= std::max(abs, rel * scale);
}

bool anyNaN(const double* x, std::size_t n) {
  // No early exit: a branch-free pass the compiler can vectorise.
  bool found = false;
  for (std::size_t i = 0; i < n; ++i) found |= std::isnan(x[i]);
  return found;
}

}  // namespace numericutils
}  // namespace lumora
