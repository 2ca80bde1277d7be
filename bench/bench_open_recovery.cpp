// The first open of the log after an unclean end, read cold from disk, beside
// SQLite 3 opening a file of the same size after a killed transaction, in one
// run. Files live in $TMPDIR (default /tmp), which should be on a disk, not a
// memory file system, for the figures to mean reads from disk.
//
// Set-up, once per process (children forked before this process opens any
// database): the log's Data table (and an empty Runs table) filled with
// readings, 50,000 rows a commit, until the file holds BENCH_OPEN_RECOVERY_MB
// megabytes (default 512), then closed cleanly; SQLite's Data table with the
// same columns and (MeasurementID, Time) index filled until its file is as
// large. From these, images of the files as an unclean end leaves them:
// - killed_in_transaction: a process appended 200,000 rows in a transaction
//   (full durability) and was killed with SIGKILL before its commit: the
//   header counts a holder of pages outside a commit, so the next open alone
//   sweeps every page head of the file.
// - killed_in_commit: the same, killed during its commit after the journal
//   was synced and some pages of the file written: the next open recovers
//   the journal and then sweeps.
// - SQLite hot_journal: a process appended the same rows in a transaction
//   with a small page cache, so that it spilled (journal written and synced,
//   pages of the file overwritten), and was killed with SIGKILL: the next
//   open that reads rolls the hot journal back.
// - clean: the files as closed cleanly, for what the cold open costs without
//   any of that.
//
// BM_ColdOpenVEZ/<state>: per iteration the image copied to a work file (and
// its journal, if any), synced and dropped from the page cache
// (POSIX_FADV_DONTNEED), then timed: Data opened through the table component
// as the log adapter opens it (multi-user, no kept connection, full
// durability) and the first row's Time read. The close after it is not in the
// time (close_ms). BM_ColdOpenSQLite/<state>: the same for a connection
// opened and the first Data row read through a prepared SELECT. Each makes
// four cold opens (its iterations) a repetition. BM_ColdReadFile: the killed
// image read whole in order, cold, for the disk's own speed in the same run.
//
// Counters: file_MB (file and journal), s_per_GB (the timed seconds per 10^9
// bytes of file), close_ms, cached_pct (share of the work file still in the
// page cache before the open, which should be 0), and for VEZ the calls made
// through the file seam by the open and close (reads, writes, syncs). The
// first iteration checks afterwards that the table holds the committed rows
// only and that the VEZ file counts no holder any more.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchDiskFiles.h"
#include "bench/BenchFileCalls.h"
#include "bench/BenchSqliteFile.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/storage/VEZDBFileFormat.h"
#include "dbengine/storage/VEZDurability.h"
#include "dbengine/storage/VEZHeldPages.h"
#include "platform/core/DateTime.h"
#include "platform/os/File.h"
#include "tests/common/PathWrappingFileSystem.h"

namespace {

using platform::Variant;
using vez::TVEZDatabase;
using vez::TVEZDurability;
using vez::TVEZTable;
using vez::bench::BenchFilePath;
using vez::bench::Counts;
using vez::bench::RemoveDatabaseFiles;
using vez::bench::SeamCounts;
using vez::bench::SqliteConnection;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBuildBatch = 50000;
constexpr std::int64_t kKilledRows = 200000;
constexpr std::int64_t kReadingsPerMeasurement = 36000;
// Cold opens a benchmark makes (each after a copy of the file).
constexpr int kIterations = 4;
// Writes to the file the killed commit makes after its journal's sync (the
// header, then pages: some 4,750 of them for the whole commit).
constexpr int kCommitWritesBeforeKill = 1000;

std::int64_t TargetBytes() {
  const char* mb = std::getenv("BENCH_OPEN_RECOVERY_MB");
  const std::int64_t n = mb && *mb ? std::atoll(mb) : 512;
  return (n > 0 ? n : 512) * 1000000;
}

std::string ScratchPath(const std::string& name) {
  return BenchFilePath("bench_open_recovery", name);
}

std::int64_t FileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// Two shafts at 10 Hz, interleaved, one hour a measurement.
struct Reading {
  double measurement, time, power, speed, torque;
  bool is_error;
};
Reading MakeReading(std::int64_t i) {
  const std::int64_t pair = i / (2 * kReadingsPerMeasurement);
  const double t0 = platform::EncodeDateTime(2026, 6, 1, 8, 0, 0, 0);
  Reading r{};
  r.measurement = static_cast<double>(pair * 2 + i % 2 + 1);
  r.time = t0 + static_cast<double>(i / 2) / 864000.0;
  r.power = 5000.0 + static_cast<double>(i % 97);
  r.speed = 90.0 + static_cast<double>(i % 13) / 10.0;
  r.torque = 55.0 + static_cast<double>(i % 31);
  r.is_error = i % 1000 == 999;
  return r;
}

// ---------------------------------------------------------------------------
// Files and children

// Runs body in a forked child, which writes the number body answers to a
// pipe; answers that number (-1 for a child killed as kill_expected asks, by
// SIGKILL before body returns). A child that ends otherwise raises.
std::int64_t InChild(const std::function<std::int64_t()>& body, bool kill_expected) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(fds[0]);
    int code = 0;
    try {
      const std::int64_t n = body();
      if (write(fds[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) code = 3;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_open_recovery child: %s\n", e.what());
      code = 2;
    }
    _exit(code);
  }
  close(fds[1]);
  std::int64_t n = -1;
  const bool got = read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (kill_expected ? got || !killed : !got || !exited)
    throw std::runtime_error("bench_open_recovery: a set-up child failed");
  return n;
}

[[noreturn]] void KillSelf() {
  // As a crash leaves it: what was written stays, nothing more is.
  raise(SIGKILL);
  _exit(9);
}

// Copies a database file and its journal (if any) from one path to another,
// then syncs the copy and drops it from the page cache.
void CopyCold(const std::string& from, const std::string& to) {
  RemoveDatabaseFiles(to);
  for (const char* suffix : {"", "-journal"}) {
    const std::string source = from + suffix;
    if (!std::filesystem::exists(source)) continue;
    const std::string target = to + suffix;
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    const int fd = open(target.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("open " + target);
    fsync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
  // The folder entry too, so that no write-back of it lands in the timing.
  const int dir = open(std::filesystem::path(to).parent_path().c_str(), O_RDONLY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

// The share of the file's pages in the page cache, 0..1.
double CachedShare(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const std::int64_t size = FileBytes(path);
  double share = -1;
  if (size > 0) {
    void* map = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      const std::size_t pages = (static_cast<std::size_t>(size) + page - 1) / page;
      std::vector<unsigned char> in_core(pages);
      if (mincore(map, static_cast<std::size_t>(size), in_core.data()) == 0) {
        std::size_t cached = 0;
        for (const unsigned char c : in_core)
          cached += c & 1;
        share = static_cast<double>(cached) / static_cast<double>(pages);
      }
      munmap(map, static_cast<std::size_t>(size));
    }
  }
  close(fd);
  return share;
}

// The holder count the file's header stores.
std::int32_t StoredHolderCount(const std::string& path) {
  std::uint8_t raw[vez::TVEZDBHeader::kSize] = {};
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const bool read_all = pread(fd, raw, sizeof raw, 0) == static_cast<ssize_t>(sizeof raw);
  close(fd);
  return read_all ? vez::TVEZHeldPages::HolderCount(vez::TVEZDBHeader::Decode(raw)) : -1;
}

// ---------------------------------------------------------------------------
// VEZ: the log as the adapter opens it

class VezLog {
 public:
  VezLog(const std::string& path, TVEZDurability durability) {
    db_.SetDatabaseName("RVX_Database");
    db_.SetDatabaseFileName(path);
    db_.SetMultiUser(true);
    db_.SetKeepConnection(false);
    db_.SetDurability(durability);
    data_.SetDatabaseName("RVX_Database");
    data_.SetTableName("Data");
  }
  ~VezLog() {
    data_.Close();
    db_.Close();
  }
  VezLog(const VezLog&) = delete;
  VezLog& operator=(const VezLog&) = delete;

  TVEZDatabase& Db() { return db_; }
  TVEZTable& Data() { return data_; }

  void Create() {
    db_.CreateDatabase();
    data_.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    data_.FieldDefs().Add("MeasurementID", platform::ftFloat);
    data_.FieldDefs().Add("Time", platform::ftDateTime);
    data_.FieldDefs().Add("Power", platform::ftFloat);
    data_.FieldDefs().Add("Speed", platform::ftFloat);
    data_.FieldDefs().Add("Torque", platform::ftFloat);
    data_.FieldDefs().Add("IsError", platform::ftBoolean);
    data_.IndexDefs().Add("Primary", "MeasurementID;Time", 0);
    data_.CreateTable();
    TVEZTable runs;
    runs.SetDatabaseName("RVX_Database");
    runs.SetTableName("Runs");
    runs.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    runs.FieldDefs().Add("TrialID", platform::ftInteger);
    runs.FieldDefs().Add("Name", platform::ftString, 30);
    runs.FieldDefs().Add("StartTime", platform::ftDateTime);
    runs.FieldDefs().Add("StopTime", platform::ftDateTime);
    runs.FieldDefs().Add("Comments", platform::ftString, 500);
    runs.IndexDefs().Add("Primary", "ID", 0);
    runs.CreateTable();
  }

  void Append(std::int64_t i) {
    const Reading r = MakeReading(i);
    data_.AppendRecord({Variant(), Variant::FromDouble(r.measurement), Variant::FromDate(r.time),
                        Variant::FromDouble(r.power), Variant::FromDouble(r.speed),
                        Variant::FromDouble(r.torque), Variant::FromBoolean(r.is_error)});
  }

 private:
  TVEZDatabase db_;
  TVEZTable data_;
};

// Files opened while it is installed are watched; once armed, a journal's
// sync starts the count, and the write to the database file past
// kCommitWritesBeforeKill kills the process.
class KillInCommitFileSystem : public vez::test::PathWrappingFileSystem {
 public:
 private:
  std::unique_ptr<platform::File> Wrap(const std::string& path,
                                       std::unique_ptr<platform::File> file) override {
    return std::make_unique<Watched>(std::move(file), *this, path.ends_with("-journal"));
  }

 public:
  bool armed = false;

 private:
  class Watched : public platform::FileWrapper {
   public:
    Watched(std::unique_ptr<platform::File> target, KillInCommitFileSystem& fs, bool journal)
        : FileWrapper(std::move(target)), fs_(fs), journal_(journal) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      if (!journal_ && fs_.journal_synced_ && ++fs_.writes_after_sync_ > kCommitWritesBeforeKill)
        KillSelf();
      FileWrapper::WriteAt(offset, buffer, count);
    }
    void Sync() override {
      FileWrapper::Sync();
      if (journal_ && fs_.armed) fs_.journal_synced_ = true;
    }

   private:
    KillInCommitFileSystem& fs_;
    bool journal_;
  };
  bool journal_synced_ = false;
  int writes_after_sync_ = 0;
};

// The clean file, filled to the target size: its row count.
std::int64_t BuildVez(const std::string& path) {
  RemoveDatabaseFiles(path);
  VezLog log(path, TVEZDurability::Off);
  log.Db().SetKeepConnection(true);
  log.Create();
  log.Db().Open();
  log.Data().Open();
  const std::int64_t target = TargetBytes();
  std::int64_t rows = 0;
  while (FileBytes(path) < target) {
    log.Db().StartTransaction();
    for (std::int64_t k = 0; k < kBuildBatch; ++k)
      log.Append(rows++);
    log.Db().Commit();
  }
  return rows;
}

// A copy of the clean file left by a process killed with kKilledRows rows
// appended in a transaction (in_commit: during its commit).
void KillVez(const std::string& clean, const std::string& image, std::int64_t rows,
             bool in_commit) {
  RemoveDatabaseFiles(image);
  std::filesystem::copy_file(clean, image);
  InChild(
      [&]() -> std::int64_t {
        KillInCommitFileSystem fs;
        platform::ScopedFileSystem scope(fs);
        VezLog log(image, TVEZDurability::Full);
        log.Db().Open();
        log.Data().Open();
        log.Db().StartTransaction();
        for (std::int64_t k = 0; k < kKilledRows; ++k)
          log.Append(rows + k);
        if (in_commit) {
          fs.armed = true;
          log.Db().Commit();
        }
        KillSelf();
      },
      true);
}

// ---------------------------------------------------------------------------
// SQLite: the same table and index

constexpr const char* kSqliteSchema =
    "CREATE TABLE Data (ID INTEGER PRIMARY KEY, MeasurementID REAL, Time REAL, Power REAL, "
    "Speed REAL, Torque REAL, IsError INTEGER);"
    "CREATE INDEX \"Primary\" ON Data (MeasurementID, Time);"
    "CREATE TABLE Runs (ID INTEGER PRIMARY KEY, TrialID INTEGER, Name VARCHAR(30), "
    "StartTime REAL, StopTime REAL, Comments VARCHAR(500));";

void SqliteInsert(SqliteConnection& db, sqlite3_stmt* insert, std::int64_t i) {
  const Reading r = MakeReading(i);
  sqlite3_bind_double(insert, 1, r.measurement);
  sqlite3_bind_double(insert, 2, r.time);
  sqlite3_bind_double(insert, 3, r.power);
  sqlite3_bind_double(insert, 4, r.speed);
  sqlite3_bind_double(insert, 5, r.torque);
  sqlite3_bind_int(insert, 6, r.is_error ? 1 : 0);
  if (sqlite3_step(insert) != SQLITE_DONE) db.Fail("insert");
  sqlite3_reset(insert);
}

constexpr const char* kSqliteInsert =
    "INSERT INTO Data (MeasurementID, Time, Power, Speed, Torque, IsError) "
    "VALUES (?, ?, ?, ?, ?, ?)";

// The clean file, filled to at least bytes: its row count.
std::int64_t BuildSqlite(const std::string& path, std::int64_t bytes) {
  RemoveDatabaseFiles(path);
  SqliteConnection db(path,
                      "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF;");
  db.Exec(kSqliteSchema);
  sqlite3_stmt* insert = db.Prepare(kSqliteInsert);
  std::int64_t rows = 0;
  while (FileBytes(path) < bytes) {
    db.Exec("BEGIN");
    for (std::int64_t k = 0; k < kBuildBatch; ++k)
      SqliteInsert(db, insert, rows++);
    db.Exec("COMMIT");
  }
  sqlite3_finalize(insert);
  return rows;
}

// A copy of the clean file left by a process killed with kKilledRows rows
// appended in a transaction whose cache spilled: a hot journal beside it.
void KillSqlite(const std::string& clean, const std::string& image, std::int64_t rows) {
  RemoveDatabaseFiles(image);
  std::filesystem::copy_file(clean, image);
  InChild(
      [&]() -> std::int64_t {
        SqliteConnection db(image,
                            "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; "
                            "PRAGMA cache_size=100;");
        sqlite3_stmt* insert = db.Prepare(kSqliteInsert);
        db.Exec("BEGIN");
        for (std::int64_t k = 0; k < kKilledRows; ++k)
          SqliteInsert(db, insert, rows + k);
        KillSelf();
      },
      true);
}

// ---------------------------------------------------------------------------
// The images, made once per process before it opens any database itself

struct Images {
  std::string vez_clean = ScratchPath("clean");
  std::string vez_killed = ScratchPath("killed_in_transaction");
  std::string vez_killed_in_commit = ScratchPath("killed_in_commit");
  std::string sqlite_clean = ScratchPath("clean") + ".sqlite";
  std::string sqlite_hot = ScratchPath("hot_journal") + ".sqlite";
  std::int64_t vez_rows = 0;
  std::int64_t sqlite_rows = 0;
  std::string error;

  Images() {
    try {
      vez_rows = InChild([&] { return BuildVez(vez_clean); }, false);
      KillVez(vez_clean, vez_killed, vez_rows, false);
      KillVez(vez_clean, vez_killed_in_commit, vez_rows, true);
      sqlite_rows = InChild([&] { return BuildSqlite(sqlite_clean, FileBytes(vez_clean)); }, false);
      KillSqlite(sqlite_clean, sqlite_hot, sqlite_rows);
      if (StoredHolderCount(vez_clean) != 0) error = "the clean file counts a holder";
      if (StoredHolderCount(vez_killed) <= 0 || StoredHolderCount(vez_killed_in_commit) <= 0)
        error = "a killed process left no holder count";
      if (FileBytes(vez_killed_in_commit + "-journal") == 0)
        error = "the killed commit left no journal";
      if (FileBytes(sqlite_hot + "-journal") == 0) error = "the killed SQLite left no journal";
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  ~Images() {
    for (const std::string* path :
         {&vez_clean, &vez_killed, &vez_killed_in_commit, &sqlite_clean, &sqlite_hot})
      RemoveDatabaseFiles(*path);
  }
  Images(const Images&) = delete;
  Images& operator=(const Images&) = delete;
};

const Images& TheImages() {
  static const Images images;
  return images;
}

// The counters every cold open reports.
void ReportOpen(benchmark::State& state, double open_s, double close_s, double cached,
                std::int64_t bytes, std::int64_t iterations) {
  if (iterations <= 0) return;
  const double n = static_cast<double>(iterations);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["s_per_GB"] = open_s / n / (static_cast<double>(bytes) / 1e9);
  state.counters["close_ms"] = close_s / n * 1000.0;
  state.counters["cached_pct"] = cached / n * 100.0;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

enum class VezState { kClean, kKilledInTransaction, kKilledInCommit };

void BM_ColdOpenVEZ(benchmark::State& state, VezState which) {
  const Images& images = TheImages();
  if (!images.error.empty()) {
    state.SkipWithError(images.error.c_str());
    return;
  }
  const std::string& image = which == VezState::kClean ? images.vez_clean
                             : which == VezState::kKilledInTransaction
                                 ? images.vez_killed
                                 : images.vez_killed_in_commit;
  const std::string work = ScratchPath("work");
  const std::int64_t bytes = FileBytes(image) + FileBytes(image + "-journal");
  vez::bench::CountingSeam();
  double open_s = 0, close_s = 0, cached = 0;
  SeamCounts calls;
  std::int64_t n = 0;
  {
    VezLog log(work, TVEZDurability::Full);
    for (auto _ : state) {
      state.PauseTiming();
      CopyCold(image, work);
      cached += CachedShare(work);
      state.ResumeTiming();
      const SeamCounts before = Counts();
      const auto begin = Clock::now();
      log.Data().Open();
      benchmark::DoNotOptimize(log.Data().FieldByName("Time").AsFloat());
      const auto opened = Clock::now();
      const bool check = n == 0;
      const int rows = check ? log.Data().RecordCount() : 0;
      const auto closing = Clock::now();
      log.Data().Close();
      const auto closed = Clock::now();
      calls = calls + (Counts() - before);
      state.SetIterationTime(Seconds(opened - begin));
      open_s += Seconds(opened - begin);
      close_s += Seconds(closed - closing);
      ++n;
      if (check && (rows != images.vez_rows || StoredHolderCount(work) != 0)) {
        const std::string error = "after the open: " + std::to_string(rows) + " rows of " +
                                  std::to_string(images.vez_rows) + ", holder count " +
                                  std::to_string(StoredHolderCount(work));
        state.SkipWithError(error.c_str());
        break;
      }
    }
  }
  vez::FinalizeSessionLayer();
  RemoveDatabaseFiles(work);
  ReportOpen(state, open_s, close_s, cached, bytes, n);
  if (n > 0) {
    const auto per = [&](std::int64_t c) {
      return static_cast<double>(c) / static_cast<double>(n);
    };
    state.counters["reads"] = per(calls.reads);
    state.counters["writes"] = per(calls.writes);
    state.counters["syncs"] = per(calls.syncs);
  }
}

void BM_ColdOpenSQLite(benchmark::State& state, bool hot_journal) {
  const Images& images = TheImages();
  if (!images.error.empty()) {
    state.SkipWithError(images.error.c_str());
    return;
  }
  const std::string& image = hot_journal ? images.sqlite_hot : images.sqlite_clean;
  const std::string work = ScratchPath("work") + ".sqlite";
  const std::int64_t bytes = FileBytes(image) + FileBytes(image + "-journal");
  double open_s = 0, close_s = 0, cached = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CopyCold(image, work);
    cached += CachedShare(work);
    state.ResumeTiming();
    const auto begin = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    const bool read = sqlite3_open(work.c_str(), &db) == SQLITE_OK &&
                      sqlite3_prepare_v2(db, "SELECT Time FROM Data ORDER BY ID LIMIT 1", -1, &s,
                                         nullptr) == SQLITE_OK &&
                      sqlite3_step(s) == SQLITE_ROW;
    if (read) benchmark::DoNotOptimize(sqlite3_column_double(s, 0));
    const auto opened = Clock::now();
    sqlite3_finalize(s);
    std::int64_t rows = -1;
    if (read && n == 0) {
      sqlite3_stmt* count = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT max(ID) FROM Data", -1, &count, nullptr) == SQLITE_OK &&
          sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int64(count, 0);
      sqlite3_finalize(count);
    }
    const auto closing = Clock::now();
    sqlite3_close(db);
    const auto closed = Clock::now();
    state.SetIterationTime(Seconds(opened - begin));
    open_s += Seconds(opened - begin);
    close_s += Seconds(closed - closing);
    if (!read || (n == 0 && rows != images.sqlite_rows)) {
      state.SkipWithError("sqlite open or read failed, or uncommitted rows stayed");
      break;
    }
    ++n;
  }
  RemoveDatabaseFiles(work);
  ReportOpen(state, open_s, close_s, cached, bytes, n);
}

// The disk's own speed as the opens meet it: the killed VEZ image copied and
// dropped from the page cache as for an open, then read whole in order,
// 256 KiB a call. The opens' s_per_GB over this one's is steadier across
// machines and loads than either alone.
void BM_ColdReadFile(benchmark::State& state) {
  const Images& images = TheImages();
  if (!images.error.empty()) {
    state.SkipWithError(images.error.c_str());
    return;
  }
  const std::string work = ScratchPath("work.read");
  double read_s = 0, cached = 0;
  std::int64_t n = 0, bytes = 0;
  std::vector<char> buffer(256 * 1024);
  for (auto _ : state) {
    state.PauseTiming();
    CopyCold(images.vez_killed, work);
    cached += CachedShare(work);
    state.ResumeTiming();
    const auto begin = Clock::now();
    const int fd = open(work.c_str(), O_RDONLY);
    bytes = 0;
    for (ssize_t got = 0; fd >= 0 && (got = read(fd, buffer.data(), buffer.size())) > 0;)
      bytes += got;
    if (fd >= 0) close(fd);
    const auto done = Clock::now();
    state.SetIterationTime(Seconds(done - begin));
    read_s += Seconds(done - begin);
    ++n;
    if (fd < 0 || bytes != FileBytes(images.vez_killed)) {
      state.SkipWithError("the file was not read whole");
      break;
    }
  }
  RemoveDatabaseFiles(work);
  ReportOpen(state, read_s, 0, cached, bytes, n);
  state.counters.erase("close_ms");
}

// The pairs compared run next to each other: the disk's speed drifts with
// whatever else the machine does.
BENCHMARK(BM_ColdReadFile)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColdOpenVEZ, killed_in_transaction, VezState::kKilledInTransaction)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColdOpenVEZ, killed_in_commit, VezState::kKilledInCommit)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColdOpenSQLite, hot_journal, true)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColdOpenVEZ, clean, VezState::kClean)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColdOpenSQLite, clean, false)
    ->Iterations(kIterations)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
