// Starting another program that outlives this one (a document viewer, a file
// manager) while still learning whether it failed at once.
//
// A desktop opener such as xdg-open either exits quickly with its verdict
// (a desktop session handed the file on, or nothing can show it) or runs
// the viewer itself until it is closed. The caller waits a short while:
// an exit status in that time is the answer; still running means shown.
//
// Thread safety: may be called from any thread; the child never touches
// this process's memory after the fork.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

enum class LaunchOutcome {
  kFailed,        // it could not start, or it exited with a non-zero status
  kSucceeded,     // it exited with status 0 within the wait
  kStillRunning,  // it is still running at the end of the wait
};

// Starts program (an absolute path) with args in a session of its own, so it
// neither dies with this process nor holds any of its files or locks, and
// waits at most `wait` for it to end. The wait counts from the exec, so a busy
// machine that is slow to start the child does not shorten it; when it
// returns, the child holds none of our files.
LaunchOutcome LaunchDetached(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds wait);

}  // namespace platform
