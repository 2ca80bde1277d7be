// The log's schema upgrade: ALTER TABLE <table> ADD (<column> <type>) run
// through the query component on a disk file opened multi-user, as the
// application runs it when an older file lacks a column, beside SQLite 3 in
// the same run. Wall-clock time throughout; items_per_second is rows copied
// per wall-clock second.
//
// BM_AlterReadingsVEZ/<durability>/rows:<n>: a table shaped like the log's
// readings (AUTOINC ID with its primary index, a DATETIME, 7 FLOAT, an
// INTEGER) of n rows gets ALTER TABLE Readings ADD (Extra FLOAT), at
// durability full and normal. BM_AlterReadingsSQLite/<synchronous>/rows:<n>:
// SQLite does the same job the portable way, in one transaction: CREATE the
// new table with the extra column, INSERT INTO it SELECT ... FROM the old one,
// DROP the old one, RENAME the new one to the old name (journal_mode DELETE,
// page size 4096, SQLite's default cache), at synchronous FULL and NORMAL.
// n is 200,000 and 1,000,000; RVX_BENCH_READINGS_ROWS (a count, or counts
// separated by commas) replaces them. Each iteration starts from a copy of a
// file filled once per process (the copy made and synced outside the timing),
// so every one restructures the same table. The cases run in the order
// VEZ full, SQLite FULL, VEZ normal, SQLite NORMAL per size: a sync's cost
// drifts with whatever else the disk is doing.
//
// Counters: syncs is the syncs (fdatasync) per iteration, for VEZ through the
// engine's file seam, for SQLite the xSync calls of a counting VFS over the
// default one (neither counts the folder syncs around a journal's creation or
// deletion). For VEZ, calls_per_commit and syncs_per_commit (with reads,
// writes and locks) take the restructure's commits as one per 10,000 rows
// copied (CopyRowsPerCommit), the last one partial: the count is derived, not
// seen. peak_rss_MB is the process's peak resident memory during the ALTER,
// peak_growth_MB that peak over the resident size before it.
//
// BM_AlterAddColumnVEZ/Runs/full: the log's Runs table with 1,000 rows;
// /Data/full and /Data/normal: its Data table with 1,000,000 rows
// (RVX_BENCH_DATA_ROWS overrides the count) and its (MeasurementID, Time)
// index. Each iteration adds a new VARCHAR(500) column; the VEZ runs report
// peak_rss_MB and peak_growth_MB as above.
// BM_AlterAddColumnSQLite/Runs and /Data: SQLite's ALTER TABLE ... ADD COLUMN
// on the same rows (rollback journal, synchronous FULL), which changes only
// its schema text, no row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchDiskFiles.h"
#include "bench/BenchFileCalls.h"
#include "bench/BenchMemory.h"
#include "bench/BenchReadings.h"
#include "bench/BenchSqliteFile.h"
#include "bench/BenchSqliteSyncs.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/api/VEZTableCopy.h"
#include "dbengine/sql/VEZSQLEngine.h"
#include "dbengine/storage/VEZDurability.h"

namespace {

using platform::Variant;
using vez::bench::CopyDatabaseFile;
using vez::bench::ReadingColumnList;
using vez::bench::RemoveDatabaseFiles;
using vez::bench::SqliteSyncs;
using vez::bench::SyncFile;
using SqliteConnection = vez::bench::SyncCountedSqliteConnection;

constexpr int kRunsRows = 1000;
const int kDataRows = [] {
  const char* rows = std::getenv("RVX_BENCH_DATA_ROWS");
  return rows != nullptr && *rows != '\0' ? std::atoi(rows) : 1000000;
}();
constexpr int kRowsPerCommit = 50000;

class VEZFile {
 public:
  VEZFile(const std::string& table, int rows, vez::TVEZDurability durability)
      : path_(vez::bench::BenchFilePath("bench_alter", table)) {
    vez::RegisterSQLEngine();
    RemoveDatabaseFiles(path_);
    db_ = std::make_unique<vez::TVEZDatabase>();
    db_->SetDatabaseName("RVX_Database");
    db_->SetDatabaseFileName(path_);
    db_->SetMultiUser(true);
    db_->SetKeepConnection(false);
    db_->SetDurability(durability);
    db_->CreateDatabase();
    vez::TVEZTable t;
    t.SetDatabaseName("RVX_Database");
    t.SetTableName(table);
    t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    if (table == "Runs") {
      t.FieldDefs().Add("TrialID", platform::ftInteger);
      t.FieldDefs().Add("Name", platform::ftString, 30);
      t.FieldDefs().Add("StartTime", platform::ftDateTime);
      t.FieldDefs().Add("StopTime", platform::ftDateTime);
      t.IndexDefs().Add("Primary", "ID", 0);
    } else {
      t.FieldDefs().Add("MeasurementID", platform::ftFloat);
      t.FieldDefs().Add("Time", platform::ftDateTime);
      t.FieldDefs().Add("Power", platform::ftFloat);
      t.FieldDefs().Add("Speed", platform::ftFloat);
      t.FieldDefs().Add("Torque", platform::ftFloat);
      t.FieldDefs().Add("IsError", platform::ftBoolean);
      t.IndexDefs().Add("Primary", "MeasurementID;Time", 0);
    }
    t.CreateTable();
    t.Open();
    // Filled in large transactions: the fill is not what is measured.
    for (int i = 0; i < rows; ++i) {
      if (i % kRowsPerCommit == 0) t.Database()->StartTransaction();
      if (table == "Runs")
        t.AppendRecord({Variant(), Variant::FromInteger(i / 3 + 1),
                        Variant::FromString("run " + std::to_string(i)),
                        Variant::FromDate(45000.0 + i), Variant::FromDate(45000.5 + i)});
      else
        t.AppendRecord({Variant(), Variant::FromDouble(i / 36000 + 1),
                        Variant::FromDate(45000.0 + i / 864000.0), Variant::FromDouble(1234.5),
                        Variant::FromDouble(88.1), Variant::FromDouble(140.25),
                        Variant::FromBoolean(false)});
      if (i % kRowsPerCommit == kRowsPerCommit - 1 || i == rows - 1) t.Database()->Commit();
    }
    t.Close();
  }
  ~VEZFile() {
    db_.reset();
    vez::FinalizeSessionLayer();
    RemoveDatabaseFiles(path_);
  }
  VEZFile(const VEZFile&) = delete;
  VEZFile& operator=(const VEZFile&) = delete;

  void Exec(const std::string& sql) {
    vez::TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetSQL(sql);
    query.Prepare();
    query.ExecSQL();
  }

 private:
  std::string path_;
  std::unique_ptr<vez::TVEZDatabase> db_;
};

class SqliteFile {
 public:
  SqliteFile(const std::string& table, int rows)
      : path_(vez::bench::BenchFilePath("bench_alter", table) + ".sqlite") {
    RemoveDatabaseFiles(path_);
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) Fail("open");
    Exec("PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    if (table == "Runs")
      Exec(
          "CREATE TABLE Runs (ID INTEGER PRIMARY KEY, TrialID INTEGER, Name VARCHAR(30), "
          "StartTime REAL, StopTime REAL)");
    else
      Exec(
          "CREATE TABLE Data (ID INTEGER PRIMARY KEY, MeasurementID REAL, Time REAL, Power REAL, "
          "Speed REAL, Torque REAL, IsError INTEGER);"
          "CREATE INDEX \"Primary\" ON Data (MeasurementID, Time);");
    Exec("BEGIN");
    const std::string insert =
        table == "Runs" ? "INSERT INTO Runs (TrialID, Name, StartTime, StopTime) VALUES (?, 'run', "
                          "45000.0, 45000.5)"
                        : "INSERT INTO Data (MeasurementID, Time, Power, Speed, Torque, IsError) "
                          "VALUES (?, ?, 1234.5, 88.1, 140.25, 0)";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &s, nullptr) != SQLITE_OK) Fail(insert);
    for (int i = 0; i < rows; ++i) {
      sqlite3_bind_double(s, 1, i / 36000 + 1);
      if (table != "Runs") sqlite3_bind_double(s, 2, 45000.0 + i / 864000.0);
      if (sqlite3_step(s) != SQLITE_DONE) Fail("insert");
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
  }
  ~SqliteFile() {
    sqlite3_close(db_);
    RemoveDatabaseFiles(path_);
  }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("sqlite: " + what + ": " + sqlite3_errmsg(db_));
  }

  std::string path_;
  sqlite3* db_ = nullptr;
};

void BM_AlterAddColumnVEZ(benchmark::State& state, const char* table, int rows,
                          vez::TVEZDurability durability) {
  VEZFile file(table, rows, durability);
  int n = 0;
  // The upgrade's own peak, not the fill's.
  vez::bench::ResetPeakResident();
  const double resident_before = vez::bench::ResidentMB();
  for (auto _ : state)
    file.Exec(std::string("ALTER TABLE ") + table + " ADD (Extra" + std::to_string(n++) +
              " VARCHAR(500))");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
  const double peak = vez::bench::PeakResidentMB();
  state.counters["peak_rss_MB"] = peak;
  state.counters["peak_growth_MB"] = peak - resident_before;
}

void BM_AlterAddColumnSQLite(benchmark::State& state, const char* table, int rows) {
  SqliteFile file(table, rows);
  int n = 0;
  for (auto _ : state)
    file.Exec(std::string("ALTER TABLE ") + table + " ADD COLUMN Extra" + std::to_string(n++) +
              " VARCHAR(500)");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}

constexpr auto kFull = vez::TVEZDurability::Full;
constexpr auto kNormal = vez::TVEZDurability::Normal;

BENCHMARK_CAPTURE(BM_AlterAddColumnVEZ, Runs / full, "Runs", kRunsRows, kFull)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_AlterAddColumnSQLite, Runs, "Runs", kRunsRows)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AlterAddColumnVEZ, Data / full, "Data", kDataRows, kFull)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_AlterAddColumnVEZ, Data / normal, "Data", kDataRows, kNormal)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_AlterAddColumnSQLite, Data, "Data", kDataRows)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The readings table, restructured as the log's upgrade does it

constexpr const char* kReadingsDatabase = "RVX_Readings";
constexpr const char* kReadingsTable = "Readings";

// 200,000 and 1,000,000 unless RVX_BENCH_READINGS_ROWS lists others.
std::vector<int> ReadingsRows() {
  return vez::bench::RowCountsFromEnv("RVX_BENCH_READINGS_ROWS", {200000, 1000000});
}

// A file made by make(path) on the first call for tag, kept until exit.
const std::string& TemplateFile(const std::string& tag,
                                const std::function<void(const std::string&)>& make) {
  struct Files {
    std::map<std::string, std::string> paths;
    ~Files() {
      for (const auto& [tag, path] : paths)
        RemoveDatabaseFiles(path);
    }
  };
  static Files files;
  if (auto it = files.paths.find(tag); it != files.paths.end()) return it->second;
  const std::string path = vez::bench::BenchFilePath("bench_alter", "template." + tag);
  RemoveDatabaseFiles(path);
  make(path);
  SyncFile(path);
  return files.paths.emplace(tag, path).first->second;
}

std::unique_ptr<vez::TVEZDatabase> ReadingsDatabase(const std::string& path,
                                                    vez::TVEZDurability durability) {
  vez::RegisterSQLEngine();
  auto db = std::make_unique<vez::TVEZDatabase>();
  db->SetDatabaseName(kReadingsDatabase);
  db->SetDatabaseFileName(path);
  db->SetMultiUser(true);
  db->SetKeepConnection(false);
  db->SetDurability(durability);
  return db;
}

// The filled file, made without journal or syncs: its making is not measured.
const std::string& VezReadingsTemplate(int rows) {
  return TemplateFile("readings." + std::to_string(rows), [rows](const std::string& path) {
    {
      auto db = ReadingsDatabase(path, vez::TVEZDurability::Off);
      db->CreateDatabase();
      vez::bench::FillVezReadings(kReadingsDatabase, kReadingsTable, rows);
    }
    vez::FinalizeSessionLayer();
  });
}

const std::string& SqliteReadingsTemplate(int rows) {
  return TemplateFile("readings." + std::to_string(rows) + ".sqlite",
                      [rows](const std::string& path) {
                        SqliteConnection db(path,
                                            "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; "
                                            "PRAGMA synchronous=OFF;");
                        vez::bench::FillSqliteReadings(db, kReadingsTable, rows);
                      });
}

// The portable rebuild, in one transaction.
std::string SqliteAddColumnScript() {
  const std::string t = kReadingsTable;
  const std::string columns = "ID, " + ReadingColumnList(false);
  return "BEGIN; CREATE TABLE " + t + "_new (ID INTEGER PRIMARY KEY, " + ReadingColumnList(true) +
         ", Extra REAL); INSERT INTO " + t + "_new (" + columns + ") SELECT " + columns + " FROM " +
         t + "; DROP TABLE " + t + "; ALTER TABLE " + t + "_new RENAME TO " + t + "; COMMIT;";
}

// The highest peak of the iterations and its growth over the resident size
// before that iteration's ALTER.
struct PeakMemory {
  double peak_mb = 0, growth_mb = 0;
  // Before the timed stretch.
  double Start() {
    vez::bench::ResetPeakResident();
    return vez::bench::ResidentMB();
  }
  void Stop(double resident_before) {
    const double peak = vez::bench::PeakResidentMB();
    peak_mb = std::max(peak_mb, peak);
    growth_mb = std::max(growth_mb, peak - resident_before);
  }
};

void ReportAlterRun(benchmark::State& state, std::int64_t rows, std::int64_t syncs,
                    const PeakMemory& memory) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
  state.counters["syncs"] =
      benchmark::Counter(static_cast<double>(syncs), benchmark::Counter::kAvgIterations);
  state.counters["peak_rss_MB"] = memory.peak_mb;
  state.counters["peak_growth_MB"] = memory.growth_mb;
}

void BM_AlterReadingsVEZ(benchmark::State& state, vez::TVEZDurability durability) {
  const int rows = static_cast<int>(state.range(0));
  const std::string& source = VezReadingsTemplate(rows);
  const std::string path = vez::bench::BenchFilePath("bench_alter", "readings");
  vez::bench::CountingSeam();
  vez::bench::SeamCounts calls;
  PeakMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    CopyDatabaseFile(source, path);
    auto db = ReadingsDatabase(path, durability);
    const double resident = memory.Start();
    const vez::bench::SeamCounts before = vez::bench::Counts();
    state.ResumeTiming();
    {
      // As the log's upgrade: the database opens for the statement and
      // closes after it.
      vez::TVEZQuery query;
      query.SetDatabaseName(kReadingsDatabase);
      query.SetSQL(std::string("ALTER TABLE ") + kReadingsTable + " ADD (Extra FLOAT)");
      query.Prepare();
      query.ExecSQL();
    }
    state.PauseTiming();
    calls = calls + (vez::bench::Counts() - before);
    memory.Stop(resident);
    bool all_there = false;
    {
      vez::TVEZTable t;
      t.SetDatabaseName(kReadingsDatabase);
      t.SetTableName(kReadingsTable);
      t.Open();
      all_there = t.FindField("Extra") != nullptr && t.RecordCount() == rows;
      t.Close();
    }
    db.reset();
    vez::FinalizeSessionLayer();
    RemoveDatabaseFiles(path);
    state.ResumeTiming();
    if (!all_there) {
      state.SkipWithError("the column or rows are missing after the ALTER");
      break;
    }
  }
  ReportAlterRun(state, rows, calls.syncs, memory);
  const std::int64_t per_commit = vez::CopyRowsPerCommit();
  const std::int64_t commits =
      static_cast<std::int64_t>(state.iterations()) * ((rows + per_commit - 1) / per_commit);
  vez::bench::ReportSeamCounts(state, calls, commits, "commit");
}

void BM_AlterReadingsSQLite(benchmark::State& state, const char* synchronous) {
  const int rows = static_cast<int>(state.range(0));
  const std::string& source = SqliteReadingsTemplate(rows);
  const std::string path = vez::bench::BenchFilePath("bench_alter", "readings") + ".sqlite";
  const std::string script = SqliteAddColumnScript();
  std::int64_t syncs = 0;
  PeakMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    CopyDatabaseFile(source, path);
    bool all_there = false;
    {
      SqliteConnection db(path, std::string("PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; "
                                            "PRAGMA synchronous=") +
                                    synchronous + ";");
      const double resident = memory.Start();
      const std::int64_t before = SqliteSyncs();
      state.ResumeTiming();
      db.Exec(script);
      state.PauseTiming();
      syncs += SqliteSyncs() - before;
      memory.Stop(resident);
      sqlite3_stmt* check =
          db.Prepare(std::string("SELECT count(*), sum(Extra IS NULL) FROM ") + kReadingsTable);
      all_there = sqlite3_step(check) == SQLITE_ROW && sqlite3_column_int64(check, 0) == rows &&
                  sqlite3_column_int64(check, 1) == rows;
      sqlite3_finalize(check);
    }
    RemoveDatabaseFiles(path);
    state.ResumeTiming();
    if (!all_there) {
      state.SkipWithError("the column or rows are missing after the rebuild");
      break;
    }
  }
  ReportAlterRun(state, rows, syncs, memory);
}

// Per size, each VEZ case beside its SQLite peer.
const bool kReadingsRegistered = [] {
  const auto readings = [](benchmark::internal::Benchmark* b, int rows) {
    b->Arg(rows)->ArgName("rows")->UseRealTime()->Unit(benchmark::kSecond);
  };
  for (int rows : ReadingsRows()) {
    readings(benchmark::RegisterBenchmark("BM_AlterReadingsVEZ/full", BM_AlterReadingsVEZ, kFull),
             rows);
    readings(
        benchmark::RegisterBenchmark("BM_AlterReadingsSQLite/FULL", BM_AlterReadingsSQLite, "FULL"),
        rows);
    readings(
        benchmark::RegisterBenchmark("BM_AlterReadingsVEZ/normal", BM_AlterReadingsVEZ, kNormal),
        rows);
    readings(benchmark::RegisterBenchmark("BM_AlterReadingsSQLite/NORMAL", BM_AlterReadingsSQLite,
                                          "NORMAL"),
             rows);
  }
  return true;
}();

}  // namespace
