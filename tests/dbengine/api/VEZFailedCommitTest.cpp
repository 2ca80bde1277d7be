// Changes whose commit fails: a batch of copied rows, the batch of an SQL
// INSERT, UPDATE or DELETE, and the table operations (delete, rename, index
// drop) with a failure at each write or sync of their commit, or with reads
// failing. What raised is not done, in the session as in the file: the
// session's next commit stores nothing of it, and the file reopened says
// what the session said.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "dbengine/storage/VEZKeyPath.h"
#include "dbengine/storage/VEZTableLockManager.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "tests/common/FailingDatabaseSync.h"
#include "tests/common/NativeError.h"
#include "tests/common/VEZTestSQLEngine.h"
#include "tests/common/WorkerProcess.h"
#include "tests/common/WrappingFileSystem.h"
#include "tests/dbengine/api/SessionTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"
#include "tests/dbengine/storage/TableTestSupport.h"

namespace vez::test {
namespace {

using platform::Variant;

// A table as a session or a reopened file shows it.
struct TableView {
  std::int64_t rows = 0;
  std::vector<std::string> indexes;
  bool operator==(const TableView&) const = default;
};
void PrintTo(const TableView& view, std::ostream* os) {
  *os << view.rows << " rows, indexes";
  for (const std::string& index : view.indexes)
    *os << " " << index;
}
using FileView = std::map<std::string, TableView>;

// Every file goes through faults_, so a file opened before a failure is
// armed sees it too.
class FailedCommitTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    scope_ = std::make_unique<platform::ScopedFileSystem>(faults_);
  }
  void TearDown() override {
    CloseAll();
    scope_.reset();
    SessionLayerTest::TearDown();
  }

  // The k-th mutation (write, truncate or sync; only writes when the plan
  // says so) from now fails.
  void FailMutation(int k) { faults_.plan.fail_at = k < 0 ? -1 : faults_.plan.mutations + k; }
  // The reads from the k-th from now fail, count of them.
  void FailReads(int k, int count) {
    faults_.plan.fail_read_at = k < 0 ? -1 : faults_.plan.reads + k;
    faults_.plan.read_failures = count;
  }
  void NoFailures() {
    FailMutation(-1);
    FailReads(-1, 0);
  }

  void OpenFile(const std::string& file, TVEZDurability durability) {
    file_ = file;
    db_ = MakeDatabase("Db", file);
    db_->SetDurability(durability);
    db_->SetMultiUser(true);
    db_->SetKeepConnection(true);
    db_->SetSilentMode(true);
    if (!std::filesystem::exists(file))
      db_->CreateDatabase();
    else
      db_->Open();
  }
  void CloseAll() {
    tables_.clear();
    db_.reset();
    FinalizeSessionLayer();
  }
  // As a new process finds it.
  void Reopen() {
    const TVEZDurability durability = db_->Durability();
    CloseAll();
    OpenFile(file_, durability);
  }

  TVEZTable& NewTable(const std::string& name) {
    tables_.push_back(std::make_unique<TVEZTable>());
    TVEZTable& t = *tables_.back();
    t.SetDatabaseName("Db");
    t.SetTableName(name);
    return t;
  }

  // Runs: ID, TrialID, Name; Primary on ID and ByTrial on TrialID; n rows
  // written in one commit.
  void MakeRuns(const std::string& name, int n) {
    TVEZTable& t = NewTable(name);
    t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    t.FieldDefs().Add("TrialID", platform::ftInteger);
    t.FieldDefs().Add("Name", platform::ftString, 30);
    t.IndexDefs().Add("Primary", "ID", 0);
    t.IndexDefs().Add("ByTrial", "TrialID", 0);
    t.CreateTable();
    t.Open();
    t.Handle()->BeginBatchUpdate();
    for (int i = 1; i <= n; ++i)
      t.AppendRecord({Variant::Null(), Variant::FromInteger(i % 97),
                      Variant::FromString("run " + std::to_string(i))});
    t.Handle()->EndBatchUpdate();
    t.Close();
  }

  // The session's next commit: a new table, one row in it.
  void NextCommit() {
    TVEZTable& t = NewTable("Next");
    t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    t.FieldDefs().Add("Note", platform::ftString, 20);
    t.IndexDefs().Add("Primary", "ID", 0);
    t.CreateTable();
    t.Open();
    t.AppendRecord({Variant::Null(), Variant::FromString("next")});
    t.Close();
  }

  // The session has nothing pending and shows expected; its next commit
  // stores no more than that and Next, in the session and in the file
  // reopened.
  void ExpectSessionHolds(const FileView& expected) {
    EXPECT_EQ(DirtyPages(), 0);
    EXPECT_EQ(View(), expected);
    ExpectNextCommitStored(expected);
  }

  // The session's next commit stores no more than expected and Next, in the
  // session and in the file reopened.
  void ExpectNextCommitStored(FileView expected) {
    NextCommit();
    expected["Next"] = {1, {"Primary"}};
    EXPECT_EQ(View(), expected);
    Reopen();
    EXPECT_EQ(View(), expected);
  }

  // The engine's error f raises, 0 when none: a post reports it through the
  // dataset's error, whose message ends with it (-1 when it does not).
  static std::int32_t AnswerOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const EVEZException& e) {
      return e.NativeError();
    } catch (const std::exception& e) {
      const std::string message = e.what();
      const std::size_t at = message.rfind("Native error: ");
      return at == std::string::npos ? -1 : std::stoi(message.substr(at + 14));
    }
    return 0;
  }

  std::int32_t SessionID() const { return LocalHandle(*db_).SessionID; }
  // Pages the file's maps show taken, less those held in the reserve.
  std::int32_t PagesInUse() const {
    TVEZDiskPageManager& pm = *DiskData(*db_).DiskPageManager();
    pm.ReadDBHeader();
    std::int32_t used = 0;
    for (std::int32_t p = 0; p < pm.DBHeader().TotalPageCount; ++p)
      if (pm.FreeSpaceManager()->GetPageUsageFromPFS(p)) ++used;
    return used - static_cast<std::int32_t>(pm.ReservedPages().size());
  }
  std::int32_t DirtyPages() const {
    const auto* dirty = DiskData(*db_).DiskPageManager()->SessionDirtyPages(SessionID());
    return dirty == nullptr ? 0 : dirty->Count();
  }

  // Where each commit begins among the writes logged from first on, as
  // offsets from first: the journal's write, then the database header's
  // (a page allocation writes its page first).
  std::vector<int> CommitStarts(std::size_t first) const {
    const FaultPlan& plan = faults_.plan;
    std::vector<int> starts;
    for (std::size_t i = first; i + 1 < plan.write_paths.size(); ++i)
      if (plan.write_paths[i].ends_with("-journal") && plan.write_paths[i + 1] == file_ &&
          plan.write_log[i + 1].first == 0)
        starts.push_back(static_cast<int>(i - first));
    return starts;
  }

  // Every table with its row count and index names; each table passes the
  // B-tree walks of its indexes and of its record pages.
  FileView View() {
    FileView view;
    std::vector<std::string> names;
    db_->GetTablesList(names);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      TVEZTable& t = NewTable(name);
      TableView table;
      EXPECT_NO_THROW({
        t.Open();
        CheckIntegrity(t);
        for (t.First(); !t.Eof(); t.Next())
          ++table.rows;
        auto* data = static_cast<TVEZDiskTableData*>(t.Handle()->TableData());
        const TVEZIndexDefs& defs = data->IndexManager()->IndexDefs();
        for (std::int32_t i = 0; i < defs.GetCount(); ++i)
          table.indexes.push_back(defs.GetDef(i)->Name);
        std::sort(table.indexes.begin(), table.indexes.end());
        t.Close();
      });
      view[name] = table;
    }
    return view;
  }

  static void CheckIntegrity(TVEZTable& t) {
    TVEZCursor& cursor = *t.Handle();
    auto& table = dynamic_cast<TVEZDiskTableData&>(*cursor.TableData());
    TVEZLockGuard guard(table);
    const std::int32_t session = TVEZTableData::SessionIDOf(&cursor);
    CheckIndexIntegrity(table, session);
    table.DiskRecordManager()->RecordPageIndex().CheckIntegrity(session);
    table.DiskRecordManager()->ValidateRecordPageIndex(session);
  }

  FaultFileSystem faults_;
  std::unique_ptr<platform::ScopedFileSystem> scope_;
  std::string file_;
  std::unique_ptr<TVEZDatabase> db_;
  std::vector<std::unique_ptr<TVEZTable>> tables_;
};

// ---------------------------------------------------------------------------
// A batch whose commit fails

struct BatchPath {
  const char* name;
  // Copies Runs (25,000 rows); on_progress sees the percentage done.
  std::function<void(TVEZTable& runs, const std::function<void(int)>& on_progress)> copy;
  // The tables left, with their rows, when the second batch's commit failed.
  FileView expected;
};

std::vector<BatchPath> BatchPaths() {
  const std::vector<std::string> runs_indexes{"ByTrial", "Primary"};
  return {
      {"CopyTable",
       [](TVEZTable& runs, const std::function<void(int)>& on_progress) {
         runs.OnCopyProgress = [on_progress](platform::DataSet&, int percent, bool&) {
           on_progress(percent);
         };
         runs.CopyTable("Copy", "", "");
       },
       // Rows committed before the failure stay, as a row-by-row copy keeps them.
       {{"Copy", {10000, runs_indexes}}, {"Runs", {25000, runs_indexes}}}},
      {"RestructureTable",
       [](TVEZTable& runs, const std::function<void(int)>& on_progress) {
         runs.Open();
         runs.Close();
         runs.RestructureFieldDefs().Add("Comments", aftString, 100, false);
         runs.OnRestructureProgress = [on_progress](platform::DataSet&, int percent, bool&) {
           on_progress(percent);
         };
         std::string log;
         runs.RestructureTable(log);
       },
       {{"Runs", {25000, runs_indexes}}}},
  };
}

class FailedBatchTest : public FailedCommitTest, public ::testing::WithParamInterface<BatchPath> {};

TEST_P(FailedBatchTest, LeavesNothingInTheSessionAndTheNextTableSound) {
  const BatchPath& path = GetParam();
  FaultPlan& plan = faults_.plan;
  // Copies 25,000 rows; from 60 % on (after the first batch's commit) the
  // writes are logged, and the fail_after-th of them fails. Returns the
  // index of the first logged write.
  auto copy = [&](const std::string& file, int fail_after) {
    CloseAll();
    OpenFile(Path(file), TVEZDurability::Normal);
    MakeRuns("Runs", 25000);
    std::size_t first_write = 0;
    bool armed = false;
    try {
      path.copy(NewTable("Runs"), [&](int percent) {
        if (armed || percent < 60) return;
        armed = true;
        first_write = plan.write_paths.size();
        FailMutation(fail_after);
      });
    } catch (const std::exception&) {
    }
    NoFailures();
    EXPECT_TRUE(armed);
    return first_write;
  };
  // A clean copy shows where the second batch's commit begins: its journal
  // write, then the database header (a page allocation writes its page
  // first).
  const std::vector<int> starts = CommitStarts(copy("clean.vez", -1));
  ASSERT_FALSE(starts.empty());
  const int commit_write = starts.front();
  plan.only_kind = true;
  plan.kind = FaultPlan::Op::kWrite;
  const std::size_t first = copy("batch.vez", commit_write);
  ASSERT_TRUE(
      plan.write_paths[first + static_cast<std::size_t>(commit_write)].ends_with("-journal"));
  EXPECT_EQ(DirtyPages(), 0);
  // A new table takes whatever pages are free now, and its rows are the
  // session's next commits.
  ExpectNextCommitStored(path.expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, FailedBatchTest, ::testing::ValuesIn(BatchPaths()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// An SQL statement whose batch commit fails

struct SQLBatchCase {
  const char* name;
  const char* sql;
  // Whether the disk is full from the failed write on (every later write
  // that makes a file longer fails too), or only that write fails.
  bool full_disk;
  // Whether the statement raises: UPDATE tries a failed pass again.
  bool raises;
  // Runs (3,000 rows) and Copy (empty) once the statement is over.
  FileView expected;
  // What the statement added to the sum of Runs' TrialID.
  std::int64_t trial_shift;
};

std::vector<SQLBatchCase> SQLBatchCases() {
  const std::vector<std::string> runs_indexes{"ByTrial", "Primary"};
  const FileView before{{"Copy", {0, runs_indexes}}, {"Runs", {3000, runs_indexes}}};
  return {
      {"Insert", "INSERT INTO Copy (TrialID, Name) SELECT TrialID, Name FROM Runs", false, true,
       before, 0},
      // Each pass fails (the first at its commit's journal write, the later
      // ones at their first write that makes a file longer); the last one's
      // error is raised.
      {"Update", "UPDATE Runs SET TrialID = TrialID + 1000", true, true, before, 0},
      // The second pass stores the change once.
      {"UpdateTriedAgain", "UPDATE Runs SET TrialID = TrialID + 1000", false, false, before,
       3000 * 1000},
      {"Delete", "DELETE FROM Runs WHERE TrialID < 50", false, true, before, 0},
  };
}

class FailedSQLBatchTest : public FailedCommitTest,
                           public ::testing::WithParamInterface<SQLBatchCase> {
 protected:
  std::int64_t TrialSum() {
    TVEZTable& t = NewTable("Runs");
    t.Open();
    std::int64_t sum = 0;
    for (t.First(); !t.Eof(); t.Next())
      sum += t.FieldByName("TrialID").AsInteger();
    t.Close();
    return sum;
  }
};

TEST_P(FailedSQLBatchTest, LeavesNothingInTheSessionAndTheFileAsCommitted) {
  const SQLBatchCase& c = GetParam();
  const TScopedSQLEngine sql;
  // UPDATE's pauses between passes take no time.
  platform::FakeClock clock;
  const platform::ScopedClock scoped_clock(clock);
  FaultPlan& plan = faults_.plan;
  std::int64_t trial_sum = 0;
  // Runs the statement on a new file; the fail_after-th write from its start
  // fails. Returns the index of its first logged write and whether it raised.
  auto run = [&](const std::string& file, int fail_after) {
    CloseAll();
    OpenFile(Path(file), TVEZDurability::Normal);
    MakeRuns("Runs", 3000);
    MakeRuns("Copy", 0);
    trial_sum = TrialSum();
    const std::size_t first = plan.write_paths.size();
    FailMutation(fail_after);
    plan.sticky = fail_after >= 0 && c.full_disk;
    bool raised = false;
    try {
      TVEZQuery query;
      query.SetDatabaseName("Db");
      query.SetSQL(c.sql);
      query.ExecSQL();
    } catch (const std::exception&) {
      raised = true;
    }
    NoFailures();
    plan.sticky = false;
    return std::make_pair(first, raised);
  };
  const auto [clean_first, clean_raised] = run("clean.vez", -1);
  ASSERT_FALSE(clean_raised);
  const std::vector<int> starts = CommitStarts(clean_first);
  ASSERT_FALSE(starts.empty());
  const int commit_write = starts.back();
  plan.only_kind = true;
  plan.kind = FaultPlan::Op::kWrite;
  const auto [first, raised] = run("batch.vez", commit_write);
  ASSERT_TRUE(plan.failed);
  ASSERT_TRUE(
      plan.write_paths[first + static_cast<std::size_t>(commit_write)].ends_with("-journal"));
  EXPECT_EQ(raised, c.raises);
  EXPECT_EQ(DirtyPages(), 0);
  NextCommit();
  FileView expected = c.expected;
  expected["Next"] = {1, {"Primary"}};
  EXPECT_EQ(View(), expected);
  EXPECT_EQ(TrialSum(), trial_sum + c.trial_shift);
  Reopen();
  EXPECT_EQ(View(), expected);
  EXPECT_EQ(TrialSum(), trial_sum + c.trial_shift);
  std::cout << c.name << ": " << starts.size() << " commit(s) in the clean run, the failed "
            << "journal write is its write " << commit_write << " of "
            << plan.write_paths.size() - first << ", " << clock.Sleeps().size() << " pause(s)\n";
}

INSTANTIATE_TEST_SUITE_P(Statements, FailedSQLBatchTest, ::testing::ValuesIn(SQLBatchCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Table operations whose commit fails

struct TableOperation {
  const char* name;
  std::function<void(TVEZTable& runs)> run;
  // The file once the operation is done (the file before: Runs whole).
  std::function<FileView(FileView)> done;
};

std::vector<TableOperation> TableOperations() {
  return {
      {"DeleteTable", [](TVEZTable& runs) { runs.DeleteTable(); },
       [](FileView view) {
         view.erase("Runs");
         return view;
       }},
      {"RenameTable", [](TVEZTable& runs) { runs.RenameTable("Runs2"); },
       [](FileView view) {
         view["Runs2"] = view["Runs"];
         view.erase("Runs");
         return view;
       }},
      {"DeleteIndex", [](TVEZTable& runs) { runs.DeleteIndex("ByTrial"); },
       [](FileView view) {
         view["Runs"].indexes = {"Primary"};
         return view;
       }},
  };
}

class FailedTableOperationTest : public FailedCommitTest,
                                 public ::testing::WithParamInterface<TableOperation> {
 protected:
  // Runs (600 rows) and Keep, the file reopened with a cold cache; the
  // view before.
  FileView Prepare(const std::string& name) {
    CloseAll();
    OpenFile(Path(name), TVEZDurability::Full);
    MakeRuns("Runs", 600);
    MakeRuns("Keep", 10);
    Reopen();
    FileView before = View();
    Reopen();
    return before;
  }

  // Runs the operation once without a failure, counting the calls (as
  // calls says) it makes; then, on a fresh file each time, with a failure
  // armed (by fail) from each of them on.
  void SweepFailures(const std::string& trace, const std::string& file,
                     const std::function<void(int)>& fail, const std::function<int()>& calls) {
    int made = 0;
    for (int k = -1; k < made; ++k) {
      SCOPED_TRACE(trace + std::to_string(k));
      const FileView before = Prepare(file + std::to_string(k + 1) + ".vez");
      const int start = calls();
      fail(k);
      bool raised = false;
      try {
        GetParam().run(NewTable("Runs"));
      } catch (const std::exception&) {
        raised = true;
      }
      NoFailures();
      if (k < 0) {
        ASSERT_FALSE(raised);
        made = calls() - start;
      }
      // Raised, the session says before; else done.
      ExpectSessionHolds(raised ? before : GetParam().done(before));
      if (HasFailure()) break;
    }
    EXPECT_GT(made, 3);
  }
};

TEST_P(FailedTableOperationTest, FailureAtEachWriteOrSyncUndoesItWhole) {
  SweepFailures(
      "failing mutation ", "op", [this](int k) { FailMutation(k); },
      [this] { return faults_.plan.mutations; });
}

TEST_P(FailedTableOperationTest, ReadsFailingUndoItWhole) {
  SweepFailures(
      "reads failing from ", "read", [this](int k) { FailReads(k, 8); },
      [this] { return faults_.plan.reads; });
}

INSTANTIATE_TEST_SUITE_P(Operations, FailedTableOperationTest,
                         ::testing::ValuesIn(TableOperations()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A transaction's commit failing at each write or sync

// Past the commit point (only the extra flush failed) the transaction has
// ended and its rows are stored; before it the transaction is still open,
// and its rollback leaves no row of it.
TEST_F(FailedCommitTest, TransactionCommitFailingAtEachWriteOrSyncEndsAsItSays) {
  int mutations = 0;
  bool flush_failure_seen = false;
  for (int fail_at = -1; fail_at < mutations; ++fail_at) {
    SCOPED_TRACE("failing mutation " + std::to_string(fail_at));
    CloseAll();
    OpenFile(Path("commit" + std::to_string(fail_at + 1) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    FileView before = View();
    FileView after = before;
    after["Runs"].rows += 500;
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    db_->StartTransaction();
    for (int i = 0; i < 500; ++i)
      runs.AppendRecord({Variant::Null(), Variant::FromInteger(i), Variant::FromString("t")});
    const int start = faults_.plan.mutations;
    FailMutation(fail_at);
    int native = 0;
    try {
      db_->Commit();
    } catch (const EVEZException& e) {
      native = e.NativeError();
    }
    NoFailures();
    if (fail_at < 0) {
      ASSERT_EQ(native, 0);
      mutations = faults_.plan.mutations - start;
    }
    const bool committed = native == 0 || native == kCommittedButNotFlushed;
    if (native == kCommittedButNotFlushed) flush_failure_seen = true;
    EXPECT_EQ(db_->InTransaction(), !committed) << native;
    if (db_->InTransaction()) db_->Rollback();
    runs.Close();
    ExpectSessionHolds(committed ? after : before);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(flush_failure_seen);
}

// ---------------------------------------------------------------------------
// A transaction's commit with writes or reads failing or locks refused at
// each call

enum class CommitFault { kWrite, kRead, kLock };

const char* NameOf(CommitFault fault) {
  switch (fault) {
    case CommitFault::kWrite:
      return "Writes";
    case CommitFault::kRead:
      return "Reads";
    case CommitFault::kLock:
      return "Locks";
  }
  return "?";
}

class FailedCommitStepTest : public FailedCommitTest,
                             public ::testing::WithParamInterface<CommitFault> {
 protected:
  // The k-th call of the fault's kind from now fails: a write or a read with
  // EIO; from it on, locks are refused for longer than any wait of the
  // engine.
  void Fail(int k) {
    if (GetParam() == CommitFault::kWrite) {
      faults_.plan.only_kind = true;
      faults_.plan.kind = FaultPlan::Op::kWrite;
      FailMutation(k);
    } else if (GetParam() == CommitFault::kRead) {
      FailReads(k, 1);
    } else {
      faults_.plan.lock_fail_at = k < 0 ? -1 : faults_.plan.locks + k;
      faults_.plan.lock_refusals = 20000;
    }
  }
  void NoFaults() {
    NoFailures();
    faults_.plan.only_kind = false;
    faults_.plan.lock_fail_at = -1;
  }
  int Calls() const {
    switch (GetParam()) {
      case CommitFault::kWrite:
        return faults_.plan.writes;
      case CommitFault::kRead:
        return faults_.plan.reads;
      case CommitFault::kLock:
        break;
    }
    return faults_.plan.locks;
  }
  // The tables (their lock files) the session still holds a transaction's
  // lock on.
  std::set<std::int32_t> TablesLocked() const {
    std::set<std::int32_t> tables;
    for (const TVEZTableLockItem& item : DiskData(*db_).TableLockManager()->Locks(SessionID()))
      if (item.LockType == ltXIRW || item.LockType == ltRW) tables.insert(item.LocksFilePageNo);
    return tables;
  }
};

// A failure past the commit point ends the transaction and says the changes
// were committed: a rollback then has nothing to undo, a retry nothing to
// store again, the rows are stored once, a table whose locks could be
// released is let go, and a later transaction of the session works and
// leaves no lock behind. Before the commit point the
// transaction stays open and its rollback leaves none of its rows.
TEST_P(FailedCommitStepTest, CommitEndsAsItSays) {
  platform::FakeClock clock;
  const platform::ScopedClock scoped_clock(clock);
  int calls = 0;
  bool committed_error_seen = false;
  for (int k = -1; k < calls; ++k) {
    SCOPED_TRACE("failing from call " + std::to_string(k));
    CloseAll();
    OpenFile(Path("step" + std::to_string(k + 1) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    MakeRuns("Keep", 5);
    const FileView before = View();
    FileView after = before;
    after["Runs"].rows += 500;
    after["Keep"].rows += 20;
    TVEZTable& runs = NewTable("Runs");
    TVEZTable& keep = NewTable("Keep");
    runs.Open();
    keep.Open();
    db_->StartTransaction();
    for (int i = 0; i < 500; ++i)
      runs.AppendRecord({Variant::Null(), Variant::FromInteger(i), Variant::FromString("t")});
    for (int i = 0; i < 20; ++i)
      keep.AppendRecord({Variant::Null(), Variant::FromInteger(i), Variant::FromString("k")});
    // A read lock taken meanwhile (as a query's result holds one) rides on
    // the transaction's lock: it gets its byte only as the transaction's lock
    // goes, after the commit.
    ASSERT_TRUE(runs.Handle()->LockTable(ltS, 1, 0, true));
    const int start = Calls();
    Fail(k);
    int native = 0;
    try {
      db_->Commit();
    } catch (const EVEZException& e) {
      native = e.NativeError();
    }
    NoFaults();
    if (k < 0) {
      ASSERT_EQ(native, 0);
      calls = Calls() - start;
    }
    const bool committed = native == 0 || CommitWritten(native);
    EXPECT_EQ(db_->InTransaction(), !committed) << native;
    if (committed && native != 0) {
      committed_error_seen = true;
      EXPECT_EQ(native, kCommittedButLocksKept);
      EXPECT_EQ(TablesLocked().size(), 1u);
      for (const bool rollback : {true, false}) {
        int again = 0;
        try {
          rollback ? db_->Rollback() : db_->Commit();
        } catch (const EVEZException& e) {
          again = e.NativeError();
        }
        EXPECT_EQ(again, 20229) << (rollback ? "rollback" : "commit again");
      }
    }
    if (db_->InTransaction()) db_->Rollback();
    EXPECT_TRUE(runs.Handle()->UnlockTable(ltS, false));
    FileView expected = committed ? after : before;
    EXPECT_EQ(View(), expected);
    db_->StartTransaction();
    runs.AppendRecord({Variant::Null(), Variant::FromInteger(1), Variant::FromString("later")});
    db_->Commit();
    EXPECT_TRUE(TablesLocked().empty());
    runs.Close();
    keep.Close();
    ++expected["Runs"].rows;
    ExpectSessionHolds(expected);
    if (HasFailure()) break;
  }
  // Reads and locks come after the commit point too (the locks' release);
  // every write comes before it.
  EXPECT_EQ(committed_error_seen, GetParam() != CommitFault::kWrite);
  std::cout << NameOf(GetParam()) << " of the commit: " << calls << "\n";
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedCommitStepTest,
                         ::testing::Values(CommitFault::kWrite, CommitFault::kRead,
                                           CommitFault::kLock),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// A post whose re-read fails after the cursor made the change: the table's
// filter cannot be evaluated on the new row (100 / TrialID, TrialID 0).
// Made for good (outside a transaction and a batch) the answer is 30547 and
// the file holds the row. In a batch the answer is the re-read's own error,
// and the batch given up (as a statement gives it up) leaves nothing of the
// row. In a transaction the answer is success: the commit stores the row,
// a rollback leaves nothing of it.
TEST_F(FailedCommitTest, APostWhoseReReadFailsSaysMadeOnlyWhenItIsMadeForGood) {
  const TScopedSQLEngine sql;
  enum class Unit { kNone, kBatch, kCommitted, kRolledBack };
  struct Case {
    const char* name;
    Unit unit;
    std::int32_t answer;
    std::int64_t rows;
  };
  const Case cases[] = {
      {"made for good", Unit::kNone, kChangeMadeAllSame, 11},
      // 30128: the filter's division by zero.
      {"in a batch given up", Unit::kBatch, 30128, 10},
      {"in a transaction committed", Unit::kCommitted, 0, 11},
      {"in a transaction rolled back", Unit::kRolledBack, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseAll();
    OpenFile(Path(std::string(c.name) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    TVEZTable& runs = NewTable("Runs");
    runs.SetFilterText("100 / TrialID > 0");
    runs.SetFiltered(true);
    runs.Open();
    if (c.unit == Unit::kBatch) runs.Handle()->BeginBatchUpdate();
    if (c.unit == Unit::kCommitted || c.unit == Unit::kRolledBack) db_->StartTransaction();
    runs.Append();
    runs.FieldByName("TrialID").SetAsInteger(0);
    runs.FieldByName("Name").SetAsString("new");
    EXPECT_EQ(AnswerOf([&] { runs.Post(); }), c.answer);
    EXPECT_EQ(runs.State(), platform::TDataSetState::dsBrowse);
    if (c.unit == Unit::kBatch) runs.Handle()->CancelBatchUpdate();
    if (c.unit == Unit::kCommitted) db_->Commit();
    if (c.unit == Unit::kRolledBack) db_->Rollback();
    runs.Close();
    Reopen();
    EXPECT_EQ(View()["Runs"].rows, c.rows);
  }
}

// Notes the byte ranges locked on a database file (not a journal) and, once
// told, refuses the first unlock of one range: the byte stays held, as when
// the system will not let it go.
class RefusingUnlock : public WrappingFileSystem {
 public:
  std::vector<std::pair<std::int64_t, std::int64_t>> locked;
  std::optional<std::pair<std::int64_t, std::int64_t>> refuse;
  bool refused = false;

 private:
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, RefusingUnlock& owner)
        : FileWrapper(std::move(target)), owner_(owner) {}
    bool LockRange(std::int64_t offset, std::int64_t count) override {
      const bool taken = FileWrapper::LockRange(offset, count);
      if (taken && !Path().ends_with("-journal")) owner_.locked.emplace_back(offset, count);
      return taken;
    }
    bool UnlockRange(std::int64_t offset, std::int64_t count) override {
      if (!owner_.refused && owner_.refuse == std::pair(offset, count) &&
          !Path().ends_with("-journal")) {
        owner_.refused = true;
        return false;
      }
      return FileWrapper::UnlockRange(offset, count);
    }

   private:
    RefusingUnlock& owner_;
  };
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<File>(std::move(file), *this);
  }
};

// A change outside a transaction whose commit stood, then the table's write
// lock the cursor took for it cannot be given back (its byte's unlock is
// refused). The change answers made: its caller, told otherwise, would make
// it again. The lock goes with the session; the file holds the change once.
TEST_F(FailedCommitTest, AChangeWhoseWriteLockCannotBeGivenBackAnswersMade) {
  RefusingUnlock locks;
  const platform::ScopedFileSystem scope(locks);
  struct Case {
    const char* name;
    // Makes the table ready for the change (an edit's Edit), then the change.
    std::function<void(TVEZTable&)> ready, change;
    std::int64_t rows_per_change;
  };
  const Case cases[] = {
      {"a post", [](TVEZTable& t) { t.Append(); },
       [](TVEZTable& t) {
         t.FieldByName("Name").SetAsString("new");
         t.Post();
       },
       1},
      {"an edit",
       [](TVEZTable& t) {
         t.First();
         t.Edit();
       },
       [](TVEZTable& t) {
         t.FieldByName("Name").SetAsString("edited");
         t.Post();
       },
       0},
      {"a delete", [](TVEZTable& t) { t.First(); }, [](TVEZTable& t) { t.Delete(); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseAll();
    locks.refuse.reset();
    locks.refused = false;
    OpenFile(Path(std::string(c.name) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    // A first change notes the ranges it locks: the second is the table's
    // write lock (after the guard that checks for it).
    c.ready(runs);
    locks.locked.clear();
    c.change(runs);
    ASSERT_GE(locks.locked.size(), 2u);
    const auto write_lock = locks.locked[1];
    c.ready(runs);
    locks.refuse = write_lock;
    EXPECT_EQ(AnswerOf([&] { c.change(runs); }), 0);
    EXPECT_TRUE(locks.refused);
    EXPECT_EQ(runs.State(), platform::TDataSetState::dsBrowse);
    if (runs.State() != platform::TDataSetState::dsBrowse) runs.Cancel();
    runs.Close();
    Reopen();
    EXPECT_EQ(View()["Runs"].rows, 10 + 2 * c.rows_per_change);
  }
  // Its files go before the file system that wraps them.
  CloseAll();
}

// Locks a written commit could not release go when the session disconnects,
// though another session of the process keeps the file open.
TEST_F(FailedCommitTest, LocksACommitLeftGoAtTheDisconnect) {
  platform::FakeClock clock;
  const platform::ScopedClock scoped_clock(clock);
  std::unique_ptr<TVEZDatabase> other;
  std::int32_t slot = -1;
  for (int k = 0; slot < 0 && k < 20; ++k) {
    SCOPED_TRACE("locks refused from call " + std::to_string(k));
    other.reset();
    CloseAll();
    OpenFile(Path("left" + std::to_string(k) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    other = MakeDatabase("Other", file_);
    other->SetMultiUser(true);
    other->SetKeepConnection(true);
    other->Open();
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    db_->StartTransaction();
    runs.AppendRecord({Variant::Null(), Variant::FromInteger(1), Variant::FromString("t")});
    ASSERT_TRUE(runs.Handle()->LockTable(ltS, 1, 0, true));
    faults_.plan.lock_fail_at = faults_.plan.locks + k;
    faults_.plan.lock_refusals = 20000;
    int native = 0;
    try {
      db_->Commit();
    } catch (const EVEZException& e) {
      native = e.NativeError();
    }
    faults_.plan.lock_fail_at = -1;
    if (db_->InTransaction()) db_->Rollback();
    EXPECT_TRUE(runs.Handle()->UnlockTable(ltS, false));
    runs.Close();
    if (native != kCommittedButLocksKept) continue;
    slot = SessionID();
    ASSERT_FALSE(DiskData(*db_).TableLockManager()->Locks(slot).empty());
    db_->Close();
  }
  ASSERT_GE(slot, 0);
  EXPECT_TRUE(DiskData(*other).TableLockManager()->Locks(slot).empty());
  other.reset();
}

// ---------------------------------------------------------------------------
// A transaction's commit whose sync fails and whose undo is refused too

class UndoRefusedTest : public FailedCommitTest {
 protected:
  void SetUp() override {
    FailedCommitTest::SetUp();
    disk_scope_ = std::make_unique<platform::ScopedFileSystem>(disk_);
  }
  void TearDown() override {
    disk_.Disarm();
    CloseAll();
    disk_scope_.reset();
    FailedCommitTest::TearDown();
  }

  // Runs (600 rows) and Keep (10) in a new file at full durability, then
  // Runs's drop left not settled by a disk refusing every write and sync
  // (still armed on return). before, when given, takes the file's view
  // ahead of the drop.
  void LeaveADropNotSettled(const std::string& name, FileView* before = nullptr) {
    OpenFile(Path(name), TVEZDurability::Full);
    MakeRuns("Runs", 600);
    MakeRuns("Keep", 10);
    if (before != nullptr) *before = View();
    tables_.clear();
    disk_.Arm();
    EXPECT_EQ(NativeErrorOf([this] { NewTable("Runs").DeleteTable(); }), kChangeNotSettled);
    tables_.clear();
  }

  // Runs (10 rows) in a new file at full durability, in the mode asked.
  void OpenRuns(const std::string& name, bool single_user) {
    CloseAll();
    OpenFile(Path(name), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    if (single_user) {
      tables_.clear();
      db_->Close();
      db_->SetMultiUser(false);
      db_->Open();
    }
  }

  // Copies the file and its journal as a kill leaves them now, then opens
  // the copy as the next program would: its pages in use are in_use.
  void ExpectKilledNowHolds(const std::string& name, std::int32_t in_use) {
    const std::string killed = Path(name);
    for (const std::string suffix : {"", "-journal"})
      if (std::filesystem::exists(file_ + suffix))
        std::filesystem::copy_file(file_ + suffix, killed + suffix);
    auto other = MakeSharedDatabase("Killed", killed);
    other->SetDurability(TVEZDurability::Full);
    other->SetKeepConnection(true);
    other->Open();
    TVEZDiskPageManager& pm = *DiskData(*other).DiskPageManager();
    pm.ReadDBHeader();
    std::int32_t used = 0;
    for (std::int32_t p = 0; p < pm.DBHeader().TotalPageCount; ++p)
      if (pm.FreeSpaceManager()->GetPageUsageFromPFS(p)) ++used;
    EXPECT_EQ(used - static_cast<std::int32_t>(pm.ReservedPages().size()), in_use)
        << "the killed process's file reopened";
  }

  FailingDatabaseSync disk_;
  std::unique_ptr<platform::ScopedFileSystem> disk_scope_;
};

// The commit raises without saying it was committed, so the transaction
// stays open. Its rollback then either undoes it (the disk takes the undo
// now) or says that the changes were committed and ends the transaction
// (another process recovered the file first and kept the commit, every page
// of it being in the file, synced); so does a close that rolls the
// transaction back. While the disk refuses the undo and the sync that would
// make the commit stand, the rollback says it is not settled and the transaction
// stays, as does a retry of the commit: nothing may yet call it committed,
// and a rollback once the disk works undoes it. The session and the file
// reopened agree with what it said.
TEST_F(UndoRefusedTest, RollbackUndoesTheCommitOrSaysItWasCommitted) {
  struct Case {
    const char* name;
    bool refused_at_rollback;
    bool other_process_opens_first;
    bool close_instead;
    std::int32_t rollback_error;
    // The other process then stores rows of its own, taking pages.
    bool other_process_writes = false;
    // The commit is tried again, and fails as before, ahead of the rollback.
    bool retried = false;
    // What a rollback (or the retry) raises while the disk still refuses.
    std::int32_t refused_error = 0;
    // The file's lock-byte size is damaged while the rollback runs.
    bool lock_bytes_damaged = false;
    // The disk takes syncs again but still refuses writes when the rollback
    // (or close) comes: its undo is refused whole, and the commit is kept.
    bool syncs_through = false;
  };
  const Case cases[] = {
      {"undo taken", false, false, false, 0},
      {"undo refused again", true, false, false, 0, false, false, kChangeNotSettled},
      {"another process recovered first", false, true, false, kCommittedAtRollback},
      {"closed after another process recovered", false, true, true, kCommittedAtRollback},
      {"another process recovered first and wrote", false, true, false, kCommittedAtRollback, true},
      {"retried and refused again", false, false, false, 0, false, true, kChangeNotSettled},
      {"lock-byte size damaged", false, false, false, 0, false, false, 0, true},
      {"undo refused, the sync taken, closed", false, false, true, kCommittedAtRollback, false,
       false, 0, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseAll();
    OpenFile(Path("undo" + std::to_string(++n) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    const FileView before = View();
    const std::int32_t in_use_before = PagesInUse();
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    db_->StartTransaction();
    for (int i = 0; i < 500; ++i)
      runs.AppendRecord({Variant::Null(), Variant::FromInteger(i), Variant::FromString("t")});
    disk_.Arm();
    // Settled before it answers: the disk refuses both the undo and the
    // keep's sync.
    EXPECT_EQ(NativeErrorOf([&] { db_->Commit(); }), kChangeNotSettled);
    ASSERT_TRUE(db_->InTransaction());
    ASSERT_GT(disk_.Failures(), 1);
    if (c.retried) {
      disk_.Arm();
      // Refused: the first one is settled first, which the disk still
      // refuses.
      EXPECT_EQ(NativeErrorOf([&] { db_->Commit(); }), c.refused_error);
      ASSERT_TRUE(db_->InTransaction());
    }
    if (c.refused_at_rollback) {
      EXPECT_EQ(NativeErrorOf([&] { db_->Rollback(); }), c.refused_error);
      ASSERT_TRUE(db_->InTransaction());
    }
    if (c.syncs_through)
      disk_.LetSyncsThrough();
    else
      disk_.Disarm();
    std::unique_ptr<WorkerProcess> other;
    if (c.other_process_opens_first) {
      other = std::make_unique<WorkerProcess>(VEZ_TEST_WORKER);
      other->Ok("dbopen " + file_ + " 1 full");
      if (c.other_process_writes) {
        other->Ok("createdata Data");
        other->Ok("insert 300 1 0 100");
      }
    }
    // The damaged bytes are no sign that the journal is another file's.
    std::fstream raw;
    const std::int64_t lock_bytes = DiskData(*db_).DiskPageManager()->OffsetToLockedBytes();
    char lock_byte_size[2] = {};
    if (c.lock_bytes_damaged) {
      raw.open(file_, std::ios::in | std::ios::out | std::ios::binary);
      raw.seekg(lock_bytes);
      raw.read(lock_byte_size, 2);
      raw.seekp(lock_bytes);
      raw.write("\0\0", 2);
      raw.flush();
    }
    if (c.close_instead) {
      EXPECT_EQ(NativeErrorOf([&] { db_->Close(); }), c.rollback_error);
      disk_.Disarm();
      // Disconnected all the same: the transaction is over.
      EXPECT_FALSE(db_->Connected());
      EXPECT_FALSE(runs.Active());
      db_->Open();
      ASSERT_TRUE(db_->Connected());
      EXPECT_FALSE(db_->InTransaction());
    } else {
      EXPECT_EQ(NativeErrorOf([&] { db_->Rollback(); }), c.rollback_error);
      if (c.lock_bytes_damaged) {
        raw.seekp(lock_bytes);
        raw.write(lock_byte_size, 2);
        raw.close();
      }
      disk_.Disarm();
      EXPECT_FALSE(db_->InTransaction());
      // The pages the undone commit took are free again, as a recovery
      // leaves them.
      if (c.rollback_error == 0) {
        EXPECT_EQ(PagesInUse(), in_use_before);
      }
      runs.Close();
    }
    if (other) other->Ok("dbclose");
    FileView expected = before;
    if (c.rollback_error != 0) expected["Runs"].rows += 500;
    if (c.other_process_writes) expected["Data"] = View()["Data"];
    ExpectSessionHolds(expected);
    if (HasFailure()) break;
  }
}

// A transaction's commit whose database sync alone is refused, the undo's
// write of the freed state of one or two of its added pages refused once:
// the commit is undone and says its own error, the transaction open. A kill
// right then leaves the added pages to the next open's recovery (a copy of
// the file and journal opened holds the pages in use from before). The disk
// then works: the rollback leaves the pages in use from before, and a commit
// again stores the rows once with the pages in use of a commit that never
// failed, also after another process opened the file in between (its
// recovery gives the added pages back, and the commit takes them again).
TEST_F(UndoRefusedTest, AnUndoWhoseFreedStateIsRefusedLeavesNoPageTaken) {
  struct Case {
    const char* name;
    int refused_states;
    bool other_process_opens;
    bool commit_again;
    bool single_user = false;
  };
  const Case cases[] = {
      {"rolled back", 1, false, false},
      {"committed again", 1, false, true},
      {"two pages refused, committed again", 2, false, true},
      {"another process opened, then committed again", 1, true, true},
      {"another process opened, then rolled back", 2, true, false},
      {"single-user, rolled back", 1, false, false, true},
      {"single-user, two pages refused, committed again", 2, false, true, true},
  };
  const auto fill = [this](TVEZTable& runs) {
    db_->StartTransaction();
    for (int i = 0; i < 500; ++i)
      runs.AppendRecord({Variant::Null(), Variant::FromInteger(i), Variant::FromString("t")});
  };
  // The pages in use after a commit of the same rows that never failed.
  std::int32_t in_use_clean = 0;
  {
    CloseAll();
    OpenFile(Path("clean.vez"), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    fill(runs);
    db_->Commit();
    runs.Close();
    in_use_clean = PagesInUse();
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRuns("refused" + std::to_string(++n) + ".vez", c.single_user);
    const FileView before = View();
    const std::int32_t in_use_before = PagesInUse();
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    fill(runs);
    const int failures = disk_.Failures();
    disk_.ArmSyncOnly(0);
    disk_.RefuseStateWritesOnce(c.refused_states);
    EXPECT_EQ(NativeErrorOf([&] { db_->Commit(); }), 30379);
    disk_.Disarm();
    ASSERT_EQ(disk_.Failures() - failures, 1 + c.refused_states);
    ASSERT_TRUE(db_->InTransaction());
    // Killed now: the next open finds the pages the commit added given back.
    ASSERT_TRUE(std::filesystem::exists(file_ + "-journal"));
    ExpectKilledNowHolds("killed" + std::to_string(n) + ".vez", in_use_before);
    std::unique_ptr<WorkerProcess> other;
    if (c.other_process_opens) {
      other = std::make_unique<WorkerProcess>(VEZ_TEST_WORKER);
      other->Ok("dbopen " + file_ + " 1 full");
    }
    FileView expected = before;
    if (c.commit_again) {
      EXPECT_EQ(NativeErrorOf([&] { db_->Commit(); }), 0);
      EXPECT_EQ(PagesInUse(), in_use_clean);
      expected["Runs"].rows += 500;
    } else {
      EXPECT_EQ(NativeErrorOf([&] { db_->Rollback(); }), 0);
      EXPECT_EQ(PagesInUse(), in_use_before);
    }
    EXPECT_FALSE(db_->InTransaction());
    runs.Close();
    if (other) other->Ok("dbclose");
    ExpectSessionHolds(expected);
    if (HasFailure()) break;
  }
}

// The same failed commit, its undo leaving its journal valid, after which the
// transaction goes on and takes more pages than its reserve holds: the pages
// the recovery gave back are still the transaction's, so none of them is
// handed out again as a new page of it. Its commit stores every row, its
// rollback none, and a kill after the later rows leaves the pages in use as
// before the transaction.
TEST_F(UndoRefusedTest, AnUndoLeavingItsJournalNeverHandsItsPagesOutAgain) {
  struct Case {
    const char* name;
    bool commit_again;
    bool single_user = false;
  };
  const Case cases[] = {
      {"committed again", true},
      {"rolled back", false},
      {"single-user, committed again", true, true},
  };
  const auto append = [](TVEZTable& runs, int from, int count) {
    for (int i = from; i < from + count; ++i)
      runs.AppendRecord({Variant::Null(), Variant::FromInteger(i), Variant::FromString("t")});
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRuns("later" + std::to_string(++n) + ".vez", c.single_user);
    FileView expected = View();
    const std::int32_t in_use_before = PagesInUse();
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    db_->StartTransaction();
    append(runs, 0, 500);
    disk_.ArmSyncOnly(0);
    disk_.RefuseStateWritesOnce(1);
    EXPECT_EQ(NativeErrorOf([&] { db_->Commit(); }), 30379);
    disk_.Disarm();
    ASSERT_TRUE(db_->InTransaction());
    EXPECT_EQ(NativeErrorOf([&] { append(runs, 500, 500); }), 0);
    ExpectKilledNowHolds("later-killed" + std::to_string(n) + ".vez", in_use_before);
    if (c.commit_again) {
      EXPECT_EQ(NativeErrorOf([&] { db_->Commit(); }), 0);
      expected["Runs"].rows += 1000;
    } else {
      EXPECT_EQ(NativeErrorOf([&] { db_->Rollback(); }), 0);
      EXPECT_EQ(PagesInUse(), in_use_before);
    }
    EXPECT_FALSE(db_->InTransaction());
    runs.Close();
    ExpectSessionHolds(expected);
    if (HasFailure()) break;
  }
}

// A disk that, once armed, refuses the last header write of the next commit
// (the one after its in-progress mark) and every write to the database file
// after it until disarmed: the commit fails at its very end and its undo fails
// too. Journals are left alone.
class RefusedLastHeaderWrite : public WrappingFileSystem {
 public:
  void Arm() { armed_ = true; }
  void Disarm() { armed_ = marked_ = refusing_ = false; }
  bool Refused() const { return refused_ > 0; }

 private:
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, RefusedLastHeaderWrite& owner)
        : FileWrapper(std::move(target)), owner_(owner) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      if (!Path().ends_with("-journal") && owner_.armed_) {
        const bool header = offset == 0 && count == TVEZDBHeader::kSize;
        const std::uint8_t mark =
            header
                ? static_cast<const std::uint8_t*>(buffer)[TVEZDBHeader::kWriteChangesStateOffset]
                : 0;
        if (header && owner_.marked_) owner_.refusing_ = true;
        if (header && mark == kWriteChangesInProgress) owner_.marked_ = true;
        if (owner_.refusing_) {
          ++owner_.refused_;
          throw platform::EOSError(EIO, "write refused");
        }
      }
      FileWrapper::WriteAt(offset, buffer, count);
    }

   private:
    RefusedLastHeaderWrite& owner_;
  };
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<File>(std::move(file), *this);
  }

  bool armed_ = false, marked_ = false, refusing_ = false;
  int refused_ = 0;
};

// DELETE FROM a whole table in a transaction whose commit fails at its last
// header write, its undo refused too; the disk then works again. The commit's
// journal is still in the file, written by this session, so the rollback
// undoes it, however many pages the commit released (past 1,024 their freed
// states are journaled piece by piece); the file reopened holds every row.
TEST_F(FailedCommitTest, RollbackUndoesALargeReleaseWhoseCommitAndUndoFailed) {
  const TScopedSQLEngine sql;
  RefusedLastHeaderWrite disk;
  const platform::ScopedFileSystem scope(disk);
  for (const int rows : {30000, 100000}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    CloseAll();
    OpenFile(Path("release" + std::to_string(rows) + ".vez"), TVEZDurability::Full);
    MakeRuns("Data", rows);
    db_->StartTransaction();
    {
      TVEZQuery query;
      query.SetDatabaseName("Db");
      query.SetSQL("DELETE FROM Data");
      query.ExecSQL();
    }
    disk.Arm();
    EXPECT_NE(NativeErrorOf([&] { db_->Commit(); }), 0);
    EXPECT_TRUE(disk.Refused());
    disk.Disarm();
    ASSERT_TRUE(db_->InTransaction());
    const std::int32_t rollback_error = NativeErrorOf([&] { db_->Rollback(); });
    EXPECT_EQ(rollback_error, 0);
    Reopen();
    // Whatever the rollback said, the file agrees with it.
    EXPECT_EQ(View()["Data"].rows, rollback_error == kCommittedAtRollback ? 0 : rows);
    if (HasFailure()) break;
  }
}

// A statement of the engine's internal session (a table created, dropped or
// renamed) whose commit's sync fails, the disk then refusing the writes that
// would undo it: the commit is settled at once, as a transaction's rollback
// settles one. When the disk takes the undo by then the change is undone and
// the error says nothing was made; when it refuses the undo but takes the
// sync that keeps the commit, the change stands and the error says it was
// made; when it refuses that sync too, the error says the change is not
// settled, and the session settles it once the disk works (before its next
// change, as here). In the process and in the file reopened the change is
// there exactly when the error (or that settle) says so, and the session
// holds nothing of it afterwards. A statement says a change made or not
// settled under that answer's own number, not under its own (ALTER, whose
// every failure is its own 30265, says it in the message).
TEST_F(UndoRefusedTest, TableStatementsWhoseUndoIsRefusedSayWhatTheyDid) {
  const TScopedSQLEngine sql;
  enum class Outcome { kMade, kUndone, kUnsettled, kEither };
  // What the disk refuses after the commit's sync: every write and sync
  // until it works again; the writes only (the keep's sync is taken); or
  // one write, then nothing.
  enum class Disk { kRefusesAll, kTakesTheSync, kBackAfterOneWrite };
  struct Case {
    const char* name;
    std::function<void()> run;
    Disk disk;
    // The error raised (a statement's own number when its change was undone;
    // made, 30547; not settled, 30548), and words its message has when the
    // change stands.
    std::int32_t error;
    const char* done_words;
    std::function<void(FileView&)> done;
    Outcome outcome;
  };
  const auto execute = [](const std::string& text) {
    TVEZQuery query;
    query.SetDatabaseName("Db");
    query.SetSQL(text);
    query.ExecSQL();
  };
  const auto drop = [](FileView& view) { view.erase("Runs"); };
  const auto rename = [](FileView& view) {
    view["Runs2"] = view["Runs"];
    view.erase("Runs");
  };
  const auto drop_sql = [&] { execute("DROP TABLE Runs"); };
  const auto rename_sql = [&] { execute("ALTER TABLE Runs RENAME TO Runs2"); };
  const auto delete_table = [this] { NewTable("Runs").DeleteTable(); };
  const auto rename_table = [this] {
    TVEZTable& runs = NewTable("Runs");
    try {
      runs.RenameTable("Runs2");
    } catch (const EVEZException& e) {
      // Renamed all the same, it names the table where it is; not settled,
      // where it was.
      EXPECT_EQ(runs.TableName(), e.NativeError() == kChangeMadeAllSame ? "Runs2" : "Runs");
      throw;
    }
  };
  const auto create_sql = [&] { execute("CREATE TABLE Made (ID INTEGER)"); };
  const auto into_sql = [&] { execute("SELECT * INTO Runs FROM Keep"); };
  const auto create = [](FileView& view) { view["Made"] = {0, {}}; };
  const char* const created = "Table 'Made' was created";
  const char* const dropped = "Table 'Runs' was dropped";
  const char* const renamed = "Table 'Runs' was renamed to 'Runs2'";
  const Case cases[] = {
      {"DROP TABLE", drop_sql, Disk::kTakesTheSync, kChangeMadeAllSame, dropped, drop,
       Outcome::kMade},
      {"DROP TABLE, the sync refused too", drop_sql, Disk::kRefusesAll, kChangeNotSettled, dropped,
       drop, Outcome::kUnsettled},
      {"DROP TABLE, the disk back for the settle", drop_sql, Disk::kBackAfterOneWrite, 30250,
       dropped, drop, Outcome::kUndone},
      // ALTER reports every failure of its steps as its own; the message says.
      {"ALTER TABLE RENAME TO", rename_sql, Disk::kTakesTheSync, 30265, renamed, rename,
       Outcome::kMade},
      {"ALTER TABLE RENAME TO, the sync refused too", rename_sql, Disk::kRefusesAll, 30265, renamed,
       rename, Outcome::kUnsettled},
      {"ALTER TABLE RENAME TO, the disk back for the settle", rename_sql, Disk::kBackAfterOneWrite,
       30265, renamed, rename, Outcome::kUndone},
      {"the component's DeleteTable", delete_table, Disk::kTakesTheSync, kChangeMadeAllSame,
       dropped, drop, Outcome::kMade},
      {"the component's DeleteTable, the sync refused too", delete_table, Disk::kRefusesAll,
       kChangeNotSettled, dropped, drop, Outcome::kUnsettled},
      {"the component's RenameTable", rename_table, Disk::kTakesTheSync, kChangeMadeAllSame,
       renamed, rename, Outcome::kMade},
      {"the component's RenameTable, the sync refused too", rename_table, Disk::kRefusesAll,
       kChangeNotSettled, renamed, rename, Outcome::kUnsettled},
      {"CREATE TABLE", create_sql, Disk::kTakesTheSync, 30248, created, create, Outcome::kEither},
      {"CREATE TABLE, the sync refused too", create_sql, Disk::kRefusesAll, 30248, created, create,
       Outcome::kEither},
      // The import that makes the table anew over the old one says the
      // drop's answer, not its own "not copied".
      {"SELECT ... INTO over a table", into_sql, Disk::kTakesTheSync, kChangeMadeAllSame, dropped,
       drop, Outcome::kMade},
      {"SELECT ... INTO over a table, the sync refused too", into_sql, Disk::kRefusesAll,
       kChangeNotSettled, dropped, drop, Outcome::kUnsettled},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseAll();
    OpenFile(Path("statement" + std::to_string(++n) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 600);
    MakeRuns("Keep", 10);
    const FileView before = View();
    const int failures = disk_.Failures();
    switch (c.disk) {
      case Disk::kRefusesAll:
        disk_.Arm();
        break;
      case Disk::kTakesTheSync:
        disk_.ArmOneSync();
        break;
      case Disk::kBackAfterOneWrite:
        disk_.ArmFor(1);
        break;
    }
    std::int32_t error = 0;
    std::string message;
    try {
      c.run();
    } catch (const EVEZException& e) {
      error = e.NativeError();
      message = e.what();
    }
    disk_.Disarm();
    tables_.clear();
    ASSERT_GT(disk_.Failures(), failures + 1) << "the sync and a write of the undo refused";
    const bool says_done = message.find(c.done_words) != std::string::npos;
    const bool unsettled = message.find("is not settled") != std::string::npos;
    if (c.outcome == Outcome::kEither) {
      EXPECT_EQ(error, unsettled   ? kChangeNotSettled
                       : says_done ? kChangeMadeAllSame
                                   : c.error)
          << message;
    } else {
      EXPECT_EQ(error, c.error) << message;
    }
    std::cout << c.name << ": "
              << (unsettled   ? "not settled, "
                  : says_done ? "made, "
                              : "not made, ")
              << error << " " << message << "\n";
    if (c.outcome != Outcome::kEither) {
      EXPECT_EQ(says_done, c.outcome == Outcome::kMade) << message;
      EXPECT_EQ(unsettled, c.outcome == Outcome::kUnsettled) << message;
    }
    FileView expected = before;
    if (says_done) c.done(expected);
    if (unsettled) {
      // Settled now the disk works, as the next change would first: the
      // file then says what the settle said.
      const bool stands = DiskData(*db_).SettleInternalChange();
      std::cout << "  settled: " << (stands ? "made" : "undone") << "\n";
      if (stands) c.done(expected);
    }
    ExpectSessionHolds(expected);
    if (HasFailure()) break;
  }
}

// A drop left not settled and the database closed: the close settles it.
// With the disk back it is undone and the close says nothing; with the disk
// taking syncs but still refusing writes, the undo is refused whole and the
// drop kept after a sync, which the close says (30547) once it is over. The
// file reopened agrees.
TEST_F(UndoRefusedTest, ADropNotSettledIsSettledAtTheClose) {
  for (const bool syncs_through : {false, true}) {
    SCOPED_TRACE(syncs_through ? "syncs taken at the close" : "the disk back at the close");
    CloseAll();
    FileView expected;
    LeaveADropNotSettled(syncs_through ? "close-kept.vez" : "close-undone.vez", &expected);
    if (syncs_through)
      disk_.LetSyncsThrough();
    else
      disk_.Disarm();
    EXPECT_EQ(NativeErrorOf([this] { db_->Close(); }), syncs_through ? kChangeMadeAllSame : 0);
    EXPECT_FALSE(db_->Connected());
    disk_.Disarm();
    if (syncs_through) expected.erase("Runs");
    Reopen();
    EXPECT_EQ(View(), expected);
  }
}

// A drop left not settled, then a post of the session left not settled too;
// the disk takes syncs but refuses writes, and a read keeps both. The close
// says each of them: neither caller heard what became of its change.
TEST_F(UndoRefusedTest, TheCloseSaysEveryChangeItFoundStanding) {
  FileView expected;
  LeaveADropNotSettled("two-kept.vez", &expected);
  disk_.LetSyncsThrough();
  TVEZTable& keep = NewTable("Keep");
  keep.Open();
  disk_.Arm();
  EXPECT_EQ(
      AnswerOf([&] {
        keep.AppendRecord({Variant::Null(), Variant::FromInteger(1), Variant::FromString("late")});
      }),
      kChangeNotSettled);
  if (keep.State() != platform::TDataSetState::dsBrowse) keep.Cancel();
  disk_.LetSyncsThrough();
  keep.Close();
  keep.Open();
  keep.Close();
  disk_.Disarm();
  tables_.clear();
  std::int32_t error = 0;
  std::string message;
  try {
    db_->Close();
  } catch (const EVEZException& e) {
    error = e.NativeError();
    message = e.what();
  }
  std::cout << "the close: " << message << "\n";
  EXPECT_EQ(error, kChangeMadeAllSame) << message;
  EXPECT_NE(message.find("Table 'Runs' was dropped"), std::string::npos) << message;
  EXPECT_NE(message.find("A change that was not settled when it raised stands"), std::string::npos)
      << message;
  expected.erase("Runs");
  expected["Keep"].rows += 1;
  Reopen();
  EXPECT_EQ(View(), expected);
}

// A drop left not settled, the file holding the whole of it; the disk then
// works. The session's next commit (a row stored, no table change) settles
// it first, and this process knows it never reached its commit point: it is
// undone, never kept for lying whole in the file. The close has nothing to
// say, and the file reopened has the table.
TEST_F(UndoRefusedTest, ADropNotSettledIsUndoneByTheNextPostFirst) {
  FileView expected;
  LeaveADropNotSettled("kept-before-change.vez", &expected);
  disk_.Disarm();
  TVEZTable& keep = NewTable("Keep");
  keep.Open();
  keep.AppendRecord({Variant::Null(), Variant::FromInteger(1), Variant::FromString("later")});
  keep.Close();
  NextCommit();
  tables_.clear();
  EXPECT_EQ(NativeErrorOf([this] { db_->Close(); }), 0);
  expected["Keep"].rows += 1;
  expected["Next"] = {1, {"Primary"}};
  Reopen();
  EXPECT_EQ(View(), expected);
}

// A transaction's DELETE whose commit's sync is refused, the undo's writes
// too, and the settle's read of the journal (its magic, head or body) comes
// back short: that is a read error, never a journal found ended, so the
// commit says it is not settled (never that it was made, with nothing
// synced). The rollback once the disk works undoes it, and the file
// reopened has every row.
TEST_F(UndoRefusedTest, AJournalReadShortLeavesTheCommitNotSettled) {
  for (const std::size_t count : {std::size_t{8}, std::size_t{48}, std::size_t{0}}) {
    SCOPED_TRACE(count == 8 ? "magic" : count == 48 ? "head" : "body");
    CloseAll();
    OpenFile(Path("short" + std::to_string(count) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 600);
    const FileView before = View();
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    db_->StartTransaction();
    runs.First();
    for (int i = 0; i < 300; ++i)
      runs.Delete();
    disk_.ArmOneSync();
    disk_.ShortenJournalReadAfterSync(count);
    std::string message;
    std::int32_t error = 0;
    try {
      db_->Commit();
    } catch (const EVEZException& e) {
      error = e.NativeError();
      message = e.what();
    }
    std::cout << "commit: " << message << "\n";
    EXPECT_TRUE(disk_.ShortReadGiven());
    EXPECT_EQ(error, kChangeNotSettled) << message;
    disk_.Disarm();
    if (db_->InTransaction()) {
      EXPECT_EQ(NativeErrorOf([&] { db_->Rollback(); }), 0);
    }
    runs.Close();
    tables_.clear();
    EXPECT_EQ(View(), before);
    Reopen();
    EXPECT_EQ(View(), before);
    if (HasFailure()) break;
  }
}

// Two database components of one program on one file; the first one's
// DeleteTable is not settled (30548). Its close settles it and says what
// became of it: kept after a sync (30547), or undone (nothing); the other
// component's close says nothing of a change it did not make. The file
// reopened agrees.
TEST_F(UndoRefusedTest, TheComponentThatMadeAChangeNotSettledSaysAtItsClose) {
  for (const bool syncs_through : {true, false}) {
    SCOPED_TRACE(syncs_through ? "kept at the close" : "undone at the close");
    CloseAll();
    OpenFile(Path(syncs_through ? "two-kept.vez" : "two-undone.vez"), TVEZDurability::Full);
    MakeRuns("Runs", 600);
    MakeRuns("Keep", 10);
    FileView expected = View();
    tables_.clear();
    auto other = MakeDatabase("Db2", file_);
    other->SetDurability(TVEZDurability::Full);
    other->SetMultiUser(true);
    other->SetKeepConnection(true);
    other->SetSilentMode(true);
    other->Open();
    disk_.Arm();
    EXPECT_EQ(NativeErrorOf([this] { NewTable("Runs").DeleteTable(); }), kChangeNotSettled);
    tables_.clear();
    if (syncs_through)
      disk_.LetSyncsThrough();
    else
      disk_.Disarm();
    EXPECT_EQ(NativeErrorOf([this] { db_->Close(); }), syncs_through ? kChangeMadeAllSame : 0);
    disk_.Disarm();
    EXPECT_EQ(NativeErrorOf([&] { other->Close(); }), 0);
    other.reset();
    if (syncs_through) expected.erase("Runs");
    Reopen();
    EXPECT_EQ(View(), expected);
  }
}

// A drop left not settled, the file holding the whole of it; the disk then
// works, and another process opens the file first: its recovery keeps the
// drop, and it adds a table of its own, which rewrites the catalogue's pages
// the drop wrote. The close's settle still says the drop stands (30547), as
// the file reopened shows, never "undone" for pages changed since.
TEST_F(UndoRefusedTest, ADropNotSettledThatAnotherProcessKeptIsSaidToStand) {
  LeaveADropNotSettled("kept-elsewhere.vez");
  disk_.Disarm();
  WorkerProcess other(VEZ_TEST_WORKER);
  other.Ok("dbopen " + file_ + " 1 full");
  other.Ok("createdata Data");
  other.Ok("insert 300 1 0 100");
  other.Ok("dbclose");
  std::string message;
  EXPECT_EQ(NativeErrorOf([this, &message] {
              try {
                db_->Close();
              } catch (const EVEZException& e) {
                message = e.what();
                throw;
              }
            }),
            kChangeMadeAllSame);
  std::cout << "close: " << message << "\n";
  Reopen();
  const FileView now = View();
  EXPECT_FALSE(now.contains("Runs"));
  EXPECT_TRUE(now.contains("Data"));
  EXPECT_TRUE(now.contains("Keep"));
}

// The commit of a table statement whose sync and every later write are
// refused, and every read failing from then on: the settle can read neither
// the journal nor the file, while the journal stays valid with every page at
// its new image. The statement says the change is not settled (never plain
// "not done", which the next recovery would belie by keeping it); once the
// disk works the session's next change settles it first, and the process
// and the file reopened agree with that settle.
TEST_F(UndoRefusedTest, TableStatementsWhoseSettleCannotReadSayNotSettled) {
  const TScopedSQLEngine sql;
  struct Case {
    const char* name;
    std::function<void()> run;
    std::function<void(FileView&)> done;
  };
  const auto execute = [](const std::string& text) {
    TVEZQuery query;
    query.SetDatabaseName("Db");
    query.SetSQL(text);
    query.ExecSQL();
  };
  const Case cases[] = {
      {"DROP TABLE", [&] { execute("DROP TABLE Runs"); },
       [](FileView& view) { view.erase("Runs"); }},
      {"ALTER TABLE RENAME TO", [&] { execute("ALTER TABLE Runs RENAME TO Runs2"); },
       [](FileView& view) {
         view["Runs2"] = view["Runs"];
         view.erase("Runs");
       }},
      {"the component's DeleteTable", [this] { NewTable("Runs").DeleteTable(); },
       [](FileView& view) { view.erase("Runs"); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseAll();
    OpenFile(Path("unread" + std::to_string(++n) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 600);
    MakeRuns("Keep", 10);
    const FileView before = View();
    disk_.Arm();
    disk_.FailReadsAfterSync();
    std::string message;
    try {
      c.run();
    } catch (const EVEZException& e) {
      message = e.what();
    }
    const bool refused_reads = disk_.ReadFailures() > 0;
    disk_.Disarm();
    tables_.clear();
    std::cout << c.name << ": " << message << "\n";
    EXPECT_TRUE(refused_reads);
    EXPECT_NE(message.find("is not settled"), std::string::npos) << message;
    // The next change settles it first: nothing of it in the process but
    // what the file holds.
    NextCommit();
    FileView expected = before;
    const FileView now = View();
    if (!now.contains("Runs")) c.done(expected);
    expected["Next"] = {1, {"Primary"}};
    EXPECT_EQ(now, expected);
    EXPECT_EQ(DirtyPages(), 0);
    Reopen();
    EXPECT_EQ(View(), expected);
    if (HasFailure()) break;
  }
}

// A change outside a transaction (a post, an index drop) left not settled
// (30548); the disk then takes syncs but still refuses writes, and the
// caller does the change again. The retry settles the first one first: its
// undo is refused whole and it is kept after a sync, so the retry says the
// earlier change was made and nothing of itself (kEarlierChangeMade). A
// caller told anything else does it again once the disk works. The row is stored once (the index
// gone), in the process and the file reopened, and the close has nothing
// left to say.
TEST_F(UndoRefusedTest, ARetryWhoseSettleKeepsTheFirstChangeSaysItWasMade) {
  const auto answer = [](const std::function<void()>& f) { return AnswerOf(f); };
  struct Case {
    const char* name;
    std::function<void(TVEZTable&)> run;
    std::function<void(TableView&)> done;
  };
  const Case cases[] = {
      {"a post",
       [](TVEZTable& t) {
         t.AppendRecord({Variant::Null(), Variant::FromInteger(1), Variant::FromString("late")});
       },
       [](TableView& view) { ++view.rows; }},
      {"an index drop", [](TVEZTable& t) { t.DeleteIndex("ByTrial"); },
       [](TableView& view) { std::erase(view.indexes, "ByTrial"); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseAll();
    OpenFile(Path("retry-kept" + std::to_string(++n) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    FileView expected = View();
    c.done(expected["Runs"]);
    tables_.clear();
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    disk_.Arm();
    EXPECT_EQ(answer([&] { c.run(runs); }), kChangeNotSettled);
    disk_.LetSyncsThrough();
    const std::int32_t retried = answer([&] { c.run(runs); });
    EXPECT_EQ(retried, kEarlierChangeMade);
    disk_.Disarm();
    if (retried != kEarlierChangeMade && retried != kChangeMadeAllSame)
      answer([&] { c.run(runs); });
    runs.Close();
    tables_.clear();
    EXPECT_EQ(View(), expected);
    tables_.clear();
    EXPECT_EQ(NativeErrorOf([this] { db_->Close(); }), 0);
    Reopen();
    EXPECT_EQ(View(), expected);
    if (HasFailure()) break;
  }
}

// Another process keeps the file open; this component's post has its sync,
// every later write and every read refused: 30548, the settle unable to read
// the journal. The other process stores rows of its own into the same table:
// its recovery keeps the post (the file holds all of it), and its rows
// rewrite the pages the post wrote. With the disk back, a read here shows
// the post; the post stands and is said: by the session's next change,
// which does nothing of its own (a retry of the row never stores it twice),
// or else by the close (30547).
TEST_F(UndoRefusedTest, APostAnotherProcessKeptAfterASettleThatCouldNotReadIsSaidToStand) {
  const auto answer = [](const std::function<void()>& f) -> std::int32_t {
    try {
      f();
    } catch (const EVEZException& e) {
      return e.NativeError();
    } catch (const std::exception& e) {
      const std::string message = e.what();
      const std::size_t at = message.rfind("Native error: ");
      return at == std::string::npos ? -1 : std::stoi(message.substr(at + 14));
    }
    return 0;
  };
  const auto row = [](int n) {
    return std::vector<Variant>{Variant::Null(),
                                Variant::FromDouble(1),
                                Variant::FromDate(n),
                                Variant::FromDouble(1000.0 + n),
                                Variant::FromDouble(80),
                                Variant::FromDouble(120.5),
                                Variant::FromBoolean(false)};
  };
  for (const bool retried : {false, true}) {
    SCOPED_TRACE(retried ? "the row posted again" : "closed");
    CloseAll();
    OpenFile(Path(retried ? "kept-unread-retry.vez" : "kept-unread-close.vez"),
             TVEZDurability::Full);
    WorkerProcess other(VEZ_TEST_WORKER);
    other.Ok("dbopen " + file_ + " 1 full");
    other.Ok("createdata Data");
    other.Ok("insert 10 1 0");
    TVEZTable& data = NewTable("Data");
    data.Open();
    disk_.Arm();
    disk_.FailReadsAfterSync();
    EXPECT_EQ(answer([&] { data.AppendRecord(row(10)); }), kChangeNotSettled);
    EXPECT_GT(disk_.ReadFailures(), 0);
    disk_.Disarm();
    data.Cancel();
    other.Ok("insert 5 1 100");
    EXPECT_EQ(other.Ok("count Data"), "16");
    std::int64_t rows = -1;
    EXPECT_EQ(answer([&] {
                data.Close();
                data.Open();
                rows = 0;
                for (data.First(); !data.Eof(); data.Next())
                  ++rows;
              }),
              0);
    EXPECT_EQ(rows, 16);
    if (retried) {
      EXPECT_EQ(answer([&] { data.AppendRecord(row(10)); }), kEarlierChangeMade);
      data.Cancel();
    }
    data.Close();
    tables_.clear();
    EXPECT_EQ(answer([&] { db_->Close(); }), retried ? 0 : kChangeMadeAllSame);
    other.Ok("dbclose");
    Reopen();
    EXPECT_EQ(View()["Data"].rows, 16);
  }
}

// A component's post left not settled (30548) and its close while the disk
// still refuses (30548 again); another component of the program keeps the
// file open. A component opened next takes the freed session slot. The
// first post's settle, run by that component's next commit, keeps it; what
// that component then stores is written and its answers and close say
// nothing of a change it did not make.
TEST_F(UndoRefusedTest, ASessionSlotLetGoWithAChangeNotSettledPassesNothingOn) {
  OpenFile(Path("slot.vez"), TVEZDurability::Full);
  MakeRuns("Runs", 10);
  FileView expected = View();
  tables_.clear();
  auto keeper = MakeDatabase("Keeper", file_);
  keeper->SetDurability(TVEZDurability::Full);
  keeper->SetMultiUser(true);
  keeper->SetKeepConnection(true);
  keeper->SetSilentMode(true);
  keeper->Open();
  const std::int32_t slot = SessionID();
  TVEZTable& runs = NewTable("Runs");
  runs.Open();
  disk_.Arm();
  EXPECT_ANY_THROW(
      runs.AppendRecord({Variant::Null(), Variant::FromInteger(1), Variant::FromString("late")}));
  runs.Cancel();
  runs.Close();
  tables_.clear();
  EXPECT_EQ(NativeErrorOf([this] { db_->Close(); }), kChangeNotSettled);
  db_->Open();
  ASSERT_EQ(SessionID(), slot);
  // The open of a table settles the post first: the undo refused whole, the
  // sync taken, it is kept.
  disk_.LetSyncsThrough();
  TVEZTable& again = NewTable("Runs");
  EXPECT_EQ(NativeErrorOf([&] { again.Open(); }), 0);
  disk_.Disarm();
  std::int32_t answer = 0;
  try {
    again.AppendRecord({Variant::Null(), Variant::FromInteger(2), Variant::FromString("mine")});
  } catch (const std::exception& e) {
    answer = -1;
    ADD_FAILURE() << e.what();
  }
  EXPECT_EQ(answer, 0);
  again.Close();
  tables_.clear();
  expected["Runs"].rows += 2;
  EXPECT_EQ(View(), expected);
  tables_.clear();
  EXPECT_EQ(NativeErrorOf([this] { db_->Close(); }), 0);
  EXPECT_EQ(NativeErrorOf([&] { keeper->Close(); }), 0);
  keeper.reset();
  Reopen();
  EXPECT_EQ(View(), expected);
}

// A component's transaction commit left not settled (30548, the
// transaction open); another component keeps the file open. The component
// goes while the disk still refuses: closed (which says 30548, the change not
// settled), freed, or its session let go of by hand. It hands the change to
// the settle and lets its locks go: the next component's read and post get
// their locks at the first try (no lock wait slept), the first of them
// settles the change (undone with the disk back; kept after a sync with the
// disk taking syncs but refusing writes), and nothing is said of it there.
// The closes after say nothing, and the file reopened agrees.
TEST_F(UndoRefusedTest, AComponentGoneWithATransactionNotSettledLetsTheNextOneWork) {
  platform::FakeClock clock;
  const platform::ScopedClock scoped_clock(clock);
  enum class Goes { kClosed, kFreed, kDisconnectedQuietly };
  struct Case {
    const char* name;
    Goes goes;
    bool syncs_through;
  };
  const Case cases[] = {
      {"closed, then undone", Goes::kClosed, false},
      {"closed, then kept", Goes::kClosed, true},
      {"freed, then undone", Goes::kFreed, false},
      {"freed, then kept", Goes::kFreed, true},
      {"disconnected quietly, then undone", Goes::kDisconnectedQuietly, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseAll();
    OpenFile(Path("gone" + std::to_string(++n) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    FileView expected = View();
    tables_.clear();
    auto keeper = MakeDatabase("Keeper", file_);
    keeper->SetDurability(TVEZDurability::Full);
    keeper->SetMultiUser(true);
    keeper->SetKeepConnection(true);
    keeper->SetSilentMode(true);
    keeper->Open();
    const std::int32_t slot = SessionID();
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    db_->StartTransaction();
    runs.AppendRecord({Variant::Null(), Variant::FromInteger(1), Variant::FromString("t")});
    disk_.Arm();
    EXPECT_EQ(NativeErrorOf([this] { db_->Commit(); }), kChangeNotSettled);
    ASSERT_TRUE(db_->InTransaction());
    std::int32_t closed = 0;
    switch (c.goes) {
      case Goes::kClosed: {
        std::string message;
        closed = NativeErrorOf([&] {
          try {
            db_->Close();
          } catch (const EVEZException& e) {
            message = e.what();
            throw;
          }
        });
        std::cout << c.name << ": close " << closed << " " << message << "\n";
        EXPECT_EQ(closed, kChangeNotSettled) << message;
        tables_.clear();
        db_.reset();
        break;
      }
      case Goes::kFreed:
        tables_.clear();
        db_.reset();
        break;
      case Goes::kDisconnectedQuietly:
        LocalHandle(*db_).DisconnectQuietly();
        break;
    }
    // Nothing of the gone session's stays locked.
    EXPECT_TRUE(DiskData(*keeper).TableLockManager()->Locks(slot).empty());
    if (c.syncs_through)
      disk_.LetSyncsThrough();
    else
      disk_.Disarm();
    auto next = MakeDatabase("Next", file_);
    next->SetDurability(TVEZDurability::Full);
    next->SetMultiUser(true);
    next->SetKeepConnection(true);
    next->SetSilentMode(true);
    next->Open();
    const std::size_t slept = clock.Sleeps().size();
    TVEZTable& read = NewTable("Runs");
    read.SetDatabaseName("Next");
    std::int32_t rows = -1;
    EXPECT_EQ(AnswerOf([&] {
                read.Open();
                rows = 0;
                for (read.First(); !read.Eof(); read.Next())
                  ++rows;
              }),
              0);
    if (c.syncs_through) disk_.Disarm();
    EXPECT_EQ(AnswerOf([&] {
                read.AppendRecord(
                    {Variant::Null(), Variant::FromInteger(2), Variant::FromString("next")});
              }),
              0);
    const std::size_t lock_waits = clock.Sleeps().size() - slept;
    std::cout << c.name << ": " << lock_waits << " waits, " << rows << " rows read\n";
    EXPECT_EQ(lock_waits, 0u);
    EXPECT_EQ(rows, c.syncs_through ? 11 : 10);
    read.Close();
    tables_.clear();
    expected["Runs"].rows += c.syncs_through ? 2 : 1;
    EXPECT_EQ(NativeErrorOf([&] { next->Close(); }), 0);
    next.reset();
    EXPECT_EQ(NativeErrorOf([&] { keeper->Close(); }), 0);
    keeper.reset();
    if (db_) {
      EXPECT_EQ(NativeErrorOf([this] { db_->Close(); }), 0);
    }
    CloseAll();
    OpenFile(file_, TVEZDurability::Full);
    EXPECT_EQ(View(), expected);
    if (HasFailure()) break;
  }
}

// A post (an insert, an edit, one a move makes, one whose error handler
// asks for a retry) or a delete whose commit's sync is refused and the
// commit kept: 30547, the change made. The dataset ends as after a success:
// in browse, the deleted row no longer shown, the edit's locks given back
// (another component edits the row); the next moves store nothing again and
// the handler's retry is not run. The file holds the change once.
TEST_F(UndoRefusedTest, APostOrDeleteMadeAllSameEndsAsAfterASuccess) {
  platform::FakeClock clock;
  const platform::ScopedClock scoped_clock(clock);
  enum class Step { kInsert, kEdit, kMove, kRetried, kDelete };
  struct Case {
    const char* name;
    Step step;
    std::int64_t rows;
  };
  const Case cases[] = {
      {"insert", Step::kInsert, 11},
      {"edit", Step::kEdit, 10},
      {"insert posted by a move", Step::kMove, 11},
      {"insert whose handler asks for a retry", Step::kRetried, 11},
      {"delete", Step::kDelete, 9},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseAll();
    OpenFile(Path("made" + std::to_string(++n) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    runs.First();
    const std::int32_t first_id = runs.FieldByName("ID").AsInteger();
    int handled = 0;
    runs.OnPostError = [&](platform::DataSet&, const platform::Exception&,
                           platform::TDataAction& action) {
      action = ++handled == 1 && c.step == Step::kRetried ? platform::TDataAction::daRetry
                                                          : platform::TDataAction::daFail;
    };
    if (c.step == Step::kEdit) {
      runs.Edit();
      runs.FieldByName("Name").SetAsString("changed");
    } else if (c.step != Step::kDelete) {
      runs.Append();
      runs.FieldByName("TrialID").SetAsInteger(5);
      runs.FieldByName("Name").SetAsString("new");
    }
    disk_.ArmOneSync();
    const std::int32_t answer = AnswerOf([&] {
      if (c.step == Step::kDelete)
        runs.Delete();
      else if (c.step == Step::kMove)
        runs.First();
      else
        runs.Post();
    });
    disk_.Disarm();
    EXPECT_EQ(answer, kChangeMadeAllSame);
    EXPECT_EQ(runs.State(), platform::TDataSetState::dsBrowse);
    // Raised without asking the handler: its retry could post the row twice.
    EXPECT_EQ(handled, 0);
    if (c.step == Step::kDelete) {
      EXPECT_NE(runs.FieldByName("ID").AsInteger(), first_id) << "the deleted row is shown";
    }
    std::int64_t rows = 0, named = 0;
    EXPECT_EQ(AnswerOf([&] {
                for (runs.First(); !runs.Eof(); runs.Next()) {
                  ++rows;
                  const std::string name = runs.FieldByName("Name").AsString();
                  if (name == "new" || name == "changed") ++named;
                }
              }),
              0);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(named, c.step == Step::kDelete ? 0 : 1);
    if (c.step == Step::kEdit) {
      auto other = MakeDatabase("Other", file_);
      other->SetDurability(TVEZDurability::Full);
      other->SetMultiUser(true);
      other->SetSilentMode(true);
      other->Open();
      TVEZTable& row = NewTable("Runs");
      row.SetDatabaseName("Other");
      EXPECT_EQ(AnswerOf([&] {
                  row.Open();
                  row.First();
                  row.Edit();
                  row.FieldByName("Name").SetAsString("changed");
                  row.Post();
                  row.Close();
                }),
                0);
      tables_.pop_back();
      other->Close();
    }
    runs.Close();
    Reopen();
    EXPECT_EQ(View()["Runs"].rows, c.rows);
    if (HasFailure()) break;
  }
}

// A batch move appending three rows whose first post answers once: made
// all the same (its sync refused, the commit kept: 30547), not settled
// (every write and sync refused: 30548), or an earlier post of the session
// found standing (30549, nothing of the row done). That answer ends the move
// with its own number, never counted as a skipped row; the file holds what
// it says.
TEST_F(UndoRefusedTest, ABatchMoveEndsWithAnAnswerSaidOnce) {
  enum class Disk { kKept, kUnsettled, kEarlier };
  struct Case {
    const char* name;
    Disk disk;
    std::int32_t answer;
    std::int64_t rows;
  };
  const Case cases[] = {
      {"made all the same", Disk::kKept, kChangeMadeAllSame, 11},
      {"not settled, then undone", Disk::kUnsettled, kChangeNotSettled, 10},
      {"an earlier post standing", Disk::kEarlier, kEarlierChangeMade, 11},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloseAll();
    OpenFile(Path("move" + std::to_string(++n) + ".vez"), TVEZDurability::Full);
    MakeRuns("Runs", 10);
    // Rows 11 to 13, none of whose IDs Runs holds.
    MakeRuns("Keep", 13);
    TVEZTable& source = NewTable("Keep");
    source.Open();
    source.First();
    for (int i = 0; i < 10; ++i)
      source.Delete();
    TVEZTable& runs = NewTable("Runs");
    runs.Open();
    if (c.disk == Disk::kEarlier) {
      disk_.Arm();
      EXPECT_EQ(AnswerOf([&] {
                  runs.AppendRecord(
                      {Variant::Null(), Variant::FromInteger(1), Variant::FromString("earlier")});
                }),
                kChangeNotSettled);
      disk_.LetSyncsThrough();
    } else if (c.disk == Disk::kKept) {
      disk_.ArmOneSync();
    } else {
      disk_.Arm();
    }
    EXPECT_EQ(AnswerOf([&] { runs.BatchMove(source, bmtAppend, "Primary"); }), c.answer);
    disk_.Disarm();
    EXPECT_EQ(runs.LastBatchMoveSkipped(), 0);
    EXPECT_EQ(runs.State(), platform::TDataSetState::dsBrowse);
    runs.Close();
    source.Close();
    tables_.clear();
    EXPECT_EQ(NativeErrorOf([this] { db_->Close(); }), 0);
    Reopen();
    EXPECT_EQ(View()["Runs"].rows, c.rows);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace vez::test
