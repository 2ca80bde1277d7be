// Giving a large block back while the heap refuses every allocation: the
// block is kept or unmapped, and the program goes on. This binary's global
// operator new fails on request, for the thread that asks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/core/LargeBlockAllocator.h"

namespace {

thread_local bool heap_refuses = false;

// Every replaced delete gives the block back here: the replaced news above
// take it from malloc, which the compiler cannot see through an inlined free.
[[gnu::noinline]] void GiveBack(void* p) noexcept {
  std::free(p);
}
}  // namespace

// Every plain form is replaced, so that each pairs with its own delete (a
// sanitizer's heap checks the pairs); the aligned forms stay the library's.
void* operator new(std::size_t n) {
  if (heap_refuses) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t n) {
  return ::operator new(n);
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (heap_refuses) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}

void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
  return ::operator new(n, tag);
}

void operator delete(void* p) noexcept {
  GiveBack(p);
}

void operator delete[](void* p) noexcept {
  GiveBack(p);
}

void operator delete(void* p, std::size_t) noexcept {
  GiveBack(p);
}

void operator delete[](void* p, std::size_t) noexcept {
  GiveBack(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
  GiveBack(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
  GiveBack(p);
}

namespace platform {
namespace {

TEST(LargeBlockAllocatorOutOfMemoryTest, ABlockIsGivenBackWhenTheHeapRefuses) {
  constexpr std::size_t kMB = std::size_t{1} << 20;
  constexpr std::size_t kBytes = 17 * kMB + 3;  // a size no other test takes
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto* block = static_cast<std::uint8_t*>(AllocateLargeBlock(kBytes));
    block[0] = 1;
    block[kBytes - 1] = 2;
    const std::size_t kept_before = KeptLargeBlockBytes();
    heap_refuses = true;
    FreeLargeBlock(block, kBytes);
    heap_refuses = false;
    // Kept for the next block of its size (the bound allowing).
    EXPECT_GE(KeptLargeBlockBytes(), kept_before);
  }
  // A kept block serves again and holds what is written to it.
  auto* again = static_cast<std::uint8_t*>(AllocateLargeBlock(kBytes));
  again[kBytes - 1] = 9;
  EXPECT_EQ(again[kBytes - 1], 9);
  FreeLargeBlock(again, kBytes);
}

}  // namespace
}  // namespace platform
