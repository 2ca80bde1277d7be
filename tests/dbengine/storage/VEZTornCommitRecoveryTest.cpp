// A commit of 3,000 rows torn by a kill at its 8th, 30th or 60th write to the
// database file, and the open that recovers it cut short: killed among the
// writes that follow the undo's sync, those writes failing, or the open
// refused for a wrong password (the database is encrypted). The next open
// finds the rows and the pages in use of the file before the torn commit:
// the pages the torn commit added are never lost for good.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZDiskRecordManager.h"
#include "dbengine/storage/VEZRollbackJournal.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "tests/common/PathWrappingFileSystem.h"
#include "tests/dbengine/storage/DiskTableTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"
#include "tests/dbengine/storage/TableTestSupport.h"

namespace vez {
namespace {

using test::AppendRows;
using test::InChild;
using test::KillHere;
using test::kKilledExit;
using test::MakeDataRow;
using test::ScratchDir;
using test::TDiskTableEnv;
using test::TTestLocalCursor;

constexpr int kRowsBefore = 100;

TVEZPassword Password() {
  return TVEZPassword{"sea trial 7", craRijndael_128};
}

// Writes and syncs of the database file and its journal through one wrapper:
// on_write sees each write before it is made and fails it (EIO) when it
// answers true; on_sync sees each sync. Either may end the process.
class CutFileSystem : public test::PathWrappingFileSystem {
 public:
  std::function<bool(bool journal, std::int64_t offset, const std::uint8_t* bytes,
                     std::size_t count)>
      on_write;
  std::function<void(bool journal)> on_sync;

 private:
  std::unique_ptr<platform::File> Wrap(const std::string& path,
                                       std::unique_ptr<platform::File> file) override {
    if (!path.ends_with(".vez") && !path.ends_with(".vez-journal")) return file;
    return std::make_unique<Cut>(std::move(file), *this, path.ends_with("-journal"));
  }
  class Cut : public platform::FileWrapper {
   public:
    Cut(std::unique_ptr<platform::File> target, CutFileSystem& fs, bool journal)
        : FileWrapper(std::move(target)), fs_(fs), journal_(journal) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      if (fs_.on_write &&
          fs_.on_write(journal_, offset, static_cast<const std::uint8_t*>(buffer), count))
        throw platform::EOSError(EIO, "injected failure");
      FileWrapper::WriteAt(offset, buffer, count);
    }
    void Sync() override {
      if (fs_.on_sync) fs_.on_sync(journal_);
      FileWrapper::Sync();
    }

   private:
    CutFileSystem& fs_;
    const bool journal_;
  };
};

// The durability every open of a case uses (a test may go through several).
TVEZDurability g_durability = TVEZDurability::Normal;

// An open as the program makes it (the sweep of held pages included).
std::unique_ptr<TDiskTableEnv> OpenEnv(const std::string& path, bool create = false,
                                       const TVEZPassword& password = Password()) {
  return std::make_unique<TDiskTableEnv>(path, create, true, g_durability, 16, password);
}

// Pages the maps mark in use (system pages included).
std::int32_t PagesInUse(const std::string& path) {
  TVEZDiskPageManager pm;
  bool read_only = false, repair_needed = false, multi_user = true;
  pm.OpenDatabase(path, Password(), read_only, repair_needed, false, multi_user);
  pm.ReadDBHeader();
  std::int32_t used = 0;
  for (std::int32_t p = 0; p < pm.DBHeader().TotalPageCount; ++p)
    if (pm.FreeSpaceManager()->GetPageUsageFromPFS(p)) ++used;
  return used;
}

std::size_t RowCount(const std::string& path) {
  auto env = OpenEnv(path);
  TTestLocalCursor& c = env->Open("Data");
  const std::size_t rows = TDiskTableEnv::ReadAll(c).size();
  env->DropCursor(c);
  return rows;
}

// The rows of Data after the integrity walks of its indexes and page indexes.
std::size_t RowCountOfSoundTable(const std::string& path) {
  auto env = OpenEnv(path);
  TTestLocalCursor& c = env->Open("Data");
  {
    TVEZDiskTableData& table = env->Table("Data");
    TVEZLockGuard guard(table);
    const std::int32_t session = TVEZTableData::SessionIDOf(&c);
    test::CheckIndexIntegrity(table, session);
    table.DiskRecordManager()->RecordPageIndex().CheckIntegrity(session);
    table.DiskRecordManager()->ValidateRecordPageIndex(session);
  }
  const std::size_t rows = TDiskTableEnv::ReadAll(c).size();
  env->DropCursor(c);
  return rows;
}

// Appends 3,000 rows in one transaction and is killed before the kill_at-th
// write its commit makes to the database file (after the commit's journal).
void TearCommit(const std::string& path, int kill_at) {
  CutFileSystem fs;
  platform::ScopedFileSystem scope(fs);
  bool in_commit = false;
  int writes = 0;
  fs.on_write = [&](bool journal, std::int64_t offset, const std::uint8_t* bytes,
                    std::size_t count) {
    if (journal && offset == 0 && count >= kJournalHeadSize &&
        (GetLE<std::uint32_t>(bytes + 40) & 1) != 0)
      in_commit = true;
    if (!journal && in_commit && ++writes == kill_at) KillHere();
    return false;
  };
  auto env = OpenEnv(path);
  TTestLocalCursor& c = env->Open("Data");
  env->Session().StartTransaction();
  AppendRows(c, kRowsBefore, 3000);
  env->Db().Commit(env->Session().SessionID, false);
}

// How the recovering open is cut: its at-th write to the database file after
// the file's first sync (the undo's) is where it is killed or fails; or it is
// refused for a wrong password.
enum class Cut { kKill, kFail, kWrongPassword };

// The writes to the database file a recovering open makes after the file's
// first sync and before it invalidates the journal.
int WritesBeforeInvalidation(const std::string& path) {
  CutFileSystem fs;
  platform::ScopedFileSystem scope(fs);
  bool synced = false, invalidated = false;
  int writes = 0;
  fs.on_sync = [&](bool journal) { synced = synced || !journal; };
  fs.on_write = [&](bool journal, std::int64_t offset, const std::uint8_t*, std::size_t count) {
    if (journal && offset == 0 && count == 8) invalidated = true;
    if (!journal && synced && !invalidated) ++writes;
    return false;
  };
  OpenEnv(path);
  return writes;
}

void RecoverCut(const std::string& path, Cut cut, int at) {
  CutFileSystem fs;
  platform::ScopedFileSystem scope(fs);
  bool synced = false, failed = false;
  int writes = 0;
  fs.on_sync = [&](bool journal) { synced = synced || !journal; };
  fs.on_write = [&](bool journal, std::int64_t, const std::uint8_t*, std::size_t) {
    if (journal || !synced || ++writes != at) return false;
    if (cut == Cut::kKill) KillHere();
    failed = cut == Cut::kFail;
    return failed;
  };
  if (cut == Cut::kWrongPassword) {
    try {
      OpenEnv(path, false, TVEZPassword{"sea trial 8", craRijndael_128});
      ADD_FAILURE() << "a wrong password opened the database";
    } catch (const EVEZException& e) {
      EXPECT_EQ(e.NativeError(), 30445);
    }
    return;
  }
  try {
    OpenEnv(path);
  } catch (const EVEZException&) {
    // The failed write's: the recovery stays for the next open.
  }
  if (cut == Cut::kFail) {
    EXPECT_TRUE(failed) << "the open made no such write";
  }
}

// A new encrypted file whose Data table holds kRowsBefore rows.
void MakePristine(const std::string& path) {
  auto env = OpenEnv(path, true);
  env->CreateDataTable();
  TTestLocalCursor& c = env->Open("Data");
  env->Session().StartTransaction();
  AppendRows(c, 0, kRowsBefore);
  env->Db().Commit(env->Session().SessionID, false);
  env->Session().InTransaction = false;
  env->DropCursor(c);
}

// Each cut of the recovery of commits torn at three points, under the
// durability of the case.
void CutShortRecoveries() {
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.vez");
  MakePristine(pristine);
  const std::int32_t in_use_before = PagesInUse(pristine);
  // at below 0 counts back from the journal's invalidation (-1: the last
  // write before it); a case with no such write is left out.
  struct CutCase {
    const char* label;
    Cut cut;
    int at;
  };
  const CutCase cuts[] = {
      {"killed at the first write after the undo", Cut::kKill, 1},
      {"killed at the last write before the invalidation", Cut::kKill, -1},
      {"killed at the third last write before the invalidation", Cut::kKill, -3},
      {"the first write after the undo fails", Cut::kFail, 1},
      {"the last write before the invalidation fails", Cut::kFail, -1},
      {"refused for a wrong password", Cut::kWrongPassword, 0}};
  for (const int kill_at : {8, 30, 60}) {
    SCOPED_TRACE("commit killed at its write " + std::to_string(kill_at));
    const std::string torn = dir.Path("torn" + std::to_string(kill_at) + ".vez");
    std::filesystem::copy_file(pristine, torn);
    ASSERT_EQ(InChild([&] { TearCommit(torn, kill_at); }), kKilledExit);
    const std::string path = dir.Path("cut.vez");
    const auto copy_torn = [&] {
      for (const std::string suffix : {"", "-journal"})
        std::filesystem::copy_file(torn + suffix, path + suffix,
                                   std::filesystem::copy_options::overwrite_existing);
    };
    copy_torn();
    const int before_invalidation = WritesBeforeInvalidation(path);
    for (const CutCase& cut : cuts) {
      SCOPED_TRACE(cut.label);
      const int at = cut.at < 0 ? before_invalidation + 1 + cut.at : cut.at;
      if (cut.cut != Cut::kWrongPassword && at < 1) continue;
      copy_torn();
      if (cut.cut == Cut::kKill) {
        EXPECT_EQ(InChild([&] { RecoverCut(path, cut.cut, at); }), kKilledExit);
      } else {
        RecoverCut(path, cut.cut, at);
      }
      // A normal open, then the file as it left it.
      EXPECT_EQ(RowCount(path), static_cast<std::size_t>(kRowsBefore));
      EXPECT_EQ(PagesInUse(path), in_use_before);
    }
  }
}

TEST(VEZTornCommitRecoveryTest, ARecoveryCutShortLosesNoPageOfTheTornCommit) {
  for (const TVEZDurability durability : {TVEZDurability::Normal, TVEZDurability::Full}) {
    SCOPED_TRACE(durability == TVEZDurability::Full ? "full durability" : "normal durability");
    g_durability = durability;
    CutShortRecoveries();
  }
  g_durability = TVEZDurability::Normal;
}

// An open refused for a wrong password writes nothing, even with a torn
// commit waiting for its recovery: the file and its journal stay as the kill
// left them, and the next open recovers the commit whole.
TEST(VEZTornCommitRecoveryTest, AWrongPasswordOpenLeavesATornCommitUntouched) {
  ScratchDir dir;
  const std::string pristine = dir.Path("pristine.vez");
  MakePristine(pristine);
  const std::int32_t in_use_before = PagesInUse(pristine);
  const std::string path = dir.Path("torn.vez");
  std::filesystem::copy_file(pristine, path);
  ASSERT_EQ(InChild([&] { TearCommit(path, 30); }), kKilledExit);
  const std::vector<std::uint8_t> file = test::ReadAll(path);
  const std::vector<std::uint8_t> journal = test::ReadAll(path + "-journal");
  try {
    OpenEnv(path, false, TVEZPassword{"sea trial 8", craRijndael_128});
    ADD_FAILURE() << "a wrong password opened the database";
  } catch (const EVEZException& e) {
    EXPECT_EQ(e.NativeError(), 30445);
  }
  EXPECT_TRUE(test::ReadAll(path) == file) << "the refused open wrote the file";
  EXPECT_TRUE(test::ReadAll(path + "-journal") == journal) << "it wrote the journal";
  EXPECT_EQ(RowCount(path), static_cast<std::size_t>(kRowsBefore));
  EXPECT_EQ(PagesInUse(path), in_use_before);
}

// Where a closed file's header places its pages and its lock bytes, and
// its geometry, as an open reads them.
struct HeaderLayout {
  std::int32_t page_size = 0;
  std::uint16_t pages_per_extent = 0;
  std::int64_t first_page = 0, locked_bytes = 0;
};

HeaderLayout LayoutOf(const std::string& path) {
  TVEZDiskPageManager pm;
  bool read_only = false, repair_needed = false, multi_user = true;
  pm.OpenDatabase(path, Password(), read_only, repair_needed, false, multi_user);
  return {pm.PageSize(), pm.DBHeader().PageCountInExtent, pm.OffsetToFirstPage(),
          pm.OffsetToLockedBytes()};
}

// An open refused beside a torn commit's journal wrote neither the file nor
// the journal.
void ExpectUnwritten(const std::string& path, const std::vector<std::uint8_t>& bytes,
                     const std::vector<std::uint8_t>& journal) {
  EXPECT_TRUE(test::ReadAll(path + "-journal") == journal) << "the refused open wrote the journal";
  EXPECT_TRUE(test::ReadAll(path) == bytes) << "the refused open wrote the file";
}

// With the file's bytes put back, the next open undoes the torn commit.
void ExpectPutBackUndoesTheCommit(const std::string& path, const std::vector<std::uint8_t>& file,
                                  std::int32_t in_use_before) {
  test::WriteAll(path, file);
  EXPECT_NO_THROW(EXPECT_EQ(RowCountOfSoundTable(path), static_cast<std::size_t>(kRowsBefore)));
  EXPECT_EQ(PagesInUse(path), in_use_before);
}

// Maps the recovery cannot read as maps (the old image of the first
// free-space page in the torn commit's journal, damaged): no retry would mend
// them, so the release is left out (its pages stay taken for a repair to
// find) and the recovery ends; every open succeeds with the commit undone.
TEST(VEZTornCommitRecoveryTest, DamagedMapsLeaveTheFileOpeningWithTheTornCommitUndone) {
  ScratchDir dir;
  const std::string path = dir.Path("damaged.vez");
  MakePristine(path);
  const std::int64_t first_page = LayoutOf(path).first_page;
  ASSERT_EQ(InChild([&] { TearCommit(path, 30); }), kKilledExit);
  std::vector<std::uint8_t> bytes = test::ReadAll(path + "-journal");
  TVEZJournalContents journal;
  ASSERT_TRUE(DecodeJournal(bytes.data(), bytes.size(), journal));
  ASSERT_FALSE(journal.AddedPages.empty());
  bool damaged = false;
  for (TVEZJournalRecord& r : journal.Records) {
    if (r.Kind != TVEZJournalRecordKind::Page || r.Offset != first_page) continue;
    PutLE<std::uint16_t>(r.OldImage.data() + TVEZDiskPageHeaderLayout::kPageType, kPageTypeEmpty);
    damaged = true;
  }
  ASSERT_TRUE(damaged) << "the torn commit journaled no free-space page";
  bytes = EncodeJournal(journal);
  test::WriteAll(path + "-journal", bytes);
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    EXPECT_NO_THROW(EXPECT_EQ(RowCount(path), static_cast<std::size_t>(kRowsBefore)));
  }
}

// A damaged lock-byte size in the header records (a value no sound file
// has): the open is refused for it and leaves the torn commit's journal as it
// was, since a damaged header of this file is no sign that the journal is
// another file's. With the bytes put back the next open undoes the commit.
TEST(VEZTornCommitRecoveryTest, AnOpenRefusedForItsHeaderLeavesTheJournalToUndoTheCommit) {
  ScratchDir dir;
  const std::string path = dir.Path("torn.vez");
  MakePristine(path);
  const std::int32_t in_use_before = PagesInUse(path);
  const std::int64_t locked_bytes = LayoutOf(path).locked_bytes;
  ASSERT_EQ(InChild([&] { TearCommit(path, 30); }), kKilledExit);
  const std::vector<std::uint8_t> journal = test::ReadAll(path + "-journal");
  const std::vector<std::uint8_t> file = test::ReadAll(path);
  for (const std::int16_t damaged : {std::int16_t{0}, std::int16_t{-1}}) {
    SCOPED_TRACE(damaged);
    std::vector<std::uint8_t> bytes = file;
    PutLE<std::int16_t>(bytes.data() + locked_bytes, damaged);
    test::WriteAll(path, bytes);
    try {
      OpenEnv(path);
      ADD_FAILURE() << "a damaged lock-byte size opened";
    } catch (const EVEZException& e) {
      EXPECT_EQ(e.NativeError(), 20237);
    }
    ExpectUnwritten(path, bytes, journal);
  }
  test::WriteAll(path, file);
  EXPECT_EQ(RowCount(path), static_cast<std::size_t>(kRowsBefore));
  EXPECT_EQ(PagesInUse(path), in_use_before);
}

// Each byte of the header record with its lowest or highest bit flipped,
// beside a torn commit's journal: an open refused for it writes neither the
// file nor the journal, and with the byte put back the next open undoes the
// commit. (A flip the open accepts is not looked at: that header matches no
// state the journal knows.)
TEST(VEZTornCommitRecoveryTest, EachRefusingByteOfTheHeaderLeavesTheJournalToUndoTheCommit) {
  ScratchDir dir;
  const std::string torn = dir.Path("torn.vez");
  MakePristine(torn);
  const std::int32_t in_use_before = PagesInUse(torn);
  ASSERT_EQ(InChild([&] { TearCommit(torn, 30); }), kKilledExit);
  const std::vector<std::uint8_t> file = test::ReadAll(torn);
  const std::vector<std::uint8_t> journal = test::ReadAll(torn + "-journal");
  const std::string path = dir.Path("flipped.vez");
  int refused = 0;
  for (std::int32_t at = 0; at < TVEZDBHeader::kSize; ++at) {
    for (const std::uint8_t bit : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
      SCOPED_TRACE("byte " + std::to_string(at) + ", bit " + std::to_string(bit));
      std::vector<std::uint8_t> bytes = file;
      bytes[static_cast<std::size_t>(at)] ^= bit;
      test::WriteAll(path, bytes);
      test::WriteAll(path + "-journal", journal);
      try {
        OpenEnv(path);
        continue;
      } catch (const std::exception&) {
        ++refused;
      }
      ExpectUnwritten(path, bytes, journal);
      ExpectPutBackUndoesTheCommit(path, file, in_use_before);
    }
  }
  // The signature alone refuses 32 of the flips.
  EXPECT_GE(refused, 32);
}

// A header whose geometry or version is not this file's beside a torn
// commit's journal: a page size, an extent or a record size the engine never
// writes, or one it writes for other files only (the journal's header is this
// file's), or a version no change of the file writes. Every
// open, a reader's too, is refused for it and writes neither the file nor the
// journal; with the bytes put back the next open undoes the commit. (A reader
// refuses a page size that the file is too short for as such: it never asks
// whether a torn change explains the length.)
TEST(VEZTornCommitRecoveryTest, AGeometryNotTheFilesLeavesTheJournalToUndoTheCommit) {
  ScratchDir dir;
  const std::string torn = dir.Path("torn.vez");
  MakePristine(torn);
  const std::int32_t in_use_before = PagesInUse(torn);
  const HeaderLayout layout = LayoutOf(torn);
  ASSERT_EQ(layout.page_size, 4096);
  ASSERT_EQ(layout.pages_per_extent, 8);
  const std::int64_t locked_bytes = layout.locked_bytes;
  ASSERT_EQ(InChild([&] { TearCommit(torn, 58); }), kKilledExit);
  const std::vector<std::uint8_t> file = test::ReadAll(torn);
  const std::vector<std::uint8_t> journal = test::ReadAll(torn + "-journal");
  const struct {
    const char* field;
    std::int64_t at;
    std::uint16_t value;
    std::int32_t error;
    std::int32_t reader_error = error;
  } rows[] = {
      {"page size", 26, 4095, 10480},
      {"page size", 26, 2048, 10480},
      {"page size", 26, 1024, 10480},
      {"page size", 26, 1023, 10480},
      {"page size", 26, 512, 10480},
      {"page size", 26, 280, 10480},
      {"page size", 26, 76, 10480},
      {"page size", 26, 41, 10480},
      {"page size", 26, 40, 10480},
      {"page size", 26, 0, 10480},
      {"page size", 26, 8192, 10480, 10479},
      {"page size", 26, 65535, 10480, 10479},
      {"pages per extent", 28, 7, 10480},
      {"pages per extent", 28, 1, 10480},
      {"pages per extent", 28, 16, 10480},
      {"pages per extent", 28, 0, 10480},
      {"header size", 16, 77, 10480},
      {"header size", 16, 75, 10480},
      {"header size", 16, 356, 10480},
      {"lock-byte size", locked_bytes, 21, 20237},
      {"lock-byte size", locked_bytes, 24, 20237},
      {"lock-byte size", locked_bytes, 19, 20237},
      // Top bytes of the version (7.5): 2.5, 8 and a NaN.
      {"version", 24, 0x4004, 20237},
      {"version", 24, 0x4020, 20237},
      {"version", 24, 0xFFFF, 20237},
  };
  const std::string path = dir.Path("damaged.vez");
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.field) + " " + std::to_string(row.value));
    std::vector<std::uint8_t> bytes = file;
    PutLE<std::uint16_t>(bytes.data() + row.at, row.value);
    test::WriteAll(path, bytes);
    test::WriteAll(path + "-journal", journal);
    for (const bool read_only : {true, false}) {
      SCOPED_TRACE(read_only ? "read only" : "read and write");
      std::int32_t error = 0;
      try {
        if (read_only) {
          TVEZDiskPageManager pm;
          bool ro = true, repair_needed = false, multi_user = true;
          pm.OpenDatabase(path, Password(), ro, repair_needed, false, multi_user);
        } else {
          OpenEnv(path);
        }
      } catch (const EVEZException& e) {
        error = e.NativeError();
      }
      EXPECT_EQ(error, read_only ? row.reader_error : row.error);
      ExpectUnwritten(path, bytes, journal);
    }
    ExpectPutBackUndoesTheCommit(path, file, in_use_before);
  }
}

// A header damaged in two fields beside a torn commit's journal: its page
// size changed and its page count changed with it, so that the file still
// holds the pages it counts. That header matches no image the journal knows,
// so the journal reads as another file's, yet the open is refused at the
// pages the header places. The refused open writes neither the file nor the
// journal; with the bytes put back the next open undoes the commit and reads
// every committed row.
TEST(VEZTornCommitRecoveryTest, AHeaderDamagedInTwoFieldsLeavesTheJournalToUndoTheCommit) {
  ScratchDir dir;
  const std::string torn = dir.Path("torn.vez");
  MakePristine(torn);
  const std::int32_t in_use_before = PagesInUse(torn);
  ASSERT_EQ(LayoutOf(torn).page_size, 4096);
  ASSERT_EQ(InChild([&] { TearCommit(torn, 58); }), kKilledExit);
  const std::vector<std::uint8_t> file = test::ReadAll(torn);
  const std::vector<std::uint8_t> journal = test::ReadAll(torn + "-journal");
  const std::int32_t count = GetLE<std::int32_t>(file.data() + 30);
  const struct {
    std::uint16_t page_size;
    std::int32_t page_count;
  } rows[] = {{2048, count * 2}, {1024, count * 4}, {8192, count / 2}};
  const std::string path = dir.Path("damaged.vez");
  for (const auto& row : rows) {
    SCOPED_TRACE("page size " + std::to_string(row.page_size) + ", " +
                 std::to_string(row.page_count) + " pages");
    std::vector<std::uint8_t> bytes = file;
    PutLE<std::uint16_t>(bytes.data() + 26, row.page_size);
    PutLE<std::int32_t>(bytes.data() + 30, row.page_count);
    test::WriteAll(path, bytes);
    test::WriteAll(path + "-journal", journal);
    try {
      OpenEnv(path);
      ADD_FAILURE() << "the damaged header opened";
    } catch (const EVEZException& e) {
      EXPECT_NE(e.NativeError(), 0) << e.what();
    }
    ExpectUnwritten(path, bytes, journal);
    ExpectPutBackUndoesTheCommit(path, file, in_use_before);
  }
}

}  // namespace
}  // namespace vez
