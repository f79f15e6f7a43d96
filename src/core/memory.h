// Fresh memory of large buffers.
//
// The first write to each 4 KiB page of a new allocation costs a page
// fault, and on virtual machines these faults can take longer than the
// computation that fills the buffer (a few milliseconds per megabyte). For
// a large buffer the kernel is asked to back it by huge pages and to map it
// in one call. The advice changes neither the contents nor the results; on
// systems or kernels without it nothing happens.
#ifndef LUMORA_MEMORY_H
#define LUMORA_MEMORY_H

#include <cstddef>
#include <vector>

namespace lumora {
namespace memory {

// Buffers smaller than this are left to the allocator as they are.
constexpr std::size_t kLargeBuffer = std::size_t{8} << 20;

// Maps the `bytes` bytes at `p` ahead of their first write, backed by huge
// pages where the kernel allows it. Returns whether the pages were mapped
// (false for small buffers and where the system does not support it).
bool prefault(void* p, std::size_t bytes);

// Capacity for n values in `v`, mapped ahead by prefault, so that filling
// it later (resize, push_back) does not fault page by page.
template <typename T>
void reserveMapped(std::vector<T>& v, std::size_t n) {
  v.reserve(n);
  prefault(v.data(), v.capacity() * sizeof(T));
}

}  // namespace memory
}  // namespace lumora

#endif
