// SQLite's syncs, counted: a VFS over the default one whose files count their
// xSync calls (and their xRead and xWrite calls with the bytes asked for),
// made the default on first use, and a connection that goes through it. Folder syncs around a
// journal's creation or deletion are not counted. The count is a plain integer: the benchmarks that
// read it run SQLite on one thread.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench/BenchSqliteFile.h"

namespace vez::bench {

namespace sqlite_syncs_detail {

inline sqlite3_vfs*& DefaultVfs() {
  static sqlite3_vfs* vfs = nullptr;
  return vfs;
}

// The default VFS's file lives in the same allocation, right behind.
struct SyncCountingFile {
  sqlite3_file base;
  sqlite3_file* real;
};

template <auto Method, typename R, typename... A>
R Forward(sqlite3_file* file, A... args) {
  sqlite3_file* real = reinterpret_cast<SyncCountingFile*>(file)->real;
  return (real->pMethods->*Method)(real, args...);
}

}  // namespace sqlite_syncs_detail

// The xSync calls since the process started; take the difference around a
// stretch.
inline std::int64_t& SqliteSyncs() {
  static std::int64_t syncs = 0;
  return syncs;
}

// The xRead and xWrite calls since the process started, and their bytes.
struct SqliteIoCounts {
  std::int64_t reads = 0, read_bytes = 0, writes = 0, write_bytes = 0;
};
inline SqliteIoCounts& SqliteIo() {
  static SqliteIoCounts counts;
  return counts;
}

namespace sqlite_syncs_detail {

inline int CountedRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  ++SqliteIo().reads;
  SqliteIo().read_bytes += amount;
  return Forward<&sqlite3_io_methods::xRead, int>(file, buffer, amount, offset);
}

inline int CountedWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  ++SqliteIo().writes;
  SqliteIo().write_bytes += amount;
  return Forward<&sqlite3_io_methods::xWrite, int>(file, buffer, amount, offset);
}

inline int CountedSync(sqlite3_file* file, int flags) {
  ++SqliteSyncs();
  return Forward<&sqlite3_io_methods::xSync, int>(file, flags);
}

inline sqlite3_io_methods& SyncCountingMethods() {
  static sqlite3_io_methods methods = [] {
    using M = sqlite3_io_methods;
    sqlite3_io_methods m{};
    m.xClose = &Forward<&M::xClose>;
    m.xRead = &CountedRead;
    m.xWrite = &CountedWrite;
    m.xTruncate = &Forward<&M::xTruncate>;
    m.xSync = &CountedSync;
    m.xFileSize = &Forward<&M::xFileSize>;
    m.xLock = &Forward<&M::xLock>;
    m.xUnlock = &Forward<&M::xUnlock>;
    m.xCheckReservedLock = &Forward<&M::xCheckReservedLock>;
    m.xFileControl = &Forward<&M::xFileControl>;
    m.xSectorSize = &Forward<&M::xSectorSize>;
    m.xDeviceCharacteristics = &Forward<&M::xDeviceCharacteristics>;
    m.xShmMap = &Forward<&M::xShmMap>;
    m.xShmLock = &Forward<&M::xShmLock>;
    m.xShmBarrier = &Forward<&M::xShmBarrier>;
    m.xShmUnmap = &Forward<&M::xShmUnmap>;
    m.xFetch = &Forward<&M::xFetch>;
    m.xUnfetch = &Forward<&M::xUnfetch>;
    return m;
  }();
  return methods;
}

inline int SyncCountingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                            int* out_flags) {
  sqlite3_vfs* real_vfs = DefaultVfs();
  auto* counting = reinterpret_cast<SyncCountingFile*>(file);
  counting->real = reinterpret_cast<sqlite3_file*>(counting + 1);
  std::memset(counting->real, 0, static_cast<std::size_t>(real_vfs->szOsFile));
  const int rc = real_vfs->xOpen(real_vfs, name, counting->real, flags, out_flags);
  // A failed open may still leave a file to close.
  if (counting->real->pMethods == nullptr) {
    file->pMethods = nullptr;
  } else {
    // The default VFS gives all its files methods of one version.
    SyncCountingMethods().iVersion = std::min(3, counting->real->pMethods->iVersion);
    file->pMethods = &SyncCountingMethods();
  }
  return rc;
}

}  // namespace sqlite_syncs_detail

// Made the default VFS on first use; the other methods are the default's own.
inline void InstallSyncCountingVfs() {
  using namespace sqlite_syncs_detail;
  static const bool installed = [] {
    DefaultVfs() = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs vfs = *DefaultVfs();
    vfs.pNext = nullptr;
    vfs.zName = "bench_sync_counting";
    vfs.szOsFile = static_cast<int>(sizeof(SyncCountingFile)) + DefaultVfs()->szOsFile;
    vfs.xOpen = &SyncCountingOpen;
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
  }();
  if (!installed) throw std::runtime_error("sqlite: cannot register the counting VFS");
}

// A connection through the counting VFS; the file stays.
class SyncCountedSqliteConnection : public SqliteConnection {
 public:
  SyncCountedSqliteConnection(const std::string& path, const std::string& pragmas)
      : SqliteConnection(Counted(path), pragmas) {}

 private:
  static const std::string& Counted(const std::string& path) {
    InstallSyncCountingVfs();
    return path;
  }
};

}  // namespace vez::bench
