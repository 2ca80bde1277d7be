// A commit of 3,000 rows killed at its 30th write to the database file, and
// one of the pages it added then refusing every write (or every read and
// write, as a sector a power cut left unreadable): the recovery restores the
// old images, gives back the added pages it can, leaves that one taken for a
// repair, and ends. The file opens with the rows committed before, again and
// again, and a repair in place runs. The open's sweep of pages nobody holds
// reads past a page it cannot read and gives back every other one. A page
// that refuses only reads is never given back either: no later row goes
// where it could not be read again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZDBFileFormat.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZHeldPages.h"
#include "dbengine/storage/VEZRollbackJournal.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "tests/common/PathWrappingFileSystem.h"
#include "tests/dbengine/api/SessionTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"
#include "tests/dbengine/storage/crash/harness/CrashRecorder.h"
#include "tests/dbengine/storage/crash/harness/CrashReplayer.h"

namespace vez::test {
namespace {

using platform::Variant;

constexpr int kRowsBefore = 100;
constexpr std::int32_t kSparePages = 100;

// The database file's writes and reads, seen by a test that may end the
// process at one or refuse those that touch a byte range.
class BadRangeFileSystem : public PathWrappingFileSystem {
 public:
  BadRangeFileSystem() = default;
  explicit BadRangeFileSystem(platform::FileSystem& target) : PathWrappingFileSystem(target) {}
  std::function<void()> on_database_write;
  std::int64_t bad_from = -1, bad_to = -1;
  bool reads_refused = false;
  bool writes_refused = true;
  int refusals = 0;

 private:
  std::unique_ptr<platform::File> Wrap(const std::string& path,
                                       std::unique_ptr<platform::File> file) override {
    if (!path.ends_with(".vez")) return file;
    return std::make_unique<Bad>(std::move(file), *this);
  }
  class Bad : public platform::FileWrapper {
   public:
    Bad(std::unique_ptr<platform::File> target, BadRangeFileSystem& fs)
        : FileWrapper(std::move(target)), fs_(fs) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      if (fs_.on_database_write) fs_.on_database_write();
      if (fs_.writes_refused) Check(offset, count);
      FileWrapper::WriteAt(offset, buffer, count);
    }
    void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
      if (fs_.reads_refused) Check(offset, count);
      FileWrapper::ReadAt(offset, buffer, count);
    }
    std::size_t ReadPartialAt(std::int64_t offset, void* buffer, std::size_t count) override {
      if (fs_.reads_refused) Check(offset, count);
      return FileWrapper::ReadPartialAt(offset, buffer, count);
    }

   private:
    void Check(std::int64_t offset, std::size_t count) {
      if (offset < fs_.bad_to && fs_.bad_from < offset + static_cast<std::int64_t>(count)) {
        ++fs_.refusals;
        throw platform::EOSError(EIO, "bad sector");
      }
    }
    BadRangeFileSystem& fs_;
  };
};

class TornCommitBadPageTest : public SessionLayerTest {
 protected:
  std::unique_ptr<TVEZDatabase> OpenDb(const std::string& file) {
    auto db = MakeDatabase("Db", file);
    db->SetDurability(TVEZDurability::Full);
    db->SetMultiUser(true);
    db->SetSilentMode(true);
    return db;
  }
  std::int64_t Rows(const std::string& file) {
    auto db = OpenDb(file);
    db->Open();
    TVEZTable t;
    t.SetDatabaseName("Db");
    t.SetTableName("Runs");
    t.Open();
    std::int64_t rows = 0;
    for (t.First(); !t.Eof(); t.Next())
      ++rows;
    t.Close();
    db->Close();
    return rows;
  }
  // Appends count rows to Runs in one transaction; before_commit runs just
  // before its commit.
  void AppendInOneCommit(const std::string& file, int count, const char* text,
                         const std::function<void()>& before_commit = nullptr) {
    auto db = OpenDb(file);
    db->Open();
    TVEZTable t;
    t.SetDatabaseName("Db");
    t.SetTableName("Runs");
    t.Open();
    db->StartTransaction();
    for (int i = 0; i < count; ++i)
      t.AppendRecord({Variant::Null(), Variant::FromInteger(i), Variant::FromString(text)});
    if (before_commit) before_commit();
    db->Commit();
    t.Close();
    db->Close();
  }
  // The file and journal a commit of 3,000 rows left when killed at its
  // 30th write to the file, with what the journal names. The file before
  // the commit may end in spare pages a growth took and nothing used.
  struct Torn {
    std::string file;
    std::int64_t first_page = 0, page_size = 0;
    // The pages of the file before the commit.
    std::int32_t pages_before = 0;
    std::vector<std::int32_t> added;
  };
  // A new file whose Runs holds kRowsBefore rows.
  void MakePristine(const std::string& pristine) {
    auto db = OpenDb(pristine);
    db->CreateDatabase();
    TVEZTable t;
    t.SetDatabaseName("Db");
    t.SetTableName("Runs");
    CreateOldRuns(t, kRowsBefore);
    db->Close();
    FinalizeSessionLayer();
  }
  Torn MakeTornCommit(std::int32_t spare_pages = 0) {
    Torn torn;
    const std::string pristine = Path("pristine.vez");
    MakePristine(pristine);
    {
      TVEZDiskPageManager pm;
      bool read_only = false, repair_needed = false, multi_user = true;
      pm.OpenDatabase(pristine, {}, read_only, repair_needed, false, multi_user);
      torn.first_page = pm.OffsetToFirstPage();
      torn.page_size = pm.PageSize();
      torn.pages_before = pm.DBHeader().TotalPageCount + spare_pages;
    }
    if (spare_pages > 0) {
      std::vector<std::uint8_t> bytes = ReadAll(pristine);
      TVEZDBHeader header = TVEZDBHeader::Decode(bytes.data());
      header.TotalPageCount += spare_pages;
      header.Encode(bytes.data());
      bytes.resize(static_cast<std::size_t>(torn.first_page +
                                            std::int64_t{header.TotalPageCount} * torn.page_size));
      WriteAll(pristine, bytes);
    }
    torn.file = Path("torn.vez");
    std::filesystem::copy_file(pristine, torn.file);
    EXPECT_EQ(InChild([&] {
                BadRangeFileSystem fs;
                platform::ScopedFileSystem scope(fs);
                int writes = 0;
                AppendInOneCommit(torn.file, 3000, "row", [&] {
                  // The commit's journal is written before its first database write.
                  fs.on_database_write = [&] {
                    if (++writes == 30) KillHere();
                  };
                });
              }),
              kKilledExit);
    const std::vector<std::uint8_t> bytes = ReadAll(torn.file + "-journal");
    TVEZJournalContents journal;
    EXPECT_TRUE(DecodeJournal(bytes.data(), bytes.size(), journal));
    EXPECT_TRUE(journal.IsCommit);
    torn.added = journal.AddedPages;
    return torn;
  }
  // A copy of the torn file and its journal under name.
  std::string CopyOf(const Torn& torn, const std::string& name) {
    const std::string file = Path(name);
    for (const std::string suffix : {"", "-journal"})
      std::filesystem::copy_file(torn.file + suffix, file + suffix);
    return file;
  }
  // A copy of the torn file and its journal under clean.vez, opened once
  // (the commit undone) and checked to hold the rows from before.
  std::string CleanCopyOf(const Torn& torn) {
    const std::string clean = CopyOf(torn, "clean.vez");
    EXPECT_EQ(Rows(clean), kRowsBefore);
    FinalizeSessionLayer();
    return clean;
  }
  // Makes fs refuse the torn file's page.
  static void SetBadPage(BadRangeFileSystem& fs, const Torn& torn, std::int32_t page) {
    fs.bad_from = torn.first_page + page * torn.page_size;
    fs.bad_to = fs.bad_from + torn.page_size;
  }
  // A repair in place runs and finds nothing it cannot mend.
  void ExpectRepairRuns(const std::string& file) {
    auto db = OpenDb(file);
    EXPECT_NO_THROW(EXPECT_EQ(db->RepairDatabase(), ""));
  }
  // Pages the file's maps mark in use, and the count of holders it stores.
  static std::int32_t PagesInUse(const std::string& file) {
    return static_cast<std::int32_t>(UsedPages(file).size());
  }
  static std::set<std::int32_t> UsedPages(const std::string& file) {
    TVEZDiskPageManager pm;
    Open(pm, file);
    std::set<std::int32_t> used;
    for (std::int32_t p = 0; p < pm.DBHeader().TotalPageCount; ++p)
      if (pm.FreeSpaceManager()->GetPageUsageFromPFS(p)) used.insert(p);
    return used;
  }
  static std::int32_t StoredHolderCount(const std::string& file) {
    return TVEZHeldPages::HolderCount(TVEZDBHeader::Decode(ReadAll(file).data()));
  }
};

TEST_F(TornCommitBadPageTest, AnAddedPageThatCannotBeWrittenNeverStopsTheOpenOrTheRepair) {
  const Torn torn = MakeTornCommit();
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(torn.added.size(), 10u);
  const std::int32_t bad_page = torn.added[torn.added.size() / 2];
  for (const bool reads_refused : {false, true}) {
    SCOPED_TRACE(reads_refused ? "reads and writes refused" : "writes refused");
    const std::string file = CopyOf(torn, reads_refused ? "bad_read.vez" : "bad_write.vez");
    BadRangeFileSystem fs;
    platform::ScopedFileSystem scope(fs);
    SetBadPage(fs, torn, bad_page);
    fs.reads_refused = reads_refused;
    for (int open = 0; open < 3; ++open) {
      SCOPED_TRACE("open " + std::to_string(open));
      EXPECT_NO_THROW(EXPECT_EQ(Rows(file), kRowsBefore));
    }
    EXPECT_GT(fs.refusals, 0) << "the bad page was never touched";
    ExpectRepairRuns(file);
    EXPECT_NO_THROW(EXPECT_EQ(Rows(file), kRowsBefore));
    FinalizeSessionLayer();
  }
}

// The open's sweep of pages nobody holds reads the file a run of pages at a
// time: a page that cannot be read stays in use for a repair, and every
// other page that holds nothing goes back, so no holder is left counted.
TEST_F(TornCommitBadPageTest, AnUnreadablePageKeepsOnlyItselfFromTheSweep) {
  const Torn torn = MakeTornCommit(kSparePages);
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(torn.added.size(), 10u);
  const std::string clean = CleanCopyOf(torn);
  ASSERT_FALSE(HasFailure());
  const std::int32_t clean_in_use = PagesInUse(clean);
  ASSERT_EQ(StoredHolderCount(clean), 0);
  struct Case {
    const char* name;
    std::int32_t bad_page;
  };
  const Case cases[] = {
      {"an added page of the torn commit", torn.added[torn.added.size() / 2]},
      {"a spare page past them", torn.pages_before - 1},
  };
  ASSERT_EQ(std::count(torn.added.begin(), torn.added.end(), torn.pages_before - 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = CopyOf(torn, "bad.vez");
    {
      BadRangeFileSystem fs;
      platform::ScopedFileSystem scope(fs);
      SetBadPage(fs, torn, c.bad_page);
      fs.reads_refused = true;
      for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE("open " + std::to_string(open));
        EXPECT_NO_THROW(EXPECT_EQ(Rows(file), kRowsBefore));
        EXPECT_EQ(StoredHolderCount(file), 0);
      }
      EXPECT_GT(fs.refusals, 0) << "the bad page was never read";
      FinalizeSessionLayer();
    }
    const std::int32_t in_use = PagesInUse(file);
    EXPECT_GE(in_use, clean_in_use);
    EXPECT_LE(in_use, clean_in_use + 1);
    for (const std::string suffix : {"", "-journal"})
      std::filesystem::remove(file + suffix);
  }
}

// An added page of the torn commit that refuses reads while writes work (a
// sector whose reads fail): the recovery cannot see that it holds nothing,
// so it stays in use for a repair while every other added page goes back,
// and the recovery ends. Another connection's next rows then never go into
// it: all of them read, and a repair finds nothing to mend.
TEST_F(TornCommitBadPageTest, AnAddedPageThatCannotBeReadIsNeverGivenBack) {
  const Torn torn = MakeTornCommit();
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(torn.added.size(), 10u);
  const std::string clean = CleanCopyOf(torn);
  ASSERT_FALSE(HasFailure());
  const std::int32_t clean_in_use = PagesInUse(clean);
  const std::string file = CopyOf(torn, "unreadable.vez");
  constexpr int kRowsAfter = 3000;
  BadRangeFileSystem fs;
  platform::ScopedFileSystem scope(fs);
  SetBadPage(fs, torn, torn.added[torn.added.size() / 2]);
  fs.reads_refused = true;
  fs.writes_refused = false;
  EXPECT_NO_THROW(EXPECT_EQ(Rows(file), kRowsBefore));
  EXPECT_GT(fs.refusals, 0) << "the bad page was never read";
  EXPECT_EQ(PagesInUse(file), clean_in_use + 1) << "only the unreadable page stays in use";
  AppendInOneCommit(file, kRowsAfter, "later");
  EXPECT_NO_THROW(EXPECT_EQ(Rows(file), kRowsBefore + kRowsAfter));
  ExpectRepairRuns(file);
  // The repaired file is a new one: the bad sector stayed with the old.
  fs.reads_refused = false;
  EXPECT_NO_THROW(EXPECT_EQ(Rows(file), kRowsBefore + kRowsAfter));
  FinalizeSessionLayer();
}

// A transaction's growth whose commit meets a page that refuses writes (its
// reads work) among the pages the growth added: the commit fails and is
// undone, the transaction stays open. Its rollback gives every added page
// back but that one, which stays taken for a repair; no journal is left
// that only a write to it could end. Another connection's post, the close,
// every open and a repair then work, and every power cut after the failed
// commit leaves a file that opens, with at most that page more in use.
TEST_F(TornCommitBadPageTest, AnAddedPageThatRefusesWritesCostsAtMostThatPage) {
  constexpr int kGrowth = 400;
  const std::string pristine = Path("pristine.vez");
  MakePristine(pristine);
  // The pages the growth adds: those its commit, made cleanly, leaves in use.
  const std::string grown = Path("grown.vez");
  std::filesystem::copy_file(pristine, grown);
  AppendInOneCommit(grown, kGrowth, "grown");
  FinalizeSessionLayer();
  const std::set<std::int32_t> before = UsedPages(pristine);
  std::vector<std::int32_t> added;
  for (const std::int32_t p : UsedPages(grown))
    if (!before.contains(p)) added.push_back(p);
  ASSERT_GT(added.size(), 2u);
  std::int64_t first_page = 0, page_size = 0;
  {
    TVEZDiskPageManager pm;
    Open(pm, pristine);
    first_page = pm.OffsetToFirstPage();
    page_size = pm.PageSize();
  }
  // The growth rolled back, then another connection's post of one row.
  const auto run = [&](const std::string& file, bool expect_failure) {
    auto a = OpenDb(file);
    a->Open();
    TVEZTable t;
    t.SetDatabaseName("Db");
    t.SetTableName("Runs");
    t.Open();
    a->StartTransaction();
    for (int i = 0; i < kGrowth; ++i)
      t.AppendRecord({Variant::Null(), Variant::FromInteger(i), Variant::FromString("grown")});
    if (expect_failure) {
      std::int32_t error = 0;
      try {
        a->Commit();
      } catch (const EVEZException& e) {
        error = e.NativeError();
      }
      EXPECT_NE(error, 0) << "the commit did not fail";
      EXPECT_TRUE(a->InTransaction());
    }
    EXPECT_NO_THROW(a->Rollback());
    auto b = MakeDatabase("Other", file);
    b->SetDurability(TVEZDurability::Full);
    b->SetMultiUser(true);
    b->SetSilentMode(true);
    EXPECT_NO_THROW({
      b->Open();
      TVEZTable u;
      u.SetDatabaseName("Other");
      u.SetTableName("Runs");
      u.Open();
      u.AppendRecord({Variant::Null(), Variant::FromInteger(-1), Variant::FromString("other")});
      u.Close();
    });
    EXPECT_NO_THROW({
      t.Close();
      a->Close();
    });
    EXPECT_NO_THROW(b->Close());
  };
  const std::string clean = Path("clean.vez");
  std::filesystem::copy_file(pristine, clean);
  run(clean, false);
  FinalizeSessionLayer();
  ASSERT_FALSE(HasFailure());
  const std::int32_t clean_in_use = PagesInUse(clean);
  const std::int32_t pristine_in_use = static_cast<std::int32_t>(before.size());
  int pairs = 0, wrong = 0;
  for (const std::int32_t bad_page : added) {
    SCOPED_TRACE("page " + std::to_string(bad_page) + " refuses writes");
    const std::string file = Path("bad" + std::to_string(bad_page) + ".vez");
    std::filesystem::copy_file(pristine, file);
    crash::CrashLog log;
    {
      crash::RecordingFileSystem recorder(file);
      BadRangeFileSystem fs(recorder);
      platform::ScopedFileSystem scope(fs);
      fs.bad_from = first_page + bad_page * page_size;
      fs.bad_to = fs.bad_from + page_size;
      recorder.Start();
      run(file, true);
      FinalizeSessionLayer();
      recorder.Stop();
      log = recorder.TakeLog();
      EXPECT_GT(fs.refusals, 0) << "the bad page was never written";
      for (int open = 0; open < 2; ++open)
        EXPECT_NO_THROW(EXPECT_EQ(Rows(file), kRowsBefore + 1)) << "open " << open;
      FinalizeSessionLayer();
      const std::int32_t in_use = PagesInUse(file);
      EXPECT_GE(in_use, clean_in_use);
      EXPECT_LE(in_use, clean_in_use + 1) << "at most the bad page stays taken";
      ExpectRepairRuns(file);
      EXPECT_NO_THROW(EXPECT_EQ(Rows(file), kRowsBefore + 1)) << "after the repair";
      FinalizeSessionLayer();
    }
    // Power cuts from the failed commit on, the sector as bad as before.
    const std::string check = Path("check.vez");
    crash::ReplayOptions options;
    options.subsets_per_cut = 2;
    options.seed = 5;
    const std::vector<std::size_t> commits = crash::CommitDatabaseSyncs(log);
    const std::size_t from = commits.empty() ? 0 : commits.front();
    crash::ReplayPowerCut(
        log, options, [&](const crash::PairImage& pair, const crash::CrashPoint& point) {
          if (point.op_index < from) return;
          ++pairs;
          crash::WriteImage(check, pair.files[static_cast<int>(crash::TrackedFile::kDatabase)]);
          crash::WriteImage(check + "-journal",
                            pair.files[static_cast<int>(crash::TrackedFile::kJournal)]);
          std::int64_t rows = -1;
          std::int32_t in_use = -1;
          std::string why;
          try {
            BadRangeFileSystem fs;
            platform::ScopedFileSystem scope(fs);
            fs.bad_from = first_page + bad_page * page_size;
            fs.bad_to = fs.bad_from + page_size;
            rows = Rows(check);
            FinalizeSessionLayer();
            in_use = PagesInUse(check);
          } catch (const std::exception& e) {
            why = e.what();
          }
          FinalizeSessionLayer();
          const bool sound = (rows == kRowsBefore || rows == kRowsBefore + 1) &&
                             in_use >= pristine_in_use && in_use <= clean_in_use + 1;
          if (!sound && ++wrong <= 3)
            ADD_FAILURE() << point.Describe() << ": " << rows << " rows, " << in_use
                          << " pages in use (clean " << clean_in_use << ") " << why;
        });
  }
  std::cout << "[a page refusing writes] " << added.size() << " added pages tried; " << pairs
            << " power-cut states after the failed commit, " << wrong << " wrong\n";
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace vez::test
