// Small numeric building blocks of the nearest-neighbour estimators.
#ifndef LUMORA_NUMERICUTILS_H
#define LUMORA_NUMERICUTILS_H

#include <cstddef>

namespace lumora {
namespace numericutils {

// Digamma function psi(x): +Inf at 0 and the negative integers, NaN for
// NaN; negative non-integers by reflection, the rest by recurrence up to 8
// and the asymptotic series.
double digamma(double x);

// True when |a - b| <= max(abs, rel * max(1, |a|, |b|)); false whenever a
// comparison with NaN is involved.
bool doubleNearlyEqual(double a, double b, double rel, double abs);

// Whether any of x[0 .. n) is NaN (R's NA included).
bool anyNaN(const double* x, std::size_t n);

}  // namespace numericutils
}  // namespace lumora

#endif
