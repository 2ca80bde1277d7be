// TVEZDatabaseFile: the operating-system file under a disk database. Every
// access goes through the installed platform::FileSystem (File.h), so tests
// can fail, record or replay any read, write, sync, truncate or lock.
//
// Contract:
// - Reads and writes are positioned and complete: a short read or write is an
//   error (the Boolean read answers false for a file that ends first and
//   raises for any other failure, the other forms raise the caller's native
//   error). A failed call leaves the file open; there is no
//   reopen, since a local descriptor does not go bad and a reopen would drop
//   every byte lock the handle holds.
// - Byte locks are the handle's (FileLock.h): a held byte cannot be locked
//   again through any handle of any process. A lock call that the system
//   refuses (not a conflict but a failure) raises 30380; it is never reported
//   as granted and leaves nothing behind. "Is this byte locked" is a probe and
//   takes no lock.
// - Creating a file never unlinks a file another opener holds: an existing
//   file is first opened exclusively (refused while in use: 30361), then
//   deleted; the new file is made under a temporary name in the same folder
//   and renamed to its name without replacing anything, at once or, when the
//   caller asks, once it is whole (NameCreatedFile): a file closed before it
//   is named is deleted, so a failed create leaves nothing under the name.
//
// Thread safety: none of its own; the owning page manager serialises calls.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZTypes.h"

namespace platform {
class File;
}

namespace vez {

class TVEZDatabaseFile {
 public:
  TVEZDatabaseFile();
  // Closes the file when open; never throws.
  ~TVEZDatabaseFile();
  TVEZDatabaseFile(const TVEZDatabaseFile&) = delete;
  TVEZDatabaseFile& operator=(const TVEZDatabaseFile&) = delete;

  const std::string& FileName() const { return file_name_; }
  bool IsOpened() const { return file_ != nullptr; }
  // The open handle (null when closed), for holding the file beyond its
  // close (platform::DuplicateFile).
  const platform::File* Handle() const { return file_.get(); }
  TVEZAccessMode AccessMode() const { return access_mode_; }
  TVEZShareMode ShareMode() const { return share_mode_; }
  // The system's descriptor (for a mapped view), -1 when closed or when the
  // installed file system has none.
  int Descriptor() const;

  // The open's error for file_name from the failure e below the engine:
  // 30364, naming the file as the file system holds it; a folder there is
  // said to be one.
  static EVEZException OpenFailure(const std::string& file_name, const std::exception& e);
  // Raises OpenFailure's folder error when file_name names a folder.
  static void RefuseFolder(const std::string& file_name);

  // Creates file_name (replacing a file nobody holds open) and opens it for
  // reading and writing, not shared. Raises 30377 when open, 30374 for an
  // empty name, 30361 when the file cannot be made or the old one is in use.
  // name_later: the file stays under its temporary name until
  // NameCreatedFile, and is deleted when closed before.
  void CreateAndOpenFile(const std::string& file_name, bool name_later = false);
  // Gives a file made with name_later its name, without replacing a file
  // made meanwhile under it. Raises 30361 when the rename fails (the file
  // stays open under its temporary name).
  void NameCreatedFile();
  // The temporary name of a file made with name_later and not yet named;
  // empty otherwise.
  const std::string& UnnamedPath() const { return unnamed_path_; }
  // Opens an existing file. Raises 30377 when open, 30366 / 30367 for unknown
  // modes, 30364 when the system refuses (also a sharing conflict).
  void OpenFile(const std::string& file_name, TVEZAccessMode access_mode, TVEZShareMode share_mode);
  // Raises 30376 when closed, 30365 when the system reports a failure (the
  // file is closed all the same). A file never named is deleted.
  void CloseFile();

  // Reads exactly count bytes at position; false when the file ends first
  // (the buffer may then be partly filled) or for a negative count or
  // position. Raises 10464 with the system's cause when the read fails.
  bool ReadBuffer(void* buffer, std::int64_t count, std::int64_t position);
  // The same, raising error_code on failure.
  void ReadBuffer(void* buffer, std::int64_t count, std::int64_t position, std::int32_t error_code);
  // Writes all count bytes at position or raises error_code.
  void WriteBuffer(const void* buffer, std::int64_t count, std::int64_t position,
                   std::int32_t error_code);

  // Raises 30371.
  std::int64_t GetSize();
  // Raises 30370 (30372 for a negative size). Growth takes no space; the
  // file grows through Grow.
  void SetSize(std::int64_t new_size);
  // Grows the file from old_size (its size as the caller knows it) to
  // new_size, taking the space of the new bytes at once, so that a full disk
  // fails here and not a later write into them. Does nothing when new_size is
  // not larger. Raises 30370 (ENOSPC for a full disk), 30372 for a negative
  // size.
  void Grow(std::int64_t old_size, std::int64_t new_size);
  // The remembered position (the reads and writes are positioned and do not
  // move it). SetPosition raises 30372 for a negative value.
  std::int64_t GetPosition();
  void SetPosition(std::int64_t value);
  // Makes every written byte durable. Raises 30379.
  void FlushFileBuffers();
  // The message of the first write, size change or flush that failed since
  // the file was opened; empty when none did. A caller that logs such an
  // error and goes on must not take the file for complete.
  const std::string& WriteFailure() const { return write_failure_; }
  // How many calls on the file failed in the system since it was opened:
  // reads (not a file that ends first), writes, size queries and changes,
  // flushes and lock calls; and the first such failure as raised. A caller
  // that takes errors for damage in the file and goes on compares the count
  // from before: a failing storage is never damage of the stored bytes.
  std::uint64_t FailureCount() const { return failure_count_; }
  const std::exception_ptr& FirstFailure() const { return first_failure_; }
  // How many writes and cuts (SetSize) completed since the file was opened:
  // a caller that knows what the file held before a step tells by it whether
  // the step changed any of it.
  std::uint64_t ChangeCount() const { return change_count_; }

  // True when granted; false when the range is held by anyone. Raises 30380
  // when the system call fails.
  bool LockByte(std::int64_t offset, std::int32_t count);
  // True when released; false when this handle held no such lock.
  bool UnlockByte(std::int64_t offset, std::int32_t count);
  // Probes: true when any byte is held by any handle (this one included).
  bool IsByteLocked(std::int64_t offset);
  bool IsRegionLocked(std::int64_t offset, std::int32_t count);

  // Finds the database header (signature followed by the Int16 header size
  // 76): offset 0 first, then a scan in 10000-byte windows that overlap by the
  // signature's length, for a header starting in the first
  // kSignatureSearchLimit bytes only. Offset is unchanged when nothing is
  // found.
  bool FindSignature(std::int64_t& offset);
  // How far into a file a header is looked for (1 MiB): a file whose first
  // bytes are damaged is read that far, not whole, and a header kept in its
  // pages (a database stored as a BLOB) is not taken for its own.
  static constexpr std::int64_t kSignatureSearchLimit = std::int64_t{1} << 20;

  // Deletes the file this object names (the argument is not used). Raises
  // 30377 when open, 30362 when the system refuses or another opener holds
  // the file.
  void DeleteFile(const std::string& file_name);
  // Renames without replacing. Raises 30378.
  static void RenameFile(const std::string& old_file_name, const std::string& new_file_name);

 private:
  void CheckOpen(const char* operation) const;
  void CheckClosed(const char* operation) const;
  std::int64_t SizeForMessage() noexcept;
  // Remembers the first failure of a change to the file, and raises it.
  [[noreturn]] void RaiseWriteFailure(const EVEZException& e);
  // Counts a failed system call, and raises it.
  [[noreturn]] void RaiseFailure(const EVEZException& e);
  void ForgetFailures();
  // Runs a lock call; a failure of the system raises 30380.
  template <typename F>
  bool LockCall(const char* operation, std::int64_t offset, std::int32_t count, F&& f);

  // Deletes the file under its temporary name when it was never named;
  // never throws (a file left behind is only a stray, never under the name).
  void DeleteUnnamed() noexcept;

  std::string file_name_;
  std::string unnamed_path_;
  std::string write_failure_;
  std::uint64_t failure_count_ = 0;
  std::uint64_t change_count_ = 0;
  std::exception_ptr first_failure_;
  TVEZAccessMode access_mode_ = amReadWrite;
  TVEZShareMode share_mode_ = smExclusive;
  std::int64_t position_ = 0;
  std::unique_ptr<platform::File> file_;
};

}  // namespace vez
