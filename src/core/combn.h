// Enumeration of element subsets, used to list the agent subsets of SURD.
#ifndef LUMORA_COMBN_H
#define LUMORA_COMBN_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parallel.h"

namespace lumora {
namespace combn {

namespace detail {

// Combinations listed between two interrupt polls: millions of subsets
// take seconds, a few thousand well under the poll period.
constexpr std::size_t kPollSubsets = 4096;

// Depth-first step: extends `prefix` from position `start` onward, stopping
// as soon as too few elements are left to reach k.
template <typename T>
void extend(const std::vector<T>& elements, std::size_t k, std::size_t start,
            std::vector<T>& prefix, std::vector<std::vector<T>>& out,
            parallel::InterruptPoller& poll) {
  if (prefix.size() == k) {
    if (out.size() % kPollSubsets == 0) poll();
    out.push_back(prefix);
    return;
  }
  const std::size_t need = k - prefix.size();
  for (std::size_t i = start; i < elements.size() && elements.size() - i >= need; ++i) {
    prefix.push_back(elements[i]);
    extend(elements, k, i + 1, prefix, out, poll);
    prefix.pop_back();
  }
}

template <typename T>
void combnInto(const std::vector<T>& elements, std::size_t k, std::vector<std::vector<T>>& out,
               parallel::InterruptPoller& poll) {
  if (k > elements.size()) return;
  std::vector<T> prefix;
  prefix.reserve(k);
  extend(elements, k, 0, prefix, out, poll);
}

}  // namespace detail

// All combinations of exactly k elements, each in input order, listed in
// lexicographic order of element positions. k = 0 gives one empty
// combination; k above the number of elements gives none. Polls for
// interrupts through lumora::parallel (throws parallel::Interrupted).
template <typename T>
std::vector<std::vector<T>> combn(const std::vector<T>& elements, std::size_t k) {
  std::vector<std::vector<T>> out;
  parallel::InterruptPoller poll;
  detail::combnInto(elements, k, out, poll);
  return out;
}

// combn(elements, s) for s = 1 .. min(k, number of elements), concatenated;
// k = 0 gives an empty list. Polls for interrupts as combn() does.
template <typename T>
std::vector<std::vector<T>> genSubsets(const std::vector<T>& elements, std::size_t k) {
  std::vector<std::vector<T>> out;
  parallel::InterruptPoller poll;
  const std::size_t top = k < elements.size() ? k : elements.size();
  for (std::size_t s = 1; s <= top; ++s) detail::combnInto(elements, s, out, poll);
  return out;
}

// Number of subsets genSubsets(elements, k) yields for `n` elements, or
// `cap` when it would exceed `cap`.
std::uint64_t countSubsets(std::uint64_t n, std::uint64_t k, std::uint64_t cap);

}  // namespace combn
}  // namespace lumora

#endif
