// A commit of 3,000 rows killed at its 30th write to the database file, and
// one of the pages it added then refusing every write (or every read and
// write, as a sector a power cut left unreadable): the recovery restores the
// old images, gives back the added pages it can, leaves that one taken for a
// repair, and ends. The file opens with the rows committed before, again and
// again, and a repair in place runs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZRollbackJournal.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "tests/common/PathWrappingFileSystem.h"
#include "tests/dbengine/api/SessionTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"

namespace vez::test {
namespace {

using platform::Variant;

constexpr int kRowsBefore = 100;

// The database file's writes and reads, seen by a test that may end the
// process at one or refuse those that touch a byte range.
class BadRangeFileSystem : public PathWrappingFileSystem {
 public:
  std::function<void()> on_database_write;
  std::int64_t bad_from = -1, bad_to = -1;
  bool reads_refused = false;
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
      Check(offset, count);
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
};

TEST_F(TornCommitBadPageTest, AnAddedPageThatCannotBeWrittenNeverStopsTheOpenOrTheRepair) {
  const std::string pristine = Path("pristine.vez");
  {
    auto db = OpenDb(pristine);
    db->CreateDatabase();
    TVEZTable t;
    t.SetDatabaseName("Db");
    t.SetTableName("Runs");
    CreateOldRuns(t, kRowsBefore);
    db->Close();
    FinalizeSessionLayer();
  }
  std::int64_t first_page = 0, page_size = 0;
  {
    TVEZDiskPageManager pm;
    bool read_only = false, repair_needed = false, multi_user = true;
    pm.OpenDatabase(pristine, {}, read_only, repair_needed, false, multi_user);
    first_page = pm.OffsetToFirstPage();
    page_size = pm.PageSize();
  }
  const std::string torn = Path("torn.vez");
  std::filesystem::copy_file(pristine, torn);
  ASSERT_EQ(
      InChild([&] {
        BadRangeFileSystem fs;
        platform::ScopedFileSystem scope(fs);
        auto db = OpenDb(torn);
        db->Open();
        TVEZTable t;
        t.SetDatabaseName("Db");
        t.SetTableName("Runs");
        t.Open();
        db->StartTransaction();
        for (int i = 0; i < 3000; ++i)
          t.AppendRecord({Variant::Null(), Variant::FromInteger(i), Variant::FromString("row")});
        // The commit's journal is written before its first database write.
        int writes = 0;
        fs.on_database_write = [&] {
          if (++writes == 30) KillHere();
        };
        db->Commit();
      }),
      kKilledExit);
  const std::vector<std::uint8_t> bytes = ReadAll(torn + "-journal");
  TVEZJournalContents journal;
  ASSERT_TRUE(DecodeJournal(bytes.data(), bytes.size(), journal));
  ASSERT_TRUE(journal.IsCommit);
  ASSERT_GT(journal.AddedPages.size(), 10u);
  const std::int32_t bad_page = journal.AddedPages[journal.AddedPages.size() / 2];
  for (const bool reads_refused : {false, true}) {
    SCOPED_TRACE(reads_refused ? "reads and writes refused" : "writes refused");
    const std::string file = Path(reads_refused ? "bad_read.vez" : "bad_write.vez");
    for (const std::string suffix : {"", "-journal"})
      std::filesystem::copy_file(torn + suffix, file + suffix);
    BadRangeFileSystem fs;
    platform::ScopedFileSystem scope(fs);
    fs.bad_from = first_page + bad_page * page_size;
    fs.bad_to = fs.bad_from + page_size;
    fs.reads_refused = reads_refused;
    for (int open = 0; open < 3; ++open) {
      SCOPED_TRACE("open " + std::to_string(open));
      EXPECT_NO_THROW(EXPECT_EQ(Rows(file), kRowsBefore));
    }
    EXPECT_GT(fs.refusals, 0) << "the bad page was never touched";
    {
      auto db = OpenDb(file);
      EXPECT_NO_THROW(EXPECT_EQ(db->RepairDatabase(), ""));
    }
    EXPECT_NO_THROW(EXPECT_EQ(Rows(file), kRowsBefore));
    FinalizeSessionLayer();
  }
}

}  // namespace
}  // namespace vez::test
