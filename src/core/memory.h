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
#include <memory>
#include <utility>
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

// Blocks of at least this many bytes are mapped on their own by
// MappedAllocator.
constexpr std::size_t kMappedBlock = std::size_t{256} << 10;

// Maps a block of at least `bytes` bytes for MappedAllocator: aligned to and
// rounded up to whole huge pages, advised to be backed by them and mapped
// in one call, so that filling it costs a few faults instead of one per
// 4 KiB page. A block of the same rounded size released earlier is handed
// out again as it is (its contents are not cleared). Falls back to the heap
// where the system has no such mapping. Throws std::bad_alloc when no
// memory is left.
void* mapBlock(std::size_t bytes);
// Releases a block of mapBlock(bytes): up to 64 MB of released blocks are
// kept for reuse by the process, the rest are unmapped.
void unmapBlock(void* p, std::size_t bytes);

// An allocator for the large buffers of one computation (sorted values,
// indexes, per-observation results): blocks of kMappedBlock bytes or more
// come from mapBlock, smaller ones from the heap. It changes no value.
template <typename T>
struct MappedAllocator {
  using value_type = T;
  MappedAllocator() = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) {}  // NOLINT: converting, as allocators are
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kMappedBlock) return static_cast<T*>(mapBlock(bytes));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kMappedBlock) {
      unmapBlock(p, bytes);
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  template <typename U>
  bool operator==(const MappedAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const MappedAllocator<U>&) const {
    return false;
  }
};

// A vector whose large storage comes from MappedAllocator.
template <typename T>
using Buffer = std::vector<T, MappedAllocator<T>>;

// A fixed-size array of plain values from MappedAllocator, left
// uninitialised, for buffers that are written in full before they are read
// (a vector would first fill them on the thread that sizes it).
template <typename T>
class Array {
 public:
  explicit Array(std::size_t n = 0) : n_(n), p_(n ? MappedAllocator<T>().allocate(n) : nullptr) {}
  Array(Array&& o) noexcept : n_(o.n_), p_(o.p_) {
    o.n_ = 0;
    o.p_ = nullptr;
  }
  Array& operator=(Array&& o) noexcept {
    std::swap(n_, o.n_);
    std::swap(p_, o.p_);
    return *this;
  }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  ~Array() {
    if (p_) MappedAllocator<T>().deallocate(p_, n_);
  }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }
  std::size_t size() const { return n_; }

 private:
  std::size_t n_;
  T* p_;
};

}  // namespace memory
}  // namespace lumora

#endif
