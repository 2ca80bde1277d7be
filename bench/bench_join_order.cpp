// A seven-table comma-list join written in an awkward order, through the
// query component on a disk database, beside SQLite 3 in the same run. Seven
// tables T1..T7 of kRows rows (ID = i, Ref = (7 i + 3) mod kRows, a
// permutation, V = i mod 100), no indexes on either side. The WHERE links
// T1, T4 and T5 to T7, T6 to T4, T2 to T6 and T3 to T5, so taken from the
// left T2 and T3 have no partner among the tables before them. Every key
// pairs once: the result is the kRows / 2 rows of T1 with V < 50. Each
// iteration opens the query, reads every row's values to the end and closes
// it; items are rows delivered.
//
//   BM_JoinOrderVEZ     the statement through the query component (not live)
//   BM_JoinOrderSQLite  the same statement, every row stepped and read
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/BenchDiskFiles.h"
#include "bench/BenchSqliteFile.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/sql/VEZSQLEngine.h"
#include "dbengine/storage/VEZDurability.h"

namespace {

using platform::Variant;

constexpr int kTables = 7;
constexpr int kRows = 20000;
constexpr int kResultRows = kRows / 2;
constexpr const char* kJoin =
    "SELECT T1.V, T2.V, T3.V, T4.V, T5.V, T6.V, T7.V FROM T1, T2, T3, T4, T5, T6, T7 "
    "WHERE T1.Ref = T7.ID AND T2.ID = T6.Ref AND T3.Ref = T5.ID AND T4.ID = T7.Ref "
    "AND T5.Ref = T7.ID AND T6.ID = T4.Ref AND T1.V < 50";

std::int32_t RefOf(std::int32_t i) {
  return static_cast<std::int32_t>((7 * static_cast<std::int64_t>(i) + 3) % kRows);
}

class VezFile {
 public:
  VezFile() : path_(vez::bench::BenchFilePath("bench_join_order", "")) {
    vez::RegisterSQLEngine();
    vez::bench::RemoveDatabaseFiles(path_);
    db_ = std::make_unique<vez::TVEZDatabase>();
    db_->SetDatabaseName("RVX_Database");
    db_->SetDatabaseFileName(path_);
    db_->SetDurability(vez::TVEZDurability::Off);
    db_->CreateDatabase();
    db_->Open();
    for (int n = 1; n <= kTables; ++n) {
      vez::TVEZTable t;
      t.SetDatabaseName("RVX_Database");
      t.SetTableName("T" + std::to_string(n));
      t.FieldDefs().Add("ID", platform::ftInteger);
      t.FieldDefs().Add("Ref", platform::ftInteger);
      t.FieldDefs().Add("V", platform::ftInteger);
      t.CreateTable();
      t.Open();
      db_->StartTransaction();
      for (std::int32_t i = 0; i < kRows; ++i)
        t.AppendRecord({Variant::FromInteger(i), Variant::FromInteger(RefOf(i)),
                        Variant::FromInteger(i % 100)});
      db_->Commit();
      t.Close();
    }
  }
  ~VezFile() {
    db_.reset();
    vez::FinalizeSessionLayer();
    vez::bench::RemoveDatabaseFiles(path_);
  }

 private:
  std::string path_;
  std::unique_ptr<vez::TVEZDatabase> db_;
};

VezFile& Vez() {
  static VezFile file;
  return file;
}

class SqliteFile : public vez::bench::SqliteBenchFile {
 public:
  SqliteFile() : SqliteBenchFile("bench_join_order") {
    for (int n = 1; n <= kTables; ++n) {
      const std::string name = "T" + std::to_string(n);
      Exec("CREATE TABLE " + name + " (ID INTEGER, Ref INTEGER, V INTEGER)");
      sqlite3_stmt* insert = Prepare("INSERT INTO " + name + " VALUES (?, ?, ?)");
      Exec("BEGIN");
      for (std::int32_t i = 0; i < kRows; ++i) {
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_int(insert, 2, RefOf(i));
        sqlite3_bind_int(insert, 3, i % 100);
        if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert");
        sqlite3_reset(insert);
      }
      Exec("COMMIT");
      sqlite3_finalize(insert);
    }
  }
};

SqliteFile& Sqlite() {
  static SqliteFile file;
  return file;
}

void BM_JoinOrderVEZ(benchmark::State& state) {
  Vez();
  std::int64_t rows = 0;
  for (auto _ : state) {
    vez::TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetSQL(kJoin);
    query.Open();
    std::int64_t n = 0;
    for (query.First(); !query.Eof(); query.Next()) {
      std::int64_t sum = 0;
      for (int c = 0; c < kTables; ++c)
        sum += query.Fields(c).AsInteger();
      benchmark::DoNotOptimize(sum);
      ++n;
    }
    query.Close();
    if (n != kResultRows) state.SkipWithError("wrong row count");
    rows += n;
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_JoinOrderVEZ)->Unit(benchmark::kMillisecond);

void BM_JoinOrderSQLite(benchmark::State& state) {
  SqliteFile& file = Sqlite();
  sqlite3_stmt* select = file.Prepare(kJoin);
  std::int64_t rows = 0;
  for (auto _ : state) {
    std::int64_t n = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::int64_t sum = 0;
      for (int c = 0; c < kTables; ++c)
        sum += sqlite3_column_int(select, c);
      benchmark::DoNotOptimize(sum);
      ++n;
    }
    sqlite3_reset(select);
    if (n != kResultRows) state.SkipWithError("wrong row count");
    rows += n;
  }
  sqlite3_finalize(select);
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_JoinOrderSQLite)->Unit(benchmark::kMillisecond);

}  // namespace
