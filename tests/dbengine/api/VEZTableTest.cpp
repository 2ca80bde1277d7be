// The table component: the log's tables created, reopened and upgraded with
// a missing index; its reads and writes (append, key lookup, filters, edit,
// delete); key search, ranges and master/detail; schema operations and
// their refusals; Exists.
#include "dbengine/api/VEZTable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/api/VEZAdvancedDefs.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/api/VEZSession.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZCursor.h"
#include "platform/core/Clock.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/Params.h"
#include "platform/os/File.h"
#include "tests/common/VEZTestSQLEngine.h"
#include "tests/dbengine/api/LogSchemaTestSupport.h"
#include "tests/dbengine/api/SessionTestSupport.h"

namespace vez::test {
namespace {

using platform::Variant;

// Tests the table component against a multi-user log database that each test builds afresh. Tables
// are declared from the log schema, created and opened, then used through appends, key lookups,
// filters, ranges, master/detail links, provider calls, schema changes and the protected
// direct-append path. The TableTest fixture creates the database in SetUp and owns every table it
// hands out, so TearDown can release all tables before the database. Small helpers turn values
// into Variants, read the native number an engine error carries, list IDs in the current order and
// fill Runs with a fixed trial pattern. Some tests open a second session on the same file to act
// as another process, or put a fake in place of the clock or the file system.
Variant Int(int v) {
  return Variant::FromInteger(v);
}
Variant Str(const std::string& v) {
  return Variant::FromString(v);
}

// The native number of the EVEZException f raises; 0 when none.
int NativeOf(const std::function<void()>& f) {
  // Only EVEZException is caught, so any other exception type leaves the helper and fails the test
  // as an error. A call that returns normally gives 0, which some tests compare with EXPECT_NE to
  // mean that some engine error was raised.
  try {
    f();
  } catch (const EVEZException& e) {
    return e.NativeError();
  }
  return 0;
}

// A new multi-user log file "RVX_Log.vez" under the alias the application
// uses, without a kept connection.
class TableTest : public SessionLayerTest {
 protected:
  // The base SetUp runs first so the session layer exists before MakeDatabase registers the alias.
  // With KeepConnection off, the database drops its connection once no table uses it, which later
  // tests check through Connected(). CreateDatabase makes the file before any table is declared.
  void SetUp() override {
    SessionLayerTest::SetUp();
    file_ = Path("RVX_Log.vez");
    db_ = MakeDatabase("RVX_Database", file_);
    db_->SetMultiUser(true);
    db_->SetKeepConnection(false);
    db_->CreateDatabase();
  }
  void TearDown() override {
    // Tables go first and the database second, so each table is closed and destroyed while the
    // alias it names still exists; the base TearDown runs last, the reverse of SetUp.
    tables_.clear();
    db_.reset();
    SessionLayerTest::TearDown();
  }

  // The fixture owns each table through tables_, so the returned reference stays valid until
  // tables_ is cleared or the test ends. The template argument lets a test ask for a subclass such
  // as DirectTable. Every table is bound to the fixture's alias, and an empty name skips
  // SetTableName for callers that name the table some other way.
  template <typename Table = TVEZTable>
  Table& NewTable(const std::string& name = {}) {
    auto owned = std::make_unique<Table>();
    Table& t = *owned;
    tables_.push_back(std::move(owned));
    t.SetDatabaseName("RVX_Database");
    if (!name.empty()) t.SetTableName(name);
    return t;
  }

  // Creates the log table as declared and opens it as the adapter does.
  TVEZTable& CreateLogTable(const std::string& name) {
    // The index is chosen only for definitions that mark Primary as current, the same rule
    // ExpectDeclared checks through IndexName(); other tables stay without a chosen index.
    const LogTable& table_def = LogTableNamed(name);
    TVEZTable& t = NewTable();
    DeclareLogTable(t, table_def);
    t.CreateTable();
    t.Open();
    if (table_def.primary_current) t.SetIndexName("Primary");
    return t;
  }

  // Moves the cursor from First to past the last row, so a caller that needs a current row
  // afterwards must position again. It reads whatever view is active: the current index order,
  // filter, range or master link.
  static std::vector<int> Ids(TVEZTable& t) {
    std::vector<int> ids;
    t.First();
    while (!t.Eof()) {
      ids.push_back(t.FieldByName("ID").AsInteger());
      t.Next();
    }
    return ids;
  }

  // Runs rows: ID 1..n, TrialID = (ID - 1) / 3 + 1.
  TVEZTable& FilledRuns(int n) {
    // The ID is passed as null so autoincrement numbers the rows 1..n in append order. Integer
    // division groups them in threes: i = 1, 2, 3 give TrialID 1, i = 4 gives 2, and n = 7 ends
    // with a lone row of trial 3. The columns after Name are left out of each AppendRecord.
    TVEZTable& runs = CreateLogTable("Runs");
    for (int i = 1; i <= n; ++i)
      runs.AppendRecord({Variant::Null(), Int((i - 1) / 3 + 1), Str("run " + std::to_string(i))});
    return runs;
  }

  // Path of the shared log file; the locking tests open a second alias on this same file under
  // another session.
  std::string file_;
  std::unique_ptr<TVEZDatabase> db_;
  // Owns every table the fixture hands out. Clearing it in the middle of a test destroys them all,
  // which tests use to release every connection before reopening or changing database settings.
  std::vector<std::unique_ptr<TVEZTable>> tables_;
};

// ---------------------------------------------------------------------------
// The log's tables

void ExpectDeclared(TVEZTable& t, const LogTable& table_def) {
  // Columns are compared by position, so a stored order that differs from the definition fails
  // even when the names match.
  SCOPED_TRACE(table_def.name);
  ASSERT_EQ(t.FieldDefs().Count(), static_cast<int>(table_def.columns.size()));
  for (std::size_t i = 0; i < table_def.columns.size(); ++i) {
    const LogColumn& c = table_def.columns[i];
    const platform::FieldDef& d = t.FieldDefs().Items(static_cast<int>(i));
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d.Name, c.name);
    EXPECT_EQ(d.DataType, c.type);
    if (c.type == platform::ftString) {
      EXPECT_EQ(d.Size, c.size);
    }
    // The engine fills an autoincrement column itself, so it reads back as
    // not required.
    EXPECT_EQ(d.Required, c.required && c.type != platform::ftAutoInc);
  }
  // index_fields is a C string; an empty one means the definition declares no key, so the stored
  // table must report no index at all.
  if (*table_def.index_fields == '\0') {
    EXPECT_EQ(t.IndexDefs().Count(), 0);
  } else {
    ASSERT_EQ(t.IndexDefs().Count(), 1);
    EXPECT_EQ(t.IndexDefs().Items(0).Name, "Primary");
    EXPECT_EQ(t.IndexDefs().Items(0).Fields, table_def.index_fields);
    EXPECT_EQ(t.IndexDefs().Items(0).Options, 0u);
  }
  // IndexName reads back "Primary" only when the caller chose it after opening, as CreateLogTable
  // and the loops in the test below do for primary_current tables.
  EXPECT_EQ(t.IndexName(), table_def.primary_current ? "Primary" : "");
}

TEST_F(TableTest, TheLogTablesAreCreatedAndReadBackAsDeclared) {
  for (const LogTable& table_def : LogTables()) {
    TVEZTable& t = NewTable();
    DeclareLogTable(t, table_def);
    // Exists is asked before and right after CreateTable, so it turns true only through the
    // create, not through the declaration.
    EXPECT_FALSE(t.Exists()) << table_def.name;
    t.CreateTable();
    EXPECT_TRUE(t.Exists()) << table_def.name;
    t.Open();
    if (table_def.primary_current) t.SetIndexName("Primary");
    ExpectDeclared(t, table_def);
  }
  // Destroying every table removes the database's last user; with KeepConnection off it must then
  // be disconnected.
  tables_.clear();
  EXPECT_FALSE(db_->Connected());
  std::vector<std::string> names = TablesOf(*db_);
  // The file holds exactly the declared tables, no more.
  EXPECT_EQ(names.size(), LogTables().size());
  // Reopened by new components that declare nothing.
  for (const LogTable& table_def : LogTables()) {
    // These tables get only a name, so their fields and index can come only from the file.
    TVEZTable& t = NewTable(table_def.name);
    EXPECT_TRUE(t.Exists());
    t.Open();
    if (table_def.primary_current) t.SetIndexName("Primary");
    ExpectDeclared(t, table_def);
    EXPECT_TRUE(t.IsEmpty());
  }
  // Every reopened table is still open here, and each reports the same flag value.
  for (auto& t : tables_)
    EXPECT_EQ(t->DBFlags(), 1u) << t->TableName();
}

TEST_F(TableTest, AMissingIndexIsFoundMissingAndAdded) {
  const LogTable& table_def = LogTableNamed("Data");
  {
    TVEZTable& t = NewTable();
    // The Data table is created without its key and given one row, so the index added later has to
    // be built over existing data.
    DeclareLogTable(t, table_def, /*without_index=*/true);
    t.CreateTable();
    t.Open();
    t.AppendRecord({Variant::Null(), Variant::FromDouble(1), Variant::FromDate(45000.5)});
  }
  tables_.clear();
  TVEZTable& t = NewTable("Data");
  t.Open();
  // A null pointer is the answer for a missing index.
  EXPECT_EQ(t.IndexDefs().GetIndexForFields("MeasurementID;Time"), nullptr);
  // AddIndex runs on the open table, and the row written earlier must survive it.
  t.AddIndex("Primary", "MeasurementID;Time");
  // Asked in lower case: the field match ignores case.
  const platform::IndexDef* found = t.IndexDefs().GetIndexForFields("measurementid;time");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name, "Primary");
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();
  // A stored index that begins with the fields counts as present.
  TVEZTable& wider = NewTable("Data");
  wider.DeleteIndex("Primary");
  wider.AddIndex("Wide", "MeasurementID;Time;Power");
  wider.Open();
  // Asked for two fields, the lookup returns the three-field index because its leading fields are
  // those two.
  found = wider.IndexDefs().GetIndexForFields("MeasurementID;Time");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Name, "Wide");
  EXPECT_EQ(wider.DBFlags(), 1u);
}

// ---------------------------------------------------------------------------
// The application's reads and writes

TEST_F(TableTest, AppendWithoutAnIdGivesTheNextAutoincValueAndMakesTheRowCurrent) {
  TVEZTable& runs = CreateLogTable("Runs");
  for (int i = 1; i <= 4; ++i) {
    runs.AppendRecord({Variant::Null(), Int(7), Str("r" + std::to_string(i))});
    // Autoincrement starts at 1 in a new table, and the appended row becomes current, so its
    // fields read back at once.
    EXPECT_EQ(runs.FieldByName("ID").AsInteger(), i);
    EXPECT_EQ(runs.FieldByName("Name").AsString(), "r" + std::to_string(i));
    // LastAutoincValue reports the value just given, the same as the ID read from the row.
    EXPECT_EQ(runs.LastAutoincValue("ID"), i);
  }
  // A row written with its own ID keeps it (the Com rows carry the shaft).
  TVEZTable& com = CreateLogTable("Com");
  com.AppendRecord({Int(1), Str("Auto")});
  com.AppendRecord({Int(0), Str("Demo")});
  // Appended as 1 and then 0 but read as 0, 1: the walk follows the current key, not the append
  // order.
  EXPECT_EQ(Ids(com), (std::vector<int>{0, 1}));
}

TEST_F(TableTest, FindKeyFindsTheRowOrLeavesTheTableWhereItWas) {
  TVEZTable& runs = FilledRuns(10);
  ASSERT_TRUE(runs.FindKey({Int(5)}));
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 5);
  EXPECT_EQ(runs.FieldByName("Name").AsString(), "run 5");
  // The record number is saved so the miss below can be shown to leave the cursor exactly where it
  // was.
  const int recno = runs.RecNo();
  EXPECT_FALSE(runs.FindKey({Int(11)}));
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 5);
  EXPECT_EQ(runs.RecNo(), recno);
  // Edit, post and delete after a lookup work on the row found.
  ASSERT_TRUE(runs.FindKey({Int(3)}));
  runs.Edit();
  runs.FieldByName("Comments").SetAsString("windy");
  runs.Post();
  ASSERT_TRUE(runs.FindKey({Int(7)}));
  runs.Delete();
  // The deleted key is gone from the index as well as from the walk below.
  EXPECT_FALSE(runs.FindKey({Int(7)}));
  ASSERT_TRUE(runs.FindKey({Int(3)}));
  EXPECT_EQ(runs.FieldByName("Comments").AsString(), "windy");
  EXPECT_EQ(Ids(runs), (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 9, 10}));
  // The Data table's two-column key: a lookup on the leading column.
  TVEZTable& data = CreateLogTable("Data");
  // Chosen explicitly so the lookups below use the two-column key.
  data.SetIndexName("Primary");
  // Rows are appended for m = 1..3 and k = 0..3, so the autoincrement IDs run 1..4 for m = 1, 5..8
  // for m = 2 and 9..12 for m = 3.
  for (int m = 1; m <= 3; ++m)
    for (int k = 0; k < 4; ++k)
      data.AppendRecord({Variant::Null(), Variant::FromDouble(m), Variant::FromDate(45000 + k)});
  // With only the leading value, FindKey lands on the first row of measurement 2 in key order, the
  // one with the smallest Time, k = 0.
  ASSERT_TRUE(data.FindKey({Int(2)}));
  EXPECT_EQ(data.FieldByName("MeasurementID").AsFloat(), 2.0);
  EXPECT_EQ(data.FieldByName("Time").AsFloat(), 45000.0);
  // Both columns given: m = 3 and k = 2 is the third row of the last group, ID 9 + 2 = 11.
  ASSERT_TRUE(data.FindKey({Int(3), Variant::FromDate(45002)}));
  EXPECT_EQ(data.FieldByName("ID").AsInteger(), 11);
}

TEST_F(TableTest, FilteredListsAndLookupsAsTheLogReadsThem) {
  // Held for the whole test so the SQL engine stays registered while filter text is set and
  // evaluated.
  TScopedSQLEngine sql;
  TVEZTable& runs = FilledRuns(9);
  runs.SetFilterText("TrialID = 2");
  runs.SetFiltered(true);
  // With nine rows, TrialID 2 covers i = 4..6, and RecordCount counts only the rows the filter
  // lets through.
  EXPECT_EQ(Ids(runs), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(runs.RecordCount(), 3);
  // A lookup of a row inside the filter works on the table as left.
  ASSERT_TRUE(runs.FindKey({Int(5)}));
  EXPECT_EQ(runs.FieldByName("Name").AsString(), "run 5");
  runs.SetFiltered(false);
  // Row 8 lies outside the old filter and is found once the filter is off.
  ASSERT_TRUE(runs.FindKey({Int(8)}));
  // The cascading delete: the first filtered row, until none is left.
  runs.SetFilterText("TrialID = 3");
  runs.SetFiltered(true);
  runs.First();
  while (!runs.IsEmpty()) {
    // First is called again on each turn so each Delete acts on a row the filter shows; the loop
    // ends when the filter shows nothing, after IDs 7, 8 and 9 are gone.
    runs.First();
    runs.Delete();
  }
  runs.SetFiltered(false);
  EXPECT_EQ(Ids(runs), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// Read calls this process has made so far.
std::int64_t ReadCalls() {
  // Reads the Linux per-process I/O counters, where syscr is the number of read system calls. Each
  // entry is a name followed by a number, so pairs are read until syscr turns up. Where the file
  // is absent the loop never runs and 0 comes back, so the caller's difference is 0.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return 0;
}

TEST_F(TableTest, AFilteredCountChecksTheCachedPagesOnceAndSeesOtherWriters) {
  TScopedSQLEngine sql;
  // 240 rows make 80 trials of three rows each.
  TVEZTable& runs = FilledRuns(240);
  runs.SetFilterText("TrialID <= 40");
  runs.SetFiltered(true);
  const std::int64_t before = ReadCalls();
  // TrialID <= 40 keeps i = 1..120, because (120 - 1) / 3 + 1 = 40 while (121 - 1) / 3 + 1 = 41.
  EXPECT_EQ(runs.RecordCount(), 120);
  // Checking every cached page against the file on each row read costs a
  // read per row; one check per page under the count's lock costs a few.
  EXPECT_LT(ReadCalls() - before, 60);
  // A row another table object adds inside the filter is counted.
  TVEZTable& writer = NewTable("Runs");
  writer.Open();
  // The late row has TrialID 7, inside the filter, so the count grows by one once runs refreshes.
  writer.AppendRecord({Variant::Null(), Int(7), Str("late")});
  writer.Close();
  // Refresh comes before the count so runs sees the row the other object wrote.
  runs.Refresh();
  EXPECT_EQ(runs.RecordCount(), 121);
  // Changing the text while Filtered stays true applies at once: trial 7 holds i = 19, 20 and 21
  // plus the late row, 4 in all.
  runs.SetFilterText("TrialID = 7");
  EXPECT_EQ(runs.RecordCount(), 4);
}

TEST_F(TableTest, AMeasurementIsReadBackInStoredOrderThroughItsFilter) {
  TScopedSQLEngine sql;
  // In the loop below, an even k gives MeasurementID 1 and an odd k gives 2. Time is the base plus
  // (5 - k / 2) * 0.001, so measurement 1's rows k = 0, 2, 4 carry falling offsets 0.005, 0.004
  // and 0.003. IsError is set only on k = 4.
  TVEZTable& data = CreateLogTable("Data");
  // Two shafts interleaved, as recorded; an absent quantity is stored as 0.
  for (int k = 0; k < 6; ++k)
    data.AppendRecord({Variant::Null(), Variant::FromDouble(k % 2 + 1),
                       Variant::FromDate(45000 + (5 - k / 2) * 0.001), Variant::FromDouble(k),
                       Variant::FromDouble(0), Variant::FromDouble(10 * k),
                       Variant::FromBoolean(k == 4)});
  // A seventh row for measurement 1 gives only ID and MeasurementID, so every later column is
  // null.
  data.AppendRecord({Variant::Null(), Variant::FromDouble(1)});
  data.SetFilterText("MeasurementID=1");
  data.SetFiltered(true);
  std::vector<double> powers;
  std::vector<bool> errors;
  data.First();
  while (!data.Eof()) {
    // The null Power of the seventh row is skipped, but the row still adds to errors, where its
    // null IsError reads false.
    if (!data.FieldByName("Power").IsNull()) powers.push_back(data.FieldByName("Power").AsFloat());
    errors.push_back(data.FieldByName("IsError").AsBoolean());
    data.Next();
  }
  // Stored order, not time order; the row without values reads null.
  EXPECT_EQ(powers, (std::vector<double>{0, 2, 4}));
  EXPECT_EQ(errors, (std::vector<bool>{false, false, true, false}));
  // Deleting a measurement's rows through the same filter.
  while (!data.IsEmpty()) {
    data.First();
    data.Delete();
  }
  data.SetFiltered(false);
  // Only measurement 2's three rows remain after the deletes through the filter.
  EXPECT_EQ(data.RecordCount(), 3);
}

// ---------------------------------------------------------------------------
// Key search and ranges

TEST_F(TableTest, KeySearchRefusesWhatItCannotDo) {
  TVEZTable& runs = FilledRuns(3);
  runs.SetIndexName("");
  EXPECT_EQ(DatabaseErrorOf([&] { runs.FindKey({Int(1)}); }), "No index currently active");
  runs.SetIndexName("Primary");
  // Primary has one column, so a second key value has no field to go to.
  EXPECT_EQ(DatabaseErrorOf([&] { runs.FindKey({Int(1), Int(2)}); }), "Field index out of range");
  // KeyExclusive is read only while a key is being edited; outside SetKey it raises.
  EXPECT_EQ(DatabaseErrorOf([&] { runs.KeyExclusive(); }), "Dataset not in edit or insert mode");
  // A key value that does not fit its column.
  EXPECT_THROW(runs.FindKey({Str("not a number")}), platform::EConvertError);
  // The failed conversion must not leave the dataset editing a key: it is browsing again, and a
  // lookup right after it works.
  EXPECT_EQ(runs.State(), platform::TDataSetState::dsBrowse);
  ASSERT_TRUE(runs.FindKey({Int(2)}));
  // A table that was never opened: each key call raises its own native number.
  TVEZTable closed;
  EXPECT_EQ(NativeOf([&] { closed.GotoKey(); }), 10290);
  EXPECT_EQ(NativeOf([&] { closed.SetKey(); }), 10286);
  EXPECT_THROW(closed.ApplyRange(), platform::EDatabaseError);
}

// FindKey converts each value as the key field itself would take it.
TEST_F(TableTest, FindKeyTakesValuesAsTheKeyFieldDoes) {
  TVEZTable& runs = FilledRuns(6);
  struct Case {
    const char* what;
    Variant value;
  };
  // Each value is tried through the key buffer (SetKey, field assignment, GotoKey) and through
  // FindKey, and the two must end the same way: found, not found, or raised with the same
  // exception type.
  const std::vector<Case> cases = {
      {"integer", Int(5)},
      {"large integer", Variant::FromInt64(5)},
      {"small integer", Variant::FromSmallint(5)},
      {"double", Variant::FromDouble(5.0)},
      {"fraction", Variant::FromDouble(4.6)},
      {"digits", Str("5")},
      {"digits with blanks", Str(" 5")},
      {"word", Str("five")},
      {"null", Variant::Null()},
      {"too large", Variant::FromInt64(std::int64_t{1} << 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto outcome = [&](const std::function<bool()>& search) -> std::string {
      // Every search starts from the first row, so a miss reports ID 1, where the cursor was left.
      runs.First();
      try {
        const bool found = search();
        return std::string(found ? "found " : "not found ") +
               std::to_string(runs.FieldByName("ID").AsInteger());
      } catch (const std::exception& e) {
        // A conversion failure can leave the key buffer open; cancelling it puts the table back in
        // browse state before the next case.
        if (runs.State() == platform::TDataSetState::dsSetKey) runs.Cancel();
        // typeid gives the dynamic exception type, so both paths must raise the same class, not
        // merely some exception.
        return std::string("raised ") + typeid(e).name();
      }
    };
    const std::string by_field = outcome([&] {
      runs.SetKey();
      runs.FieldByName("ID").SetValue(c.value);
      runs.Post();
      return runs.GotoKey();
    });
    const std::string by_find = outcome([&] { return runs.FindKey({c.value}); });
    EXPECT_EQ(by_find, by_field);
  }
  // A key beyond the column's range is refused rather than cut down to one
  // that exists.
  EXPECT_THROW(runs.FindKey({Variant::FromInt64((std::int64_t{1} << 40) + 5)}),
               platform::EDatabaseError);
  // 2^40 + 5 keeps only 5 in its low 32 bits, a key that exists. The refusal must not leave the
  // key buffer open either.
  EXPECT_EQ(runs.State(), platform::TDataSetState::dsBrowse);
  // 2.6 finds ID 3, so a fraction is rounded to the nearest whole key rather than truncated.
  ASSERT_TRUE(runs.FindKey({Variant::FromDouble(2.6)}));
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 3);
}

TEST_F(TableTest, FindNearestGoesToTheNextKeyOrTheLastRecord) {
  TVEZTable& runs = FilledRuns(6);
  ASSERT_TRUE(runs.FindKey({Int(3)}));
  runs.Delete();
  // ID 3 was just deleted, so the nearest key at or above it is 4.
  runs.FindNearest({Int(3)});
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 4);
  // A key past the last one leaves the cursor on the last row, ID 6.
  runs.FindNearest({Int(100)});
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 6);
  // An exclusive key skips itself.
  runs.SetKey();
  runs.FieldByName("ID").SetAsInteger(4);
  // Exclusive makes the search start after an equal key, so 4 gives 5.
  runs.SetKeyExclusive(true);
  runs.Post();
  runs.GotoNearest();
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 5);
}

TEST_F(TableTest, KeyEditingPostsOrRestoresTheKey) {
  TVEZTable& runs = FilledRuns(8);
  runs.SetKey();
  EXPECT_EQ(runs.State(), platform::TDataSetState::dsSetKey);
  runs.FieldByName("ID").SetAsInteger(5);
  // Only index fields take key values.
  EXPECT_EQ(NativeOf([&] { runs.FieldByName("Name").SetAsString("x"); }), 20019);
  runs.Post();
  EXPECT_EQ(runs.State(), platform::TDataSetState::dsBrowse);
  // EditKey reopens the posted key without clearing it, unlike SetKey below.
  runs.EditKey();
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 5);
  runs.FieldByName("ID").SetAsInteger(7);
  // Cancel discards the 7 and restores the 5 posted before.
  runs.Cancel();
  ASSERT_TRUE(runs.GotoKey());
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 5);
  // SetKey starts from an empty key; KeyFieldCount 0 means all columns.
  runs.SetKey();
  // SetKey starts with a null key field even though 5 was posted.
  EXPECT_TRUE(runs.FieldByName("ID").IsNull());
  EXPECT_EQ(runs.KeyFieldCount(), 0);
  EXPECT_FALSE(runs.KeyExclusive());
  // Cancelling this fresh key brings back the posted 5, as GotoKey shows.
  runs.Cancel();
  ASSERT_TRUE(runs.GotoKey());
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 5);
}

// Controls hand their pending edits to the key once when it is posted or
// cancelled, and hear of the state change once.
TEST_F(TableTest, LeavingKeyEditingNotifiesLinksOnce) {
  // Counts each CheckBrowseMode call the dataset makes on this link.
  struct CountingLink : platform::DataLink {
    int checks = 0;
    void CheckBrowseMode() override { ++checks; }
  };
  TVEZTable& runs = FilledRuns(4);
  platform::DataSource source;
  source.SetDataSet(&runs);
  CountingLink link;
  link.SetDataSource(&source);
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "post" : "cancel");
    runs.SetKey();
    runs.FieldByName("ID").SetAsInteger(3);
    // Reset after SetKey and the assignment, so only the calls made by Post or Cancel are counted.
    link.checks = 0;
    commit ? runs.Post() : runs.Cancel();
    EXPECT_EQ(link.checks, 1);
    EXPECT_EQ(runs.State(), platform::TDataSetState::dsBrowse);
  }
  // Detached before the source and the table go out of scope.
  link.SetDataSource(nullptr);
}

TEST_F(TableTest, IndexChoiceByNameOrByFields) {
  TVEZTable& runs = FilledRuns(6);
  runs.AddIndex("ByTrial", "TrialID;Name", platform::ixDescending);
  // Choosing by field names clears IndexName, but the handle still opens a stored index whose
  // fields match, here Primary on ID.
  runs.SetIndexFieldNames("ID");
  EXPECT_EQ(runs.IndexName(), "");
  EXPECT_EQ(runs.IndexFieldNames(), "ID");
  EXPECT_EQ(runs.Handle()->IndexName(), "Primary");
  EXPECT_EQ(runs.IndexFieldCount(), 1);
  EXPECT_EQ(runs.GetIndexField(0).FieldName(), "ID");
  EXPECT_EQ(DatabaseErrorOf([&] { runs.GetIndexField(1); }), "Field index out of range");
  runs.SetIndexName("ByTrial");
  EXPECT_EQ(runs.IndexFieldNames(), "");
  // ByTrial is descending on TrialID and then Name, so trial 2 comes before trial 1 and the names
  // fall within each trial: 6 down to 1.
  EXPECT_EQ(Ids(runs), (std::vector<int>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(DatabaseErrorOf([&] { runs.SetIndexFieldNames("Name"); }),
            "No index for fields 'Name'");
  // A failed choice by fields keeps the index chosen by name.
  EXPECT_EQ(runs.IndexName(), "ByTrial");
  // An unknown name: at once on an open table, at opening on a closed one.
  EXPECT_EQ(NativeOf([&] { runs.SetIndexName("Nope"); }), 10325);
  // On a closed table the name is only stored and is checked when Open runs; that open fails and
  // leaves the table inactive.
  runs.Close();
  runs.SetIndexName("Nope");
  EXPECT_EQ(NativeOf([&] { runs.Open(); }), 10325);
  EXPECT_FALSE(runs.Active());
  EXPECT_EQ(runs.DBFlags(), 0u);
  // Choosing a real name again lets the table open in ID order.
  runs.SetIndexName("Primary");
  runs.Open();
  EXPECT_EQ(Ids(runs), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(TableTest, RangesRestrictTheViewAndApplyOnlyWhenChanged) {
  TVEZTable& runs = FilledRuns(9);
  runs.AddIndex("ByTrial", "TrialID");
  runs.SetIndexFieldNames("TrialID");
  runs.SetRange({Int(2)}, {Int(2)});
  // The range 2..2 on TrialID keeps IDs 4, 5 and 6 and moves to the first of them.
  EXPECT_EQ(runs.RecordCount(), 3);
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 4);
  runs.Next();
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 5);
  int scrolls = 0;
  runs.AfterScroll = [&](platform::DataSet&) { ++scrolls; };
  // The same range a second time is not applied again: no scroll fires and the cursor stays on 5.
  runs.SetRange({Int(2)}, {Int(2)});
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 5);
  runs.AfterScroll = nullptr;
  // Editing the next range does not move the view before it is applied.
  runs.SetRangeStart();
  runs.FieldByName("TrialID").SetAsInteger(1);
  runs.Post();
  EXPECT_EQ(runs.RecordCount(), 3);
  runs.SetRangeEnd();
  runs.FieldByName("TrialID").SetAsInteger(2);
  runs.Post();
  // Only ApplyRange brings in the edited bounds, trials 1 to 2, which are IDs 1 to 6.
  runs.ApplyRange();
  EXPECT_EQ(Ids(runs), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  runs.CancelRange();
  EXPECT_EQ(runs.RecordCount(), 9);
  // Switching the index drops the range.
  runs.SetRange({Int(3)}, {Int(3)});
  EXPECT_EQ(runs.RecordCount(), 3);
  // Choosing another index lifts the range, and all nine rows come back.
  runs.SetIndexName("Primary");
  EXPECT_EQ(runs.RecordCount(), 9);
}

// Another session (as another process would) holds the write lock that
// keeps readers out: the search gives up with the storage's clear error
// once its tries are spent, leaves the table where it was, and works again
// once the lock goes.
TEST_F(TableTest, ASearchWaitsForAWriterOfAnotherSessionThenSaysSo) {
  TVEZTable& runs = FilledRuns(6);
  ASSERT_TRUE(runs.FindKey({Int(2)}));
  TVEZSession other_session;
  other_session.SetSessionName("Other");
  other_session.Open();
  // A second alias on the same file under the other session, so the lock below is held by a
  // different session.
  auto other_db = MakeDatabase("OtherLog", file_, &other_session);
  other_db->SetMultiUser(true);
  TVEZTable other(&other_session);
  other.SetSessionName("Other");
  other.SetDatabaseName("OtherLog");
  other.SetTableName("Runs");
  other.Open();
  ASSERT_TRUE(other.Handle()->LockTable(ltRW, 1, 0, false));
  // The fake clock records each sleep the search asks for instead of waiting, so the retries take
  // no real time and can be counted.
  platform::FakeClock clock;
  platform::ScopedClock installed(clock);
  // Once its retries run out, the search fails with the storage's own native number.
  EXPECT_EQ(NativeOf([&] { runs.FindKey({Int(4)}); }), 20215);
  // At least 899 recorded sleeps show that the search kept retrying rather than failing on the
  // first try.
  EXPECT_GE(clock.Sleeps().size(), 899u);
  EXPECT_EQ(runs.State(), platform::TDataSetState::dsBrowse);
  // The row found before the lock was taken, ID 2, is still current.
  EXPECT_EQ(runs.FieldByName("ID").AsInteger(), 2);
  other.Handle()->UnlockTable(ltRW, false);
  // Sleeps recorded so far; with the lock gone, the search must add none.
  const std::size_t before = clock.Sleeps().size();
  ASSERT_TRUE(runs.FindKey({Int(4)}));
  EXPECT_EQ(runs.FieldByName("Name").AsString(), "run 4");
  EXPECT_EQ(clock.Sleeps().size(), before);
}

// A row another session is editing reads as locked; the editor's own view
// and other rows do not.
TEST_F(TableTest, ARowAnotherSessionEditsReadsAsLocked) {
  TVEZTable& runs = FilledRuns(4);
  // A table that was never opened reports no lock.
  TVEZTable closed;
  EXPECT_FALSE(closed.IsRecordLocked());
  TVEZSession other_session;
  other_session.SetSessionName("Other");
  other_session.Open();
  auto other_db = MakeDatabase("OtherLog", file_, &other_session);
  other_db->SetMultiUser(true);
  TVEZTable other(&other_session);
  other.SetSessionName("Other");
  other.SetDatabaseName("OtherLog");
  other.SetTableName("Runs");
  other.Open();
  other.SetIndexName("Primary");
  ASSERT_TRUE(other.FindKey({Int(2)}));
  other.Edit();
  // The editing table does not see its own row as locked.
  EXPECT_FALSE(other.IsRecordLocked());
  ASSERT_TRUE(runs.FindKey({Int(2)}));
  EXPECT_TRUE(runs.IsRecordLocked());
  ASSERT_TRUE(runs.FindKey({Int(3)}));
  EXPECT_FALSE(runs.IsRecordLocked());
  other.Cancel();
  // Once the other session cancels, the same row reads as free.
  ASSERT_TRUE(runs.FindKey({Int(2)}));
  EXPECT_FALSE(runs.IsRecordLocked());
}

// ---------------------------------------------------------------------------
// Master/detail

TEST_F(TableTest, ADetailFollowsItsMasterAndNewDetailRowsTakeItsKey) {
  TVEZTable& trials = CreateLogTable("Trials");
  for (int i = 1; i <= 3; ++i)
    trials.AppendRecord({Variant::Null(), Str("trial " + std::to_string(i)), Int(1)});
  TVEZTable& runs = FilledRuns(7);  // trials 1, 1, 1, 2, 2, 2, 3
  // The detail needs an index on its linking column, chosen here by field names.
  runs.AddIndex("ByTrial", "TrialID");
  runs.SetIndexFieldNames("TrialID");
  platform::DataSource source;
  source.SetDataSet(&trials);
  runs.SetMasterSource(&source);
  // The master's ID is matched against the detail's current index field, TrialID.
  runs.SetMasterFields("ID");
  const std::map<int, std::vector<int>> expected = {{1, {1, 2, 3}}, {2, {4, 5, 6}}, {3, {7}}};
  // Each master row narrows the detail to that trial's runs.
  trials.First();
  while (!trials.Eof()) {
    const int trial = trials.FieldByName("ID").AsInteger();
    SCOPED_TRACE(trial);
    EXPECT_EQ(Ids(runs), expected.at(trial));
    trials.Next();
  }
  ASSERT_TRUE(trials.FindKey({Int(3)}));
  // Append in the detail fills the link column from the master's current row, trial 3.
  runs.Append();
  EXPECT_EQ(runs.FieldByName("TrialID").AsInteger(), 3);
  runs.FieldByName("Name").SetAsString("new");
  runs.Post();
  // The new row gets the next autoincrement ID, 8, and joins trial 3's view.
  EXPECT_EQ(Ids(runs), (std::vector<int>{7, 8}));
  // The master links back to nothing that follows the detail.
  platform::DataSource detail_source;
  detail_source.SetDataSet(&runs);
  EXPECT_EQ(DatabaseErrorOf([&] { trials.SetMasterSource(&detail_source); }),
            "Circular datalinks are not allowed");
  // Closing the master drops the detail's range.
  trials.Close();
  // With the master closed, the detail shows all eight runs.
  EXPECT_EQ(runs.RecordCount(), 8);
  runs.SetMasterSource(nullptr);
}

// A detail must have an index column for every master field.
TEST_F(TableTest, ADetailWithoutIndexColumnsForItsMasterFieldsIsRefused) {
  TVEZTable& trials = CreateLogTable("Trials");
  trials.AppendRecord({Variant::Null(), Str("trial"), Int(1)});
  TVEZTable& runs = FilledRuns(3);
  platform::DataSource source;
  source.SetDataSet(&trials);
  struct Case {
    const char* what;
    std::string index_fields;  // empty: no index chosen
    std::string master_fields;
  };
  // With no index, the master field has no index column to match; an index on ID alone leaves no
  // column for Name.
  for (const Case& c :
       std::vector<Case>{{"no index", "", "ID"}, {"one column short", "ID", "ID;Name"}}) {
    SCOPED_TRACE(c.what);
    // Index and master settings change on a closed table, so each refusal comes from Open.
    runs.Close();
    runs.SetIndexName("");
    if (!c.index_fields.empty()) runs.SetIndexFieldNames(c.index_fields);
    runs.SetMasterSource(&source);
    runs.SetMasterFields(c.master_fields);
    EXPECT_EQ(DatabaseErrorOf([&] { runs.Open(); }), "Field index out of range");
    EXPECT_FALSE(runs.Active());
    // Unlinking lets the final open succeed with no index and no master.
    runs.SetMasterSource(nullptr);
  }
  runs.Open();
  EXPECT_EQ(runs.RecordCount(), 3);
}

// ---------------------------------------------------------------------------
// Indexes the SQL side asks for

TEST_F(TableTest, IndexesFoundOrMadeForColumnsAndDistinctViews) {
  TVEZTable& runs = FilledRuns(7);  // trials 1, 1, 1, 2, 2, 2, 3
  // Parallel lists, entry by entry: the columns, their order and a case option.
  const std::vector<std::string> trial = {"TrialID"}, asc = {"ASC"}, exact = {"CASE"};
  EXPECT_FALSE(runs.IndexExists(trial, asc, exact));
  runs.AddIndex("ByTrial", "TrialID");
  EXPECT_TRUE(runs.IndexExists(trial, asc, exact));
  bool created = true;
  // An index on exactly TrialID ascending already exists, so its name comes back and created is
  // set false.
  EXPECT_EQ(runs.FindOrCreateIndex(trial, asc, exact, created), "ByTrial");
  EXPECT_FALSE(created);
  // No index covers Name descending, so one is made; its name is generated and is only checked for
  // being non-empty.
  const std::string made = runs.FindOrCreateIndex({"Name"}, {"DESC"}, exact, created);
  EXPECT_TRUE(created);
  EXPECT_FALSE(made.empty());

  const auto trials_seen = [](TVEZTable& t) {
    std::vector<int> seen;
    for (t.First(); !t.Eof(); t.Next())
      seen.push_back(t.FieldByName("TrialID").AsInteger());
    return seen;
  };
  // Distinct by TrialID switches to the matching index and shows one row per trial value: 1, 2, 3.
  runs.ApplyDistinct(trial, asc, exact);
  EXPECT_EQ(runs.IndexName(), "ByTrial");
  EXPECT_EQ(trials_seen(runs), (std::vector<int>{1, 2, 3}));

  // A second table takes over the first one's distinct view.
  TVEZTable& other = NewTable("Runs");
  other.Open();
  // The distinct view, index included, is copied from runs to a table opened separately.
  other.ApplyDistinct(runs);
  EXPECT_EQ(other.IndexName(), "ByTrial");
  EXPECT_EQ(trials_seen(other), (std::vector<int>{1, 2, 3}));

  // On a table that was never opened each call raises, and the two ApplyDistinct forms share one
  // number.
  TVEZTable closed;
  EXPECT_EQ(NativeOf([&] { closed.FindOrCreateIndex(trial, asc, exact, created); }), 10311);
  EXPECT_EQ(NativeOf([&] { closed.IndexExists(trial, asc, exact); }), 10514);
  EXPECT_EQ(NativeOf([&] { closed.ApplyDistinct(trial, asc, exact); }), 10319);
  EXPECT_EQ(NativeOf([&] { closed.ApplyDistinct(runs); }), 10319);
}

// ---------------------------------------------------------------------------
// Data-provider interface

TEST_F(TableTest, ProviderParametersRestrictTheRowsAndTheRangeSurvivesTheReread) {
  TVEZTable& runs = FilledRuns(9);  // trials 1, 1, 1, 2, 2, 2, 3, 3, 3
  runs.AddIndex("ByTrial", "TrialID");
  runs.SetIndexFieldNames("TrialID");
  struct Case {
    const char* what;
    std::string name;  // empty: by index position
    int trial;
    std::vector<int> ids;
  };
  // An unnamed parameter binds to the index column at its position, the first; a named one binds
  // to the column of that name. Each set replaces the range: trial 2 gives IDs 4..6, and trial 3
  // gives 7..9.
  for (const Case& c :
       std::vector<Case>{{"unnamed", "", 2, {4, 5, 6}}, {"named", "TrialID", 3, {7, 8, 9}}}) {
    SCOPED_TRACE(c.what);
    platform::Params params;
    params.CreateParam(platform::ftInteger, c.name, platform::TParamType::ptInput)
        .SetAsInteger(c.trial);
    runs.PSSetParams(params);
    // After the parameters are set, the dataset is browsing, not editing a key.
    EXPECT_EQ(runs.State(), platform::TDataSetState::dsBrowse);
    EXPECT_EQ(Ids(runs), c.ids);
  }
  // A parameter the index has no column for is refused; the range stays.
  platform::Params bad;
  bad.CreateParam(platform::ftInteger, "", platform::TParamType::ptInput).SetAsInteger(1);
  bad.CreateParam(platform::ftInteger, "", platform::TParamType::ptInput).SetAsInteger(1);
  EXPECT_EQ(DatabaseErrorOf([&] { runs.PSSetParams(bad); }), "Field index out of range");
  EXPECT_EQ(runs.State(), platform::TDataSetState::dsBrowse);
  // The range from the named case, trial 3, is still in force.
  EXPECT_EQ(Ids(runs), (std::vector<int>{7, 8, 9}));
  // No parameters: every row again.
  platform::Params none;
  // An empty set lifts the range.
  runs.PSSetParams(none);
  EXPECT_EQ(runs.RecordCount(), 9);
  // A closed table is opened by the parameters.
  runs.Close();
  platform::Params one;
  one.CreateParam(platform::ftInteger, "", platform::TParamType::ptInput).SetAsInteger(1);
  // The table was closed, and PSSetParams opens it; the single unnamed value 1 gives trial 1's
  // rows.
  runs.PSSetParams(one);
  EXPECT_TRUE(runs.Active());
  EXPECT_EQ(Ids(runs), (std::vector<int>{1, 2, 3}));
}

TEST_F(TableTest, ProviderKeyFieldsDefaultOrderAndCommandText) {
  TVEZTable& runs = FilledRuns(3);
  EXPECT_EQ(runs.PSGetTableName(), "Runs");
  // With no index chosen and Primary not unique, no index identifies a row.
  runs.SetIndexName("");
  // No unique index yet: every field identifies the row.
  EXPECT_EQ(runs.PSGetKeyFields(), "ID;TrialID;Name;StartTime;StopTime;Comments");
  EXPECT_FALSE(runs.PSGetDefaultOrder().has_value());
  // A unique index on Name becomes the source of the key fields.
  runs.AddIndex("ByName", "Name", platform::ixUnique);
  EXPECT_EQ(runs.PSGetKeyFields(), "Name");
  // Mask 0 returns every index, Primary and ByName.
  EXPECT_EQ(runs.PSGetIndexDefs(0).size(), 2u);
  const std::vector<platform::IndexDef> unique = runs.PSGetIndexDefs(platform::ixUnique);
  ASSERT_EQ(unique.size(), 1u);
  EXPECT_EQ(unique[0].Name, "ByName");
  // Primary is only a name here; no index carries the ixPrimary option.
  EXPECT_TRUE(runs.PSGetIndexDefs(platform::ixPrimary).empty());
  // With no index chosen, the default order is the unique index.
  std::optional<platform::IndexDef> order = runs.PSGetDefaultOrder();
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->Name, "ByName");
  // The chosen index comes first.
  runs.SetIndexName("Primary");
  order = runs.PSGetDefaultOrder();
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->Fields, "ID");
  runs.Close();
  // A closed table (no fields yet) still answers from its indexes.
  EXPECT_EQ(runs.PSGetKeyFields(), "Name");
  // An empty command text leaves the table name as it was; a non-empty one becomes the new table
  // name.
  runs.PSSetCommandText("");
  EXPECT_EQ(runs.TableName(), "Runs");
  runs.PSSetCommandText("Trials");
  EXPECT_EQ(runs.PSGetTableName(), "Trials");
}

// ---------------------------------------------------------------------------
// Schema operations

TEST_F(TableTest, CreateTableReplacesAnExistingTable) {
  TVEZTable& runs = FilledRuns(4);
  runs.Close();
  TVEZTable& again = NewTable();
  // Declared afresh from the schema while Runs already holds four rows in the file.
  DeclareLogTable(again, LogTableNamed("Runs"));
  again.CreateTable();
  again.Open();
  // CreateTable over the existing table leaves it empty, with the usual open flag.
  EXPECT_TRUE(again.IsEmpty());
  EXPECT_EQ(again.DBFlags(), 1u);
}

TEST_F(TableTest, BadDefinitionsAreRefusedAndCreateNothing) {
  struct Case {
    const char* what;
    std::function<void(TVEZAdvFieldDefs&)> define;
    int native;
  };
  // Each case adds one bad column after a valid ID column, so the refusal comes from that column
  // alone.
  const std::vector<Case> cases = {
      {"text of size 0", [](TVEZAdvFieldDefs& d) { d.Add("Name", aftString, 0, false); }, 30453},
      {"bytes of size 0", [](TVEZAdvFieldDefs& d) { d.Add("Raw", aftBytes, 0, false); }, 30453},
      {"no name", [](TVEZAdvFieldDefs& d) { d.Add("", aftInteger, 0, false); }, 30499},
      {"compression mode 0",
       [](TVEZAdvFieldDefs& d) {
         d.Add("Memo", aftMemo, 0, false, TCompressionAlgorithm::caZLIB, 0);
       },
       20257},
      {"compression mode 10",
       [](TVEZAdvFieldDefs& d) {
         d.Add("Memo", aftBlob, 0, false, TCompressionAlgorithm::caZLIB, 10);
       },
       20257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case under the same name; no case creates Bad, so none meets a table
    // left by an earlier one.
    TVEZTable& t = NewTable("Bad");
    t.AdvFieldDefs().Add("ID", aftInteger, 0, false);
    c.define(t.AdvFieldDefs());
    EXPECT_EQ(NativeOf([&] { t.CreateTable(); }), c.native);
    EXPECT_FALSE(t.Exists());
    EXPECT_EQ(t.DBFlags(), 0u);
  }
  // A name made only of blanks counts as no name, for creating and for opening alike.
  TVEZTable& blank = NewTable("   ");
  blank.FieldDefs().Add("ID", platform::ftInteger);
  EXPECT_EQ(DatabaseErrorOf([&] { blank.CreateTable(); }), "Missing TableName property");
  EXPECT_EQ(DatabaseErrorOf([&] { blank.Open(); }), "Missing TableName property");
  EXPECT_EQ(blank.DBFlags(), 0u);
  // The message names the column and its SQL type.
  TVEZTable& t = NewTable("Bad");
  t.AdvFieldDefs().Add("Label", aftString, 0, false);
  try {
    t.CreateTable();
    ADD_FAILURE();
  } catch (const EVEZException& e) {
    // The message gives the column as declared: its name, then its SQL type with the size of 0.
    EXPECT_NE(std::string(e.what()).find("Cannot create table 'Bad' with field: Label STRING(0)"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(TableTest, SchemaChangesAreRefusedInATransactionAndChangeNothing) {
  // Runs holds three rows and is closed before the transaction starts.
  FilledRuns(3).Close();
  // Keeping the connection lets the database stay open with no table active, so one transaction
  // spans every step.
  db_->SetKeepConnection(true);
  db_->Open();
  db_->StartTransaction();
  TVEZTable& t = NewTable();
  DeclareLogTable(t, LogTableNamed("Runs"));
  // Each schema operation paired with the native number it raises inside a transaction.
  const std::vector<std::pair<int, std::function<void()>>> refusals = {
      {20182, [&] { t.CreateTable(); }},
      {20183, [&] { t.DeleteTable(); }},
      {20181, [&] { t.RenameTable("Races"); }},
      {20175, [&] { t.AddIndex("ByName", "Name"); }},
      {20177, [&] { t.DeleteIndex("Primary"); }},
      {20178, [&] { t.DeleteAllIndexes(); }},
      {20179, [&] { t.RenameField("Name", "Title"); }},
  };
  for (const auto& [native, operation] : refusals) {
    SCOPED_TRACE(native);
    EXPECT_EQ(NativeOf(operation), native);
    // Each refused call leaves the table's name, state, flags and exclusivity as they were.
    EXPECT_EQ(t.TableName(), "Runs");
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.DBFlags(), 0u);
    EXPECT_FALSE(t.Exclusive());
  }
  // After the rollback the table still has its three rows, the Name column and its single index.
  db_->Rollback();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(t.FieldDefs().Items(2).Name, "Name");
  EXPECT_EQ(t.IndexDefs().Count(), 1);
  t.Close();
  // Emptying is allowed in a transaction.
  db_->StartTransaction();
  // EmptyTable runs inside the transaction, and the commit makes the table empty.
  t.EmptyTable();
  db_->Commit();
  t.Open();
  EXPECT_TRUE(t.IsEmpty());
}

TEST_F(TableTest, RenameDeleteAndIndexOperationsOnAClosedTable) {
  FilledRuns(3).Close();
  TVEZTable& t = NewTable("Runs");
  // Renamed while closed, and the object follows the new name.
  t.RenameTable("Races");
  EXPECT_EQ(t.TableName(), "Races");
  // Renaming onto the name the table already has raises.
  EXPECT_NE(NativeOf([&] { t.RenameTable("Races"); }), 0);
  t.RenameField("Name", "Title");
  t.AddIndex("ByTitle", "Title", 0, "Title");
  t.Open();
  EXPECT_EQ(t.FieldDefs().Items(2).Name, "Title");
  EXPECT_EQ(t.IndexDefs().Count(), 2);
  t.SetIndexName("ByTitle");
  // The current row stays current; the order is the new index's.
  EXPECT_EQ(t.FieldByName("Title").AsString(), "run 1");
  t.First();
  EXPECT_EQ(t.FieldByName("Title").AsString(), "run 3");
  t.Close();
  // An index needs both a name and fields; each missing one raises its own number.
  EXPECT_EQ(NativeOf([&] { t.AddIndex("", "Title"); }), 20046);
  EXPECT_EQ(NativeOf([&] { t.AddIndex("X", ""); }), 20047);
  EXPECT_NE(NativeOf([&] { t.DeleteIndex("Nope"); }), 0);
  t.DeleteAllIndexes();
  // The index name is cleared because Open would raise for an index that no longer exists.
  t.SetIndexName("");
  t.Open();
  EXPECT_EQ(t.IndexDefs().Count(), 0);
  EXPECT_EQ(t.RecordCount(), 3);
  // DeleteTable on the open table closes it and removes the table from the file.
  t.DeleteTable();
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.Exists());
  // A second delete of a table that is gone raises.
  EXPECT_NE(NativeOf([&] { t.DeleteTable(); }), 0);
  EXPECT_EQ(t.DBFlags(), 0u);
}

// An open reads the field definitions once, from the cursor it makes: what
// the table object held from an earlier open or a read while closed is never
// taken for them.
TEST_F(TableTest, EachOpenReadsTheFieldsTheTableHasNow) {
  FilledRuns(2).Close();
  TVEZTable& reader = NewTable("Runs");
  // Two objects on one table: changer alters the schema while reader is closed.
  TVEZTable& changer = NewTable("Runs");
  reader.Open();
  EXPECT_EQ(reader.FieldDefs().Items(2).Name, "Name");
  reader.Close();
  changer.RenameField("Name", "Title");
  reader.Open();
  EXPECT_EQ(reader.FieldDefs().Items(2).Name, "Title");
  EXPECT_EQ(reader.FieldByName("Title").AsString(), "run 1");
  // After the reopen, the old column name no longer resolves.
  EXPECT_EQ(reader.FindField("Name"), nullptr);
  reader.Close();

  // Definitions read while closed are stale by the time of the open.
  reader.FieldDefs().Update();
  EXPECT_EQ(reader.FieldDefs().Items(2).Name, "Title");
  changer.RenameField("Title", "Label");
  reader.Open();
  // Open reads Label from the file rather than reusing the definitions Update left.
  EXPECT_EQ(reader.FieldDefs().Items(2).Name, "Label");
  EXPECT_EQ(reader.FieldByName("Label").AsString(), "run 1");
  reader.Close();
}

TEST_F(TableTest, AReadOnlyDatabaseMakesTheTableReadOnly) {
  FilledRuns(2).Close();
  // All table objects are destroyed before the database becomes read-only.
  tables_.clear();
  db_->SetReadOnly(true);
  TVEZTable& t = NewTable("Runs");
  t.Open();
  EXPECT_TRUE(t.ReadOnly());
  EXPECT_FALSE(t.CanModify());
  // Edit raises, while reading still works.
  EXPECT_THROW(t.Edit(), platform::EDatabaseError);
  EXPECT_EQ(t.RecordCount(), 2);
}

TEST_F(TableTest, RepairOpensTheTableOnceAndLetsGo) {
  FilledRuns(3).Close();
  TVEZTable& t = NewTable("Runs");
  // RepairTable leaves the table closed; a later open finds the three rows intact.
  t.RepairTable();
  EXPECT_EQ(t.DBFlags(), 0u);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 3);
}

// ---------------------------------------------------------------------------
// Exists

// Reads of the log file fail with an I/O error once armed.
class FailingReads : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // Off by default, so the test's setup and the earlier Exists checks read normally; reads of the
  // log file fail only once this is set.
  bool armed = false;
  std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::FileAccess access,
                                           platform::FileShare share) override {
    // The real file is always opened first, so an error on opening is still the wrapped file
    // system's own; only reads of the returned log file change.
    auto file = Target().OpenFile(path, access, share);
    if (!armed || path.find("RVX_Log.vez") == std::string::npos) return file;
    // Wraps the real file; only the two read calls are replaced, and every other call is inherited
    // from FileWrapper.
    return std::make_unique<File>(std::move(file));
  }

 private:
  class File : public platform::FileWrapper {
   public:
    using FileWrapper::FileWrapper;
    // Both read forms raise EIO, so no read of the log file can succeed.
    void ReadAt(std::int64_t, void*, std::size_t) override {
      throw platform::EOSError(EIO, "read");
    }
    std::size_t ReadPartialAt(std::int64_t, void*, std::size_t) override {
      throw platform::EOSError(EIO, "read");
    }
  };
};

TEST_F(TableTest, ExistsAnswersForMissingDatabasesAndRaisesRealFailures) {
  FilledRuns(1).Close();
  tables_.clear();
  TVEZTable& no_name = NewTable("Runs");
  // A table with no database alias at all.
  no_name.SetDatabaseName("");
  EXPECT_FALSE(no_name.Exists());
  TVEZTable& unknown = NewTable("Runs");
  // An alias that no database uses.
  unknown.SetDatabaseName("NoSuchDatabase");
  EXPECT_FALSE(unknown.Exists());
  // An alias whose file was never created; kept in scope so the alias exists while no_file is
  // asked.
  auto missing = MakeDatabase("MissingFile", Path("missing.vez"));
  TVEZTable& no_file = NewTable("Runs");
  no_file.SetDatabaseName("MissingFile");
  EXPECT_FALSE(no_file.Exists());
  // A fresh object for a table the file holds, then one for a table it lacks.
  EXPECT_TRUE(NewTable("Runs").Exists());
  EXPECT_FALSE(NewTable("Trials").Exists());
  // None of these Exists calls left a table open.
  for (auto& t : tables_)
    EXPECT_EQ(t->DBFlags(), 0u);
  EXPECT_FALSE(db_->Connected());
  // A catalogue that cannot be read is no answer.
  FailingReads failing(platform::DefaultFileSystem());
  platform::ScopedFileSystem installed(failing);
  failing.armed = true;
  TVEZTable& t = NewTable("Runs");
  EXPECT_ANY_THROW(t.Exists());
  EXPECT_EQ(t.DBFlags(), 0u);
}

// ---------------------------------------------------------------------------
// Other operations

TEST_F(TableTest, ABlobDefaultFillsNewRecords) {
  TVEZTable& t = NewTable("Notes");
  t.AdvFieldDefs().Add("ID", aftAutoInc, 0, false);
  TVEZAdvFieldDef* memo = t.AdvFieldDefs().Add("Memo", aftMemo, 0, false);
  // A default set on the memo column is given to each new record.
  memo->DefaultValue.SetAsAnsiString("none yet");
  t.CreateTable();
  t.Open();
  t.Append();
  // The default is there before Post as well as after the row is read back.
  EXPECT_EQ(t.FieldByName("Memo").AsString(), "none yet");
  t.Post();
  t.First();
  EXPECT_EQ(t.FieldByName("Memo").AsString(), "none yet");
  // After Post the row is not left locked.
  EXPECT_FALSE(t.IsRecordLocked());
}

TEST_F(TableTest, DefaultsAreStoredInTheirColumnsTypes) {
  for (const bool with_sql : {false, true}) {
    SCOPED_TRACE(with_sql ? "SQL engine registered" : "no SQL engine");
    // Made only in the second pass and destroyed at the end of each pass, so the first pass runs
    // with no SQL engine.
    std::unique_ptr<TScopedSQLEngine> sql;
    if (with_sql) sql = std::make_unique<TScopedSQLEngine>();
    // Each pass uses a different table name because the first pass's table is still in the file.
    const std::string name = with_sql ? "WithSql" : "Plain";
    TVEZTable& t = NewTable(name);
    t.AdvFieldDefs().Add("ID", aftAutoInc, 0, false);
    t.AdvFieldDefs().Add("Count", aftInteger, 0, false)->DefaultValue.SetAsAnsiString("5");
    t.AdvFieldDefs().Add("Day", aftDate, 0, false)->DefaultValue.SetAsAnsiString("2016-09-20");
    t.AdvFieldDefs().Add("Note", aftString, 10, false)->DefaultValue.SetAsAnsiString("");
    t.AdvFieldDefs().Add("Odd", aftInteger, 0, false)->DefaultValue.SetAsAnsiString("x");
    // A text that is no number cannot be the default of a number column.
    EXPECT_NE(NativeOf([&] { t.CreateTable(); }), 0);
    EXPECT_FALSE(t.Exists());
    // With Odd removed, the same definitions create the table.
    t.AdvFieldDefs().DeleteFieldDef("Odd");
    t.CreateTable();
    t.Open();
    ASSERT_EQ(t.AdvFieldDefs().Count(), 4);
    // The text defaults are stored converted: "5" as a signed 32-bit integer, the date text as a
    // date, and the empty text as null.
    EXPECT_EQ(t.AdvFieldDefs().Find("Count")->DefaultValue.GetDataType(), bftSignedInt32);
    EXPECT_EQ(t.AdvFieldDefs().Find("Day")->DefaultValue.GetDataType(), bftDate);
    EXPECT_TRUE(t.AdvFieldDefs().Find("Note")->DefaultValue.GetIsNull());
    t.Append();
    EXPECT_EQ(t.FieldByName("Count").AsInteger(), 5);
    EXPECT_EQ(t.FieldByName("Day").AsFloat(), platform::EncodeDate(2016, 9, 20));
    EXPECT_TRUE(t.FieldByName("Note").IsNull());
    // Cancel discards the appended row.
    t.Cancel();
  }
}

TEST_F(TableTest, TemporaryAndInMemoryTablesAreMadeFromTheirDefinitions) {
  for (const bool temporary : {true, false}) {
    SCOPED_TRACE(temporary ? "temporary" : "in memory");
    // A local object outside the fixture, destroyed at the end of each pass after its table is
    // deleted.
    TVEZTable t;
    t.SetTableName("Scratch");
    if (temporary)
      t.SetTemporary(true);
    else
      t.SetInMemory(true);
    // Each mode sets the database name itself.
    EXPECT_EQ(t.DatabaseName(), temporary ? "TEMP" : "MEMORY");
    EXPECT_FALSE(t.Exists());
    t.FieldDefs().Add("ID", platform::ftInteger);
    t.FieldDefs().Add("Label", platform::ftString, 12);
    t.IndexDefs().Add("ByID", "ID", 0);
    t.CreateTable();
    EXPECT_TRUE(t.Exists());
    t.Open();
    t.SetIndexName("ByID");
    for (int i : {3, 1, 2})
      t.AppendRecord({Int(i), Str("l" + std::to_string(i))});
    // Appended as 3, 1, 2 but read as 1, 2, 3 through ByID.
    EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(t.FindKey({Int(2)}));
    EXPECT_EQ(t.FieldByName("Label").AsString(), "l2");
    t.Close();
    // The table is deleted so the next pass starts without it.
    t.DeleteTable();
    EXPECT_FALSE(t.Exists());
  }
}

// ---------------------------------------------------------------------------
// Direct append (how the SQL engine fills its result tables)

// The SQL engine's reach into a table it fills.
class DirectTable : public TVEZTable {
 public:
  using TVEZDataSet::BeginDirectAppend;
  using TVEZDataSet::EndDirectAppend;
  using TVEZDataSet::InitDirectRecord;
  using TVEZDataSet::PostDirectRecord;
};

// Holds only when all four direct-append calls can be named from outside the class; a protected
// member makes the requirement false instead of breaking the build.
template <typename T>
concept OffersDirectAppend = requires(T& t) {
  t.BeginDirectAppend();
  t.InitDirectRecord();
  t.PostDirectRecord();
  t.EndDirectAppend(true);
};

// The direct append skips the dataset's required fields and events: no
// caller but the SQL engine may store rows past them.
TEST_F(TableTest, OnlyTheSQLEngineAppendsDirectly) {
  // The base dataset and the table keep these calls hidden; only the subclass that lifts them with
  // using-declarations passes.
  EXPECT_FALSE(OffersDirectAppend<TVEZDataSet>);
  EXPECT_FALSE(OffersDirectAppend<TVEZTable>);
  EXPECT_TRUE(OffersDirectAppend<DirectTable>);
}

TEST_F(TableTest, DirectlyAppendedRowsReadBackAsPostedOnesAndAFailedRowLeavesTheOthers) {
  for (const bool temporary : {true, false}) {
    SCOPED_TRACE(temporary ? "temporary" : "in the database");
    DirectTable& t = NewTable<DirectTable>("Direct");
    if (temporary) {
      t.SetDatabaseName("");
      t.SetTemporary(true);
    }
    t.FieldDefs().Add("ID", platform::ftInteger);
    t.FieldDefs().Add("Label", platform::ftString, 12);
    t.IndexDefs().Add("ByID", "ID", platform::ixUnique);
    t.CreateTable();
    t.Open();
    // The first call starts the append, and a second call while it is open returns false.
    ASSERT_TRUE(t.BeginDirectAppend());
    EXPECT_FALSE(t.BeginDirectAppend());  // one at a time
    // id and label are reused for every row; values go in by column position, ID at 0 and Label at
    // 1.
    TVEZVariant id, label;
    const auto append = [&](int i, bool with_label) {
      t.InitDirectRecord();
      id.SetAsInteger(i);
      t.SetFieldValue(id, 0, true);
      if (with_label) {
        label.SetAsAnsiString("l" + std::to_string(i));
        t.SetFieldValue(label, 1, true);
      }
      t.PostDirectRecord();
    };
    append(3, true);
    append(1, false);  // the label never set stays NULL
    append(2, true);
    // A key already there is refused as Post refuses it; the rows before stay.
    EXPECT_THROW(append(1, true), EVEZEngineError);
    // Ending the append keeps the three accepted rows and moves to the first of them.
    t.EndDirectAppend(true);
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);  // at the first row
    // With no index chosen, the rows read in stored order: 3, 1, 2 as appended.
    EXPECT_EQ(Ids(t), (std::vector<int>{3, 1, 2}));
    t.SetIndexName("ByID");
    ASSERT_TRUE(t.FindKey({Int(1)}));
    EXPECT_TRUE(t.FieldByName("Label").IsNull());
    ASSERT_TRUE(t.FindKey({Int(2)}));
    EXPECT_EQ(t.FieldByName("Label").AsString(), "l2");
    // The dataset browses and posts as before.
    t.AppendRecord({Int(4), Str("l4")});
    // AppendRecord still works after a direct append, and ByID orders the four rows.
    EXPECT_EQ(Ids(t), (std::vector<int>{1, 2, 3, 4}));
    // A close ends an append still open.
    ASSERT_TRUE(t.BeginDirectAppend());
    // Closing with an append still open ends it, so after reopening a new one can start.
    t.Close();
    t.Open();
    EXPECT_TRUE(t.BeginDirectAppend());
    t.EndDirectAppend(false);
    t.Close();
    t.DeleteTable();
  }
}

TEST_F(TableTest, DirectAppendIsRefusedWhereTheDatasetMustSeeEachRow) {
  DirectTable& t = NewTable<DirectTable>("Direct");
  t.FieldDefs().Add("ID", platform::ftInteger);
  t.CreateTable();
  EXPECT_FALSE(t.BeginDirectAppend());  // closed
  t.Open();
  t.Append();
  EXPECT_FALSE(t.BeginDirectAppend());  // inserting
  t.Cancel();
  // Once the insert is cancelled the append may start; ended with no rows, it stores nothing.
  EXPECT_TRUE(t.BeginDirectAppend());
  t.EndDirectAppend(true);
  EXPECT_EQ(t.RecordCount(), 0);
  t.Close();

  DirectTable& memo = NewTable<DirectTable>("WithMemo");
  memo.AdvFieldDefs().Add("ID", aftInteger, 0, false);
  memo.AdvFieldDefs().Add("Memo", aftMemo, 0, false);
  memo.CreateTable();
  memo.Open();
  EXPECT_FALSE(memo.BeginDirectAppend());  // a BLOB column is written through its stream
}

}  // namespace
}  // namespace vez::test
