#include "memory.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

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

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// Released blocks kept for the next computation, up to kKeptBytes in all:
// a computation run again (a benchmark, a permutation test, one call per
// variable) then finds its buffers mapped and populated instead of having
// the kernel clear fresh pages for it each time, which on virtual machines
// costs about as much as the computation and is done one thread at a time.
constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

struct KeptBlocks {
  // Every length is a whole number of huge pages, so this many entries
  // always suffice and keeping a block never allocates.
  KeptBlocks() { blocks.reserve(kKeptBytes / kHugePage); }
  std::mutex lock;
  std::vector<std::pair<void*, std::size_t>> blocks;  // start and mapped length
  std::size_t bytes = 0;
};

KeptBlocks& kept() {
  // Never destroyed, so that no worker finds it gone while the process exits.
  static KeptBlocks* k = new KeptBlocks;
  return *k;
}

// A kept block of exactly `length` bytes, or null.
void* takeKept(std::size_t length) {
  auto& k = kept();
  std::lock_guard<std::mutex> guard(k.lock);
  for (std::size_t i = k.blocks.size(); i-- > 0;) {
    if (k.blocks[i].second != length) continue;
    void* p = k.blocks[i].first;
    k.blocks.erase(k.blocks.begin() + static_cast<std::ptrdiff_t>(i));
    k.bytes -= length;
    return p;
  }
  return nullptr;
}

// Keeps a released block when there is room; false when there is none.
bool keep(void* p, std::size_t length) {
  auto& k = kept();
  std::lock_guard<std::mutex> guard(k.lock);
  if (k.bytes + length > kKeptBytes) return false;
  k.blocks.emplace_back(p, length);
  k.bytes += length;
  return true;
}
#endif
}  // namespace

void* mapBlock(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const std::size_t length = mapped_length(bytes);
  if (void* p = takeKept(length)) return p;
  // One huge page more than needed, so that an aligned start can be cut
  // out; the unused ends are given back at once.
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
  const std::size_t length = mapped_length(bytes);
  if (!keep(p, length)) munmap(p, length);
#else
  (void)bytes;
  ::operator delete(p);
#endif
}

}  // namespace memory
}  // namespace lumora
