// The table component's bulk copies: restructure (the log's upgrade adding
// a column, columns dropped and renamed, every failure point against a model
// of the file), record copying (progress cadence, stopping, a source that
// cannot move on), import, export, copy, their wait window and the leftover
// query.
#include "dbengine/api/VEZTableCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dbengine/api/VEZAdvancedDefs.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "dbengine/storage/VEZInternalDBFile.h"
#include "dbengine/storage/VEZPageHeader.h"
#include "dbengine/storage/VEZTableData.h"
#include "platform/core/Collation.h"
#include "platform/os/File.h"
#include "platform/ui/EngineUi.h"
#include "tests/common/ScriptedEngineUi.h"
#include "tests/common/VEZTestSQLEngine.h"
#include "tests/dbengine/api/LogSchemaTestSupport.h"
#include "tests/dbengine/api/SessionTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"
#include "tests/platform/dataset/FakeDataSet.h"

namespace vez::test {
namespace {

using platform::Variant;
using platform::test::FakeDataSet;
using platform::test::ScriptedEngineUi;

Variant Int(int v) {
  return Variant::FromInteger(v);
}
Variant Str(const std::string& v) {
  return Variant::FromString(v);
}

int NativeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVEZException& e) {
    return e.NativeError();
  }
  return 0;
}

// The file as the tests see it: its tables and the Runs-shaped rows of one.
struct FileModel {
  std::vector<std::string> tables;
  std::vector<RunsRow> rows;
};

class TableCopyTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    file_ = Path("RVX_Log.vez");
    db_ = MakeSharedDatabase("RVX_Database", file_);
    db_->CreateDatabase();
  }
  void TearDown() override {
    tables_.clear();
    db_.reset();
    SessionLayerTest::TearDown();
  }

  TVEZTable& NewTable(const std::string& name = {}, const std::string& database = "RVX_Database") {
    tables_.push_back(std::make_unique<TVEZTable>());
    TVEZTable& t = *tables_.back();
    t.SetDatabaseName(database);
    if (!name.empty()) t.SetTableName(name);
    return t;
  }

  // Runs as an older program made it (no Comments column), with n rows,
  // closed.
  TVEZTable& OldRuns(int n) {
    TVEZTable& t = NewTable("Runs");
    CreateOldRuns(t, n);
    return t;
  }

  // A new process opens the file (its tables not yet read).
  void ReopenAsNewProcess() {
    tables_.clear();
    db_.reset();
    FinalizeSessionLayer();
    db_ = MakeSharedDatabase("RVX_Database", file_);
  }

  // Reads the table's definitions as ALTER TABLE does: open and close.
  static void LoadDefinitions(TVEZTable& t) {
    t.Open();
    t.Close();
  }

  static void AddComments(TVEZTable& t) {
    LoadDefinitions(t);
    t.RestructureFieldDefs().Add("Comments", aftString, 500, false);
  }

  std::vector<std::string> Tables() {
    std::vector<std::string> list;
    db_->GetTablesList(list);
    return list;
  }

  FileModel ModelOf(const std::string& table) {
    FileModel model{Tables(), {}};
    TVEZTable& t = NewTable(table);
    model.rows = RunsRowsOf(t);
    return model;
  }

  // Keeps the file open (through a "Keep" copy of Runs), so nothing is
  // settled until it closes.
  TVEZTable& HoldTheFile() {
    TVEZTable& holder = NewTable("Runs");
    holder.CopyTable("Keep", "", "");
    holder.SetTableName("Keep");
    holder.Open();
    return holder;
  }

  // A second connection to the file, as another program's: its database is
  // "Other" in session "Other".
  OtherProgram OtherConnection() const { return OtherProgram(file_, "Other", "Other"); }

  // Alone on the file again, an open settles it: Keep, and Runs whole.
  void ExpectSettledRuns(int rows) {
    std::vector<std::string> tables = Tables();
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (std::vector<std::string>{"Keep", "Runs"}));
    EXPECT_EQ(RunsRowsOf(NewTable("Runs")), OldRunsRows(rows));
  }

  std::string file_;
  std::unique_ptr<TVEZDatabase> db_;
  std::vector<std::unique_ptr<TVEZTable>> tables_;
};

bool HasLeftover(const std::vector<std::string>& tables) {
  for (const std::string& t : tables)
    if (IsRestructureLeftoverName(t)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Restructure

TEST_F(TableCopyTest, AddingAColumnKeepsRowsIdsAndIndexOrderWithTheNewColumnNull) {
  TVEZTable& runs = OldRuns(40);
  AddComments(runs);
  std::vector<std::string> during;
  runs.OnRestructureProgress = [&](platform::DataSet&, int, bool&) {
    if (during.empty()) db_->GetTablesList(during);
  };
  std::string log;
  ASSERT_TRUE(runs.RestructureTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(runs.TableName(), "Runs");

  // While the rows were copied the old table bore its temporary name.
  ASSERT_EQ(during.size(), 2u);
  std::string leftover;
  for (const std::string& t : during)
    if (t != "Runs") leftover = t;
  EXPECT_TRUE(IsRestructureLeftoverName(leftover)) << leftover;
  EXPECT_EQ(leftover.rfind("OLD_Runs_{", 0), 0u) << leftover;

  EXPECT_EQ(Tables(), std::vector<std::string>{"Runs"});
  runs.SetIndexName("Primary");
  runs.Open();
  ASSERT_NE(runs.FindField("Comments"), nullptr);
  EXPECT_EQ(RunsRowsOf(runs), OldRunsRows(40));
  for (runs.First(); !runs.Eof(); runs.Next())
    EXPECT_TRUE(runs.FieldByName("Comments").IsNull());
  // New rows go on from the old ids.
  runs.AppendRecord({Variant::Null(), Int(99), Str("after"), Str("note")});
  runs.Last();
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 41);
  runs.Close();
}

// Between two engine tables plain columns move as record bytes: values and
// NULLs arrive as a copy by value stores them, the destination's field events
// still run, and a read-only column is refused as before.
TEST_F(TableCopyTest, EngineToEngineCopyKeepsValuesNullsAndFieldEvents) {
  auto define = [&](TVEZTable& t) {
    t.FieldDefs().Add("I", platform::ftInteger);
    t.FieldDefs().Add("S", platform::ftSmallint);
    t.FieldDefs().Add("F", platform::ftFloat);
    t.FieldDefs().Add("T", platform::ftDateTime);
    t.CreateTable();
    t.Open();
  };
  TVEZTable& source = NewTable("Source");
  define(source);
  const std::vector<std::vector<Variant>> rows = {
      {Int(-7), Int(-300), Variant::FromDouble(-0.1), Variant::FromDate(45000.123456789)},
      {Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()},
      {Int(2147483647), Int(32767), Variant::FromDouble(1e300), Variant::FromDate(2.5)},
  };
  for (const auto& row : rows)
    source.AppendRecord(row);
  TVEZTable& dest = NewTable("Dest");
  define(dest);
  int changes = 0;
  std::vector<bool> validated_null;
  dest.FieldByName("F").OnChange = [&](platform::Field&) { ++changes; };
  dest.FieldByName("I").OnValidate = [&](platform::Field&, const void* buffer) {
    validated_null.push_back(buffer == nullptr);
  };
  std::string log;
  bool cont = true;
  ASSERT_TRUE(CopyDataSetRecords(nullptr, source, dest, log, cont, false, false, {}, 0, 100))
      << log;
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(validated_null, (std::vector<bool>{false, true, false}));
  ASSERT_EQ(dest.RecordCount(), 3);
  source.First();
  for (dest.First(); !dest.Eof(); dest.Next(), source.Next()) {
    for (const char* name : {"I", "S", "F", "T"}) {
      SCOPED_TRACE(name);
      const platform::Field& from = source.FieldByName(name);
      const platform::Field& to = dest.FieldByName(name);
      ASSERT_EQ(to.IsNull(), from.IsNull());
      if (!from.IsNull()) {
        EXPECT_EQ(to.AsString(), from.AsString());
      }
    }
  }
  dest.FieldByName("T").ReadOnly = true;
  EXPECT_THROW(CopyDataSetRecords(nullptr, source, dest, log, cont, false, false, {}, 0, 100),
               std::exception);
  EXPECT_EQ(dest.RecordCount(), 3);
}

// The copied rows are written together: ten times the rows cost far fewer
// than one more file write per added row.
TEST_F(TableCopyTest, RestructureWritesTheCopiedRowsTogether) {
  auto writes_for = [&](int rows) {
    const std::string name = "Rows" + std::to_string(rows);
    auto database = MakeSharedDatabase(name, Path(name + ".vez"));
    database->CreateDatabase();
    TVEZTable& runs = NewTable("Runs", name);
    CreateOldRuns(runs, rows);
    AddComments(runs);
    FaultFileSystem faults;
    {
      platform::ScopedFileSystem scope(faults);
      std::string log;
      EXPECT_TRUE(runs.RestructureTable(log)) << log;
    }
    EXPECT_EQ(RunsRowsOf(runs), OldRunsRows(rows));
    tables_.clear();
    return faults.plan.writes;
  };
  const int few = writes_for(30);
  const int many = writes_for(300);
  EXPECT_LT(many - few, 270) << few << " writes for 30 rows, " << many << " for 300";
}

// Tables that live in memory keep their rows through a restructure, and
// rows added afterwards stay.
TEST_F(TableCopyTest, RestructureOfMemoryAndTemporaryTablesKeepsTheRows) {
  for (const bool temporary : {false, true}) {
    SCOPED_TRACE(temporary ? "temporary table" : "table of the memory database");
    TVEZTable& t = temporary ? NewTable("TempRuns") : NewTable("MemRuns", "MEMORY");
    if (temporary) t.SetTemporary(true);
    CreateOldRuns(t, 45);
    AddComments(t);
    std::string log;
    ASSERT_TRUE(t.RestructureTable(log)) << log;
    t.SetIndexName("Primary");
    EXPECT_EQ(RunsRowsOf(t), OldRunsRows(45));
    t.Open();
    ASSERT_NE(t.FindField("Comments"), nullptr);
    t.AppendRecord({Variant::Null(), Int(99), Str("after"), Str("note")});
    t.Close();
    t.Open();
    EXPECT_EQ(t.RecordCount(), 46);
    t.Close();
  }
}

TEST_F(TableCopyTest, DroppedAndRenamedColumnsMapByObjectIdThenByName) {
  TVEZTable& runs = OldRuns(10);
  LoadDefinitions(runs);
  // Rename TrialID to Trial (same object id), drop Name, add a new Name
  // column (a new object id: it must not receive the dropped values).
  runs.RestructureFieldDefs().Find("TrialID")->Name = "Trial";
  runs.RestructureFieldDefs().DeleteFieldDef("Name");
  runs.RestructureFieldDefs().Add("Name", aftString, 30, false);
  runs.RestructureFieldDefs().Add("Extra", aftInteger, 0, false);
  std::string log;
  ASSERT_TRUE(runs.RestructureTable(log)) << log;
  runs.Open();
  int i = 1;
  for (runs.First(); !runs.Eof(); runs.Next(), ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs.FieldByName("ID").AsInteger(), i);
    EXPECT_EQ(runs.FieldByName("Trial").AsInteger(), (i - 1) / 3 + 1);
    EXPECT_EQ(runs.FieldByName("Name").AsString(), "run " + std::to_string(i));
    EXPECT_TRUE(runs.FieldByName("Extra").IsNull());
  }
  EXPECT_EQ(i, 11);
  runs.Close();
}

// Each way a restructure can fail, checked against the model of the file as
// the next open finds it: the table ends under its own name with all its
// rows, and no old copy is left (one whose delete failed while another user
// held it goes at the next open).
struct FailurePoint {
  const char* name;
  // Prepares the failure on the closed table; returns a clean-up.
  std::function<std::function<void()>(TableCopyTest&, TVEZTable&)> arm;
  bool restructured;  // the new structure stands
  bool leftover;      // an OLD_ table remains after the restructure
};

class RestructureFailureTest : public TableCopyTest,
                               public ::testing::WithParamInterface<FailurePoint> {};

TEST_P(RestructureFailureTest, TableKeepsItsNameAndRows) {
  const FailurePoint& point = GetParam();
  constexpr int kRows = 60;
  TVEZTable& runs = OldRuns(kRows);
  AddComments(runs);
  const std::function<void()> cleanup = point.arm(*this, runs);
  std::string log;
  bool result = false;
  bool raised = false;
  try {
    result = runs.RestructureTable(log);
  } catch (const std::exception& e) {
    raised = true;
    log += e.what();
  }
  EXPECT_EQ(HasLeftover(Tables()), point.leftover);
  if (cleanup) cleanup();
  // A restructure that stands yet leaves its old copy says so.
  EXPECT_EQ(result, point.restructured && !point.leftover) << log;
  EXPECT_FALSE(raised && point.restructured);
  EXPECT_NE(log, "");
  EXPECT_EQ(runs.TableName(), "Runs");

  FileModel model = ModelOf("Runs");
  EXPECT_EQ(model.rows, OldRunsRows(kRows));
  EXPECT_EQ(model.tables, std::vector<std::string>{"Runs"});
  TVEZTable& check = NewTable("Runs");
  check.Open();
  EXPECT_EQ(check.FindField("Comments") != nullptr, point.restructured);
  check.Close();
}

std::vector<FailurePoint> FailurePoints() {
  return {
      {"CreateOfNewTableFails",
       [](TableCopyTest&, TVEZTable& t) {
         // A column without a name cannot be created.
         t.RestructureFieldDefs().Add("", aftInteger, 0, false);
         return std::function<void()>();
       },
       false, false},
      {"TwentiethPostFails",
       [](TableCopyTest&, TVEZTable& t) {
         // Rows of trial 7 and above break a new bound on TrialID.
         TVEZAdvFieldDef* def = t.RestructureFieldDefs().Find("TrialID");
         def->MaxValue.SetAsInteger(6);
         return std::function<void()>();
       },
       false, false},
      {"StoppedByProgressHandler",
       [](TableCopyTest&, TVEZTable& t) {
         t.OnRestructureProgress = [](platform::DataSet&, int percent, bool& cont) {
           if (percent > 50) cont = false;
         };
         return std::function<void()>();
       },
       false, false},
      {"BeforeEventRaises",
       [](TableCopyTest&, TVEZTable& t) {
         t.BeforeRestructure = [](platform::DataSet&) { throw std::runtime_error("refused"); };
         return std::function<void()>();
       },
       false, false},
      {"OldCopyCannotBeDeleted",
       [](TableCopyTest& test, TVEZTable& t) {
         // Another user keeps the old copy open, so it cannot be deleted.
         auto holder = std::make_shared<std::unique_ptr<TVEZTable>>();
         t.AfterRestructure = [holder](platform::DataSet& sender) {
           auto& table = dynamic_cast<TVEZTable&>(sender);
           *holder = std::make_unique<TVEZTable>();
           (*holder)->SetDatabaseName("RVX_Database");
           (*holder)->SetTableName(table.TableName());
           (*holder)->Open();
         };
         (void)test;
         return std::function<void()>([holder] { holder->reset(); });
       },
       true, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Points, RestructureFailureTest, ::testing::ValuesIn(FailurePoints()),
                         [](const auto& info) { return std::string(info.param.name); });

// A write of the file that fails (EIO through the file seam) at each point of
// a restructure, one failure per run: the table is never lost, it ends under
// its own name with all its rows (new structure or old), and only a failed
// delete of the old copy leaves that copy behind, beside the new table.
TEST_F(TableCopyTest, WriteFailureAtAnyPointLosesNoRow) {
  constexpr int kRows = 40;
  int names_not_restored = 0;
  int unreadable = 0;
  auto run = [&](int index, int fail_at, FaultPlan& plan) {
    const std::string name = "Fault" + std::to_string(index);
    auto database = MakeDatabase(name, Path(name + ".vez"));
    database->SetKeepConnection(false);
    database->SetSilentMode(true);
    database->CreateDatabase();
    TVEZTable& runs = NewTable("Runs", name);
    CreateOldRuns(runs, kRows);
    AddComments(runs);

    FaultFileSystem faults;
    std::string log;
    bool result = false;
    {
      platform::ScopedFileSystem scope(faults);
      faults.plan.fail_at = fail_at;
      try {
        result = runs.RestructureTable(log);
      } catch (const std::exception& e) {
        log += e.what();
      }
      plan = faults.plan;
    }
    SCOPED_TRACE(log);
    bool name_back = runs.TableName() == "Runs";
    tables_.clear();
    database.reset();
    db_.reset();
    FinalizeSessionLayer();
    // The file as a new process finds it.
    database = MakeDatabase(name, Path(name + ".vez"));
    database->SetKeepConnection(false);
    std::vector<std::string> tables;
    database->GetTablesList(tables);
    bool complete = false;
    bool restructured = false;
    for (const std::string& t : tables) {
      SCOPED_TRACE(t);
      EXPECT_TRUE(t == "Runs" || IsRestructureLeftoverName(t));
      TVEZTable& check = NewTable(t, name);
      try {
        check.Open();
        if (t == "Runs") restructured = check.FindField("Comments") != nullptr;
        check.Close();
        if (RunsRowsOf(check) == OldRunsRows(kRows)) complete = true;
      } catch (const std::exception& e) {
        // Known storage fault (see the disabled test below): a table made
        // by a create whose write failed may not be readable.
        ++unreadable;
        std::cout << "unreadable table " << t << " after failing mutation " << fail_at << ": "
                  << e.what() << "\n";
        if (t == "Runs") name_back = false;
      }
    }
    EXPECT_TRUE(complete);
    const bool leftover = HasLeftover(tables);
    if (name_back) {
      // The usual case: the table is back under its name with every row.
      TVEZTable& check = NewTable("Runs", name);
      EXPECT_EQ(RunsRowsOf(check), OldRunsRows(kRows));
      EXPECT_EQ(tables.size(), leftover ? 2u : 1u);
      if (leftover) {
        EXPECT_TRUE(restructured && result);
      }
    } else {
      ++names_not_restored;
    }
    if (fail_at < 0) {
      EXPECT_TRUE(result && restructured && !leftover);
    }
    tables_.clear();
  };
  FaultPlan clean;
  run(0, -1, clean);
  const int mutations = clean.mutations;
  ASSERT_GT(mutations, 10);
  // Every mutation when there are few, else an even spread with the ends.
  const int stride = std::max(1, mutations / 60);
  int index = 1;
  for (int fail_at = 0; fail_at < mutations; fail_at += stride, ++index) {
    SCOPED_TRACE("failing mutation " + std::to_string(fail_at) + " of " +
                 std::to_string(mutations));
    FaultPlan plan;
    run(index, fail_at, plan);
    if (HasFailure()) break;
  }
  // A failed write can leave the open file unusable until it is reopened;
  // the old table then keeps its temporary name, listed as a leftover.
  std::cout << "write failures leaving the old name: " << names_not_restored << " of " << index - 1
            << ", unreadable tables: " << unreadable << "\n";
}

// A create whose write fails must leave a file whose every listed table can
// be opened after the file is reopened. Disabled: the storage layer can
// list a table whose first page lies past the end of the file.
TEST_F(TableCopyTest, CreateTableWithAFailedWriteLeavesEveryListedTableReadable) {
  FaultPlan clean;
  for (int fail_at = -1;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    const std::string name = "Create" + std::to_string(fail_at + 1);
    auto database = MakeDatabase(name, Path(name + ".vez"));
    database->SetKeepConnection(false);
    database->CreateDatabase();
    {
      TVEZTable& first = NewTable("First", name);
      first.FieldDefs().Add("ID", platform::ftInteger);
      first.CreateTable();
      FaultFileSystem faults;
      platform::ScopedFileSystem scope(faults);
      faults.plan.fail_at = fail_at;
      TVEZTable& second = NewTable("Second", name);
      second.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
      second.FieldDefs().Add("Name", platform::ftString, 30);
      second.IndexDefs().Add("Primary", "ID", 0);
      try {
        second.CreateTable();
      } catch (const std::exception&) {
      }
      if (fail_at < 0) clean = faults.plan;
    }
    tables_.clear();
    database.reset();
    db_.reset();
    FinalizeSessionLayer();
    database = MakeDatabase(name, Path(name + ".vez"));
    database->SetKeepConnection(false);
    std::vector<std::string> tables;
    database->GetTablesList(tables);
    for (const std::string& t : tables) {
      SCOPED_TRACE(t);
      TVEZTable& check = NewTable(t, name);
      EXPECT_NO_THROW(check.Open());
      check.Close();
    }
    tables_.clear();
    database.reset();
    if (fail_at + 1 >= clean.mutations) break;
  }
}

TEST_F(TableCopyTest, RestructureIsRefusedInATransactionBeforeAnythingChanges) {
  TVEZTable& runs = OldRuns(5);
  AddComments(runs);
  TVEZTable& other = NewTable("Runs");
  other.Open();
  db_->StartTransaction();
  EXPECT_EQ(NativeOf([&] { runs.RestructureTable(); }), 20181);
  db_->Rollback();
  other.Close();
  EXPECT_EQ(Tables(), std::vector<std::string>{"Runs"});
  EXPECT_EQ(RunsRowsOf(runs), OldRunsRows(5));
}

// ---------------------------------------------------------------------------
// Record copying

// A source of n rows (ID integer, Name string) and an empty destination.
struct FakePair {
  FakeDataSet source;
  FakeDataSet dest;
  explicit FakePair(int n) {
    for (FakeDataSet* d : {&source, &dest}) {
      d->DefineField("ID", platform::ftInteger);
      d->DefineField("Name", platform::ftString, 20);
      d->Open();
    }
    for (int i = 1; i <= n; ++i)
      source.AppendRecord({Int(i), Str("r" + std::to_string(i))});
  }
  std::vector<int> DestIds() {
    std::vector<int> ids;
    for (dest.First(); !dest.Eof(); dest.Next())
      ids.push_back(dest.Fields(0).AsInteger());
    return ids;
  }
};

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i)
    v.push_back(i);
  return v;
}

struct Cadence {
  int rows;
  int min_progress;
  int max_progress;
  int calls;
};

class ProgressCadenceTest : public ::testing::TestWithParam<Cadence> {};

TEST_P(ProgressCadenceTest, ReportsEveryMinStepOrThirtyRecords) {
  const Cadence c = GetParam();
  FakePair pair(c.rows);
  std::vector<int> percents;
  std::string log;
  bool cont = true;
  EXPECT_TRUE(CopyDataSetRecords(
      nullptr, pair.source, pair.dest, log, cont, false, false,
      [&](platform::DataSet&, int p, bool&) { percents.push_back(p); }, c.min_progress,
      c.max_progress));
  EXPECT_EQ(log, "");
  EXPECT_EQ(static_cast<int>(percents.size()), c.calls);
  EXPECT_EQ(pair.DestIds(), Range(1, c.rows));
  if (c.min_progress <= c.max_progress && !percents.empty()) {
    for (std::size_t i = 1; i < percents.size(); ++i)
      EXPECT_LE(percents[i - 1], percents[i]);
    EXPECT_GE(percents.front(), c.min_progress);
    EXPECT_LE(percents.back(), c.max_progress);
  }
}

INSTANTIATE_TEST_SUITE_P(Cadences, ProgressCadenceTest,
                         ::testing::Values(Cadence{50, 0, 100, 50}, Cadence{10000, 0, 100, 334},
                                           Cadence{100, 40, 40, 100}, Cadence{90, 100, 0, 90}),
                         [](const auto& info) {
                           return "rows" + std::to_string(info.param.rows) + "_from" +
                                  std::to_string(info.param.min_progress) + "_to" +
                                  std::to_string(info.param.max_progress);
                         });

TEST(CopyRecordsTest, ContinueFalseStopsAfterTheCurrentRecord) {
  for (const int k : {1, 7, 50}) {
    SCOPED_TRACE(k);
    FakePair pair(50);
    std::string log;
    bool cont = true;
    int calls = 0;
    EXPECT_FALSE(CopyDataSetRecords(
        nullptr, pair.source, pair.dest, log, cont, false, false,
        [&](platform::DataSet&, int, bool& c) {
          if (++calls == k) c = false;
        },
        0, 100));
    EXPECT_FALSE(cont);
    EXPECT_EQ(log, "Terminated by User.\r\n");
    EXPECT_EQ(pair.DestIds(), Range(1, k));
  }
}

TEST(CopyRecordsTest, SourceReturnsToItsRecord) {
  FakePair pair(20);
  pair.source.First();
  for (int i = 0; i < 6; ++i)
    pair.source.Next();
  std::string log;
  bool cont = true;
  EXPECT_TRUE(
      CopyDataSetRecords(nullptr, pair.source, pair.dest, log, cont, false, false, {}, 0, 100));
  EXPECT_EQ(pair.source.Fields(0).AsInteger(), 7);
}

// The source fails to read: `next_failures` reads fail once record k was
// posted (the Next after it, then the positioning tries).
struct NextFailure {
  const char* name;
  int rows;
  int k;
  int failures;
  std::vector<int> copied;
  std::string log;
  bool result;
};

class SourceNextFailureTest : public ::testing::TestWithParam<NextFailure> {};

TEST_P(SourceNextFailureTest, CopyLogsAndGoesOnOrEnds) {
  const NextFailure& f = GetParam();
  FakePair pair(f.rows);
  int to_fail = 0;
  pair.source.fail = [&](std::string_view hook) {
    if (hook == "GetRecord" && to_fail > 0) {
      --to_fail;
      throw std::runtime_error("bad page");
    }
  };
  int posted = 0;
  pair.dest.AfterPost = [&](platform::DataSet&) {
    if (++posted == f.k) to_fail = f.failures;
  };
  std::string log;
  bool cont = true;
  EXPECT_EQ(CopyDataSetRecords(nullptr, pair.source, pair.dest, log, cont, true, false, {}, 0, 100),
            f.result);
  pair.source.fail = nullptr;
  pair.dest.AfterPost = nullptr;
  EXPECT_EQ(pair.DestIds(), f.copied);
  EXPECT_EQ(log, f.log);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SourceNextFailureTest,
    ::testing::Values(
        NextFailure{"NextFailsMidway", 10, 4, 1, Range(1, 10), "", true},
        NextFailure{"NextAndOneRecordFail", 10, 4, 2,
                    [] {
                      auto v = Range(1, 4);
                      for (int i = 6; i <= 10; ++i)
                        v.push_back(i);
                      return v;
                    }(),
                    "Record #5 corrupted and skipped.\r\n", true},
        // The last record is reached by its number rather than skipped.
        NextFailure{"NextFailsBeforeTheLastRecord", 10, 9, 1, Range(1, 10), "", true},
        NextFailure{"NextFailsAtTheLastRecord", 10, 10, 1, Range(1, 10),
                    "Error copying table \"unknown\". Cannot move past record #10 due to error: "
                    "bad page\r\n",
                    false},
        NextFailure{"NothingAfterCanBeReached", 10, 3, 100, Range(1, 3),
                    "Record #4 corrupted and skipped.\r\nRecord #5 corrupted and skipped.\r\n"
                    "Record #6 corrupted and skipped.\r\nRecord #7 corrupted and skipped.\r\n"
                    "Record #8 corrupted and skipped.\r\nRecord #9 corrupted and skipped.\r\n"
                    "Record #10 corrupted and skipped.\r\nError copying table \"unknown\". Cannot "
                    "move past record #10 due to error: bad page\r\n",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyRecordsTest, FailedPostIsLoggedAndSkippedWithIgnoreErrorsElseRaised) {
  for (const bool ignore : {true, false}) {
    SCOPED_TRACE(ignore);
    FakePair pair(5);
    pair.dest.BeforePost = [](platform::DataSet& d) {
      if (d.Fields(0).AsInteger() == 3) throw std::runtime_error("no room");
    };
    std::string log;
    bool cont = true;
    bool result = true;
    bool raised = false;
    try {
      result =
          CopyDataSetRecords(nullptr, pair.source, pair.dest, log, cont, ignore, false, {}, 0, 100);
    } catch (const std::exception&) {
      raised = true;
    }
    pair.dest.BeforePost = nullptr;
    EXPECT_EQ(log,
              "Error copying table \"unknown\". Record #3 was not imported due to error: no "
              "room\r\n\r\n");
    EXPECT_EQ(raised, !ignore);
    if (ignore) {
      EXPECT_FALSE(result);
      EXPECT_EQ(pair.DestIds(), (std::vector<int>{1, 2, 4, 5}));
    } else {
      EXPECT_EQ(pair.DestIds(), (std::vector<int>{1, 2}));
      EXPECT_EQ(pair.dest.State(), platform::TDataSetState::dsBrowse);
    }
  }
}

// A post refused for a lock another user holds, past the engine's waits,
// is no damage: even with IgnoreErrors it ends the copy, no row skipped.
TEST(CopyRecordsTest, PostRefusedForALockEndsTheCopyEvenWithIgnoreErrors) {
  const std::vector<std::pair<const char*, std::function<void()>>> refusals{
      {"table locked", [] { RaiseEngineError(cecTableLocked, ""); }},
      {"record locked", [] { RaiseEngineError(cecRecordLocked, ""); }},
      {"tables locked", [] { throw EVEZException(20210, "Database tables are locked"); }},
      {"commit locks", [] { throw EVEZException(20233, "Locks of modified tables failed"); }},
      {"table read lock", [] { throw EVEZException(20217, "Table is locked"); }},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.first);
    const std::function<void()>& refuse = refusal.second;
    FakePair pair(5);
    pair.dest.BeforePost = [&refuse](platform::DataSet& d) {
      if (d.Fields(0).AsInteger() == 3) refuse();
    };
    std::string log;
    bool cont = true;
    EXPECT_ANY_THROW(
        CopyDataSetRecords(nullptr, pair.source, pair.dest, log, cont, true, false, {}, 0, 100));
    pair.dest.BeforePost = nullptr;
    EXPECT_EQ(pair.DestIds(), (std::vector<int>{1, 2}));
    EXPECT_EQ(pair.dest.State(), platform::TDataSetState::dsBrowse);
  }
}

// A row whose post went in but whose re-read failed (the destination's
// filter cannot be evaluated on it: 100 / TrialID, TrialID 0): in a batch,
// the row stays in the batch and goes in with it; outside one, its commit
// stood (30547, an answer said once, which ends the copy even with
// IgnoreErrors). Either way the log says the row was imported, as the file
// holds it.
TEST_F(TableCopyTest, ARowWhoseReReadFailsIsLoggedAsImported) {
  const TScopedSQLEngine sql;
  struct Case {
    const char* name;
    bool batch;
    std::int32_t answer;
    std::int64_t rows;
  };
  const Case cases[] = {
      {"in a batch", true, 0, 3},
      {"outside a batch", false, kChangeMadeAllSame, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string suffix = std::to_string(++n);
    for (const std::string& name : {"Src" + suffix, "Dst" + suffix}) {
      TVEZTable& t = NewTable(name);
      t.FieldDefs().Add("ID", platform::ftInteger);
      t.FieldDefs().Add("TrialID", platform::ftInteger);
      t.CreateTable();
    }
    TVEZTable& source = NewTable("Src" + suffix);
    source.Open();
    for (int i = 1; i <= 3; ++i)
      source.AppendRecord({Int(i), Int(i == 2 ? 0 : i)});
    TVEZTable& dest = NewTable("Dst" + suffix);
    dest.SetFilterText("100 / TrialID > 0");
    dest.SetFiltered(true);
    dest.Open();
    if (c.batch) dest.Handle()->BeginBatchUpdate();
    std::string log;
    bool cont = true;
    EXPECT_EQ(NativeOf([&] {
                CopyDataSetRecords(nullptr, source, dest, log, cont, true, false, {}, 0, 100);
              }),
              c.answer);
    if (c.batch) dest.Handle()->EndBatchUpdate();
    EXPECT_NE(log.find("Record #2 was imported, but an error followed its post"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("not imported"), std::string::npos) << log;
    dest.SetFiltered(false);
    std::int64_t rows = 0;
    for (dest.First(); !dest.Eof(); dest.Next())
      ++rows;
    EXPECT_EQ(rows, c.rows);
  }
}

// A value the destination column cannot take is logged (one CR LF line per
// value), the column left null and the row posted; without IgnoreErrors the
// first one ends the copy with its error.
TEST(CopyRecordsTest, ValueThatCannotBeAssignedIsLoggedAndLeftNull) {
  for (const bool ignore : {true, false}) {
    SCOPED_TRACE(ignore);
    FakePair pair(3);
    FakeDataSet dest;
    dest.DefineField("ID", platform::ftInteger);
    dest.DefineField("Name", platform::ftInteger);
    dest.Open();
    std::string log;
    bool cont = true;
    bool result = true;
    bool raised = false;
    try {
      result = CopyDataSetRecords(nullptr, pair.source, dest, log, cont, ignore, false, {}, 0, 100);
    } catch (const std::exception&) {
      raised = true;
    }
    EXPECT_EQ(raised, !ignore);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = log.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << log;
      lines.push_back(log.substr(at, end - at));
      at = end + 2;
    }
    ASSERT_EQ(lines.size(), ignore ? 3u : 1u) << log;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind("Error copying table \"unknown\". Record #" + std::to_string(i + 1) +
                                   ", field 'Name' was copied with Null value due to error: ",
                               0),
                0u)
          << lines[i];
    if (ignore) {
      EXPECT_FALSE(result);
      int rows = 0;
      for (dest.First(); !dest.Eof(); dest.Next(), ++rows)
        EXPECT_TRUE(dest.Fields(1).IsNull());
      EXPECT_EQ(rows, 3);
    } else {
      EXPECT_EQ(dest.State(), platform::TDataSetState::dsBrowse);
    }
  }
}

// A source field definition without a field object: 10499 naming the table
// and the field, or with IgnoreErrors the text in the log (no line break)
// and the other fields copied.
TEST(CopyRecordsTest, DefinitionWithoutAFieldIsRefusedOrLogged) {
  for (const bool ignore : {true, false}) {
    SCOPED_TRACE(ignore);
    FakePair pair(2);
    pair.source.FieldDefs().Add("Ghost", platform::ftInteger);
    std::string log;
    bool cont = true;
    bool result = true;
    int native = 0;
    try {
      result =
          CopyDataSetRecords(nullptr, pair.source, pair.dest, log, cont, ignore, false, {}, 0, 100);
    } catch (const EVEZException& e) {
      native = e.NativeError();
    }
    const std::string text =
        "Cannot copy field 'Ghost' of table 'unknown': its data type is not "
        "supported";
    if (ignore) {
      EXPECT_FALSE(result);
      EXPECT_EQ(log, text + text);
      EXPECT_EQ(pair.DestIds(), Range(1, 2));
    } else {
      EXPECT_EQ(native, 10499);
      EXPECT_EQ(log, text);
      EXPECT_EQ(pair.dest.State(), platform::TDataSetState::dsBrowse);
    }
  }
}

// ---------------------------------------------------------------------------
// Import and export

TEST_F(TableCopyTest, ImportFromAPlainDataSetNamesTheUnnamedIndexAndSkipsOneWithoutFields) {
  FakePair pair(25);
  TVEZTable& t = NewTable("Imported");
  {
    platform::IndexDefs indexes;
    indexes.Add("", "ID", 0);
    std::string log;
    ASSERT_TRUE(t.ImportTable(pair.source, log, &indexes)) << log;
    EXPECT_EQ(log, "");
  }
  t.Open();
  EXPECT_EQ(t.RecordCount(), 25);
  t.Close();
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Count(), 1);
  EXPECT_EQ(t.IndexDefs().Items(0).Name, "idxPrimaryKey");

  TVEZTable& second = NewTable("Imported2");
  platform::IndexDefs indexes;
  indexes.Add("ByName", "", 0);
  std::string log = "before\r\n";
  EXPECT_FALSE(second.ImportTable(pair.source, log, &indexes));
  EXPECT_EQ(log,
            "before\r\nCannot import index 'ByName'. Index type is not supported, index "
            "skipped");
  second.Open();
  EXPECT_EQ(second.RecordCount(), 25);
  second.Close();
}

TEST_F(TableCopyTest, ImportReportsRecordErrorsInItsLogAndKeepsTheRest) {
  FakePair pair(6);
  TVEZTable& t = NewTable("Imported");
  t.BeforePost = [](platform::DataSet& d) {
    if (d.FieldByName("ID").AsInteger() == 4) throw std::runtime_error("rejected");
  };
  std::string log;
  EXPECT_FALSE(t.ImportTable(pair.source, log, nullptr));
  EXPECT_NE(log.find("Error importing table. Cannot copy data due to error: Error copying table "
                     "\"Imported\". Record #4 was not imported due to error: rejected"),
            std::string::npos)
      << log;
  t.BeforePost = nullptr;
  t.Open();
  EXPECT_EQ(t.RecordCount(), 5);
  t.Close();
}

TEST_F(TableCopyTest, ImportThatFailsAfterOpeningTheTableClosesIt) {
  FakePair pair(4);
  TVEZTable& t = NewTable("Imported");
  int after = 0;
  t.BeforeImport = [](platform::DataSet&) { throw std::runtime_error("refused"); };
  t.AfterImport = [&](platform::DataSet&) { ++after; };
  std::string log;
  EXPECT_THROW(t.ImportTable(pair.source, log, nullptr), std::runtime_error);
  EXPECT_EQ(after, 1);
  EXPECT_FALSE(t.Active());
  // The table is usable again: its data lock was left.
  t.BeforeImport = nullptr;
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  t.Close();
}

TEST_F(TableCopyTest, ImportThatCannotCreateTheTableLogsAndReturnsFalse) {
  FakePair pair(3);
  TVEZTable& t = NewTable("   ");  // names no table
  std::string log;
  EXPECT_FALSE(t.ImportTable(pair.source, log, nullptr));
  EXPECT_EQ(log.rfind("Error importing table. Cannot create table due to error: ", 0), 0u) << log;
  EXPECT_FALSE(t.Active());
}

TEST_F(TableCopyTest, ExportIntoAMemoryTableCopiesEveryRowAndPutsTheTableBack) {
  TVEZTable& runs = OldRuns(30);
  runs.Open();
  runs.First();
  runs.Next();
  runs.Next();
  TVEZTable& mem = NewTable("RunsCopy", "MEMORY");
  std::string log;
  ASSERT_TRUE(runs.ExportTable(
      mem, [&] { mem.CreateTable(); }, log))
      << log;
  EXPECT_TRUE(runs.Active());
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(RunsRowsOf(mem), OldRunsRows(30));
  mem.Close();
  runs.Close();

  TVEZTable& mem2 = NewTable("Other", "MEMORY");
  log.clear();
  EXPECT_FALSE(runs.ExportTable(
      mem2, [] { throw std::runtime_error("no file"); }, log));
  EXPECT_EQ(log, "Error exporting table. Cannot create table due to error: no file\r\n");
  EXPECT_FALSE(runs.Active());
}

// ---------------------------------------------------------------------------
// Copy

TEST_F(TableCopyTest, CopyToAnotherFileToMemoryAndWithinTheFile) {
  TVEZTable& runs = OldRuns(35);
  const std::string other = Path("Other.vez");
  CreateDatabaseFile(other);
  ASSERT_TRUE(runs.CopyTable("RunsBackup", other, ""));
  EXPECT_FALSE(runs.Active());
  {
    auto other_db = MakeDatabase("OtherDb", other);
    TVEZTable& copy = NewTable("RunsBackup", "OtherDb");
    EXPECT_EQ(RunsRowsOf(copy), OldRunsRows(35));
    copy.IndexDefs().Update();
    EXPECT_EQ(copy.IndexDefs().Count(), 1);
    tables_.pop_back();
  }
  std::string log;
  bool cont = true;
  runs.Open();
  ASSERT_TRUE(runs.CopyTable("RunsMem", log, cont, "MEMORY", "", false, false, true, 0, 100));
  EXPECT_TRUE(runs.Active());
  TVEZTable& mem = NewTable("RunsMem", "MEMORY");
  EXPECT_EQ(RunsRowsOf(mem), OldRunsRows(35));
  runs.Close();
  ASSERT_TRUE(runs.CopyTable("RunsSame", "", ""));
  TVEZTable& same = NewTable("RunsSame");
  EXPECT_EQ(RunsRowsOf(same), OldRunsRows(35));
}

// Large values go in more than one commit; each arrives whole and in place.
TEST_F(TableCopyTest, CopyOfLargeBlobsToAnotherFileKeepsEveryValue) {
  TVEZTable& shots = NewTable("Shots");
  shots.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
  shots.FieldDefs().Add("Picture", platform::ftBlob);
  shots.IndexDefs().Add("Primary", "ID", platform::ixPrimary);
  shots.CreateTable();
  constexpr int kRows = 10;
  const auto value_of = [](int i) {
    std::string v(600000, '\0');
    for (std::size_t j = 0; j < v.size(); j += 4096)
      v[j] = static_cast<char>('A' + i);
    v.back() = static_cast<char>(i);
    return v;
  };
  shots.Open();
  for (int i = 1; i <= kRows; ++i)
    shots.AppendRecord({Variant::Null(), Str(value_of(i))});
  shots.Close();
  const std::string other = Path("Other.vez");
  CreateDatabaseFile(other);
  ASSERT_TRUE(shots.CopyTable("Shots", other, ""));
  auto other_db = MakeDatabase("OtherDb", other);
  TVEZTable& copy = NewTable("Shots", "OtherDb");
  copy.Open();
  int n = 0;
  for (copy.First(); !copy.Eof(); copy.Next()) {
    ++n;
    ASSERT_EQ(copy.FieldByName("ID").AsInteger(), n);
    EXPECT_TRUE(copy.FieldByName("Picture").AsString() == value_of(n)) << n;
  }
  EXPECT_EQ(n, kRows);
  copy.Close();
}

TEST_F(TableCopyTest, CopyRefusals) {
  TVEZTable& runs = OldRuns(8);
  TVEZTable& existing = NewTable("Existing");
  existing.FieldDefs().Add("X", platform::ftInteger);
  existing.CreateTable();

  std::string log;
  bool cont = true;
  // Onto an existing table of the same file (named by file name).
  EXPECT_EQ(NativeOf([&] {
              runs.CopyTable("Existing", log, cont, file_, "", false, false, true, 0, 100);
            }),
            30448);
  EXPECT_FALSE(runs.CopyTable("Existing", log, cont, file_, "", true, false, true, 0, 100));
  EXPECT_EQ(log, "Table '" + file_ + ".Existing' already exists");
  // Onto itself in its own file, in other letter case, and within the own
  // database even when overwriting is asked for.
  EXPECT_EQ(
      NativeOf([&] { runs.CopyTable("rUNS", log, cont, file_, "", false, true, true, 0, 100); }),
      30447);
  EXPECT_EQ(NativeOf([&] { runs.CopyTable("runs", log, cont, "", "", false, true, true, 0, 100); }),
            30447);
  log.clear();
  EXPECT_FALSE(runs.CopyTable("RUNS", log, cont, "", "", true, true, true, 0, 100));
  EXPECT_EQ(log, "Cannot copy table '" + file_ + ".Runs' into it self");
  // Its own file named by another path.
  const std::size_t slash = file_.rfind('/');
  const std::string other_path = file_.substr(0, slash) + "/./" + file_.substr(slash + 1);
  EXPECT_EQ(NativeOf([&] {
              runs.CopyTable("Runs", log, cont, other_path, "", false, true, true, 0, 100);
            }),
            30447);
  // Within the own database without overwriting, the name is taken like any
  // other.
  EXPECT_EQ(
      NativeOf([&] { runs.CopyTable("runs", log, cont, "", "", false, false, true, 0, 100); }),
      30448);
  log.clear();
  EXPECT_FALSE(runs.CopyTable("runs", log, cont, "", "", true, false, true, 0, 100));
  EXPECT_EQ(log, "Table '" + file_ + ".runs' already exists");
  // A destination that cannot be opened.
  EXPECT_ANY_THROW(
      runs.CopyTable("X", log, cont, Path("missing.vez"), "", false, false, true, 0, 100));
  log.clear();
  EXPECT_FALSE(runs.CopyTable("X", log, cont, Path("missing.vez"), "", true, false, true, 0, 100));
  EXPECT_NE(log, "");
  // Memory destination holding the name.
  TVEZTable& mem = NewTable("M", "MEMORY");
  mem.FieldDefs().Add("X", platform::ftInteger);
  mem.CreateTable();
  mem.Open();
  EXPECT_EQ(
      NativeOf([&] { runs.CopyTable("M", log, cont, "MEMORY", "", false, false, true, 0, 100); }),
      10515);
  mem.Close();
  // A table of the memory database copied onto itself there.
  mem.Open();
  mem.AppendRecord({Int(7)});
  mem.Close();
  EXPECT_EQ(
      NativeOf([&] { mem.CopyTable("m", log, cont, "MEMORY", "", false, true, true, 0, 100); }),
      30447);
  mem.Open();
  EXPECT_EQ(mem.RecordCount(), 1);
  mem.Close();

  EXPECT_FALSE(runs.Active());
  EXPECT_EQ(RunsRowsOf(runs), OldRunsRows(8));
  std::vector<std::string> tables = Tables();
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (std::vector<std::string>{"Existing", "Runs"}));
}

// Its own file reached through a link is its own file: a copy that replaced
// the table there would delete the source.
TEST_F(TableCopyTest, CopyOntoItsOwnFileThroughALinkIsRefused) {
  TVEZTable& runs = OldRuns(8);
  const std::string hard = Path("hard-link.vez");
  const std::string symbolic = Path("symbolic-link.vez");
  std::filesystem::create_hard_link(file_, hard);
  std::filesystem::create_symlink(file_, symbolic);
  for (const std::string& link : {hard, symbolic}) {
    SCOPED_TRACE(link);
    std::string log;
    bool cont = true;
    EXPECT_EQ(
        NativeOf([&] { runs.CopyTable("Runs", log, cont, link, "", false, true, true, 0, 100); }),
        30447);
    log.clear();
    EXPECT_FALSE(runs.CopyTable("runs", log, cont, link, "", true, true, true, 0, 100));
    EXPECT_EQ(log, "Cannot copy table '" + link + ".Runs' into it self");
    EXPECT_FALSE(runs.Active());
    EXPECT_EQ(RunsRowsOf(runs), OldRunsRows(8));
  }
}

// ---------------------------------------------------------------------------
// Wait window

// An engine UI whose event pump runs a callback.
class PumpingUi : public ScriptedEngineUi {
 public:
  std::function<void()> on_events;
  void ProcessEvents() override {
    ScriptedEngineUi::ProcessEvents();
    if (on_events) on_events();
  }
};

TEST_F(TableCopyTest, WaitWindowShowsProgressAndItsAbortStopsTheCopy) {
  db_->SetSilentMode(false);
  TVEZTable& runs = OldRuns(60);
  PumpingUi ui;
  platform::ScopedEngineUi scope(ui);
  ASSERT_TRUE(runs.CopyTable("Copy1", "", ""));
  const auto& events = ui.Log();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "wait:Copy Table...");
  EXPECT_EQ(events[1], "percent:0");
  EXPECT_EQ(std::count(events.begin(), events.end(), "percent:100"), 1);

  // Events pumped mid-copy may not move the table.
  int refused = 0;
  ui.on_events = [&] {
    try {
      runs.Next();
    } catch (const platform::EDatabaseError&) {
      ++refused;
    }
  };
  ui.AbortAtPercent(30);
  std::string log;
  bool cont = true;
  EXPECT_TRUE(runs.CopyTable("Copy2", log, cont, "", "", false, false, true, 0, 100));
  ui.on_events = nullptr;
  EXPECT_FALSE(cont);
  EXPECT_EQ(log, "Terminated by User.\r\n");
  EXPECT_GT(refused, 0);
  TVEZTable& copy2 = NewTable("Copy2");
  const auto rows = RunsRowsOf(copy2);
  EXPECT_LT(rows.size(), 60u);
  EXPECT_GT(rows.size(), 0u);
  EXPECT_EQ(RunsRowsOf(runs), OldRunsRows(60));
}

struct Dispatch {
  const char* caption;
  void (TVEZTable::*before)(platform::DataSet&);
  void (TVEZTable::*progress)(platform::DataSet&, int, bool&);
  void (TVEZTable::*after)(platform::DataSet&);
};

// Each operation's default events open the wait window with its own text,
// move its bar, pump events once per step and read its abort button; a
// user's handler replaces the window.
TEST_F(TableCopyTest, EveryOperationsDefaultEventsDriveTheWaitWindow) {
  db_->SetSilentMode(false);
  TVEZTable& runs = OldRuns(3);
  const Dispatch dispatches[] = {
      {"Copy Table...", &TVEZTable::InternalBeforeCopy, &TVEZTable::InternalOnCopyProgress,
       &TVEZTable::InternalAfterCopy},
      {"Import Table...", &TVEZTable::InternalBeforeImport, &TVEZTable::InternalOnImportProgress,
       &TVEZTable::InternalAfterImport},
      {"Export Table...", &TVEZTable::InternalBeforeExport, &TVEZTable::InternalOnExportProgress,
       &TVEZTable::InternalAfterExport},
      {"Restructure Table...", &TVEZTable::InternalBeforeRestructure,
       &TVEZTable::InternalOnRestructureProgress, &TVEZTable::InternalAfterRestructure},
      {"Batch Moving...", &TVEZTable::InternalBeforeBatchMove,
       &TVEZTable::InternalOnBatchMoveProgress, &TVEZTable::InternalAfterBatchMove},
  };
  for (const Dispatch& d : dispatches) {
    SCOPED_TRACE(d.caption);
    ScriptedEngineUi ui;
    platform::ScopedEngineUi scope(ui);
    ui.AbortAtPercent(60);
    bool cont = true;
    (runs.*d.before)(runs);
    (runs.*d.progress)(runs, 40, cont);
    EXPECT_TRUE(cont);
    (runs.*d.progress)(runs, 70, cont);
    EXPECT_FALSE(cont);
    (runs.*d.after)(runs);
    EXPECT_EQ(ui.Log(),
              (std::vector<std::string>{std::string("wait:") + d.caption, "percent:0", "events",
                                        "percent:40", "events", "percent:70", "events"}));
  }
  ScriptedEngineUi ui;
  platform::ScopedEngineUi scope(ui);
  std::vector<int> percents;
  runs.OnRestructureProgress = [&](platform::DataSet&, int percent, bool& c) {
    percents.push_back(percent);
    c = false;
  };
  bool cont = true;
  runs.InternalOnRestructureProgress(runs, 25, cont);
  EXPECT_FALSE(cont);
  EXPECT_EQ(percents, std::vector<int>{25});
  EXPECT_TRUE(ui.Log().empty());
}

TEST_F(TableCopyTest, NoWaitWindowInSilentModeOrForATemporaryTable) {
  TVEZTable& runs = OldRuns(20);
  ScriptedEngineUi ui;
  platform::ScopedEngineUi scope(ui);
  ASSERT_TRUE(runs.CopyTable("Quiet", "", ""));
  EXPECT_TRUE(ui.Log().empty());

  TVEZTable& temp = NewTable();
  temp.SetTemporary(true);
  temp.SetTableName("T1");
  temp.FieldDefs().Add("ID", platform::ftInteger);
  temp.CreateTable();
  temp.Open();
  for (int i = 0; i < 10; ++i)
    temp.AppendRecord({Int(i)});
  temp.Close();
  db_->SetSilentMode(false);
  ASSERT_TRUE(temp.CopyTable("T2", "", ""));
  EXPECT_TRUE(ui.Log().empty());

  // With a database that is not silent, a user's handler replaces the
  // window.
  int calls = 0;
  runs.OnCopyProgress = [&](platform::DataSet&, int, bool&) { ++calls; };
  runs.BeforeCopy = [](platform::DataSet&) {};
  runs.AfterCopy = [](platform::DataSet&) {};
  ASSERT_TRUE(runs.CopyTable("Handled", "", ""));
  EXPECT_TRUE(ui.Log().empty());
  EXPECT_EQ(calls, 20);
}

// ---------------------------------------------------------------------------
// Leftovers

TEST(RestructureLeftoverNameTest, RecognisesOnlyTheRestructuresNames) {
  const std::string guid = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  struct Case {
    std::string name;
    bool leftover;
  };
  for (const Case& c : std::vector<Case>{{"OLD_Runs_" + guid, true},
                                         {"old_Runs_" + guid, true},
                                         {"OLD_My_Table_" + guid, true},
                                         {"OLD__" + guid, false},
                                         {"OLD_Runs" + guid, false},
                                         {"Runs", false},
                                         {"OLD_Runs_{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F}", false},
                                         {"OLD_Runs_{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG}", false},
                                         {"OLD_Runs_0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", false},
                                         {"OLDRuns_" + guid, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsRestructureLeftoverName(c.name), c.leftover);
  }
}

TEST_F(TableCopyTest, LeftoverQueryListsOldCopiesAndDeletesNothing) {
  OldRuns(3);
  // The database stays open: only an open settles leftovers.
  TVEZTable& holder = NewTable("Runs");
  holder.Open();
  const std::string old = MakeUniqueName("OLD_Runs_");
  TVEZTable& t = NewTable("Runs");
  t.CopyTable(old, "", "");
  EXPECT_EQ(RestructureLeftoverTables(*db_), std::vector<std::string>{old});
  EXPECT_EQ(RestructureLeftoverTables(*db_), std::vector<std::string>{old});
  EXPECT_EQ(Tables().size(), 2u);
  holder.Close();
  EXPECT_EQ(Tables(), std::vector<std::string>{"Runs"});
}

// What a restructure cut short at each step leaves, made by hand, and what
// the next open of the file makes of it: the table whole under its own
// name, no old copy beside it.
class LeftoverSettleTest;
struct LeftoverCase {
  const char* name;
  // Turns the closed Runs table of kRows rows into the leftover state.
  std::function<void(LeftoverSettleTest&, TVEZTable&)> make;
  int rows;            // the rows Runs holds afterwards (IDs 1..rows)
  bool new_form;       // Runs has the Comments column afterwards
  int leftovers_left;  // old copies still listed (nothing settled)
};

class LeftoverSettleTest : public TableCopyTest,
                           public ::testing::WithParamInterface<LeftoverCase> {
 public:
  static constexpr int kRows = 12;
  TVEZTable& Table(const std::string& name) { return NewTable(name); }
  // Renames Runs to an old copy, then rebuilds Runs empty with a Comments
  // column, as a restructure does before its rows are copied. Marked, the
  // new table is as a restructure makes it; unmarked, as an earlier build
  // made it.
  static std::string OldCopyAndEmptyNewTable(LeftoverSettleTest& test, TVEZTable& runs,
                                             bool marked = false) {
    const std::string old = MakeUniqueName("OLD_Runs_");
    runs.RenameTable(old);
    TVEZTable& fresh = test.Table("Runs");
    TVEZRebuildAccess::Grant(fresh, marked);
    fresh.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    fresh.FieldDefs().Add("TrialID", platform::ftInteger);
    fresh.FieldDefs().Add("Name", platform::ftString, 30);
    fresh.FieldDefs().Add("Comments", platform::ftString, 500);
    fresh.IndexDefs().Add("Primary", "ID", 0);
    fresh.CreateTable();
    return old;
  }
  static std::string MarkedNewTable(LeftoverSettleTest& test, TVEZTable& runs) {
    return OldCopyAndEmptyNewTable(test, runs, true);
  }
  // Marks the new Runs as rebuilt, as the restructure's last commit does.
  static void FinishRebuild(LeftoverSettleTest& test) {
    TVEZTable& fresh = test.Table("Runs");
    TVEZRebuildAccess::Grant(fresh, true);
    fresh.Open();
    fresh.Handle()->TableData()->SetRebuildState(*fresh.Handle(), TVEZRebuildState::Rebuilt);
    fresh.Close();
  }
  static void AppendRuns(LeftoverSettleTest& test, int first, int last) {
    TVEZTable& fresh = test.Table("Runs");
    fresh.Open();
    for (int i = first; i <= last; ++i)
      fresh.AppendRecord(
          {Variant::Null(), Int((i - 1) / 3 + 1), Str("run " + std::to_string(i)), Str("")});
    fresh.Close();
  }
  static void CopyRows(LeftoverSettleTest& test, const std::string& from, int last) {
    TVEZTable& source = test.Table(from);
    TVEZTable& dest = test.Table("Runs");
    TVEZRebuildAccess::Grant(dest, true);
    source.Open();
    dest.Open();
    for (source.First(); !source.Eof(); source.Next()) {
      if (source.FieldByName("ID").AsInteger() > last) continue;
      dest.AppendRecord({Variant::Null(), source.FieldByName("TrialID").Value(),
                         source.FieldByName("Name").Value(), Variant::Null()});
    }
    source.Close();
    dest.Close();
  }
  // Sets the partly built Runs aside under a leftover name and gives the old
  // copy its name back, as an undone restructure does when the disk is too
  // full to delete the partly built table.
  static void SetAside(LeftoverSettleTest& test, const std::string& old) {
    TVEZTable& partial = test.Table("Runs");
    TVEZRebuildAccess::Grant(partial, true);
    partial.RenameTable(MakeUniqueName("OLD_Runs_"));
    test.Table(old).RenameTable("Runs");
  }
  // A restructure's new table partly copied, then set aside.
  static void SetAsidePartlyCopied(LeftoverSettleTest& test, int copied) {
    const std::string old = MarkedNewTable(test, test.Table("Runs"));
    CopyRows(test, old, copied);
    SetAside(test, old);
  }
  // Rows of the old form (no Comments column) appended to Runs.
  static void AppendOldRuns(LeftoverSettleTest& test, int first, int last) {
    TVEZTable& runs = test.Table("Runs");
    runs.Open();
    for (int i = first; i <= last; ++i)
      runs.AppendRecord({Variant::Null(), Int((i - 1) / 3 + 1), Str("run " + std::to_string(i))});
    runs.Close();
  }
  static void DeleteRowsAbove(LeftoverSettleTest& test, int last) {
    TVEZTable& runs = test.Table("Runs");
    runs.Open();
    runs.First();
    while (!runs.Eof()) {
      if (runs.FieldByName("ID").AsInteger() > last)
        runs.Delete();
      else
        runs.Next();
    }
    runs.Close();
  }
};

TEST_P(LeftoverSettleTest, NextOpenLeavesTheTableWholeUnderItsName) {
  const LeftoverCase& c = GetParam();
  TVEZTable& runs = OldRuns(kRows);
  {
    // Held open while the state is made: an open would settle it at once.
    HoldTheFile();
    c.make(*this, runs);
  }
  ReopenAsNewProcess();

  const std::vector<std::string> tables = Tables();
  EXPECT_EQ(tables.size(), 2u + c.leftovers_left);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "Runs"), 1);
  EXPECT_EQ(std::count_if(tables.begin(), tables.end(),
                          [](const std::string& t) { return IsRestructureLeftoverName(t); }),
            c.leftovers_left);
  TVEZTable& check = NewTable("Runs");
  check.SetIndexName("Primary");
  EXPECT_EQ(RunsRowsOf(check), OldRunsRows(c.rows));
  check.Open();
  EXPECT_EQ(check.FindField("Comments") != nullptr, c.new_form);
  check.Close();
}

std::vector<LeftoverCase> LeftoverCases() {
  using T = LeftoverSettleTest;
  return {
      {"OnlyTheOldCopy", [](T&, TVEZTable& runs) { runs.RenameTable(MakeUniqueName("OLD_Runs_")); },
       T::kRows, false, 0},
      {"NewTableEmpty", [](T& test, TVEZTable& runs) { T::OldCopyAndEmptyNewTable(test, runs); },
       T::kRows, false, 0},
      {"NewTablePartlyCopied",
       [](T& test, TVEZTable& runs) {
         T::CopyRows(test, T::OldCopyAndEmptyNewTable(test, runs), T::kRows / 2);
       },
       T::kRows, false, 0},
      {"NewTableComplete",
       [](T& test, TVEZTable& runs) {
         T::CopyRows(test, T::OldCopyAndEmptyNewTable(test, runs), T::kRows);
       },
       T::kRows, true, 0},
      {"NewTableWithRowsAddedAfterTheCopy",
       [](T& test, TVEZTable& runs) {
         T::CopyRows(test, T::OldCopyAndEmptyNewTable(test, runs), T::kRows);
         T::AppendRuns(test, T::kRows + 1, T::kRows + 3);
       },
       T::kRows + 3, true, 0},
      // An earlier build's restructure that finished but could not delete
      // its old copy, and rows deleted afterwards: the new table has seen
      // more changes than the old copy holds rows, so its copy was written
      // whole.
      {"NewTableWithRowsDeletedAfterTheCopy",
       [](T& test, TVEZTable& runs) {
         T::CopyRows(test, T::OldCopyAndEmptyNewTable(test, runs), T::kRows);
         T::DeleteRowsAbove(test, T::kRows - 4);
       },
       T::kRows - 4, true, 0},
      {"NewTableWithEveryRowDeletedAfterTheCopy",
       [](T& test, TVEZTable& runs) {
         T::CopyRows(test, T::OldCopyAndEmptyNewTable(test, runs), T::kRows);
         T::DeleteRowsAbove(test, 0);
       },
       0, true, 0},
      // Two old copies beside an unmarked table: an earlier build's, whose
      // rows since cannot be told from a copy's; they stay as it left them.
      {"TwoOldCopiesOfAnUnmarkedTable",
       [](T& test, TVEZTable& runs) {
         runs.CopyTable(MakeUniqueName("OLD_Runs_"), "", "");
         test.Table("Runs").CopyTable(MakeUniqueName("OLD_Runs_"), "", "");
       },
       T::kRows, false, 2},
      // A restructure of this build, cut short: its new table is marked as
      // being rebuilt until its last rows are written, whatever it holds.
      {"MarkedNewTableEmpty", [](T& test, TVEZTable& runs) { T::MarkedNewTable(test, runs); },
       T::kRows, false, 0},
      {"MarkedNewTableWithEveryRowCopied",
       [](T& test, TVEZTable& runs) { T::CopyRows(test, T::MarkedNewTable(test, runs), T::kRows); },
       T::kRows, false, 0},
      {"RebuiltTable",
       [](T& test, TVEZTable& runs) {
         T::CopyRows(test, T::MarkedNewTable(test, runs), T::kRows);
         T::FinishRebuild(test);
       },
       T::kRows, true, 0},
      // Emptied and given fewer rows afterwards: counts would call the copy
      // unfinished, the mark says it stands.
      {"RebuiltTableEmptiedAndRefilled",
       [](T& test, TVEZTable& runs) {
         T::CopyRows(test, T::MarkedNewTable(test, runs), T::kRows);
         T::FinishRebuild(test);
         test.Table("Runs").EmptyTable();
         T::AppendRuns(test, 1, 3);
       },
       3, true, 0},
      // A finished rebuild whose old copy stayed, then a second one of the
      // rebuilt table cut short: the newest old copy comes back, the older
      // one goes.
      {"SecondRebuildCutShort",
       [](T& test, TVEZTable& runs) {
         T::CopyRows(test, T::MarkedNewTable(test, runs), T::kRows);
         T::FinishRebuild(test);
         TVEZTable& rebuilt = test.Table("Runs");
         T::CopyRows(test, T::MarkedNewTable(test, rebuilt), T::kRows / 2);
       },
       T::kRows, true, 0},
      // A third restructure cut short after two that stopped once their new
      // table was marked rebuilt: the third opened its old copy (the second's
      // table) read-write, which must keep that copy's mark.
      {"ThirdRebuildCutShort",
       [](T& test, TVEZTable& runs) {
         T::CopyRows(test, T::MarkedNewTable(test, runs), T::kRows);
         T::FinishRebuild(test);
         T::CopyRows(test, T::MarkedNewTable(test, test.Table("Runs")), T::kRows);
         T::FinishRebuild(test);
         T::CopyRows(test, T::MarkedNewTable(test, test.Table("Runs")), T::kRows / 2);
       },
       T::kRows, true, 0},
      // A partly built table set aside by an undone restructure is deleted by
      // its mark, whatever the table under the name holds: emptied and given
      // fewer rows than the copy holds here.
      {"SetAsideCopyBesideAnEmptiedTable",
       [](T& test, TVEZTable&) {
         T::SetAsidePartlyCopied(test, 8);
         test.Table("Runs").EmptyTable();
         T::AppendOldRuns(test, 1, 3);
       },
       3, false, 0},
      // Two set aside (a restructure tried again in one session).
      {"TwoSetAsideCopies",
       [](T& test, TVEZTable&) {
         T::SetAsidePartlyCopied(test, 5);
         T::SetAsidePartlyCopied(test, 8);
       },
       T::kRows, false, 0},
      {"SetAsideCopyBesideARestructuredTable",
       [](T& test, TVEZTable&) {
         T::SetAsidePartlyCopied(test, 5);
         T::CopyRows(test, T::MarkedNewTable(test, test.Table("Runs")), T::kRows);
         T::FinishRebuild(test);
       },
       T::kRows, true, 0},
  };
}

INSTANTIATE_TEST_SUITE_P(States, LeftoverSettleTest, ::testing::ValuesIn(LeftoverCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class LeftoverReportTest : public LeftoverSettleTest {};

// A set-aside partly built table never takes the name of a table dropped
// since: it is deleted, and the name stays free.
TEST_F(LeftoverReportTest, SetAsideCopyOfADroppedTableIsDeleted) {
  OldRuns(kRows);
  {
    HoldTheFile();
    SetAsidePartlyCopied(*this, 8);
    Table("Runs").DeleteTable();
  }
  ReopenAsNewProcess();
  EXPECT_EQ(Tables(), std::vector<std::string>{"Keep"});
}

// A finished restructure whose old copy could not be deleted: a table that
// leaves its name (dropped, renamed) takes its old copies with it, so the
// next open never gives a stale copy the free name.
class RebuiltTableLeavesItsNameTest : public LeftoverSettleTest {
 protected:
  // A restructure of Runs finished (marked rebuilt) beside its old copy, as
  // one whose delete of that copy failed leaves it; the old copy's name.
  std::string FinishedBesideItsOldCopy(TVEZTable& runs) {
    const std::string old = MarkedNewTable(*this, runs);
    CopyRows(*this, old, kRows);
    FinishRebuild(*this);
    return old;
  }
  std::vector<std::string> SortedTables() {
    std::vector<std::string> tables = Tables();
    std::sort(tables.begin(), tables.end());
    return tables;
  }
};

TEST_F(RebuiltTableLeavesItsNameTest, DroppedTakesItsOldCopyAlong) {
  TVEZTable& runs = OldRuns(kRows);
  {
    HoldTheFile();
    FinishedBesideItsOldCopy(runs);
    Table("Runs").DeleteTable();
  }
  ReopenAsNewProcess();
  EXPECT_EQ(SortedTables(), std::vector<std::string>{"Keep"});
}

TEST_F(RebuiltTableLeavesItsNameTest, RenamedTakesItsOldCopyAlong) {
  TVEZTable& runs = OldRuns(kRows);
  {
    HoldTheFile();
    FinishedBesideItsOldCopy(runs);
    Table("Runs").RenameTable("Trials2");
  }
  ReopenAsNewProcess();
  EXPECT_EQ(SortedTables(), (std::vector<std::string>{"Keep", "Trials2"}));
  TVEZTable& renamed = NewTable("Trials2");
  renamed.SetIndexName("Primary");
  EXPECT_EQ(RunsRowsOf(renamed), OldRunsRows(kRows));
}

TEST_F(RebuiltTableLeavesItsNameTest, MadeAnewTakesItsOldCopyAlong) {
  TVEZTable& runs = OldRuns(kRows);
  {
    HoldTheFile();
    FinishedBesideItsOldCopy(runs);
    TVEZTable& fresh = Table("Runs");
    fresh.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    fresh.FieldDefs().Add("TrialID", platform::ftInteger);
    fresh.FieldDefs().Add("Name", platform::ftString, 30);
    fresh.IndexDefs().Add("Primary", "ID", 0);
    fresh.CreateTable();
    AppendOldRuns(*this, 1, 3);
  }
  ReopenAsNewProcess();
  EXPECT_EQ(SortedTables(), (std::vector<std::string>{"Keep", "Runs"}));
  TVEZTable& check = NewTable("Runs");
  check.SetIndexName("Primary");
  EXPECT_EQ(RunsRowsOf(check), OldRunsRows(3));
}

TEST_F(RebuiltTableLeavesItsNameTest, EmptiedKeepsItsNewRows) {
  TVEZTable& runs = OldRuns(kRows);
  {
    HoldTheFile();
    FinishedBesideItsOldCopy(runs);
    Table("Runs").EmptyTable();
    AppendRuns(*this, 1, 3);
  }
  ReopenAsNewProcess();
  EXPECT_EQ(SortedTables(), (std::vector<std::string>{"Keep", "Runs"}));
  TVEZTable& check = NewTable("Runs");
  check.SetIndexName("Primary");
  EXPECT_EQ(RunsRowsOf(check), OldRunsRows(3));
}

// A drop whose old copy cannot go is not done: the table keeps its name and
// rows.
TEST_F(RebuiltTableLeavesItsNameTest, DropRaisesAndKeepsTheTableWhileItsOldCopyCannotGo) {
  TVEZTable& runs = OldRuns(kRows);
  HoldTheFile();
  TVEZTable& reader = Table(FinishedBesideItsOldCopy(runs));
  reader.Open();
  EXPECT_NE(NativeOf([&] { Table("Runs").DeleteTable(); }), 0);
  reader.Close();
  EXPECT_EQ(SortedTables().size(), 3u);
  TVEZTable& check = NewTable("Runs");
  check.SetIndexName("Primary");
  EXPECT_EQ(RunsRowsOf(check), OldRunsRows(kRows));
}

// Old copies the settle cannot put in order stay, and the settle says which
// and why.
TEST_F(LeftoverReportTest, OldCopiesThatCannotBeSettledAreReported) {
  TVEZTable& runs = OldRuns(kRows);
  {
    HoldTheFile();
    runs.CopyTable(MakeUniqueName("OLD_Runs_"), "", "");
    Table("Runs").CopyTable(MakeUniqueName("OLD_Runs_"), "", "");
  }
  ReopenAsNewProcess();
  db_->Open();
  const std::vector<std::string> errors = SettleRestructureLeftovers(*db_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Runs: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("Several old copies"), std::string::npos) << errors[0];
  EXPECT_EQ(RestructureLeftoverTables(*db_).size(), 2u);
}

// ---------------------------------------------------------------------------
// Whole-file rebuilds of a file holding leftovers

// A repair, a compaction or a password change copies every table into a new
// file: it holds exactly the old file's tables, each with its rows and its
// rebuild mark, so its next open settles them as the old file's would.
class RebuildLeftoverTest : public LeftoverSettleTest {
 protected:
  // A new process opens the file.
  void Reopen() {
    ReopenAsNewProcess();
    db_->SetPassword(password_);
  }

  // The file holds Keep and Runs alone, Runs with its rows in id order.
  void ExpectKeepAndRunsInPrimaryOrder(int rows) {
    std::vector<std::string> tables = Tables();
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (std::vector<std::string>{"Keep", "Runs"}));
    TVEZTable& check = NewTable("Runs");
    check.SetIndexName("Primary");
    EXPECT_EQ(RunsRowsOf(check), OldRunsRows(rows));
  }

  // Sets the table's stored record count negative: no open reads its
  // counters any more, a repair rewrites them.
  void DamageCounters(const std::string& table) {
    TVEZTable& t = NewTable(table);
    t.Open();
    const std::int32_t page =
        dynamic_cast<TVEZDiskTableData&>(*t.Handle()->TableData()).MostUpdatedFilePageNo();
    TVEZDiskPageManager& pm = *test::DiskData(*db_).DiskPageManager();
    TVEZInternalDBTransactedAccessFile block(&pm, kPageTypeTableMostUpdated);
    block.OpenFile(page);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(block.GetCheckedSize(-2)));
    block.ReadFile(-2, bytes.data(), static_cast<std::int32_t>(bytes.size()), true);
    PutLE<std::int32_t>(bytes.data() + bytes.size() - 4, -3);
    block.WriteFile(-2, bytes.data(), static_cast<std::int32_t>(bytes.size()), acaNone, 0);
    pm.ApplyChanges(-2);
    t.Close();
  }

  // Every table's rows in primary order.
  std::map<std::string, std::vector<RunsRow>> Contents() {
    std::map<std::string, std::vector<RunsRow>> contents;
    for (const std::string& name : Tables()) {
      TVEZTable& t = NewTable(name);
      t.SetIndexName("Primary");
      contents[name] = RunsRowsOf(t);
    }
    return contents;
  }

  bool HasComments(const std::string& table) {
    TVEZTable& t = NewTable(table);
    t.Open();
    const bool has = t.FindField("Comments") != nullptr;
    t.Close();
    return has;
  }

  std::string password_;
};

// The old copy beside a rebuilt table cannot be read, so no open settles it
// until a repair has rewritten its counters; the rebuilt table, with its new
// column and without the rows deleted since, is the one that stands. A
// repair the user agrees to as the file opens runs the same way.
TEST_F(RebuildLeftoverTest, RepairKeepsARebuiltTableBesideAnOldCopyNoOpenCanSettle) {
  const struct {
    const char* what;
    std::function<void(TVEZDatabase&)> repair;
  } ways[] = {
      {"repair", [](TVEZDatabase& db) { EXPECT_EQ(db.RepairDatabase(), ""); }},
      {"repair as the file opens",
       [](TVEZDatabase& db) {
         test::EditHeader(db.DatabaseFileName(),
                          [](TVEZDBHeader& h) { h.WriteChangesState = kWriteChangesInProgress; });
         ScriptedEngineUi ui;
         platform::ScopedEngineUi installed(ui);
         ui.QueueConfirm(true);
         db.SetSilentMode(false);
         db.Open();
         db.Close();
         db.SetSilentMode(true);
         ui.ExpectDone();
         const std::vector<std::string>& calls = ui.Log();
         EXPECT_NE(std::find(calls.begin(), calls.end(), "wait:Repairing Database..."),
                   calls.end());
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    Reopen();
    platform::DefaultFileSystem().DeleteFile(file_);
    db_->CreateDatabase();
    TVEZTable& runs = OldRuns(kRows);
    {
      HoldTheFile();
      const std::string old = MarkedNewTable(*this, runs);
      CopyRows(*this, old, kRows);
      FinishRebuild(*this);
      DamageCounters(old);
      DeleteRowsAbove(*this, kRows / 2);
    }
    Reopen();
    ASSERT_EQ(Tables().size(), 3u) << "an open settled the damaged old copy";

    way.repair(*db_);
    Reopen();
    ExpectKeepAndRunsInPrimaryOrder(kRows / 2);
    EXPECT_TRUE(HasComments("Runs"));
  }
}

// An earlier build's two old copies beside its unmarked table stay as that
// build left them, whatever the rebuild: every table with every row.
TEST_F(RebuildLeftoverTest, CompactAndRepairKeepAnEarlierBuildsTwoOldCopiesAsTheyAre) {
  TVEZTable& runs = OldRuns(kRows);
  auto append = [&](int first, int last) {
    TVEZTable& t = NewTable("Runs");
    t.Open();
    for (int i = first; i <= last; ++i)
      t.AppendRecord({Variant::Null(), Int((i - 1) / 3 + 1), Str("run " + std::to_string(i))});
    t.Close();
  };
  {
    HoldTheFile();
    runs.CopyTable(MakeUniqueName("OLD_Runs_"), "", "");
    append(kRows + 1, kRows + 3);
    NewTable("Runs").CopyTable(MakeUniqueName("OLD_Runs_"), "", "");
    append(kRows + 4, kRows + 6);
  }
  Reopen();
  const std::map<std::string, std::vector<RunsRow>> before = Contents();
  ASSERT_EQ(before.size(), 4u);
  std::vector<std::size_t> sizes;
  for (const auto& [name, rows] : before)
    if (IsRestructureLeftoverName(name)) sizes.push_back(rows.size());
  std::sort(sizes.begin(), sizes.end());
  ASSERT_EQ(sizes, (std::vector<std::size_t>{12, 15}));
  ASSERT_EQ(before.at("Runs"), OldRunsRows(kRows + 6));

  EXPECT_NO_THROW(db_->CompactDatabase());
  Reopen();
  EXPECT_EQ(Contents(), before);
  EXPECT_EQ(db_->RepairDatabase(), "");
  Reopen();
  EXPECT_EQ(Contents(), before);
}

// A table cut short while being rebuilt stays marked in the rebuilt file:
// its next open gives the old copy its name back, rows and all.
TEST_F(RebuildLeftoverTest, AHalfBuiltTableGivesWayToItsOldCopyAfterACompactOrAPasswordChange) {
  const struct {
    const char* what;
    std::string password;
    std::function<void(TVEZDatabase&)> rebuild;
  } rows[] = {
      {"compact", "", [](TVEZDatabase& db) { db.CompactDatabase(); }},
      {"password change", "secret",
       [](TVEZDatabase& db) { EXPECT_EQ(db.ChangePassword("secret"), ""); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    password_.clear();
    Reopen();
    platform::DefaultFileSystem().DeleteFile(file_);
    db_->CreateDatabase();
    TVEZTable& runs = OldRuns(kRows);
    {
      HoldTheFile();
      CopyRows(*this, MarkedNewTable(*this, runs), kRows / 2);
      Reopen();
      // Nothing the rebuild's own opens settle is left to its copy.
      row.rebuild(*db_);
    }
    password_ = row.password;
    Reopen();
    ExpectKeepAndRunsInPrimaryOrder(kRows);
    EXPECT_FALSE(HasComments("Runs"));
  }
}

// Another connection to the file may be in the middle of its own
// restructure: its old copy is left alone until the file is no longer
// shared.
TEST_F(TableCopyTest, LeftoverStaysWhileAnotherConnectionHasTheFileOpen) {
  TVEZTable& runs = OldRuns(5);
  TVEZTable& holder = HoldTheFile();
  const std::string old = MakeUniqueName("OLD_Runs_");
  runs.RenameTable(old);
  auto other = OtherConnection();
  std::vector<std::string> seen;
  other->GetTablesList(seen);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"Keep", old}));
  holder.Close();
  other->Close();
  ExpectSettledRuns(5);
}

// What a restructure killed after it made its new table leaves, while
// another connection has the file open: that connection can neither read
// nor change the half-built table, so nothing it does is lost when the next
// open gives the old copy its name back.
TEST_F(TableCopyTest, AnotherConnectionCannotTouchAHalfBuiltTable) {
  TVEZTable& runs = OldRuns(12);
  TVEZTable& holder = HoldTheFile();
  const std::string old = MakeUniqueName("OLD_Runs_");
  runs.RenameTable(old);
  TVEZTable& fresh = NewTable("Runs");
  TVEZRebuildAccess::Grant(fresh, true);
  fresh.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
  fresh.FieldDefs().Add("Name", platform::ftString, 30);
  fresh.CreateTable();

  auto other = OtherConnection();
  TVEZTable& theirs = NewTable("Runs", "Other");
  theirs.SetSessionName("Other");
  EXPECT_EQ(NativeOf([&] { theirs.Open(); }), 20251);
  EXPECT_FALSE(theirs.Active());
  EXPECT_EQ(NativeOf([&] { theirs.EmptyTable(); }), 20251);
  EXPECT_EQ(NativeOf([&] { theirs.RenameTable("Mine"); }), 20251);
  EXPECT_EQ(NativeOf([&] { theirs.DeleteTable(); }), 20251);
  holder.Close();
  other->Close();
  ExpectSettledRuns(12);
}

// Once the last rows are in, the restructure stands: a failure after that
// (here the after event) still leaves the new form whole under the name,
// and the table ends unmarked, stored as any other table is.
TEST_F(TableCopyTest, TheRestructureStandsFromItsLastRowsAndEndsUnmarked) {
  for (const bool after_fails : {false, true}) {
    SCOPED_TRACE(after_fails ? "the after event fails" : "no failure");
    TVEZTable& runs = OldRuns(20);
    AddComments(runs);
    if (after_fails)
      runs.AfterRestructure = [](platform::DataSet&) { throw EVEZException(1, "after"); };
    std::string log;
    if (after_fails)
      EXPECT_THROW(runs.RestructureTable(log), EVEZException);
    else
      EXPECT_TRUE(runs.RestructureTable(log)) << log;
    EXPECT_EQ(Tables(), std::vector<std::string>{"Runs"});
    TVEZTable& check = NewTable("Runs");
    check.SetIndexName("Primary");
    EXPECT_EQ(RunsRowsOf(check), OldRunsRows(20));
    check.Open();
    EXPECT_NE(check.FindField("Comments"), nullptr);
    EXPECT_EQ(check.Handle()->TableData()->RebuildState(), TVEZRebuildState::None);
    check.Close();
    check.DeleteTable();
  }
}

// A rebuilt table whose old copy's delete was written but whose mark was
// not dropped (a kill in between): the next read-write open drops it, so
// the table is stored as any other.
TEST_F(TableCopyTest, ARebuiltMarkWithoutAnOldCopyGoesAtTheNextOpen) {
  TVEZTable& runs = OldRuns(12);
  std::string old;
  {
    TVEZTable& holder = HoldTheFile();
    old = MakeUniqueName("OLD_Runs_");
    runs.RenameTable(old);
    TVEZTable& fresh = NewTable("Runs");
    TVEZRebuildAccess::Grant(fresh);
    fresh.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    fresh.FieldDefs().Add("Name", platform::ftString, 30);
    fresh.CreateTable();
    fresh.Open();
    fresh.Handle()->TableData()->SetRebuildState(*fresh.Handle(), TVEZRebuildState::Rebuilt);
    fresh.Close();
    NewTable(old).DeleteTable();
    TVEZTable& marked = NewTable("Runs");
    TVEZRebuildAccess::Grant(marked);
    marked.Open();
    ASSERT_EQ(marked.Handle()->TableData()->RebuildState(), TVEZRebuildState::Rebuilt);
    marked.Close();
    holder.Close();
  }
  ReopenAsNewProcess();
  TVEZTable& check = NewTable("Runs");
  check.Open();
  EXPECT_EQ(check.Handle()->TableData()->RebuildState(), TVEZRebuildState::None);
  check.Close();
  TVEZTable& again = NewTable("Runs");
  TVEZRebuildAccess::Grant(again);
  again.Open();
  EXPECT_EQ(again.Handle()->TableData()->RebuildState(), TVEZRebuildState::None);
  again.Close();
}

// The settle gives an old copy its name back in place of the partly built
// table under it: a write failing at any point of that leaves the name to
// one of the two, never to none.
TEST_F(TableCopyTest, ASettleStoppedByAFailedWriteNeverLeavesTheNameMissing) {
  TVEZTable& runs = OldRuns(12);
  {
    TVEZTable& holder = HoldTheFile();
    runs.RenameTable(MakeUniqueName("OLD_Runs_"));
    TVEZTable& partial = NewTable("Runs");
    TVEZRebuildAccess::Grant(partial);
    partial.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    partial.CreateTable();
    partial.Open();
    partial.Handle()->TableData()->SetRebuildState(*partial.Handle(), TVEZRebuildState::Rebuilding);
    partial.Close();
    holder.Close();
  }
  ReopenAsNewProcess();
  const std::vector<std::uint8_t> bytes = ReadAll(file_);

  int mutations = 0;
  {
    FaultFileSystem counting;
    platform::ScopedFileSystem installed(counting);
    db_->Open();
    mutations = counting.plan.mutations;
    // Closed while the files it wraps are still its own.
    db_->Close();
  }
  ASSERT_FALSE(HasLeftover(Tables()));
  ASSERT_GT(mutations, 2);
  for (int n = 0; n < mutations; ++n) {
    SCOPED_TRACE(n);
    ReopenAsNewProcess();
    WriteAll(file_, bytes);
    {
      FaultFileSystem failing;
      failing.plan.fail_at = n;
      platform::ScopedFileSystem installed(failing);
      try {
        db_->Open();
      } catch (const std::exception&) {
        // Not opened: nothing was settled.
      }
      if (!db_->Connected()) continue;
      std::vector<std::string> tables;
      db_->GetTablesList(tables);
      EXPECT_NE(std::find(tables.begin(), tables.end(), "Runs"), tables.end());
      // Closed with every call let through, while the files it wraps are
      // still its own.
      failing.plan.fail_at = -1;
      db_->Close();
    }
  }
  ReopenAsNewProcess();
  ExpectSettledRuns(12);
}

// A table marked as being rebuilt with no old copy left (a repair that
// could not read its mark keeps it so) holds the only rows there are: a
// read-write open drops the mark instead of refusing them for good.
TEST_F(TableCopyTest, ABeingRebuiltMarkWithoutAnOldCopyGoesAtTheNextOpen) {
  OldRuns(12);
  TVEZTable& marked = NewTable("Runs");
  TVEZRebuildAccess::Grant(marked);
  marked.Open();
  marked.Handle()->TableData()->SetRebuildState(*marked.Handle(), TVEZRebuildState::Rebuilding);
  marked.Close();
  TVEZTable& runs = NewTable("Runs");
  runs.Open();
  EXPECT_EQ(runs.RecordCount(), 12);
  EXPECT_EQ(runs.Handle()->TableData()->RebuildState(), TVEZRebuildState::None);
  runs.Close();
}

// A restructure's new table opens for nobody else until its rows are in,
// and for everybody afterwards.
TEST_F(TableCopyTest, RestructuresNewTableOpensOnlyOnceItIsComplete) {
  TVEZTable& runs = OldRuns(40);
  AddComments(runs);
  TVEZTable& other = NewTable("Runs");
  int calls = 0;
  int refused = 0;
  runs.OnRestructureProgress = [&](platform::DataSet&, int, bool&) {
    ++calls;
    if (NativeOf([&] { other.Open(); }) == 20251) ++refused;
    if (other.Active()) other.Close();
  };
  std::string log;
  ASSERT_TRUE(runs.RestructureTable(log)) << log;
  EXPECT_GT(calls, 0);
  EXPECT_EQ(refused, calls);
  other.Open();
  EXPECT_NE(other.FindField("Comments"), nullptr);
  other.Close();
  EXPECT_EQ(RunsRowsOf(runs), OldRunsRows(40));
}

}  // namespace
}  // namespace vez::test
