// The dataset component between two multi-user sessions on one file: a
// refused post raises the engine error and keeps the insert, closing while
// editing gives the record lock back, the error events of edit, post and
// delete see the refusal and can wait for the lock and retry.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/api/VEZDataSet.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/api/VEZSession.h"
#include "dbengine/foundation/VEZException.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "tests/common/VEZTestDataSet.h"
#include "tests/dbengine/api/LocalCursorTestSupport.h"

namespace vez::test {
namespace {

// Fixture that opens one database file through two sessions in multi-user mode. A dataset runs
// under session One and a cursor user runs under session Two, so a lock taken on one side is met
// by the other.
class DataSetLockTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    file_ = Path("shared.vez");
    // The file is created before either database opens it; both MakeDatabase calls name the same
    // path under the same database name.
    CreateDatabaseFile(file_);
    one_ = std::make_unique<TVEZSession>();
    one_->SetSessionName("One");
    two_ = std::make_unique<TVEZSession>();
    two_->SetSessionName("Two");
    a_ = MakeDatabase("Log", file_, one_.get());
    b_ = MakeDatabase("Log", file_, two_.get());
    // Multi-user is switched on before each Open, so the two databases can hold the file together.
    for (TVEZDatabase* d : {a_.get(), b_.get()}) {
      d->SetMultiUser(true);
      d->Open();
    }
    // The table is created once through a's local handle; b's cursor sees it because both point at
    // the same file.
    CreateRunsTable(LocalHandle(*a_));
    ub_ = std::make_unique<TCursorUser>(LocalHandle(*b_), "Runs");
    ub_->Open();
    // Seeds the single row (TrialID 1, name "r1") that every test starts from and that the
    // error-event test restores after each pass.
    ASSERT_EQ(ub_->Insert({0, 1, "r1", 10.0}), cecOK);
    // The dataset opens last, under session One, after the seed row exists.
    table_ = std::make_unique<TTestTable>();
    table_->SetSessionName("One");
    table_->SetDatabaseName("Log");
    table_->TableName = "Runs";
    table_->Open();
  }
  void TearDown() override {
    // Frees in dependency order: dataset and cursor before their databases, databases before the
    // sessions they were made with, then the base fixture.
    table_.reset();
    ub_.reset();
    a_.reset();
    b_.reset();
    one_.reset();
    two_.reset();
    SessionLayerTest::TearDown();
  }

  std::string file_;
  platform::FakeClock clock_;
  // Declared after clock_, so it is built after the clock it installs and destroyed before it.
  platform::ScopedClock installed_{clock_};
  std::unique_ptr<TVEZSession> one_, two_;
  std::unique_ptr<TVEZDatabase> a_, b_;
  std::unique_ptr<TCursorUser> ub_;
  std::unique_ptr<TTestTable> table_;
};

TEST_F(DataSetLockTest, ARefusedPostRaisesTheEngineErrorAndStaysInInsert) {
  // The other session holds this table lock during the first Post, so that post is refused.
  ASSERT_TRUE(ub_->c.LockTable(ltXIRW, 1, 0, true));
  table_->Append();
  table_->FieldByName("TrialID").SetAsInteger(7);
  try {
    table_->Post();
    FAIL() << "the post went through";
  } catch (const EVEZEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), cecTableLocked);
  }
  // The refusal leaves the insert open with the typed value kept, so the same record can be posted
  // again once the lock is gone.
  EXPECT_EQ(table_->State(), platform::TDataSetState::dsInsert);
  EXPECT_EQ(table_->FieldByName("TrialID").AsInteger(), 7);
  ASSERT_TRUE(ub_->c.UnlockTable(ltXIRW, false));
  table_->Post();
  // The retried post succeeds: the seed row plus the new one gives 2 rows.
  EXPECT_EQ(table_->State(), platform::TDataSetState::dsBrowse);
  EXPECT_EQ(table_->RecordCount(), 2);
}

TEST_F(DataSetLockTest, ClosingWhileEditingGivesTheRecordLockBack) {
  table_->First();
  table_->Edit();
  table_->FieldByName("Name").SetAsString("mine");
  // Editing the first row locks it, and the other session's cursor on row 1 sees that lock.
  ASSERT_TRUE(ub_->Seek(1));
  EXPECT_TRUE(ub_->c.IsRecordLocked());
  // Closing without Post or Cancel must give the lock back; afterwards the other session sees no
  // lock and can Edit and Cancel the same row.
  table_->Close();
  ASSERT_TRUE(ub_->Seek(1));
  EXPECT_FALSE(ub_->c.IsRecordLocked());
  EXPECT_EQ(ub_->Edit(), cecOK);
  EXPECT_EQ(ub_->Cancel(), cecOK);
}

TEST_F(DataSetLockTest, ABlobStreamTheCursorRefusesRaisesAfterOneRefresh) {
  table_->First();
  int refreshes = 0;
  // Counts refreshes, so the test can check that the failed stream request refreshes exactly once.
  table_->BeforeRefresh = [&](platform::DataSet&) { ++refreshes; };
  ASSERT_TRUE(ub_->c.LockTable(ltRW, 1, 0, true));
  try {
    table_->CreateBlobStream(table_->FieldByName("Note"), platform::TBlobStreamMode::bmRead);
    FAIL() << "a stream that reads nothing was handed out";
  } catch (const EVEZException& e) {
    EXPECT_EQ(e.NativeError(), 10109);
  }
  EXPECT_EQ(refreshes, 1);
  // The failed stream leaves the dataset browsing, with one refresh done.
  EXPECT_EQ(table_->State(), platform::TDataSetState::dsBrowse);
  ASSERT_TRUE(ub_->c.UnlockTable(ltRW, false));
  EXPECT_NE(
      table_->CreateBlobStream(table_->FieldByName("Note"), platform::TBlobStreamMode::bmRead),
      nullptr);
  // The stream handed out after the unlock costs no further refresh, so the count stays at 1.
  EXPECT_EQ(refreshes, 1);
}

TEST_F(DataSetLockTest, ErrorEventsSeeTheLockRefusalAndRetryOnceItIsGone) {
  // Each step meets the other session's table lock; the handler answers as
  // the row says, and for a retry takes the lock away first.
  using platform::TDataAction;
  using S = platform::TDataSetState;
  // One row per operation: the event member it hooks, the setup done before the lock, the
  // operation itself, the state a refusal leaves, and the row count after a successful retry (edit
  // keeps 1, post reaches 2, delete leaves 0).
  struct Step {
    const char* name;
    // Pointer to the DataSet member that holds the handler, so one loop can set and clear
    // OnEditError, OnPostError or OnDeleteError.
    platform::TDataSetErrorEvent platform::DataSet::*event;
    std::function<void(TTestTable&)> prepare;  // before the lock
    std::function<void(TTestTable&)> run;
    S failed_state;
    int rows_after_success;
  };
  const std::vector<Step> steps = {
      {"edit", &platform::DataSet::OnEditError, [](TTestTable& t) { t.First(); },
       [](TTestTable& t) { t.Edit(); }, S::dsBrowse, 1},
      {"post", &platform::DataSet::OnPostError,
       [](TTestTable& t) {
         t.Append();
         t.FieldByName("TrialID").SetAsInteger(7);
       },
       [](TTestTable& t) { t.Post(); }, S::dsInsert, 2},
      {"delete", &platform::DataSet::OnDeleteError, [](TTestTable& t) { t.First(); },
       [](TTestTable& t) { t.Delete(); }, S::dsBrowse, 0},
  };
  for (const Step& step : steps) {
    // Each operation runs once with each of the three answers, for 9 passes in all.
    for (TDataAction action : {TDataAction::daFail, TDataAction::daAbort, TDataAction::daRetry}) {
      SCOPED_TRACE(std::string(step.name) + " " + std::to_string(static_cast<int>(action)));
      // Reopens so each pass starts browsing on a fresh dataset, whatever the previous pass left
      // behind.
      table_->Close();
      table_->Open();
      // Runs before the lock, so First and Append are not refused themselves.
      step.prepare(*table_);
      ASSERT_TRUE(ub_->c.LockTable(ltXIRW, 1, 0, true));
      // Tracks whether the test still has to release the lock itself; the retry handler clears it
      // when it unlocks.
      bool locked = true;
      std::vector<std::int32_t> codes;
      (*table_).*
          step.event = [&](platform::DataSet&, const platform::Exception& e, TDataAction& answer) {
        // A non-engine exception is recorded as -1, which the checks after the run reject.
        const auto* engine = dynamic_cast<const EVEZEngineError*>(&e);
        codes.push_back(engine != nullptr ? engine->ErrorCode() : -1);
        answer = action;
        // Only the first retry call unlocks. If the engine retried while the lock was still held,
        // the handler would run again and codes would hold more than one entry.
        if (action == TDataAction::daRetry && locked) {
          ASSERT_TRUE(ub_->c.UnlockTable(ltXIRW, false));
          locked = false;
        }
      };
      switch (action) {
        case TDataAction::daFail:
          // daFail lets the engine error through and daAbort turns it into EAbort; both leave the
          // state given in the row.
          EXPECT_THROW(step.run(*table_), EVEZEngineError);
          EXPECT_EQ(table_->State(), step.failed_state);
          break;
        case TDataAction::daAbort:
          EXPECT_THROW(step.run(*table_), platform::EAbort);
          EXPECT_EQ(table_->State(), step.failed_state);
          break;
        case TDataAction::daRetry:
          step.run(*table_);
          // A retried edit stays in edit; cancelling it lets the browse state and the row count be
          // checked the same way for all three steps.
          if (table_->State() == S::dsEdit) table_->Cancel();
          EXPECT_EQ(table_->State(), S::dsBrowse);
          EXPECT_EQ(table_->RecordCount(), step.rows_after_success);
          break;
      }
      // Exactly one handler call per pass, because a retry succeeds at once after the unlock.
      ASSERT_EQ(codes.size(), 1u);
      EXPECT_NE(codes[0], -1);
      if (locked) {
        ASSERT_TRUE(ub_->c.UnlockTable(ltXIRW, false));
      }
      (*table_).*step.event = nullptr;
      // A refused post leaves an insert open; cancelling it discards the record before the rows
      // are counted.
      if (table_->State() != S::dsBrowse) table_->Cancel();
      // Back to the one row the fixture made.
      while (table_->RecordCount() > 1) {
        table_->Last();
        table_->Delete();
      }
      if (table_->RecordCount() == 0)
        table_->AppendRecord({platform::Variant(), platform::Variant::FromInteger(1),
                              platform::Variant::FromString("r1")});
    }
  }
}

TEST_F(DataSetLockTest, TwoReadStreamsOnOneDiskFieldCloseOneByOne) {
  // 5000 bytes are written through a write stream and posted before the two readers open.
  const std::string text(5000, 'd');
  table_->First();
  table_->Edit();
  table_->CreateBlobStream(table_->FieldByName("Note"), platform::TBlobStreamMode::bmWrite)
      ->Write(text.data(), static_cast<std::int32_t>(text.size()));
  table_->Post();
  auto r1 =
      table_->CreateBlobStream(table_->FieldByName("Note"), platform::TBlobStreamMode::bmRead);
  auto r2 =
      table_->CreateBlobStream(table_->FieldByName("Note"), platform::TBlobStreamMode::bmRead);
  // The newer reader closes first, and the older one must still read the whole value.
  r2.reset();
  std::string read(text.size(), '\0');
  EXPECT_EQ(r1->Read(read.data(), static_cast<std::int32_t>(read.size())),
            static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(read, text);
  r1.reset();
  // Once the last reader is gone, the cursor keeps no open BLOB stream.
  EXPECT_TRUE(table_->Handle()->BLOBStreams().empty());
}

// A write stream beside read streams on one disk field, opened and closed in
// any order: closing a reader leaves the writer open, closing the writer (or
// the post) stores what it wrote, and each reader keeps the value it opened on.
TEST_F(DataSetLockTest, AWriteStreamBesideReadStreamsStoresItsValueInAnyOrder) {
  // W opens the writer and writes, R opens a reader, w closes the writer,
  // r closes the oldest open reader, P posts.
  const std::vector<std::string> cases = {"WRrwP", "WRwrP",   "RWwrP",   "RWrwP",
                                          "RWPwr", "WRRrwrP", "RWRwrrP", "RRWrPrw"};
  auto note = [&] { return &table_->FieldByName("Note"); };
  // Rewinds and reads the whole stream. A zero-size stream skips Read and gives an empty string;
  // otherwise the result is cut to what Read returned.
  auto read_all = [](platform::Stream& s) {
    s.Seek(0, platform::soBeginning);
    std::string read(static_cast<std::size_t>(s.GetSize()), '\0');
    if (!read.empty()) read.resize(static_cast<std::size_t>(s.Read(read.data(), read.size())));
    return read;
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const std::string& steps = cases[n];
    SCOPED_TRACE(steps);
    // Lengths and letters differ per case (case 0 uses 4000 'a' and 6000 'A', case 1 uses 4001 'b'
    // and 6001 'B'), so no case can pass on a value left by the one before.
    const std::string old_text(4000 + n, static_cast<char>('a' + n));
    const std::string new_text(6000 + n, static_cast<char>('A' + n));
    table_->First();
    table_->Edit();
    table_->CreateBlobStream(*note(), platform::TBlobStreamMode::bmWrite)
        ->Write(old_text.data(), static_cast<std::int32_t>(old_text.size()));
    // The old value is posted first; the second Edit opens the edit that the step string runs in.
    table_->Post();
    table_->Edit();
    std::unique_ptr<platform::Stream> writer;
    std::vector<std::unique_ptr<platform::Stream>> readers;
    for (char step : steps) {
      switch (step) {
        case 'W':
          writer = table_->CreateBlobStream(*note(), platform::TBlobStreamMode::bmWrite);
          ASSERT_EQ(writer->Write(new_text.data(), static_cast<std::int32_t>(new_text.size())),
                    static_cast<std::int32_t>(new_text.size()));
          break;
        case 'R':
          readers.push_back(table_->CreateBlobStream(*note(), platform::TBlobStreamMode::bmRead));
          break;
        case 'w':
          writer.reset();
          break;
        case 'r':
          // Readers are kept in opening order, so erasing the front closes the oldest.
          readers.erase(readers.begin());
          break;
        case 'P':
          table_->Post();
          break;
      }
      // After every step, every reader still open must read the old value, whether the writer is
      // open, closed or posted.
      for (auto& reader : readers)
        EXPECT_EQ(read_all(*reader), old_text) << "after " << step;
    }
    EXPECT_TRUE(table_->Handle()->BLOBStreams().empty());
    EXPECT_EQ(read_all(*table_->CreateBlobStream(*note(), platform::TBlobStreamMode::bmRead)),
              new_text);
    // Closing and reopening shows that the new value was stored, not just held in the record
    // buffer.
    table_->Close();
    table_->Open();
    table_->First();
    EXPECT_EQ(table_->FieldByName("Note").AsString(), new_text);
  }
}

// Streams that outlive the cursor's own (freed by a post, a cancel or a
// close of the dataset) read nothing, write nothing and free nothing twice.
TEST_F(DataSetLockTest, StreamsOutlivingWhatTheCursorFreedAreCutLoose) {
  // end is how the edit finishes; stored says whether the writer's "new" survives, which only a
  // post does.
  struct Case {
    const char* name;
    std::function<void(TTestTable&)> end;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"post", [](TTestTable& t) { t.Post(); }, true},
      {"cancel", [](TTestTable& t) { t.Cancel(); }, false},
      {"close", [](TTestTable& t) { t.Close(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!table_->Active()) table_->Open();
    table_->First();
    table_->Edit();
    table_->CreateBlobStream(table_->FieldByName("Note"), platform::TBlobStreamMode::bmWrite)
        ->Write("old", 3);
    table_->Post();
    table_->Edit();
    auto reader =
        table_->CreateBlobStream(table_->FieldByName("Note"), platform::TBlobStreamMode::bmRead);
    auto writer =
        table_->CreateBlobStream(table_->FieldByName("Note"), platform::TBlobStreamMode::bmWrite);
    ASSERT_EQ(writer->Write("new", 3), 3);
    // Both streams outlive the end of the edit; afterwards the writer takes no bytes and reports
    // size 0.
    c.end(*table_);
    EXPECT_EQ(writer->Write("lost", 4), 0);
    EXPECT_EQ(writer->GetSize(), 0);
    writer.reset();
    // Only after a close is the reader checked to read nothing.
    if (c.name == std::string("close")) {
      char byte = 0;
      EXPECT_EQ(reader->Read(&byte, 1), 0);
    }
    reader.reset();
    // The close case leaves the table inactive, so it is reopened before the stored value is
    // checked.
    if (!table_->Active()) table_->Open();
    table_->First();
    // Expects "new" after a post, and "old" after a cancel or a close, which throw the written
    // bytes away.
    EXPECT_EQ(table_->FieldByName("Note").AsString(), c.stored ? "new" : "old");
    EXPECT_EQ(table_->State(), platform::TDataSetState::dsBrowse);
  }
}

}  // namespace
}  // namespace vez::test
