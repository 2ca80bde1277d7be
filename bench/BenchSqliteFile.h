// The SQLite peer of a side-by-side benchmark: a database file in $TMPDIR
// beside the benchmark's own, set up for speed (WAL, no syncs), whose
// statements run or are prepared here and whose errors raise with SQLite's
// text. The file and its journals go when the object is freed.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "bench/BenchDiskFiles.h"

namespace vez::bench {

// Removes a database file and the journals either engine keeps beside it.
inline void RemoveDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    unlink((path + suffix).c_str());
}

// An open SQLite connection whose statements run or are prepared here and
// whose errors raise with SQLite's text.
class SqliteConnection {
 public:
  // The file at path, with pragmas run first.
  SqliteConnection(const std::string& path, const std::string& pragmas) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) Fail("open " + path);
    Exec(pragmas);
  }
  ~SqliteConnection() { Close(); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    return s;
  }
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("sqlite: " + what + ": " + sqlite3_errmsg(db_));
  }

 protected:
  void Close() {
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

class SqliteBenchFile : public SqliteConnection {
 public:
  explicit SqliteBenchFile(const std::string& bench)
      : SqliteBenchFile(BenchFilePath(bench, "") + ".sqlite", kFastPragmas) {}
  // A file at path, made anew, with pragmas run first.
  SqliteBenchFile(std::string path, const std::string& pragmas)
      : SqliteConnection(Fresh(path), pragmas), path_(std::move(path)) {}

  static constexpr const char* kFastPragmas =
      "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;";

  ~SqliteBenchFile() {
    Close();
    RemoveDatabaseFiles(path_);
  }

 private:
  static const std::string& Fresh(const std::string& path) {
    RemoveDatabaseFiles(path);
    return path;
  }

  std::string path_;
};

}  // namespace vez::bench
