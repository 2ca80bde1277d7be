#include "platform/os/Launch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

namespace platform {
namespace {

// The program runs under a shell that reports its exit status on fd 3; the
// program itself gets no fd 3, so only the shell can end the report.
constexpr const char* kReportStatus = "\"$0\" \"$@\" 3>&-; echo $? >&3";

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

// Where closing every descriptor from some number up must end when the
// kernel cannot do it in one call: the descriptor limit, capped at the
// kernel's usual ceiling (fs.nr_open) so an unlimited one is no endless loop.
int DescriptorLimit() {
  constexpr rlim_t kCeiling = 1 << 20;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return static_cast<int>(kCeiling);
  return static_cast<int>(std::min(limit.rlim_cur, kCeiling));
}

// Closes every descriptor from first up. Async-signal-safe: it runs between
// the fork and the exec.
void CloseFrom(int first, int limit) {
  // close_range needs Linux 5.9; an older kernel answers ENOSYS.
  if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  for (int fd = first; fd < limit; ++fd)
    close(fd);
}

}  // namespace

LaunchOutcome LaunchDetached(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds wait) {
  // Everything the children use is made before the fork: in a process with
  // threads only async-signal-safe calls may follow it.
  std::vector<std::string> words{"sh", "-c", kReportStatus, program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const int descriptor_limit = DescriptorLimit();

  // fds reports the exit status; started ends (close-on-exec) once the shell
  // that runs the program has been exec'd, so the wait counts from there and
  // not from the fork, however slow the machine is to get the child going.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return LaunchOutcome::kFailed;
  int started[2];
  if (pipe2(started, O_CLOEXEC) != 0) {
    CloseQuietly(fds[0]);
    CloseQuietly(fds[1]);
    return LaunchOutcome::kFailed;
  }
  const pid_t first = fork();
  if (first < 0) {
    for (const int fd : {fds[0], fds[1], started[0], started[1]})
      CloseQuietly(fd);
    return LaunchOutcome::kFailed;
  }
  if (first == 0) {
    // The first child only starts the second and exits, so the second is
    // adopted by init: it is never our zombie and outlives us.
    // _Fork, not fork: fork runs the fork handlers, any library's code, which
    // a child of a process with threads must not run.
    setsid();
    const pid_t second = _Fork();
    if (second != 0) _exit(second < 0 ? 1 : 0);
    // The report pipe alone is kept, as fd 3, and the start pipe as fd 4
    // until the exec. Every other file of ours goes, and with it any lock it
    // holds: our own are close-on-exec, but those a library opened need not be.
    const int start_end = fcntl(started[1], F_DUPFD_CLOEXEC, 5);
    if (start_end < 0) _exit(127);
    if (fds[1] == 3) {
      if (fcntl(3, F_SETFD, 0) != 0) _exit(127);
    } else if (dup2(fds[1], 3) < 0) {
      _exit(127);
    }
    if (dup3(start_end, 4, O_CLOEXEC) < 0) _exit(127);
    CloseFrom(5, descriptor_limit);
    execv("/bin/sh", argv.data());
    _exit(127);
  }

  close(fds[1]);
  close(started[1]);
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    close(fds[0]);
    close(started[0]);
    return LaunchOutcome::kFailed;
  }
  // Nothing is written to the start pipe: its end comes at the exec, or at
  // the child's death when the exec failed (the report pipe then says so).
  for (char byte = 0;;) {
    const ssize_t n = read(started[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  close(started[0]);

  // A wait beyond the clock's end ends there; poll takes at most an int of
  // milliseconds at a time, and a part of one left is waited in full.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const auto room = std::chrono::floor<std::chrono::milliseconds>(Clock::time_point::max() - start);
  const Clock::time_point deadline =
      start + std::clamp(wait, std::chrono::milliseconds::zero(), room);
  char report[16];
  std::size_t got = 0;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int timeout =
        static_cast<int>(std::clamp<long long>(left.count(), 0, std::numeric_limits<int>::max()));
    pollfd pfd{fds[0], POLLIN, 0};
    const int ready = poll(&pfd, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && got == 0) {
      close(fds[0]);
      return LaunchOutcome::kStillRunning;
    }
    if (ready <= 0) break;
    const ssize_t n = read(fds[0], report + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (got += static_cast<std::size_t>(n)) == sizeof report) break;
  }
  close(fds[0]);

  int code = -1;
  const auto [end, error] = std::from_chars(report, report + got, code);
  if (error != std::errc() || end == report) return LaunchOutcome::kFailed;
  return code == 0 ? LaunchOutcome::kSucceeded : LaunchOutcome::kFailed;
}

}  // namespace platform
