#include "memory.h"

#include <cstdint>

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

}  // namespace memory
}  // namespace lumora
