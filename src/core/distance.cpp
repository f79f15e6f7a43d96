#include "distance.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace lumora {
namespace distance {

namespace {

enum class Metric { Euclidean, Manhattan, Maximum };

Metric parse_method(const std::string& method) {
  if (method == "euclidean") return Metric::Euclidean;
  if (method == "manhattan") return Metric::Manhattan;
  if (method == "maximum") return Metric::Maximum;
  throw std::invalid_argument("Unsupported distance method: " + method);
}

// Pair distance over m coordinates read through a(c) and b(c).
template <typename A, typename B>
double pair_distance(A a, B b, std::size_t m, Metric metric, bool na_rm, bool na_rescale) {
  double sum = 0.0, max = 0.0;
  std::size_t usable = 0;
  for (std::size_t c = 0; c < m; ++c) {
    const double ac = a(c), bc = b(c);
    if (std::isnan(ac) || std::isnan(bc)) {
      if (!na_rm) return std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const double d = ac - bc;
    switch (metric) {
      case Metric::Euclidean:
        sum += d * d;
        break;
      case Metric::Manhattan:
        sum += std::fabs(d);
        break;
      case Metric::Maximum:
        if (std::fabs(d) > max) max = std::fabs(d);
        break;
    }
    ++usable;
  }
  if (usable == 0) return std::numeric_limits<double>::quiet_NaN();
  if (usable < m && na_rescale) sum *= static_cast<double>(m) / static_cast<double>(usable);
  switch (metric) {
    case Metric::Euclidean:
      return std::sqrt(sum);
    case Metric::Manhattan:
      return sum;
    default:
      return max;
  }
}

}  // namespace

double distance(const std::vector<double>& x, const std::vector<double>& y,
                const std::string& method, bool na_rm, bool na_rescale) {
  if (x.empty() || y.empty() || x.size() != y.size())
    return std::numeric_limits<double>::quiet_NaN();
  const Metric metric = parse_method(method);
  return pair_distance([&](std::size_t c) { return x[c]; }, [&](std::size_t c) { return y[c]; },
                       x.size(), metric, na_rm, na_rescale);
}

}  // namespace distance
}  // namespace lumora
