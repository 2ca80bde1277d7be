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
// Counters, per iteration: syncs, reads, MiB_read and writes (for VEZ the
// calls through the engine's file seam, for SQLite the xSync, xRead and xWrite
// calls of a counting VFS over the default one), database and journal alike;
// peak_growth_MB the process's peak resident memory during the drop over the
// resident size before it (free heap given back to the system first),
// peak_rss_MB that peak itself.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "dbengine/sql/VEZSQLEngine.h"
#include "dbengine/storage/VEZDurability.h"

namespace {

using vez::bench::CopyDatabaseFile;
using vez::bench::RemoveDatabaseFiles;
using vez::bench::SqliteSyncs;
using vez::bench::SyncFile;
using SqliteConnection = vez::bench::SyncCountedSqliteConnection;

constexpr const char* kDatabase = "RVX_Drop";
constexpr const char* kTable = "Readings";

std::vector<int> DropRows() {
  return vez::bench::RowCountsFromEnv("RVX_BENCH_DROP_ROWS", {200000, 2000000});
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
      vez::bench::FillVezReadings(kDatabase, kTable, rows);
    }
    vez::FinalizeSessionLayer();
  });
}

const std::string& SqliteTemplate(int rows) {
  return TemplateFile("readings." + std::to_string(rows) + ".sqlite",
                      [rows](const std::string& path) {
                        SqliteConnection db(path,
                                            "PRAGMA page_size=4096; PRAGMA journal_mode=DELETE; "
                                            "PRAGMA synchronous=OFF;");
                        vez::bench::FillSqliteReadings(db, kTable, rows);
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

// The file calls of the drops, summed over the iterations.
struct FileCalls {
  std::int64_t syncs = 0, reads = 0, read_bytes = 0, writes = 0;
};

void Report(benchmark::State& state, std::int64_t rows, const FileCalls& calls,
            const PeakMemory& memory) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
  const auto per_drop = [](double n) {
    return benchmark::Counter(n, benchmark::Counter::kAvgIterations);
  };
  state.counters["syncs"] = per_drop(static_cast<double>(calls.syncs));
  state.counters["reads"] = per_drop(static_cast<double>(calls.reads));
  state.counters["MiB_read"] = per_drop(static_cast<double>(calls.read_bytes) / (1024.0 * 1024.0));
  state.counters["writes"] = per_drop(static_cast<double>(calls.writes));
  state.counters["peak_rss_MB"] = memory.peak_mb;
  state.counters["peak_growth_MB"] = memory.growth_mb;
}

void BM_DropReadingsVEZ(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string& source = VezTemplate(rows);
  const std::string path = vez::bench::BenchFilePath("bench_drop", "readings");
  vez::bench::CountingSeam();
  FileCalls calls;
  PeakMemory memory;
  for (auto _ : state) {
    state.PauseTiming();
    CopyDatabaseFile(source, path);
    auto db = OpenDatabase(path, vez::TVEZDurability::Full);
    const double resident = memory.Start();
    const vez::bench::SeamCounts before = vez::bench::Counts();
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
    const vez::bench::SeamCounts drop = vez::bench::Counts() - before;
    calls.syncs += drop.syncs;
    calls.reads += drop.reads;
    calls.read_bytes += drop.read_bytes;
    calls.writes += drop.writes;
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
  Report(state, rows, calls, memory);
}

void BM_DropReadingsSQLite(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string& source = SqliteTemplate(rows);
  const std::string path = vez::bench::BenchFilePath("bench_drop", "readings") + ".sqlite";
  FileCalls calls;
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
      const vez::bench::SqliteIoCounts io = vez::bench::SqliteIo();
      state.ResumeTiming();
      db.Exec(std::string("DROP TABLE ") + kTable);
      state.PauseTiming();
      calls.syncs += SqliteSyncs() - before;
      calls.reads += vez::bench::SqliteIo().reads - io.reads;
      calls.read_bytes += vez::bench::SqliteIo().read_bytes - io.read_bytes;
      calls.writes += vez::bench::SqliteIo().writes - io.writes;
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
  Report(state, rows, calls, memory);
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
