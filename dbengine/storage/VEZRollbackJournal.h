// The rollback journal of a disk database: the file "<database file>-journal"
// beside it, which holds what is needed to undo one commit (or one smaller
// change of shared structures) that was cut off. It is written before the
// first byte of the change reaches the database file, and invalidated once
// the change is complete. The file is kept and overwritten in place: never
// deleted, and grown only when a change needs more room than any before.
//
// Layout (little-endian, packed):
//   0   8  magic "VEZJRNL" followed by 0x01
//   8   4  UInt32 format version (1)
//   12  4  Int32 header State of the database before the change
//   16  8  Int64 size of the database file before the change
//   24  8  Int64 body size in bytes (what follows the 48-byte head)
//   32  4  UInt32 record count
//   36  4  UInt32 added page count
//   40  4  UInt32 flags (bit 0: a commit)
//   44  4  UInt32 check sum: CRC-32 over bytes 0..43 and the body
// body: the records, then the added page numbers (Int32 each). A record:
//   0   1  kind (1 header area, 2 page, 3 new region: no old image)
//   1   8  Int64 offset in the database file
//   9   4  UInt32 length
//   13  4  UInt32 CRC-32 of the image the change writes there
//   17  the old image (length bytes; none for kind 3)
// Every journal holds a 76-byte header-area record of the database header
// (its old image even when the change leaves the header as it is), which ties
// it to the file and state it was written for. Invalidating zeroes the magic.
// A journal whose magic, version, sizes or check sum do not hold is damaged
// and never applied.
//
// Thread safety: none; the journal is used only while the database's header
// lock is held, so one process at a time writes or applies it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class File;
}

namespace vez {

// PageState: the state field of a page (its only bytes a release writes),
// put back as it was.
enum class TVEZJournalRecordKind : std::uint8_t {
  HeaderArea = 1,
  Page = 2,
  NewRegion = 3,
  PageState = 4
};

struct TVEZJournalRecord {
  TVEZJournalRecordKind Kind = TVEZJournalRecordKind::Page;
  std::int64_t Offset = 0;
  std::uint32_t Length = 0;
  std::uint32_t NewCrc = 0;
  // Length bytes, empty for a new region.
  std::vector<std::uint8_t> OldImage;
  bool operator==(const TVEZJournalRecord&) const = default;
};

struct TVEZJournalContents {
  std::int32_t HeaderState = 0;
  std::int64_t OriginalFileSize = 0;
  bool IsCommit = false;
  std::vector<TVEZJournalRecord> Records;
  // Pages the committing transaction added: released when it is undone.
  std::vector<std::int32_t> AddedPages;
  bool operator==(const TVEZJournalContents&) const = default;
};

// Records a journal holds after those of its contents, made a piece at a
// time: a change that releases thousands of pages journals their states
// without a record of each in memory at once.
struct TVEZJournalMoreRecords {
  std::uint32_t Count = 0;
  // Their size in the journal: every record's head and old image.
  std::uint64_t EncodedSize = 0;
  // Replaces piece with the next records, at least one while any is left.
  std::function<void(std::vector<TVEZJournalRecord>& piece)> Next;
};

inline constexpr std::size_t kJournalHeadSize = 48;
inline constexpr std::size_t kJournalRecordHeadSize = 17;
// No record is longer than the largest page.
inline constexpr std::uint32_t kJournalMaxRecordLength = 65536;
// A journal is encoded and written in pieces of about this size; one that
// fits in a piece is written whole, a larger one body first and head last.
inline constexpr std::size_t kJournalWritePiece = 256 * 1024;

// Hands the journal's bytes to write(offset, bytes, count) in pieces of
// about piece_size: the whole journal in one call when it fits, otherwise the
// body in order and the head (with the check sum) last.
void EncodeJournalInPieces(const TVEZJournalContents& contents, const TVEZJournalMoreRecords* more,
                           std::size_t piece_size,
                           const std::function<void(std::size_t offset, const std::uint8_t* bytes,
                                                    std::size_t count)>& write);
std::vector<std::uint8_t> EncodeJournal(const TVEZJournalContents& contents,
                                        const TVEZJournalMoreRecords* more = nullptr);
// Whether bytes (a whole journal file, or more) start with a journal that is
// sound; contents is filled only then.
bool DecodeJournal(const std::uint8_t* bytes, std::size_t size, TVEZJournalContents& contents);
// The body size a sound head announces, or -1 for a head that is not one.
std::int64_t JournalBodySize(const std::uint8_t* head);

// The journal file. Errors: 10481 for a journal that cannot be opened,
// written, synced or read.
class TVEZRollbackJournal {
 public:
  TVEZRollbackJournal();
  ~TVEZRollbackJournal();
  TVEZRollbackJournal(const TVEZRollbackJournal&) = delete;
  TVEZRollbackJournal& operator=(const TVEZRollbackJournal&) = delete;

  static std::string PathFor(const std::string& database_file_name) {
    return database_file_name + "-journal";
  }

  // Opens the journal of the database for reading and writing, creating it
  // when missing; truncate empties an existing one (a new database). Returns
  // whether the file was made (its folder then needs a sync to keep it).
  bool Open(const std::string& database_file_name, bool truncate);
  // Opens an existing journal for reading only; false when there is none.
  bool OpenForReading(const std::string& database_file_name);
  void Close() noexcept;
  bool IsOpened() const { return file_ != nullptr; }
  bool CanWrite() const { return writable_; }
  const std::string& Path() const { return path_; }

  // Writes contents (and more, when given) at the start of the file in
  // pieces (see EncodeJournalInPieces), then syncs it when sync is set.
  void Write(const TVEZJournalContents& contents, bool sync,
             const TVEZJournalMoreRecords* more = nullptr);
  // A sound journal in the file: true and its contents; false when the file
  // holds none (empty, invalidated, torn or damaged), read whole. A read
  // that comes back short while the file is long enough raises 10481.
  bool Read(TVEZJournalContents& contents);
  // Quick test of the magic only.
  bool MayBeValid();
  // Zeroes the magic (not synced unless SyncInvalidation is called).
  void Invalidate();
  void SyncInvalidation();
  bool InvalidationUnsynced() const { return invalidation_unsynced_; }
  // Syncs the file when the journal it holds is an invalidated one this
  // handle neither wrote nor synced (another process's, whose invalidation
  // may not be durable yet).
  void SyncInvalidationOfOthers();

  // How many calls on the journal failed in the system since this object
  // was made, and the first as raised (see TVEZDatabaseFile::FailureCount).
  std::uint64_t FailureCount() const { return failure_count_; }
  const std::exception_ptr& FirstFailure() const { return first_failure_; }

 private:
  [[noreturn]] void Fail(const char* what, const std::exception& e);
  // Reads count bytes from the file's start: false when the file is shorter;
  // raises platform::EOSError when a read gives fewer bytes than it holds.
  bool ReadWhole(void* buffer, std::size_t count);

  std::string path_;
  std::unique_ptr<platform::File> file_;
  bool writable_ = false;
  bool invalidation_unsynced_ = false;
  // Head bytes 8..47 of the last journal this handle wrote or synced: they
  // stay when the magic is zeroed, and tell one journal from the next.
  std::uint8_t known_head_[kJournalHeadSize - 8] = {};
  bool head_known_ = false;
  std::uint64_t failure_count_ = 0;
  std::exception_ptr first_failure_;
};

}  // namespace vez
