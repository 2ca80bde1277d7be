// A restructure (the table component's, and ALTER TABLE ... ADD through the
// SQL engine) under failures injected through the file seam while another
// program has the file open: a lock refused past the engine's wait, a write
// error, a full disk. Whatever fails, the table stays under its own name with
// all its rows in the process that ran it, and the next open of the file
// settles it to that one table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSession.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/api/VEZTableCopy.h"
#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZTableData.h"
#include "platform/core/Clock.h"
#include "platform/os/File.h"
#include "tests/common/FailingDatabaseSync.h"
#include "tests/common/VEZTestSQLEngine.h"
#include "tests/common/WorkerProcess.h"
#include "tests/common/WrappingFileSystem.h"
#include "tests/dbengine/api/SessionTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"

namespace vez::test {
namespace {

enum class Fault { kLockRefused, kWriteError, kFullDisk };

const char* NameOf(Fault fault) {
  switch (fault) {
    case Fault::kLockRefused:
      return "lock refused";
    case Fault::kWriteError:
      return "write error";
    case Fault::kFullDisk:
      return "full disk";
  }
  return "";
}

// The tables lock's tries: a lock refused this often in a row is held by
// another program past the engine's wait.
constexpr int kRefusals = 200;

void Arm(FaultPlan& plan, Fault fault, int n) {
  switch (fault) {
    case Fault::kLockRefused:
      plan.lock_fail_at = n;
      plan.lock_refusals = kRefusals;
      break;
    case Fault::kWriteError:
      plan.only_kind = true;
      plan.fail_at = n;
      break;
    case Fault::kFullDisk:
      plan.only_kind = true;
      plan.fail_at = n;
      plan.error = ENOSPC;
      plan.sticky = true;
      break;
  }
}

int CallsOf(const FaultPlan& plan, Fault fault) {
  return fault == Fault::kLockRefused ? plan.locks : plan.writes;
}

// Lowers the rows a copy writes per commit, so a small table's copy takes
// several commits.
class FewRowsPerCommit {
 public:
  explicit FewRowsPerCommit(std::int64_t rows) : was_(CopyRowsPerCommit()) {
    CopyRowsPerCommit() = rows;
  }
  ~FewRowsPerCommit() { CopyRowsPerCommit() = was_; }
  FewRowsPerCommit(const FewRowsPerCommit&) = delete;
  FewRowsPerCommit& operator=(const FewRowsPerCommit&) = delete;

 private:
  std::int64_t was_;
};

// Runs a hook before each byte-range lock call of this process's files, so a
// test can have another program take a lock at an exact point.
class LockHookFile : public platform::FileWrapper {
 public:
  LockHookFile(std::unique_ptr<platform::File> target, std::function<void()>& hook)
      : FileWrapper(std::move(target)), hook_(hook) {}
  bool LockRange(std::int64_t offset, std::int64_t count) override {
    if (hook_) hook_();
    return FileWrapper::LockRange(offset, count);
  }

 private:
  std::function<void()>& hook_;
};

class LockHookFileSystem : public test::WrappingFileSystem {
 public:
  std::function<void()> hook;

 private:
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<LockHookFile>(std::move(file), hook);
  }
};

// A disk that fills at the n-th write of this process: from then on a write
// that makes a file longer or falls on space the file never had allocated
// (a hole its growth by SetSize left) fails with ENOSPC, as on a real full
// disk. A file takes its space as it grows, as on a file system that can
// allocate: a growth is refused once the disk is full.
class HoleFullDiskFile : public platform::FileWrapper {
 public:
  HoleFullDiskFile(std::unique_ptr<platform::File> target, int& writes, int full_at)
      : FileWrapper(std::move(target)), writes_(writes), full_at_(full_at) {}
  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
    if (writes_++ >= full_at_ && !Allocated(offset, static_cast<std::int64_t>(count)))
      throw platform::EOSError(ENOSPC, "injected full disk");
    FileWrapper::WriteAt(offset, buffer, count);
  }
  void Truncate(std::int64_t size) override {
    const std::int64_t was = FileWrapper::Size();
    if (size <= was) {
      FileWrapper::Truncate(size);
      return;
    }
    if (writes_ >= full_at_) throw platform::EOSError(ENOSPC, "injected full disk");
    FileWrapper::Truncate(size);
    if (posix_fallocate(Descriptor(), static_cast<off_t>(was), static_cast<off_t>(size - was)) != 0)
      throw platform::EOSError(ENOSPC, "no space to allocate");
  }

 private:
  bool Allocated(std::int64_t offset, std::int64_t count) {
    if (offset + count > FileWrapper::Size()) return false;
    const off_t hole = lseek(Descriptor(), static_cast<off_t>(offset), SEEK_HOLE);
    return hole >= 0 && hole >= offset + count;
  }

  int& writes_;
  const int full_at_;
};

class HoleFullDiskFileSystem : public test::WrappingFileSystem {
 public:
  explicit HoleFullDiskFileSystem(int full_at) : full_at_(full_at) {}
  int writes = 0;

 private:
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<HoleFullDiskFile>(std::move(file), writes, full_at_);
  }
  const int full_at_;
};

// What a process finds under the name Runs.
struct Found {
  bool exists = false;
  bool new_form = false;
  TVEZRebuildState mark = TVEZRebuildState::None;
  std::vector<RunsRow> rows;
  std::vector<std::string> tables;
  std::string error;
};

enum class Route { kTableComponent, kAlterTable };

class RestructureFaultTest : public SessionLayerTest {
 protected:
  static constexpr int kRows = 30;

  void TearDown() override {
    tables_.clear();
    SessionLayerTest::TearDown();
  }

  TVEZTable& NewTable(const std::string& name, const std::string& database) {
    tables_.push_back(std::make_unique<TVEZTable>());
    tables_.back()->SetDatabaseName(database);
    tables_.back()->SetTableName(name);
    return *tables_.back();
  }

  // Runs (ID, TrialID, Name) with n rows, in a new file.
  void MakeRuns(const std::string& name, const std::string& file, int n) {
    auto database = MakeSharedDatabase(name, file);
    database->CreateDatabase();
    CreateOldRuns(NewTable("Runs", name), n);
    tables_.clear();
  }

  // Adds a Comments column; on_after runs once the rows are copied (the
  // table component's path only). True when the restructure reports success.
  bool Restructure(Route path, const std::string& name, std::string& log,
                   const std::function<void()>& on_after = {}) {
    try {
      if (path == Route::kAlterTable) {
        TVEZQuery query;
        query.SetDatabaseName(name);
        query.SetSQL("ALTER TABLE Runs ADD (Comments VARCHAR(500))");
        query.Prepare();
        query.ExecSQL();
        return true;
      }
      TVEZTable& runs = NewTable("Runs", name);
      runs.Open();
      runs.Close();
      runs.RestructureFieldDefs().Add("Comments", aftString, 500, false);
      if (on_after) runs.AfterRestructure = [&](platform::DataSet&) { on_after(); };
      const bool result = runs.RestructureTable(log);
      if (runs.TableName() != "Runs") log += "[the component lost its name]";
      return result;
    } catch (const std::exception& e) {
      log += e.what();
      return false;
    }
  }

  Found Find(const std::string& name) {
    Found found;
    try {
      TVEZDatabase* database = nullptr;
      TVEZTable& check = NewTable("Runs", name);
      check.SetIndexName("Primary");
      check.Open();
      database = check.Database();
      found.exists = true;
      found.new_form = check.FindField("Comments") != nullptr;
      found.mark = check.Handle()->TableData()->RebuildState();
      found.rows = RunsRowsOf(check);
      if (database != nullptr) database->GetTablesList(found.tables);
      check.Close();
    } catch (const std::exception& e) {
      found.error = e.what();
    }
    tables_.clear();
    return found;
  }

  // With another program holding the file open, runs f on this process's
  // connection (kept open, with that durability), opened through a faulty
  // file system under a fake clock: every write and lock of it passes
  // through the plan. Then what this process finds.
  Found WhileShared(const std::string& name, const std::string& file, TVEZDurability durability,
                    const std::function<void(FaultPlan&)>& f) {
    OtherProgram other(file, "OtherProgram", "OtherProgramDb");
    FaultFileSystem faults;
    platform::ScopedFileSystem scope(faults);
    platform::FakeClock clock;
    platform::ScopedClock installed(clock);
    auto database = MakeSharedDatabase(name, file);
    database->SetKeepConnection(true);
    database->SetDurability(durability);
    database->Open();
    f(faults.plan);
    Found in_process = Find(name);
    database.reset();
    return in_process;
  }

  // The file as a new process finds it: settled to Runs alone, with its
  // rows and unmarked.
  Found FindSettled(const std::string& name, const std::string& file, int rows) {
    FinalizeSessionLayer();
    auto database = MakeSharedDatabase(name, file);
    Found next = Find(name);
    EXPECT_EQ(next.tables, std::vector<std::string>{"Runs"});
    EXPECT_EQ(next.rows, OldRunsRows(rows)) << next.error;
    EXPECT_EQ(next.mark, TVEZRebuildState::None);
    database.reset();
    FinalizeSessionLayer();
    return next;
  }

  struct Tally {
    int runs = 0;
    int stood = 0;
    int undone = 0;
    int lost_in_process = 0;
    // Runs whose partly built table was set aside under an old copy's name
    // (the disk too full to delete it), for the next open to delete.
    int set_aside = 0;
  };

  // One restructure with the fault armed at call n of its kind. Returns
  // false once n is past the calls the restructure makes.
  bool RunOnce(Route path, Fault fault, int n, int index, Tally& tally) {
    const std::string name = "Sweep" + std::to_string(index);
    const std::string file = Path(name + ".vez");
    MakeRuns(name, file, kRows);
    std::string log;
    bool result = false;
    bool reached = false;
    // With its journal (without syncs, to run fast).
    const Found in_process = WhileShared(name, file, TVEZDurability::Normal, [&](FaultPlan& plan) {
      const int before = CallsOf(plan, fault);
      Arm(plan, fault, before + n);
      result = Restructure(path, name, log);
      reached = CallsOf(plan, fault) > before + n;
    });
    SCOPED_TRACE(std::string(NameOf(fault)) + " at call " + std::to_string(n) + ": " + log);
    if (!reached) return false;
    ++tally.runs;
    const bool rows_whole = in_process.exists && in_process.rows == OldRunsRows(kRows);
    // Also on a full disk, whose failure refuses every write that grows a
    // file: the disk is still full while the process looks.
    if (!rows_whole) {
      ++tally.lost_in_process;
      ADD_FAILURE() << "in process: " << in_process.error << " rows " << in_process.rows.size();
    }
    if (result) {
      EXPECT_TRUE(in_process.new_form);
    }
    (in_process.new_form ? tally.stood : tally.undone)++;
    if (in_process.tables.size() > 1) ++tally.set_aside;

    // The file as a new process finds it, with room on the disk again.
    const Found next = FindSettled(name, file, kRows);
    if (rows_whole) {
      EXPECT_EQ(next.new_form, in_process.new_form);
    }
    return true;
  }

  void Sweep(Route path, Fault fault) {
    const TScopedSQLEngine sql;
    const FewRowsPerCommit rows_per_commit(8);
    Tally tally;
    int index = 0;
    // Every call near the start and the end, a spread in between.
    for (int n = 0;; n += n < 40 ? 1 : 7) {
      if (!RunOnce(path, fault, n, index++, tally)) break;
      if (HasFailure()) break;
    }
    std::cout << NameOf(fault) << ": " << tally.runs << " runs, " << tally.stood << " stood, "
              << tally.undone << " undone, " << tally.lost_in_process
              << " left the table without its rows in the process, " << tally.set_aside
              << " set the partly built table aside\n";
    EXPECT_GT(tally.runs, 10);
    EXPECT_GT(tally.stood, 0);
    EXPECT_GT(tally.undone, 0);
    // A full disk refuses the partly built table's delete, whose pages the
    // next open's settle gives back instead of leaving them taken for good.
    if (fault == Fault::kFullDisk) {
      EXPECT_GT(tally.set_aside, 0);
    }
  }

  std::vector<std::unique_ptr<TVEZTable>> tables_;
};

class RestructureFaultSweep : public RestructureFaultTest,
                              public ::testing::WithParamInterface<std::tuple<Route, Fault>> {};

TEST_P(RestructureFaultSweep, TableStaysWholeUnderItsNameAndTheNextOpenSettlesIt) {
  Sweep(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, RestructureFaultSweep,
    ::testing::Combine(::testing::Values(Route::kTableComponent, Route::kAlterTable),
                       ::testing::Values(Fault::kLockRefused, Fault::kWriteError,
                                         Fault::kFullDisk)),
    [](const auto& info) {
      std::string name = std::get<0>(info.param) == Route::kTableComponent ? "Table" : "Alter";
      switch (std::get<1>(info.param)) {
        case Fault::kLockRefused:
          return name + "LockRefused";
        case Fault::kWriteError:
          return name + "WriteError";
        case Fault::kFullDisk:
          return name + "FullDisk";
      }
      return name;
    });

// At full durability, each database sync of a restructure refused in turn,
// and with it every later write (the undo's): the commit that raised is
// settled before the restructure answers, or by the next operation once the
// disk works. Then the process opens the table under its name with all its
// rows, in its old or its new form, and so does a new process.
TEST_F(RestructureFaultTest, EachSyncRefusedLeavesTheTableOpenableUnderItsName) {
  const FewRowsPerCommit rows_per_commit(8);
  int runs = 0, stood = 0;
  for (int k = 0;; ++k) {
    const std::string name = "Synced" + std::to_string(k);
    const std::string file = Path(name + ".vez");
    MakeRuns(name, file, kRows);
    std::string log;
    bool reached = false;
    Found in_process;
    {
      test::FailingDatabaseSync disk;
      platform::ScopedFileSystem scope(disk);
      auto database = MakeSharedDatabase(name, file);
      database->SetKeepConnection(true);
      database->SetDurability(TVEZDurability::Full);
      database->Open();
      disk.ArmAtSync(k);
      Restructure(Route::kTableComponent, name, log);
      reached = disk.Failures() > 0;
      disk.Disarm();
      in_process = Find(name);
      try {
        database->Close();
      } catch (const std::exception& e) {
        log += std::string(" [close: ") + e.what() + "]";
      }
      database.reset();
    }
    if (!reached) break;
    SCOPED_TRACE("sync " + std::to_string(k) + " refused: " + log);
    ++runs;
    EXPECT_TRUE(in_process.exists) << in_process.error;
    EXPECT_EQ(in_process.rows, OldRunsRows(kRows)) << in_process.error;
    if (in_process.new_form) ++stood;
    const Found next = FindSettled(name, file, kRows);
    EXPECT_EQ(next.new_form, in_process.new_form);
    if (HasFailure()) break;
  }
  std::cout << runs << " syncs refused in turn, " << stood << " left the table restructured\n";
  EXPECT_GT(runs, 2);
}

// The tables lock, held by another program past the engine's wait from a
// lock call after the rows are copied (each in turn: the old copy's delete,
// the leftover query, the mark's clearing): the finished table is kept, a
// restructure whose old copy could not go says so (false, the cause in the
// log), and the next open deletes the old copy and the mark.
TEST_F(RestructureFaultTest, TablesLockRefusedAfterTheCopyKeepsTheFinishedTable) {
  constexpr int kMany = 50;
  int copies_left = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("refused from lock call " + std::to_string(k) + " after the copy");
    const std::string name = "Late" + std::to_string(k);
    const std::string file = Path(name + ".vez");
    MakeRuns(name, file, kMany);
    std::string log;
    bool result = false;
    bool reached = false;
    const Found in_process = WhileShared(name, file, TVEZDurability::Off, [&](FaultPlan& plan) {
      result = Restructure(Route::kTableComponent, name, log, [&] {
        plan.lock_fail_at = plan.locks + k;
        plan.lock_refusals = kRefusals;
      });
      reached = plan.locks > plan.lock_fail_at;
    });
    if (!reached) break;
    // An old copy that could not go is reported, the restructure standing.
    const bool copy_left = log.find("Cannot delete table due to error") != std::string::npos;
    EXPECT_EQ(result, !copy_left) << log;
    copies_left += copy_left ? 1 : 0;
    EXPECT_TRUE(in_process.new_form) << in_process.error;
    EXPECT_EQ(in_process.rows, OldRunsRows(kMany));
    EXPECT_TRUE(FindSettled(name, file, kMany).new_form);
    if (HasFailure()) break;
  }
  EXPECT_GT(copies_left, 0);
}

// One lock byte refused once, at each lock call of the restructure in turn
// (another program's brief lock on a table's byte is refused at once, 20203):
// the table keeps its rows in the process, and a restructure that reports
// failure while the file keeps the new form says, in its error, that the table
// was restructured (or, in its log, that only the old copy could not go).
TEST_F(RestructureFaultTest, AnErrorAfterTheNewTableStandsSaysItWasRestructured) {
  const TScopedSQLEngine sql;
  const FewRowsPerCommit rows_per_commit(8);
  int index = 0;
  for (const Route path : {Route::kTableComponent, Route::kAlterTable}) {
    int runs = 0;
    int said_restructured = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE("lock call " + std::to_string(k) + " refused once" +
                   (path == Route::kTableComponent ? " in the table component" : " in ALTER"));
      const std::string name = "Once" + std::to_string(index++);
      const std::string file = Path(name + ".vez");
      MakeRuns(name, file, kRows);
      std::string log;
      bool result = false;
      bool reached = false;
      const Found in_process =
          WhileShared(name, file, TVEZDurability::Normal, [&](FaultPlan& plan) {
            plan.lock_fail_at = plan.locks + k;
            plan.lock_refusals = 1;
            result = Restructure(path, name, log);
            reached = plan.locks > plan.lock_fail_at;
          });
      if (!reached) break;
      ++runs;
      EXPECT_EQ(in_process.rows, OldRunsRows(kRows)) << in_process.error << "; " << log;
      const Found next = FindSettled(name, file, kRows);
      const bool says_restructured = log.find("was restructured") != std::string::npos;
      if (says_restructured) ++said_restructured;
      if (result || says_restructured) {
        EXPECT_TRUE(next.new_form) << log;
      } else if (next.new_form) {
        EXPECT_NE(log.find("Cannot delete table due to error"), std::string::npos) << log;
      }
      if (HasFailure()) return;
    }
    std::cout << runs << " runs, " << said_restructured
              << " raised after the new table stood and said so\n";
    EXPECT_GT(runs, 10);
    EXPECT_GT(said_restructured, 0);
  }
}

// Another program takes the tables lock or the header lock at a lock call of
// the restructure (each in turn) and holds it past the engine's wait, until
// the restructure has returned. It never finds Runs missing then: the table
// stands under its name, or the half-built one refuses it (20251). This
// process finds Runs whole at once, and so does the other program after it;
// the next open alone settles the file.
TEST_F(RestructureFaultTest, ALockHeldByAnotherProgramNeverLeavesTheTableMissing) {
  const TScopedSQLEngine sql;
  const FewRowsPerCommit rows_per_commit(8);
  const std::string whole = "ok " + std::to_string(kRows);
  int index = 0;
  for (const Route path : {Route::kTableComponent, Route::kAlterTable}) {
    for (const char* lock : {"locktables", "lockheader"}) {
      int runs = 0;
      int refused_meanwhile = 0;
      for (int k = 0;; k += k < 40 ? 1 : 5) {
        SCOPED_TRACE(std::string(lock) + " from lock call " + std::to_string(k) +
                     (path == Route::kTableComponent ? " of the table component" : " of ALTER"));
        const std::string name = "Held" + std::to_string(index++);
        const std::string file = Path(name + ".vez");
        MakeRuns(name, file, kRows);
        WorkerProcess other(VEZ_RESTRUCTURE_WORKER, {file, "hold"});
        other.AwaitEvent("started");
        bool holding = false;
        std::string log;
        {
          LockHookFileSystem hooked;
          platform::ScopedFileSystem scope(hooked);
          platform::FakeClock clock;
          platform::ScopedClock installed(clock);
          auto database = MakeSharedDatabase(name, file);
          database->SetKeepConnection(true);
          database->Open();
          int calls = 0;
          // From call k on, until the other program has the lock (it cannot
          // while this process holds it).
          hooked.hook = [&] {
            if (!holding && calls++ >= k) holding = other.Call(lock) == "ok 1";
          };
          Restructure(path, name, log);
          hooked.hook = nullptr;
          if (!holding) break;
          ++runs;
          // What the restructure left, as the other program finds it.
          EXPECT_EQ(other.Call("unlock"), "ok");
          const std::string seen = other.Call("look");
          EXPECT_TRUE(seen == whole || seen.rfind("err 20251 ", 0) == 0) << seen << "; " << log;
          if (seen != whole) ++refused_meanwhile;
          const Found in_process = Find(name);
          EXPECT_EQ(in_process.rows, OldRunsRows(kRows)) << in_process.error << "; " << log;
          EXPECT_EQ(other.Call("look"), whole);
          database.reset();
        }
        other.Exit();
        FindSettled(name, file, kRows);
        if (HasFailure()) return;
      }
      std::cout << lock << ": " << runs << " runs, " << refused_meanwhile
                << " left the table refused as half built while the lock was held\n";
      EXPECT_GT(runs, 10);
    }
  }
}

// A disk that fills at each write of the restructure in turn, its failures
// falling inside the file too (space its growth did not allocate): the
// process keeps the table usable under its name with all its rows, and the
// next open with room settles the file.
TEST_F(RestructureFaultTest, AFullDiskInsideTheFileLeavesTheTableUsableInTheProcess) {
  const TScopedSQLEngine sql;
  const FewRowsPerCommit rows_per_commit(8);
  int index = 0;
  for (const Route path : {Route::kTableComponent, Route::kAlterTable}) {
    int runs = 0;
    for (int n = 0;; n += n < 40 ? 1 : 7) {
      SCOPED_TRACE("disk full from write " + std::to_string(n) +
                   (path == Route::kTableComponent ? " of the table component" : " of ALTER"));
      const std::string name = "Hole" + std::to_string(index++);
      const std::string file = Path(name + ".vez");
      MakeRuns(name, file, kRows);
      std::string log;
      bool reached = false;
      Found in_process;
      {
        OtherProgram other(file, "OtherProgram", "OtherProgramDb");
        // Outlives the database, whose files it wraps until they close.
        HoleFullDiskFileSystem full(0);
        auto database = MakeSharedDatabase(name, file);
        database->SetKeepConnection(true);
        database->SetDurability(TVEZDurability::Normal);
        {
          platform::ScopedFileSystem scope(full);
          database->Open();
          full.writes = -n;
          Restructure(path, name, log);
          reached = full.writes > 0;
          if (reached) in_process = Find(name);
        }
        // Room again for the close.
        full.writes = std::numeric_limits<int>::min() / 2;
        database.reset();
      }
      if (!reached) break;
      ++runs;
      EXPECT_EQ(in_process.rows, OldRunsRows(kRows)) << in_process.error << "; " << log;
      FindSettled(name, file, kRows);
      if (HasFailure()) return;
    }
    EXPECT_GT(runs, 10);
  }
}

}  // namespace
}  // namespace vez::test
