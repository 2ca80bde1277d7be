// DROP TABLE of a readings table (an AUTOINC ID with its primary index, a
// DATETIME, 7 FLOAT, an INTEGER, like the log's Data) on a disk file opened
// multi-user at full durability, run through the query component as the
// application runs it, beside SQLite 3's DROP TABLE of the same rows in the
// same run (rollback journal, synchronous FULL, page size 4096).
//
// BM_DropReadingsVEZ/full/rows:<n> and BM_DropReadingsSQLite/FULL/rows:<n>,
// n 200,000 and 2,000,000; RVX_BENCH_DROP_ROWS (a count, or counts separated
// by commas) replaces them. Each iteration drops the table of a copy of a file
// filled once per process by a child process (the copy made and synced
// outside the timing).
// Wall-clock time; items_per_second is rows dropped per second.
//
// Counters: syncs per iteration (for VEZ through the engine's file seam, for
// SQLite the xSync calls of a counting VFS over the default one);
// peak_growth_MB the process's peak resident memory during the drop over the
// resident size before it (free heap given back to the system first),
// peak_rss_MB that peak itself.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchDiskFiles.h"
#include "bench/BenchFileCalls.h"
#include "bench/BenchMemory.h"
#include "bench/BenchSqliteFile.h"
#include "bench/BenchSqliteSyncs.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/sql/VEZSQLEngine.h"
#include "dbengine/storage/VEZDurability.h"

namespace {

using platform::Variant;
using vez::bench::RemoveDatabaseFiles;
using vez::bench::SqliteSyncs;
using SqliteConnection = vez::bench::SyncCountedSqliteConnection;

constexpr const char* kDatabase = "RVX_Drop";
constexpr const char* kTable = "Readings";
constexpr int kFillPerCommit = 50000;

struct ReadingColumn {
  const char* name;
  platform::TFieldType vez_type;
  const char* sqlite_type;
};
constexpr ReadingColumn kReadingColumns[] = {
    {"Time", platform::ftDateTime, "REAL"},     {"Power", platform::ftFloat, "REAL"},
    {"Speed", platform::ftFloat, "REAL"},       {"Torque", platform::ftFloat, "REAL"},
    {"Thrust", platform::ftFloat, "REAL"},      {"FuelFlow", platform::ftFloat, "REAL"},
    {"Temperature", platform::ftFloat, "REAL"}, {"Pressure", platform::ftFloat, "REAL"},
    {"ShaftNo", platform::ftInteger, "INTEGER"}};
constexpr int kFloatColumns = 7;

double ReadingTime(int i) {
  return 46174.0 + i / 864000.0;
}
double ReadingFloat(int i, int column) {
  return 1000.0 * (column + 1) + (i % 97) * 0.25 + (i % 2) * 3.5;
}
int ReadingShaft(int i) {
  return i % 2 + 1;
}

std::vector<int> DropRows() {
  const char* env = std::getenv("RVX_BENCH_DROP_ROWS");
  if (env == nullptr || *env == '\0') return {200000, 2000000};
  std::vector<int> rows;
  std::istringstream list(env);
  for (std::string item; std::getline(list, item, ',');)
    if (std::atoi(item.c_str()) > 0) rows.push_back(std::atoi(item.c_str()));
  return rows;
}

// Written back to the disk, so that the first sync of a timed stretch does not
// pay for the copy before it.
void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) throw std::runtime_error("cannot sync " + path);
}

void CopyDatabaseFile(const std::string& from, const std::string& to) {
  RemoveDatabaseFiles(to);
  std::filesystem::copy_file(from, to);
  SyncFile(to);
}

// A file made by make(path) on the first call for tag, kept until exit.
const std::string& TemplateFile(const std::string& tag,
                                const std::function<void(const std::string&)>& make) {
  struct Files {
    std::map<std::string, std::string> paths;
    ~Files() {
      for (const auto& entry : paths)
        RemoveDatabaseFiles(entry.second);
    }
  };
  static Files files;
  if (auto it = files.paths.find(tag); it != files.paths.end()) return it->second;
  const std::string path = vez::bench::BenchFilePath("bench_drop", "template." + tag);
  RemoveDatabaseFiles(path);
  // Made by a child process, so that the fill's heap never weighs on the
  // resident size this process measures.
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("cannot fork to make " + path);
  if (child == 0) {
    int code = 0;
    try {
      make(path);
      SyncFile(path);
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("cannot make " + path);
  return files.paths.emplace(tag, path).first->second;
}

std::unique_ptr<vez::TVEZDatabase> OpenDatabase(const std::string& path,
                                                vez::TVEZDurability durability) {
  vez::RegisterSQLEngine();
  auto db = std::make_unique<vez::TVEZDatabase>();
  db->SetDatabaseName(kDatabase);
  db->SetDatabaseFileName(path);
  db->SetMultiUser(true);
  db->SetKeepConnection(false);
  db->SetDurability(durability);
  return db;
}

// The filled file, made without journal or syncs: its making is not measured.
const std::string& VezTemplate(int rows) {
  return TemplateFile("readings." + std::to_string(rows), [rows](const std::string& path) {
    {
      auto db = OpenDatabase(path, vez::TVEZDurability::Off);
      db->CreateDatabase();
      vez::TVEZTable t;
      t.SetDatabaseName(kDatabase);
      t.SetTableName(kTable);
      t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
      for (const ReadingColumn& c : kReadingColumns)
        t.FieldDefs().Add(c.name, c.vez_type);
      t.IndexDefs().Add("Primary", "ID", 0);
      t.CreateTable();
      t.Open();
      std::vector<Variant> values(1 + std::size(kReadingColumns));
      for (int i = 0; i < rows; ++i) {
        if (i % kFillPerCommit == 0) t.Database()->StartTransaction();
        values[1] = Variant::FromDate(ReadingTime(i));
        for (int c = 0; c < kFloatColumns; ++c)
          values[2 + c] = Variant::FromDouble(ReadingFloat(i, c));
        values.back() = Variant::FromInteger(ReadingShaft(i));
        t.AppendRecord(values);
        if (i % kFillPerCommit == kFillPerCommit - 1 || i == rows - 1) t.Database()->Commit();
      }
      t.Close();
    }
    vez::FinalizeSessionLayer();
  });
}

std::string ReadingColumnList(bool with_types) {
  std::string list;
  for (const ReadingColumn& c : kReadingColumns) {
    if (!list.empty()) list += ", ";
    list += c.name;
    if (with_types) list += std::string(" ") + c.sqlite_type;
  }
  return list;
}

std::string ReadingPlaceholders() {
  std::string list = "?";
  for (std::size_t i = 1; i < std::size(kReadingColumns); ++i)
    list += ", ?";
  return list;
}

const std::string& SqliteTemplate(int rows) {
  return TemplateFile(
      "readings." + std::to_string(rows) + ".sqlite", [rows](const std::string& path) {
        SqliteConnection db(path,
                            "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; "
                            "PRAGMA synchronous=OFF;");
        db.Exec(std::string("CREATE TABLE ") + kTable + " (ID INTEGER PRIMARY KEY, " +
                ReadingColumnList(true) + ")");
        sqlite3_stmt* insert =
            db.Prepare(std::string("INSERT INTO ") + kTable + " (" + ReadingColumnList(false) +
                       ") VALUES (" + ReadingPlaceholders() + ")");
        db.Exec("BEGIN");
        for (int i = 0; i < rows; ++i) {
          sqlite3_bind_double(insert, 1, ReadingTime(i));
          for (int c = 0; c < kFloatColumns; ++c)
            sqlite3_bind_double(insert, 2 + c, ReadingFloat(i, c));
          sqlite3_bind_int(insert, 2 + kFloatColumns, ReadingShaft(i));
          if (sqlite3_step(insert) != SQLITE_DONE) db.Fail("insert");
          sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        db.Exec("COMMIT");
      });
}

struct PeakMemory {
  double peak_mb = 0, growth_mb = 0;
  double Start() {
    // The fill's freed heap goes back to the system first, so that what the
    // drop allocates shows in the peak instead of reusing it unseen.
    malloc_trim(0);
    vez::bench::ResetPeakResident();
    return vez::bench::ResidentMB();
  }
  void Stop(double resident_before) {
    const double peak = vez::bench::PeakResidentMB();
    peak_mb = std::max(peak_mb, peak);
    growth_mb = std::max(growth_mb, peak - resident_before);
  }
};

void Report(benchmark::State& state, std::int64_t rows, std::int64_t syncs,
            const PeakMemory& memory) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
  state.counters["syncs"] =
      benchmark::Counter(static_cast<double>(syncs), benchmark::Counter::kAvgIterations);
  state.counters["peak_rss_MB"] = memory.peak_mb;
  state.counters["peak_growth_MB"] = memory.growth_mb;
}

void BM_DropReadingsVEZ(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string& source = VezTemplate(rows);
  const std::string path = vez::bench::BenchFilePath("bench_drop", "readings");
  vez::bench::CountingSeam();
  std::int64_t syncs = 0;
  PeakMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    CopyDatabaseFile(source, path);
    auto db = OpenDatabase(path, vez::TVEZDurability::Full);
    const double resident = memory.Start();
    const std::int64_t before = vez::bench::Counts().syncs;
    state.ResumeTiming();
    {
      // As the application runs a statement: the database opens for it and
      // closes after it.
      vez::TVEZQuery query;
      query.SetDatabaseName(kDatabase);
      query.SetSQL(std::string("DROP TABLE ") + kTable);
      query.Prepare();
      query.ExecSQL();
    }
    state.PauseTiming();
    syncs += vez::bench::Counts().syncs - before;
    memory.Stop(resident);
    bool gone = false;
    {
      vez::TVEZTable t;
      t.SetDatabaseName(kDatabase);
      t.SetTableName(kTable);
      gone = !t.Exists();
    }
    db.reset();
    vez::FinalizeSessionLayer();
    RemoveDatabaseFiles(path);
    state.ResumeTiming();
    if (!gone) {
      state.SkipWithError("the table is still there after the drop");
      break;
    }
  }
  Report(state, rows, syncs, memory);
}

void BM_DropReadingsSQLite(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string& source = SqliteTemplate(rows);
  const std::string path = vez::bench::BenchFilePath("bench_drop", "readings") + ".sqlite";
  std::int64_t syncs = 0;
  PeakMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    CopyDatabaseFile(source, path);
    bool gone = false;
    {
      SqliteConnection db(
          path, "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
      const double resident = memory.Start();
      const std::int64_t before = SqliteSyncs();
      state.ResumeTiming();
      db.Exec(std::string("DROP TABLE ") + kTable);
      state.PauseTiming();
      syncs += SqliteSyncs() - before;
      memory.Stop(resident);
      sqlite3_stmt* check = db.Prepare(
          std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + kTable + "'");
      gone = sqlite3_step(check) == SQLITE_ROW && sqlite3_column_int64(check, 0) == 0;
      sqlite3_finalize(check);
    }
    RemoveDatabaseFiles(path);
    state.ResumeTiming();
    if (!gone) {
      state.SkipWithError("the table is still there after the drop");
      break;
    }
  }
  Report(state, rows, syncs, memory);
}

// Per size, the VEZ case beside its SQLite peer.
const bool kRegistered = [] {
  for (int rows : DropRows()) {
    benchmark::RegisterBenchmark("BM_DropReadingsVEZ/full", BM_DropReadingsVEZ)
        ->Arg(rows)
        ->ArgName("rows")
        ->UseRealTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DropReadingsSQLite/FULL", BM_DropReadingsSQLite)
        ->Arg(rows)
        ->ArgName("rows")
        ->UseRealTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
