// The local cursor on one session: the engine error of record operations,
// the record buffer layout, records against a model on a memory table and a
// disk file, bookmarks after an insert, schema operations on an unbound
// cursor, record order, field copies between cursors, BLOB streams, and an
// index built over existing rows through the layer's registered services.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/api/VEZEngineError.h"
#include "dbengine/api/VEZLocalBLOBStream.h"
#include "dbengine/api/VEZLocalCursor.h"
#include "dbengine/api/VEZLocalSessionLayerServices.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/storage/VEZSessionLayerServices.h"
#include "tests/common/AllocationCap.h"
#include "tests/common/NativeError.h"
#include "tests/dbengine/api/LocalCursorTestSupport.h"

namespace vez {
namespace {

using test::CreateRunsTable;
using test::kRunNote;
using test::kRunPower;
using test::kRunTrial;
using test::MakeLocalSession;
using test::NativeErrorOf;
using test::TCursorUser;
using test::TRun;

// ---------------------------------------------------------------------------
// The engine error

TEST(EngineErrorTest, EveryCodeHasItsTextAndTheMessageFormat) {
  // Each row pairs an engine result code with the exact text its error must carry; the last two
  // rows, -14 and a positive 5, check that a code with no known meaning gets an empty text.
  struct Row {
    std::int32_t code;
    const char* text;
  };
  const std::vector<Row> rows = {
      {-1, "Error adding record"},
      {-2, "Error updating record"},
      {-3, "Error deleting record"},
      {-4, "Error updating record - record was modified by other process"},
      {-5, "Error deleting record - record was modified by other process"},
      {-6, "Error updating record - record was deleted by other process"},
      {-7, "Error deleting record - record was deleted by other process"},
      {-8, "Field 'TrialID' must have a value"},
      {-9, "Cannot update record in temporary mode"},
      {-10, "Cannot delete record in temporary mode"},
      {-11, "Cannot cancel operation in temporary mode"},
      {-12, "Record is locked"},
      {-13, "Table is locked"},
      {-14, ""},
      {5, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    try {
      // The same message goes in for every code, yet only -8 expects it back as its text, so the
      // message is used for -8 alone while every other code keeps its own fixed text, or none for
      // -14 and 5.
      RaiseEngineError(row.code, "Field 'TrialID' must have a value");
      ADD_FAILURE() << "nothing raised";
    } catch (const platform::EDatabaseError& e) {
      const auto* engine = dynamic_cast<const EVEZEngineError*>(&e);
      ASSERT_NE(engine, nullptr);
      EXPECT_EQ(engine->ErrorCode(), row.code);
      EXPECT_EQ(engine->ErrorMessage(), row.text);
      // what() joins the prefix, the code in decimal and the text with single spaces: for -12 it
      // reads "VEZ Engine Error # -12 Record is locked", and for an empty text it ends with a
      // trailing space.
      EXPECT_EQ(std::string(e.what()),
                "VEZ Engine Error # " + std::to_string(row.code) + " " + row.text);
    }
  }
  // A zero result raises nothing, whatever message is passed; a negative code such as -13 raises
  // the engine error.
  EXPECT_NO_THROW(CheckEngineResult(0, "ignored"));
  EXPECT_THROW(CheckEngineResult(-13, ""), EVEZEngineError);
}

// ---------------------------------------------------------------------------
// Fixtures: a memory table and a disk file

enum class Engine { kMemory, kDisk };

// Gives the parameterised instances readable suffixes, Memory or Disk, instead of a bare index.
std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kMemory ? "Memory" : "Disk";
}

class LocalCursorTest : public test::SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    // The layer registers its services when it starts.
    InitializeSessionLayer();
  }
  void TearDown() override {
    // Drops each memory table that CreateTable noted. The existence check skips tables a test
    // already deleted, and any exception is swallowed so one failed drop does not stop the others
    // or the disconnects below.
    for (const std::string& name : memory_tables_) {
      try {
        TVEZLocalCursor c;
        c.Session = memory_.get();
        c.TableName = name;
        if (memory_->TableExists(name)) c.DeleteTable();
      } catch (...) {
      }
    }
    // Sessions are made lazily on first use, so either pointer may still be null here.
    if (memory_) memory_->DisconnectQuietly();
    if (disk_) disk_->DisconnectQuietly();
    SessionLayerTest::TearDown();
  }

  // Creates and connects the memory session on first call only; every later call in the same test
  // returns that same session.
  TVEZLocalSession& Memory() {
    if (!memory_) {
      memory_ = MakeLocalSession("MEMORY", "");
      memory_->SetConnected(true);
    }
    return *memory_;
  }
  // Creates a fresh database file under the test's path and connects a session named Log to it,
  // once per test.
  TVEZLocalSession& Disk() {
    if (!disk_) {
      const std::string file = Path("cursor.vez");
      test::CreateDatabaseFile(file);
      disk_ = MakeLocalSession("Log", file);
      disk_->SetConnected(true);
    }
    return *disk_;
  }
  TVEZLocalSession& SessionOf(Engine engine) {
    return engine == Engine::kMemory ? Memory() : Disk();
  }
  // A Runs table (of that name) in the session's database.
  void CreateTable(TVEZLocalSession& session, const std::string& name = "Runs") {
    // Only tables of the memory session are recorded for TearDown to drop; disk tables go away
    // with their file.
    if (&session == memory_.get()) memory_tables_.push_back(name);
    CreateRunsTable(session, name);
  }
  std::unique_ptr<TCursorUser> OpenUser(TVEZLocalSession& session,
                                        const std::string& name = "Runs") {
    auto user = std::make_unique<TCursorUser>(session, name);
    user->Open();
    return user;
  }

  std::unique_ptr<TVEZLocalSession> memory_;
  std::unique_ptr<TVEZLocalSession> disk_;
  std::vector<std::string> memory_tables_;
};

// Each TEST_P on this fixture runs once per Engine value listed in the instantiation further down.
class LocalCursorEngineTest : public LocalCursorTest,
                              public ::testing::WithParamInterface<Engine> {};

TEST_F(LocalCursorTest, TheLayerRegistersItsCursorAndBlobStream) {
  // After InitializeSessionLayer the global services pointer is the local layer's own services
  // object, and its cursor factory yields a local cursor.
  EXPECT_EQ(SessionLayerServices(), &LocalSessionLayerServices());
  std::unique_ptr<TVEZCursor> cursor = SessionLayerServices()->CreateLocalCursor();
  EXPECT_NE(dynamic_cast<TVEZLocalCursor*>(cursor.get()), nullptr);
  // A freshly made cursor has no index selected, shown as -1, and is not open.
  EXPECT_EQ(cursor->IndexID, -1);
  EXPECT_FALSE(cursor->IsOpen);
}

TEST_P(LocalCursorEngineTest, RecordBufferLayoutFollowsTheFieldsAndEndsWithTheBookmark) {
  TVEZLocalSession& session = SessionOf(GetParam());
  CreateTable(session);
  auto user = OpenUser(session);
  TVEZLocalCursor& c = user->c;
  const TVEZFieldDefs& defs = c.FieldDefs();
  ASSERT_EQ(defs.GetCount(), 5);
  const TVEZFieldDef& last = *defs.GetDef(4);
  // Field values start straight after the null-flag bytes, at the first field's memory offset.
  EXPECT_EQ(c.FieldValuesOffset, defs.GetDef(0)->MemoryOffset);
  EXPECT_EQ(c.FieldValuesOffset, 1);  // one byte of null flags for five fields
  // The bookmark follows the last field's data with no gap, so its offset equals the memory record
  // buffer size.
  EXPECT_EQ(c.BookmarkOffset, last.MemoryOffset + last.MemoryDataSize);
  EXPECT_EQ(c.BookmarkOffset, defs.GetMemoryRecordBufferSize());
  // The key region starts at the bookmark and spans 6 more bytes; the record ends one byte
  // further, and with no calculated fields their offset is the record's end.
  EXPECT_EQ(c.KeyOffset, c.BookmarkOffset);
  EXPECT_EQ(c.KeyBufferSize, c.BookmarkOffset + 6);
  EXPECT_EQ(c.RecordSize, c.BookmarkOffset + 7);
  EXPECT_EQ(c.RecordBufferSize, c.RecordSize);
  EXPECT_EQ(c.CalculatedFieldsOffset, c.RecordSize);
  // Visible fields come in declaration order, each pointing back to its own field number.
  for (std::int32_t i = 0; i < c.VisibleFieldDefs().GetCount(); ++i)
    EXPECT_EQ(c.VisibleFieldDefs().GetDef(i)->FieldNoReference, i);
  // A table made by CreateRunsTable carries exactly one constraint and one index.
  EXPECT_EQ(c.ConstraintDefs().GetCount(), 1);
  EXPECT_EQ(c.IndexDefs().GetCount(), 1);
  EXPECT_TRUE(c.IsOpen);
  EXPECT_TRUE(c.FirstPosition);
}

// A random walk of inserts, edits, posts, cancels and deletes against a map.
TEST_P(LocalCursorEngineTest, RecordOperationsFollowAModel) {
  TVEZLocalSession& session = SessionOf(GetParam());
  CreateTable(session);
  auto user = OpenUser(session);
  std::map<std::int64_t, TRun> model;
  // A fixed seed makes the walk repeat exactly, so a failure can be replayed from the step number
  // in the trace.
  std::mt19937 random(20240611u);
  std::int64_t next_id = 1;
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    // An empty model forces an insert; otherwise 0 to 3 insert, 4 to 6 edit and post, 7 edits then
    // cancels, and 8 or 9 delete.
    const int what = model.empty() ? 0 : static_cast<int>(random() % 10);
    if (what < 4) {
      TRun r{0, static_cast<std::int32_t>(random() % 50), "run" + std::to_string(step),
             100.0 + step};
      ASSERT_EQ(user->Insert(r), cecOK);
      // The model expects ids to count up from 1 in insert order and never to be reused after a
      // delete.
      r.id = next_id++;
      EXPECT_EQ(user->Get(), r);
      // The new record's id and the inserted-record flag are in the bookmark.
      EXPECT_EQ(user->BookmarkID(), user->c.CurrentRecordID);
      EXPECT_EQ(user->BookmarkFlag(), 3);
      model[r.id] = r;
      continue;
    }
    auto it = model.begin();
    // Picks a random record still in the model; seeking its id must find it in the table.
    std::advance(it, static_cast<long>(random() % model.size()));
    ASSERT_TRUE(user->Seek(it->first));
    if (what < 8) {
      ASSERT_EQ(user->Edit(), cecOK);
      TRun changed = it->second;
      changed.trial = static_cast<std::int32_t>(random() % 50);
      changed.power += 0.5;
      changed.name = "edited" + std::to_string(step);
      user->Set(changed);
      // A cancel leaves the model untouched, so the next full comparison shows the cancelled
      // values were never stored.
      if (what == 7) {
        ASSERT_EQ(user->Cancel(), cecOK);
      } else {
        ASSERT_EQ(user->Post(), cecOK);
        it->second = changed;
      }
    } else {
      ASSERT_EQ(user->Delete(), cecOK);
      model.erase(it);
    }
    // Every 25th step compares the whole table, sorted by id to match the map's order, and the
    // cursor's record count with the model's size.
    if (step % 25 == 0) {
      std::vector<TRun> rows = user->All();
      std::sort(rows.begin(), rows.end(), [](const TRun& a, const TRun& b) { return a.id < b.id; });
      std::vector<TRun> expected;
      for (const auto& [id, r] : model)
        expected.push_back(r);
      ASSERT_EQ(rows, expected);
      EXPECT_EQ(user->c.GetRecordCount(), static_cast<std::int64_t>(model.size()));
    }
  }
  // In index order the rows come by TrialID.
  user->c.SetIndexName(test::kRunIndex);
  std::vector<TRun> by_trial = user->All();
  EXPECT_TRUE(std::is_sorted(by_trial.begin(), by_trial.end(),
                             [](const TRun& a, const TRun& b) { return a.trial < b.trial; }));
  EXPECT_EQ(by_trial.size(), model.size());
}

TEST_P(LocalCursorEngineTest, AConstraintViolationIsMinus8AndACorrectedPostSucceeds) {
  TVEZLocalSession& session = SessionOf(GetParam());
  CreateTable(session);
  auto user = OpenUser(session);
  ASSERT_EQ(user->Insert({0, 1, "a", 1.0}), cecOK);
  // Kept to show that the bookmark written by the refused insert below carries a different id.
  const TVEZPageItemID stored = user->BookmarkID();
  // An insert refused by its constraint writes no bookmark and stores nothing.
  EXPECT_EQ(user->Insert({0, 0, "b", 2.0}, true), cecErrorMessage);
  EXPECT_NE(user->c.ErrorMessage.find("TrialID"), std::string::npos) << user->c.ErrorMessage;
  EXPECT_EQ(user->BookmarkFlag(), 3);
  EXPECT_NE(user->BookmarkID(), stored);
  EXPECT_EQ(user->c.GetRecordCount(), 1);
  // An edit that breaks it stays in edit: fixed, it posts.
  ASSERT_TRUE(user->Seek(1));
  ASSERT_EQ(user->Edit(), cecOK);
  // Setting the null bit makes TrialID NULL without touching its value bytes, which breaks the NOT
  // NULL constraint.
  SetBufferBit(true, kRunTrial, user->Buffer());
  // The failed post leaves the cursor in edit, so the fix is set and posted again without a new
  // Edit call.
  EXPECT_EQ(user->Post(), cecErrorMessage);
  user->Set({1, 7, "a", 1.0});
  EXPECT_EQ(user->Post(), cecOK);
  EXPECT_EQ(user->All(), (std::vector<TRun>{{1, 7, "a", 1.0}}));
}

TEST_F(LocalCursorTest, AnInsertTheTableRefusesIsMinus1AndStillWritesTheBookmark) {
  CreateTable(Memory());
  auto user = OpenUser(Memory());
  // A recognisable id planted in CurrentRecordID shows that the refused insert still copies it
  // into the bookmark.
  user->c.CurrentRecordID = {41, 0};
  // No room for the memory table's first block of records: the record
  // manager refuses the record.
  {
    // The cap lasts only for this block: afterwards the very same insert succeeds and the table
    // holds one record.
    test::AllocationCap cap;
    // Leaves just 16 bytes above what is allocated now, too little for the table's first block of
    // records.
    MemoryManager().SetMaxMemorySize(MemoryManager().TotalMemAllocated() + 16);
    EXPECT_EQ(user->Insert({0, 1, "a", 1.0}), cecInsertFailed);
  }
  EXPECT_EQ(user->BookmarkID(), (TVEZPageItemID{41, 0}));
  EXPECT_EQ(user->BookmarkFlag(), 3);
  EXPECT_EQ(user->c.GetRecordCount(), 0);
  EXPECT_EQ(user->Insert({0, 1, "a", 1.0}), cecOK);
  EXPECT_EQ(user->All().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, LocalCursorEngineTest,
                         ::testing::Values(Engine::kMemory, Engine::kDisk), EngineName);

// ---------------------------------------------------------------------------
// Schema operations on an unbound cursor

TEST_F(LocalCursorTest, SchemaOperationsCheckNamesAndLeaveTheCursorUnbound) {
  TVEZLocalSession& session = Disk();
  CreateTable(session, "Runs");
  CreateTable(session, "Other");
  {
    auto user = OpenUser(session);
    // The inner scope closes this cursor before the schema calls, so no open cursor sits on Runs
    // while they run.
    ASSERT_EQ(user->Insert({0, 1, "a", 1.0}), cecOK);
  }
  // Builds a cursor bound only by session and table name and never opened, which is the unbound
  // state every schema call below works on.
  auto cursor_on = [&](const std::string& name) {
    auto c = std::make_unique<TVEZLocalCursor>();
    c->Session = &session;
    c->TableName = name;
    return c;
  };
  struct Row {
    const char* what;
    std::function<void()> call;
    std::int32_t error;
  };
  const std::vector<Row> rows = {
      {"delete missing", [&] { cursor_on("Nope")->DeleteTable(); }, 20132},
      {"empty missing", [&] { cursor_on("Nope")->EmptyTable(); }, 20133},
      {"rename missing", [&] { cursor_on("Nope")->RenameTable("X"); }, 20134},
      {"rename onto another", [&] { cursor_on("Runs")->RenameTable("OTHER"); }, 30451},
      {"rename into itself", [&] { cursor_on("Runs")->RenameTable("Runs"); }, 30452},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // NativeErrorOf runs the call and yields the native error number it raised, compared here with
    // the number each situation must give.
    EXPECT_EQ(NativeErrorOf(row.call), row.error);
  }
  // Nothing was lost on the way.
  EXPECT_EQ(OpenUser(session)->All().size(), 1u);

  // A change of letter case only is a rename.
  auto rename = cursor_on("Runs");
  // Where "Runs" onto "Runs" was refused, a change of case is accepted; the cursor takes the new
  // name but stays closed, with no table data bound.
  rename->RenameTable("RUNS");
  EXPECT_EQ(rename->TableName, "RUNS");
  EXPECT_FALSE(rename->IsOpen);
  EXPECT_EQ(rename->TableData(), nullptr);
  std::vector<std::string> tables;
  session.GetTablesList(tables);
  EXPECT_NE(std::find(tables.begin(), tables.end(), "RUNS"), tables.end());

  // Emptying keeps the table; creating over it replaces it; deleting drops it.
  cursor_on("RUNS")->EmptyTable();
  EXPECT_TRUE(OpenUser(session, "RUNS")->All().empty());
  {
    auto user = OpenUser(session, "RUNS");
    ASSERT_EQ(user->Insert({0, 1, "a", 1.0}), cecOK);
  }
  // Creating over an existing table that holds a record leaves an empty table of the same name.
  CreateRunsTable(session, "RUNS");
  EXPECT_TRUE(OpenUser(session, "RUNS")->All().empty());
  cursor_on("RUNS")->DeleteTable();
  EXPECT_FALSE(session.TableExists("RUNS"));
  EXPECT_TRUE(session.TableExists("Other"));
}

// A drop that raises is not done: the session keeps its named objects of
// the table's columns (their sequence values) until the table goes.
TEST_F(LocalCursorTest, ARefusedDropKeepsTheSessionsObjectsOfItsColumns) {
  TVEZLocalSession& session = Disk();
  CreateTable(session, "Runs");
  // Puts 100 sequence-value objects into the session; the test asserts only that a refused drop
  // keeps all of them and that a completed drop removes some.
  for (std::int32_t id = 1; id <= 100; ++id)
    session.SetObject(std::make_unique<TVEZSessionNamedObjectSequenceValue>(id, 1000 + id));
  const std::size_t objects = session.NamedObjects().size();
  TVEZLocalCursor drop;
  drop.Session = &session;
  drop.TableName = "Runs";
  {
    // With this cursor open on Runs the drop raises; closing it at the end of the scope lets the
    // second drop go through.
    auto user = OpenUser(session);
    EXPECT_NE(NativeErrorOf([&] { drop.DeleteTable(); }), 0);
  }
  EXPECT_TRUE(session.TableExists("Runs"));
  EXPECT_EQ(session.NamedObjects().size(), objects);
  drop.DeleteTable();
  EXPECT_FALSE(session.TableExists("Runs"));
  EXPECT_LT(session.NamedObjects().size(), objects);
}

TEST_F(LocalCursorTest, AMemoryTableThatDoesNotExistIsNotMadeByOpening) {
  // Opening a missing memory table raises 10028 and leaves the cursor closed instead of creating
  // the table.
  TCursorUser user(Memory(), "Missing");
  EXPECT_EQ(NativeErrorOf([&] { user.Open(); }), 10028);
  EXPECT_FALSE(user.c.IsOpen);
}

// ---------------------------------------------------------------------------
// Record order, field copies

TEST_F(LocalCursorTest, CompareRecordsOrderUsesTheIndexThenThePhysicalOrder) {
  TVEZLocalSession& session = Disk();
  CreateTable(session);
  auto user = OpenUser(session);
  // Trials go in as 9, then 5, 5 and 1, so storage order and index order disagree; the 1 is
  // deleted to leave an id that cannot be read.
  ASSERT_EQ(user->Insert({0, 9, "late", 1}), cecOK);
  const TVEZPageItemID nine = user->c.CurrentRecordID;
  ASSERT_EQ(user->Insert({0, 5, "early", 2}), cecOK);
  const TVEZPageItemID five = user->c.CurrentRecordID;
  ASSERT_EQ(user->Insert({0, 5, "same", 3}), cecOK);
  const TVEZPageItemID five_too = user->c.CurrentRecordID;
  ASSERT_EQ(user->Insert({0, 1, "gone", 4}), cecOK);
  const TVEZPageItemID gone = user->c.CurrentRecordID;
  ASSERT_EQ(user->Delete(), cecOK);
  // Storage order: page, then item.
  EXPECT_EQ(user->c.CompareRecordsOrder(nine, five), -1);
  EXPECT_EQ(user->c.CompareRecordsOrder(five, nine), 1);
  EXPECT_EQ(user->c.CompareRecordsOrder(five, five), 0);
  // A later page orders after any item on an earlier page, whatever the item numbers.
  EXPECT_EQ(user->c.CompareRecordsOrder({nine.PageNo + 1, 0}, {nine.PageNo, 9}), 1);
  // In IX_Trial the 5s come first; equal keys fall back to storage order.
  user->c.SetIndexName(test::kRunIndex);
  ASSERT_NE(user->c.IndexID, -1);
  // Saved to show that comparing reads records without moving the cursor or swapping its record
  // buffer.
  std::uint8_t* before = user->c.CurrentRecordBuffer;
  const TVEZPageItemID position = user->c.CurrentRecordID;
  EXPECT_EQ(user->c.CompareRecordsOrder(nine, five), 1);
  EXPECT_EQ(user->c.CompareRecordsOrder(five, nine), -1);
  // Both records have trial 5, so storage order decides, and five was inserted first.
  EXPECT_EQ(user->c.CompareRecordsOrder(five, five_too), -1);
  // A record that cannot be read orders first as the first argument.
  EXPECT_EQ(user->c.CompareRecordsOrder(gone, five), -1);
  EXPECT_EQ(user->c.CompareRecordsOrder(five, gone), 1);
  EXPECT_EQ(user->c.CurrentRecordBuffer, before);
  EXPECT_EQ(user->c.CurrentRecordID, position);
}

// Writes bytes into the Note of the cursor's current record through a stream.
void WriteNote(TVEZLocalCursor& c, bool to_insert, const std::string& bytes) {
  // The stream is closed right after writing; the bytes reach the table only when the record is
  // later posted, as the cancelled edit in the BLOB test shows.
  TVEZStream* stream = c.InternalCreateBlobStream(to_insert, !to_insert, kRunNote, bomWrite, false);
  ASSERT_NE(stream, nullptr);
  stream->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  c.InternalCloseBLOB(kRunNote);
}

std::string ReadNote(TVEZLocalCursor& c) {
  TVEZStream* stream = c.InternalCreateBlobStream(false, false, kRunNote, bomRead, true);
  // Returns the marker "<null>" when no stream is given, so a comparison fails visibly; an empty
  // BLOB reads as an empty string without calling ReadBuffer.
  if (stream == nullptr) return "<null>";
  std::string bytes(static_cast<std::size_t>(stream->Size()), '\0');
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  c.InternalCloseBLOB(kRunNote);
  return bytes;
}

TEST_F(LocalCursorTest, CopyFieldValueCopiesConvertsNullsAndMovesBlobs) {
  TVEZLocalSession& session = Disk();
  CreateTable(session, "Runs");
  CreateTable(session, "Copy");
  auto src = OpenUser(session, "Runs");
  auto dest = OpenUser(session, "Copy");
  ASSERT_EQ(src->Insert({0, 42, "source", 7.25}), cecOK);
  ASSERT_TRUE(src->Seek(1));
  ASSERT_EQ(src->Edit(), cecOK);
  // Posting the edit stores the 3003-byte note with the source record, ready to be copied below.
  WriteNote(src->c, false, std::string(3000, 'n') + "end");
  ASSERT_EQ(src->Post(), cecOK);
  ASSERT_TRUE(src->Seek(1));

  // Starts a fresh insert record in the destination for the copies to fill.
  dest->c.InternalInitRecord(dest->Buffer(), true);
  dest->c.CopyFieldValue(test::kRunName, false, test::kRunName, &dest->c);  // same type
  dest->c.CopyFieldValue(kRunTrial, true, kRunTrial, &dest->c);  // the destination's own NULL
  src->c.CopyFieldValue(kRunTrial, false, kRunTrial, &dest->c);  // same type and size
  src->c.CopyFieldValue(kRunTrial, true, kRunPower, &dest->c);   // Integer into Double
  src->c.CopyFieldValue(test::kRunName, false, test::kRunName, &dest->c);
  src->c.CopyFieldValue(kRunNote, false, kRunNote, &dest->c);  // a BLOB
  TRun got = dest->Get();
  EXPECT_EQ(got.trial, 42);
  // Power reads 42.0 because the Integer-to-Double copy turned the source's TrialID into a double.
  EXPECT_EQ(got.power, 42.0);
  EXPECT_EQ(got.name, "source");
  // A NULL source makes the destination NULL.
  SetBufferBit(true, kRunPower, src->Buffer());
  src->c.CopyFieldValue(kRunPower, false, kRunPower, &dest->c);
  EXPECT_TRUE(GetBufferBit(kRunPower, dest->Buffer()));
  // Inserts the built record; reading it back shows the BLOB copy carried the full 3003 bytes.
  dest->c.InternalPost(true);
  ASSERT_EQ(dest->c.ErrorCode, cecOK);
  ASSERT_TRUE(dest->Seek(1));
  EXPECT_EQ(ReadNote(dest->c), std::string(3000, 'n') + "end");

  // Field number 5 lies past the five fields 0 to 4: as the source it raises 10501, as the
  // destination 10502.
  EXPECT_EQ(NativeErrorOf([&] { src->c.CopyFieldValue(5, false, 0, &dest->c); }), 10501);
  EXPECT_EQ(NativeErrorOf([&] { src->c.CopyFieldValue(0, false, 5, &dest->c); }), 10502);
}

// ---------------------------------------------------------------------------
// BLOB streams

TEST_P(LocalCursorEngineTest, BlobStreamsWriteReadAndRefuseASecondWriter) {
  TVEZLocalSession& session = SessionOf(GetParam());
  CreateTable(session);
  auto user = OpenUser(session);
  // Inserts by hand: start the record, set its values, write the note, then post it.
  user->c.InternalInitRecord(user->Buffer(), true);
  user->Set({0, 1, "blob", 1});
  WriteNote(user->c, true, "first value");
  user->c.InternalPost(true);
  ASSERT_EQ(user->c.ErrorCode, cecOK);
  ASSERT_TRUE(user->Seek(1));
  EXPECT_EQ(ReadNote(user->c), "first value");

  // Read streams beside one write stream; a second write stream is refused.
  ASSERT_EQ(user->Edit(), cecOK);
  // All three streams are opened on the record being edited; one writer among readers is allowed.
  TVEZStream* r1 = user->c.InternalCreateBlobStream(false, true, kRunNote, bomRead, true);
  TVEZStream* w = user->c.InternalCreateBlobStream(false, true, kRunNote, bomWrite, true);
  TVEZStream* r2 = user->c.InternalCreateBlobStream(false, true, kRunNote, bomRead, true);
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(user->c.BLOBStreams().size(), 3u);
  // Both write and read-write modes count as a second writer and raise 10115.
  for (TVEZBLOBOpenMode mode : {bomWrite, bomReadWrite}) {
    EXPECT_EQ(
        NativeErrorOf([&] { user->c.InternalCreateBlobStream(false, true, kRunNote, mode, true); }),
        10115);
  }
  // Field 5 does not exist: opening a stream on it raises 10110 and closing its BLOB raises 10118.
  EXPECT_EQ(NativeErrorOf([&] { user->c.InternalCreateBlobStream(false, true, 5, bomRead, true); }),
            10110);
  EXPECT_EQ(NativeErrorOf([&] { user->c.InternalCloseBLOB(5); }), 10118);
  w->WriteBuffer("second", 6);
  // A post stores the open write stream and leaves the read streams open.
  ASSERT_EQ(user->Post(), cecOK);
  EXPECT_EQ(user->c.BLOBStreams().size(), 2u);
  // Closes the read streams the post left open before the record is read again.
  user->c.ClearBLOBStreams(false);
  EXPECT_TRUE(user->c.BLOBStreams().empty());
  ASSERT_TRUE(user->Seek(1));
  EXPECT_EQ(ReadNote(user->c), "second");

  // A cancelled edit stores nothing of its stream.
  ASSERT_EQ(user->Edit(), cecOK);
  WriteNote(user->c, false, "dropped");
  ASSERT_EQ(user->Cancel(), cecOK);
  ASSERT_TRUE(user->Seek(1));
  EXPECT_EQ(ReadNote(user->c), "second");
}

// ---------------------------------------------------------------------------
// Index builds through the registered services

TEST_P(LocalCursorEngineTest, AnIndexBuiltOverExistingRowsEqualsOneKeptRowByRow) {
  TVEZLocalSession& session = SessionOf(GetParam());
  CreateTable(session, "Kept");
  CreateTable(session, "Built");
  auto kept = OpenUser(session, "Kept");
  auto built = OpenUser(session, "Built");
  TVEZIndexDef by_power;
  by_power.Name = "IX_Power";
  // One field, Power, sorted descending.
  by_power.AssignByNames({"Power"}, {"DESC"}, {""});
  // Kept gets the index before any rows exist, so it is kept up insert by insert; Built gets the
  // same index only after the deletes.
  kept->c.AddIndex(by_power);
  std::mt19937 random(7u);
  for (int i = 0; i < 300; ++i) {
    const TRun r{0, i, "r" + std::to_string(i), static_cast<double>(random() % 97)};
    ASSERT_EQ(kept->Insert(r), cecOK);
    ASSERT_EQ(built->Insert(r), cecOK);
  }
  // Some gone, so the build walks a table with holes.
  for (std::int64_t id = 3; id <= 300; id += 7) {
    ASSERT_TRUE(kept->Seek(id));
    ASSERT_EQ(kept->Delete(), cecOK);
    ASSERT_TRUE(built->Seek(id));
    ASSERT_EQ(built->Delete(), cecOK);
  }
  TVEZIndexDef again;
  again.Assign(by_power);
  built->c.AddIndex(again);
  // Adding an index whose name already exists raises 20022.
  EXPECT_EQ(NativeErrorOf([&] { built->c.AddIndex(again); }), 20022);
  kept->c.SetIndexName("IX_Power");
  built->c.SetIndexName("IX_Power");
  ASSERT_NE(built->c.IndexID, -1);
  const std::vector<TRun> a = kept->All();
  const std::vector<TRun> b = built->All();
  ASSERT_EQ(a.size(), 300u - 43u);
  // Power takes only 97 values over 300 rows, so ties are certain, and equal lists show the built
  // index orders ties just as the kept one does.
  EXPECT_EQ(a, b);
  EXPECT_EQ(NativeErrorOf([&] { built->c.DeleteIndex("IX_Nope"); }), 20021);
  built->c.DeleteIndex("IX_Power");
  EXPECT_EQ(built->c.IndexDefs().GetIndexDefByName("IX_Power"), nullptr);
}

// A rollback returns a disk table's change counter to the committed value,
// and the next change brings it to one a cursor saw inside the transaction.
// A cursor standing on a record the rollback took away must then step from
// where its key would be, not from the place it kept under that counter.
TEST_F(LocalCursorTest, AnIndexStepFromARecordARollbackTookAwayFindsTheNeighbour) {
  TVEZLocalSession& session = Disk();
  CreateTable(session);
  auto walker = OpenUser(session);
  auto writer = OpenUser(session);
  walker->c.SetIndexName(test::kRunIndex);
  for (const std::int32_t trial : {10, 20, 30, 40, 50})
    ASSERT_EQ(writer->Insert({0, trial, "r", 0}), cecOK);
  // The prior round runs first, then the next round, each inside its own transaction.
  for (const TVEZGetRecordMode mode : {grmPrior, grmNext}) {
    SCOPED_TRACE(mode == grmPrior ? "prior" : "next");
    const bool forward = mode == grmNext;
    session.StartTransaction();
    // Going forward, trial 5 becomes the new first index entry; going back, 100 becomes the new
    // last.
    ASSERT_EQ(writer->Insert({0, forward ? 5 : 100, "t", 0}), cecOK);  // counter + 1
    if (forward)
      walker->c.InternalFirst();
    else
      walker->c.InternalLast();
    // The walker steps from the index's end onto the record inserted inside the transaction.
    ASSERT_EQ(walker->Read(forward ? grmNext : grmPrior), grrOK);
    ASSERT_EQ(walker->Get().trial, forward ? 5 : 100);
    session.Rollback();  // the counter back, the walker's record gone
    // Another change: the counter the walker saw, over other rows.
    const std::int32_t gone = forward ? 10 : 50;
    // Ids 1 and 5 hold trials 10 and 50, the first and last inserted; the prior round reinserts 50
    // under a new id, so id 1 still holds 10 for the next round.
    ASSERT_TRUE(writer->Seek(forward ? 1 : 5));
    ASSERT_EQ(writer->Get().trial, gone);
    ASSERT_EQ(writer->Delete(), cecOK);
    // The walker's record is gone, so it steps from where its key would sit: past 5 the next is
    // now 20, since 10 was deleted, and before 100 the prior is 40.
    ASSERT_EQ(walker->Read(mode), grrOK);
    EXPECT_EQ(walker->Get().trial, forward ? 20 : 40);
    ASSERT_EQ(writer->Insert({0, gone, "r", 0}), cecOK);
  }
}

// ---------------------------------------------------------------------------
// Without an SQL engine

TEST_F(LocalCursorTest, FiltersAndSearchesRaiseAClearErrorWithoutAnSqlEngine) {
  // With an expression factory registered, filters and searches would work, so the test does not
  // apply.
  if (ExpressionFactory() != nullptr) GTEST_SKIP() << "an SQL engine is registered";
  CreateTable(Memory());
  auto user = OpenUser(Memory());
  TVEZVariant five;
  five.SetAsInteger(5);
  // Filters, Locate and condition checks each raise 30058, and the refused filter leaves no
  // expression behind.
  EXPECT_EQ(NativeErrorOf([&] { user->c.ActivateFilters("TrialID = 5", false, false); }), 30058);
  EXPECT_EQ(user->c.FilterExpression, nullptr);
  EXPECT_EQ(NativeErrorOf([&] {
              user->c.Locate("TrialID", platform::Variant::FromInteger(5), false, false);
            }),
            30058);
  EXPECT_EQ(NativeErrorOf([&] { user->c.IsAnyRecordMatchCondition("TrialID", doEQ, five); }),
            30058);
}

}  // namespace
}  // namespace vez
