/*
 * Encodes, decodes and keeps the rollback journal file. EncodeJournalInPieces lays out the head,
 * the records (from the contents, then any streamed ones) and the added pages, handing them to a
 * writer while the check sum builds up. DecodeJournal checks each bound and the check sum before
 * it fills anything. TVEZRollbackJournal wraps the file: Open or OpenForReading comes first, then
 * Write, Read, MayBeValid, Invalidate and the sync calls, each system failure becoming a counted
 * error 10481. It keeps the head bytes it last wrote or synced, so SyncInvalidationOfOthers can
 * tell its own invalidated journal from another process's.
 */
#include "dbengine/storage/VEZRollbackJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "dbengine/foundation/VEZCrc32.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZTypes.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Invariant.h"
#include "platform/os/File.h"

namespace vez {

namespace {

constexpr std::uint8_t kMagic[8] = {'V', 'E', 'Z', 'J', 'R', 'N', 'L', 0x01};
constexpr std::uint32_t kFormatVersion = 1;
// Each record's head is 17 bytes: kind, offset, length and the new image's CRC, before any old
// image.
constexpr std::size_t kRecordHeadSize = kJournalRecordHeadSize;
// A journal body never needs more than this (every page of the largest file
// fits many times over); a larger announced size is damage.
constexpr std::int64_t kMaxBodySize = std::int64_t{1} << 40;

std::uint32_t UpdateChecksum(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size) {
  // UpdateCrc32 takes 32-bit lengths: feed a large body in pieces.
  for (std::size_t done = 0; done < size;) {
    // Pieces of at most 2^30 bytes always fit the 32-bit length that UpdateCrc32 takes.
    const std::size_t n = std::min<std::size_t>(size - done, 1u << 30);
    crc = UpdateCrc32(crc, bytes + done, static_cast<std::uint32_t>(n));
    done += n;
  }
  return crc;
}

std::uint32_t Checksum(const std::uint8_t* head, const std::uint8_t* body, std::size_t body_size) {
  // The check sum covers head bytes 0..43 and then the body; bytes 44..47 hold the sum itself and
  // stay out of it.
  return UpdateChecksum(UpdateCrc32(0, head, 44), body, body_size);
}

void AppendRecord(std::vector<std::uint8_t>& out, const TVEZJournalRecord& r) {
  const std::size_t at = out.size();
  // Grows the buffer by one whole record first, so the head fields and the old image are written
  // in place at the record's offset.
  out.resize(at + kRecordHeadSize + r.OldImage.size());
  std::uint8_t* p = out.data() + at;
  p[0] = static_cast<std::uint8_t>(r.Kind);
  PutLE<std::int64_t>(p + 1, r.Offset);
  PutLE<std::uint32_t>(p + 9, r.Length);
  PutLE<std::uint32_t>(p + 13, r.NewCrc);
  if (!r.OldImage.empty()) std::memcpy(p + kRecordHeadSize, r.OldImage.data(), r.OldImage.size());
}

}  // namespace

void EncodeJournalInPieces(const TVEZJournalContents& c, const TVEZJournalMoreRecords* more,
                           std::size_t piece_size,
                           const std::function<void(std::size_t offset, const std::uint8_t* bytes,
                                                    std::size_t count)>& write) {
  // The body size is worked out before any byte is encoded, because the head that announces it
  // must be complete before its CRC can begin. Each added page takes 4 bytes.
  std::uint64_t body = c.AddedPages.size() * std::uint64_t{4};
  for (const TVEZJournalRecord& r : c.Records)
    body += kRecordHeadSize + r.OldImage.size();
  std::uint64_t records = c.Records.size();
  if (more) {
    body += more->EncodedSize;
    records += more->Count;
  }
  // The record and page counts each go into a UInt32 head field, so larger counts cannot be
  // encoded.
  RVX_INVARIANT(records <= UINT32_MAX && c.AddedPages.size() <= UINT32_MAX,
                "a journal's counts fit its head");
  std::uint8_t head[kJournalHeadSize] = {};
  std::memcpy(head, kMagic, 8);
  PutLE<std::uint32_t>(head + 8, kFormatVersion);
  PutLE<std::int32_t>(head + 12, c.HeaderState);
  PutLE<std::int64_t>(head + 16, c.OriginalFileSize);
  PutLE<std::int64_t>(head + 24, static_cast<std::int64_t>(body));
  PutLE<std::uint32_t>(head + 32, static_cast<std::uint32_t>(records));
  PutLE<std::uint32_t>(head + 36, static_cast<std::uint32_t>(c.AddedPages.size()));
  PutLE<std::uint32_t>(head + 40, c.IsCommit ? 1u : 0u);
  // The head is fixed except its check sum, so its CRC part can be taken now and the body bytes
  // added as they are flushed.
  std::uint32_t crc = UpdateCrc32(0, head, 44);
  // out holds the bytes from file offset at; while at is 0 it starts with
  // the head, which goes with the body only when all of it fits one piece.
  std::vector<std::uint8_t> out(head, head + kJournalHeadSize);
  out.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(kJournalHeadSize + body, piece_size)));
  std::size_t at = 0;
  const auto flush = [&] {
    // On the first flush the buffer still starts with the head; it is skipped here and written
    // only at the end, once its check sum is known.
    const std::size_t skip = at == 0 ? kJournalHeadSize : 0;
    crc = UpdateChecksum(crc, out.data() + skip, out.size() - skip);
    if (out.size() > skip) write(at + skip, out.data() + skip, out.size() - skip);
    // at counts the head bytes too, so the next piece's file offset is right: after a first flush
    // of 48 + 270000 bytes, the next piece goes at 270048.
    at += out.size();
    out.clear();
  };
  for (const TVEZJournalRecord& r : c.Records) {
    AppendRecord(out, r);
    // A piece is flushed once it passes piece_size, so each piece is at least piece_size bytes and
    // exceeds it by less than one record.
    if (out.size() > piece_size) flush();
  }
  if (more && more->Count > 0) {
    std::vector<TVEZJournalRecord> piece;
    for (std::uint32_t given = 0; given < more->Count;) {
      // Next replaces the piece, so only one batch of streamed records is held in memory at a
      // time.
      more->Next(piece);
      // Each call must give at least one record and no more than are left, or the loop would never
      // end or would overrun the count.
      RVX_INVARIANT(!piece.empty() && piece.size() <= more->Count - given,
                    "the records come as counted");
      given += static_cast<std::uint32_t>(piece.size());
      for (const TVEZJournalRecord& r : piece) {
        AppendRecord(out, r);
        if (out.size() > piece_size) flush();
      }
    }
  }
  for (const std::int32_t page_no : c.AddedPages) {
    const std::size_t n = out.size();
    out.resize(n + 4);
    PutLE<std::int32_t>(out.data() + n, page_no);
    if (out.size() > piece_size) flush();
  }
  // Catches a streamed EncodedSize or Count that does not match the records Next actually gave,
  // before a head announcing the wrong size is written.
  RVX_INVARIANT(at + out.size() == kJournalHeadSize + body, "the body is as long as announced");
  // Nothing was flushed: the head and the whole body are in out, so the sum is finished and the
  // journal goes out in a single write at offset 0.
  if (at == 0) {
    crc = UpdateChecksum(crc, out.data() + kJournalHeadSize, out.size() - kJournalHeadSize);
    PutLE<std::uint32_t>(out.data() + 44, crc);
    write(0, out.data(), out.size());
    return;
  }
  // Flushing the rest adds the last body bytes to the sum; only then is the head complete, and it
  // is written last so it never reaches the file before the body it describes.
  flush();
  PutLE<std::uint32_t>(head + 44, crc);
  write(0, head, kJournalHeadSize);
}

std::vector<std::uint8_t> EncodeJournal(const TVEZJournalContents& c,
                                        const TVEZJournalMoreRecords* more) {
  std::vector<std::uint8_t> out;
  // With SIZE_MAX no piece ever exceeds the limit, so the journal arrives in one write at offset
  // 0; the lambda still grows the buffer to fit any offset.
  EncodeJournalInPieces(c, more, SIZE_MAX,
                        [&](std::size_t offset, const std::uint8_t* bytes, std::size_t count) {
                          if (out.size() < offset + count) out.resize(offset + count);
                          std::memcpy(out.data() + offset, bytes, count);
                        });
  return out;
}

std::int64_t JournalBodySize(const std::uint8_t* head) {
  if (std::memcmp(head, kMagic, 8) != 0) return -1;
  if (GetLE<std::uint32_t>(head + 8) != kFormatVersion) return -1;
  const std::int64_t body = GetLE<std::int64_t>(head + 24);
  // A negative or oversized body size marks damage; the cap keeps a damaged head from making a
  // reader allocate a huge buffer.
  if (body < 0 || body > kMaxBodySize) return -1;
  return body;
}

bool DecodeJournal(const std::uint8_t* bytes, std::size_t size, TVEZJournalContents& contents) {
  if (size < kJournalHeadSize) return false;
  const std::int64_t body = JournalBodySize(bytes);
  // The announced body must fit inside the given bytes; bytes beyond it are allowed and ignored.
  if (body < 0 || static_cast<std::uint64_t>(body) > size - kJournalHeadSize) return false;
  const std::uint8_t* p = bytes + kJournalHeadSize;
  const std::size_t body_size = static_cast<std::size_t>(body);
  // The check sum is tested before any field is trusted, so damaged counts and offsets are never
  // acted on.
  if (Checksum(bytes, p, body_size) != GetLE<std::uint32_t>(bytes + 44)) return false;
  TVEZJournalContents c;
  c.HeaderState = GetLE<std::int32_t>(bytes + 12);
  c.OriginalFileSize = GetLE<std::int64_t>(bytes + 16);
  const std::uint32_t record_count = GetLE<std::uint32_t>(bytes + 32);
  const std::uint32_t added_count = GetLE<std::uint32_t>(bytes + 36);
  const std::uint32_t flags = GetLE<std::uint32_t>(bytes + 40);
  // Only flag bit 0 is defined; any other set bit makes the journal damaged.
  if (c.OriginalFileSize < 0 || (flags & ~1u) != 0) return false;
  c.IsCommit = (flags & 1u) != 0;
  std::size_t left = body_size;
  // Every record needs its head: a count the body cannot hold is damage, and
  // is refused before anything is reserved.
  if (record_count > left / kRecordHeadSize) return false;
  c.Records.reserve(record_count);
  for (std::uint32_t i = 0; i < record_count; ++i) {
    if (left < kRecordHeadSize) return false;
    TVEZJournalRecord r;
    const std::uint8_t kind = p[0];
    // Only kinds 1 to 4 exist (header area, page, new region, page state).
    if (kind < 1 || kind > 4) return false;
    r.Kind = static_cast<TVEZJournalRecordKind>(kind);
    r.Offset = GetLE<std::int64_t>(p + 1);
    r.Length = GetLE<std::uint32_t>(p + 9);
    r.NewCrc = GetLE<std::uint32_t>(p + 13);
    // A zero length, one longer than the largest record, or an offset beyond 2^50 can only come
    // from damage.
    if (r.Offset < 0 || r.Length == 0 || r.Length > kJournalMaxRecordLength ||
        r.Offset > kMaxBodySize * 1024)
      return false;
    p += kRecordHeadSize;
    left -= kRecordHeadSize;
    // A new region carries no old image, so only its 17-byte head is consumed.
    if (r.Kind != TVEZJournalRecordKind::NewRegion) {
      if (left < r.Length) return false;
      r.OldImage.assign(p, p + r.Length);
      p += r.Length;
      left -= r.Length;
    }
    c.Records.push_back(std::move(r));
  }
  // What follows the records must be exactly the added page numbers: any extra or missing byte
  // refuses the journal.
  if (left != static_cast<std::size_t>(added_count) * 4) return false;
  c.AddedPages.reserve(added_count);
  for (std::uint32_t i = 0; i < added_count; ++i, p += 4) {
    const std::int32_t page_no = GetLE<std::int32_t>(p);
    if (page_no < 0) return false;
    c.AddedPages.push_back(page_no);
  }
  // Contents change only here, after every check has held, so a refused journal leaves the
  // caller's contents as they were.
  contents = std::move(c);
  return true;
}

// ---------------------------------------------------------------------------

TVEZRollbackJournal::TVEZRollbackJournal() = default;

TVEZRollbackJournal::~TVEZRollbackJournal() {
  Close();
}

void TVEZRollbackJournal::Fail(const char* what, const std::exception& e) {
  // Every system failure on the journal becomes error 10481 naming the action, the path and the
  // system's message.
  const EVEZException failure(10481, "Cannot %s rollback journal '%s': %s",
                              {std::string(what), path_, std::string(e.what())});
  // Only the first failure is kept for FirstFailure; the count keeps growing with each later one.
  if (failure_count_++ == 0) first_failure_ = std::make_exception_ptr(failure);
  throw failure;
}

bool TVEZRollbackJournal::Open(const std::string& database_file_name, bool truncate) {
  // Closing first resets the flags and the known head, so nothing carries over from a previously
  // opened journal.
  Close();
  path_ = PathFor(database_file_name);
  platform::FileSystem& fs = platform::DefaultFileSystem();
  bool created = false;
  try {
    // Existence is tested before creating, because the caller must sync the folder only when a new
    // file was made.
    created = !fs.FileExists(path_);
    if (truncate || created)
      file_ = fs.CreateFile(path_, platform::FileShare::kDenyNone);
    else
      file_ = fs.OpenFile(path_, platform::FileAccess::kReadWrite, platform::FileShare::kDenyNone);
  } catch (const platform::Exception& e) {
    Fail("open", e);
  }
  // Set only once the file is open, since Fail throws before reaching here.
  writable_ = true;
  invalidation_unsynced_ = false;
  return created;
}

bool TVEZRollbackJournal::OpenForReading(const std::string& database_file_name) {
  Close();
  path_ = PathFor(database_file_name);
  platform::FileSystem& fs = platform::DefaultFileSystem();
  try {
    // With no journal there is nothing to apply, so a missing file is a plain false rather than an
    // error.
    if (!fs.FileExists(path_)) return false;
    file_ = fs.OpenFile(path_, platform::FileAccess::kRead, platform::FileShare::kDenyNone);
  } catch (const platform::Exception&) {
    // A journal this process cannot read cannot be applied by it either.
    file_.reset();
    return false;
  }
  writable_ = false;
  return true;
}

void TVEZRollbackJournal::Close() noexcept {
  if (file_) {
    try {
      file_->Close();
    } catch (...) {
      // Nothing in the journal is owed to the file system at close: a journal
      // that matters was synced or is invalid anyway.
    }
  }
  // The handle is dropped even when closing it failed, so the object always ends closed.
  file_.reset();
  writable_ = false;
  invalidation_unsynced_ = false;
  // The known head belongs to the closed file and would be wrong for the next one.
  head_known_ = false;
}

void TVEZRollbackJournal::Write(const TVEZJournalContents& contents, bool sync,
                                const TVEZJournalMoreRecords* more) {
  std::uint8_t head[kJournalHeadSize] = {};
  try {
    EncodeJournalInPieces(contents, more, kJournalWritePiece,
                          [&](std::size_t offset, const std::uint8_t* bytes, std::size_t count) {
                            // The write at offset 0 always begins with the head, whether it is the
                            // whole journal or the head written last, so the head is captured from
                            // that call.
                            if (offset == 0) std::memcpy(head, bytes, kJournalHeadSize);
                            file_->WriteAt(static_cast<std::int64_t>(offset), bytes, count);
                          });
    if (sync) file_->Sync();
  } catch (const platform::Exception& e) {
    Fail("write", e);
  }
  // A freshly written journal has a sound magic, so any earlier invalidation that was not synced
  // no longer matters.
  invalidation_unsynced_ = false;
  // Keeps bytes 8..47: Invalidate zeroes only the magic, so these bytes still identify this
  // journal once it is invalidated.
  std::memcpy(known_head_, head + 8, sizeof known_head_);
  head_known_ = true;
}

void TVEZRollbackJournal::SyncInvalidationOfOthers() {
  if (!file_ || !writable_) return;
  std::uint8_t head[kJournalHeadSize];
  try {
    // A file shorter than a head holds no journal that could need its invalidation synced.
    if (file_->ReadPartialAt(0, head, sizeof head) != sizeof head) return;
    // A sound magic is a change in progress or a hot journal: recovery's.
    if (std::memcmp(head, kMagic, 8) == 0) return;
    // Bytes 8..47 equal to the known ones mean this handle wrote or synced this journal, so its
    // own invalidation state already applies.
    if (head_known_ && std::memcmp(head + 8, known_head_, sizeof known_head_) == 0) return;
    file_->Sync();
  } catch (const platform::Exception& e) {
    Fail("sync", e);
  }
  // Noting the head means a second call on the same invalidated journal skips the sync.
  std::memcpy(known_head_, head + 8, sizeof known_head_);
  head_known_ = true;
  invalidation_unsynced_ = false;
}

bool TVEZRollbackJournal::ReadWhole(void* buffer, std::size_t count) {
  const std::size_t got = file_->ReadPartialAt(0, buffer, count);
  if (got == count) return true;
  // Fewer bytes than the file holds is a read that failed, never a journal
  // found ended: a settle would else call a commit kept that nothing synced.
  if (file_->Size() >= static_cast<std::int64_t>(count))
    throw platform::EOSError(
        EIO, "read " + std::to_string(got) + " of " + std::to_string(count) + " bytes");
  return false;
}

bool TVEZRollbackJournal::MayBeValid() {
  if (!file_) return false;
  std::uint8_t magic[8] = {};
  try {
    if (!ReadWhole(magic, sizeof magic)) return false;
  } catch (const platform::Exception& e) {
    Fail("read", e);
  }
  // A zeroed (invalidated) or foreign magic gives false; the body and check sum are not looked at.
  return std::memcmp(magic, kMagic, 8) == 0;
}

bool TVEZRollbackJournal::Read(TVEZJournalContents& contents) {
  if (!file_) return false;
  try {
    std::uint8_t head[kJournalHeadSize];
    if (!ReadWhole(head, sizeof head)) return false;
    const std::int64_t body = JournalBodySize(head);
    // A body larger than the file holds is a torn or damaged journal, refused before any buffer is
    // allocated.
    if (body < 0 || body > file_->Size() - static_cast<std::int64_t>(kJournalHeadSize))
      return false;
    std::vector<std::uint8_t> bytes(kJournalHeadSize + static_cast<std::size_t>(body));
    // The head is read again together with the body, because DecodeJournal checks the sum over
    // both from one buffer.
    if (!ReadWhole(bytes.data(), bytes.size())) return false;
    return DecodeJournal(bytes.data(), bytes.size(), contents);
  } catch (const platform::Exception& e) {
    Fail("read", e);
  }
}

void TVEZRollbackJournal::Invalidate() {
  static constexpr std::uint8_t kZero[8] = {};
  try {
    // Only the 8 magic bytes are zeroed; the rest of the head and the body stay, so
    // JournalBodySize and DecodeJournal refuse this file from now on.
    file_->WriteAt(0, kZero, sizeof kZero);
  } catch (const platform::Exception& e) {
    Fail("write", e);
  }
  invalidation_unsynced_ = true;
}

void TVEZRollbackJournal::SyncInvalidation() {
  // Skips the sync when no invalidation is pending, such as after a Write or a sync already done.
  if (!invalidation_unsynced_) return;
  try {
    file_->Sync();
  } catch (const platform::Exception& e) {
    Fail("sync", e);
  }
  invalidation_unsynced_ = false;
}

}  // namespace vez
