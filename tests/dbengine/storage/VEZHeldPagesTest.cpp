// Pages held outside commits (VEZHeldPages.h): each has one owner, and none
// is lost for good.
// - A commit that fails leaving a journal nothing invalidated: its added
//   pages belong to that journal's recovery, so neither the rollback nor the
//   retry hands them out beside another process that commits afterwards.
// - A close waits for the header lock another process holds, and gives its
//   reserve back.
// - A process killed among the release changes after a large drop, or with
//   a large transaction not yet committed: the next open alone takes back
//   what it held.
// - A drop whose reads fail is either not done or leaves nothing taken.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZHeldPages.h"
#include "dbengine/storage/VEZPageHeader.h"
#include "dbengine/storage/VEZRollbackJournal.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "tests/common/PathWrappingFileSystem.h"
#include "tests/common/WorkerProcess.h"
#include "tests/dbengine/storage/DiskTableTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"

namespace vez {
namespace {

using test::AddPageWith;
using test::AppendRows;
using test::InChild;
using test::KillHere;
using test::kKilledExit;
using test::MakeDatabase;
using test::MakeDataRow;
using test::Open;
using test::ScratchDir;
using test::TDiskTableEnv;
using test::TTestLocalCursor;
using test::WorkerProcess;

constexpr std::int32_t kSession = 0;

// Journal writes and syncs through one wrapper: on_write sees each write
// (offset, size, whether the journal names a commit) and on_sync each sync;
// either may fail the call (true) or end the process.
class JournalFileSystem : public test::PathWrappingFileSystem {
 public:
  std::function<bool(std::int64_t offset, std::size_t count, bool commit)> on_write;
  std::function<bool()> on_sync;

 private:
  std::unique_ptr<platform::File> Wrap(const std::string& path,
                                       std::unique_ptr<platform::File> file) override {
    if (!path.ends_with("-journal")) return file;
    return std::make_unique<Journal>(std::move(file), *this);
  }
  class Journal : public platform::FileWrapper {
   public:
    Journal(std::unique_ptr<platform::File> target, JournalFileSystem& fs)
        : FileWrapper(std::move(target)), fs_(fs) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      const auto* head = static_cast<const std::uint8_t*>(buffer);
      const bool commit =
          offset == 0 && count >= kJournalHeadSize && (GetLE<std::uint32_t>(head + 40) & 1) != 0;
      if (fs_.on_write && fs_.on_write(offset, count, commit))
        throw platform::EOSError(EIO, "injected failure");
      FileWrapper::WriteAt(offset, buffer, count);
    }
    void Sync() override {
      if (fs_.on_sync && fs_.on_sync()) throw platform::EOSError(EIO, "injected failure");
      FileWrapper::Sync();
    }

   private:
    JournalFileSystem& fs_;
  };
};

void CommitRows(TDiskTableEnv& env, TTestLocalCursor& c, int from, int count) {
  env.Session().StartTransaction();
  AppendRows(c, from, count);
  env.Db().Commit(env.Session().SessionID, false);
  env.Session().InTransaction = false;
}

// A new file (normal durability) with the tables named, each holding the
// rows given beside it, committed at once.
void MakeFile(const std::string& path, std::initializer_list<std::pair<const char*, int>> tables) {
  TDiskTableEnv env(path, true, true, TVEZDurability::Normal);
  for (const auto& [name, rows] : tables)
    env.CreateDataTable(name);
  for (const auto& [name, rows] : tables) {
    if (rows == 0) continue;
    TTestLocalCursor& c = env.Open(name);
    CommitRows(env, c, 0, rows);
    env.DropCursor(c);
  }
}

// The readings of measurement 1 in the table, in storage order.
std::vector<std::int32_t> Readings(TDiskTableEnv& env, const std::string& table) {
  TTestLocalCursor& c = env.Open(table);
  std::vector<std::int32_t> readings;
  for (const test::TDataRow& row : TDiskTableEnv::ReadAll(c))
    readings.push_back(row.ms / 1000 + (row.day - MakeDataRow(1, 0).day) * 86400);
  env.DropCursor(c);
  return readings;
}

std::vector<std::int32_t> Sequence(int count) {
  std::vector<std::int32_t> v;
  for (int i = 0; i < count; ++i)
    v.push_back(i);
  return v;
}

// Pages the maps mark in use (system pages included).
std::int32_t PagesInUse(TVEZDiskPageManager& pm) {
  pm.ReadDBHeader();
  std::int32_t used = 0;
  for (std::int32_t p = 0; p < pm.DBHeader().TotalPageCount; ++p)
    if (pm.FreeSpaceManager()->GetPageUsageFromPFS(p)) ++used;
  return used;
}

std::int32_t PagesInUse(const std::string& path) {
  TVEZDiskPageManager pm;
  Open(pm, path);
  return PagesInUse(pm);
}

// Pages taken by nothing, as a second process's walk of the tables' trees
// counts them ("LEAKED REACHED": the internal files' pages are among them).
std::int32_t TakenByNothing(const std::string& path, const std::string& tables) {
  WorkerProcess worker(VEZ_TEST_WORKER);
  worker.Ok("dbopen " + path + " 1");
  std::istringstream in(worker.Ok("pagecheck " + tables));
  std::int32_t leaked = -1;
  in >> leaked;
  worker.Ok("dbclose");
  return leaked;
}

// Opens the file as the program does (an open alone takes back what nothing
// holds) and checks that it then counts no holder, that table holds rows
// 0..rows-1 (rows < 0: not looked at), and that the pages taken by nothing in
// tables are as many as taken.
void ExpectTakenBackByAnOpen(const std::string& path, const std::string& table, int rows,
                             const std::string& tables, std::int32_t taken) {
  {
    TDiskTableEnv env(path, false, true, TVEZDurability::Normal);
    EXPECT_FALSE(env.Db().DiskPageManager()->PagesMayBeHeld());
    if (rows >= 0) {
      EXPECT_EQ(Readings(env, table), Sequence(rows));
    }
  }
  EXPECT_EQ(TakenByNothing(path, tables), taken);
}

// The rule the sweep uses, and the count's place in the header (bytes that
// files of earlier builds hold as 0): only a page that shows it holds nothing
// is taken, never one whose head is merely damaged.
TEST(VEZHeldPagesTest, TheSweepTakesOnlyPagesThatShowTheyHoldNothing) {
  constexpr std::int32_t kPageSize = 512;
  struct Row {
    const char* label;
    bool head;  // a head as a commit writes it (else zeros)
    const char* signature;
    std::int32_t state;
    std::uint16_t type;
    std::int32_t reserved_byte;  // a value put in the head's reserved tail
    bool body;                   // the data bytes written
    bool taken_by_nothing;
  };
  for (const Row& row : {
           Row{"never written", false, nullptr, 0, 0, 0, false, true},
           Row{"released", true, "VEZP", kFreedPageState, kPageTypeTableRecord, 0, true, true},
           Row{"released, never written", false, nullptr, kFreedPageState, 0, 0, false, true},
           Row{"a torn commit's, released", false, nullptr, kFreedPageState, 0, 0, true, true},
           Row{"a table's", true, "VEZP", 17, kPageTypeTableIndex, 0, true, false},
           Row{"an empty page", true, "VEZ1", 1, kPageTypeEmpty, 0, false, false},
           Row{"written, state wrapped", true, "VEZP", 0, kPageTypeTableBlob, 0, true, false},
           Row{"signature damaged", true, "VEzP", 17, kPageTypeTableRecord, 0, true, false},
           Row{"signature damaged, released", true, "VEzP", kFreedPageState, kPageTypeTableRecord,
               0, true, false},
           Row{"head zeroed", false, nullptr, 0, 0, 0, true, false},
           Row{"type damaged, released", true, "VEZP", kFreedPageState, 300, 0, true, false},
           Row{"a map's type, released", true, "VEZP", kFreedPageState, kPageTypePFS, 0, true,
               false},
           Row{"reserved bytes damaged, released", true, "VEZP", kFreedPageState,
               kPageTypeTableList, 0x40, true, false},
       }) {
    SCOPED_TRACE(row.label);
    std::vector<std::uint8_t> page(kPageSize, 0);
    if (row.head) {
      TVEZDiskPageHeaderView h(page.data());
      h.Init();
      std::memcpy(page.data(), row.signature, 4);
      h.SetPageType(row.type);
      h.SetObjectID(5);
      page[TVEZDiskPageHeaderLayout::kReserved + 3] = static_cast<std::uint8_t>(row.reserved_byte);
    }
    PutLE<std::int32_t>(page.data() + TVEZDiskPageHeaderLayout::kState, row.state);
    if (row.body) page[kPageSize - 1] = 0x5A;
    EXPECT_EQ(TVEZHeldPages::TakenByNothing(page.data(), kPageSize), row.taken_by_nothing);
  }
  TVEZDBHeader header = TVEZDBHeader::Initial();
  EXPECT_EQ(TVEZHeldPages::HolderCount(header), 0);
  TVEZHeldPages::SetHolderCount(header, 3);
  std::uint8_t raw[TVEZDBHeader::kSize];
  header.Encode(raw);
  EXPECT_EQ(GetLE<std::int32_t>(raw + 44 + TVEZHeldPages::kHolderCountOffset), 3);
  EXPECT_EQ(TVEZHeldPages::HolderCount(TVEZDBHeader::Decode(raw)), 3);
  TVEZHeldPages::SetHolderCount(header, -1);
  EXPECT_EQ(TVEZHeldPages::HolderCount(header), 0);
}

// ---------------------------------------------------------------------------

// A commit of 600 rows whose journal sync fails, and the write that would
// invalidate the journal too: a valid journal stays on disk. Rolled back or
// committed again, the pages it added are never handed out beside another
// process, which then commits 600 rows into a new table; this process then
// appends 600 rows more. Every row of both tables is read back after a
// reopen, and no page is reached twice.
TEST(VEZHeldPagesTest, AFailedCommitsHotJournalOwnsItsAddedPages) {
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "retry" : "rollback");
    ScratchDir dir;
    const std::string path = dir.Path("hot.vez");
    {
      TDiskTableEnv env(path, true, true);
      env.CreateDataTable("Mine");
    }
    int committed = 0;
    {
      JournalFileSystem fs;
      platform::ScopedFileSystem scope(fs);
      TDiskTableEnv env(path, false, true, TVEZDurability::Full);
      TTestLocalCursor& c = env.Open("Mine");
      env.Session().StartTransaction();
      AppendRows(c, 0, 600);
      bool sync_failed = false, invalidation_failed = false;
      fs.on_sync = [&] { return !sync_failed && (sync_failed = true); };
      fs.on_write = [&](std::int64_t, std::size_t count, bool) {
        return sync_failed && !invalidation_failed && count == 8 && (invalidation_failed = true);
      };
      EXPECT_THROW(env.Db().Commit(env.Session().SessionID, false), EVEZException);
      fs.on_sync = nullptr;
      fs.on_write = nullptr;
      ASSERT_TRUE(invalidation_failed);
      if (retry) {
        env.Db().Commit(env.Session().SessionID, false);
        committed = 600;
      } else {
        env.Db().Rollback(env.Session().SessionID);
      }
      env.Session().InTransaction = false;
      {
        WorkerProcess other(VEZ_TEST_WORKER);
        other.Ok("dbopen " + path + " 1 full");
        other.Ok("createdata");
        other.Ok("insert 600 1 0 600");
        other.Ok("dbclose");
      }
      CommitRows(env, c, committed, 600);
      committed += 600;
      env.DropCursor(c);
    }
    {
      TDiskTableEnv env(path, false, true);
      EXPECT_EQ(Readings(env, "Mine"), Sequence(committed));
      EXPECT_EQ(Readings(env, "Data"), Sequence(600));
    }
    WorkerProcess check(VEZ_TEST_WORKER);
    check.Ok("dbopen " + path + " 1");
    EXPECT_EQ(check.Ok("checkrows Data"), "600");
    // Raises when a page is reached twice or marked free while reached.
    check.Ok("pagecheck Mine Data");
  }
}

// A close while another process holds the header lock (here a commit of its
// that never ends until it is killed) waits for the lock and gives the reserve
// back, instead of leaving it taken by nothing.
TEST(VEZHeldPagesTest, ACloseWaitsForTheHeaderLockAndGivesItsReserveBack) {
  ScratchDir dir;
  const std::string name = dir.Path("close.vez");
  MakeDatabase(name, 0);
  std::vector<std::int32_t> committed;
  {
    TVEZDiskPageManager pm;
    Open(pm, name);
    pm.SetDurability(TVEZDurability::Normal);
    for (int i = 0; i < 40; ++i)
      committed.push_back(AddPageWith(pm, 0x31));
    pm.ApplyChanges(kSession);
    for (int i = 0; i < 20; ++i)
      AddPageWith(pm, 0x32);
    pm.CancelChanges(kSession);
    ASSERT_FALSE(pm.ReservedPages().empty());
    WorkerProcess worker(VEZ_TEST_WORKER);
    worker.Send("stallcommit " + name + " " + std::to_string(committed[0]) + " 161 1 normal");
    worker.AwaitEvent("stalled");
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      worker.Kill();
    });
    pm.CloseDatabase();
    release.join();
  }
  TVEZDiskPageManager pm;
  Open(pm, name);
  const TVEZFreeSpaceReport report = pm.FreeSpaceManager()->CheckIntegrity(committed);
  EXPECT_TRUE(report.Sound());
  EXPECT_TRUE(report.Leaked.empty()) << report.Leaked.size() << " pages taken by nothing";
  EXPECT_FALSE(pm.PagesMayBeHeld());
}

// The holder count as the file stores it.
std::int32_t StoredHolderCount(const std::string& path) {
  const std::vector<std::uint8_t> bytes = test::ReadAll(path);
  return TVEZHeldPages::HolderCount(TVEZDBHeader::Decode(bytes.data()));
}

// A holder count damaged in the file (no build stores one below 0, and none
// reaches the top) neither hides held pages from the next open alone nor
// makes a change that takes pages fail; that open stores 0 again.
TEST(VEZHeldPagesTest, ADamagedHolderCountIsSweptAndNeverStopsAChange) {
  ScratchDir dir;
  for (const std::int32_t damaged :
       {-7, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(damaged);
    const std::string name = dir.Path("count" + std::to_string(damaged) + ".vez");
    MakeDatabase(name, 0);
    {
      std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
      std::uint8_t bytes[4];
      PutLE<std::int32_t>(bytes, damaged);
      f.seekp(44 + TVEZHeldPages::kHolderCountOffset);
      f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
      ASSERT_TRUE(f.good());
    }
    {
      TVEZDiskPageManager pm;
      Open(pm, name);
      EXPECT_TRUE(pm.PagesMayBeHeld());
      pm.SetDurability(TVEZDurability::Normal);
      for (int i = 0; i < 3; ++i)
        AddPageWith(pm, 0x41);
      EXPECT_NO_THROW(pm.ApplyChanges(kSession));
      pm.CloseDatabase();
    }
    TVEZDiskPageManager pm;
    Open(pm, name);
    pm.TakeBackHeldPages([] { return true; });
    pm.CloseDatabase();
    EXPECT_EQ(StoredHolderCount(name), 0);
  }
}

// The database file (not its journal) breaks when armed: its next sync
// fails, and so does every write and sync after it, until disarmed.
class BrokenAfterSyncFileSystem : public test::PathWrappingFileSystem {
 public:
  bool armed = false;
  bool broken = false;
  // Syncs of the database file that pass while armed before one fails.
  int syncs_to_pass = 0;

 private:
  std::unique_ptr<platform::File> Wrap(const std::string& path,
                                       std::unique_ptr<platform::File> file) override {
    if (path.ends_with("-journal")) return file;
    return std::make_unique<Broken>(std::move(file), *this);
  }
  class Broken : public platform::FileWrapper {
   public:
    Broken(std::unique_ptr<platform::File> target, BrokenAfterSyncFileSystem& fs)
        : FileWrapper(std::move(target)), fs_(fs) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      if (fs_.armed && fs_.broken) throw platform::EOSError(EIO, "injected failure");
      FileWrapper::WriteAt(offset, buffer, count);
    }
    void Sync() override {
      if (fs_.armed && fs_.syncs_to_pass > 0) {
        --fs_.syncs_to_pass;
      } else if (fs_.armed) {
        fs_.broken = true;
        throw platform::EOSError(EIO, "injected failure");
      }
      FileWrapper::Sync();
    }

   private:
    BrokenAfterSyncFileSystem& fs_;
  };
};

// A commit that takes this process off the holder count writes all it has,
// then its sync fails and so does its undo: it raises (not settled), its
// journal stays, and the next operation settles it first: this process knows
// it never reached its commit point, so it is undone, count and all, never
// kept for lying whole in the file. Pages this process takes afterwards are
// counted, so a kill leaves them to the sweep of the next open; the close
// leaves no count.
TEST(VEZHeldPagesTest, ACommitSettledAfterItRaisedLeavesTheCountRight) {
  ScratchDir dir;
  const std::string name = dir.Path("count.vez");
  MakeDatabase(name, 0);
  BrokenAfterSyncFileSystem fs;
  platform::ScopedFileSystem scope{fs};
  {
    TVEZDiskPageManager pm;
    Open(pm, name);
    pm.SetDurability(TVEZDurability::Full);
    AddPageWith(pm, 0x41);
    AddPageWith(pm, 0x42);
    ASSERT_EQ(StoredHolderCount(name), 1);
    fs.armed = true;
    EXPECT_THROW(pm.ApplyChanges(kSession), EVEZException);
    fs.armed = false;
    pm.CancelChanges(kSession);
    EXPECT_FALSE(pm.SettleFailedCommit(kSession).error);
    ASSERT_EQ(StoredHolderCount(name), 1);
    AddPageWith(pm, 0x43);
    EXPECT_GE(StoredHolderCount(name), 1) << "pages held by a process the count leaves out";
    pm.ApplyChanges(kSession);
  }
  EXPECT_EQ(StoredHolderCount(name), 0);
}

// A commit that drops pages gives the reserve back with it; its sync fails
// and so does its undo, and the next taker of the header lock (another
// process's open) finds it finished and keeps it: the reserve's pages are
// free in the maps then, so this process must not hand them out any more.
TEST(VEZHeldPagesTest, AReserveACommitKeptByItsRecoveryGaveBackIsNeverHandedOut) {
  ScratchDir dir;
  const std::string name = dir.Path("reserve.vez");
  MakeDatabase(name, 0);
  BrokenAfterSyncFileSystem fs;
  platform::ScopedFileSystem scope{fs};
  TVEZDiskPageManager pm;
  Open(pm, name);
  pm.SetDurability(TVEZDurability::Full);
  std::vector<std::int32_t> committed;
  for (int i = 0; i < 100; ++i)
    committed.push_back(AddPageWith(pm, 0x51));
  pm.ApplyChanges(kSession);
  ASSERT_FALSE(pm.ReservedPages().empty());
  for (int i = 0; i < 10; ++i)
    pm.RemovePage(kSession, committed[static_cast<std::size_t>(i)]);
  fs.armed = true;
  EXPECT_THROW(pm.ApplyChanges(kSession), EVEZException);
  fs.armed = false;
  pm.CancelChanges(kSession);
  {
    TVEZDiskPageManager other;
    Open(other, name);
    ASSERT_FALSE(other.FreeSpaceManager()->GetPageUsageFromPFS(committed[0]))
        << "the recovery undid the commit";
    for (const std::int32_t page_no : pm.ReservedPages())
      EXPECT_TRUE(other.FreeSpaceManager()->GetPageUsageFromPFS(page_no))
          << "page " << page_no << " is free in the maps yet held in the reserve";
  }
  std::vector<std::int32_t> added;
  for (int i = 0; i < 50; ++i)
    added.push_back(AddPageWith(pm, 0x52));
  // The session's next commit says that its failed one was kept and that
  // nothing of this one was written; the one after writes the pages.
  try {
    pm.ApplyChanges(kSession);
    ADD_FAILURE() << "the kept commit was not said";
  } catch (const EVEZException& e) {
    EXPECT_EQ(e.NativeError(), kEarlierChangeMade) << e.what();
  }
  pm.ApplyChanges(kSession);
  std::vector<std::int32_t> all(committed.begin() + 10, committed.end());
  all.insert(all.end(), added.begin(), added.end());
  pm.ReadDBHeader();
  const TVEZFreeSpaceReport report = pm.FreeSpaceManager()->CheckIntegrity(all);
  EXPECT_TRUE(report.Sound());
}

// A drop too large for its commit: the first release change after the
// commit writes all it has, then its sync fails and so does its undo. The
// next taker of the header lock (another process's open) finds that change
// finished and keeps it, and the other process then commits pages of its
// own, some of them those the change released. This process never releases
// them again: at its close, the other process's pages stay in use.
TEST(VEZHeldPagesTest, ReleasesAChangeKeptByItsRecoveryMadeAreNeverMadeAgain) {
  ScratchDir dir;
  const std::string name = dir.Path("release.vez");
  MakeDatabase(name, 0);
  BrokenAfterSyncFileSystem fs;
  platform::ScopedFileSystem scope{fs};
  std::vector<std::int32_t> theirs;
  {
    TVEZDiskPageManager pm;
    Open(pm, name);
    pm.SetDurability(TVEZDurability::Full);
    std::vector<std::int32_t> dropped;
    for (int i = 0; i < 1200; ++i)
      dropped.push_back(AddPageWith(pm, 0x61));
    pm.ApplyChanges(kSession);
    for (const std::int32_t page_no : dropped)
      pm.RemovePage(kSession, page_no);
    fs.armed = true;
    fs.syncs_to_pass = 1;  // the commit's own
    pm.ApplyChanges(kSession);
    fs.armed = false;
    ASSERT_TRUE(fs.broken);
    ASSERT_FALSE(pm.HeldPages().FreedUnreleased().empty() && !pm.HeldPages().Lost());
    TVEZDiskPageManager other;
    Open(other, name);
    other.SetDurability(TVEZDurability::Full);
    ASSERT_FALSE(other.FreeSpaceManager()->GetPageUsageFromPFS(dropped.back()))
        << "the recovery undid the release change";
    for (int i = 0; i < 1200; ++i)
      theirs.push_back(AddPageWith(other, 0x62, kSession));
    other.ApplyChanges(kSession);
    ASSERT_NE(std::find(theirs.begin(), theirs.end(), dropped.back()), theirs.end());
    pm.CloseDatabase();
    other.CloseDatabase();
  }
  TVEZDiskPageManager pm;
  Open(pm, name);
  for (const std::int32_t page_no : theirs)
    EXPECT_TRUE(pm.FreeSpaceManager()->GetPageUsageFromPFS(page_no))
        << "page " << page_no << " of the other process was released";
  const TVEZFreeSpaceReport report = pm.FreeSpaceManager()->CheckIntegrity(theirs);
  EXPECT_TRUE(report.Sound());
}

// A table of 150,000 rows (some 3,600 pages: the drop's commit releases 1,024
// of them, changes after it the rest) dropped by a process killed at the
// start of its k-th release change after the commit; the next open (alone
// on the file) takes back what it left, so the pages taken by nothing are
// those of a drop that finished.
TEST(VEZHeldPagesTest, AKillAmongADropsReleaseChangesLeavesNothingTakenAfterTheNextOpen) {
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.vez");
  MakeFile(pristine, {{"Big", 150000}, {"Data", 500}});
  const auto drop = [](const std::string& path, int kill_at) {
    JournalFileSystem fs;
    platform::ScopedFileSystem scope(fs);
    bool after_commit = false;
    int changes = 0;
    fs.on_write = [&](std::int64_t offset, std::size_t count, bool commit) {
      if (offset != 0 || count < kJournalHeadSize) return false;
      if (commit) {
        after_commit = true;
      } else if (after_commit && ++changes == kill_at) {
        KillHere();
      }
      return false;
    };
    TDiskTableEnv env(path, false, true, TVEZDurability::Normal);
    env.Table("Big").DeleteTable(&env.NewCursor("Big"), false);
  };
  const std::string clean = dir.Path("clean.vez");
  std::filesystem::copy_file(pristine, clean);
  ASSERT_EQ(InChild([&] { drop(clean, -1); }), 0);
  const std::int32_t clean_leaked = TakenByNothing(clean, "Data");
  for (const int kill_at : {1, 2}) {
    SCOPED_TRACE(kill_at);
    const std::string path = dir.Path("killed" + std::to_string(kill_at) + ".vez");
    std::filesystem::copy_file(pristine, path);
    ASSERT_EQ(InChild([&] { drop(path, kill_at); }), kKilledExit);
    ExpectTakenBackByAnOpen(path, "Data", 500, "Data", clean_leaked);
  }
}

// The changes that release a large drop's pages after its commit all fail,
// up to and past the close (the close waits, tries and gives up): the next
// open alone takes them back.
TEST(VEZHeldPagesTest, ReleasesFailingPastTheCloseAreTakenBackByTheNextOpen) {
  ScratchDir dir;
  const std::string path = dir.Path("failing.vez");
  const std::string clean = dir.Path("clean.vez");
  for (const std::string& name : {path, clean})
    MakeFile(name, {{"Big", 80000}, {"Data", 0}});
  {
    TDiskTableEnv env(clean, false, true, TVEZDurability::Normal);
    env.Table("Big").DeleteTable(&env.NewCursor("Big"), false);
  }
  int refused = 0;
  {
    JournalFileSystem fs;
    platform::ScopedFileSystem scope(fs);
    bool after_commit = false;
    fs.on_write = [&](std::int64_t offset, std::size_t count, bool commit) {
      if (offset != 0 || count < kJournalHeadSize) return false;
      if (commit) after_commit = true;
      if (!after_commit || commit) return false;
      ++refused;
      return true;
    };
    TDiskTableEnv env(path, false, true, TVEZDurability::Normal);
    env.Table("Big").DeleteTable(&env.NewCursor("Big"), false);
    EXPECT_FALSE(env.Db().DiskPageManager()->HeldPages().FreedUnreleased().empty());
  }
  EXPECT_GE(refused, 2);
  ExpectTakenBackByAnOpen(path, "Data", -1, "Data", TakenByNothing(clean, "Data"));
}

// A process killed with 30,000 rows appended in a transaction not yet
// committed: the next open takes back the pages it had taken.
TEST(VEZHeldPagesTest, ATransactionKilledBeforeItsCommitLeavesNothingTakenAfterTheNextOpen) {
  ScratchDir dir;
  const std::string path = dir.Path("uncommitted.vez");
  MakeFile(path, {{"Data", 100}});
  const std::int32_t before = TakenByNothing(path, "Data");
  ASSERT_EQ(InChild([&] {
              TDiskTableEnv env(path, false, true, TVEZDurability::Normal);
              TTestLocalCursor& c = env.Open("Data");
              env.Session().StartTransaction();
              AppendRows(c, 100, 30000);
              KillHere();
            }),
            kKilledExit);
  ExpectTakenBackByAnOpen(path, "Data", 100, "Data", before);
}

// Pages a killed process left are taken back only by an open that has the
// file alone: while another process is connected (here one holding 3,000
// uncommitted rows' pages) an open takes nothing, and that process commits
// them whole; the next open alone takes back what the killed one left.
TEST(VEZHeldPagesTest, AnOpenBesideALiveProcessTakesNothingBack) {
  ScratchDir dir;
  const std::string path = dir.Path("beside.vez");
  MakeFile(path, {{"Data", 0}, {"Mine", 0}});
  const std::int32_t before = TakenByNothing(path, "Data Mine");
  ASSERT_EQ(InChild([&] {
              TDiskTableEnv env(path, false, true, TVEZDurability::Normal);
              TTestLocalCursor& c = env.Open("Mine");
              env.Session().StartTransaction();
              AppendRows(c, 0, 5000);
              KillHere();
            }),
            kKilledExit);
  WorkerProcess other(VEZ_TEST_WORKER);
  other.Ok("dbopen " + path + " 1 normal");
  other.Ok("begin");
  other.Ok("insert 3000");
  {
    TDiskTableEnv env(path, false, true, TVEZDurability::Normal);
    EXPECT_TRUE(env.Db().DiskPageManager()->PagesMayBeHeld());
    TTestLocalCursor& c = env.Open("Mine");
    CommitRows(env, c, 0, 2000);
    env.DropCursor(c);
  }
  other.Ok("commit");
  EXPECT_EQ(other.Ok("checkrows Data"), "3000");
  other.Ok("dbclose");
  ExpectTakenBackByAnOpen(path, "Mine", 2000, "Data Mine", before);
}

// A drop whose n-th read fails, for every read it makes: it raises and is not
// done (the table whole, every page in use as before), or it is done and
// leaves as many pages in use as a drop without failure.
TEST(VEZHeldPagesTest, ADropWithAFailingReadIsNotDoneOrLeavesNothingTaken) {
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.vez");
  MakeFile(pristine, {{"Runs", 3000}, {"Data", 0}});
  const std::int32_t in_use_before = PagesInUse(pristine);
  const std::string path = dir.Path("drop.vez");
  std::int32_t in_use_after_drop = -1;
  int reads = 0;
  {
    std::filesystem::copy_file(pristine, path);
    test::FaultFileSystem fs;
    platform::ScopedFileSystem scope(fs);
    TDiskTableEnv env(path, false, true, TVEZDurability::Normal);
    const int first = fs.plan.reads;
    env.Table("Runs").DeleteTable(&env.NewCursor("Runs"), false);
    reads = fs.plan.reads - first;
  }
  in_use_after_drop = PagesInUse(path);
  ASSERT_LT(in_use_after_drop, in_use_before - 60);
  ASSERT_GT(reads, 0);
  int raised = 0;
  for (int n = 0; n < reads; ++n) {
    SCOPED_TRACE(n);
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
    std::filesystem::copy_file(pristine, path);
    bool dropped = false;
    {
      test::FaultFileSystem fs;
      platform::ScopedFileSystem scope(fs);
      TDiskTableEnv env(path, false, true, TVEZDurability::Normal);
      fs.plan.fail_read_at = fs.plan.reads + n;
      try {
        env.Table("Runs").DeleteTable(&env.NewCursor("Runs"), false);
        dropped = true;
      } catch (const EVEZException&) {
        ++raised;
      }
      fs.plan.fail_read_at = -1;
    }
    {
      TDiskTableEnv env(path, false, true, TVEZDurability::Normal);
      std::vector<std::string> tables;
      env.Db().GetTablesList(tables);
      EXPECT_EQ(std::find(tables.begin(), tables.end(), "Runs") != tables.end(), !dropped);
      if (!dropped) {
        EXPECT_EQ(Readings(env, "Runs"), Sequence(3000));
      }
    }
    EXPECT_EQ(PagesInUse(path), dropped ? in_use_after_drop : in_use_before);
  }
  RecordProperty("reads", reads);
  RecordProperty("drops refused", raised);
  EXPECT_GT(raised, 0);
}

}  // namespace
}  // namespace vez
