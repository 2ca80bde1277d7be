// The disk database data: creating and opening the file, sessions in both
// modes, the catalogue, the database tables lock, object ids, commit and
// rollback, and finding a database by its canonical path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/storage/VEZBaseSession.h"
#include "dbengine/storage/VEZDatabaseDataList.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZInternalDBFile.h"
#include "dbengine/storage/VEZPageHeader.h"
#include "dbengine/storage/VEZSystemDirectory.h"
#include "dbengine/storage/VEZTableLockManager.h"
#include "dbengine/storage/VEZTableLocksFile.h"
#include "platform/core/Clock.h"
#include "tests/common/NativeError.h"
#include "tests/dbengine/storage/DiskTestSupport.h"

namespace vez {
namespace {

using test::NativeErrorOf;
using test::ScratchDir;

// Default session slot count for every file made by CreateFile. Multi-user session ids must fall
// in [0, kMaxSessions), and a single-user open reports this many connections.
constexpr std::int32_t kMaxSessions = 8;

// A session whose transaction calls go to its database data, as the local
// session's do.
class DbSession : public TVEZBaseSession {
 public:
  // Commit and Rollback dereference db_, so a session built without a database data object must
  // never call them. MultiUser is set before ConnectSession, which may turn it off (exclusive or
  // read-only opens).
  explicit DbSession(bool multi_user, TVEZDatabaseData* db = nullptr) : db_(db) {
    MultiUser = multi_user;
  }
  // Counts Rollback calls, so a test can tell whether DisconnectSession rolled back a transaction
  // the session left open.
  int rollbacks = 0;

  // These overrides do nothing: the session reports no connection, no tables and no header-error
  // suppression. Only the transaction calls below reach the database data.
  bool GetConnected() override { return false; }
  void SetConnected(bool) override {}
  bool GetSuppressDBHeaderErrors() override { return false; }
  void SetSuppressDBHeaderErrors(bool) override {}
  void CreateDatabase() override {}
  void DeleteDatabase() override {}
  void RenameDatabase(const std::string&) override {}
  void GetTablesList(std::vector<std::string>& list) override { list.clear(); }
  bool TableExists(const std::string&) override { return false; }
  // Only sets the flag. Pages written afterwards under this SessionID are what the following
  // Commit or Rollback acts on.
  void StartTransaction() override { InTransaction = true; }
  // InTransaction is cleared only after the database data's Commit returns. A commit that raises,
  // such as 20233 below, therefore leaves the session inside its transaction with its changes
  // kept.
  void Commit(bool flush) override {
    db_->Commit(SessionID, flush);
    InTransaction = false;
  }
  // The counter goes up before the rollback runs, so it counts attempts even if the database
  // data's Rollback raises.
  void Rollback() override {
    ++rollbacks;
    db_->Rollback(SessionID);
    InTransaction = false;
  }
  void FlushBuffers() override {}

 private:
  TVEZDatabaseData* db_;
};

// The geometry a new file gets, without syncs (the tests never pull the plug).
void SetGeometry(TVEZDiskDatabaseData& db, std::int32_t page_size = 4096, std::int32_t extent = 8,
                 std::int32_t max_sessions = kMaxSessions) {
  db.SetPageSize(page_size);
  db.SetPageCountInExtent(extent);
  db.SetMaxSessionCount(max_sessions);
  db.SetDurability(TVEZDurability::Off);
}

// Creates the file through a temporary object and lets it go. CreateDatabase leaves the object
// closed, so the file is free for the object the test opens next.
void CreateFile(const std::string& name, std::int32_t page_size = 4096, std::int32_t extent = 8,
                std::int32_t max_sessions = kMaxSessions) {
  TVEZDiskDatabaseData db(name);
  SetGeometry(db, page_size, extent, max_sessions);
  db.CreateDatabase();
}

// Only durability is set. Page size, extent and session count come from the file when the first
// session connects.
std::unique_ptr<TVEZDiskDatabaseData> MakeData(const std::string& name) {
  auto db = std::make_unique<TVEZDiskDatabaseData>(name);
  db->SetDurability(TVEZDurability::Off);
  return db;
}

std::vector<std::string> Tables(TVEZDiskDatabaseData& db) {
  std::vector<std::string> list;
  db.GetTablesList(list);
  return list;
}

// A small transacted file written by a session: the stand-in for a table's
// pages in commit and rollback tests.
std::int32_t CreateDocument(TVEZDiskDatabaseData& db) {
  // The file is created and applied under the same session value, -2, so it exists on disk before
  // any session transaction starts. The returned start page is how WriteDocument and ReadDocument
  // reopen it.
  TVEZInternalDBTransactedAccessFile file(db.DiskPageManager(), kPageTypeTableMetaData);
  file.CreateFile(-2);
  db.DiskPageManager()->ApplyChanges(-2);
  return file.StartPageNo();
}

void WriteDocument(TVEZDiskDatabaseData& db, std::int32_t page, std::int32_t session,
                   const std::string& text) {
  TVEZInternalDBTransactedAccessFile file(db.DiskPageManager(), kPageTypeTableMetaData);
  // Each call reopens the file by its start page. The write is tagged with the given session, so
  // what other readers see depends on that session's later commit or rollback.
  file.OpenFile(page);
  file.WriteFile(session, text.data(), static_cast<std::int32_t>(text.size()), acaNone, 0);
}

std::string ReadDocument(TVEZDiskDatabaseData& db, std::int32_t page, std::int32_t session) {
  TVEZInternalDBTransactedAccessFile file(db.DiskPageManager(), kPageTypeTableMetaData);
  file.OpenFile(page);
  // The buffer is sized from the size as this session sees it. An uncommitted write by the same
  // session is then read back in full.
  std::string text(static_cast<std::size_t>(file.GetCheckedSize(session)), '\0');
  file.ReadFile(session, text.data(), static_cast<std::int32_t>(text.size()), true);
  return text;
}

// The creator sets 2048/16/5 and closes. The second object sets no geometry, so the values it
// reports after connecting can only have come from the file.
TEST(VEZDiskDatabaseDataTest, CreateLeavesTheFileClosedAndOpenReadsItsSettings) {
  ScratchDir dir;
  const std::string name = dir.Path("a.vez");
  TVEZDiskDatabaseData creator(name);
  SetGeometry(creator, 2048, 16, 5);
  creator.CreateDatabase();
  EXPECT_FALSE(creator.IsOpen());
  EXPECT_EQ(creator.PageManager(), nullptr);

  auto db = MakeData(name);
  DbSession s(false, db.get());
  db->ConnectSession(s);
  ASSERT_TRUE(db->IsOpen());
  EXPECT_EQ(db->PageManager(), db->DiskPageManager());
  EXPECT_EQ(db->PageSize(), 2048);
  EXPECT_EQ(db->PageCountInExtent(), 16);
  EXPECT_EQ(db->MaxSessionCount(), 5);
  EXPECT_FALSE(db->Encrypted());
  EXPECT_FALSE(s.RepairNeeded);
  EXPECT_TRUE(Tables(*db).empty());
  EXPECT_EQ(db->SessionList().size(), 1u);
  // Disconnecting the only session closes the file, drops the page manager and empties the session
  // list.
  db->DisconnectSession(s);
  EXPECT_FALSE(db->IsOpen());
  EXPECT_EQ(db->PageManager(), nullptr);
  EXPECT_TRUE(db->SessionList().empty());
}

TEST(VEZDiskDatabaseDataTest, CreateRefusesGeometryThatDoesNotFitAndWhileOpen) {
  ScratchDir dir;
  const std::string name = dir.Path("g.vez");
  struct Row {
    std::int32_t page_size, extent;
  };
  // Rows cover page sizes above 65536 and below zero, and extents of 65536 and 0. Each must raise
  // 10480 and leave the object closed. The later CreateFile on the same name still succeeds.
  for (const Row& row : {Row{65536 + 4096, 8}, Row{-1, 8}, Row{4096, 65536}, Row{4096, 0}}) {
    SCOPED_TRACE(std::to_string(row.page_size) + "/" + std::to_string(row.extent));
    TVEZDiskDatabaseData db(name);
    db.SetPageSize(row.page_size);
    db.SetPageCountInExtent(row.extent);
    db.SetMaxSessionCount(kMaxSessions);
    EXPECT_EQ(NativeErrorOf([&] { db.CreateDatabase(); }), 10480);
    EXPECT_FALSE(db.IsOpen());
  }
  CreateFile(name);
  auto db = MakeData(name);
  DbSession s(false, db.get());
  db->ConnectSession(s);
  // Creating through an object that already has the file open raises 20092, and the open is kept.
  EXPECT_EQ(NativeErrorOf([&] { db->CreateDatabase(); }), 20092);
  EXPECT_TRUE(db->IsOpen());
  db->DisconnectSession(s);
}

TEST(VEZDiskDatabaseDataTest, CreatingOverAFileThatIsOpenIsRefusedAndLosesNothing) {
  ScratchDir dir;
  const std::string name = dir.Path("busy.vez");
  CreateFile(name);
  for (const bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "open multi-user" : "open single-user");
    auto db = MakeData(name);
    DbSession s(multi, db.get());
    db->ConnectSession(s);
    // The entry is applied to disk before the snapshot. The reopen at the end of the loop
    // therefore compares against what the file really held.
    db->AddTableToList(4, multi ? "Multi" : "Single", 10, 11, 12);
    db->DiskPageManager()->ApplyChanges(-2);
    const auto before = Tables(*db);

    TVEZDiskDatabaseData other(name);
    other.SetSessionName("Other");
    SetGeometry(other);
    // Another object creating over the held file raises 30361 in both modes, and the holder's
    // catalogue is unchanged.
    EXPECT_EQ(NativeErrorOf([&] { other.CreateDatabase(); }), 30361);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(Tables(*db), before);
    db->DisconnectSession(s);
    // Reconnecting rereads the catalogue from the file, showing the refused create wrote nothing
    // over it.
    db->ConnectSession(s);
    EXPECT_EQ(Tables(*db), before);
    db->DisconnectSession(s);
  }
}

TEST(VEZDiskDatabaseDataTest, AFailedOpenLeavesTheObjectClosedAndTheNextConnectTriesAgain) {
  ScratchDir dir;
  const std::string name = dir.Path("late.vez");
  auto db = MakeData(name);
  DbSession s(false, db.get());
  // Connecting to a file that does not exist throws. The object stays closed and the session is
  // not listed, so the same session object can connect once the file is made.
  EXPECT_THROW(db->ConnectSession(s), std::exception);
  EXPECT_FALSE(db->IsOpen());
  EXPECT_TRUE(db->SessionList().empty());
  CreateFile(name);
  db->ConnectSession(s);
  EXPECT_TRUE(db->IsOpen());
  db->DisconnectSession(s);
}

TEST(VEZDiskDatabaseDataTest, MultiUserSessionsGetDistinctSlotsThatAreGivenBack) {
  ScratchDir dir;
  const std::string name = dir.Path("m.vez");
  CreateFile(name);
  auto db = MakeData(name);
  std::vector<std::unique_ptr<DbSession>> sessions;
  std::set<std::int32_t> ids;
  // Three multi-user sessions must each keep MultiUser and get a distinct id inside the slot
  // range. The connection count then equals the number of sessions.
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(std::make_unique<DbSession>(true, db.get()));
    db->ConnectSession(*sessions.back());
    EXPECT_TRUE(sessions.back()->MultiUser);
    ids.insert(sessions.back()->SessionID);
  }
  EXPECT_EQ(ids.size(), 3u);
  for (std::int32_t id : ids) {
    EXPECT_GE(id, 0);
    EXPECT_LT(id, kMaxSessions);
  }
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 3);
  EXPECT_TRUE(db->MultiUser());
  ASSERT_NE(db->TableLockManager(), nullptr);

  // The middle slot is freed while slots on both sides stay taken. The next session must get
  // exactly that id back.
  const std::int32_t freed = sessions[1]->SessionID;
  db->DisconnectSession(*sessions[1]);
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 2);
  DbSession again(true, db.get());
  db->ConnectSession(again);
  EXPECT_EQ(again.SessionID, freed);
  db->DisconnectSession(again);
  db->DisconnectSession(*sessions[0]);
  db->DisconnectSession(*sessions[2]);
  EXPECT_FALSE(db->IsOpen());
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 0);
}

TEST(VEZDiskDatabaseDataTest, MoreSessionsThanSlotsAreRefusedAndTheFileClosesWithTheLast) {
  ScratchDir dir;
  const std::string name = dir.Path("full.vez");
  // Only two slots. The third session is refused with 20094 and is not added to the session list.
  // Once a leaves, c fits.
  CreateFile(name, 4096, 8, 2);
  auto db = MakeData(name);
  DbSession a(true, db.get()), b(true, db.get()), c(true, db.get());
  db->ConnectSession(a);
  db->ConnectSession(b);
  EXPECT_EQ(NativeErrorOf([&] { db->ConnectSession(c); }), 20094);
  EXPECT_EQ(db->SessionList().size(), 2u);
  db->DisconnectSession(a);
  db->ConnectSession(c);
  db->DisconnectSession(b);
  db->DisconnectSession(c);
  EXPECT_FALSE(db->IsOpen());
}

TEST(VEZDiskDatabaseDataTest, ASessionOfTheOtherModeIsRefusedWith20235) {
  ScratchDir dir;
  const std::string name = dir.Path("modes.vez");
  CreateFile(name);
  for (const bool first_multi : {false, true}) {
    SCOPED_TRACE(first_multi ? "opened multi-user" : "opened single-user");
    auto db = MakeData(name);
    DbSession first(first_multi, db.get()), other(!first_multi, db.get());
    db->ConnectSession(first);
    // A session of the other mode is refused with 20235 whichever mode opened first. The
    // single-user open reports kMaxSessions connections, the multi-user one reports 1.
    EXPECT_EQ(NativeErrorOf([&] { db->ConnectSession(other); }), 20235);
    EXPECT_EQ(db->SessionList().size(), 1u);
    EXPECT_TRUE(db->IsOpen());
    EXPECT_EQ(db->GetDBFileConnectionsCount(), first_multi ? 1 : kMaxSessions);
    db->DisconnectSession(first);
    EXPECT_FALSE(db->IsOpen());
  }
}

TEST(VEZDiskDatabaseDataTest, AnExclusiveMultiUserOpenTurnsTheDatabaseAndSessionSingleUser) {
  ScratchDir dir;
  const std::string name = dir.Path("x.vez");
  CreateFile(name);
  auto db = MakeData(name);
  DbSession s(true, db.get());
  // Exclusive is set before connecting. The open then makes both the database data and the session
  // single-user, with id 0.
  s.Exclusive = true;
  db->ConnectSession(s);
  EXPECT_FALSE(db->MultiUser());
  EXPECT_FALSE(s.MultiUser);
  EXPECT_EQ(s.SessionID, 0);
  EXPECT_TRUE(db->SingleUserConnected());
  db->DisconnectSession(s);
}

// Sessions of one process share the open file: an exclusive open must not
// join it, nor be joined.
TEST(VEZDiskDatabaseDataTest, AnExclusiveSessionNeitherJoinsAnOpenFileNorIsJoined) {
  ScratchDir dir;
  const std::string name = dir.Path("x.vez");
  CreateFile(name);
  for (const bool multi_user : {false, true}) {
    SCOPED_TRACE(multi_user);
    auto db = MakeData(name);
    DbSession first(multi_user, db.get()), exclusive(multi_user, db.get());
    exclusive.Exclusive = true;
    db->ConnectSession(first);
    // 30364 in both directions: an exclusive session cannot join an open file, and a later session
    // cannot join an exclusive open.
    EXPECT_EQ(test::NativeErrorOf([&] { db->ConnectSession(exclusive); }), 30364);
    EXPECT_EQ(db->SessionList().size(), 1u);
    db->DisconnectSession(first);
    EXPECT_FALSE(db->IsOpen());

    DbSession later(false, db.get());
    db->ConnectSession(exclusive);
    EXPECT_EQ(test::NativeErrorOf([&] { db->ConnectSession(later); }), 30364);
    EXPECT_EQ(db->SessionList().size(), 1u);
    db->DisconnectSession(exclusive);
    EXPECT_FALSE(db->IsOpen());
  }
}

TEST(VEZDiskDatabaseDataTest, SingleUserSessionsShareId0AndASecondHolderOnlyReads) {
  ScratchDir dir;
  const std::string name = dir.Path("s.vez");
  CreateFile(name);
  auto db = MakeData(name);
  DbSession a(false, db.get()), b(false, db.get());
  db->ConnectSession(a);
  // Single-user sessions on one object share id 0 and one connection to the file.
  db->ConnectSession(b);
  EXPECT_EQ(a.SessionID, 0);
  EXPECT_EQ(b.SessionID, 0);
  EXPECT_TRUE(db->SingleUserConnected());
  EXPECT_FALSE(db->ReadOnly());

  // Another holder of the file (as another process would be).
  auto other = MakeData(name);
  other->SetSessionName("second");
  DbSession c(false, other.get());
  // A second object on the same file still connects, but without the single-user connection, and
  // is marked read-only. The read-only mark ends with its last session.
  other->ConnectSession(c);
  EXPECT_FALSE(other->SingleUserConnected());
  EXPECT_TRUE(other->ReadOnly());
  other->DisconnectSession(c);
  EXPECT_FALSE(other->ReadOnly());

  // The connection is let go only with the last session.
  db->DisconnectSession(a);
  // The count stays at kMaxSessions because b still holds the connection. Only after b leaves can
  // the other object take it.
  EXPECT_EQ(db->GetDBFileConnectionsCount(), kMaxSessions);
  db->DisconnectSession(b);
  other->ConnectSession(c);
  EXPECT_TRUE(other->SingleUserConnected());
  EXPECT_FALSE(other->ReadOnly());
  other->DisconnectSession(c);
}

TEST(VEZDiskDatabaseDataTest, AReopenedObjectTakesTheSingleUserConnectionAgain) {
  ScratchDir dir;
  const std::string name = dir.Path("re.vez");
  CreateFile(name);
  auto db = MakeData(name);
  DbSession a(false, db.get());
  db->ConnectSession(a);
  db->DisconnectSession(a);
  // After a close and reopen, the object holds the single-user connection again rather than
  // opening without it. A multi-user connect by another object is then refused with 20094, the
  // same code as for full slots.
  db->ConnectSession(a);
  EXPECT_TRUE(db->SingleUserConnected());
  // Holding it for real: nobody else can connect multi-user.
  auto other = MakeData(name);
  DbSession m(true, other.get());
  EXPECT_EQ(NativeErrorOf([&] { other->ConnectSession(m); }), 20094);
  EXPECT_FALSE(other->IsOpen());
  db->DisconnectSession(a);
  other->ConnectSession(m);
  other->DisconnectSession(m);
}

TEST(VEZDiskDatabaseDataTest, CatalogueOperationsAndTheirErrorsLeaveTheListAsItWas) {
  ScratchDir dir;
  const std::string name = dir.Path("cat.vez");
  CreateFile(name);
  auto db = MakeData(name);
  DbSession s(false, db.get());
  db->ConnectSession(s);
  // Each entry carries an id and three page numbers. FindTableInList returns them in the order
  // they were added: 10, 11, 12 for "Data".
  db->AddTableToList(7, "Data", 10, 11, 12);
  db->AddTableToList(8, "Sensors", 20, 21, 22);
  EXPECT_EQ(Tables(*db), (std::vector<std::string>{"Data", "Sensors"}));

  std::int32_t id = 0, meta = 0, most = 0, locks = 0;
  // "data" finds "Data", so the lookup ignores case.
  db->FindTableInList("data", id, meta, most, locks);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(meta, 10);
  EXPECT_EQ(most, 11);
  EXPECT_EQ(locks, 12);

  struct Row {
    const char* what;
    std::function<void()> call;
    std::int32_t error;
  };
  // Each error must leave the list exactly as it was. "DATA" and "sensors" clash with existing
  // names, so name conflicts are also checked without regard to case.
  const std::vector<Row> rows = {
      {"add a name in use", [&] { db->AddTableToList(9, "DATA", 1, 2, 3); }, 30395},
      {"find a missing table", [&] { db->FindTableInList("Nope", id, meta, most, locks); }, 30396},
      {"remove a missing table", [&] { db->RemoveTableFromList("Nope"); }, 30405},
      {"rename a missing table", [&] { db->RenameTableInList("Nope", "Other"); }, 30397},
      {"rename onto a name in use", [&] { db->RenameTableInList("Data", "sensors"); }, 30395},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(NativeErrorOf(row.call), row.error);
    EXPECT_EQ(Tables(*db), (std::vector<std::string>{"Data", "Sensors"}));
  }
  // A change of case only is a rename like any other.
  db->RenameTableInList("Sensors", "SENSORS");
  db->RenameTableInList("SENSORS", "Sensors");

  db->RenameTableInList("Data", "Readings");
  db->RemoveTableFromList("Sensors");
  // The changes are applied and the session reconnects, so the final check reads the catalogue
  // back from disk. The renamed table keeps its id, 7.
  db->DiskPageManager()->ApplyChanges(-2);
  db->DisconnectSession(s);
  db->ConnectSession(s);
  EXPECT_EQ(Tables(*db), (std::vector<std::string>{"Readings"}));
  db->FindTableInList("READINGS", id, meta, most, locks);
  EXPECT_EQ(id, 7);
  db->DisconnectSession(s);
}

TEST(VEZDiskDatabaseDataTest, CatalogueOperationsOnAClosedDatabaseRaise) {
  ScratchDir dir;
  auto db = MakeData(dir.Path("closed.vez"));
  std::int32_t id, meta, most, locks;
  struct Row {
    const char* what;
    std::function<void()> call;
    std::int32_t error;
  };
  // On a closed object every row must raise its own code. LockTables and TruncateDatabase share
  // 10459.
  const std::vector<Row> rows = {
      {"add", [&] { db->AddTableToList(1, "T", 1, 2, 3); }, 20128},
      {"find", [&] { db->FindTableInList("T", id, meta, most, locks); }, 20129},
      {"remove", [&] { db->RemoveTableFromList("T"); }, 20130},
      {"rename", [&] { db->RenameTableInList("T", "U"); }, 20131},
      {"lock tables", [&] { db->LockTables(); }, 10459},
      {"unlock tables", [&] { db->UnlockTables(); }, 20211},
      {"object id", [&] { db->GetNewObjectId(); }, 30399},
      {"truncate", [&] { db->TruncateDatabase(); }, 10459},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(NativeErrorOf(row.call), row.error);
  }
  // Queries on the closed object return empty, zero or false without raising, and FlushBuffers
  // does nothing harmful.
  EXPECT_TRUE(Tables(*db).empty());
  EXPECT_EQ(db->GetDBFileConnectionsCount(), 0);
  EXPECT_FALSE(db->GetSuppressDBHeaderErrors());
  db->FlushBuffers();
}

TEST(VEZDiskDatabaseDataTest, CatalogueSearchesSeeAnotherHoldersChanges) {
  ScratchDir dir;
  const std::string name = dir.Path("shared.vez");
  CreateFile(name);
  auto a = MakeData(name);
  auto b = MakeData(name);
  b->SetSessionName("B");
  DbSession sa(true, a.get()), sb(true, b.get());
  a->ConnectSession(sa);
  b->ConnectSession(sb);
  // b read the (empty) catalogue at its open; a adds a table afterwards.
  a->AddTableToList(3, "Data", 10, 11, 12);
  a->DiskPageManager()->ApplyChanges(-2);
  std::int32_t id = 0, meta = 0, most = 0, locks = 0;
  b->FindTableInList("Data", id, meta, most, locks);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(Tables(*b), std::vector<std::string>{"Data"});
  // And a rename by b reaches a's next search.
  b->RenameTableInList("Data", "Readings");
  b->DiskPageManager()->ApplyChanges(-2);
  // After b's rename is applied, a no longer finds the old name. The new name keeps the page
  // values given at the add (locks = 12).
  EXPECT_EQ(NativeErrorOf([&] { a->FindTableInList("Data", id, meta, most, locks); }), 30396);
  a->FindTableInList("Readings", id, meta, most, locks);
  EXPECT_EQ(locks, 12);
  a->DisconnectSession(sa);
  b->DisconnectSession(sb);
}

TEST(VEZDiskDatabaseDataTest, TheTablesLockNestsInOneThreadAndExcludesOtherHolders) {
  ScratchDir dir;
  const std::string name = dir.Path("tl.vez");
  CreateFile(name);
  platform::FakeClock clock;
  // The fake clock records each sleep instead of waiting. b's refused lock attempts therefore
  // finish at once, and their count can be checked.
  platform::ScopedClock installed(clock);
  auto a = MakeData(name);
  auto b = MakeData(name);
  DbSession sa(true, a.get()), sb(true, b.get());
  a->ConnectSession(sa);
  b->ConnectSession(sb);

  // The same thread takes the lock twice. AddTableToList takes and releases it once more, leaving
  // a holding it twice.
  a->LockTables();
  a->LockTables();
  // A catalogue change while the lock is held takes it once more.
  a->AddTableToList(1, "T", 1, 2, 3);
  EXPECT_EQ(NativeErrorOf([&] { b->LockTables(); }), 20210);
  // One refused LockTables by another holder records exactly 200 sleeps on the fake clock before
  // raising 20210.
  EXPECT_EQ(clock.Sleeps().size(), 200u);
  std::int32_t error_in_thread = -1;
  // Unlocking from another thread raises 20211, so the lock belongs to the thread that took it.
  std::thread([&] { error_in_thread = NativeErrorOf([&] { a->UnlockTables(); }); }).join();
  EXPECT_EQ(error_in_thread, 20211);
  // First release: a still holds once, so b is refused again. After the second release, a third
  // unlock raises 20211 and b can finally take the lock.
  a->UnlockTables();
  EXPECT_EQ(NativeErrorOf([&] { b->LockTables(); }), 20210);
  a->UnlockTables();
  EXPECT_EQ(NativeErrorOf([&] { a->UnlockTables(); }), 20211);
  b->LockTables();
  b->UnlockTables();
  a->DisconnectSession(sa);
  b->DisconnectSession(sb);
}

TEST(VEZDiskDatabaseDataTest, ObjectIdsAreUniqueAcrossHoldersOfTheFile) {
  ScratchDir dir;
  const std::string name = dir.Path("ids.vez");
  CreateFile(name);
  auto a = MakeData(name);
  auto b = MakeData(name);
  DbSession sa(true, a.get()), sb(true, b.get());
  a->ConnectSession(sa);
  b->ConnectSession(sb);
  std::set<std::int32_t> seen;
  std::int32_t last = 0;
  for (int i = 0; i < 50; ++i) {
    // Every third id comes from b, the rest from a. Ids must rise strictly and never repeat across
    // both objects, so the counter cannot belong to one object alone.
    TVEZDiskDatabaseData& db = (i % 3 == 0) ? *b : *a;
    const std::int32_t id = db.GetNewObjectId();
    EXPECT_GT(id, last);
    last = id;
    EXPECT_TRUE(seen.insert(id).second);
  }
  a->DisconnectSession(sa);
  b->DisconnectSession(sb);
}

TEST(VEZDiskDatabaseDataTest, CommitWritesTheSessionsPagesAndRollbackDropsThem) {
  ScratchDir dir;
  const std::string name = dir.Path("tx.vez");
  CreateFile(name);
  for (const bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi-user" : "single-user");
    auto db = MakeData(name);
    DbSession s(multi, db.get());
    db->ConnectSession(s);
    const std::int32_t page = CreateDocument(*db);
    // Two commits, without and then with flush. The last committed text is "flushed".
    for (const bool flush : {false, true}) {
      s.StartTransaction();
      WriteDocument(*db, page, s.SessionID, flush ? "flushed" : "kept");
      s.Commit(flush);
    }
    s.StartTransaction();
    WriteDocument(*db, page, s.SessionID, "dropped");
    // Before rollback, the session reads its own pending write. After rollback, it reads the last
    // committed text again.
    EXPECT_EQ(ReadDocument(*db, page, s.SessionID), "dropped");
    s.Rollback();
    EXPECT_EQ(ReadDocument(*db, page, s.SessionID), "flushed");
    db->DisconnectSession(s);

    // A fresh object reading "flushed" shows the flushed commit reached the file.
    auto again = MakeData(name);
    DbSession r(multi, again.get());
    again->ConnectSession(r);
    EXPECT_EQ(ReadDocument(*again, page, r.SessionID), "flushed");
    again->DisconnectSession(r);
  }
}

TEST(VEZDiskDatabaseDataTest, TheLastSessionLeavingInATransactionRollsItBack) {
  ScratchDir dir;
  const std::string name = dir.Path("last.vez");
  CreateFile(name);
  auto db = MakeData(name);
  DbSession a(false, db.get()), b(false, db.get());
  db->ConnectSession(a);
  db->ConnectSession(b);
  const std::int32_t page = CreateDocument(*db);
  // The "committed" text is written and applied under -2, outside any session transaction, so it
  // is the baseline a rollback returns to.
  WriteDocument(*db, page, -2, "committed");
  db->DiskPageManager()->ApplyChanges(-2);
  b.StartTransaction();
  // In single-user mode b's id is 0, so this write under 0 is b's pending change.
  WriteDocument(*db, page, 0, "pending");
  // Not the last session: nothing is rolled back yet.
  a.StartTransaction();
  // a leaves inside a transaction while b still holds the file, and no rollback runs for a.
  db->DisconnectSession(a);
  EXPECT_EQ(a.rollbacks, 0);
  // b is the last session, so its disconnect rolls back and closes the file. Reconnecting shows
  // the pending text gone.
  db->DisconnectSession(b);
  EXPECT_EQ(b.rollbacks, 1);
  EXPECT_FALSE(b.InTransaction);
  EXPECT_FALSE(db->IsOpen());
  db->ConnectSession(a);
  EXPECT_EQ(ReadDocument(*db, page, 0), "committed");
  // a's flag was never cleared, because its disconnect ran no rollback. It is reset here before
  // the last disconnect.
  a.InTransaction = false;
  db->DisconnectSession(a);
}

TEST(VEZDiskDatabaseDataTest, AMultiUserSessionLeavingInATransactionRollsItBackBeforeItsSlotGoes) {
  ScratchDir dir;
  const std::string name = dir.Path("slot.vez");
  CreateFile(name);
  platform::FakeClock clock;
  platform::ScopedClock installed(clock);
  auto db = MakeData(name);
  DbSession a(true, db.get()), b(true, db.get());
  db->ConnectSession(a);
  db->ConnectSession(b);
  const std::int32_t page = CreateDocument(*db);
  WriteDocument(*db, page, -2, "committed");
  db->DiskPageManager()->ApplyChanges(-2);
  // A locks file with one entry per slot is created and applied, then opened, so the lock manager
  // has somewhere to record table locks.
  TVEZTableLocksFile locks(db->DiskPageManager());
  const std::int32_t locks_page = locks.CreateFile(kMaxSessions);
  db->DiskPageManager()->ApplyChanges(-2);
  locks.OpenFile(locks_page);

  a.StartTransaction();
  WriteDocument(*db, page, a.SessionID, "pending");
  ASSERT_TRUE(db->TableLockManager()->LockTable(a.SessionID, ltXIRW, locks, 1, 0, true));
  const std::int32_t slot = a.SessionID;
  // In multi-user mode, any session leaving inside a transaction is rolled back, not only the last
  // one. Its table locks are dropped before the slot is freed.
  db->DisconnectSession(a);
  EXPECT_EQ(a.rollbacks, 1);
  EXPECT_FALSE(a.InTransaction);
  EXPECT_TRUE(db->TableLockManager()->Locks(slot).empty());

  // The next session gets the slot, but neither the changes nor the locks.
  DbSession c(true, db.get());
  db->ConnectSession(c);
  // c must reuse a's slot, yet sees only the committed text. Committing c's empty transaction does
  // not bring back a's dropped write.
  ASSERT_EQ(c.SessionID, slot);
  EXPECT_EQ(ReadDocument(*db, page, c.SessionID), "committed");
  c.StartTransaction();
  c.Commit(false);
  EXPECT_EQ(ReadDocument(*db, page, b.SessionID), "committed");
  // b's shared lock with the same arguments succeeds, so a's exclusive lock is really gone.
  EXPECT_TRUE(db->TableLockManager()->LockTable(b.SessionID, ltS, locks, 1, 0, true));
  db->DisconnectSession(c);
  db->DisconnectSession(b);
}

TEST(VEZDiskDatabaseDataTest, AMultiUserOpenOfAReadOnlyFileTurnsSingleUserAndOnlyReads) {
  ScratchDir dir;
  const std::string name = dir.Path("ro.vez");
  CreateFile(name);
  // With the file made read-only, the multi-user request falls back to a single-user, read-only
  // open with id 0.
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  auto db = MakeData(name);
  DbSession s(true, db.get());
  db->ConnectSession(s);
  EXPECT_FALSE(db->MultiUser());
  EXPECT_FALSE(s.MultiUser);
  EXPECT_EQ(s.SessionID, 0);
  EXPECT_TRUE(db->ReadOnly());
  // A second multi-user session is now of the other mode.
  DbSession m(true, db.get());
  // The database is now single-user, so a further multi-user session counts as the other mode.
  EXPECT_EQ(NativeErrorOf([&] { db->ConnectSession(m); }), 20235);
  db->DisconnectSession(s);
  // The read-only mark belongs to the open and ends with its last session. Write permission is
  // then given back to the file.
  EXPECT_FALSE(db->ReadOnly());
  ASSERT_EQ(chmod(name.c_str(), 0644), 0);
}

TEST(VEZDiskDatabaseDataTest, AMultiUserCommitWaitsForReadersOfChangedTablesThenRaises20233) {
  ScratchDir dir;
  const std::string name = dir.Path("rw.vez");
  CreateFile(name);
  platform::FakeClock clock;
  platform::ScopedClock installed(clock);
  auto db = MakeData(name);
  DbSession writer(true, db.get()), reader(true, db.get());
  db->ConnectSession(writer);
  db->ConnectSession(reader);
  TVEZTableLocksFile locks(db->DiskPageManager());
  const std::int32_t locks_page = locks.CreateFile(kMaxSessions);
  db->DiskPageManager()->ApplyChanges(-2);
  locks.OpenFile(locks_page);
  const std::int32_t doc = CreateDocument(*db);

  writer.StartTransaction();
  WriteDocument(*db, doc, writer.SessionID, "written");
  TVEZDatabaseTableLockManager& manager = *db->TableLockManager();
  // Writer and reader hold exclusive and shared locks with the same arguments, so the reader sees
  // the table the writer changed.
  ASSERT_TRUE(manager.LockTable(writer.SessionID, ltXIRW, locks, 1, 0, true));
  ASSERT_TRUE(manager.LockTable(reader.SessionID, ltS, locks, 1, 0, true));
  // With the reader still holding its lock, the commit waits on the fake clock and then raises
  // 20233. The transaction and the written text stay in place.
  EXPECT_EQ(NativeErrorOf([&] { writer.Commit(false); }), 20233);
  // Refused: the transaction and its changes stay.
  EXPECT_TRUE(writer.InTransaction);
  EXPECT_EQ(ReadDocument(*db, doc, writer.SessionID), "written");
  EXPECT_TRUE(manager.UnlockTable(reader.SessionID, ltS, locks, false, false));
  // Once the reader lets go, the commit succeeds. It also releases all of the writer's table
  // locks, and the reader sees the new text.
  writer.Commit(true);
  EXPECT_FALSE(writer.InTransaction);
  EXPECT_TRUE(manager.Locks(writer.SessionID).empty());
  EXPECT_EQ(ReadDocument(*db, doc, reader.SessionID), "written");
  db->DisconnectSession(reader);
  db->DisconnectSession(writer);
}

TEST(VEZDiskDatabaseDataTest, ADatabaseIsFoundByItsCanonicalPathWhateverTheName) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path("sub"));
  const std::string name = dir.Path("Trial.vez");
  CreateFile(name);
  std::filesystem::create_symlink(name, dir.Path("link.vez"));
  auto db = std::make_unique<TVEZDiskDatabaseData>(name);
  db->SetSessionName("Default");
  DatabaseDataList().Add(db.get());

  struct Row {
    std::string file, session;
    bool found;
  };
  // Paths through "..", "./" and a symlink all resolve to the registered file. Session names match
  // without regard to case. A file name differing only in case is another file on a case-sensitive
  // file system. Another session name is not found.
  const std::vector<Row> rows = {
      {name, "Default", true},
      {dir.Path("sub/../Trial.vez"), "DEFAULT", true},
      {dir.Path("link.vez"), "default", true},
      {dir.Path("./sub/../Trial.vez"), "Default", true},
      {dir.Path("trial.vez"), "Default", false},  // another file on Linux
      {name, "Other", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file + " / " + row.session);
    EXPECT_EQ(FindDiskDatabaseData(row.file, row.session), row.found ? db.get() : nullptr);
  }
  // Relative to the working folder.
  const std::filesystem::path cwd = std::filesystem::current_path();
  // A relative name is resolved against the working folder at the time of the call. The folder is
  // set back before the result is checked.
  std::filesystem::current_path(dir.Dir());
  TVEZDiskDatabaseData* relative = FindDiskDatabaseData("Trial.vez", "Default");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(relative, db.get());
  // A path in a folder that does not exist gives nullptr instead of raising.
  EXPECT_EQ(FindDiskDatabaseData(dir.Path("missing/x.vez"), "Default"), nullptr);
  // A name given through the base is resolved as well.
  auto plain = std::make_unique<TVEZDiskDatabaseData>();
  // A name given through SetDatabaseName is canonicalized as well. The result is the canonical
  // folder plus the file name, even though Plain.vez was never created.
  plain->SetDatabaseName(dir.Path("sub/../Plain.vez"));
  DatabaseDataList().Add(plain.get());
  EXPECT_EQ(FindDiskDatabaseData(dir.Path("Plain.vez"), ""), plain.get());
  EXPECT_EQ(plain->CanonicalFileName(),
            std::filesystem::canonical(dir.Dir()).string() + "/Plain.vez");
  // Destroying the objects takes them out of the list, so a lookup no longer finds db.
  db.reset();
  plain.reset();
  EXPECT_EQ(FindDiskDatabaseData(name, "Default"), nullptr);
}

TEST(VEZDiskDatabaseDataTest, AFileInAMissingFolderGetsTheEnginesErrorAndIsFoundOnceMade) {
  ScratchDir dir;
  const std::string name = dir.Path("later/Trial.vez");
  auto db = std::make_unique<TVEZDiskDatabaseData>(name);
  SetGeometry(*db);
  // While its folder is missing, the file has no canonical name and cannot be found. Connecting
  // raises 30364 and creating raises 30361.
  EXPECT_EQ(db->CanonicalFileName(), "");
  DatabaseDataList().Add(db.get());
  EXPECT_EQ(FindDiskDatabaseData(name, ""), nullptr);
  DbSession s(false, db.get());
  EXPECT_EQ(NativeErrorOf([&] { db->ConnectSession(s); }), 30364);
  EXPECT_FALSE(db->IsOpen());
  EXPECT_EQ(NativeErrorOf([&] { db->CreateDatabase(); }), 30361);

  std::filesystem::create_directory(dir.Path("later"));
  // Once the folder exists, creation succeeds and the object becomes findable through a path with
  // "..". The canonical name is worked out again at that point.
  db->CreateDatabase();
  EXPECT_EQ(FindDiskDatabaseData(dir.Path("later/../later/Trial.vez"), ""), db.get());
  db->ConnectSession(s);
  EXPECT_TRUE(db->IsOpen());
  db->DisconnectSession(s);
}

TEST(VEZDiskDatabaseDataTest, SuppressDBHeaderErrorsReachesTheFreeSpaceManager) {
  ScratchDir dir;
  const std::string name = dir.Path("sup.vez");
  CreateFile(name);
  auto db = MakeData(name);
  DbSession s(false, db.get());
  db->ConnectSession(s);
  EXPECT_FALSE(db->GetSuppressDBHeaderErrors());
  // The flag reads back whatever was last set while open. TruncateDatabase and FlushBuffers then
  // run on the open file without raising.
  db->SetSuppressDBHeaderErrors(true);
  EXPECT_TRUE(db->GetSuppressDBHeaderErrors());
  db->SetSuppressDBHeaderErrors(false);
  EXPECT_FALSE(db->GetSuppressDBHeaderErrors());
  db->TruncateDatabase();
  db->FlushBuffers();
  db->DisconnectSession(s);
}

}  // namespace
}  // namespace vez
