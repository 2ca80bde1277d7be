// Grouping and a join through the query component on a disk database,
// beside SQLite 3 with the same tables and indexes in the same run. The log's
// database is made by its adapter (durability off for the fill) and filled to
// scale: 900,000 Data readings (25 measurements of 36,000), 1,000 runs (ten
// trials of 100) and 5,000 measurements (five per run). Files live under a
// documents folder in $TMPDIR (default /tmp).
// The counter temp_bytes is what one query wrote to files (the process's
// write count in /proc/self/io): a query writes only its temporary tables and
// indexes.
//
//   BM_GroupByVEZ / BM_GroupBySQLite:
//     SELECT MeasurementID, COUNT(*), AVG(Power), MIN(Power), MAX(Power)
//     FROM Data GROUP BY MeasurementID  (items: input rows, 900,000)
//   BM_JoinVEZ / BM_JoinSQLite:
//     SELECT m.ID, m.ShaftID, r.Name FROM Measurements m JOIN Runs r
//     ON m.RunID = r.ID WHERE r.TrialID = 3  (items: input rows, 6,000)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/storage/DMSystem.h"
#include "bench/BenchDiskFiles.h"
#include "bench/BenchSqliteFile.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"

namespace {

using rvx::TDataValue;
using rvx::TDM_System;
using rvx::TMeassurement;

// Data is written for measurements 1 to 25 only; the 5,000 Measurements rows carry no readings
// beyond these.
constexpr int kMeasurementsWithData = 25;
constexpr int kReadingsPerMeasurement = 36000;
constexpr int kRuns = 1000;
constexpr int kMeasurementsPerRun = 5;
constexpr int kRunsPerTrial = 100;
constexpr double kStart = 42700.5;
// Step between consecutive readings: 864000 is 86400 × 10, so with times counted in days each step
// is a tenth of a second.
constexpr double kTenthSecond = 1.0 / 864000.0;

// Bytes the process has handed to write calls so far.
double WrittenBytes() {
  // wchar counts every byte passed to write-like calls, whether or not it reached the disk, so the
  // counter shows bytes written rather than device I/O.
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  // The file is read as key/value pairs until the "wchar:" key turns up.
  while (io >> key >> value)
    if (key == "wchar:") return value;
  // When the file can't be opened or has no wchar line, 0 comes back, so the temp_bytes difference
  // reads 0.
  return 0;
}

// The query component's text puts Power in brackets; the SQLite text below is the same statement
// without them.
const char* kGroupBy =
    "SELECT MeasurementID, COUNT(*), AVG([Power]), MIN([Power]), MAX([Power]) FROM Data GROUP BY "
    "MeasurementID";
const char* kGroupBySQLite =
    "SELECT MeasurementID, COUNT(*), AVG(Power), MIN(Power), MAX(Power) FROM Data GROUP BY "
    "MeasurementID";
// One join text serves both engines.
const char* kJoin =
    "SELECT m.ID, m.ShaftID, r.Name FROM Measurements m JOIN Runs r ON m.RunID = r.ID WHERE "
    "r.TrialID = 3";

// Swallows every message the log system shows, and answers every confirmation with no, so the fill
// never waits on a dialog.
class SilentBox : public rvx::MessageBox {
 public:
  void ShowError(const std::string&) override {}
  void ShowInformation(const std::string&) override {}
  bool Confirm(const std::string&) override { return false; }
};

// Cycles through 8000..8096 with period 97, e.g. i = 100 gives 8003; the Data fill for both
// engines uses it, so the grouped minimum, maximum and average agree.
double PowerOf(std::int64_t i) {
  return 8000.0 + static_cast<double>(i % 97);
}

// The log's database, filled once for every benchmark of the run.
class LogFile {
 public:
  LogFile() {
    docs_ = vez::bench::BenchFilePath("bench_query_operators", "log") + ".docs";
    // Leftovers from an earlier run are cleared so the fill starts from an empty folder.
    std::filesystem::remove_all(docs_);
    std::filesystem::create_directories(docs_);
    // The environment variable is set, overwriting any earlier value, before the TDM_System below
    // is constructed.
    setenv("RVX_DOCUMENTS", docs_.c_str(), 1);
    log_ = std::make_unique<TDM_System>("RVX_Log.vez", box_, vez::TVEZDurability::Off);
    vez::TVEZDatabase& db = log_->Database();
    db.Open();
    db.StartTransaction();
    // 1,000 runs, TrialID = 1 + i / 100: i = 250 gives TrialID 3 and Name "Run 251", so trial 3
    // holds exactly 100 runs.
    Fill("Runs", kRuns, [](vez::TVEZTable& t, int i) {
      t.FieldByName("TrialID").SetAsInteger(1 + i / kRunsPerTrial);
      t.FieldByName("Name").SetAsString("Run " + std::to_string(i + 1));
    });
    // 5,000 measurements, RunID = 1 + i / 5 and ShaftID = i % 5: i = 12 gives RunID 3, ShaftID 2;
    // each run gets five measurements, so trial 3 joins to 500 rows.
    Fill("Measurements", kRuns * kMeasurementsPerRun, [](vez::TVEZTable& t, int i) {
      t.FieldByName("RunID").SetAsInteger(1 + i / kMeasurementsPerRun);
      t.FieldByName("ShaftID").SetAsInteger(i % kMeasurementsPerRun);
    });
    // Runs and Measurements go in one transaction, committed before the readings.
    db.Commit();
    // One transaction per measurement, 36,000 readings each, 25 times.
    for (int m = 1; m <= kMeasurementsWithData; ++m) {
      TMeassurement measurement(1, 1, m);
      db.StartTransaction();
      for (std::int64_t i = 0; i < kReadingsPerMeasurement; ++i) {
        // i = 10 gives kStart + 10 / 864000, one second after the start.
        const double t = kStart + static_cast<double>(i) * kTenthSecond;
        const TDataValue power(t, PowerOf(i), false);
        const TDataValue torque(t, 760.0, false);
        const TDataValue speed(t, 100.0, false);
        log_->AddDataToDb(measurement, &power, &torque, &speed);
      }
      db.Commit();
    }
  }
  ~LogFile() {
    log_.reset();
    vez::FinalizeSessionLayer();
    std::error_code ignored;
    std::filesystem::remove_all(docs_, ignored);
  }

  // Runs sql through a query on the log's database; the result rows read.
  std::int64_t Query(const std::string& sql) {
    vez::TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetSQL(sql);
    query.Open();
    std::int64_t rows = 0;
    for (query.First(); !query.Eof(); query.Next()) {
      benchmark::DoNotOptimize(query.Fields(0).AsString());
      ++rows;
    }
    query.Close();
    return rows;
  }

 private:
  // Appends count rows to the named table. For each row index i, set fills the fields before Post
  // stores the row. The caller owns the surrounding transaction.
  template <class F>
  void Fill(const std::string& name, int count, F set) {
    vez::TVEZTable t;
    t.SetDatabaseName("RVX_Database");
    t.SetTableName(name);
    t.Open();
    for (int i = 0; i < count; ++i) {
      t.Append();
      set(t, i);
      t.Post();
    }
    t.Close();
  }

  SilentBox box_;
  std::string docs_;
  std::unique_ptr<TDM_System> log_;
};

// Built on the first call and never destroyed, so the fill happens once, before the first timed
// loop that needs it.
LogFile& Log() {
  static LogFile* log = new LogFile();
  return *log;
}

class SqliteFile : public vez::bench::SqliteBenchFile {
 public:
  SqliteFile()
      : SqliteBenchFile(vez::bench::BenchFilePath("bench_query_operators", "peer") + ".sqlite",
                        kFastPragmas) {
    // The same three tables as the log, with the (MeasurementID, Time) index. "Primary" is quoted
    // because it is a keyword in SQLite.
    Exec(
        "CREATE TABLE Runs (ID INTEGER PRIMARY KEY, TrialID INTEGER, Name TEXT, StartTime REAL, "
        "StopTime REAL, Comments TEXT);"
        "CREATE TABLE Measurements (ID INTEGER PRIMARY KEY, RunID INTEGER, ShaftID INTEGER, "
        "AvgPower REAL, AvgSpeed REAL, AvgTorque REAL);"
        "CREATE TABLE Data (ID INTEGER PRIMARY KEY, MeasurementID REAL, Time REAL, Power REAL, "
        "Speed REAL, Torque REAL, IsError INTEGER);"
        "CREATE INDEX \"Primary\" ON Data (MeasurementID, Time);");
    // All inserts share one transaction.
    Exec("BEGIN");
    for (int i = 0; i < kRuns; ++i)
      Exec("INSERT INTO Runs (TrialID, Name) VALUES (" + std::to_string(1 + i / kRunsPerTrial) +
           ", 'Run " + std::to_string(i + 1) + "')");
    for (int i = 0; i < kRuns * kMeasurementsPerRun; ++i)
      Exec("INSERT INTO Measurements (RunID, ShaftID) VALUES (" +
           std::to_string(1 + i / kMeasurementsPerRun) + ", " +
           std::to_string(i % kMeasurementsPerRun) + ")");
    // Prepared once and reset after every step. Speed, Torque and IsError are literals; the other
    // three values are bound per row.
    sqlite3_stmt* insert = Prepare(
        "INSERT INTO Data (MeasurementID, Time, Power, Speed, Torque, IsError) VALUES (?, ?, ?, "
        "100, 760, 0)");
    for (int m = 1; m <= kMeasurementsWithData; ++m) {
      for (std::int64_t i = 0; i < kReadingsPerMeasurement; ++i) {
        // m is bound as a double, matching the REAL MeasurementID column.
        sqlite3_bind_double(insert, 1, m);
        sqlite3_bind_double(insert, 2, kStart + static_cast<double>(i) * kTenthSecond);
        sqlite3_bind_double(insert, 3, PowerOf(i));
        if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
        sqlite3_reset(insert);
      }
    }
    // The statement is finalized before the commit ends the transaction.
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  // An error from step also ends the loop. The short row count is then caught by the caller's
  // expected count.
  std::int64_t Query(const std::string& sql) {
    sqlite3_stmt* s = Prepare(sql);
    std::int64_t rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
      ++rows;
    }
    sqlite3_finalize(s);
    return rows;
  }
};

SqliteFile& Peer() {
  static SqliteFile* peer = new SqliteFile();
  return *peer;
}

// The int64 cast comes before the multiply: 25 × 36,000 = 900,000 input rows.
constexpr std::int64_t kGroupInput =
    static_cast<std::int64_t>(kMeasurementsWithData) * kReadingsPerMeasurement;
// The join's input is both tables' rows: 1,000 + 5,000 = 6,000.
constexpr std::int64_t kJoinInput = kRuns + kRuns * kMeasurementsPerRun;

void BM_GroupByVEZ(benchmark::State& state) {
  LogFile& log = Log();
  // Taken after Log(), so the fill's writes stay out of temp_bytes.
  const double written = WrittenBytes();
  for (auto _ : state) {
    // One group per measurement that has data: 25 rows.
    if (log.Query(kGroupBy) != kMeasurementsWithData) state.SkipWithError("wrong group count");
  }
  state.SetItemsProcessed(state.iterations() * kGroupInput);
  // Bytes written over the whole loop, divided by the iteration count.
  state.counters["temp_bytes"] =
      (WrittenBytes() - written) / static_cast<double>(state.iterations());
}
// Exactly three iterations instead of a count the library picks.
BENCHMARK(BM_GroupByVEZ)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GroupBySQLite(benchmark::State& state) {
  SqliteFile& peer = Peer();
  for (auto _ : state) {
    if (peer.Query(kGroupBySQLite) != kMeasurementsWithData)
      state.SkipWithError("wrong group count");
  }
  state.SetItemsProcessed(state.iterations() * kGroupInput);
}
BENCHMARK(BM_GroupBySQLite)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JoinVEZ(benchmark::State& state) {
  LogFile& log = Log();
  const double written = WrittenBytes();
  for (auto _ : state) {
    // 100 runs in trial 3 × 5 measurements each = 500 rows.
    if (log.Query(kJoin) != kRunsPerTrial * kMeasurementsPerRun)
      state.SkipWithError("wrong join count");
  }
  state.SetItemsProcessed(state.iterations() * kJoinInput);
  state.counters["temp_bytes"] =
      (WrittenBytes() - written) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_JoinVEZ)->Unit(benchmark::kMillisecond);

void BM_JoinSQLite(benchmark::State& state) {
  SqliteFile& peer = Peer();
  for (auto _ : state) {
    if (peer.Query(kJoin) != kRunsPerTrial * kMeasurementsPerRun)
      state.SkipWithError("wrong join count");
  }
  state.SetItemsProcessed(state.iterations() * kJoinInput);
}
BENCHMARK(BM_JoinSQLite)->Unit(benchmark::kMillisecond);

}  // namespace
