// Calls the engine makes through the file seam, counted by a file system
// installed over the POSIX one for the whole process: each call is about one
// system call (a read, write, size, truncate, sync or byte-lock call). A
// SQLite peer does not use the seam and is not counted here. Counts are plain
// integers: the benchmarks that read them run the engine on one thread.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/File.h"

namespace vez::bench {

struct SeamCounts {
  std::int64_t reads = 0, writes = 0, locks = 0, syncs = 0, other = 0;
  // The bytes the reads and writes asked for (a short read: those it got).
  std::int64_t read_bytes = 0, write_bytes = 0;
  std::int64_t Total() const { return reads + writes + locks + syncs + other; }
  SeamCounts operator-(const SeamCounts& o) const {
    return {reads - o.reads,
            writes - o.writes,
            locks - o.locks,
            syncs - o.syncs,
            other - o.other,
            read_bytes - o.read_bytes,
            write_bytes - o.write_bytes};
  }
  SeamCounts operator+(const SeamCounts& o) const {
    return {reads + o.reads,
            writes + o.writes,
            locks + o.locks,
            syncs + o.syncs,
            other + o.other,
            read_bytes + o.read_bytes,
            write_bytes + o.write_bytes};
  }
};

// The calls since the process started; take the difference around a stretch.
inline SeamCounts& Counts() {
  static SeamCounts counts;
  return counts;
}

class CountingFile : public platform::FileWrapper {
 public:
  using FileWrapper::FileWrapper;
  void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
    ++Counts().reads;
    FileWrapper::ReadAt(offset, buffer, count);
    Counts().read_bytes += static_cast<std::int64_t>(count);
  }
  std::size_t ReadPartialAt(std::int64_t offset, void* buffer, std::size_t count) override {
    ++Counts().reads;
    const std::size_t got = FileWrapper::ReadPartialAt(offset, buffer, count);
    Counts().read_bytes += static_cast<std::int64_t>(got);
    return got;
  }
  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
    ++Counts().writes;
    FileWrapper::WriteAt(offset, buffer, count);
    Counts().write_bytes += static_cast<std::int64_t>(count);
  }
  std::int64_t Size() override {
    ++Counts().other;
    return FileWrapper::Size();
  }
  void Truncate(std::int64_t size) override {
    ++Counts().other;
    FileWrapper::Truncate(size);
  }
  void Allocate(std::int64_t offset, std::int64_t count) override {
    ++Counts().other;
    FileWrapper::Allocate(offset, count);
  }
  void Sync() override {
    ++Counts().syncs;
    FileWrapper::Sync();
  }
  bool LockRange(std::int64_t offset, std::int64_t count) override {
    ++Counts().locks;
    return FileWrapper::LockRange(offset, count);
  }
  bool UnlockRange(std::int64_t offset, std::int64_t count) override {
    ++Counts().locks;
    return FileWrapper::UnlockRange(offset, count);
  }
  bool IsRangeLocked(std::int64_t offset, std::int64_t count) override {
    ++Counts().locks;
    return FileWrapper::IsRangeLocked(offset, count);
  }
};

class CountingFileSystem : public platform::FileSystemWrapper {
 public:
  CountingFileSystem() : FileSystemWrapper(platform::PosixFileSystem()) {}
  std::unique_ptr<platform::File> CreateFile(const std::string& path,
                                             platform::FileShare share) override {
    return std::make_unique<CountingFile>(FileSystemWrapper::CreateFile(path, share));
  }
  std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::FileAccess access,
                                           platform::FileShare share) override {
    return std::make_unique<CountingFile>(FileSystemWrapper::OpenFile(path, access, share));
  }
};

// Installed at the first call, for the rest of the run; call it before the
// engine opens the files to be counted.
inline CountingFileSystem& CountingSeam() {
  static CountingFileSystem file_system;
  static platform::ScopedFileSystem installed(file_system);
  return file_system;
}

// The calls of one timed stretch, per unit (commit or row): calls_per_<per>,
// with reads, writes, locks and syncs broken out.
inline void ReportSeamCounts(benchmark::State& state, const SeamCounts& calls, std::int64_t units,
                             const char* per) {
  if (units <= 0) return;
  const auto per_unit = [&](std::int64_t n) {
    return static_cast<double>(n) / static_cast<double>(units);
  };
  const std::string suffix = std::string("_per_") + per;
  state.counters["calls" + suffix] = per_unit(calls.Total());
  state.counters["reads" + suffix] = per_unit(calls.reads);
  state.counters["writes" + suffix] = per_unit(calls.writes);
  state.counters["locks" + suffix] = per_unit(calls.locks);
  state.counters["syncs" + suffix] = per_unit(calls.syncs);
}

}  // namespace vez::bench
