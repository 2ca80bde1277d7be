// LargeBlockAllocator: an allocator for arrays that may grow to many
// megabytes (a long run's sample lists). Blocks of 2 MB and more are mapped
// on their own, aligned to 2 MB and offered to the kernel for transparent
// huge pages, so filling one costs a page fault per 2 MB instead of one per
// 4 KB; smaller blocks come from operator new. Where the kernel gives no huge
// pages the block is an ordinary anonymous mapping. Freed large blocks are
// kept, up to a bound, for the next block of the same size (a run read back
// again): the kernel may reclaim their pages meanwhile.
//
// Thread safety: may be used from any thread; the blocks are the caller's.
#pragma once

#include <cstddef>
#include <new>

#include "platform/core/CheckedMath.h"

namespace platform {

// Raises std::bad_alloc when no memory is left.
void* AllocateLargeBlock(std::size_t bytes);
// bytes: as given to AllocateLargeBlock for p.
void FreeLargeBlock(void* p, std::size_t bytes) noexcept;
// The bytes of freed blocks kept for reuse now; never above a bound of a few
// hundred megabytes.
std::size_t KeptLargeBlockBytes();

template <typename T>
class LargeBlockAllocator {
 public:
  using value_type = T;

  LargeBlockAllocator() = default;
  template <typename U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return static_cast<T*>(AllocateLargeBlock(CheckedMul(n, sizeof(T))));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeLargeBlock(p, n * sizeof(T)); }

  template <typename U>
  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator<U>&) {
    return true;
  }
};

}  // namespace platform
