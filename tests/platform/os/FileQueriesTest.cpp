/*
 * Tests the file queries on real files, using a fresh temporary folder for each test. The
 * writability test classifies files by permission and by immutable flag, and checks by timestamps
 * that asking changes nothing. The path tests cover canonical resolution through "..", "." and
 * symlinks, including links whose target does not exist yet. SameFile is expected to match a file
 * under every name that reaches it and to compare missing names as paths. The fixture's Make
 * writes a small file and then sets its permission bits.
 */
#include "platform/os/FileQueries.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/core/Exceptions.h"

namespace platform {
namespace {

class FileQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/vezqueryXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // A file left immutable would make remove_all fail, so the flag is cleared first, with errors
    // discarded.
    std::system(("chattr -i " + dir_ + "/* 2>/dev/null").c_str());
    std::filesystem::remove_all(dir_);
  }
  std::string Make(const char* name, mode_t mode) {
    const std::string p = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the file is complete before
    // chmod.
    std::ofstream(p) << "data";
    chmod(p.c_str(), mode);
    return p;
  }
  std::string dir_;
};

TEST_F(FileQueries, WritabilityWritesNothing) {
  const std::string rw = Make("rw", 0644);
  const std::string ro = Make("ro", 0444);
  // Nanosecond modify and change times taken before and after show the queries neither wrote to
  // the file nor touched its metadata.
  struct stat before {};
  stat(rw.c_str(), &before);
  EXPECT_EQ(QueryFileWritability(rw), FileWritability::kWritable);
  EXPECT_EQ(QueryFileWritability(ro), FileWritability::kReadOnlyAttribute);
  EXPECT_EQ(QueryFileWritability(dir_ + "/none"), FileWritability::kMissing);
  // A directory is not classified and raises EOSError instead.
  EXPECT_THROW(QueryFileWritability(dir_), EOSError);
  struct stat after {};
  stat(rw.c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
  if (geteuid() == 0) {
    // Root writes through permissions, but not through the immutable flag.
    const std::string imm = Make("imm", 0644);
    // chattr can be missing or unsupported by the filesystem, so the check runs only when setting
    // the flag succeeded.
    if (std::system(("chattr +i " + imm + " 2>/dev/null").c_str()) == 0) {
      EXPECT_EQ(QueryFileWritability(imm), FileWritability::kReadOnlyAttribute);
    }
  } else {
    // Mode 0604 gives write permission to the owner only, and the test process owns the file, so
    // it is writable.
    const std::string theirs = Make("theirs", 0604);
    EXPECT_EQ(QueryFileWritability(theirs), FileWritability::kWritable);
  }
  ClearReadOnlyAttribute(ro);
  EXPECT_EQ(QueryFileWritability(ro), FileWritability::kWritable);
}

TEST_F(FileQueries, CanonicalPathsAndFolders) {
  const std::string f = Make("x.vez", 0644);
  std::filesystem::create_directory(dir_ + "/sub");
  std::filesystem::create_symlink(f, dir_ + "/link.vez");
  const std::string canon = CanonicalPath(f);
  EXPECT_EQ(CanonicalPath(dir_ + "/sub/../x.vez"), canon);
  EXPECT_EQ(CanonicalPath(dir_ + "/./link.vez"), canon);
  // A name that does not exist yet resolves through its folder.
  EXPECT_EQ(CanonicalPath(dir_ + "/sub/../new.vez"), CanonicalPath(dir_) + "/new.vez");
  EXPECT_THROW(CanonicalPath(dir_ + "/missing/new.vez"), EOSError);
  EXPECT_THROW(CanonicalPath(""), EOSError);
  EXPECT_EQ(DirectoryOf("/a/b/c.vez"), "/a/b");
  EXPECT_EQ(DirectoryOf("/c.vez"), "/");
  // A bare name has the current folder ".".
  EXPECT_EQ(DirectoryOf("c.vez"), ".");
  SyncDirectory(dir_);
  EXPECT_THROW(SyncDirectory(dir_ + "/missing"), EOSError);
}

// A link to a file not there yet resolves to the file it names, as a create
// through it would make: along a chain, each link's target taken relative to
// the link's folder. A loop of links is refused.
TEST_F(FileQueries, ALinkResolvesToItsTargetPresentOrNot) {
  namespace fs = std::filesystem;
  fs::create_directory(dir_ + "/real");
  fs::create_directory(dir_ + "/sub");
  const std::string present = Make("real/present", 0644);
  fs::create_symlink(dir_ + "/real/a", dir_ + "/a");
  fs::create_symlink("real/b", dir_ + "/b");
  fs::create_symlink("../real/c", dir_ + "/sub/c1");
  fs::create_symlink("sub/c1", dir_ + "/c");
  fs::create_symlink("../real/present", dir_ + "/sub/d1");
  fs::create_symlink(dir_ + "/sub/d1", dir_ + "/d");
  fs::create_symlink("missing/e", dir_ + "/e");
  fs::create_symlink("loop2", dir_ + "/loop1");
  fs::create_symlink("loop1", dir_ + "/loop2");
  // In the cases, a is an absolute link, b is relative to the test folder, and c resolves sub/c1's
  // "../real/c" relative to sub. d reaches the existing file. e's target folder is missing, and
  // loop1 and loop2 form a cycle, so both are refused.
  const std::string real = CanonicalPath(dir_) + "/real/";
  struct Case {
    std::string path;
    std::string canonical;  // empty: refused
  };
  const Case cases[] = {
      {dir_ + "/a", real + "a"},       {dir_ + "/b", real + "b"}, {dir_ + "/sub/../c", real + "c"},
      {dir_ + "/d", real + "present"}, {dir_ + "/e", ""},         {dir_ + "/loop1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.canonical.empty()) {
      EXPECT_THROW(CanonicalPath(c.path), EOSError);
    } else {
      EXPECT_EQ(CanonicalPath(c.path), c.canonical);
    }
  }
  // The link and the name it holds reach one file before it exists.
  EXPECT_TRUE(SameFile(dir_ + "/c", dir_ + "/real/c"));
  EXPECT_FALSE(SameFile(dir_ + "/c", dir_ + "/real/b"));
}

TEST_F(FileQueries, SameFileKnowsAFileByEveryNameThatReachesIt) {
  const std::string f = Make("x.vez", 0644);
  const std::string other = Make("y.vez", 0644);
  std::filesystem::create_directory(dir_ + "/sub");
  std::filesystem::create_hard_link(f, dir_ + "/sub/hard.vez");
  std::filesystem::create_symlink(f, dir_ + "/link.vez");
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {f, f, true},
      {f, dir_ + "/sub/../x.vez", true},
      {f, dir_ + "/sub/hard.vez", true},
      {dir_ + "/link.vez", dir_ + "/sub/hard.vez", true},
      {f, other, false},
      // Names of files that do not exist yet compare as paths.
      {dir_ + "/new.vez", dir_ + "/sub/../new.vez", true},
      {dir_ + "/new.vez", dir_ + "/sub/new.vez", false},
      {f, dir_ + "/new.vez", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b);
    EXPECT_EQ(SameFile(c.a, c.b), c.same);
    // Each pair is also checked in reverse, so SameFile must be symmetric.
    EXPECT_EQ(SameFile(c.b, c.a), c.same);
  }
  // Neither name's folder exists, so no canonical form can be built and the call throws.
  EXPECT_THROW(SameFile(dir_ + "/missing/a.vez", dir_ + "/missing/b.vez"), EOSError);
}

}  // namespace
}  // namespace platform
