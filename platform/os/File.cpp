/*
 * Implements the FileSystem and File interfaces on POSIX descriptors and keeps the process-wide
 * installed FileSystem. Posix opens or creates a descriptor and wraps it in a PosixFile, which
 * takes ownership of it and then takes the share lock through the LockHandle it keeps, so every
 * later read, write and lock call goes through that one handle. Each PosixFile operation first
 * checks that the handle is open, then checks its access and offset, and retries system calls that
 * fail with EINTR. DefaultFileSystem reads an atomic pointer that ScopedFileSystem swaps and
 * restores. ReplaceFileWhole builds its whole-or-nothing replacement from CreateUniqueFile, Sync,
 * Close and ReplaceFile.
 */
#include "platform/os/File.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>

#include "platform/core/Exceptions.h"
#include "platform/os/FileLock.h"
#include "platform/os/FileQueries.h"
#include "platform/os/TempFile.h"

namespace platform {

namespace {

// Retries only on EINTR; any other failure returns -1 with errno left by open for the caller's
// message. O_CLOEXEC is added to every open so the descriptor does not pass into a program started
// by exec.
int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

// The device and inode pair identifies the file whatever name opened it. A directory is refused
// with EISDIR, so no PosixFile is ever built over one.
FileIdentity IdentityOf(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) == -1) throw EOSError(errno, "Cannot examine '" + FileNameText(path) + "'");
  if (S_ISDIR(st.st_mode))
    throw EOSError(EISDIR, "Cannot use '" + FileNameText(path) + "' as a file");
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A File over one owned descriptor. lock_.fd is the handle's only copy of the descriptor, and -1
// marks it closed. access_ is what callers may do, which can be narrower than what the descriptor
// allows.
class PosixFile final : public File {
 public:
  // Takes ownership of fd. readable/writable say what the descriptor allows
  // (which may be more than access, so that locks can be exclusive).
  PosixFile(int fd, std::string path, FileAccess access, bool readable, bool writable)
      : path_(std::move(path)), access_(access), readable_(readable) {
    lock_.fd = fd;
    lock_.owner = NewLockOwner();
    lock_.writable = writable;
    // A constructor that throws runs no destructor, so this catch must close fd itself or the
    // descriptor would leak.
    try {
      lock_.id = IdentityOf(fd, path_);
    } catch (...) {
      close(fd);
      throw;
    }
  }

  ~PosixFile() override {
    try {
      // Close returns at once when fd is already -1, so after an explicit Close the destructor
      // does nothing.
      Close();
    } catch (...) {
      // A destructor never throws; Close reports failures to callers who ask.
    }
  }

  // Takes the share-mode lock; raises EOSError(kSharingViolation) on conflict.
  void TakeShareLock(FileShare share) {
    const bool exclusive = share == FileShare::kExclusive;
    // lock_.writable is false only when OpenFile had to fall back to O_RDONLY, which happens when
    // the permissions refused O_RDWR.
    if (exclusive && !lock_.writable)
      throw EOSError(
          EACCES, "Cannot open '" + FileNameText(path_) + "' exclusively without write permission");
    // A descriptor that cannot read cannot hold the shared share byte; let in,
    // it would be invisible to a later exclusive opener.
    if (!exclusive && !readable_)
      throw EOSError(EACCES, "Cannot open '" + FileNameText(path_) +
                                 "' for writing only without exclusive sharing: the share "
                                 "mode needs read permission on the file");
    // On a false result the descriptor stays open until the caller's unique_ptr is destroyed as
    // the exception passes; the destructor's Close then releases it.
    if (!AcquireShareLock(lock_, exclusive))
      throw EOSError(kSharingViolation,
                     "Cannot open '" + FileNameText(path_) + "': the file is in use");
  }

  const std::string& Path() const override { return path_; }
  FileAccess Access() const override { return access_; }
  int Descriptor() const override { return lock_.fd; }

  void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
    // Example: asking for 100 bytes with 40 left before the end of the file gives n = 40 and
    // raises EReadError naming both counts.
    const std::size_t n = ReadPartialAt(offset, buffer, count);
    if (n != count)
      throw EReadError("Read past the end of '" + FileNameText(path_) +
                       "': " + std::to_string(count) + " bytes at " + std::to_string(offset) +
                       ", " + std::to_string(n) + " available");
  }

  std::size_t ReadPartialAt(std::int64_t offset, void* buffer, std::size_t count) override {
    CheckOpen("read");
    // The check uses access_, not readable_: a handle opened for writing only refuses reads even
    // when its descriptor was opened O_RDWR.
    if (access_ == FileAccess::kWrite)
      throw EOSError(EBADF, "Cannot read '" + FileNameText(path_) + "'");
    CheckOffset(offset, count, "read");
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    // pread may return fewer bytes than asked. The loop resumes at offset + done until count is
    // reached or pread returns 0 at the end of the file, so a short result always means the file
    // ended.
    while (done < count) {
      const ssize_t n =
          pread(lock_.fd, out + done, count - done, static_cast<off_t>(offset + done));
      if (n == -1) {
        if (errno == EINTR) continue;
        throw EOSError(errno, "Cannot read " + std::to_string(count) + " bytes at " +
                                  std::to_string(offset) + " from '" + FileNameText(path_) + "'");
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
    CheckOpen("write");
    CheckWritable("write");
    CheckOffset(offset, count, "write");
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n =
          pwrite(lock_.fd, in + done, count - done, static_cast<off_t>(offset + done));
      if (n == -1 && errno == EINTR) continue;
      // A pwrite that returns 0 while bytes are still owed would loop forever, so it is raised as
      // EIO; only EINTR retries.
      if (n <= 0)
        throw EOSError(n == 0 ? EIO : errno, "Cannot write " + std::to_string(count) +
                                                 " bytes at " + std::to_string(offset) + " to '" +
                                                 FileNameText(path_) + "'");
      done += static_cast<std::size_t>(n);
    }
  }

  std::int64_t Size() override {
    CheckOpen("size");
    struct stat st {};
    if (fstat(lock_.fd, &st) == -1)
      throw EOSError(errno, "Cannot get the size of '" + FileNameText(path_) + "'");
    return st.st_size;
  }

  void Truncate(std::int64_t size) override {
    CheckOpen("truncate");
    CheckWritable("truncate");
    int r;
    do {
      r = ftruncate(lock_.fd, static_cast<off_t>(size));
    } while (r == -1 && errno == EINTR);
    if (r == -1)
      throw EOSError(
          errno, "Cannot set the size of '" + FileNameText(path_) + "' to " + std::to_string(size));
  }

  void Allocate(std::int64_t offset, std::int64_t count) override {
    CheckOpen("allocate");
    CheckWritable("allocate");
    // Checked before CheckOffset, whose unsigned count parameter would turn a negative count into
    // a huge one.
    if (count < 0)
      throw EOSError(EINVAL, "Cannot take a negative size of '" + FileNameText(path_) + "'");
    CheckOffset(offset, static_cast<std::uint64_t>(count), "allocate");
    // Zero bytes return before fallocate, which refuses a zero length with EINVAL and would
    // otherwise reach the growth fallback below.
    if (count == 0) return;
    int r;
    do {
      // Mode 0 reserves the blocks and extends the file's size when offset + count passes the end.
      r = fallocate(lock_.fd, 0, static_cast<off_t>(offset), static_cast<off_t>(count));
    } while (r == -1 && errno == EINTR);
    if (r == 0) return;
    const int error = errno;
    // A file system that keeps no reserve (or not for this file) grows the
    // file as before; the space is then met by the writes.
    if (error == EOPNOTSUPP || error == EINVAL || error == ENOSYS) {
      // Growth only. Example: with Size() 4096, offset 1000 and count 2000 end at 3000, so nothing
      // changes; offset 4000 and count 200 truncate up to 4200.
      if (Size() < offset + count) Truncate(offset + count);
      return;
    }
    throw EOSError(error, "Cannot take " + std::to_string(count) + " bytes at " +
                              std::to_string(offset) + " of '" + FileNameText(path_) + "'");
  }

  void Sync() override {
    CheckOpen("sync");
    int r;
    do {
      r = fdatasync(lock_.fd);
    } while (r == -1 && errno == EINTR);
    if (r == -1) throw EOSError(errno, "Cannot flush '" + FileNameText(path_) + "'");
  }

  bool LockRange(std::int64_t offset, std::int64_t count) override {
    CheckOpen("lock");
    // The whole LockHandle is passed, so the range functions see this handle's owner and file
    // identity along with the descriptor.
    return LockFileRange(lock_, offset, count);
  }

  bool UnlockRange(std::int64_t offset, std::int64_t count) override {
    CheckOpen("unlock");
    return UnlockFileRange(lock_, offset, count);
  }

  bool IsRangeLocked(std::int64_t offset, std::int64_t count) override {
    CheckOpen("lock probe");
    return IsFileRangeLocked(lock_, offset, count);
  }

  void Close() override {
    if (lock_.fd < 0) return;
    const int fd = lock_.fd;
    // Close first: the OFD locks go with the descriptor, then the registry
    // forgets this handle's ranges.
    const int r = close(fd);
    // errno is saved before ForgetFileLocks, which may overwrite it.
    const int error = errno;
    ForgetFileLocks(lock_);
    // The fd is set to -1 before any throw, so a failed close still leaves the handle closed and a
    // second Close returns at once.
    lock_.fd = -1;
    // EINTR is swallowed, and the descriptor is not closed again because it is already marked -1.
    if (r == -1 && error != EINTR)
      throw EOSError(error, "Cannot close '" + FileNameText(path_) + "'");
  }

 private:
  void CheckOpen(const char* operation) const {
    if (lock_.fd < 0)
      throw EOSError(
          EBADF, std::string("Cannot ") + operation + " closed file '" + FileNameText(path_) + "'");
  }

  void CheckWritable(const char* operation) const {
    if (access_ == FileAccess::kRead)
      throw EOSError(EBADF, std::string("Cannot ") + operation + " '" + FileNameText(path_) +
                                "': opened for reading only");
  }

  void CheckOffset(std::int64_t offset, std::size_t count, const char* operation) const {
    // offset < 0 is tested first, so INT64_MAX - offset cannot overflow; the count test keeps
    // offset + count within int64. Example: offset INT64_MAX - 10 is refused with count 11 and
    // passes with count 10.
    if (offset < 0 || count > static_cast<std::uint64_t>(INT64_MAX - offset))
      throw EOSError(EINVAL, std::string("Cannot ") + operation + " " + std::to_string(count) +
                                 " bytes at " + std::to_string(offset) + " of '" +
                                 FileNameText(path_) + "'");
  }

  std::string path_;
  FileAccess access_;
  // Whether the descriptor can read; only TakeShareLock consults it.
  bool readable_;
  LockHandle lock_;
};

class Posix final : public FileSystem {
 public:
  std::unique_ptr<File> CreateFile(const std::string& path, FileShare share) override {
    // Not O_TRUNC: the share lock must be ours before any byte is dropped.
    const int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd == -1) throw EOSError(errno, "Cannot create '" + FileNameText(path) + "'");
    auto file = std::make_unique<PosixFile>(fd, path, FileAccess::kReadWrite, true, true);
    file->TakeShareLock(share);
    file->Truncate(0);
    return file;
  }

  std::unique_ptr<File> OpenFile(const std::string& path, FileAccess access,
                                 FileShare share) override {
    // The descriptor is opened for reading and writing where permitted, so
    // that byte locks can be exclusive whatever the access; access is then
    // enforced by PosixFile.
    bool readable = true, writable = true;
    // O_RDWR is tried first whatever access asks. Only a permission-style refusal falls back to a
    // narrower mode, and kReadWrite has no fallback, so its failure keeps the errno of the first
    // open.
    int fd = OpenRetrying(path.c_str(), O_RDWR, 0);
    if (fd == -1 && (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM)) {
      if (access == FileAccess::kRead) {
        writable = false;
        fd = OpenRetrying(path.c_str(), O_RDONLY, 0);
      } else if (access == FileAccess::kWrite) {
        readable = false;
        fd = OpenRetrying(path.c_str(), O_WRONLY, 0);
      }
    }
    if (fd == -1) throw EOSError(errno, "Cannot open '" + FileNameText(path) + "'");
    // readable and writable record which open succeeded, so TakeShareLock can refuse the share
    // modes this descriptor cannot hold.
    auto file = std::make_unique<PosixFile>(fd, path, access, readable, writable);
    file->TakeShareLock(share);
    return file;
  }

  std::unique_ptr<File> CreateTempFile(std::string* path) override {
    std::string name;
    const int fd = MakeUnlinkedTempFile(&name);
    if (path) *path = name;
    // Unlike CreateFile and OpenFile, no share lock is taken here.
    return std::make_unique<PosixFile>(fd, name, FileAccess::kReadWrite, true, true);
  }

  std::string ReserveTempFileName() override { return ReserveTempFile(); }

  std::unique_ptr<File> CreateDeleteOnCloseFile(const std::string& path) override {
    // -1 means path was not a reserved name. It is then created with mode 0600, refusing a final
    // symbolic link through O_NOFOLLOW, and unlinked at once so that only the descriptor keeps it.
    int fd = ClaimReservedTempFile(path);
    if (fd == -1) {
      fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
      if (fd == -1) throw EOSError(errno, "Cannot create '" + FileNameText(path) + "'");
      if (unlink(path.c_str()) == -1) {
        const int error = errno;
        // No PosixFile owns the descriptor yet, so it is closed here.
        close(fd);
        throw EOSError(error, "Cannot unlink '" + FileNameText(path) + "'");
      }
    }
    auto file = std::make_unique<PosixFile>(fd, path, FileAccess::kReadWrite, true, true);
    // Runs on both paths, so the handle starts empty whichever path produced the descriptor.
    file->Truncate(0);
    return file;
  }

  std::string TempDirectory() override { return platform::TempDirectory(); }

  std::unique_ptr<File> CreateUniqueFile(const std::string& prefix, std::string* path) override {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded once from random_device, so concurrent callers share no
    // generator state.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // sizeof counts the trailing NUL: 63 minus 2 gives indices 0 to 61, which covers the 62
    // letters and digits.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0;; ++attempt) {
      std::string name = prefix;
      for (int i = 0; i < 6; ++i)
        name += kLetters[pick(random)];
      // O_EXCL refuses any existing name, a dangling link included.
      const int fd = OpenRetrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd == -1) {
        // Only a name clash retries, each time with a fresh random suffix. Attempts 0 through 99
        // continue, so the 101st EEXIST is raised.
        if (errno == EEXIST && attempt < 100) continue;
        throw EOSError(errno, "Cannot create '" + FileNameText(name) + "'");
      }
      auto file = std::make_unique<PosixFile>(fd, name, FileAccess::kReadWrite, true, true);
      try {
        file->TakeShareLock(FileShare::kExclusive);
      } catch (...) {
        // The name is this call's own: it goes with the failed call.
        file.reset();
        unlink(name.c_str());
        throw;
      }
      if (path) *path = name;
      return file;
    }
  }

  bool FileExists(const std::string& path) override {
    struct stat st {};
    // stat follows links: a link to a file counts, while a dangling link or a directory does not.
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  void DeleteFile(const std::string& path) override {
    if (unlink(path.c_str()) == -1)
      throw EOSError(errno, "Cannot delete '" + FileNameText(path) + "'");
  }

  void RenameFile(const std::string& from, const std::string& to) override {
    // RENAME_NOREPLACE makes the existence check and the rename one step, failing with EEXIST when
    // to exists.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
      // A file system without RENAME_NOREPLACE: link refuses an existing name.
      if (link(from.c_str(), to.c_str()) == 0) {
        // link gave the file both names. If the old name cannot be removed, the new one is removed
        // again, so the file keeps only its old name and the unlink's error is reported.
        if (unlink(from.c_str()) == 0) return;
        error = errno;
        unlink(to.c_str());
      } else {
        error = errno;
      }
    }
    throw EOSError(error,
                   "Cannot rename '" + FileNameText(from) + "' to '" + FileNameText(to) + "'");
  }

  void ReplaceFile(const std::string& from, const std::string& to) override {
    if (rename(from.c_str(), to.c_str()) == -1)
      throw EOSError(errno,
                     "Cannot rename '" + FileNameText(from) + "' to '" + FileNameText(to) + "'");
  }

  void SyncFolder(const std::string& folder) override { SyncDirectory(folder); }

  std::int64_t FreeSpace(const std::string& folder) override {
    struct statvfs st {};
    int r;
    do {
      r = statvfs(folder.c_str(), &st);
    } while (r == -1 && errno == EINTR);
    if (r == -1)
      throw EOSError(errno, "Cannot query the free space of '" + FileNameText(folder) + "'");
    std::int64_t bytes = 0;
    // f_bavail counts the blocks free to unprivileged processes, in units of f_frsize; a product
    // beyond int64 is reported as INT64_MAX. Example: 1,000,000 blocks of 4096 bytes gives
    // 4,096,000,000.
    if (__builtin_mul_overflow(st.f_bavail, st.f_frsize, &bytes)) return INT64_MAX;
    return bytes;
  }
};

std::atomic<FileSystem*>& Installed() {
  // Initialised on first use with the POSIX file system; ScopedFileSystem exchanges this pointer.
  static std::atomic<FileSystem*> installed{&PosixFileSystem()};
  return installed;
}

}  // namespace

// Never destroyed, as the lock registry and the temporary-file table: a static
// object may still open or create files in its destructor at exit.
FileSystem& PosixFileSystem() {
  static Posix* const file_system = new Posix;
  return *file_system;
}

FileSystem& DefaultFileSystem() {
  // The acquire load pairs with the exchange or store that installed the pointer, so the file
  // system object behind it is seen fully built.
  return *Installed().load(std::memory_order_acquire);
}

std::unique_ptr<File> DuplicateFile(const File& file) {
  const int source = file.Descriptor();
  if (source < 0)
    throw EOSError(EBADF, "Cannot hold '" + FileNameText(file.Path()) + "': it has no descriptor");
  // F_DUPFD_CLOEXEC returns the lowest free descriptor at or above 0, with close-on-exec set in
  // the same call.
  const int fd = fcntl(source, F_DUPFD_CLOEXEC, 0);
  if (fd == -1) throw EOSError(errno, "Cannot hold '" + FileNameText(file.Path()) + "'");
  // readable and writable are derived from the access, not from the source descriptor's open mode.
  // The new PosixFile takes no share lock, and its lock owner comes from NewLockOwner.
  return std::make_unique<PosixFile>(fd, file.Path(), file.Access(),
                                     file.Access() != FileAccess::kWrite,
                                     file.Access() != FileAccess::kRead);
}

std::string ShortTempPrefix(const std::string& target) {
  const std::string folder = DirectoryOf(target);
  // Examples: target /a/b gives /a/.tmp-, /x gives /.tmp- with no doubled slash, and a bare name
  // gives ./.tmp-.
  return (folder == "/" ? "" : folder) + "/.tmp-";
}

void ReplaceFileWhole(
    const std::string& target, const std::string& temp_prefix,
    const std::function<void(File& file, const std::string& temp_path)>& content) {
  FileSystem& files = DefaultFileSystem();
  // Read before the temporary file exists. A missing target gives nullopt, and the new file then
  // keeps the mode CreateUniqueFile gave it.
  const std::optional<std::uint32_t> permissions = FilePermissions(target);
  std::string temp;
  std::unique_ptr<File> file;
  try {
    file = files.CreateUniqueFile(temp_prefix, &temp);
  } catch (const EOSError& e) {
    // A name the file system takes must not become unwritable for the
    // characters the prefix adds to it: a short name of its own instead.
    if (e.ErrorCode() != ENAMETOOLONG) throw;
    file = files.CreateUniqueFile(ShortTempPrefix(target), &temp);
  }
  try {
    if (permissions) SetFilePermissions(file->Descriptor(), *permissions);
    content(*file, temp);
    // Sync comes before Close, and Close before ReplaceFile, so the rename never exposes data that
    // is not yet durable, and a failing close raises while target is still untouched.
    file->Sync();
    file->Close();
    files.ReplaceFile(temp, target);
  } catch (...) {
    // Closes the handle and releases its locks before the temporary name is deleted.
    file.reset();
    try {
      files.DeleteFile(temp);
    } catch (...) {
      // The write's own error is the one to report.
    }
    throw;
  }
}

ScopedFileSystem::ScopedFileSystem(FileSystem& file_system)
    : previous_(Installed().exchange(&file_system)) {}

ScopedFileSystem::~ScopedFileSystem() {
  Installed().store(previous_);
}

}  // namespace platform
