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

TEST(LargeBlockAllocatorTest, ASizeThatOverflowsIsRefused) {
  LargeBlockAllocator<std::uint64_t> allocator;
  EXPECT_ANY_THROW((void)allocator.allocate(SIZE_MAX / 4));
}

}  // namespace
}  // namespace platform
