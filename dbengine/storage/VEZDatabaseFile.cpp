/*
 * Wraps one platform::File, opened through the installed default file system, and turns every
 * system failure into an EVEZException that carries the system's code and text. Apart from the
 * static helpers, each method first checks whether the file is open or closed. Failed reads,
 * writes, size changes, flushes and lock calls pass through RaiseFailure, which counts them and
 * keeps the first one. Write-side failures also go through RaiseWriteFailure, which keeps the
 * first message. Creating or opening a file resets these records. A create may leave the file
 * under a temporary name until NameCreatedFile; closing or destroying the object first deletes
 * that temporary file.
 */
#include "dbengine/storage/VEZDatabaseFile.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZDBFileFormat.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Random.h"
#include "platform/os/File.h"
#include "platform/os/FileQueries.h"

namespace vez {

namespace {

using platform::EOSError;

// FindSignature's scan window; its step is kWindowSize - kDBSignatureSize, so the window must be
// longer than the signature for the step to stay positive.
constexpr std::int32_t kWindowSize = 10000;

// The system's code and text of a failure raised below the engine.
struct Cause {
  int code = 0;
  std::string text;
};

// OS errors keep their own code; any other exception is reported as EIO with its own text.
Cause CauseOf(const std::exception& e) {
  if (const auto* os = dynamic_cast<const EOSError*>(&e)) return {os->ErrorCode(), os->what()};
  return {EIO, e.what()};
}

// Runs io for a transfer of count bytes at position, when both are valid.
// Returns what stopped it: the bad argument or the failure io raised.
template <typename Io>
std::optional<Cause> TransferFailure(std::int64_t count, std::int64_t position, Io&& io) {
  // Checked before the cast to size_t, where a negative count would become a huge length.
  if (count < 0 || position < 0) return Cause{EINVAL, "Invalid position or count"};
  // Only platform::Exception is turned into a Cause; any other exception passes through to the
  // caller.
  try {
    io(static_cast<std::size_t>(count));
    return std::nullopt;
  } catch (const platform::Exception& e) {
    return CauseOf(e);
  }
}

// Both codes count as a permission refusal, which is how a read-only file shows up when opened for
// writing.
bool IsDenied(int code) {
  return code == EACCES || code == EPERM;
}

// The open's error for a folder where the file should be: the system's text
// would speak of a file that cannot be used, so the folder is named as such.
EVEZException FolderError(const std::string& file_name) {
  // Uses the open's code 30364 and always reports EISDIR, whatever code the system gave.
  return EVEZException(
      30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
      {platform::FileNameText(file_name), EISDIR, std::string("The path is a folder, not a file")});
}

}  // namespace

TVEZDatabaseFile::TVEZDatabaseFile() = default;

// The temporary file is unlinked before Close, while this handle still holds it exclusively.
TVEZDatabaseFile::~TVEZDatabaseFile() {
  if (!file_) return;
  DeleteUnnamed();
  try {
    file_->Close();
  } catch (...) {
    // A destructor never throws; CloseFile reports failures to callers who ask.
  }
}

int TVEZDatabaseFile::Descriptor() const {
  return file_ ? file_->Descriptor() : -1;
}

void TVEZDatabaseFile::CheckOpen(const char* operation) const {
  if (!file_)
    throw EVEZException(30376, "Cannot perform this operation (%s) on a closed file",
                        {std::string(operation)});
}

void TVEZDatabaseFile::CheckClosed(const char* operation) const {
  if (file_)
    throw EVEZException(30377, "Cannot perform this operation (%s) on a opened file",
                        {std::string(operation)});
}

// Used only to build error messages: a size query that fails while a message is being built
// answers -1 instead of replacing the error being raised.
std::int64_t TVEZDatabaseFile::SizeForMessage() noexcept {
  try {
    return file_ ? file_->Size() : -1;
  } catch (...) {
    return -1;
  }
}

void TVEZDatabaseFile::CreateAndOpenFile(const std::string& file_name, bool name_later) {
  // Runs before anything touches the disk, so an open handle is never dropped.
  CheckClosed("CreateFile");
  if (file_name.empty()) throw EVEZException(30374, "Cannot create file with blank FileName");
  platform::FileSystem& fs = platform::DefaultFileSystem();
  const auto fail = [&](const Cause& c) {
    return EVEZException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                         {platform::FileNameText(file_name), c.code, c.text});
  };
  try {
    if (fs.FileExists(file_name)) {
      // Held exclusively while it is unlinked, so no opener loses its file.
      std::unique_ptr<platform::File> old;
      try {
        old = fs.OpenFile(file_name, platform::FileAccess::kReadWrite,
                          platform::FileShare::kExclusive);
      } catch (const EOSError& e) {
        // Only a permission refusal is retried; a sharing conflict or any other error is reported
        // as 30361.
        if (!IsDenied(e.ErrorCode())) throw;
        // A read-only file is replaced all the same, as its attribute is
        // dropped first.
        platform::ClearReadOnlyAttribute(file_name);
        old = fs.OpenFile(file_name, platform::FileAccess::kReadWrite,
                          platform::FileShare::kExclusive);
      }
      // The file is deleted before the exclusive handle closes, so no other opener can get in
      // between.
      fs.DeleteFile(file_name);
      old->Close();
    }
    // Made under a temporary name and renamed without replacing: a file that
    // appears meanwhile under the name is never truncated.
    std::string temp;
    // Builds file_name + ".new-" plus eight characters from the 36 in kChars (sizeof minus the
    // terminating NUL), and draws again while such a file exists.
    do {
      static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
      temp = file_name + ".new-";
      for (int i = 0; i < 8; ++i)
        temp += kChars[platform::Random(static_cast<std::int32_t>(sizeof(kChars) - 1))];
    } while (fs.FileExists(temp));
    std::unique_ptr<platform::File> made = fs.CreateFile(temp, platform::FileShare::kExclusive);
    try {
      // With name_later, the temporary path is remembered, and CloseFile and the destructor delete
      // it until NameCreatedFile renames it.
      if (name_later)
        unnamed_path_ = temp;
      else
        fs.RenameFile(temp, file_name);
    } catch (...) {
      made->Close();
      try {
        fs.DeleteFile(temp);
      } catch (const platform::Exception&) {
        // The rename's failure is the one to report.
      }
      throw;
    }
    // file_ is set only after every step succeeded, so a failed create leaves the object closed.
    file_ = std::move(made);
  } catch (const EVEZException&) {
    throw;
  } catch (const platform::Exception& e) {
    throw fail(CauseOf(e));
  }
  file_name_ = file_name;
  access_mode_ = amReadWrite;
  share_mode_ = smExclusive;
  position_ = 0;
  // Failure records start fresh for the new file.
  ForgetFailures();
}

void TVEZDatabaseFile::NameCreatedFile() {
  CheckOpen("NameCreatedFile");
  // Does nothing when nothing is pending, so it can be called after any create.
  if (unnamed_path_.empty()) return;
  try {
    platform::DefaultFileSystem().RenameFile(unnamed_path_, file_name_);
  } catch (const platform::Exception& e) {
    const Cause c = CauseOf(e);
    throw EVEZException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                        {platform::FileNameText(file_name_), c.code, c.text});
  }
  // Cleared only after a successful rename; after a failure the temporary path stays, so a later
  // close still deletes it.
  unnamed_path_.clear();
}

void TVEZDatabaseFile::DeleteUnnamed() noexcept {
  if (unnamed_path_.empty()) return;
  // Unlinked while this handle still holds the file exclusively, so the name
  // is still this create's own.
  try {
    platform::DefaultFileSystem().DeleteFile(unnamed_path_);
  } catch (...) {
    // A stray under the temporary name blocks nothing.
  }
  // Cleared even when the delete failed, so the delete is not tried again.
  unnamed_path_.clear();
}

void TVEZDatabaseFile::OpenFile(const std::string& file_name, TVEZAccessMode access_mode,
                                TVEZShareMode share_mode) {
  CheckClosed("OpenFile");
  platform::FileAccess access;
  // Modes are checked before any system call, so an unknown value never opens anything.
  switch (access_mode) {
    case amReadOnly:
      access = platform::FileAccess::kRead;
      break;
    case amReadWrite:
      access = platform::FileAccess::kReadWrite;
      break;
    default:
      throw EVEZException(30366, "Unknown Access mode: '%d'", {static_cast<int>(access_mode)});
  }
  platform::FileShare share;
  switch (share_mode) {
    case smExclusive:
      share = platform::FileShare::kExclusive;
      break;
    case smShareDenyNone:
      share = platform::FileShare::kDenyNone;
      break;
    case smShareDenyWrite:
      share = platform::FileShare::kDenyWrite;
      break;
    default:
      throw EVEZException(30367, "Unknown Share mode: '%d'", {static_cast<int>(share_mode)});
  }
  try {
    // On failure file_ stays null and the name and modes keep their old values.
    file_ = platform::DefaultFileSystem().OpenFile(file_name, access, share);
  } catch (const platform::Exception& e) {
    throw OpenFailure(file_name, e);
  }
  file_name_ = file_name;
  access_mode_ = access_mode;
  share_mode_ = share_mode;
  position_ = 0;
  ForgetFailures();
}

EVEZException TVEZDatabaseFile::OpenFailure(const std::string& file_name, const std::exception& e) {
  const Cause c = CauseOf(e);
  // A failure whose code is not EISDIR still gets the folder error when the path is a folder.
  if (c.code == EISDIR || platform::IsFolder(file_name)) return FolderError(file_name);
  return EVEZException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                       {platform::FileNameText(file_name), c.code, c.text});
}

void TVEZDatabaseFile::RefuseFolder(const std::string& file_name) {
  if (platform::IsFolder(file_name)) throw FolderError(file_name);
}

void TVEZDatabaseFile::CloseFile() {
  CheckOpen("CloseFile");
  DeleteUnnamed();
  // The handle is moved out before Close, so the object counts as closed even when Close raises
  // 30365.
  std::unique_ptr<platform::File> f = std::move(file_);
  try {
    f->Close();
  } catch (const platform::Exception& e) {
    const Cause c = CauseOf(e);
    throw EVEZException(30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                        {platform::FileNameText(file_name_), c.code, c.text});
  }
}

bool TVEZDatabaseFile::ReadBuffer(void* buffer, std::int64_t count, std::int64_t position) {
  CheckOpen("ReadBuffer");
  // Rejected here, so TransferFailure's EINVAL never reaches this form; a negative argument
  // answers false and is not counted.
  if (count < 0 || position < 0) return false;
  // Only a file that ends first answers false: its callers take that as a
  // finding about the file, which a failed read is not.
  bool ended = false;
  const std::optional<Cause> failure = TransferFailure(count, position, [&](std::size_t n) {
    try {
      file_->ReadAt(position, buffer, n);
    } catch (const platform::EReadError&) {
      // EReadError is taken as the file ending first; it is caught inside the lambda, so
      // TransferFailure sees success and the call answers false.
      ended = true;
    }
  });
  // The bool result comes from the ended flag alone. Every other failure is counted by
  // RaiseFailure and raised as 10464.
  if (!failure) return !ended;
  const Cause& c = *failure;
  RaiseFailure(
      EVEZException(10464,
                    "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                    "FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
                    {platform::FileNameText(file_name_), position, count, position_,
                     SizeForMessage(), c.code, c.text}));
}

void TVEZDatabaseFile::ReadBuffer(void* buffer, std::int64_t count, std::int64_t position,
                                  std::int32_t error_code) {
  CheckOpen("ReadBuffer");
  // A file that ends first, or a position read from damaged bytes, is a
  // finding about the file: raised, but not counted as a failed call.
  bool called = false;
  bool ended = false;
  const std::optional<Cause> failure = TransferFailure(count, position, [&](std::size_t n) {
    // Stays false when TransferFailure rejected a negative count or position before calling io.
    called = true;
    try {
      file_->ReadAt(position, buffer, n);
    } catch (const platform::EReadError&) {
      ended = true;
      // Rethrown so the caller still gets error_code; the ended flag keeps it out of the failure
      // count.
      throw;
    }
  });
  if (!failure) return;
  const Cause& c = *failure;
  const EVEZException e(error_code,
                        "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                        "FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
                        {platform::FileNameText(file_name_), position, count, position_,
                         SizeForMessage(), c.code, c.text});
  // Negative arguments and a file that ends first are raised without counting; only real system
  // failures go through RaiseFailure.
  if (!called || ended) throw e;
  RaiseFailure(e);
}

void TVEZDatabaseFile::WriteBuffer(const void* buffer, std::int64_t count, std::int64_t position,
                                   std::int32_t error_code) {
  CheckOpen("WriteBuffer");
  const std::optional<Cause> failure =
      TransferFailure(count, position, [&](std::size_t n) { file_->WriteAt(position, buffer, n); });
  if (!failure) {
    // Counts only completed writes.
    ++change_count_;
    return;
  }
  const Cause& c = *failure;
  RaiseWriteFailure(
      EVEZException(error_code,
                    "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, "
                    "FileSize = %d, ErrorCode:%d. ErrorMessage: %s",
                    {platform::FileNameText(file_name_), position, count, position_,
                     SizeForMessage(), c.code, c.text}));
}

void TVEZDatabaseFile::RaiseWriteFailure(const EVEZException& e) {
  // Keeps only the first message; later failures do not overwrite it.
  if (write_failure_.empty()) write_failure_ = e.what();
  RaiseFailure(e);
}

void TVEZDatabaseFile::RaiseFailure(const EVEZException& e) {
  // Post-increment: the failure is stored only when the count was 0 before this call, so
  // first_failure_ always holds the earliest failure since the last open.
  if (failure_count_++ == 0) first_failure_ = std::make_exception_ptr(e);
  throw e;
}

void TVEZDatabaseFile::ForgetFailures() {
  write_failure_.clear();
  failure_count_ = 0;
  first_failure_ = nullptr;
}

std::int64_t TVEZDatabaseFile::GetSize() {
  CheckOpen("GetSize");
  try {
    // RaiseFailure never returns, so the catch path needs no return value.
    return file_->Size();
  } catch (const platform::Exception& e) {
    const Cause c = CauseOf(e);
    RaiseFailure(
        EVEZException(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                      {platform::FileNameText(file_name_), c.code, c.text}));
  }
}

void TVEZDatabaseFile::SetSize(std::int64_t new_size) {
  CheckOpen("SetSize");
  // A negative size is refused before any system call and is not counted as a failure.
  if (new_size < 0)
    throw EVEZException(
        30372,
        "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, "
        "FileSize = %d",
        {new_size, platform::FileNameText(file_name_), position_, SizeForMessage()});
  try {
    file_->Truncate(new_size);
    // Counted only after Truncate returns.
    ++change_count_;
  } catch (const platform::Exception& e) {
    const Cause c = CauseOf(e);
    RaiseWriteFailure(EVEZException(
        30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
        {platform::FileNameText(file_name_), new_size, c.code, c.text}));
  }
}

void TVEZDatabaseFile::Grow(std::int64_t old_size, std::int64_t new_size) {
  CheckOpen("Grow");
  // The message names the smaller of the two sizes, which is the negative one.
  if (old_size < 0 || new_size < 0)
    throw EVEZException(30372,
                        "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, "
                        "FileSize = %d",
                        {std::min(old_size, new_size), platform::FileNameText(file_name_),
                         position_, SizeForMessage()});
  // Shrinking or equal sizes are ignored, since this only grows the file.
  if (new_size <= old_size) return;
  try {
    // Reserves the space of the new bytes only. For example, old 8192 and new 12288 allocate 4096
    // bytes at offset 8192. A successful grow does not add to change_count_.
    file_->Allocate(old_size, new_size - old_size);
  } catch (const platform::Exception& e) {
    const Cause c = CauseOf(e);
    RaiseWriteFailure(
        EVEZException(30370, "Cannot Grow File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                      {platform::FileNameText(file_name_), new_size, c.code, c.text}));
  }
}

std::int64_t TVEZDatabaseFile::GetPosition() {
  CheckOpen("GetPosition");
  return position_;
}

void TVEZDatabaseFile::SetPosition(std::int64_t value) {
  CheckOpen("SetPosition");
  if (value < 0)
    throw EVEZException(30372,
                        "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, "
                        "FileSize = %d",
                        {value, platform::FileNameText(file_name_), position_, SizeForMessage()});
  // Only remembered: the reads and writes take their position explicitly and do not use or move
  // it.
  position_ = value;
}

void TVEZDatabaseFile::FlushFileBuffers() {
  CheckOpen("FlushFileBuffers");
  try {
    // A failed sync counts as a write failure, since written bytes may not be durable.
    file_->Sync();
  } catch (const platform::Exception& e) {
    const Cause c = CauseOf(e);
    RaiseWriteFailure(EVEZException(
        30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
        {platform::FileNameText(file_name_), c.code, c.text}));
  }
}

template <typename F>
bool TVEZDatabaseFile::LockCall(const char* operation, std::int64_t offset, std::int32_t count,
                                F&& f) {
  try {
    // The callee's answer (granted, released or locked) is returned as is; false is a conflict,
    // not a failure.
    return f();
  } catch (const platform::Exception& e) {
    const Cause c = CauseOf(e);
    RaiseFailure(
        EVEZException(30380,
                      "Cannot perform lock operation (%s) on file '%s' Offset = %d, Count = %d, "
                      "ErrorCode:%d. ErrorMessage: %s",
                      {std::string(operation), platform::FileNameText(file_name_), offset, count,
                       c.code, c.text}));
  }
}

bool TVEZDatabaseFile::LockByte(std::int64_t offset, std::int32_t count) {
  CheckOpen("LockByte");
  return LockCall("LockByte", offset, count, [&] { return file_->LockRange(offset, count); });
}

bool TVEZDatabaseFile::UnlockByte(std::int64_t offset, std::int32_t count) {
  CheckOpen("UnlockByte");
  return LockCall("UnlockByte", offset, count, [&] { return file_->UnlockRange(offset, count); });
}

bool TVEZDatabaseFile::IsByteLocked(std::int64_t offset) {
  CheckOpen("IsByteLocked");
  // A probe of the single byte at offset, with a count of 1.
  return LockCall("IsByteLocked", offset, 1, [&] { return file_->IsRangeLocked(offset, 1); });
}

bool TVEZDatabaseFile::IsRegionLocked(std::int64_t offset, std::int32_t count) {
  CheckOpen("IsRegionLocked");
  return LockCall("IsRegionLocked", offset, count,
                  [&] { return file_->IsRangeLocked(offset, count); });
}

bool TVEZDatabaseFile::FindSignature(std::int64_t& offset) {
  CheckOpen("FindSignature");
  const auto header_size_at = [](const std::uint8_t* p) { return GetLE<std::int16_t>(p); };
  std::uint8_t head[kDBSignatureSize + kDBHeaderSize];
  // At offset 0 the header counts as found once the signature and its two-byte size field are
  // there, even when fewer than kDBSignatureSize + kDBHeaderSize bytes were read. These reads and
  // the size query below are not wrapped in EVEZException or counted.
  const std::size_t got = file_->ReadPartialAt(0, head, sizeof head);
  if (got >= kDBSignatureSize + 2 && std::memcmp(head, kDBSignature, kDBSignatureSize) == 0 &&
      header_size_at(head + kDBSignatureSize) == kDBHeaderSize) {
    offset = 0;
    return true;
  }
  // Headers start below end.
  const std::int64_t end = std::min(file_->Size(), kSignatureSearchLimit);
  std::vector<std::uint8_t> window(kWindowSize);
  // Each window starts kDBSignatureSize bytes before the previous one ends, so a signature that
  // starts too late in one window to fit whole is checked in the next. Positions inside the
  // overlap can be checked twice, which changes nothing.
  constexpr std::int64_t kStep = kWindowSize - kDBSignatureSize;
  for (std::int64_t p = 0; p < end; p += kStep) {
    const std::size_t len = file_->ReadPartialAt(p, window.data(), window.size());
    for (std::size_t i = 0; i + kDBSignatureSize <= len && p + static_cast<std::int64_t>(i) < end;
         ++i) {
      // A one-byte test first, so memcmp runs only where the first byte matches.
      if (window[i] != static_cast<std::uint8_t>(kDBSignature[0]) ||
          std::memcmp(window.data() + i, kDBSignature, kDBSignatureSize) != 0)
        continue;
      std::uint8_t tail[2];
      const std::uint8_t* size_bytes = window.data() + i + kDBSignatureSize;
      // The size field lies past the bytes this window holds, so it is read straight from the
      // file; if the file ends before both bytes, the match is skipped.
      if (i + kDBSignatureSize + 2 > len) {
        const std::int64_t at = p + static_cast<std::int64_t>(i) + kDBSignatureSize;
        if (file_->ReadPartialAt(at, tail, 2) != 2) continue;
        size_bytes = tail;
      }
      if (header_size_at(size_bytes) == kDBHeaderSize) {
        offset = p + static_cast<std::int64_t>(i);
        return true;
      }
    }
    // A short read means the end of the file was reached, so no later window can hold a header.
    if (len < window.size()) break;
  }
  return false;
}

// Works on file_name_, the name from the last create or open, not on the argument.
void TVEZDatabaseFile::DeleteFile(const std::string& /*file_name*/) {
  CheckClosed("DeleteFile");
  try {
    platform::FileSystem& fs = platform::DefaultFileSystem();
    // Held exclusively while it is unlinked: a file another opener holds is
    // refused, never taken from under it.
    std::unique_ptr<platform::File> held;
    try {
      held = fs.OpenFile(file_name_, platform::FileAccess::kReadWrite,
                         platform::FileShare::kExclusive);
    } catch (const EOSError& e) {
      // Only a sharing conflict stops the delete (as 30362); any other refusal, such as a
      // read-only file, lets the delete go ahead without a held handle.
      if (e.ErrorCode() == platform::kSharingViolation) throw;
      // A file this process may not write has no writer here to lose it:
      // the folder decides.
    }
    fs.DeleteFile(file_name_);
    // Closed after the unlink, so the file is held for as long as its name exists.
    if (held) held->Close();
  } catch (const platform::Exception& e) {
    const Cause c = CauseOf(e);
    throw EVEZException(30362, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s",
                        {platform::FileNameText(file_name_), c.code, c.text});
  }
}

void TVEZDatabaseFile::RenameFile(const std::string& old_file_name,
                                  const std::string& new_file_name) {
  try {
    // Static and needs no open file; any platform failure becomes 30378 with both names.
    platform::DefaultFileSystem().RenameFile(old_file_name, new_file_name);
  } catch (const platform::Exception& e) {
    const Cause c = CauseOf(e);
    throw EVEZException(30378, "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s",
                        {platform::FileNameText(old_file_name),
                         platform::FileNameText(new_file_name), c.code, c.text});
  }
}

}  // namespace vez
