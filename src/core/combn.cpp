#include "combn.h"

namespace lumora {
namespace combn {

std::uint64_t countSubsets(std::uint64_t n, std::uint64_t k, std::uint64_t cap) {
  const std::uint64_t top = k < n ? k : n;
  // Binomials in double: exact far beyond any cap worth enumerating, and
  // they cannot overflow where an integer product would.
  double c = 1.0, total = 0.0;
  const double limit = static_cast<double>(cap);
  for (std::uint64_t s = 1; s <= top; ++s) {
    c = c * static_cast<double>(n - s + 1) / static_cast<double>(s);
    total += c;
    if (total >= limit) return cap;
  }
  return static_cast<std::uint64_t>(total + 0.5);
}

template std::vector<std::vector<std::uint64_t>> combn(const std::vector<std::uint64_t>&,
                                                       std::size_t);
template std::vector<std::vector<std::uint64_t>> genSubsets(const std::vector<std::uint64_t>&,
                                                            std::size_t);

}  // namespace combn
}  // namespace lumora
