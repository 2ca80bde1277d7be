// Test helper for memory bounds: the heap the process has in use as the C
// library counts it, sampled at every call on a file, so that a test sees the
// peak of a step that reads and writes files throughout (a commit) without
// timing it or replacing the allocator.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/os/File.h"
#include "tests/common/WrappingFileSystem.h"

namespace vez::test {

// Bytes in use in the C library's heap (small blocks and mapped ones).
inline std::int64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// Whether HeapInUse sees allocations at all (a sanitizer's allocator is not
// the C library's): a test of a bound is skipped when it would prove nothing.
inline bool HeapInUseIsSeen() {
  const std::int64_t before = HeapInUse();
  auto block = std::make_unique<std::vector<std::uint8_t>>(std::size_t{4} << 20, 1);
  const bool seen = HeapInUse() - before >= (std::int64_t{4} << 20);
  block.reset();
  return seen;
}

// Files whose every call samples HeapInUse; Reset starts a new peak.
class HeapPeakFileSystem : public WrappingFileSystem {
 public:
  void Reset() { peak_ = HeapInUse(); }
  std::int64_t Peak() const { return std::max(peak_, HeapInUse()); }
  void Sample() { peak_ = std::max(peak_, HeapInUse()); }

 protected:
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<Sampled>(std::move(file), *this);
  }

 private:
  class Sampled : public platform::FileWrapper {
   public:
    Sampled(std::unique_ptr<platform::File> target, HeapPeakFileSystem& fs)
        : FileWrapper(std::move(target)), fs_(fs) {}
    void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
      fs_.Sample();
      FileWrapper::ReadAt(offset, buffer, count);
    }
    std::size_t ReadPartialAt(std::int64_t offset, void* buffer, std::size_t count) override {
      fs_.Sample();
      return FileWrapper::ReadPartialAt(offset, buffer, count);
    }
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      fs_.Sample();
      FileWrapper::WriteAt(offset, buffer, count);
    }
    void Sync() override {
      fs_.Sample();
      FileWrapper::Sync();
    }

   private:
    HeapPeakFileSystem& fs_;
  };

  std::int64_t peak_ = 0;
};

}  // namespace vez::test
