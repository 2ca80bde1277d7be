#include "platform/os/Launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/os/File.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("launch-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A shell script standing in for the desktop's opener.
  std::string Script(const std::string& body) {
    const fs::path path = dir_ / "opener";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // A viewer that stays open until this test lets it go (or its folder goes):
  // still running whenever the launch returns, however slow the machine. It
  // closes by itself after ten minutes at the least, so a launch that waited
  // for its end fails instead of hanging.
  std::string Viewer() {
    const std::string stop = (dir_ / "stop").string();
    return Script("n=0; while [ ! -e '" + stop + "' ] && [ -d '" + dir_.string() +
                  "' ] && [ $n -lt 6000 ]; do sleep 0.1; n=$((n + 1)); done");
  }
  void CloseViewer() { std::ofstream(dir_ / "stop") << ""; }

  fs::path dir_;
};

// Long enough for any opener that ends by itself to have ended, on any
// machine: the launch returns at its verdict, not at the end of the wait.
constexpr milliseconds kVerdict = std::chrono::minutes(5);

TEST_F(LaunchTest, TheOpenersVerdictOrItsStillRunningIsTheOutcome) {
  struct Case {
    const char* body;
    LaunchOutcome outcome;
  } cases[] = {
      {"exit 0", LaunchOutcome::kSucceeded},
      {"exit 3", LaunchOutcome::kFailed},  // xdg-open: no tool for this file
      {"exit 4", LaunchOutcome::kFailed},  // xdg-open: the action failed
      {"kill -9 $$", LaunchOutcome::kFailed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LaunchDetached(Script(c.body), {}, kVerdict), c.outcome) << c.body;
  // A viewer showing the file: still running is known at the end of the
  // wait, not at the program's end (it ends only after the launch returned).
  EXPECT_EQ(LaunchDetached(Viewer(), {}, milliseconds(200)), LaunchOutcome::kStillRunning);
  CloseViewer();
}

TEST_F(LaunchTest, AMissingProgramFails) {
  EXPECT_EQ(LaunchDetached((dir_ / "no-such-opener").string(), {}, kVerdict),
            LaunchOutcome::kFailed);
}

TEST_F(LaunchTest, ArgumentsReachTheProgramAsTheyStand) {
  const fs::path out = dir_ / "args";
  const std::string program =
      Script("for a in \"$@\"; do printf '%s|' \"$a\"; done > '" + out.string() + "'");
  ASSERT_EQ(LaunchDetached(program, {"/srv/RVX/reports/Run 1.pdf", "$HOME", "a\"b"}, kVerdict),
            LaunchOutcome::kSucceeded);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  EXPECT_EQ(text.str(), "/srv/RVX/reports/Run 1.pdf|$HOME|a\"b|");
}

// A viewer left open must not keep the log database locked after we close it.
TEST_F(LaunchTest, TheProgramHoldsNoneOfOurFiles) {
  const std::string path = (dir_ / "log.db").string();
  std::ofstream(path) << "x";
  auto file = PosixFileSystem().OpenFile(path, FileAccess::kReadWrite, FileShare::kExclusive);
  ASSERT_EQ(LaunchDetached(Viewer(), {}, milliseconds(200)), LaunchOutcome::kStillRunning);
  file.reset();
  EXPECT_NO_THROW(PosixFileSystem().OpenFile(path, FileAccess::kReadWrite, FileShare::kExclusive));
  CloseViewer();
}

// The wait counts from the program's exec, not from the fork: with no wait at
// all the launch still returns only once the child has let go of our files,
// however long the machine took to bring it to its exec.
TEST_F(LaunchTest, ALaunchWithoutAWaitReturnsOnlyOnceTheProgramHoldsNoneOfOurFiles) {
  const std::string path = (dir_ / "log.db").string();
  std::ofstream(path) << "x";
  const std::string viewer = Viewer();
  for (int round = 0; round < 20; ++round) {
    auto file = PosixFileSystem().OpenFile(path, FileAccess::kReadWrite, FileShare::kExclusive);
    ASSERT_EQ(LaunchDetached(viewer, {}, milliseconds::zero()), LaunchOutcome::kStillRunning);
    file.reset();
    EXPECT_NO_THROW(PosixFileSystem().OpenFile(path, FileAccess::kReadWrite, FileShare::kExclusive))
        << "round " << round;
  }
  CloseViewer();
}

// Libraries open files without close-on-exec; the program gets none of them.
TEST_F(LaunchTest, TheProgramInheritsNoDescriptorOpenedWithoutCloseOnExec) {
  const std::string path = (dir_ / "library.db").string();
  const int opened = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(opened, 0);
  const int inheritable = fcntl(opened, F_DUPFD, 10);  // past fd 3, which the launch reuses
  close(opened);
  ASSERT_GE(inheritable, 10);
  // By the file, not the number: the shell may put its own script on a free
  // descriptor number.
  const std::string program = Script("for f in /proc/$$/fd/*; do [ \"$(readlink \"$f\")\" = '" +
                                     path + "' ] && exit 1; done; exit 0");
  EXPECT_EQ(LaunchDetached(program, {}, kVerdict), LaunchOutcome::kSucceeded);
  close(inheritable);
}

// A wait beyond what poll takes in one call, or near the clock's end, is
// still a wait: the verdict that comes within it is the outcome.
TEST_F(LaunchTest, ALongWaitWaitsForTheVerdict) {
  const std::string program = Script("sleep 0.3; exit 3");
  for (const milliseconds wait : {milliseconds((1LL << 32) + 100), milliseconds::max()})
    EXPECT_EQ(LaunchDetached(program, {}, wait), LaunchOutcome::kFailed) << wait.count();
}

// Fork handlers are any library's code; in the child of a process with
// threads they must not run again before the exec.
std::atomic<int> fork_witness{-1};
void WitnessFork() {
  const int fd = fork_witness.load();
  if (fd >= 0) (void)!write(fd, "f", 1);
}

TEST_F(LaunchTest, NoForkHandlerRunsInTheChild) {
  static const int registered = pthread_atfork(WitnessFork, nullptr, nullptr);
  ASSERT_EQ(registered, 0);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  fork_witness = fds[1];
  EXPECT_EQ(LaunchDetached(Script("exit 0"), {}, kVerdict), LaunchOutcome::kSucceeded);
  fork_witness = -1;
  close(fds[1]);
  char seen[8];
  EXPECT_EQ(read(fds[0], seen, sizeof seen), 1);  // the parent's fork alone
  close(fds[0]);
}

}  // namespace
}  // namespace platform
