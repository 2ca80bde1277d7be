// Faults outside a commit: a failed header read or a failed growth while a
// page is handed out must leave a file that opens with counters its maps
// agree with, and a foreign file too short for a header is refused as one.
// A full disk is met when the file grows, never by a write into it, and a
// create it stops leaves no file under the name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZDBFileFormat.h"
#include "dbengine/storage/VEZDatabaseFile.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZPageHeader.h"
#include "dbengine/storage/VEZRollbackJournal.h"
#include "tests/common/NativeError.h"
#include "tests/common/SmallDisk.h"
#include "tests/dbengine/storage/DiskTableTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"

using vez::test::NativeErrorOf;

namespace vez {
namespace {

using test::AddPageWith;
using test::FaultFileSystem;
using test::Open;
using test::ReadAll;
using test::ScratchDir;
using test::WriteAll;

constexpr std::int32_t kSession = 0;

// Fails every read of exactly fail_count bytes at fail_offset while armed.
struct ReadFault {
  bool armed = false;
  std::int64_t fail_offset = 0;
  std::size_t fail_count = 0;
};

class ReadFaultFile : public platform::FileWrapper {
 public:
  ReadFaultFile(std::unique_ptr<platform::File> target, ReadFault& fault)
      : FileWrapper(std::move(target)), fault_(fault) {}
  void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
    if (fault_.armed && offset == fault_.fail_offset && count == fault_.fail_count)
      throw platform::EOSError(EIO, "injected read failure");
    FileWrapper::ReadAt(offset, buffer, count);
  }

 private:
  ReadFault& fault_;
};

class ReadFaultFileSystem : public platform::FileSystemWrapper {
 public:
  ReadFaultFileSystem() : FileSystemWrapper(platform::PosixFileSystem()) {}
  ReadFault fault;
  std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::FileAccess access,
                                           platform::FileShare share) override {
    return std::make_unique<ReadFaultFile>(FileSystemWrapper::OpenFile(path, access, share), fault);
  }
};

std::string MakeDatabase(const ScratchDir& dir, int pages) {
  const std::string name = dir.Path("f.vez");
  test::MakeDatabase(name, pages, 1, 512, 2);
  return name;
}

TEST(VEZDiskFaultTest, FailedHeaderReadNeverWritesABlankHeader) {
  ScratchDir dir;
  const std::string name = MakeDatabase(dir, 3);
  const auto before = ReadAll(name);
  ReadFaultFileSystem fs;
  platform::ScopedFileSystem scope(fs);
  {
    TVEZDiskPageManager pm;
    // Single-user the header is read from the file; multi-user it is read
    // through the mapped header under its lock, which no read fault reaches.
    Open(pm, name, /*exclusive=*/false, /*multi_user=*/false);
    fs.fault = {true, 0, TVEZDBHeader::kSize};
    // Handing out a page and giving one back both start by reading the header.
    EXPECT_EQ(NativeErrorOf([&] { pm.AddPage(kSession, kPageTypeTableRecord); }), 10464);
    EXPECT_EQ(NativeErrorOf([&] { pm.FreeSpaceManager()->FreePage(3); }), 10464);
    EXPECT_EQ(pm.LockDBHeaderCount(), 0);
    // The copy in memory is still the header it was.
    EXPECT_TRUE(pm.DBHeader().HasSignature());
    EXPECT_EQ(pm.DBHeader().PageSize, 512);
    fs.fault.armed = false;
    pm.CancelChanges(kSession);
  }
  EXPECT_EQ(ReadAll(name), before);
  TVEZDiskPageManager pm;
  Open(pm, name);
  EXPECT_EQ(pm.DBHeader().TotalPageCount, TVEZDBHeader::Decode(before.data()).TotalPageCount);
}

// A page hand-out that grows the file fails at each write of the first
// growth, and at the truncate of a later one: the file still opens, its
// counters fit its size, and the next hand-out works.
TEST(VEZDiskFaultTest, FailedGrowthLeavesCountersTheFileHolds) {
  ScratchDir dir;
  const std::string golden_name = MakeDatabase(dir, 0);
  const auto golden = ReadAll(golden_name);
  for (const bool first_growth : {true, false}) {
    // First growth: truncate, two new maps, their bits, the page's bits, the
    // header.
    for (int fail_at = 0; fail_at < (first_growth ? 8 : 1); ++fail_at) {
      SCOPED_TRACE(testing::Message() << "first growth " << first_growth << ", step " << fail_at);
      const std::string name = dir.Path("g.vez");
      WriteAll(name, golden);
      std::int32_t kept = -1;
      {
        FaultFileSystem fs;
        platform::ScopedFileSystem scope(fs);
        TVEZDiskPageManager pm;
        Open(pm, name);
        if (!first_growth) {
          // Fill the file so that the next page makes it grow again.
          kept = AddPageWith(pm, 0x5A);
          while (pm.DBHeader().LastUsedPageNo + 1 < pm.DBHeader().TotalPageCount)
            AddPageWith(pm, 0x5B);
          pm.ApplyChanges(kSession);
        }
        fs.plan = {};
        fs.plan.fail_at = fail_at;
        try {
          AddPageWith(pm, 0x77);
        } catch (const EVEZException& e) {
          EXPECT_NE(std::string(e.what()).find("injected failure"), std::string::npos) << e.what();
        }
        fs.plan.fail_at = -1;
        pm.CancelChanges(kSession);
      }
      TVEZDiskPageManager pm;
      EXPECT_FALSE(Open(pm, name).repair_needed);
      const TVEZDBHeader& h = pm.DBHeader();
      EXPECT_LT(h.LastUsedPageNo, h.TotalPageCount);
      const std::int32_t next = AddPageWith(pm, 0x66);
      EXPECT_FALSE(pm.FreeSpaceManager()->IsSystemPage(next));
      EXPECT_NE(next, kept);
      pm.ApplyChanges(kSession);
      pm.CloseDatabase();
      Open(pm, name);
      TVEZPage* p = pm.GetPage(kSession, next, kPageTypeTableRecord, true);
      EXPECT_EQ(p->PageData()[0], 0x66);
      pm.PutPage(p);
      if (kept >= 0) {
        p = pm.GetPage(kSession, kept, kPageTypeTableRecord, true);
        EXPECT_EQ(p->PageData()[0], 0x5A);
        pm.PutPage(p);
      }
    }
  }
}

// The smallest pages with two pages per extent: PFS pages at 0, 336, ...
// (42 data bytes address 336 pages) and EAM pages right after them. A
// hand-out that grows the file past 336 pages creates the maps at 336 and
// 337; it fails at each of its writes in turn. Whatever is left, no map page
// is ever handed out and every map page inside the file keeps its type and
// its bit.
TEST(VEZDiskFaultTest, FailedGrowthIntoNewMapsNeverHandsOutAMapPage) {
  ScratchDir dir;
  const std::string golden_name = dir.Path("maps.vez");
  constexpr std::int32_t kNextMaps = (kSmallestPageSize - TVEZDiskPageHeaderLayout::kSize) * 8;
  {
    TVEZDiskPageManager pm;
    pm.CreateAndOpenDatabase(golden_name, {}, kSmallestPageSize, 2);
    const TVEZDBHeader& h = pm.DBHeader();
    while (!(h.LastUsedPageNo + 1 == h.TotalPageCount &&
             h.TotalPageCount > kNextMaps - std::max(h.TotalPageCount / 10, 2))) {
      // A page a commit: one change takes its pages in growing runs.
      AddPageWith(pm, 1);
      pm.ApplyChanges(kSession);
    }
    ASSERT_LT(h.TotalPageCount, kNextMaps);
  }
  const auto golden = ReadAll(golden_name);
  // Truncate, two new maps, the EAM page's bit, the new PFS page's extent,
  // the page's bit and extent (both in the old maps), the header.
  for (int fail_at = 0; fail_at < 8; ++fail_at) {
    SCOPED_TRACE(fail_at);
    const std::string name = dir.Path("run.vez");
    WriteAll(name, golden);
    {
      FaultFileSystem fs;
      platform::ScopedFileSystem scope(fs);
      TVEZDiskPageManager pm;
      Open(pm, name);
      fs.plan.fail_at = fail_at;
      EXPECT_NE(NativeErrorOf([&] { AddPageWith(pm, 2); }), 0);
      fs.plan.fail_at = -1;
      pm.CancelChanges(kSession);
    }
    TVEZDiskPageManager pm;
    EXPECT_FALSE(Open(pm, name).repair_needed);
    EXPECT_LT(pm.DBHeader().LastUsedPageNo, pm.DBHeader().TotalPageCount);
    std::set<std::int32_t> handed;
    for (int i = 0; i < 20; ++i) {
      std::int32_t no = -1;
      // A page marked used by the failed call may be refused once.
      if (NativeErrorOf([&] { no = AddPageWith(pm, 3); }) != 0) continue;
      EXPECT_FALSE(pm.FreeSpaceManager()->IsSystemPage(no)) << no;
      EXPECT_TRUE(handed.insert(no).second) << no;
    }
    EXPECT_GE(handed.size(), 19u);
    pm.ApplyChanges(kSession);
    ASSERT_GT(pm.DBHeader().TotalPageCount, kNextMaps + 2);
    for (const auto& [map_page, type] :
         {std::pair{0, kPageTypePFS}, std::pair{1, kPageTypeEAM},
          std::pair{kNextMaps, kPageTypePFS}, std::pair{kNextMaps + 1, kPageTypeEAM}}) {
      SCOPED_TRACE(map_page);
      std::uint8_t raw[2];
      pm.ReadPageRegion(raw, map_page, 8, 2);
      EXPECT_EQ(GetLE<std::uint16_t>(raw), type);
      EXPECT_TRUE(pm.FreeSpaceManager()->GetPageUsageFromPFS(map_page));
    }
  }
}

TEST(VEZDiskFaultTest, FilesTooShortForAHeaderAreForeign) {
  ScratchDir dir;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{75}}) {
    SCOPED_TRACE(size);
    const std::string name = dir.Path("short.vez");
    WriteAll(name, std::vector<std::uint8_t>(size, 'q'));
    TVEZDiskPageManager pm;
    EXPECT_EQ(NativeErrorOf([&] { Open(pm, name); }), 10470);
    pm.CloseDatabase();
    EXPECT_EQ(ReadAll(name), std::vector<std::uint8_t>(size, 'q'));
  }
}

// The 10470 text shows the bytes found, escaped, so a 0 byte never cuts it;
// a file shorter than a signature shows only what it holds.
TEST(VEZDiskFaultTest, AForeignFileIsReportedWithItsBytesEscaped) {
  ScratchDir dir;
  std::vector<std::uint8_t> zero_inside(100, 'x');
  std::memcpy(zero_inside.data(), kDBSignature, kDBSignatureSize);
  zero_inside[8] = 0;
  std::vector<std::uint8_t> short_file = {'V', 'O', 0, '\\', 0x7F};
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string found;
  } cases[] = {
      {"empty", {}, ""},
      {"zeros", std::vector<std::uint8_t>(100, 0),
       [] {
         std::string s;
         for (int i = 0; i < 16; ++i)
           s += "\\x00";
         return s;
       }()},
      {"a 0 inside the signature", zero_inside, "VOZ0ERIZ\\x00DORAVOV"},
      {"short", short_file, "VO\\x00\\x5C\\x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.Path("foreign.vez");
    WriteAll(name, c.bytes);
    TVEZDiskPageManager pm;
    std::string message;
    try {
      Open(pm, name);
    } catch (const EVEZException& e) {
      EXPECT_EQ(e.NativeError(), 10470);
      message = e.what();
    }
    pm.CloseDatabase();
    EXPECT_NE(message.find("Found signature: '" + c.found + "', expected: '" +
                           std::string(kDBSignature) + "'"),
              std::string::npos)
        << message;
  }
}

// Every file in dir, by name.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void CreateWhole(const std::string& name) {
  TVEZDiskDatabaseData db(name);
  db.SetPageSize(4096);
  db.SetPageCountInExtent(8);
  db.SetDurability(TVEZDurability::Full);
  db.CreateDatabase();
}

// A full disk at any write or sync of a create: the create raises and leaves
// nothing under the name, or it has ended and the file opens; either way, with
// room again, the name opens or is created and opens.
TEST(VEZDiskFaultTest, ACreateStoppedByAFullDiskLeavesNoFileUnderTheName) {
  ScratchDir dir;
  const std::string name = dir.Path("log.vez");
  int mutations = 0;
  {
    FaultFileSystem counting;
    platform::ScopedFileSystem installed(counting);
    CreateWhole(name);
    mutations = counting.plan.mutations;
  }
  ASSERT_GT(mutations, 3);
  int refused = 0;
  for (int n = 0; n < mutations; ++n) {
    SCOPED_TRACE(n);
    std::filesystem::remove(name);
    std::int32_t error = 0;
    {
      FaultFileSystem full;
      full.plan.fail_at = n;
      full.plan.error = ENOSPC;
      full.plan.sticky = true;
      platform::ScopedFileSystem installed(full);
      error = NativeErrorOf([&] { CreateWhole(name); });
      EXPECT_TRUE(full.plan.failed);
    }
    if (error != 0) {
      ++refused;
      EXPECT_FALSE(std::filesystem::exists(name)) << error;
      CreateWhole(name);
    }
    for (const std::string& file : FilesIn(dir.Dir()))
      EXPECT_EQ(file.find(".new-"), std::string::npos) << file;
    TVEZDiskPageManager pm;
    EXPECT_EQ(NativeErrorOf([&] { Open(pm, name); }), 0);
    pm.CloseDatabase();
  }
  EXPECT_GT(refused, 0);
}

// The full-disk fault refuses what a real full disk refuses: a write or an
// allocation into bytes the file has not taken, through any of its handles.
TEST(VEZDiskFaultTest, TheFullDiskFaultRefusesWritesIntoSpaceTheFileNeverTook) {
  ScratchDir dir;
  const std::string name = dir.Path("f");
  FaultFileSystem fs;
  fs.plan.error = ENOSPC;
  fs.plan.sticky = true;
  platform::ScopedFileSystem installed(fs);
  auto f = fs.CreateFile(name, platform::FileShare::kDenyNone);
  const std::vector<char> bytes(4096, 'b');
  f->WriteAt(0, bytes.data(), 100);
  f->Truncate(8192);
  f->Allocate(8192, 4096);
  fs.plan.failed = true;  // the disk is full from here on
  const auto error_of = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const platform::EOSError& e) {
      return e.ErrorCode();
    }
    return 0;
  };
  EXPECT_EQ(error_of([&] { f->WriteAt(10, bytes.data(), 90); }), 0);
  EXPECT_EQ(error_of([&] { f->WriteAt(8192, bytes.data(), 4096); }), 0);
  EXPECT_EQ(error_of([&] { f->WriteAt(4096, bytes.data(), 100); }), ENOSPC);
  EXPECT_EQ(error_of([&] { f->WriteAt(50, bytes.data(), 100); }), ENOSPC);
  EXPECT_EQ(error_of([&] { f->WriteAt(12288, bytes.data(), 1); }), ENOSPC);
  EXPECT_EQ(error_of([&] { f->Allocate(12288, 4096); }), ENOSPC);
  EXPECT_EQ(error_of([&] { f->Allocate(8192, 4096); }), 0);
  EXPECT_EQ(f->Size(), 12288);
  // A truncate still grows the file, into space it does not take.
  EXPECT_EQ(error_of([&] { f->Truncate(20000); }), 0);
  EXPECT_EQ(error_of([&] { f->WriteAt(16384, bytes.data(), 10); }), ENOSPC);
  // Bytes a cut dropped are taken no more.
  f->Truncate(60);
  f->Truncate(100);
  EXPECT_EQ(error_of([&] { f->WriteAt(70, bytes.data(), 1); }), ENOSPC);
  EXPECT_EQ(error_of([&] { f->WriteAt(0, bytes.data(), 60); }), 0);
  auto other = fs.OpenFile(name, platform::FileAccess::kReadWrite, platform::FileShare::kDenyNone);
  EXPECT_EQ(error_of([&] { other->WriteAt(70, bytes.data(), 1); }), ENOSPC);
  EXPECT_EQ(error_of([&] { other->WriteAt(0, bytes.data(), 60); }), 0);
}

// Pages a commit adds until the file cannot grow; the native error that
// stopped it (0 when max_commits all went through).
std::int32_t AppendUntilRefused(TVEZDiskPageManager& pm, int max_commits) {
  for (int i = 0; i < max_commits; ++i) {
    const std::int32_t error = NativeErrorOf([&] {
      AddPageWith(pm, static_cast<std::uint8_t>(i));
      pm.ApplyChanges(kSession);
    });
    if (error != 0) return error;
  }
  return 0;
}

// A full disk fails the file's growth, not a write into pages it grew by.
TEST(VEZDiskFaultTest, AFullDiskFailsTheFileAtItsGrowth) {
  ScratchDir dir;
  const std::string name = dir.Path("grow.vez");
  test::MakeDatabase(name, 3);
  FaultFileSystem fs;
  fs.plan.error = ENOSPC;
  fs.plan.sticky = true;
  platform::ScopedFileSystem installed(fs);
  {
    TVEZDiskPageManager pm;
    Open(pm, name, true);
    pm.SetDurability(TVEZDurability::Full);
    fs.plan.failed = true;  // the disk is full from here on
    const int writes = fs.plan.writes;
    EXPECT_EQ(AppendUntilRefused(pm, 200), 30370);
    EXPECT_GT(fs.plan.writes, writes);
    pm.CloseDatabase();
  }
  fs.plan.sticky = false;
  TVEZDiskPageManager pm;
  EXPECT_EQ(NativeErrorOf([&] { Open(pm, name); }), 0);
  pm.CloseDatabase();
}

// While armed, an allocation of the database file takes part of its bytes
// (the file grows by half of them) and then fails for want of room, as some
// file systems leave it.
class PartAllocationFileSystem : public platform::FileSystemWrapper {
 public:
  PartAllocationFileSystem() : FileSystemWrapper(platform::PosixFileSystem()) {}
  bool armed = false;
  int failed = 0;

  std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::FileAccess access,
                                           platform::FileShare share) override {
    auto file = FileSystemWrapper::OpenFile(path, access, share);
    if (path.ends_with("-journal")) return file;
    return std::make_unique<Part>(std::move(file), *this);
  }

 private:
  class Part : public platform::FileWrapper {
   public:
    Part(std::unique_ptr<platform::File> target, PartAllocationFileSystem& fs)
        : FileWrapper(std::move(target)), fs_(fs) {}
    void Allocate(std::int64_t offset, std::int64_t count) override {
      if (!fs_.armed) return FileWrapper::Allocate(offset, count);
      ++fs_.failed;
      FileWrapper::Allocate(offset, count / 2 + 1);
      throw platform::EOSError(ENOSPC, "injected failure");
    }

   private:
    PartAllocationFileSystem& fs_;
  };
};

// A growth that fails part way leaves a tail no page counts: the file still
// opens, the next growth (with room again) drops the tail first, and every
// committed page reads back with the maps and the page count agreeing.
TEST(VEZDiskFaultTest, AGrowthFailingPartWayLeavesTheFileAndItsPageCountAgreeing) {
  ScratchDir dir;
  const std::string name = dir.Path("part.vez");
  test::MakeDatabase(name, 3);
  PartAllocationFileSystem fs;
  platform::ScopedFileSystem installed(fs);
  std::vector<std::int32_t> committed;
  {
    TVEZDiskPageManager pm;
    Open(pm, name);
    pm.SetDurability(TVEZDurability::Full);
    for (int i = 0; i < 40; ++i)
      committed.push_back(AddPageWith(pm, static_cast<std::uint8_t>(i)));
    pm.ApplyChanges(kSession);
    fs.armed = true;
    EXPECT_EQ(AppendUntilRefused(pm, 400), 30370);
    fs.armed = false;
    ASSERT_GT(fs.failed, 0);
    pm.CancelChanges(kSession);
    pm.ReadDBHeader();
    EXPECT_GT(std::filesystem::file_size(name),
              static_cast<std::uintmax_t>(pm.GetPageOffset(pm.DBHeader().TotalPageCount)));
    for (int i = 0; i < 400; ++i)
      committed.push_back(AddPageWith(pm, static_cast<std::uint8_t>(0x80 + i % 64)));
    pm.ApplyChanges(kSession);
  }
  TVEZDiskPageManager pm;
  EXPECT_FALSE(Open(pm, name).repair_needed);
  EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(name)),
            pm.GetPageOffset(pm.DBHeader().TotalPageCount));
  const TVEZFreeSpaceReport report = pm.FreeSpaceManager()->CheckIntegrity(committed);
  EXPECT_TRUE(report.Sound());
  for (std::size_t i = 40; i < committed.size(); ++i) {
    const auto [fill, same] = test::PageFill(pm, committed[i]);
    EXPECT_TRUE(same) << committed[i];
    EXPECT_EQ(fill, static_cast<std::uint8_t>(0x80 + (i - 40) % 64)) << committed[i];
  }
}

// The same on a real full disk, where the file system keeps a reserve.
TEST(VEZDiskFaultTest, ARealFullDiskFailsTheFileAtItsGrowth) {
  const test::SmallDiskRun run =
      test::RunOnSmallDisk(2 << 20, [](const std::string& dir) -> std::string {
        const std::string name = dir + "/grow.vez";
        test::MakeDatabase(name, 3);
        auto filler = platform::PosixFileSystem().CreateFile(dir + "/filler",
                                                             platform::FileShare::kExclusive);
        const std::vector<char> block(64 << 10, 'f');
        try {
          for (std::int64_t at = 0;; at += static_cast<std::int64_t>(block.size()))
            filler->WriteAt(at, block.data(), block.size());
        } catch (const platform::EOSError&) {
        }
        std::int32_t error = 0;
        {
          TVEZDiskPageManager pm;
          Open(pm, name, true);
          pm.SetDurability(TVEZDurability::Full);
          error = AppendUntilRefused(pm, 2000);
          pm.CloseDatabase();
        }
        if (error != 30370) return "the append stopped with " + std::to_string(error);
        filler->Truncate(0);
        TVEZDiskPageManager pm;
        const std::int32_t reopened = NativeErrorOf([&] { Open(pm, name); });
        pm.CloseDatabase();
        if (reopened != 0) return "the reopen raised " + std::to_string(reopened);
        return "";
      });
  if (!run.mounted) GTEST_SKIP() << "no small tmpfs here: " << run.failures;
  EXPECT_EQ(run.failures, "");
}

// While armed, fails the first journal write of a change that is no commit
// after a commit: a change that releases pages, as those after the commit
// that drops a large table (which stores their freed states itself).
class ReleaseFaultFileSystem : public platform::FileSystemWrapper {
 public:
  ReleaseFaultFileSystem() : FileSystemWrapper(platform::PosixFileSystem()) {}
  bool armed = false;
  bool fired = false;
  bool after_commit = false;

  std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::FileAccess access,
                                           platform::FileShare share) override {
    auto file = FileSystemWrapper::OpenFile(path, access, share);
    if (!path.ends_with("-journal")) return file;
    return std::make_unique<Journal>(std::move(file), *this);
  }

 private:
  class Journal : public platform::FileWrapper {
   public:
    Journal(std::unique_ptr<platform::File> target, ReleaseFaultFileSystem& fs)
        : FileWrapper(std::move(target)), fs_(fs) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      // The head's record count and flags (see VEZRollbackJournal.h).
      const auto* head = static_cast<const std::uint8_t*>(buffer);
      if (fs_.armed && !fs_.fired && offset == 0 && count >= kJournalHeadSize) {
        const bool commit = (GetLE<std::uint32_t>(head + 40) & 1) != 0;
        if (commit) {
          fs_.after_commit = true;
        } else if (fs_.after_commit) {
          fs_.fired = true;
          throw platform::EOSError(EIO, "injected failure");
        }
      }
      FileWrapper::WriteAt(offset, buffer, count);
    }

   private:
    ReleaseFaultFileSystem& fs_;
  };
};

// A table of 60,000 log rows (some 1,450 pages, so that the drop releases
// pages after its commit) dropped and refilled twice; with fail_release the
// first change that releases pages after the drop's commit fails. The file's
// page count after the first fill and at the end.
std::pair<std::int32_t, std::int32_t> DropAndRefillTwice(const std::string& path,
                                                         bool fail_release) {
  ReleaseFaultFileSystem fs;
  platform::ScopedFileSystem scope(fs);
  test::TDiskTableEnv env(path, true, false, TVEZDurability::Normal);
  TVEZDiskPageManager& pm = *env.Db().DiskPageManager();
  const auto fill = [&] {
    env.CreateDataTable();
    test::TTestLocalCursor& c = env.Open();
    env.Session().StartTransaction();
    for (int i = 0; i < 60000; ++i)
      test::TDiskTableEnv::Append(c, test::MakeDataRow(1, i));
    env.Db().Commit(env.Session().SessionID, false);
    env.Session().InTransaction = false;
    env.DropCursor(c);
  };
  // Pages in the file, less the reserve a bulk commit keeps for the next
  // change (its size follows the runs, not the releases).
  const auto pages = [&] {
    return pm.DBHeader().TotalPageCount - static_cast<std::int32_t>(pm.ReservedPages().size());
  };
  fill();
  const std::int32_t filled = pages();
  for (int round = 0; round < 2; ++round) {
    fs.armed = fail_release && round == 0;
    env.Table("Data").DeleteTable(&env.NewCursor("Data"), false);
    fs.armed = false;
    fill();
  }
  EXPECT_EQ(fs.fired, fail_release);
  return {filled, pages()};
}

// Pages a failed release change could not give back are released later, so
// the refills reuse them as they would without the failure.
TEST(VEZDiskFaultTest, PagesAFailedReleaseCouldNotGiveBackAreReleasedLater) {
  ScratchDir dir;
  const auto [filled, clean_end] = DropAndRefillTwice(dir.Path("clean.vez"), false);
  const auto [failed_filled, failed_end] = DropAndRefillTwice(dir.Path("failed.vez"), true);
  RecordProperty("pages after the first fill", filled);
  RecordProperty("growth without the failure", clean_end - filled);
  RecordProperty("growth with the failure", failed_end - failed_filled);
  // Enough pages that some are released after the drop's commit.
  ASSERT_GT(filled, static_cast<std::int32_t>(TVEZDiskPageManager::kReleasesPerChange) + 100);
  EXPECT_EQ(failed_filled, filled);
  EXPECT_LE(failed_end - failed_filled, clean_end - filled + 16);
}

// Pages kept back by a failed release are given back at the close when no
// commit came after it; a page kept in use beside them stays in use.
TEST(VEZDiskFaultTest, PagesAFailedReleaseKeptBackAreReleasedAtTheClose) {
  ScratchDir dir;
  const std::string name = MakeDatabase(dir, 0);
  const int pages = static_cast<int>(TVEZDiskPageManager::kReleasesPerChange) + 200;
  std::int32_t kept = -1;
  {
    ReleaseFaultFileSystem fs;
    platform::ScopedFileSystem scope(fs);
    TVEZDiskPageManager pm;
    Open(pm, name);
    pm.SetDurability(TVEZDurability::Normal);
    std::vector<std::int32_t> added;
    for (int i = 0; i < pages; ++i)
      added.push_back(AddPageWith(pm, 0x21));
    kept = AddPageWith(pm, 0x42);
    pm.ApplyChanges(kSession);
    for (const std::int32_t page_no : added)
      pm.RemovePage(kSession, page_no);
    fs.armed = true;
    pm.ApplyChanges(kSession);
    EXPECT_TRUE(fs.fired);
    EXPECT_FALSE(pm.FreeSpaceManager()->CheckIntegrity({kept}).Leaked.empty());
  }
  TVEZDiskPageManager pm;
  Open(pm, name);
  const TVEZFreeSpaceReport report = pm.FreeSpaceManager()->CheckIntegrity({kept});
  EXPECT_TRUE(report.Sound());
  EXPECT_TRUE(report.Leaked.empty()) << report.Leaked.size() << " pages leaked";
  EXPECT_EQ(test::PageFill(pm, kept), std::make_pair(std::uint8_t{0x42}, true));
}

// A file another opener holds is never unlinked from under it.
TEST(VEZDiskFaultTest, DeletingAFileInUseIsRefused) {
  ScratchDir dir;
  const std::string name = dir.Path("held.vez");
  WriteAll(name, std::vector<std::uint8_t>(10, 7));
  TVEZDatabaseFile f;
  f.OpenFile(name, amReadWrite, smShareDenyNone);
  f.CloseFile();
  {
    TVEZDatabaseFile holder;
    holder.OpenFile(name, amReadOnly, smShareDenyNone);
    EXPECT_EQ(NativeErrorOf([&] { f.DeleteFile(""); }), 30362);
    EXPECT_EQ(ReadAll(name), std::vector<std::uint8_t>(10, 7));
  }
  f.DeleteFile("");
  EXPECT_FALSE(std::filesystem::exists(name));
}

}  // namespace
}  // namespace vez
