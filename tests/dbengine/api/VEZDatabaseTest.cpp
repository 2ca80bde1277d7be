// The database component: opening and creating files, names within a
// session, shared handles, keeping connections, table questions,
// transactions, the password and repair questions, and deleting and
// renaming files with their journals.
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <iterator>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZLocalSession.h"
#include "dbengine/api/VEZSession.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZRollbackJournal.h"
#include "dbengine/storage/VEZTableLockManager.h"
#include "dbengine/storage/VEZTableLocksFile.h"
#include "platform/core/Clock.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/ui/EngineUi.h"
#include "tests/common/ScriptedEngineUi.h"
#include "tests/dbengine/api/SessionTestSupport.h"

namespace vez {
namespace {

using platform::test::ScriptedEngineUi;
using test::DatabaseErrorOf;
using test::DiskData;
using test::DiskDatabases;
using test::FakeDataSet;
using test::IsSessionListed;
using test::LocalHandle;
using test::MakeDatabase;
using test::NativeErrorOf;
using test::TablesOf;

namespace fs = std::filesystem;

// Exercises the TVEZDatabase component end to end against real files in a per-test folder: each
// test makes components with MakeDatabase, drives them, and checks error texts through
// DatabaseErrorOf and native error numbers through NativeErrorOf. DiskDatabases and DiskData
// expose the shared per-file data, so tests can check when it is registered, shared and released.
// ScriptedEngineUi is installed wherever a question may be asked; it answers from a queue, logs
// each question as "kind:text", and fails the test on an unexpected one. The fixtures below
// prepare the harder files: one guarded by a password, a header marked mid-commit, and a commit
// cut off with its journal.
constexpr const char* kRepairQuestion =
    "confirm:Database file was not correctly closed last time. Do you want to repair it?";

// Adds nothing to SessionLayerTest; the tests use its Path for file names and its DefaultSession,
// and the fixtures further down derive from this one.
class DatabaseTest : public test::SessionLayerTest {};

TEST_F(DatabaseTest, DefaultsAreThoseOfANewComponent) {
  TVEZDatabase database;
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.CurrentVersion(), "7.50 ");
  EXPECT_EQ(database.DatabaseName(), "");
  EXPECT_EQ(database.DatabaseFileName(), "");
  EXPECT_FALSE(database.Exclusive());
  EXPECT_EQ(database.Password(), "");
  EXPECT_FALSE(database.ReadOnly());
  EXPECT_FALSE(database.HandleShared());
  EXPECT_TRUE(database.KeepConnection());
  EXPECT_EQ(database.MaxConnections(), 500);
  EXPECT_FALSE(database.MultiUser());
  EXPECT_EQ(database.SessionName(), "Default");
  // A component made without a session belongs to the default session, so MakeDatabase calls
  // without one register their names there.
  EXPECT_EQ(database.Session(), &DefaultSession());
  EXPECT_FALSE(database.SilentMode());
  EXPECT_FALSE(database.DisableTempFiles());
  EXPECT_EQ(database.PageSize(), 4096);
  EXPECT_EQ(database.PageCountInExtent(), 8);
  EXPECT_EQ(database.CryptoAlgorithm(), craRijndael_128);
  EXPECT_EQ(database.Durability(), TVEZDurability::Full);
  EXPECT_FALSE(database.Temporary());
  EXPECT_FALSE(database.InTransaction());
  EXPECT_FALSE(database.Exists());
  // With nothing attached and no handle, both counts are zero; later tests watch them rise with
  // each attached dataset.
  EXPECT_EQ(database.RefCount(), 0);
  EXPECT_EQ(database.DataSetCount(), 0);
  EXPECT_EQ(database.Handle(), nullptr);
}

TEST_F(DatabaseTest, OpeningAMissingFileMakesNothingAndCreatingLeavesTheComponentClosed) {
  const std::string file = Path("log.vez");
  auto database = MakeDatabase("RVX_Database", file);
  // A failed open must not create the file or its journal, and must leave no shared disk data
  // behind.
  database->SetMultiUser(true);
  EXPECT_EQ(DatabaseErrorOf([&] { database->Open(); }),
            "Database file '" + file + "' does not exist");
  EXPECT_FALSE(database->Connected());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file + "-journal"));
  EXPECT_TRUE(DiskDatabases().empty());

  database->SetPageSize(2048);
  database->SetPageCountInExtent(16);
  database->SetMaxConnections(5);
  // Creating writes the file with the component's page size, extent and connection limit, but
  // leaves the component closed.
  database->CreateDatabase();
  EXPECT_FALSE(database->Connected());
  EXPECT_TRUE(database->Exists());
  EXPECT_TRUE(DiskDatabases().empty());

  // The file's settings win over the component's.
  database->SetPageSize(4096);
  database->SetPageCountInExtent(8);
  database->SetMaxConnections(500);
  database->Open();
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->PageSize(), 2048);
  EXPECT_EQ(database->PageCountInExtent(), 16);
  EXPECT_EQ(database->MaxConnections(), 5);
  EXPECT_FALSE(database->ReadOnly());
  // Only this one component has the file open, so the count is 1.
  EXPECT_EQ(database->GetDBFileConnectionsCount(), 1);
  // Creating over an open file is refused.
  auto other = MakeDatabase("Other", file);
  other->SetMultiUser(true);
  // A second component on the same file cannot create over it while the first holds it open, and
  // the first stays connected.
  EXPECT_EQ(NativeErrorOf([&] { other->CreateDatabase(); }), 20092);
  EXPECT_TRUE(database->Connected());
}

// A file name is UTF-8 on disk and Windows-1252 in the engine's texts: the
// open names the file as the file system holds it, and a folder where the
// file should be is said to be one, with the open's error number, whatever
// the access; nothing is made beside it.
TEST_F(DatabaseTest, AnOpenNamesTheFileInTheTextsCodePageAndRefusesAFolder) {
  // The same folder name in two encodings: folder is how the file system holds it, shown is how
  // the engine's messages must spell it.
  const std::string folder = Path("Doc \xC3\x86\xC3\x98\xC3\x85");  // UTF-8
  const std::string shown = Path("Doc \xC6\xD8\xC5");               // Windows-1252
  fs::create_directories(folder);
  auto missing = MakeDatabase("Missing", folder + "/gone.vez");
  EXPECT_EQ(DatabaseErrorOf([&] { missing->Open(); }),
            "Database file '" + shown + "/gone.vez' does not exist");
  // A folder now sits where the database file should be, so every open below finds a directory.
  fs::create_directories(folder + "/log.vez");
  struct Case {
    const char* name;
    bool read_only;
    bool exclusive;
  };
  // The folder must be refused the same way in shared, read-only and exclusive opens.
  for (const Case& c : {Case{"shared", false, false}, Case{"read-only", true, false},
                        Case{"exclusive", false, true}}) {
    SCOPED_TRACE(c.name);
    auto database = MakeDatabase("Folder", folder + "/log.vez");
    database->SetMultiUser(true);
    database->SetReadOnly(c.read_only);
    database->SetExclusive(c.exclusive);
    std::string said;
    std::int32_t native = 0;
    // Any other exception type leaves native at 0, so the EXPECT_EQ below fails and prints what
    // was said.
    try {
      database->Open();
    } catch (const EVEZException& e) {
      native = e.NativeError();
      said = e.what();
    } catch (const std::exception& e) {
      said = e.what();
    }
    EXPECT_EQ(native, 30364) << said;
    EXPECT_NE(said.find("'" + shown + "/log.vez'"), std::string::npos) << said;
    EXPECT_NE(said.find("is a folder, not a file"), std::string::npos) << said;
    // The byte 0xC3 occurs in the UTF-8 spelling but not in the Windows-1252 one, so finding it
    // would mean the message kept the disk spelling.
    EXPECT_EQ(said.find("\xC3"), std::string::npos) << said;
    EXPECT_FALSE(database->Connected());
    EXPECT_TRUE(fs::is_directory(folder + "/log.vez"));
    EXPECT_FALSE(fs::exists(folder + "/log.vez-journal"));
    EXPECT_TRUE(DiskDatabases().empty());
  }
}

TEST_F(DatabaseTest, GuardsRefuseMisuse) {
  const std::string file = Path("g.vez");
  test::CreateDatabaseFile(file);
  // Has a file name but no database name, which both Open and CreateDatabase must reject.
  TVEZDatabase unnamed;
  unnamed.SetDatabaseFileName(file);
  struct Row {
    const char* what;
    std::function<void()> call;
    const char* error;
  };
  auto open = MakeDatabase("Open", file);
  open->Open();
  auto closed = MakeDatabase("Closed", file);
  // Each row pairs a call with the exact message it must raise: closed-only calls on an open
  // component and open-only calls on a closed one.
  const std::vector<Row> rows = {
      {"open unnamed", [&] { unnamed.Open(); }, "Database name missing"},
      {"create unnamed", [&] { unnamed.CreateDatabase(); }, "Database name missing"},
      {"flush closed", [&] { closed->FlushBuffers(); },
       "Cannot perform this operation on a closed database"},
      {"start closed", [&] { closed->StartTransaction(); },
       "Cannot perform this operation on a closed database"},
      {"commit closed", [&] { closed->Commit(); },
       "Cannot perform this operation on a closed database"},
      {"count closed", [&] { closed->GetDBFileConnectionsCount(); },
       "Cannot perform this operation on a closed database"},
      {"rename open", [&] { open->SetDatabaseName("Else"); },
       "Cannot perform this operation on an open database"},
      {"session open", [&] { open->SetSessionName("Else"); },
       "Cannot perform this operation on an open database"},
      {"create open", [&] { open->CreateDatabase(); },
       "Cannot perform this operation on an open database"},
      {"delete open", [&] { open->DeleteDatabase(); },
       "Cannot perform this operation on an open database"},
      {"move open", [&] { open->RenameDatabase(file + ".2"); },
       "Cannot perform this operation on an open database"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(DatabaseErrorOf(row.call), row.error);
  }
  // None of the refused calls changed the open component's state or name.
  EXPECT_TRUE(open->Connected());
  EXPECT_EQ(open->DatabaseName(), "Open");
  closed->SetSessionName("Nobody");
  // The session name is accepted while closed, but opening then fails because no session is called
  // "Nobody".
  EXPECT_EQ(NativeErrorOf([&] { closed->Open(); }), 20002);
  // A new file name closes the database.
  open->SetDatabaseFileName(Path("elsewhere.vez"));
  EXPECT_FALSE(open->Connected());
}

TEST_F(DatabaseTest, NamesAreUniqueInASessionUnlessBothShareTheirHandle) {
  const std::string file = Path("names.vez");
  test::CreateDatabaseFile(file);
  auto first = MakeDatabase("Log", file);
  auto second = MakeDatabase("Other", file);
  // Names compare without regard to case, so "LOG" clashes with "Log" in the same session and the
  // old name is kept.
  EXPECT_EQ(DatabaseErrorOf([&] { second->SetDatabaseName("LOG"); }),
            "Duplicate database name 'LOG'");
  EXPECT_EQ(second->DatabaseName(), "Other");
  // Another session may have the name.
  TVEZSession session;
  session.SetSessionName("Second");
  // The same name is free in a different session component.
  auto elsewhere = MakeDatabase("Log", file, &session);
  EXPECT_EQ(elsewhere->DatabaseName(), "Log");

  // When both components share their handle, the case-differing duplicate name is allowed, and the
  // second one opens on the first one's handle.
  first->SetHandleShared(true);
  second->SetHandleShared(true);
  second->SetDatabaseName("log");
  first->Open();
  second->Open();
  ASSERT_TRUE(second->Connected());
  EXPECT_EQ(second->Handle(), first->Handle());
  // The one that took the handle only forgets it.
  second->Close();
  EXPECT_TRUE(first->Connected());
  // The owner's local handle stays connected after the taker lets go.
  EXPECT_TRUE(LocalHandle(*first).Connected());
  second->Open();
  // The handle's owner closing first closes the one that took it, which
  // would be left with a freed handle.
  first->Close();
  EXPECT_FALSE(second->Connected());
  EXPECT_EQ(second->Handle(), nullptr);
  // Both closes leave no disk data registered for the file.
  EXPECT_TRUE(DiskDatabases().empty());
}

TEST_F(DatabaseTest, APermanentDatabaseTakesTheNameOfAnUnusedTemporaryOne) {
  const std::string file = Path("temp.vez");
  test::CreateDatabaseFile(file);
  TVEZSession& session = DefaultSession();
  {
    // A dataset attaching to a database name no component holds gets a temporary database of that
    // name, which keeps the name taken while in use.
    FakeDataSet dataset(nullptr, "d", false);
    dataset.Attach(session, "MEMORY");
    auto busy = MakeDatabase("Other", file);
    EXPECT_EQ(DatabaseErrorOf([&] { busy->SetDatabaseName("Memory"); }),
              "Duplicate database name 'Memory'");
  }
  ASSERT_EQ(session.DatabaseCount(), 1);  // kept: the session keeps connections
  auto permanent = MakeDatabase("Other", file);
  // Once unused, the temporary database gives up its name; the session still holds one database,
  // now the permanent component.
  permanent->SetDatabaseName("Memory");
  EXPECT_EQ(session.DatabaseCount(), 1);
  EXPECT_EQ(session.GetDatabase(0), permanent.get());
}

TEST_F(DatabaseTest, KeepConnectionOffClosesWithTheLastDataset) {
  const std::string file = Path("keep.vez");
  test::CreateDatabaseFile(file);
  auto database = MakeDatabase("Log", file);
  database->SetKeepConnection(false);
  FakeDataSet a(nullptr, "a", false);
  FakeDataSet b(nullptr, "b", false);
  // Attaching by the name in any case finds the component and opens it; each attached dataset adds
  // one reference.
  a.Attach(DefaultSession(), "log");
  EXPECT_EQ(a.Database(), database.get());
  b.Attach(DefaultSession(), "Log");
  EXPECT_EQ(database->RefCount(), 2);
  // One dataset remains, so the connection stays.
  a.Detach();
  EXPECT_TRUE(database->Connected());
  b.Detach();
  EXPECT_FALSE(database->Connected());
  EXPECT_TRUE(DiskDatabases().empty());

  // Turned off while nobody uses it: closes at once.
  database->SetKeepConnection(true);
  database->Open();
  // Turning the option off with no dataset attached closes the database at once, with no later
  // detach needed.
  database->SetKeepConnection(false);
  EXPECT_FALSE(database->Connected());
}

TEST_F(DatabaseTest, ClosingDisconnectsQueriesFirstThenTheRestLastFirst) {
  const std::string file = Path("order.vez");
  test::CreateDatabaseFile(file);
  auto database = MakeDatabase("Log", file);
  std::vector<std::string> log;
  std::vector<std::unique_ptr<FakeDataSet>> datasets;
  // Tables and queries interleave so the log shows both the grouping and the reversal.
  for (const auto& [name, query] : std::vector<std::pair<std::string, bool>>{
           {"t1", false}, {"q1", true}, {"t2", false}, {"q2", true}, {"t3", false}}) {
    datasets.push_back(std::make_unique<FakeDataSet>(nullptr, name, query, &log));
    datasets.back()->Attach(DefaultSession(), "Log");
  }
  EXPECT_EQ(database->DataSetCount(), 5);
  EXPECT_EQ(database->RefCount(), 5);
  database->Close();
  // The queries q1 and q2 disconnect first in attach order, then the tables t3, t2, t1 in reverse
  // order of attaching.
  EXPECT_EQ(log, (std::vector<std::string>{"q1", "q2", "t3", "t2", "t1"}));
  EXPECT_EQ(database->DataSetCount(), 0);
  EXPECT_EQ(database->RefCount(), 0);
  EXPECT_FALSE(database->Connected());
}

TEST_F(DatabaseTest, TableQuestionsOpenTheDatabaseAsTheyNeed) {
  const std::string file = Path("tables.vez");
  test::CreateDatabaseFile(file);
  auto database = MakeDatabase("Log", file);
  database->Open();
  // Catalogue entries are written straight into the open file's data to give the table questions
  // something to list.
  test::AddCatalogueEntry(DiskData(*database), 1, "Vessels");
  test::AddCatalogueEntry(DiskData(*database), 2, "Runs");
  database->Close();

  // The list opens and closes again; the existence test stays connected.
  EXPECT_EQ(TablesOf(*database), (std::vector<std::string>{"Vessels", "Runs"}));
  EXPECT_FALSE(database->Connected());
  EXPECT_TRUE(database->TableExists("runs"));
  EXPECT_TRUE(database->Connected());
  EXPECT_FALSE(database->TableExists("Samples"));
  // Listing while already connected keeps the connection.
  EXPECT_EQ(TablesOf(*database), (std::vector<std::string>{"Vessels", "Runs"}));
  EXPECT_TRUE(database->Connected());
}

TEST_F(DatabaseTest, ATablesListThatCannotBeReadIsAnErrorNotAnEmptyList) {
  const std::string file = Path("busy.vez");
  test::CreateDatabaseFile(file);
  platform::FakeClock clock;
  // The fake clock stands in for the platform clock for the whole test.
  platform::ScopedClock installed(clock);
  // Another session component holds the file's tables lock, as another
  // process would.
  TVEZSession other;
  other.SetSessionName("Other");
  auto holder = MakeDatabase("Log", file, &other);
  holder->SetMultiUser(true);
  holder->Open();
  test::AddCatalogueEntry(DiskData(*holder), 1, "Runs");
  // The holder opens through a session component of its own and keeps the file's tables lock.
  DiskData(*holder).LockTables();

  auto database = MakeDatabase("Log", file);
  database->SetMultiUser(true);
  std::vector<std::string> list;
  // The read is refused with an error rather than returning an empty list, and the component
  // opened for it is closed again.
  EXPECT_EQ(NativeErrorOf([&] { database->GetTablesList(list); }), 20210);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(database->Connected());
  DiskData(*holder).UnlockTables();
  // With the lock released the same component lists the table.
  EXPECT_EQ(TablesOf(*database), std::vector<std::string>{"Runs"});
}

TEST_F(DatabaseTest, SingleUserComponentsOfAFileShareItsDatabaseDataUntilTheLastCloses) {
  const std::string file = Path("single.vez");
  test::CreateDatabaseFile(file);
  TVEZSession session;
  session.SetSessionName("Elsewhere");
  auto a = MakeDatabase("A", file);
  auto b = MakeDatabase("B", file, &session);
  // An alias of the memory database reaches it whatever the file.
  auto memory = MakeDatabase("MEMORY", file);
  // a and b are in different sessions yet, being single-user components, get the same disk data;
  // the memory alias adds no entry of its own.
  for (auto* d : {a.get(), b.get(), memory.get()})
    d->Open();
  EXPECT_EQ(&DiskData(*a), &DiskData(*b));
  EXPECT_EQ(LocalHandle(*memory).DatabaseData()->DatabaseName(), "MEMORY");
  EXPECT_EQ(DiskDatabases().size(), 1u);
  a->Close();
  // The shared data outlives a's close because b still has it open.
  ASSERT_EQ(DiskDatabases().size(), 1u);
  EXPECT_TRUE(DiskData(*b).IsOpen());
  b->Close();
  // The last close releases the shared data.
  EXPECT_TRUE(DiskDatabases().empty());
}

TEST_F(DatabaseTest, TwoSessionComponentsOnOneFileMeetOnlyThroughItsLocks) {
  const std::string file = Path("two.vez");
  test::CreateDatabaseFile(file);
  TVEZSession s1, s2;
  s1.SetSessionName("One");
  s2.SetSessionName("Two");
  auto a = MakeDatabase("Log", file, &s1);
  auto a2 = MakeDatabase("Log2", file, &s1);
  auto b = MakeDatabase("Log", file, &s2);
  // All three open in multi-user mode on one file.
  for (auto* d : {a.get(), a2.get(), b.get()}) {
    d->SetMultiUser(true);
    d->Open();
  }
  TVEZDiskDatabaseData& da = DiskData(*a);
  TVEZDiskDatabaseData& db = DiskData(*b);
  // a and a2 share one session and so one disk data, while b's session gets its own; hence two
  // entries and three connections to the file.
  EXPECT_EQ(&DiskData(*a2), &da);
  ASSERT_NE(&da, &db);
  EXPECT_EQ(DiskDatabases().size(), 2u);
  EXPECT_EQ(a->GetDBFileConnectionsCount(), 3);

  // A table lock of one refuses the other, as between two processes.
  TVEZTableLocksFile creator(da.DiskPageManager());
  const std::int32_t page = creator.CreateFile(16);
  da.DiskPageManager()->ApplyChanges(-2);
  TVEZTableLocksFile locks_a(da.DiskPageManager());
  TVEZTableLocksFile locks_b(db.DiskPageManager());
  locks_a.OpenFile(page);
  locks_b.OpenFile(page);
  const std::int32_t id_a = LocalHandle(*a).SessionID;
  const std::int32_t id_b = LocalHandle(*b).SessionID;
  // An exclusive lock held by a's session refuses b a shared one.
  ASSERT_TRUE(da.TableLockManager()->LockTable(id_a, ltX, locks_a, 1, 0, false));
  EXPECT_FALSE(db.TableLockManager()->LockTable(id_b, ltS, locks_b, 1, 0, false));
  ASSERT_TRUE(da.TableLockManager()->UnlockTable(id_a, ltX, locks_a, false, false));
  // After the unlock b gets its shared lock, which in turn refuses a's exclusive one; both
  // refusals go through the file, not through shared memory.
  ASSERT_TRUE(db.TableLockManager()->LockTable(id_b, ltS, locks_b, 1, 0, false));
  EXPECT_FALSE(da.TableLockManager()->LockTable(id_a, ltX, locks_a, 1, 0, false));
  ASSERT_TRUE(db.TableLockManager()->UnlockTable(id_b, ltS, locks_b, false, false));
}

TEST_F(DatabaseTest, TransactionsGoThroughTheHandle) {
  const std::string file = Path("tx.vez");
  test::CreateDatabaseFile(file);
  auto database = MakeDatabase("Log", file);
  database->Open();
  // Commit and Rollback with no transaction started are refused with the same native error.
  EXPECT_EQ(NativeErrorOf([&] { database->Commit(); }), 20229);
  EXPECT_EQ(NativeErrorOf([&] { database->Rollback(); }), 20229);
  database->StartTransaction();
  EXPECT_TRUE(database->InTransaction());
  // Starting a second transaction is refused, and the first one stays open until committed.
  EXPECT_EQ(DatabaseErrorOf([&] { database->StartTransaction(); }),
            "Database is already within a transaction");
  database->Commit(false);
  EXPECT_FALSE(database->InTransaction());
  database->StartTransaction();
  database->Rollback();
  EXPECT_FALSE(database->InTransaction());
  // Flushing an open database outside a transaction succeeds.
  database->FlushBuffers();
}

TEST_F(DatabaseTest, AHandleFromAnotherSessionIsRefusedAndATakenOneIsNotFreed) {
  const std::string file = Path("handle.vez");
  test::CreateDatabaseFile(file);
  auto owner = MakeDatabase("Owner", file);
  owner->Open();
  TVEZSession other;
  other.SetSessionName("Other");
  auto stranger = MakeDatabase("Stranger", file, &other);
  // A handle belongs to its session, so a component in another session cannot take it and stays
  // closed.
  EXPECT_EQ(DatabaseErrorOf([&] { stranger->SetHandle(owner->Handle()); }),
            "Database handle owned by a different session");
  EXPECT_FALSE(stranger->Connected());

  auto taker = MakeDatabase("Taker", file);
  // Taking the handle connects the taker; handing back nullptr disconnects it without closing the
  // owner's handle.
  taker->SetHandle(owner->Handle());
  EXPECT_TRUE(taker->Connected());
  taker->SetHandle(nullptr);
  EXPECT_FALSE(taker->Connected());
  EXPECT_TRUE(LocalHandle(*owner).Connected());
}

// ---- Password.

class PasswordTest : public DatabaseTest {
 protected:
  // The file is guarded by PasswordGuardedData, which accepts only "right" and counts each open
  // attempt in attempts.
  void SetUp() override {
    DatabaseTest::SetUp();
    file_ = Path("secret.vez");
    test::CreateDatabaseFile(file_);
    data_ = std::make_unique<test::PasswordGuardedData>(file_, "right");
    database_ = MakeDatabase("Log", file_);
  }
  // Resets in reverse of SetUp's order, so the component goes before the guarded data it opened
  // against.
  void TearDown() override {
    database_.reset();
    data_.reset();
    DatabaseTest::TearDown();
  }

  std::string file_;
  std::unique_ptr<test::PasswordGuardedData> data_;
  std::unique_ptr<TVEZDatabase> database_;
};

TEST_F(PasswordTest, ThePromptIsAskedUntilThePasswordIsRight) {
  ScriptedEngineUi ui;
  platform::ScopedEngineUi installed(ui);
  ui.QueuePassword("wrong");
  ui.QueuePassword("right");
  database_->Open();
  EXPECT_TRUE(database_->Connected());
  EXPECT_EQ(database_->Password(), "right");
  // Three attempts: the first with the component's empty password, then "wrong" and "right", each
  // prompted once.
  EXPECT_EQ(data_->attempts, 3);
  EXPECT_EQ(ui.Log(), (std::vector<std::string>{"password:", "password:"}));
  // The successful open leaves exactly one session on the guarded data.
  EXPECT_EQ(data_->SessionList().size(), 1u);
  ui.ExpectDone();
}

TEST_F(PasswordTest, CancellingThePromptPassesTheErrorOnAndLeavesNothingConnected) {
  ScriptedEngineUi ui;
  platform::ScopedEngineUi installed(ui);
  ui.QueuePassword("wrong");
  // std::nullopt answers the second prompt as a cancel.
  ui.QueuePassword(std::nullopt);
  EXPECT_EQ(NativeErrorOf([&] { database_->Open(); }), 30445);
  EXPECT_FALSE(database_->Connected());
  // Two attempts: the empty password and "wrong"; after the cancel, no session remains and the
  // data is not left open.
  EXPECT_EQ(data_->attempts, 2);
  EXPECT_TRUE(data_->SessionList().empty());
  EXPECT_FALSE(data_->IsOpen());
  ui.ExpectDone();
}

TEST_F(PasswordTest, SilentModeFailsAtOnceUnlessTheEventAnswers) {
  ScriptedEngineUi ui;  // any prompt fails the test
  platform::ScopedEngineUi installed(ui);
  database_->SetSilentMode(true);
  // In silent mode one failed attempt ends the open with no prompt.
  EXPECT_EQ(NativeErrorOf([&] { database_->Open(); }), 30445);
  EXPECT_EQ(data_->attempts, 1);

  int asked = 0;
  // The event is called with cont false on each failed attempt; setting cont true retries with the
  // password it set.
  database_->OnPassword = [&](TVEZDatabase& sender, bool& cont) {
    EXPECT_FALSE(cont);
    ++asked;
    sender.SetPassword(asked == 1 ? "guess" : "right");
    cont = true;
  };
  database_->Open();
  EXPECT_TRUE(database_->Connected());
  // The first answer "guess" fails and the second "right" opens, so the event runs twice and the
  // UI is never asked.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(ui.Log().empty());
}

// ---- Repair on open.

class RepairTest : public DatabaseTest {
 protected:
  // A file whose last commit was cut off before its end (changes state 1).
  std::string TornFile(double version = 7.5) {
    const std::string file = Path("torn.vez");
    test::CreateDatabaseFile(file);
    // The header is marked as mid-commit; version lets a test mark the file as an older format
    // too.
    test::EditHeader(file, [&](TVEZDBHeader& h) {
      h.WriteChangesState = kWriteChangesInProgress;
      h.Version = version;
    });
    return file;
  }
};

TEST_F(RepairTest, NoOpensTheFileAsItIs) {
  auto database = MakeDatabase("Log", TornFile());
  ScriptedEngineUi ui;
  platform::ScopedEngineUi installed(ui);
  // Answering no to the repair question opens the file unchanged, with RepairNeeded left set.
  ui.QueueConfirm(false);
  database->Open();
  EXPECT_TRUE(database->Connected());
  EXPECT_TRUE(LocalHandle(*database).RepairNeeded);
  EXPECT_EQ(ui.Log(), std::vector<std::string>{kRepairQuestion});
  ui.ExpectDone();
}

TEST_F(RepairTest, YesRepairsTheFileAndOpensTheRepairedOne) {
  // The repair is asked either through the event or through the UI confirm; when the event
  // answers, no confirm is queued, so a UI question would fail the test.
  for (const bool by_event : {false, true}) {
    SCOPED_TRACE(by_event);
    const std::string file = TornFile();
    auto database = MakeDatabase("Log", file);
    ScriptedEngineUi ui;
    platform::ScopedEngineUi installed(ui);
    if (by_event) {
      database->OnNeedRepair = [](TVEZDatabase&, bool& repair) { repair = true; };
    } else {
      ui.QueueConfirm(true);
    }
    database->Open();
    EXPECT_TRUE(database->Connected());
    EXPECT_FALSE(LocalHandle(*database).RepairNeeded);
    // Repairing shows a wait message and leaves no .tmp file behind.
    EXPECT_NE(std::find(ui.Log().begin(), ui.Log().end(), "wait:Repairing Database..."),
              ui.Log().end());
    EXPECT_FALSE(fs::exists(file + ".tmp"));
    ui.ExpectDone();
    database->Close();
  }
}

TEST_F(RepairTest, AnOldFileIsAnnouncedAndConverted) {
  const std::string file = TornFile(2.5);
  auto database = MakeDatabase("Log", file);
  ScriptedEngineUi ui;
  platform::ScopedEngineUi installed(ui);
  // An old format is announced with an inform message instead of the repair question.
  ui.ExpectInform();
  database->Open();
  EXPECT_TRUE(database->Connected());
  ASSERT_FALSE(ui.Log().empty());
  EXPECT_EQ(ui.Log()[0].rfind("inform:Database file you are opening is of old format.", 0), 0u);
  ui.ExpectDone();
  database->Close();
  const std::vector<std::uint8_t> bytes = test::ReadAll(file);
  // Closing leaves the header converted to a version above 2.5.
  EXPECT_GT(TVEZDBHeader::Decode(bytes.data()).Version, 2.5);
}

TEST_F(RepairTest, SilentModeNeverAsks) {
  auto database = MakeDatabase("Log", TornFile());
  ScriptedEngineUi ui;
  platform::ScopedEngineUi installed(ui);
  database->SetSilentMode(true);
  // Silent mode opens the torn file without asking anything.
  database->Open();
  EXPECT_TRUE(database->Connected());
  EXPECT_TRUE(ui.Log().empty());
}

// ---- Deleting and renaming files.

// A file with tables T1, T2, T3 committed one by one, the file and journal
// as a process killed in the middle of the commit of T2 left them, and a
// copy of the file as it was before that commit.
class FileOperationsTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    file_ = Path("source.vez");
    base_ = Path("base.vez");
    test::CreateDatabaseFile(file_);
    // Records the file and journal as they stand during commits; only commits while enabled is
    // true are kept, so the torn pair is taken from T2's commit.
    test::CommitSnapshotFileSystem snapshots(file_);
    platform::ScopedFileSystem installed(snapshots);
    auto database = MakeDatabase("Source", file_);
    // Normal durability is set for every commit made here.
    database->SetDurability(TVEZDurability::Normal);
    database->Open();
    test::AddCatalogueEntry(DiskData(*database), 1, "T1");
    database->Close();
    // base_ is the file after T1 and before T2.
    fs::copy_file(file_, base_);
    database->Open();
    snapshots.enabled = true;
    test::AddCatalogueEntry(DiskData(*database), 2, "T2");
    snapshots.enabled = false;
    test::AddCatalogueEntry(DiskData(*database), 3, "T3");
    database->Close();
    // The snapshot must exist for every test of this fixture, so SetUp fails otherwise.
    const test::FilePair* torn = snapshots.TornCommit();
    ASSERT_NE(torn, nullptr);
    torn_ = *torn;
  }

  // Opens file with a UI that fails the test on any question.
  std::vector<std::string> TablesOfFile(const std::string& file) {
    // No answers are queued, so any question, such as a repair prompt, fails the test.
    ScriptedEngineUi ui;
    platform::ScopedEngineUi installed(ui);
    auto database = MakeDatabase("Check", file);
    database->Open();
    // A clean open must not need repair before listing the tables.
    EXPECT_FALSE(LocalHandle(*database).RepairNeeded);
    return TablesOf(*database);
  }

  std::string file_;
  std::string base_;
  test::FilePair torn_;
};

TEST_F(FileOperationsTest, TheSnapshotIsATornCommitTheJournalUndoes) {
  const std::string file = Path("check.vez");
  test::WriteAll(file, torn_.db);
  {
    // Without its journal the file reports the cut.
    auto database = MakeDatabase("Check", file);
    database->SetSilentMode(true);
    database->Open();
    // Without its journal, the torn file looks like an interrupted commit and is marked for
    // repair.
    EXPECT_TRUE(LocalHandle(*database).RepairNeeded);
  }
  test::WriteAll(file, torn_.db);
  test::WriteAll(file + "-journal", torn_.journal);
  // With the journal beside it, the open rolls T2's commit back, leaving only T1.
  EXPECT_EQ(TablesOfFile(file), std::vector<std::string>{"T1"});
}

TEST_F(FileOperationsTest, RenameKeepsTheRepairTheJournalHolds) {
  const std::string from = Path("torn.vez");
  const std::string to = Path("moved.vez");
  test::WriteAll(from, torn_.db);
  test::WriteAll(from + "-journal", torn_.journal);
  auto database = MakeDatabase("Torn", from);
  // The rename applies the journal rather than moving it, so neither name keeps a journal and the
  // moved file lists only T1.
  database->RenameDatabase(to);
  EXPECT_EQ(database->DatabaseFileName(), to);
  EXPECT_FALSE(fs::exists(from));
  EXPECT_FALSE(fs::exists(from + "-journal"));
  EXPECT_FALSE(fs::exists(to + "-journal"));
  EXPECT_EQ(TablesOfFile(to), std::vector<std::string>{"T1"});
}

TEST_F(FileOperationsTest, RenameDropsAJournalLeftUnderTheNewName) {
  // A copy of the file before T2 that went its own way: its commit of X2 is
  // the very step the journal of the crashed T2 commit would undo.
  const std::string from = Path("branch.vez");
  const std::string to = Path("target.vez");
  // Starts from base_, the file before T2, and commits X2 on the copy.
  fs::copy_file(base_, from);
  {
    auto branch = MakeDatabase("Branch", from);
    branch->Open();
    test::AddCatalogueEntry(DiskData(*branch), 2, "X2");
  }
  // The crashed file is gone; its journal is left under the new name.
  test::WriteAll(to + "-journal", torn_.journal);
  auto database = MakeDatabase("Branch", from);
  database->RenameDatabase(to);
  EXPECT_FALSE(fs::exists(to + "-journal"));
  // Renaming deletes that stray journal instead of applying it, so X2 survives beside T1.
  EXPECT_EQ(TablesOfFile(to), (std::vector<std::string>{"T1", "X2"}));
}

TEST_F(FileOperationsTest, RenameIsRefusedForATakenNameOrAFileInUse) {
  const std::string from = Path("a.vez");
  const std::string taken = Path("b.vez");
  fs::copy_file(file_, from);
  fs::copy_file(file_, taken);
  // The taken name's journal is its file's own and stays.
  test::WriteAll(taken + "-journal", torn_.journal);
  auto database = MakeDatabase("A", from);
  // The existing target refuses the rename with the OS error EEXIST embedded in the message.
  EXPECT_EQ(NativeErrorOf([&] { database->RenameDatabase(taken); }), 30378);
  const std::string message =
      test::ErrorMessageOf<EVEZException>([&] { database->RenameDatabase(taken); });
  EXPECT_EQ(message.rfind("Cannot rename file '" + from + "' to '" + taken +
                              "' ErrorCode:" + std::to_string(EEXIST) + ". ErrorMessage: ",
                          0),
            0u)
      << message;
  // Nothing moved: the component keeps its name and the taken file and its journal are untouched.
  EXPECT_EQ(database->DatabaseFileName(), from);
  EXPECT_EQ(test::ReadAll(taken), test::ReadAll(file_));
  EXPECT_EQ(test::ReadAll(taken + "-journal"), torn_.journal);

  auto user = MakeDatabase("User", from);
  user->Open();
  // While another component has the file open, the rename fails and neither file changes.
  EXPECT_NE(NativeErrorOf([&] { database->RenameDatabase(Path("c.vez")); }), 0);
  EXPECT_TRUE(fs::exists(from));
  EXPECT_FALSE(fs::exists(Path("c.vez")));
  // The holder still reads all three tables.
  EXPECT_EQ(TablesOf(*user), (std::vector<std::string>{"T1", "T2", "T3"}));
}

TEST_F(FileOperationsTest, DeleteRemovesTheFileWithItsJournalOrReportsWhyNot) {
  const std::string file = Path("gone.vez");
  test::WriteAll(file, torn_.db);
  test::WriteAll(file + "-journal", torn_.journal);
  auto database = MakeDatabase("Gone", file);
  // Deleting removes the journal with the file, without applying it.
  database->DeleteDatabase();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file + "-journal"));
  // A missing file is a failure too.
  EXPECT_NE(NativeErrorOf([&] { database->DeleteDatabase(); }), 0);

  // A file someone holds stays, and its user goes on.
  fs::copy_file(file_, file);
  auto user = MakeDatabase("User", file);
  user->SetMultiUser(true);
  user->Open();
  // An open file is not deleted and its user still reads all three tables.
  EXPECT_NE(NativeErrorOf([&] { database->DeleteDatabase(); }), 0);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(TablesOf(*user), (std::vector<std::string>{"T1", "T2", "T3"}));

  // A file that is no database at all is deleted all the same.
  const std::string foreign = Path("foreign.vez");
  // A file of 1000 identical bytes is no database, yet the delete removes it.
  test::WriteAll(foreign, std::vector<std::uint8_t>(1000, 0x42));
  database->SetDatabaseFileName(foreign);
  database->DeleteDatabase();
  EXPECT_FALSE(fs::exists(foreign));
}

// Refuses to delete one path, as a folder the user may not change does.
class RefusingDeleteFileSystem : public platform::FileSystemWrapper {
 public:
  explicit RefusingDeleteFileSystem(std::string refused)
      : FileSystemWrapper(platform::DefaultFileSystem()), refused_(std::move(refused)) {}
  // Throws EOSError with EACCES only for the refused path and passes every other delete to the
  // default file system.
  void DeleteFile(const std::string& path) override {
    if (path == refused_) throw platform::EOSError(EACCES, "Cannot delete '" + path + "'");
    FileSystemWrapper::DeleteFile(path);
  }

 private:
  std::string refused_;
};

TEST_F(FileOperationsTest, AJournalThatCannotBeDeletedIsReportedAsTheEngineReportsFiles) {
  const std::string file = Path("kept.vez");
  const std::string journal = file + "-journal";
  test::WriteAll(file, torn_.db);
  test::WriteAll(journal, torn_.journal);
  RefusingDeleteFileSystem refusing(journal);
  // Every file operation in this test goes through the refusing file system.
  platform::ScopedFileSystem installed(refusing);
  auto database = MakeDatabase("Kept", file);
  try {
    database->DeleteDatabase();
    ADD_FAILURE() << "the journal was deleted";
  } catch (const EVEZException& e) {
    // The refused journal delete comes back as an engine error carrying EACCES in its message, and
    // the journal stays.
    EXPECT_EQ(e.NativeError(), 30362);
    const std::string prefix = "Cannot delete file: '" + journal +
                               "' Error code: " + std::to_string(EACCES) + ". ErrorMessage: ";
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
  }
  EXPECT_TRUE(fs::exists(journal));
}

}  // namespace
}  // namespace vez

// ---- Encrypted files and the password change.

namespace vez {
namespace {

// Shares DatabaseTest's setup; the name groups the encryption tests.
class EncryptedDatabaseTest : public DatabaseTest {};

TEST_F(EncryptedDatabaseTest, CreateOpenAndChangeThePassword) {
  const std::string file = Path("enc.vez");
  auto database = MakeDatabase("Log", file);
  // Silent mode makes a wrong password fail at once instead of prompting.
  database->SetSilentMode(true);
  database->SetPassword("first");
  database->SetCryptoAlgorithm(craTwofish_256);
  // The file is created encrypted with Twofish under the password "first".
  database->CreateDatabase();
  {
    TVEZTable vessels;
    // The table finds the database through its name "Log" in the default session.
    vessels.SetDatabaseName("Log");
    vessels.SetTableName("Vessels");
    vessels.FieldDefs().Add("ID", platform::ftInteger);
    vessels.CreateTable();
  }
  database->Close();

  // A wrong password is refused; the stored combination wins at open.
  database->SetPassword("second");
  // A wrong password refuses both the open and the password change, and the failed change leaves
  // no .tmp file.
  EXPECT_EQ(NativeErrorOf([&] { database->Open(); }), 30445);
  EXPECT_EQ(NativeErrorOf([&] { database->ChangePassword("third"); }), 30445);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  database->SetPassword("first");
  // At open the algorithm stored in the file replaces the component's setting, so Twofish comes
  // back.
  database->SetCryptoAlgorithm(craRijndael_128);
  EXPECT_EQ(TablesOf(*database), (std::vector<std::string>{"Vessels"}));
  EXPECT_EQ(database->CryptoAlgorithm(), craTwofish_256);

  // A successful change returns an empty string and sets the component's password and algorithm to
  // the new pair.
  EXPECT_EQ(database->ChangePassword("second", craDES_Triple), "");
  EXPECT_EQ(database->Password(), "second");
  EXPECT_EQ(database->CryptoAlgorithm(), craDES_Triple);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_EQ(TablesOf(*database), (std::vector<std::string>{"Vessels"}));

  auto old = MakeDatabase("Old", file);
  old->SetSilentMode(true);
  old->SetPassword("first");
  // The old password no longer opens the file.
  EXPECT_EQ(NativeErrorOf([&] { old->Open(); }), 30445);

  // An open database is not changed.
  database->Open();
  // The password cannot be changed while the database is open.
  EXPECT_ANY_THROW(database->ChangePassword("x"));
  database->Close();

  // Back to a plain file.
  EXPECT_EQ(database->ChangePassword(""), "");
  auto plain = MakeDatabase("Plain", file);
  EXPECT_EQ(TablesOf(*plain), (std::vector<std::string>{"Vessels"}));
}

}  // namespace
}  // namespace vez
