/*
 * Starts socat to join two pseudo-terminals, each reached through a symlink at the meter or feed
 * path, and waits until both links lead to a live pty. Bytes a test writes to the feed end then
 * arrive at the meter end. The feed descriptor opens on the first Write and is closed by Stop
 * before socat is sent SIGTERM and reaped. FreshRunDirs makes a private temporary tree and points
 * RVX_DOCUMENTS and XDG_RUNTIME_DIR at two folders inside it; its destructor restores both
 * variables and removes the tree. ScopedEnv does the same save, set and restore for a single
 * variable.
 */
#include "tests/app/support/SocatPair.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

// Declared so that posix_spawnp hands socat the test process's current environment.
extern char** environ;

namespace rvx::test {

namespace {

// An unset variable gives nullopt, which is kept apart from an empty value so that a restore can
// unset it again rather than set it empty.
std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// nullopt unsets the variable; a value replaces any existing one, because the third argument of
// setenv is 1.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

// Both ends of the link exist: the symlink and the pty it names.
bool LinkReady(const std::string& path) {
  // stat follows the symlink, so it succeeds only once the link exists and the pty it names exists
  // too; a dangling link fails.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

SocatPair::SocatPair(std::string meter, std::string feed)
    : meter_(std::move(meter)), feed_(std::move(feed)) {
  // Each address asks socat for a raw pty without echo and a symlink to it at the given path.
  const std::string a = "pty,raw,echo=0,link=" + meter_;
  const std::string b = "pty,raw,echo=0,link=" + feed_;
  std::vector<char*> argv{const_cast<char*>("socat"), const_cast<char*>(a.c_str()),
                          const_cast<char*>(b.c_str()), nullptr};
  // posix_spawnp returns the error number itself and does not set errno, which is why rc is passed
  // to strerror.
  const int rc = posix_spawnp(&pid_, "socat", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    // -1 records that there is no child to signal or reap.
    pid_ = -1;
    throw std::runtime_error(std::string("cannot start socat: ") + std::strerror(rc));
  }
  // socat makes the ptys and their links at once; minutes are far more than
  // a loaded machine needs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // Polls every 5 ms until both links resolve, socat exits, or the deadline passes.
  while (!(LinkReady(meter_) && LinkReady(feed_))) {
    int status = 0;
    // With WNOHANG, waitpid returns the pid only if socat has already exited, and that call reaps
    // it.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("socat ended before its ptys were ready");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Terminates and reaps socat before throwing, so no process is left behind.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      throw std::runtime_error("socat made no ptys within 5 minutes");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

SocatPair::~SocatPair() {
  Stop();
}

void SocatPair::Stop() {
  // The feed end is closed before socat is stopped.
  if (feed_fd_ >= 0) close(feed_fd_);
  feed_fd_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // waitpid is retried while a signal interrupts it, so the child is always reaped.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

void SocatPair::Write(std::string_view bytes) {
  if (feed_fd_ < 0) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of later spawned children such as other socats.
    feed_fd_ = open(feed_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (feed_fd_ < 0)
      throw std::runtime_error("cannot open " + feed_ + ": " + std::strerror(errno));
    // socat makes the link before it sets the pty raw; a write in between
    // would go through the line discipline (LF sent as CR LF). The pty has
    // one set of modes, so setting them raw here closes that window.
    termios tio{};
    // If tcgetattr fails, the modes are left as socat set them.
    if (tcgetattr(feed_fd_, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(feed_fd_, TCSANOW, &tio);
    }
  }
  // write may take only part of the buffer, so the loop resends the remainder; EINTR is retried
  // and any other error throws.
  while (!bytes.empty()) {
    const ssize_t n = write(feed_fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot write to " + feed_ + ": " + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

FreshRunDirs::FreshRunDirs()
    : old_documents_(GetEnv("RVX_DOCUMENTS")), old_runtime_(GetEnv("XDG_RUNTIME_DIR")) {
  const std::optional<std::string> tmp = GetEnv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX in place, so afterwards pattern
  // holds the new directory's path.
  std::string pattern = (tmp && !tmp->empty() ? *tmp : std::string("/tmp")) + "/rvx-test-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error(std::string("cannot make a test directory: ") + std::strerror(errno));
  path_ = pattern;
  const std::string documents = path_ + "/documents";
  const std::string runtime = path_ + "/runtime";
  // Mode 0700 keeps both folders private. Because of ||, a failed first mkdir skips the second.
  if (mkdir(documents.c_str(), 0700) != 0 || mkdir(runtime.c_str(), 0700) != 0)
    throw std::runtime_error(std::string("cannot make test directories: ") + std::strerror(errno));
  SetEnv("RVX_DOCUMENTS", documents);
  SetEnv("XDG_RUNTIME_DIR", runtime);
}

FreshRunDirs::~FreshRunDirs() {
  SetEnv("RVX_DOCUMENTS", old_documents_);
  SetEnv("XDG_RUNTIME_DIR", old_runtime_);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(GetEnv(name_.c_str())) {
  SetEnv(name_, value);
}

// Puts back the earlier value, or unsets the variable if it had none.
ScopedEnv::~ScopedEnv() {
  SetEnv(name_, old_);
}

}  // namespace rvx::test
