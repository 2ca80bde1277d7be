#include "platform/core/LargeBlockAllocator.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

namespace platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Freed blocks kept for the next lists of their size: about one long run's
// lists, so a run read back again fills pages that are already there.
constexpr std::size_t kKeptLimit = std::size_t{320} << 20;

std::size_t MappedSize(std::size_t bytes) {
  return CheckedMul(CheckedAdd(bytes, kHugePage - 1) / kHugePage, kHugePage);
}

// Blocks given back, by mapped size. Their pages are offered to the kernel
// (MADV_FREE): under memory pressure it takes them, and they come back
// zero-filled on first use; otherwise they are reused as they stand, with no
// page fault and no clearing. The slots are fixed, so keeping a block never
// allocates: it is given back when the heap is short too.
class TKeptBlocks {
 public:
  void* Take(std::size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (TSlot& slot : slots_) {
      if (slot.block == nullptr || slot.size != size) continue;
      void* block = std::exchange(slot.block, nullptr);
      kept_ -= size;
      return block;
    }
    return nullptr;
  }
  bool Keep(void* block, std::size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (size > kKeptLimit - kept_) return false;
    // Every kept block is at least a huge page, so within the bound a slot
    // is free.
    TSlot* free_slot = nullptr;
    for (TSlot& slot : slots_) {
      if (slot.block == nullptr) {
        free_slot = &slot;
        break;
      }
    }
    if (free_slot == nullptr) return false;
#ifdef MADV_FREE
    if (madvise(block, size, MADV_FREE) != 0) return false;
#else
    return false;
#endif
    *free_slot = {block, size};
    kept_ += size;
    return true;
  }
  std::size_t Kept() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
  }

 private:
  struct TSlot {
    void* block = nullptr;
    std::size_t size = 0;
  };
  std::mutex mutex_;
  std::array<TSlot, kKeptLimit / kHugePage> slots_{};
  std::size_t kept_ = 0;
};

// Never destroyed: lists freed by exit handlers may still give blocks back.
TKeptBlocks& KeptBlocks() {
  static TKeptBlocks* kept = new TKeptBlocks;
  return *kept;
}

}  // namespace

void* AllocateLargeBlock(std::size_t bytes) {
  if (bytes < kHugePage) return ::operator new(bytes);
  const std::size_t size = MappedSize(bytes);
  if (void* block = KeptBlocks().Take(size)) return block;
  // One huge page more than needed, so that an aligned block fits; the rest
  // is given back.
  const std::size_t span = CheckedAdd(size, kHugePage);
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + span;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the block works as well.
  madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void FreeLargeBlock(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kHugePage) {
    ::operator delete(p);
    return;
  }
  const std::size_t size = MappedSize(bytes);
  if (!KeptBlocks().Keep(p, size)) munmap(p, size);
}

std::size_t KeptLargeBlockBytes() {
  return KeptBlocks().Kept();
}

}  // namespace platform
