#include "memory.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lumora {
namespace memory {

bool prefault(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (p == nullptr || bytes < kLargeBuffer) return false;
  // Only whole huge pages inside the buffer are advised, so the advice never
  // reaches memory that belongs to other allocations.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last <= first) return false;
  void* region = reinterpret_cast<void*>(first);
  const std::size_t length = last - first;
  madvise(region, length, MADV_HUGEPAGE);
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  // Kernels before 5.14 reject the request; the pages are then faulted in
  // by the first writes as usual.
  return madvise(region, length, MADV_POPULATE_WRITE) == 0;
#else
  (void)p;
  (void)bytes;
  return false;
#endif
}

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
std::size_t mapped_length(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
}  // namespace

void* mapBlock(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // One huge page more than needed, so that an aligned start can be cut
  // out; the unused ends are given back at once.
  const std::size_t length = mapped_length(bytes);
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned > begin) munmap(raw, aligned - begin);
  const std::uintptr_t tail = begin + length + kHugePage - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, length, MADV_HUGEPAGE);
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  // Kernels before 5.14 reject the request; the pages are then faulted in
  // by the first writes as usual.
  madvise(p, length, MADV_POPULATE_WRITE);
  return p;
#else
  return ::operator new(bytes);
#endif
}

void unmapBlock(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  munmap(p, mapped_length(bytes));
#else
  (void)bytes;
  ::operator delete(p);
#endif
}

}  // namespace memory
}  // namespace lumora
