// Test support for the database file: a scratch folder, a file system that
// counts every mutating call (write, truncate, sync) and fails the n-th one
// (logging the order of syncs and replaces), and the few page manager steps
// every disk test takes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/storage/VEZDiskPageManager.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"

namespace vez::test {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/vezdbfileXXXXXX";
    if (!mkdtemp(pattern)) throw platform::EOSError(errno, "mkdtemp");
    dir_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The byte ranges of a file that hold space, as [begin, end) runs that
// neither touch nor overlap.
class AllocatedExtents {
 public:
  void Add(std::int64_t begin, std::int64_t end) {
    if (begin >= end) return;
    auto it = runs_.upper_bound(begin);
    if (it != runs_.begin() && std::prev(it)->second >= begin) --it;
    while (it != runs_.end() && it->first <= end) {
      begin = std::min(begin, it->first);
      end = std::max(end, it->second);
      it = runs_.erase(it);
    }
    runs_.emplace(begin, end);
  }
  // Drops every byte from size on, as a truncate does.
  void CutAt(std::int64_t size) {
    auto it = runs_.lower_bound(size);
    runs_.erase(it, runs_.end());
    if (!runs_.empty() && runs_.rbegin()->second > size) runs_.rbegin()->second = size;
  }
  bool Covers(std::int64_t begin, std::int64_t end) const {
    if (begin >= end) return true;
    auto it = runs_.upper_bound(begin);
    if (it == runs_.begin()) return false;
    --it;
    return it->first <= begin && it->second >= end;
  }

 private:
  std::map<std::int64_t, std::int64_t> runs_;
};

// What a FaultFileSystem saw and is told to break.
struct FaultPlan {
  enum class Op { kWrite, kTruncate, kSync };
  // The mutating call (0-based, over all files) that fails with EIO; -1 never.
  int fail_at = -1;
  // Only calls of this kind count towards fail_at when set.
  bool only_kind = false;
  Op kind = Op::kWrite;
  int mutations = 0;
  int writes = 0, truncates = 0, syncs = 0, reads = 0;
  // The errno of the injected failure (ENOSPC for a full disk).
  int error = EIO;
  // A full disk: once a call has failed, every later call that needs space
  // fails too: a write or allocation into bytes the file has not taken (past
  // its end, or in a hole a growing truncate left), as on a real full disk.
  // A truncate still grows the file, taking no space.
  bool sticky = false;
  bool failed = false;
  // Byte-range lock calls seen, and the first one (0-based) of lock_refusals
  // in a row that are refused, as when another program holds the lock.
  int locks = 0;
  int lock_fail_at = -1;
  int lock_refusals = 0;
  // The first read (0-based, over all files, as counted in reads) of
  // read_failures in a row that fail with EIO; -1 never.
  int fail_read_at = -1;
  int read_failures = 1;
  // Offset and size of every write, in order.
  std::vector<std::pair<std::int64_t, std::size_t>> write_log;
  // The file of each write in write_log.
  std::vector<std::string> write_paths;
  // Offset and size of every read, and its file, when log_reads is set.
  bool log_reads = false;
  std::vector<std::pair<std::int64_t, std::size_t>> read_log;
  std::vector<std::string> read_paths;
  // File syncs, replaces and folder syncs in order: "sync <path>",
  // "replace <from> <to>", "sync folder <folder>".
  std::vector<std::string> events;

  // The bytes each file (by device and inode) has taken: written or
  // allocated through the wrappers, or present when first opened by them.
  using FileKey = std::pair<std::uint64_t, std::uint64_t>;
  std::map<FileKey, AllocatedExtents> allocated;

  void Hit(Op op) {
    if (only_kind && op != kind) return;
    const int n = mutations++;
    if (n == fail_at) {
      failed = true;
      throw platform::EOSError(error, "injected failure");
    }
  }
  // Whether the next lock call is refused.
  bool RefuseLock() {
    const int n = locks++;
    return lock_fail_at >= 0 && n >= lock_fail_at && n < lock_fail_at + lock_refusals;
  }
  void HitRead() {
    const int n = reads++;
    if (fail_read_at >= 0 && n >= fail_read_at && n < fail_read_at + read_failures)
      throw platform::EOSError(EIO, "injected read failure");
  }
};

class FaultFile : public platform::FileWrapper {
 public:
  // fresh: the file was just made empty by the wrapped call.
  FaultFile(std::unique_ptr<platform::File> target, FaultPlan& plan, bool fresh = false)
      : FileWrapper(std::move(target)), plan_(plan) {
    struct stat st {};
    if (fstat(Descriptor(), &st) == 0)
      key_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // A file met first here is taken to hold space for all its bytes.
    if (fresh) {
      plan_.allocated[key_] = AllocatedExtents{};
    } else if (plan_.allocated.find(key_) == plan_.allocated.end()) {
      plan_.allocated[key_].Add(0, st.st_size);
    }
  }
  void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
    LogRead(offset, count);
    FileWrapper::ReadAt(offset, buffer, count);
  }
  std::size_t ReadPartialAt(std::int64_t offset, void* buffer, std::size_t count) override {
    LogRead(offset, count);
    return FileWrapper::ReadPartialAt(offset, buffer, count);
  }
  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
    ++plan_.writes;
    plan_.write_log.emplace_back(offset, count);
    plan_.write_paths.push_back(Path());
    plan_.Hit(FaultPlan::Op::kWrite);
    const std::int64_t end = offset + static_cast<std::int64_t>(count);
    RefuseWithoutSpace(offset, end);
    FileWrapper::WriteAt(offset, buffer, count);
    Extents().Add(offset, end);
  }
  bool LockRange(std::int64_t offset, std::int64_t count) override {
    if (plan_.RefuseLock()) return false;
    return FileWrapper::LockRange(offset, count);
  }
  void Truncate(std::int64_t size) override {
    ++plan_.truncates;
    plan_.Hit(FaultPlan::Op::kTruncate);
    FileWrapper::Truncate(size);
    Extents().CutAt(size);
  }
  // Counted as a truncate: it is the growth a truncate made before.
  void Allocate(std::int64_t offset, std::int64_t count) override {
    ++plan_.truncates;
    plan_.Hit(FaultPlan::Op::kTruncate);
    RefuseWithoutSpace(offset, offset + count);
    FileWrapper::Allocate(offset, count);
    Extents().Add(offset, offset + count);
  }
  void Sync() override {
    ++plan_.syncs;
    plan_.events.push_back("sync " + Path());
    plan_.Hit(FaultPlan::Op::kSync);
    FileWrapper::Sync();
  }

 private:
  AllocatedExtents& Extents() { return plan_.allocated[key_]; }
  void LogRead(std::int64_t offset, std::size_t count) {
    plan_.HitRead();
    if (!plan_.log_reads) return;
    plan_.read_log.emplace_back(offset, count);
    plan_.read_paths.push_back(Path());
  }
  // On a full disk only bytes that already hold space can be written.
  void RefuseWithoutSpace(std::int64_t begin, std::int64_t end) {
    if (plan_.sticky && plan_.failed && !Extents().Covers(begin, end))
      throw platform::EOSError(plan_.error, "injected failure");
  }

  FaultPlan& plan_;
  FaultPlan::FileKey key_{};
};

class FaultFileSystem : public platform::FileSystemWrapper {
 public:
  FaultFileSystem() : FileSystemWrapper(platform::PosixFileSystem()) {}
  FaultPlan plan;

  std::unique_ptr<platform::File> CreateFile(const std::string& path,
                                             platform::FileShare share) override {
    return std::make_unique<FaultFile>(FileSystemWrapper::CreateFile(path, share), plan, true);
  }
  std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::FileAccess access,
                                           platform::FileShare share) override {
    return std::make_unique<FaultFile>(FileSystemWrapper::OpenFile(path, access, share), plan);
  }
  std::unique_ptr<platform::File> CreateUniqueFile(const std::string& prefix,
                                                   std::string* path) override {
    return std::make_unique<FaultFile>(FileSystemWrapper::CreateUniqueFile(prefix, path), plan,
                                       true);
  }
  void ReplaceFile(const std::string& from, const std::string& to) override {
    plan.events.push_back("replace " + from + " " + to);
    FileSystemWrapper::ReplaceFile(from, to);
  }
  void SyncFolder(const std::string& folder) override {
    plan.events.push_back("sync folder " + folder);
    FileSystemWrapper::SyncFolder(folder);
  }
};

// What OpenDatabase reported back through its in-out flags.
struct Opened {
  bool read_only = false;
  bool repair_needed = false;
  bool multi_user = true;
};

inline Opened Open(TVEZDiskPageManager& pm, const std::string& name, bool exclusive = false,
                   bool multi_user = true, bool read_only = false) {
  Opened o;
  o.multi_user = multi_user;
  o.read_only = read_only;
  pm.OpenDatabase(name, TVEZPassword{}, o.read_only, o.repair_needed, exclusive, o.multi_user);
  return o;
}

// A new table record page, every data byte = fill, handed back at once.
inline std::int32_t AddPageWith(TVEZDiskPageManager& pm, std::uint8_t fill,
                                std::int32_t session = 0) {
  TVEZPage* p = pm.AddPage(session, kPageTypeTableRecord);
  std::memset(p->PageData(), fill, pm.PageDataSize());
  const std::int32_t no = p->PageNo();
  pm.PutPage(p);
  return no;
}

// Sets every data byte of a table record page to fill.
inline void ChangePage(TVEZDiskPageManager& pm, std::int32_t page_no, std::uint8_t fill,
                       std::int32_t session = 0) {
  TVEZPage* p = pm.GetPage(session, page_no, kPageTypeTableRecord, true);
  std::memset(p->PageData(), fill, pm.PageDataSize());
  p->SetIsDirty(true);
  pm.PutPage(p);
}

// The first data byte of a page and whether every data byte equals it.
inline std::pair<std::uint8_t, bool> PageFill(TVEZDiskPageManager& pm, std::int32_t page_no,
                                              std::int32_t session = 0) {
  TVEZPage* p = pm.GetPage(session, page_no, kPageTypeTableRecord, true);
  const std::uint8_t first = p->PageData()[0];
  bool same = true;
  for (std::int32_t i = 0; i < pm.PageDataSize(); ++i)
    same = same && p->PageData()[i] == first;
  pm.PutPage(p);
  return {first, same};
}

// A new database file, closed, with `pages` table record pages committed; the
// n-th has every data byte = first_fill + n.
inline void MakeDatabase(const std::string& name, int pages, std::uint8_t first_fill = 1,
                         std::int32_t page_size = 4096, std::int32_t extent = 8) {
  TVEZDiskPageManager pm;
  pm.CreateAndOpenDatabase(name, TVEZPassword{}, page_size, extent);
  for (int i = 0; i < pages; ++i)
    AddPageWith(pm, static_cast<std::uint8_t>(first_fill + i));
  pm.ApplyChanges(0);
}

// The exit code of a child process that KillHere() ended.
inline constexpr int kKilledExit = 9;

// Runs body in a child process, which ends as killed when it calls
// KillHere(); answers the child's exit code.
inline int InChild(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      body();
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

[[noreturn]] inline void KillHere() {
  // As SIGKILL leaves it: what was written stays, nothing is given back.
  _exit(kKilledExit);
}

}  // namespace vez::test
