// Single-table SELECT through the query component on a disk database, beside
// SQLite 3 in the same run. 1,000,000 Data rows (two shafts at 10 Hz, one
// hour per measurement, 36,000 rows each; Power = 5000 + i mod 97) with the
// (MeasurementID, Time) index, in $TMPDIR (4096-byte pages, durability off
// for the load). Each iteration opens the query, reads every row's values to
// the end through the fields and closes it; items are rows delivered.
//
//   BM_SelectWhereVEZ/live         SELECT * FROM Data WHERE MeasurementID = 12
//                                  with RequestLive (the table operator)
//   BM_SelectWhereVEZ/readonly     the same, not live (copied into a result
//                                  table)
//   BM_SelectWhereVEZ/live_desc    ... ORDER BY Time DESC, live
//   BM_SelectWhereVEZ/readonly_desc  ... ORDER BY Time DESC, not live
//   BM_SelectWhereVEZ/scan         WHERE [Power] = 5010 (unindexed; 10,310 rows),
//                                  live
//   BM_SelectWhereSQLite/index, /index_desc, /scan: the same statements,
//                                  every row stepped and its values read
//
// The counter temp_bytes is what the process wrote per iteration (the
// kernel's wchar), i.e. the temporary result table's bytes for a non-live
// query.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchDiskFiles.h"
#include "bench/BenchSqliteFile.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/sql/VEZSQLEngine.h"
#include "dbengine/storage/VEZDurability.h"
#include "platform/core/DateTime.h"

namespace {

using platform::Variant;

constexpr int kReadingsPerMeasurement = 36000;
constexpr int kRows = 1000000;
constexpr const char* kWhereIndexed = "SELECT * FROM Data WHERE MeasurementID = 12";
constexpr const char* kWhereIndexedDesc =
    "SELECT * FROM Data WHERE MeasurementID = 12 ORDER BY Time DESC";
constexpr const char* kWhereScan = "SELECT * FROM Data WHERE [Power] = 5010";
constexpr const char* kWhereScanSQLite = "SELECT * FROM Data WHERE Power = 5010";
// Rows with i % 97 == 10 have Power 5010. In 0..999,999 that is 999,989 / 97 = 10,309 whole steps
// plus i = 10 itself, so 10,310 rows.
constexpr int kScanRows = kRows / 97 + 1;

struct Reading {
  double measurement;
  double time;
  double power;
};
// Each 72,000-row block holds two interleaved measurements: even i goes to pair × 2 + 1, odd i to
// pair × 2 + 2, and time advances every second row. E.g. i = 360,001 has pair 5, so MeasurementID
// 12 at t0 + 180,000 / 864000. Measurement 12 thus gets all 36,000 of its rows.
Reading MakeReading(std::int64_t i) {
  const std::int64_t pair = i / (2 * kReadingsPerMeasurement);
  const double t0 = platform::EncodeDateTime(2016, 9, 20, 12, 0, 0, 0);
  return {static_cast<double>(pair * 2 + i % 2 + 1), t0 + static_cast<double>(i / 2) / 864000.0,
          5000.0 + static_cast<double>(i % 97)};
}

// The same wchar reading as a whole count.
std::int64_t WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

class VezFile {
 public:
  VezFile() : path_(vez::bench::BenchFilePath("bench_select", "")) {
    // The SQL engine is registered before any query opens.
    vez::RegisterSQLEngine();
    // Files left by an earlier run are removed before CreateDatabase.
    vez::bench::RemoveDatabaseFiles(path_);
    db_ = std::make_unique<vez::TVEZDatabase>();
    db_->SetDatabaseName("RVX_Database");
    db_->SetDatabaseFileName(path_);
    db_->SetDurability(vez::TVEZDurability::Off);
    db_->CreateDatabase();
    db_->Open();
    vez::TVEZTable t;
    t.SetDatabaseName("RVX_Database");
    t.SetTableName("Data");
    // ID is an autoincrement; the append below passes an empty Variant for it.
    t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    t.FieldDefs().Add("MeasurementID", platform::ftFloat);
    t.FieldDefs().Add("Time", platform::ftDateTime);
    t.FieldDefs().Add("Power", platform::ftFloat);
    t.FieldDefs().Add("Speed", platform::ftFloat);
    t.FieldDefs().Add("Torque", platform::ftFloat);
    t.FieldDefs().Add("IsError", platform::ftBoolean);
    // One index over MeasurementID then Time, with field names separated by ";".
    t.IndexDefs().Add("Primary", "MeasurementID;Time", 0);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < kRows; ++i) {
      // Batches of 50,000 rows. 1,000,000 is a multiple of 50,000, so i = 999,999 commits the last
      // batch and no transaction stays open.
      if (i % 50000 == 0) db_->StartTransaction();
      const Reading r = MakeReading(i);
      t.AppendRecord({Variant(), Variant::FromDouble(r.measurement), Variant::FromDate(r.time),
                      Variant::FromDouble(r.power), Variant::FromDouble(88.1),
                      Variant::FromDouble(140.25), Variant::FromBoolean(false)});
      if (i % 50000 == 49999) db_->Commit();
    }
    t.Close();
  }
  // The database is closed before the session layer is finalized, and the files are removed last.
  ~VezFile() {
    db_.reset();
    vez::FinalizeSessionLayer();
    vez::bench::RemoveDatabaseFiles(path_);
  }

 private:
  std::string path_;
  std::unique_ptr<vez::TVEZDatabase> db_;
};

// A function-local static: built on the first call, destroyed at exit.
VezFile& Vez() {
  static VezFile file;
  return file;
}

class SqliteFile : public vez::bench::SqliteBenchFile {
 public:
  SqliteFile() : SqliteBenchFile("bench_select") {
    Exec(
        "CREATE TABLE Data (ID INTEGER PRIMARY KEY, MeasurementID REAL, Time REAL, Power REAL, "
        "Speed REAL, Torque REAL, IsError INTEGER);"
        "CREATE INDEX \"Primary\" ON Data (MeasurementID, Time);");
    // Prepared once and reset after each row. Speed, Torque and IsError are literals matching the
    // VEZ fill.
    sqlite3_stmt* insert = Prepare(
        "INSERT INTO Data (MeasurementID, Time, Power, Speed, Torque, IsError) "
        "VALUES (?, ?, ?, 88.1, 140.25, 0)");
    Exec("BEGIN");
    for (int i = 0; i < kRows; ++i) {
      const Reading r = MakeReading(i);
      sqlite3_bind_double(insert, 1, r.measurement);
      sqlite3_bind_double(insert, 2, r.time);
      sqlite3_bind_double(insert, 3, r.power);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }
};

SqliteFile& Sqlite() {
  static SqliteFile file;
  return file;
}

void BM_SelectWhereVEZ(benchmark::State& state, const char* sql, bool live, int expected) {
  // Builds the database before the loop, so the load is neither timed nor counted in written.
  Vez();
  std::int64_t rows = 0;
  std::int64_t written = 0;
  for (auto _ : state) {
    // Taken per iteration, so open, read and close all land in temp_bytes.
    const std::int64_t before = WrittenBytes();
    vez::TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetRequestLive(live);
    query.SetSQL(sql);
    query.Open();
    // Field references are looked up once per open instead of by name on every row.
    platform::Field& time = query.FieldByName("Time");
    platform::Field& power = query.FieldByName("Power");
    platform::Field& speed = query.FieldByName("Speed");
    platform::Field& torque = query.FieldByName("Torque");
    platform::Field& error = query.FieldByName("IsError");
    std::int64_t n = 0;
    // Every delivered row's five values are read, so a live cursor and a copied result table are
    // compared on the same work.
    for (query.First(); !query.Eof(); query.Next()) {
      benchmark::DoNotOptimize(time.AsFloat() + power.AsFloat() + speed.AsFloat() +
                               torque.AsFloat() + (error.AsBoolean() ? 1 : 0));
      ++n;
    }
    query.Close();
    written += WrittenBytes() - before;
    if (n != expected) state.SkipWithError("wrong row count");
    rows += n;
  }
  state.SetItemsProcessed(rows);
  // kAvgIterations divides the summed bytes by the iteration count.
  state.counters["temp_bytes"] =
      benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_SelectWhereVEZ, live, kWhereIndexed, true, kReadingsPerMeasurement)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectWhereVEZ, readonly, kWhereIndexed, false, kReadingsPerMeasurement)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectWhereVEZ, live_desc, kWhereIndexedDesc, true, kReadingsPerMeasurement)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectWhereVEZ, readonly_desc, kWhereIndexedDesc, false,
                  kReadingsPerMeasurement)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectWhereVEZ, scan, kWhereScan, true, kScanRows)
    ->Unit(benchmark::kMillisecond);

void BM_SelectWhereSQLite(benchmark::State& state, const char* sql, int expected) {
  SqliteFile& file = Sqlite();
  // Prepared once outside the loop, so only stepping is timed.
  sqlite3_stmt* select = file.Prepare(sql);
  std::int64_t rows = 0;
  for (auto _ : state) {
    std::int64_t n = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      double sum = 0;
      // Columns 2 to 5 are Time, Power, Speed and Torque; 0 and 1 (ID, MeasurementID) are not
      // read, and 6 is IsError.
      for (int c = 2; c <= 5; ++c)
        sum += sqlite3_column_double(select, c);
      benchmark::DoNotOptimize(sum + sqlite3_column_int(select, 6));
      ++n;
    }
    // The reset rewinds the statement so the next iteration runs it again from the first row.
    sqlite3_reset(select);
    if (n != expected) state.SkipWithError("wrong row count");
    rows += n;
  }
  sqlite3_finalize(select);
  state.SetItemsProcessed(rows);
}
BENCHMARK_CAPTURE(BM_SelectWhereSQLite, index, kWhereIndexed, kReadingsPerMeasurement)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectWhereSQLite, index_desc, kWhereIndexedDesc, kReadingsPerMeasurement)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SelectWhereSQLite, scan, kWhereScanSQLite, kScanRows)
    ->Unit(benchmark::kMillisecond);

}  // namespace
