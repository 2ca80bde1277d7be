#include "platform/core/LargeBlockAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace platform {
namespace {

// Blocks below, at and above the 2 MB line: every value written comes back
// after the list grew across the line, and the mapped blocks are aligned to
// 2 MB.
TEST(LargeBlockAllocatorTest, ListsKeepTheirValuesAcrossTheLine) {
  constexpr std::size_t kTwoMB = std::size_t{2} << 20;
  const std::size_t counts[] = {1,          1000,           kTwoMB / 8 - 1,
                                kTwoMB / 8, kTwoMB / 8 + 1, 3 * kTwoMB / 8};
  for (std::size_t count : counts) {
    SCOPED_TRACE(count);
    std::vector<std::uint64_t, LargeBlockAllocator<std::uint64_t>> values;
    for (std::size_t i = 0; i < count; ++i)
      values.push_back(i * 2654435761u);
    for (std::size_t i = 0; i < count; ++i)
      ASSERT_EQ(values[i], i * 2654435761u);
    if (values.capacity() * sizeof(std::uint64_t) >= kTwoMB) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % kTwoMB, 0u);
    }
    values.shrink_to_fit();
    ASSERT_EQ(values.size(), count);
    EXPECT_EQ(values[count - 1], (count - 1) * 2654435761u);
  }
}

// A freed large block is kept and serves the next list of its size (a run
// read back again), which holds its own values; what is kept stays bounded
// however much is freed.
TEST(LargeBlockAllocatorTest, FreedBlocksServeTheNextListsOfTheirSize) {
  constexpr std::size_t kMB = std::size_t{1} << 20;
  constexpr std::size_t kCount = 13 * kMB / 8 + 5;  // a size no other test takes
  constexpr std::size_t kMapped = 14 * kMB;
  using List = std::vector<std::uint64_t, LargeBlockAllocator<std::uint64_t>>;
  const std::size_t kept_before = KeptLargeBlockBytes();
  {
    List first;
    first.reserve(kCount);
    first.assign(kCount, 7);
  }
  ASSERT_EQ(KeptLargeBlockBytes(), kept_before + kMapped);
  List second;
  second.reserve(kCount);
  EXPECT_EQ(KeptLargeBlockBytes(), kept_before);
  for (std::size_t i = 0; i < kCount; ++i)
    second.push_back(i);
  for (std::size_t i = 0; i < kCount; i += 4099)
    ASSERT_EQ(second[i], i);

  // A gigabyte freed in 64 MB blocks: most of it is given back at once.
  {
    std::vector<List> lists(16);
    for (List& list : lists)
      list.reserve(64 * kMB / 8);
  }
  EXPECT_LE(KeptLargeBlockBytes(), 512 * kMB);
  EXPECT_GE(KeptLargeBlockBytes(), 64 * kMB);
}

TEST(LargeBlockAllocatorTest, ASizeThatOverflowsIsRefused) {
  LargeBlockAllocator<std::uint64_t> allocator;
  EXPECT_ANY_THROW((void)allocator.allocate(SIZE_MAX / 4));
}

}  // namespace
}  // namespace platform
