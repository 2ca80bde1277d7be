// Questions about files and folders that change nothing: whether a file may be
// written (asked of the file system, never by writing a byte back), the
// canonical path that identifies a file whatever name it was reached by,
// whether two names reach one file, a file's permissions, the folder sync that
// makes a create or rename durable, and the changes a replaced or replacing
// file needs: dropping its read-only attribute, taking the permissions of the
// file it replaces.
//
// Errors: raise EOSError with the system's errno where a contract says so.
//
// Thread safety: all functions may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A file or folder name as the file system holds it (UTF-8), in the
// Windows-1252 that error texts and boxes carry: the one conversion a name
// takes on its way into a text. A character that code page cannot hold
// shows as '?'.
std::string FileNameText(std::string_view path);

// Whether path names a folder (a link to one included); false when nothing
// is there or it cannot be examined.
bool IsFolder(const std::string& path);

enum class FileWritability : std::uint8_t {
  kWritable,
  // The file itself refuses writes to everyone: no write permission bit at
  // all, or the immutable attribute (the platform's read-only attribute).
  kReadOnlyAttribute,
  // This process may not write it (permissions, a read-only mount).
  kNotWritable,
  kMissing,
};

// Asks the file system whether the calling process could open path for
// writing. Opens nothing and writes nothing. Raises EOSError for failures
// other than those the answer names (a path that is a folder: EISDIR).
FileWritability QueryFileWritability(const std::string& path);

// The folder part of path ("." when it has none; "/" for a file in the root).
std::string DirectoryOf(const std::string& path);

// An absolute path without symbolic links, "." or ".." parts (realpath). The
// last part need not exist yet: then its folder is resolved and the name
// appended; a link there to a name with nothing behind it yet is followed
// (each link's text relative to its folder), so the answer is where a
// create through path puts the file. Raises EOSError when a folder cannot
// be resolved, or ELOOP for a loop of links.
std::string CanonicalPath(const std::string& path);

// Whether a and b name one file: the same device and inode when both exist
// (so also through a hard or symbolic link), else the same canonical path.
// Raises EOSError as CanonicalPath does, or when a file cannot be examined.
bool SameFile(const std::string& a, const std::string& b);

// Gives the owner write permission on a file that has none (the platform's
// "drop the read-only attribute" before replacing a file). Raises EOSError
// (EPERM for an immutable file).
void ClearReadOnlyAttribute(const std::string& path);

// The permission bits (with the set-id and sticky bits) of the file path
// names, following links; none when there is no such file. Raises EOSError
// for other failures.
std::optional<std::uint32_t> FilePermissions(const std::string& path);

// Gives the open file descriptor fd these permission bits (fchmod), as a
// file that replaces another keeps the other's. Raises EOSError.
void SetFilePermissions(int fd, std::uint32_t permissions);

// Makes the entries of folder durable (a create, rename or unlink in it):
// fsync on the folder. Raises EOSError.
void SyncDirectory(const std::string& folder);

}  // namespace platform
