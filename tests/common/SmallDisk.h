// Test helper: runs a body in a child process on a small tmpfs of its own,
// mounted in a mount namespace only that child sees, so that a test meets a
// real full disk without touching the machine's file systems. Mounting needs
// the right to (root); without it the helper says so and the test skips.
//
// The body runs in the child: it must not use gtest assertions, and returns
// what failed ("" when every check held). It should touch only files on the
// small disk: the child shares this process's open file descriptions.
#pragma once

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

namespace vez::test {

struct SmallDiskRun {
  // False when no tmpfs could be mounted; failures then says why.
  bool mounted = false;
  std::string failures;
};

inline SmallDiskRun RunOnSmallDisk(std::int64_t bytes,
                                   const std::function<std::string(const std::string&)>& body) {
  SmallDiskRun run;
  int fds[2];
  if (pipe(fds) != 0) {
    run.failures = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    run.failures = std::string("fork: ") + std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    int code = 1;
    char dir[] = "/tmp/vezsmalldiskXXXXXX";
    const std::string options = "size=" + std::to_string(bytes);
    if (!mkdtemp(dir)) {
      out = std::string("mkdtemp: ") + std::strerror(errno);
      code = 2;
    } else if (unshare(CLONE_NEWNS) != 0 ||
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
               mount("tmpfs", dir, "tmpfs", 0, options.c_str()) != 0) {
      out = std::string("mount: ") + std::strerror(errno);
      code = 2;
      rmdir(dir);
    } else {
      try {
        out = body(dir);
      } catch (const std::exception& e) {
        out = std::string("raised: ") + e.what();
      }
      code = out.empty() ? 0 : 1;
      umount2(dir, MNT_DETACH);
      rmdir(dir);
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(code);
  }
  close(fds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.failures.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.mounted = !(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  if (!WIFEXITED(status)) run.failures += "the child did not exit normally";
  return run;
}

}  // namespace vez::test
