/*
 * Answers questions about paths for the file layer: writability, permissions, folder names,
 * identity and canonical names. It also offers helpers that add write permission or sync a folder.
 * Each function stats or resolves the path itself and raises EOSError, with errno and text passed
 * through FileNameText, for any failure it does not treat as an answer. CanonicalPath walks chains
 * of symbolic links itself, with LinkText and DirectoryOf, so that a name not yet created still
 * resolves to where a create would put it. SameFile falls back on CanonicalPath when neither path
 * exists.
 */
#include "platform/os/FileQueries.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "platform/core/CodePage.h"
#include "platform/core/Exceptions.h"

namespace platform {

std::string FileNameText(std::string_view path) {
  return Utf8ToAnsi(path);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileWritability QueryFileWritability(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == -1) {
    if (errno == ENOENT || errno == ENOTDIR) return FileWritability::kMissing;
    throw EOSError(errno, "Cannot examine '" + FileNameText(path) + "'");
  }
  if (S_ISDIR(st.st_mode))
    throw EOSError(EISDIR, "Cannot use '" + FileNameText(path) + "' as a file");
  // No write bit for anyone is the attribute, even for a process that could
  // write anyway (root).
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return FileWritability::kReadOnlyAttribute;
  // AT_EACCESS checks with the effective ids, the ones open would use. errno then separates the
  // read-only causes, and ENOENT covers a file removed between the two calls.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return FileWritability::kWritable;
  switch (errno) {
    case EPERM:  // immutable
      return FileWritability::kReadOnlyAttribute;
    case EACCES:
    case EROFS:
    case ETXTBSY:
      return FileWritability::kNotWritable;
    case ENOENT:
      return FileWritability::kMissing;
    default:
      throw EOSError(errno, "Cannot examine '" + FileNameText(path) + "'");
  }
}

std::optional<std::uint32_t> FilePermissions(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == -1) {
    if (errno == ENOENT) return std::nullopt;
    throw EOSError(errno, "Cannot examine '" + FileNameText(path) + "'");
  }
  // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file-type bits;
  // this is the form SetFilePermissions passes to fchmod.
  return static_cast<std::uint32_t>(st.st_mode & 07777);
}

void SetFilePermissions(int fd, std::uint32_t permissions) {
  if (fchmod(fd, static_cast<mode_t>(permissions & 07777)) == -1)
    throw EOSError(errno, "Cannot set the permissions of a file");
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // Examples: a gives ., /a gives /, and /a/b gives /a.
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

using CPath = std::unique_ptr<char, decltype(&free)>;

// The text of the link at path; none when path is no link or there is
// nothing at path.
std::optional<std::string> LinkText(const std::string& path) {
  std::string text(PATH_MAX, '\0');
  for (;;) {
    // readlink appends no NUL and truncates silently. A result that fills the whole buffer may
    // have been cut, so the buffer doubles, for example from 4096 to 8192, and the read repeats.
    const ssize_t n = readlink(path.c_str(), text.data(), text.size());
    if (n == -1) {
      // EINVAL means something exists at path but it is not a link.
      if (errno == EINVAL || errno == ENOENT) return std::nullopt;
      throw EOSError(errno, "Cannot read the link '" + FileNameText(path) + "'");
    }
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

}  // namespace

std::string CanonicalPath(const std::string& path) {
  if (path.empty()) throw EOSError(ENOENT, "Cannot resolve an empty path");
  // A link to a name with nothing there yet is followed as a create through
  // it would follow it: the file will lie where the last link of the chain
  // points. As many links as the system follows in one path.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int links = 0;; ++links) {
    CPath full(realpath(current.c_str(), nullptr), &free);
    if (full) return full.get();
    // Only ENOENT continues: some part of the path is missing, which may be the final name or a
    // link's target.
    if (errno != ENOENT) throw EOSError(errno, "Cannot resolve '" + FileNameText(path) + "'");
    const std::size_t slash = current.find_last_of('/');
    const std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
    // A final . or .., or a trailing slash that leaves the name empty, cannot name a file to
    // create.
    if (name.empty() || name == "." || name == "..")
      throw EOSError(ENOENT, "Cannot resolve '" + FileNameText(path) + "'");
    const std::string folder = DirectoryOf(current);
    CPath dir(realpath(folder.c_str(), nullptr), &free);
    if (!dir) throw EOSError(errno, "Cannot resolve '" + FileNameText(folder) + "'");
    // A root folder becomes empty, so resolved is /name rather than //name.
    const std::string d = dir.get() == std::string("/") ? "" : dir.get();
    const std::string resolved = d + "/" + name;
    const std::optional<std::string> link = LinkText(resolved);
    // Example: /d/l links to new, and nothing exists at /d/new. The first round reads the link
    // text new and sets current to /d/new; realpath fails again, LinkText finds no link, and
    // /d/new is returned.
    if (!link) return resolved;
    // After 40 links have been followed, a further link raises ELOOP, which also ends a cycle such
    // as a link to itself.
    if (links == kMaxLinks) throw EOSError(ELOOP, "Cannot resolve '" + FileNameText(path) + "'");
    // A relative target counts from the link's own folder.
    current = !link->empty() && link->front() == '/' ? *link : d + "/" + *link;
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool a_exists = stat(a.c_str(), &sa) == 0;
  if (!a_exists && errno != ENOENT && errno != ENOTDIR)
    throw EOSError(errno, "Cannot examine '" + FileNameText(a) + "'");
  const bool b_exists = stat(b.c_str(), &sb) == 0;
  if (!b_exists && errno != ENOENT && errno != ENOTDIR)
    throw EOSError(errno, "Cannot examine '" + FileNameText(b) + "'");
  // When both exist, matching device and inode treats hard links, and names reached through links,
  // as one file.
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (a_exists != b_exists) return false;
  // When neither exists, they are compared by where a create would put each.
  return CanonicalPath(a) == CanonicalPath(b);
}

void ClearReadOnlyAttribute(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == -1)
    throw EOSError(errno, "Cannot examine '" + FileNameText(path) + "'");
  // Adds only the owner's write bit; the rest of the mode stays as it was.
  if (chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == -1)
    throw EOSError(errno, "Cannot make '" + FileNameText(path) + "' writable");
}

void SyncDirectory(const std::string& folder) {
  int fd;
  do {
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) throw EOSError(errno, "Cannot open folder '" + FileNameText(folder) + "'");
  int r;
  do {
    r = fsync(fd);
  } while (r == -1 && errno == EINTR);
  // Saved before close, which may change errno.
  const int error = errno;
  close(fd);
  // Some file systems cannot sync a folder; their entries are as durable as
  // they get.
  if (r == -1 && error != EINVAL && error != ENOTSUP)
    throw EOSError(error, "Cannot flush folder '" + FileNameText(folder) + "'");
}

}  // namespace platform
