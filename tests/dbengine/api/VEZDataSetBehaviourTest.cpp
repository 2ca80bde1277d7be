// The dataset component over the Runs table of the memory database: names
// and attachment, bookmarks and record numbers, filters (through the real
// SQL engine), search, BLOB fields and the projection hook.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/api/VEZBLOBStream.h"
#include "dbengine/api/VEZDataSet.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/foundation/VEZException.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/ui/EngineUi.h"
#include "tests/common/FakeExpression.h"
#include "tests/common/ScriptedEngineUi.h"
#include "tests/common/VEZTestDataSet.h"
#include "tests/common/VEZTestSQLEngine.h"
#include "tests/dbengine/api/LocalCursorTestSupport.h"

namespace vez::test {
namespace {

// Runs f and returns the native error number of the EVEZException it raises, or 0 when f returns
// normally; any other exception passes on to the test.
std::int32_t NativeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVEZException& e) {
    return e.NativeError();
  }
  return 0;
}

// Each test gets a fresh session layer, a scoped SQL engine and an open Runs table in the memory
// database, holding five rows r1 to r5 in trials 1, 2, 1, 3, 1, positioned on r1.
class DataSetBehaviourTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    table_ = MakeTable();
    // CreateRunsTable needs the local session behind the database component, so it runs inside
    // WithDatabase, before the table is opened.
    table_->WithDatabase([](TVEZDatabase& db) { CreateRunsTable(LocalHandle(db)); });
    table_->Open();
    // Trials 1, 2, 1, 3, 1: three rows of trial 1.
    const int trials[] = {1, 2, 1, 3, 1};
    for (int i = 0; i < 5; ++i) {
      // The null first value lets the engine assign the auto-increment ID, and the fourth value
      // stays null. The last value is 10 times the row number, so r4 gets 40, as the lookup test
      // expects.
      table_->AppendRecord({platform::Variant(), platform::Variant::FromInteger(trials[i]),
                            platform::Variant::FromString("r" + std::to_string(i + 1)),
                            platform::Variant(), platform::Variant::FromDouble(10.0 * (i + 1))});
    }
    // Appending leaves the cursor on the last row appended; every test starts from r1 instead.
    table_->First();
  }
  void TearDown() override {
    // The table is freed before the base TearDown finalizes the session layer, so it closes while
    // the layer still exists.
    table_.reset();
    SessionLayerTest::TearDown();
  }
  // A closed table on Runs in the memory database; callers change index, filters or flags before
  // opening it.
  static std::unique_ptr<TTestTable> MakeTable() {
    auto table = std::make_unique<TTestTable>();
    table->SetDatabaseName("MEMORY");
    table->TableName = "Runs";
    return table;
  }
  // Walks from the first row to Eof through whatever filter is in force, and leaves the table at
  // Eof.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    table_->First();
    while (!table_->Eof()) {
      names.push_back(table_->FieldByName("Name").AsString());
      table_->Next();
    }
    return names;
  }
  platform::Field& F(const char* name) { return table_->FieldByName(name); }

  // Declared before table_, so it outlives the table; filter text is parsed through this engine.
  TScopedSQLEngine sql_;
  std::unique_ptr<TTestTable> table_;
};

// ---- names and attachment

TEST_F(DataSetBehaviourTest, TheDatabaseNameFollowsTheMemoryFlagAndIsRefusedWhileInUse) {
  auto t = MakeTable();
  // Each spelling of memory turns InMemory on, so the name is compared without case. Setting Other
  // between rounds checks that the flag is cleared again each time.
  for (const char* name : {"memory", "Memory", "MEMORY"}) {
    t->SetDatabaseName("Other");
    EXPECT_FALSE(t->InMemory());
    t->SetDatabaseName(name);
    EXPECT_TRUE(t->InMemory()) << name;
  }
  t->SetDatabaseName("Other");
  // Turning InMemory on rewrites the name to the upper-case spelling.
  t->SetInMemory(true);
  EXPECT_EQ(t->DatabaseName(), "MEMORY");
  // Attached for a schema operation: the name cannot change.
  t->SetDBFlag(3, true);
  EXPECT_NE(DatabaseErrorOf([&] { t->SetDatabaseName("Else"); }).find("open database"),
            std::string::npos);
  // The flag is cleared again so that t is no longer held as attached.
  t->SetDBFlag(3, false);
  // Open: the inactive check refuses first.
  EXPECT_NE(DatabaseErrorOf([&] { table_->SetDatabaseName("Else"); }).find("open dataset"),
            std::string::npos);
  EXPECT_EQ(table_->DatabaseName(), "MEMORY");
  // With a blank name, Open fails before any database is attached, so Database stays null.
  auto blank = MakeTable();
  blank->SetDatabaseName("");
  EXPECT_NE(DatabaseErrorOf([&] { blank->Open(); }).find("DatabaseName property is blank"),
            std::string::npos);
  EXPECT_EQ(blank->Database(), nullptr);
}

TEST_F(DataSetBehaviourTest, WithoutKeepConnectionTheLastDataSetClosesTheDatabase) {
  // This needs a real file, because the memory database is not the one being connected. With
  // KeepConnection off, the last dataset to close disconnects the database.
  CreateDatabaseFile(Path("keep.vez"));
  auto database = MakeDatabase("Keep", Path("keep.vez"));
  database->SetKeepConnection(false);
  TTestTable t;
  t.SetDatabaseName("Keep");
  t.TableName = "Runs";
  // Creating Runs through WithDatabase leaves the database disconnected afterwards, as the next
  // check confirms.
  t.WithDatabase([](TVEZDatabase& db) { CreateRunsTable(LocalHandle(db)); });
  EXPECT_FALSE(database->Connected());
  t.Open();
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(t.Database(), database.get());
  t.Close();
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(t.Database(), nullptr);
}

TEST_F(DataSetBehaviourTest, AnExternalCursorIsNotFreed) {
  // A cursor opened outside any dataset on the fixture's Runs table, so it sees the same five
  // rows.
  TVEZLocalCursor cursor;
  table_->WithDatabase([&](TVEZDatabase& db) {
    cursor.Session = db.Handle();
    cursor.TableName = "Runs";
    TVEZFieldDefs f;
    TVEZIndexDefs i;
    TVEZConstraintDefs c;
    cursor.OpenTableByFieldDefs(f, i, c);
  });
  auto t = MakeTable();
  // With an external handle, the dataset uses this cursor instead of making one, so handles_made
  // stays 0. Close detaches the dataset from the cursor but leaves the cursor open.
  t->SetExternalHandle(&cursor);
  t->Open();
  EXPECT_EQ(t->Handle(), &cursor);
  EXPECT_EQ(t->handles_made, 0);
  EXPECT_EQ(t->RecordCount(), 5);
  t->Close();
  EXPECT_EQ(t->Handle(), nullptr);
  EXPECT_TRUE(cursor.IsOpen);
  EXPECT_EQ(cursor.GetRecordCount(), 5);
  cursor.CurrentRecordBuffer = nullptr;
}

// ---- key buffers

TEST_F(DataSetBehaviourTest, AKeyTakesOnlyTheFieldsOfTheCurrentIndex) {
  // The index is changed while the table is closed, and the table is reopened on kRunIndex.
  table_->Close();
  table_->IndexName = kRunIndex;
  table_->Open();
  EXPECT_EQ(table_->IndexFieldCount(), 1);
  // The map holds the field number one above the cursor's index kRunTrial. A key size of 4 fits
  // the single 32-bit TrialID.
  EXPECT_EQ(table_->IndexFieldMap(), std::vector<std::uint16_t>{kRunTrial + 1});
  EXPECT_EQ(table_->KeySize(), 4);
  // Edits the lookup key buffer. Only fields of the current index are taken; any other field
  // raises native error 20019.
  table_->EditKey(TVEZDataSet::kiLookup);
  F("TrialID").SetAsInteger(3);
  try {
    F("Name").SetAsString("r1");
    FAIL() << "a field outside the index was taken";
  } catch (const EVEZException& e) {
    EXPECT_EQ(e.NativeError(), 20019);
    EXPECT_NE(std::string(e.what()).find("Field Name is not in the current index"),
              std::string::npos);
  }
  // Post stores the key in the lookup key buffer, which is then read back raw through the cursor.
  table_->Post();
  std::int32_t trial = 0;
  ASSERT_TRUE(
      table_->Handle()->GetFieldData(kRunTrial, &trial, table_->KeyBuffers(TVEZDataSet::kiLookup)));
  EXPECT_EQ(trial, 3);
}

// ---- calculated fields

TEST_F(DataSetBehaviourTest, ACalculatedWideStringKeepsItsValuePerRecord) {
  table_->Close();
  // The calculated field is added while the table is closed. OnCalcFields derives Label from Name,
  // widening each byte to a char16_t and putting 'w' in front.
  table_->AddCalculatedField("Label", platform::ftWideString, 10);
  table_->OnCalcFields = [](platform::DataSet& ds) {
    const std::string name = ds.FieldByName("Name").AsString();
    ds.FieldByName("Label").SetAsWideString(u"w" + std::u16string(name.begin(), name.end()));
  };
  table_->Open();
  std::vector<std::u16string> labels;
  for (table_->First(); !table_->Eof(); table_->Next())
    labels.push_back(F("Label").AsWideString());
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"wr1", u"wr2", u"wr3", u"wr4", u"wr5"}));
  // The calculated area lies behind the record and its bookmark.
  EXPECT_EQ(table_->Handle()->RecordBufferSize,
            table_->Handle()->CalculatedFieldsOffset + table_->CalcFieldsSize());
  // Jumping back to record 2 after the scan shows r2's own label, not the label of the last record
  // calculated.
  table_->SetRecNo(2);
  EXPECT_EQ(F("Label").AsWideString(), u"wr2");
}

// ---- bookmarks and record numbers

TEST_F(DataSetBehaviourTest, BookmarksAndRecordNumbers) {
  // Two empty bookmarks compare equal. An empty bookmark compares as 1 against a real one, and a
  // real one as -1 against an empty one.
  EXPECT_EQ(table_->CompareBookmarks({}, {}), 0);
  table_->MoveBy(2);
  const platform::TBookmark third = table_->GetBookmark();
  // Bookmarks here are seven bytes long, and the last byte is zero for a stored record.
  ASSERT_EQ(third.size(), 7u);
  EXPECT_EQ(third[6], 0);
  EXPECT_EQ(table_->CompareBookmarks({}, third), 1);
  EXPECT_EQ(table_->CompareBookmarks(third, {}), -1);
  table_->First();
  const platform::TBookmark first = table_->GetBookmark();
  EXPECT_EQ(table_->CompareBookmarks(first, third), -1);
  EXPECT_EQ(table_->CompareBookmarks(third, first), 1);
  EXPECT_EQ(table_->CompareBookmarks(third, third), 0);

  table_->SetRecNo(4);
  EXPECT_EQ(F("Name").AsString(), "r4");
  EXPECT_EQ(table_->RecNo(), 4);
  // While appending, the record number is -1; once posted, the new row is the sixth.
  table_->Append();
  EXPECT_EQ(table_->RecNo(), -1);
  F("TrialID").SetAsInteger(9);
  table_->Post();
  EXPECT_EQ(table_->RecNo(), 6);
  const platform::TBookmark added = table_->GetBookmark();
  ASSERT_EQ(added.size(), 7u);
  EXPECT_NE(std::vector<std::uint8_t>(added.begin(), added.begin() + 6),
            std::vector<std::uint8_t>(6, 0xFF));

  // A deleted record's bookmark is no longer valid, and asking moves
  // nothing.
  table_->GotoBookmark(third);
  // Deletes r3 and moves to r1. The stale bookmark then reports invalid and leaves r1 current,
  // while the new row's bookmark stays valid.
  table_->Delete();
  table_->First();
  EXPECT_FALSE(table_->BookmarkValid(third));
  EXPECT_EQ(F("Name").AsString(), "r1");
  EXPECT_EQ(table_->RecNo(), 1);
  EXPECT_TRUE(table_->BookmarkValid(added));
}

// Each row pairs an expected native error number with a call made on the closed table t. The last
// two calls are made on table_, with a null source or the closed t as the source.
TEST_F(DataSetBehaviourTest, TheNilPointerNumbersOfAClosedDataSet) {
  auto t = MakeTable();
  struct Row {
    std::int32_t number;
    std::function<void()> run;
  };
  TVEZVariant value;
  const Row rows[] = {
      {10315, [&] { t->GetFieldValue(value, 0, true); }},
      {10316, [&] { t->SetFieldValue(value, 0, true); }},
      {10500, [&] { t->CopyFieldValue(0, true, 0, table_.get()); }},
      {10300, [&] { t->SetSQLFilter(nullptr, nullptr, nullptr); }},
      {10320, [&] { t->ApplyProjection({"ID"}, {""}); }},
      {10503, [&] { table_->CopyFieldValue(0, true, 0, nullptr); }},
      {10504, [&] { table_->CopyFieldValue(0, true, 0, t.get()); }},
  };
  for (const Row& row : rows) {
    // Labels any failure with the number that row expects.
    SCOPED_TRACE(row.number);
    EXPECT_EQ(NativeOf(row.run), row.number);
  }
}

// ---- filters

TEST_F(DataSetBehaviourTest, ATrialFilterShowsOneTrialAndUnfilteringShowsAll) {
  // Setting the text alone filters nothing; the count stays 5 until Filtered is turned on.
  table_->SetFilterText("TrialID = 1");
  EXPECT_EQ(table_->RecordCount(), 5);
  table_->SetFiltered(true);
  EXPECT_EQ(table_->RecordCount(), 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"r1", "r3", "r5"}));
  // Changing the text while filtered applies at once and moves the current row to the only match,
  // r2.
  table_->SetFilterText("TrialID = 2");
  EXPECT_EQ(F("Name").AsString(), "r2");
  EXPECT_EQ(table_->RecordCount(), 1);
  table_->SetFiltered(false);
  EXPECT_EQ(table_->RecordCount(), 5);
  EXPECT_EQ(Names().size(), 5u);
  // Reopening applies the setting.
  table_->SetFiltered(true);
  table_->Close();
  table_->Open();
  EXPECT_EQ(Names(), (std::vector<std::string>{"r2"}));
}

TEST_F(DataSetBehaviourTest, AFilterThatDoesNotParseKeepsWhatTheSetterPromises) {
  table_->SetFilterText("TrialID = 1");
  table_->SetFiltered(true);
  // From the text setter: the new text stays, the error passes on.
  EXPECT_ANY_THROW(table_->SetFilterText("TrialID = = 1"));
  EXPECT_EQ(table_->Filter(), "TrialID = = 1");
  EXPECT_TRUE(table_->Filtered());
  // From the Filtered setter: Filtered keeps its old value.
  table_->SetFiltered(false);
  EXPECT_EQ(table_->RecordCount(), 5);
  EXPECT_ANY_THROW(table_->SetFiltered(true));
  EXPECT_FALSE(table_->Filtered());
  EXPECT_EQ(table_->RecordCount(), 5);
  // Tokens left after a condition raise too.
  table_->SetFilterText("TrialID = 1 2");
  EXPECT_ANY_THROW(table_->SetFiltered(true));
  EXPECT_FALSE(table_->Filtered());
}

TEST_F(DataSetBehaviourTest, AThrowingFilterHandlerIsReportedAndTheScanGoesOn) {
  // The scripted UI expects exactly one report: the exception from the handler is reported to the
  // UI, and the scan does not stop on it.
  platform::test::ScriptedEngineUi ui;
  platform::ScopedEngineUi scope(ui);
  ui.ExpectReport(1);
  int calls = 0;
  table_->SetOnFilterRecord([&](platform::DataSet& ds, bool& accept) {
    ++calls;
    const std::string name = ds.FieldByName("Name").AsString();
    if (name == "r2") throw std::runtime_error("handler failed");
    accept = name != "r4";
  });
  table_->SetFiltered(true);
  // r2's handler threw with accept still true; r4 is refused.
  EXPECT_EQ(Names(), (std::vector<std::string>{"r1", "r2", "r3", "r5"}));
  EXPECT_GT(calls, 0);
  ui.ExpectDone();
  // Taking the handler away takes effect at once.
  table_->SetOnFilterRecord(nullptr);
  EXPECT_EQ(Names().size(), 5u);
}

TEST_F(DataSetBehaviourTest, AnotherFilterHandlerTakesEffectAtOnce) {
  // Builds a handler that accepts only the row whose Name equals wanted.
  const auto only = [](const std::string& wanted) {
    return [wanted](platform::DataSet& ds, bool& accept) {
      accept = ds.FieldByName("Name").AsString() == wanted;
    };
  };
  table_->SetOnFilterRecord(only("r2"));
  table_->SetFiltered(true);
  EXPECT_EQ(Names(), (std::vector<std::string>{"r2"}));
  EXPECT_EQ(table_->RecordCount(), 1);
  // Replacing the handler while filtered moves the current row to the new handler's match, without
  // setting Filtered again.
  table_->SetOnFilterRecord(only("r4"));
  EXPECT_EQ(F("Name").AsString(), "r4");
  EXPECT_EQ(Names(), (std::vector<std::string>{"r4"}));
  EXPECT_EQ(table_->RecordCount(), 1);
}

TEST_F(DataSetBehaviourTest, FindFirstSearchesByTheTextOfAnUnfilteredDataSet) {
  // FindFirst searches with the filter text while the dataset stays unfiltered. Only r4 is in
  // trial 3, so FindNext finds nothing.
  table_->SetFilterText("TrialID = 3");
  EXPECT_TRUE(table_->FindFirst());
  EXPECT_EQ(F("Name").AsString(), "r4");
  EXPECT_FALSE(table_->FindNext());
  EXPECT_FALSE(table_->Filtered());
  EXPECT_EQ(table_->RecordCount(), 5);
  table_->SetFilterText("TrialID = 1");
  // Among the trial 1 rows r1, r3 and r5, FindLast lands on r5 and FindPrior on r3.
  EXPECT_TRUE(table_->FindLast());
  EXPECT_EQ(F("Name").AsString(), "r5");
  EXPECT_TRUE(table_->FindPrior());
  EXPECT_EQ(F("Name").AsString(), "r3");
}

// ---- locate and lookup

TEST_F(DataSetBehaviourTest, LocateMovesOnlyWhenItFindsAndLookupNeverMoves) {
  // Two key fields take a variant array with values in field order. Options 0 asks for an exact,
  // case-sensitive match.
  EXPECT_TRUE(table_->Locate("TrialID;Name",
                             platform::Variant::FromArray({platform::Variant::FromInteger(1),
                                                           platform::Variant::FromString("r3")}),
                             0));
  EXPECT_EQ(F("Name").AsString(), "r3");
  // A failed Locate leaves r3 current and the table in browse state.
  EXPECT_FALSE(table_->Locate("TrialID", platform::Variant::FromInteger(8), 0));
  EXPECT_EQ(F("Name").AsString(), "r3");
  EXPECT_EQ(table_->State(), platform::TDataSetState::dsBrowse);
  // Lookup returns r4's Power without moving off r3, and returns null when no row matches.
  const platform::Variant power =
      table_->Lookup("Name", platform::Variant::FromString("r4"), "Power");
  EXPECT_EQ(power.ToDouble(), 40.0);
  EXPECT_TRUE(table_->Lookup("Name", platform::Variant::FromString("zz"), "Power").IsNull());
  EXPECT_EQ(F("Name").AsString(), "r3");
  // With loCaseInsensitive, "R5" matches r5.
  EXPECT_TRUE(
      table_->Locate("Name", platform::Variant::FromString("R5"), platform::loCaseInsensitive));
  EXPECT_EQ(F("Name").AsString(), "r5");
}

// ---- BLOB fields

TEST_F(DataSetBehaviourTest, ABlobIsWrittenPostedAndReadBack) {
  // A 5000-byte value. The write stream is closed at the end of the inner block, before Post.
  const std::string text(5000, 'x');
  table_->Edit();
  {
    auto stream = table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmWrite);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Write(text.data(), static_cast<std::int32_t>(text.size())),
              static_cast<std::int32_t>(text.size()));
  }
  EXPECT_TRUE(F("Note").Modified);
  table_->Post();
  // Reopens the table so the read below sees the stored value, not the edit buffer.
  table_->Close();
  table_->Open();
  auto stream = table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmRead);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->GetSize(), 5000);
  std::string read(5000, '\0');
  EXPECT_EQ(stream->Read(read.data(), 5000), 5000);
  EXPECT_EQ(read, text);
  auto* vez_stream = dynamic_cast<TVEZBLOBStream*>(stream.get());
  ASSERT_NE(vez_stream, nullptr);
  // The stored form of the 5000 repeated bytes is more than zero and at most 5000 bytes.
  EXPECT_GT(vez_stream->CompressedSize(), 0);
  EXPECT_LE(vez_stream->CompressedSize(), 5000);
  stream.reset();
  // The engine-level value reads the whole BLOB.
  TVEZVariant value;
  table_->GetFieldValue(value, kRunNote, true);
  EXPECT_EQ(value.GetDataSize(), 5000);
}

TEST_F(DataSetBehaviourTest, NothingWrittenLeavesTheFieldUnmodified) {
  // A zero-byte write leaves both the field and the record unmodified; Cancel then leaves edit
  // state.
  table_->Edit();
  {
    auto stream = table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmWrite);
    EXPECT_EQ(stream->Write("", 0), 0);
  }
  EXPECT_FALSE(F("Note").Modified);
  EXPECT_FALSE(table_->Modified());
  table_->Cancel();
}

TEST_F(DataSetBehaviourTest, AReadOnlyDataSetRefusesWritingStreams) {
  table_->Close();
  table_->SetReadOnly(true);
  table_->Open();
  // A write stream on a read-only dataset fails with 10107 through the dataset and with 10106 when
  // built directly. Read streams succeed both ways.
  EXPECT_EQ(
      NativeOf([&] { table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmWrite); }),
      10107);
  EXPECT_EQ(NativeOf([&] { TVEZBLOBStream s(F("Note"), platform::TBlobStreamMode::bmReadWrite); }),
            10106);
  EXPECT_NE(table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmRead), nullptr);
  EXPECT_EQ(NativeOf([&] {
              TVEZBLOBStream s(F("Note"), platform::TBlobStreamMode::bmRead);
              (void)s;
            }),
            0);
}

// The whole value a stream gives from its start.
std::string ReadAll(platform::Stream& stream) {
  // Seeks to the start, so a stream already read still gives its whole value. The string is
  // trimmed to the bytes actually read.
  stream.Seek(0, platform::soBeginning);
  std::string read(static_cast<std::size_t>(stream.GetSize()), '\0');
  if (!read.empty()) read.resize(static_cast<std::size_t>(stream.Read(read.data(), read.size())));
  return read;
}

TEST_F(DataSetBehaviourTest, ReadStreamsOnOneFieldCloseInAnyOrder) {
  const std::string text(3000, 'n');
  table_->Edit();
  // The temporary write stream is freed at the end of this statement, before Post.
  table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmWrite)
      ->Write(text.data(), static_cast<std::int32_t>(text.size()));
  table_->Post();
  // Each order opens order.size() read streams on Note and closes them in the order listed. After
  // every close, each stream still open must read the full text. Once all are closed, the cursor
  // lists no BLOB streams.
  const std::vector<std::vector<std::size_t>> orders = {{1, 0},    {0, 1},    {0, 1, 2},
                                                        {1, 2, 0}, {2, 0, 1}, {1, 0, 2, 3}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    std::vector<std::unique_ptr<platform::Stream>> streams;
    for (std::size_t i = 0; i < order.size(); ++i)
      streams.push_back(table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmRead));
    for (std::size_t index : order) {
      streams[index].reset();
      for (auto& open : streams) {
        if (open == nullptr) continue;
        EXPECT_EQ(ReadAll(*open), text);
      }
    }
    EXPECT_TRUE(table_->Handle()->BLOBStreams().empty());
  }
}

TEST_F(DataSetBehaviourTest, ClosingAReadStreamKeepsTheWriteStreamOfTheField) {
  table_->Edit();
  // A reader and a writer on the same field while editing. Closing the reader must leave the
  // writer usable.
  auto reader = table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmRead);
  auto writer = table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmWrite);
  const std::string text = "written beside a reader";
  writer->Write(text.data(), static_cast<std::int32_t>(text.size()));
  reader.reset();
  EXPECT_EQ(ReadAll(*writer), text);
  writer.reset();
  table_->Post();
  // After Post, a fresh read stream gives the written text.
  EXPECT_EQ(ReadAll(*table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmRead)), text);
}

TEST_F(DataSetBehaviourTest, AStreamOutlivingItsPostReadsNothingAndFreesNothingTwice) {
  table_->Edit();
  // The writer is kept alive past Post.
  auto writer = table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmWrite);
  writer->Write("kept", 4);
  table_->Post();
  // The post stored the value and freed the cursor's stream under writer.
  EXPECT_EQ(writer->GetSize(), 0);
  // Once Post has freed the cursor's stream, this writer reports size 0 and takes no more bytes.
  EXPECT_EQ(writer->Write("lost", 4), 0);
  // Freeing the writer after Post must not free the cursor's stream a second time; the stored
  // value stays "kept".
  writer.reset();
  EXPECT_EQ(ReadAll(*table_->CreateBlobStream(F("Note"), platform::TBlobStreamMode::bmRead)),
            "kept");
}

// ---- the SQL engine's hooks

TEST_F(DataSetBehaviourTest, AnSQLFilterIsBoundToTheCursorAndRestrictsTheView) {
  // A one-node fake expression. Its result reads TrialID from the buffer assigned to the bound
  // cursor and accepts trial 1, which is r1, r3 and r5.
  FakeExpression expression;
  expression.nodes = {FakeNode(1)};
  TVEZLocalCursor parent;
  expression.on_result = [&](FakeExpression& e) {
    std::int32_t trial = 0;
    return e.bound_cursor->GetFieldData(kRunTrial, &trial, e.assigned_buffer) && trial == 1;
  };
  // Binding attaches the expression to the table's own cursor and to the given parent cursor.
  table_->SetSQLFilter(&expression, nullptr, &parent);
  EXPECT_EQ(expression.bound_cursor, table_->Handle());
  EXPECT_EQ(expression.bound_parent_cursor, &parent);
  table_->Handle()->DisableRecordBitmap();
  EXPECT_EQ(table_->RecordCount(), 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"r1", "r3", "r5"}));
  // Passing nulls removes the filter, and all five rows count again.
  table_->SetSQLFilter(nullptr, nullptr, nullptr);
  table_->Handle()->DisableRecordBitmap();
  EXPECT_EQ(table_->RecordCount(), 5);
}

// ---- projection

TEST_F(DataSetBehaviourTest, AProjectionReopensOnTheSameCursor) {
  // The projection shows Name under the alias Label, plus Power. It reopens on the same cursor,
  // keeping all five rows.
  TVEZCursor* cursor = table_->Handle();
  table_->ApplyProjection({"Name", "Power"}, {"Label", ""});
  EXPECT_EQ(table_->Handle(), cursor);
  ASSERT_EQ(table_->FieldCount(), 2);
  EXPECT_EQ(table_->Fields(0).FieldName(), "Label");
  EXPECT_EQ(table_->RecordCount(), 5);
  table_->First();
  EXPECT_EQ(table_->FieldByName("Label").AsString(), "r1");
  // Closing the table releases its cursor.
  table_->Close();
  EXPECT_EQ(table_->Handle(), nullptr);
}

TEST_F(DataSetBehaviourTest, AFailedReopenAfterAProjectionFreesTheCursorOnce) {
  // Because BeforeOpen throws, the reopen inside ApplyProjection fails, leaving the table closed
  // with no cursor. Clearing the handler lets a normal Open succeed again with all five rows.
  table_->BeforeOpen = [](platform::DataSet&) { throw std::runtime_error("reopen failed"); };
  EXPECT_ANY_THROW(table_->ApplyProjection({"Name"}, {""}));
  EXPECT_FALSE(table_->Active());
  EXPECT_EQ(table_->Handle(), nullptr);
  table_->BeforeOpen = nullptr;
  table_->Open();
  EXPECT_EQ(table_->RecordCount(), 5);
}

}  // namespace
}  // namespace vez::test
