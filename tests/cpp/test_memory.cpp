#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "memory.h"

using lumora::memory::prefault;
using lumora::memory::reserveMapped;

// Mapping ahead must never change what a buffer holds, nor touch memory
// outside it: a large buffer keeps its values, including both unaligned ends.
TEST(Memory, PrefaultKeepsContents) {
  const std::size_t n = (lumora::memory::kLargeBuffer / sizeof(std::uint64_t)) * 3 + 7;
  std::vector<std::uint64_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i * 2654435761u;
  prefault(v.data() + 1, (n - 2) * sizeof(std::uint64_t));
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], i * 2654435761u) << i;
}

TEST(Memory, SmallAndEmptyBuffersAreLeftAlone) {
  std::vector<double> v(16, 1.5);
  EXPECT_FALSE(prefault(v.data(), v.size() * sizeof(double)));
  EXPECT_FALSE(prefault(nullptr, lumora::memory::kLargeBuffer * 2));
  EXPECT_EQ(v, std::vector<double>(16, 1.5));
}

TEST(Memory, ReserveMappedKeepsValuesAndCapacity) {
  std::vector<int> v = {1, 2, 3};
  const std::size_t n = lumora::memory::kLargeBuffer;  // values, so 4x the threshold in bytes
  reserveMapped(v, n);
  EXPECT_GE(v.capacity(), n);
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  v.resize(n, 9);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(v[n - 1], 9);
}

// Buffers on mapped blocks behave as vectors: values survive growth across
// the mapping threshold, copies and moves, and small ones stay on the heap.
TEST(Memory, MappedBuffersKeepTheirValues) {
  using lumora::memory::Buffer;
  const std::size_t big = lumora::memory::kMappedBlock / sizeof(double) * 5 + 3;
  Buffer<double> v;
  for (std::size_t i = 0; i < big; ++i) v.push_back(0.5 * static_cast<double>(i));
  Buffer<double> copy(v), moved(std::move(v));
  ASSERT_EQ(copy.size(), big);
  for (std::size_t i = 0; i < big; i += 997) ASSERT_EQ(copy[i], 0.5 * static_cast<double>(i));
  EXPECT_TRUE(copy == moved);
  Buffer<std::uint32_t> zeros(big);
  EXPECT_EQ(zeros[big - 1], 0u);
  zeros.resize(3);
  zeros.shrink_to_fit();
  EXPECT_EQ(zeros, (Buffer<std::uint32_t>{0, 0, 0}));
}

TEST(Memory, ReleasedBlocksAreReusedButNeverShared) {
  using lumora::memory::mapBlock;
  using lumora::memory::unmapBlock;
  const std::size_t bytes = std::size_t{3} << 20;
  void* a = mapBlock(bytes);
  unmapBlock(a, bytes);
  // two live blocks of the same size: one may be the kept block, never both
  auto* b = static_cast<unsigned char*>(mapBlock(bytes));
  auto* c = static_cast<unsigned char*>(mapBlock(bytes));
  ASSERT_NE(b, c);
  EXPECT_TRUE(b + bytes <= c || c + bytes <= b);
  std::fill(b, b + bytes, 1);
  std::fill(c, c + bytes, 2);
  EXPECT_EQ(b[bytes - 1], 1);
  EXPECT_EQ(c[0], 2);
#if defined(__linux__)
  EXPECT_TRUE(b == a || c == a);
#endif
  unmapBlock(b, bytes);
  unmapBlock(c, bytes);
  // an uninitialised array holds what is written to it
  lumora::memory::Array<double> arr(1 << 20);
  for (std::size_t i = 0; i < arr.size(); ++i) arr[i] = static_cast<double>(i);
  lumora::memory::Array<double> moved(std::move(arr));
  EXPECT_EQ(arr.size(), 0u);
  EXPECT_EQ(moved[12345], 12345.0);
}
