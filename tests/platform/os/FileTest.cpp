/*
 * Exercises the POSIX file layer through its FileSystem interface: positioned reads and writes,
 * access and share modes, duplicated handles, rename, replace and delete, unique and temporary
 * files, allocation, and faults injected through wrappers. Each test gets a fresh folder that the
 * Files fixture makes with mkdtemp in SetUp and removes in TearDown, and Path builds every name
 * inside it. Failures are pinned to a specific errno read from EOSError through ErrnoOf, not just
 * to the fact that something threw. The full-disk test runs inside a small tmpfs from
 * RunOnSmallDisk and is skipped when none can be mounted.
 */
#include "platform/os/File.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/os/FileQueries.h"
#include "platform/os/TempFile.h"
#include "tests/common/SmallDisk.h"

namespace platform {
namespace {

// Returns the error code of an EOSError thrown by f, or 0 when f returns normally. Any other
// exception passes straight through, so a case expecting 0 still fails on it.
int ErrnoOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EOSError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so the pattern must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/vezfiletestXXXXXX";
    // An ASSERT in SetUp stops the test before its body runs with an empty dir_.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // Bound to the POSIX implementation, not to DefaultFileSystem, so a ScopedFileSystem installed
  // by a test does not redirect the fixture's own calls.
  FileSystem& fs_ = PosixFileSystem();
  std::string dir_;
};

TEST_F(Files, PositionedReadsAndWritesComplete) {
  auto f = fs_.CreateFile(Path("a"), FileShare::kExclusive);
  EXPECT_EQ(f->Path(), Path("a"));
  EXPECT_EQ(f->Access(), FileAccess::kReadWrite);
  EXPECT_EQ(f->Size(), 0);
  // 3 << 20 is 3 MiB. Filling it with i % 251, a prime, keeps the pattern from repeating on
  // power-of-two boundaries, so a chunk landing at the wrong offset shows up in the comparison.
  std::vector<char> big(3 << 20);
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i % 251);
  f->WriteAt(0, big.data(), big.size());
  std::vector<char> back(big.size());
  f->ReadAt(0, back.data(), back.size());
  EXPECT_EQ(back, big);
  // A write past the end leaves a gap of zeros.
  f->WriteAt(static_cast<std::int64_t>(big.size()) + 10, "z", 1);
  // The file ends at size + 10 + 1, covering the 10-byte gap and the single "z".
  EXPECT_EQ(f->Size(), static_cast<std::int64_t>(big.size()) + 11);
  char tail[11];
  f->ReadAt(static_cast<std::int64_t>(big.size()), tail, 11);
  EXPECT_EQ(std::memcmp(tail, "\0\0\0\0\0\0\0\0\0\0z", 11), 0);
  // A short read is an error unless asked for.
  char b[20];
  // From Size() - 5 only 5 bytes remain. ReadAt asking for 20 throws, ReadPartialAt returns the 5
  // it got, and a start past the end returns 0 instead of throwing.
  EXPECT_THROW(f->ReadAt(f->Size() - 5, b, 20), EReadError);
  EXPECT_EQ(f->ReadPartialAt(f->Size() - 5, b, 20), 5u);
  EXPECT_EQ(f->ReadPartialAt(f->Size() + 100, b, 20), 0u);
  // Both a negative offset and an offset whose end would pass INT64_MAX (INT64_MAX + 2) are
  // refused with EINVAL.
  EXPECT_EQ(ErrnoOf([&] { f->ReadAt(-1, b, 1); }), EINVAL);
  EXPECT_EQ(ErrnoOf([&] { f->WriteAt(INT64_MAX, b, 2); }), EINVAL);
  f->Truncate(7);
  EXPECT_EQ(f->Size(), 7);
  // Growing from 7 to 9 must read back as zeros, not as the bytes that were cut off by the shrink.
  f->Truncate(9);
  f->ReadAt(7, b, 2);
  EXPECT_EQ(std::memcmp(b, "\0\0", 2), 0);
  EXPECT_EQ(ErrnoOf([&] { f->Truncate(-1); }), EINVAL);
  EXPECT_NO_THROW(f->Sync());
  f->Close();
  // A second Close is a no-op. After Close, other calls report EBADF.
  EXPECT_NO_THROW(f->Close());
  EXPECT_EQ(ErrnoOf([&] { f->Size(); }), EBADF);
  EXPECT_EQ(ErrnoOf([&] { f->WriteAt(0, "x", 1); }), EBADF);
}

TEST_F(Files, AccessIsEnforced) {
  // The handle returned by CreateFile is destroyed at the end of this statement, which closes it
  // before the reopens below.
  fs_.CreateFile(Path("a"), FileShare::kDenyNone)->WriteAt(0, "abc", 3);
  auto reader = fs_.OpenFile(Path("a"), FileAccess::kRead, FileShare::kDenyNone);
  // A kRead handle refuses both writing and truncating with EBADF; a kWrite handle likewise
  // refuses reading.
  EXPECT_EQ(ErrnoOf([&] { reader->WriteAt(0, "x", 1); }), EBADF);
  EXPECT_EQ(ErrnoOf([&] { reader->Truncate(0); }), EBADF);
  auto writer = fs_.OpenFile(Path("a"), FileAccess::kWrite, FileShare::kDenyNone);
  char b[3];
  EXPECT_EQ(ErrnoOf([&] { writer->ReadAt(0, b, 1); }), EBADF);
  writer->WriteAt(0, "X", 1);
  // The reader sees the writer's byte through its own separate handle.
  reader->ReadAt(0, b, 3);
  EXPECT_EQ(std::string(b, 3), "Xbc");
  EXPECT_EQ(
      ErrnoOf([&] { fs_.OpenFile(Path("missing"), FileAccess::kRead, FileShare::kDenyNone); }),
      ENOENT);
  // Opening a folder as a file fails with EISDIR.
  EXPECT_EQ(ErrnoOf([&] { fs_.OpenFile(dir_, FileAccess::kRead, FileShare::kDenyNone); }), EISDIR);
}

TEST_F(Files, ShareModesWithinTheProcess) {
  fs_.CreateFile(Path("s"), FileShare::kDenyNone)->WriteAt(0, "keep", 4);
  // Each row opens the file for reading with first, then tries a read-write open with second. In
  // these rows only a kExclusive on either side refuses the second open; the deny-read and
  // deny-write pairs listed both open.
  struct Row {
    const char* name;
    FileShare first;
    FileShare second;
    bool second_opens;
  };
  const Row rows[] = {
      {"deny none, deny none", FileShare::kDenyNone, FileShare::kDenyNone, true},
      {"deny write, deny none", FileShare::kDenyWrite, FileShare::kDenyNone, true},
      {"deny read, deny write", FileShare::kDenyRead, FileShare::kDenyWrite, true},
      {"exclusive, deny none", FileShare::kExclusive, FileShare::kDenyNone, false},
      {"deny none, exclusive", FileShare::kDenyNone, FileShare::kExclusive, false},
      {"exclusive, exclusive", FileShare::kExclusive, FileShare::kExclusive, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // first lives until the end of the iteration, so the second open meets its hold. The handle
    // opened inside the lambda closes before the next row.
    auto first = fs_.OpenFile(Path("s"), FileAccess::kRead, row.first);
    const int error = ErrnoOf([&] { fs_.OpenFile(Path("s"), FileAccess::kReadWrite, row.second); });
    EXPECT_EQ(error, row.second_opens ? 0 : kSharingViolation);
    if (!row.second_opens) {
      EXPECT_EQ(ErrnoOf([&] { fs_.CreateFile(Path("s"), row.second); }), kSharingViolation);
      EXPECT_EQ(first->Size(), 4);  // a refused create truncates nothing
    }
  }
  // The hold ends with the handle.
  { auto exclusive = fs_.OpenFile(Path("s"), FileAccess::kReadWrite, FileShare::kExclusive); }
  // This succeeds only because the exclusive handle in the block above released its hold when it
  // was destroyed.
  EXPECT_NO_THROW(fs_.OpenFile(Path("s"), FileAccess::kReadWrite, FileShare::kExclusive));
}

TEST_F(Files, ADuplicateKeepsTheExclusiveHoldAfterTheOriginalCloses) {
  fs_.CreateFile(Path("s"), FileShare::kDenyNone)->WriteAt(0, "keep", 4);
  auto original = fs_.OpenFile(Path("s"), FileAccess::kReadWrite, FileShare::kExclusive);
  // The duplicate carries the same exclusive hold, so closing and destroying the original still
  // leaves other opens refused.
  std::unique_ptr<File> held = DuplicateFile(*original);
  original->Close();
  original.reset();
  EXPECT_EQ(ErrnoOf([&] { fs_.OpenFile(Path("s"), FileAccess::kRead, FileShare::kDenyNone); }),
            kSharingViolation);
  // Releasing the last handle ends the hold.
  held.reset();
  EXPECT_NO_THROW(fs_.OpenFile(Path("s"), FileAccess::kReadWrite, FileShare::kExclusive));
  // A closed handle has nothing to hand on.
  auto closed = fs_.OpenFile(Path("s"), FileAccess::kRead, FileShare::kDenyNone);
  closed->Close();
  // Duplicating a closed handle fails with EBADF rather than yielding a dead copy.
  EXPECT_EQ(ErrnoOf([&] { DuplicateFile(*closed); }), EBADF);
}

TEST_F(Files, RenameRefusesAnExistingTargetAndDeleteRemoves) {
  fs_.CreateFile(Path("from"), FileShare::kDenyNone)->WriteAt(0, "from", 4);
  fs_.CreateFile(Path("to"), FileShare::kDenyNone)->WriteAt(0, "target", 6);
  // RenameFile never overwrites: it fails with EEXIST, leaves the target's 6 bytes intact, and
  // keeps the source in place.
  EXPECT_EQ(ErrnoOf([&] { fs_.RenameFile(Path("from"), Path("to")); }), EEXIST);
  EXPECT_EQ(std::filesystem::file_size(Path("to")), 6u);
  EXPECT_TRUE(fs_.FileExists(Path("from")));
  fs_.RenameFile(Path("from"), Path("new"));
  EXPECT_FALSE(fs_.FileExists(Path("from")));
  EXPECT_TRUE(fs_.FileExists(Path("new")));
  // Once the source is gone, renaming it fails with ENOENT; deleting twice behaves the same way.
  EXPECT_EQ(ErrnoOf([&] { fs_.RenameFile(Path("from"), Path("other")); }), ENOENT);
  fs_.DeleteFile(Path("new"));
  EXPECT_FALSE(fs_.FileExists(Path("new")));
  EXPECT_EQ(ErrnoOf([&] { fs_.DeleteFile(Path("new")); }), ENOENT);
  EXPECT_FALSE(fs_.FileExists(dir_));  // a folder is not a file
}

TEST_F(Files, ReplaceTakesTheTargetsNameAndFolderQueriesAnswer) {
  fs_.CreateFile(Path("new"), FileShare::kDenyNone)->WriteAt(0, "new", 3);
  fs_.CreateFile(Path("old"), FileShare::kDenyNone)->WriteAt(0, "old file", 8);
  // ReplaceFile moves the first file onto the second's name, overwriting it: the 3 bytes of "new"
  // replace the 8 of "old file". The target need not exist, but the source must.
  fs_.ReplaceFile(Path("new"), Path("old"));
  EXPECT_FALSE(fs_.FileExists(Path("new")));
  EXPECT_EQ(std::filesystem::file_size(Path("old")), 3u);
  fs_.ReplaceFile(Path("old"), Path("free"));
  EXPECT_TRUE(fs_.FileExists(Path("free")));
  EXPECT_EQ(ErrnoOf([&] { fs_.ReplaceFile(Path("old"), Path("x")); }), ENOENT);
  EXPECT_NO_THROW(fs_.SyncFolder(dir_));
  EXPECT_EQ(ErrnoOf([&] { fs_.SyncFolder(Path("missing")); }), ENOENT);
  const std::int64_t free = fs_.FreeSpace(dir_);
  EXPECT_GT(free, 0);
  // Free space is positive and bounded by the volume's capacity.
  EXPECT_LE(free, static_cast<std::int64_t>(std::filesystem::space(dir_).capacity));
  EXPECT_EQ(ErrnoOf([&] { fs_.FreeSpace(Path("missing")); }), ENOENT);
}

// A unique file is new under a name of its own beside the prefix and gets
// the permissions a created file gets; they can then be set as another
// file's.
TEST_F(Files, AUniqueFileIsNewAndTakesPermissionsGiven) {
  fs_.CreateFile(Path("plain"), FileShare::kDenyNone);
  std::string first, second;
  // The chosen name comes back through the out parameter: the prefix plus six more characters,
  // different on each call.
  auto a = fs_.CreateUniqueFile(Path("x.part-"), &first);
  auto b = fs_.CreateUniqueFile(Path("x.part-"), &second);
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    ASSERT_EQ(name.size(), Path("x.part-").size() + 6);
    EXPECT_EQ(name.rfind(Path("x.part-"), 0), 0u);
    EXPECT_TRUE(fs_.FileExists(name));
    // A unique file gets the same mode as a file made by plain CreateFile.
    EXPECT_EQ(FilePermissions(name), FilePermissions(Path("plain")));
  }
  EXPECT_EQ(a->Path(), first);
  a->WriteAt(0, "abc", 3);
  EXPECT_EQ(std::filesystem::file_size(first), 3u);
  // Permissions are set through the descriptor, not the name, and FilePermissions reports nullopt
  // for a missing path.
  SetFilePermissions(a->Descriptor(), 0640);
  EXPECT_EQ(FilePermissions(first), 0640u);
  EXPECT_EQ(FilePermissions(Path("missing")), std::nullopt);
  // A prefix in a missing folder fails with ENOENT.
  EXPECT_EQ(ErrnoOf([&] { fs_.CreateUniqueFile(Path("missing/x-"), nullptr); }), ENOENT);
}

// A whole replacement writes every name the folder takes: when the
// temporary name the caller asks for is too long for the file system, the
// file is written under a short name of its own beside the target.
TEST_F(Files, AWholeReplacementWritesANameAtTheFileSystemsLimit) {
  // The target's name is exactly _PC_NAME_MAX long, so target + ".part-" cannot be a valid name.
  // The temporary must then be a shorter name in the same folder.
  const std::size_t limit = static_cast<std::size_t>(pathconf(dir_.c_str(), _PC_NAME_MAX));
  const std::string target = dir_ + "/" + std::string(limit, 'n');
  // The first round creates the target and the second replaces an existing one.
  for (const char* content : {"first", "second"}) {
    std::string temp;
    ReplaceFileWhole(target, target + ".part-", [&](File& file, const std::string& temp_path) {
      temp = temp_path;
      file.WriteAt(0, content, std::strlen(content));
    });
    EXPECT_EQ(DirectoryOf(temp), dir_);
    EXPECT_EQ(std::filesystem::file_size(target), std::strlen(content));
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    names.push_back(entry.path().string());
  // Afterwards the folder holds the target alone, so no temporary is left behind.
  EXPECT_EQ(names, std::vector<std::string>{target});
}

TEST_F(Files, TemporaryFilesAreUnlinkedAtOnce) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  // The trailing slashes check that TempDirectory strips them.
  setenv("TMPDIR", (dir_ + "//").c_str(), 1);
  EXPECT_EQ(fs_.TempDirectory(), dir_);
  std::string name;
  {
    auto t = fs_.CreateTempFile(&name);
    EXPECT_EQ(name.rfind(dir_ + "/VEZ", 0), 0u) << name;
    // The length is the folder, a slash, "VEZ" and six more characters.
    EXPECT_EQ(name.size(), dir_.size() + 1 + 3 + 6);
    // The temporary is already unlinked, yet it stays writable through its handle.
    EXPECT_FALSE(std::filesystem::exists(name));
    t->WriteAt(0, "data", 4);
    EXPECT_EQ(t->Size(), 4);
  }
  // Reserving a name creates nothing on disk but is counted as pending until
  // CreateDeleteOnCloseFile takes it up.
  const std::string reserved = fs_.ReserveTempFileName();
  EXPECT_NE(reserved, name);
  EXPECT_FALSE(std::filesystem::exists(reserved));
  EXPECT_EQ(PendingTempReservations(), 1u);
  {
    auto t = fs_.CreateDeleteOnCloseFile(reserved);
    EXPECT_EQ(PendingTempReservations(), 0u);
    EXPECT_EQ(t->Path(), reserved);
    t->WriteAt(0, "x", 1);
    EXPECT_FALSE(std::filesystem::exists(reserved));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  // With TMPDIR restored, the file system's answer matches the free TempDirectory() when TMPDIR
  // was set and non-empty, and "/tmp" otherwise.
  EXPECT_EQ(fs_.TempDirectory(), old && *old ? TempDirectory() : "/tmp");
}

TEST_F(Files, AllocateGrowsWithZerosAndNeverShrinks) {
  auto f = fs_.CreateFile(Path("a"), FileShare::kDenyNone);
  f->WriteAt(0, "abcdef", 6);
  // Allocate(4, 8) covers bytes 4 to 11, so the size grows from 6 to 12. The first six bytes are
  // kept and the new ones read as zero.
  f->Allocate(4, 8);
  EXPECT_EQ(f->Size(), 12);
  char b[12];
  f->ReadAt(0, b, 12);
  EXPECT_EQ(std::string(b, 12), std::string("abcdef") + std::string(6, '\0'));
  // A range inside the file and a zero-length range past it both leave the size at 12.
  f->Allocate(0, 3);
  f->Allocate(20, 0);
  EXPECT_EQ(f->Size(), 12);
  EXPECT_EQ(ErrnoOf([&] { f->Allocate(-1, 2); }), EINVAL);
  EXPECT_EQ(ErrnoOf([&] { f->Allocate(0, -2); }), EINVAL);
  auto reader = fs_.OpenFile(Path("a"), FileAccess::kRead, FileShare::kDenyNone);
  // Allocation needs write access.
  EXPECT_EQ(ErrnoOf([&] { reader->Allocate(0, 100); }), EBADF);
}

// On a real full disk a truncate's growth succeeds and the write into it
// fails; an allocation fails at once, and what it took stays writable.
TEST_F(Files, OnAFullDiskAllocationFailsAtOnceAndWhatItTookStaysWritable) {
  const vez::test::SmallDiskRun run =
      vez::test::RunOnSmallDisk(1 << 20, [](const std::string& dir) -> std::string {
        std::string failures;
        const auto check = [&](bool held, const char* what) {
          if (!held) failures += std::string(what) + "\n";
        };
        FileSystem& fs = PosixFileSystem();
        // kTaken is 256 KiB of the 1 MiB disk. It is allocated in taken and left as a hole in
        // holed, made by truncating.
        constexpr std::int64_t kTaken = 256 << 10;
        auto taken = fs.CreateFile(dir + "/taken", FileShare::kExclusive);
        taken->Allocate(0, kTaken);
        auto holed = fs.CreateFile(dir + "/holed", FileShare::kExclusive);
        holed->Truncate(kTaken);
        auto filler = fs.CreateFile(dir + "/filler", FileShare::kExclusive);
        const std::vector<char> block(64 << 10, 'f');
        std::int64_t at = 0;
        // The loop ends only when a write throws. ErrnoOf catches that throw, and at then marks
        // where the disk filled.
        const int stopped = ErrnoOf([&] {
          for (;;) {
            filler->WriteAt(at, block.data(), block.size());
            at += static_cast<std::int64_t>(block.size());
          }
        });
        check(stopped == ENOSPC, "the filler stops at a full disk");
        check(ErrnoOf([&] { holed->WriteAt(4096, block.data(), 4096); }) == ENOSPC,
              "a write into a truncate's growth fails on a full disk");
        check(ErrnoOf([&] { taken->WriteAt(4096, block.data(), block.size()); }) == 0,
              "allocated bytes are written on a full disk");
        check(ErrnoOf([&] { taken->Allocate(kTaken, 8192); }) == ENOSPC,
              "an allocation fails on a full disk");
        check(taken->Size() == kTaken, "a failed allocation leaves the size");
        // Allocating a range already backed by blocks needs no new space, so it succeeds on the
        // full disk.
        check(ErrnoOf([&] { taken->Allocate(0, kTaken); }) == 0,
              "allocating taken bytes again needs no space");
        return failures;
      });
  // When no small disk could be mounted, run.failures carries the reason.
  if (!run.mounted) GTEST_SKIP() << "no small tmpfs here: " << run.failures;
  EXPECT_EQ(run.failures, "");
}

// The seam: a wrapper overrides one operation and the rest is untouched.
class FullDisk : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // Only CreateFile is overridden. Its handle is wrapped so that WriteAt always throws ENOSPC,
  // while every other call goes to the real file through FileWrapper.
  std::unique_ptr<File> CreateFile(const std::string& path, FileShare share) override {
    class NoSpace : public FileWrapper {
     public:
      using FileWrapper::FileWrapper;
      void WriteAt(std::int64_t, const void*, std::size_t) override {
        throw EOSError(ENOSPC, "injected");
      }
    };
    return std::make_unique<NoSpace>(Target().CreateFile(path, share));
  }
};

TEST_F(Files, AWrapperInstalledForAScopeInjectsFaults) {
  EXPECT_EQ(&DefaultFileSystem(), &PosixFileSystem());
  FullDisk full(PosixFileSystem());
  {
    // DefaultFileSystem returns full for the lifetime of scope and reverts when scope is
    // destroyed.
    ScopedFileSystem scope(full);
    EXPECT_EQ(&DefaultFileSystem(), &full);
    auto f = DefaultFileSystem().CreateFile(Path("w"), FileShare::kDenyNone);
    EXPECT_EQ(ErrnoOf([&] { f->WriteAt(0, "x", 1); }), ENOSPC);
    // The size stays 0 because the injected WriteAt never reaches the real file, while LockRange
    // passes straight through.
    EXPECT_EQ(f->Size(), 0);
    EXPECT_TRUE(f->LockRange(0, 1));
  }
  EXPECT_EQ(&DefaultFileSystem(), &PosixFileSystem());
}

}  // namespace
}  // namespace platform
