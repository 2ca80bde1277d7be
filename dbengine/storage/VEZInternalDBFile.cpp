/*
 * Stores small byte files inside the database as chains of pages, each page linking to the next
 * through its header's next-page number, with a head at the start of the first page's data that
 * records the stored size, the decompressed size and the compression. The transacted file works
 * through the page manager's session pages, pinned by TVEZPinnedPage: it compresses on WriteFile,
 * resizes the chain in SetFileSize, and checks the head against the database's page count before
 * it reads. The direct file reads and writes page regions straight through the page manager.
 * OpenFile records the chain's page numbers once, and Locate maps byte positions onto them for
 * reads, writes and byte locks. Both kinds need CreateFile or OpenFile first, because their
 * operations throw while start_page_no_ is -1.
 */
#include "dbengine/storage/VEZInternalDBFile.h"

#include <algorithm>
#include <cstring>

#include "dbengine/foundation/VEZCompression.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/storage/VEZDiskPageManager.h"

namespace vez {

namespace {

// The file head as kept in the first page's data: stored is the byte count in the chain
// (compressed bytes when compression is set), and decompressed is the size a reader gets back.
struct Head {
  std::int32_t stored = 0;
  std::int32_t decompressed = 0;
  std::uint8_t compression = 0;
};

// Reads the fields at offsets 1, 5 and 9; byte 0, which WriteHead sets to the head size, is not
// read back.
Head ReadHead(const std::uint8_t* data) {
  return {GetLE<std::int32_t>(data + 1), GetLE<std::int32_t>(data + 5), data[9]};
}

// A default Head writes an empty, uncompressed file.
void WriteHead(std::uint8_t* data, const Head& h) {
  data[0] = kInternalFileHeadSize;
  PutLE<std::int32_t>(data + 1, h.stored);
  PutLE<std::int32_t>(data + 5, h.decompressed);
  data[9] = h.compression;
}

// The error for a chain that ends, or in DeleteFile runs too long, before the walk is done; steps
// is the number of links followed so far.
EVEZException ChainEnded(std::int32_t steps) {
  return EVEZException(
      20300,
      "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
      {steps});
}

}  // namespace

// ---------------------------------------------------------------------------
// Transacted files

TVEZInternalDBTransactedAccessFile::TVEZInternalDBTransactedAccessFile(
    TVEZDiskPageManager* page_manager, std::uint16_t page_type)
    : page_manager_(page_manager), page_type_(page_type) {}

// -1 marks a file that has been neither created nor opened.
void TVEZInternalDBTransactedAccessFile::CheckOpen(const char* operation) const {
  if (start_page_no_ == -1)
    throw EVEZException(30389, "Cannot perform this operation (%s) on closed internal file",
                        {std::string(operation)});
}

// The head always occupies the first page, so the result is never below one, and the division is
// rounded up. E.g. with a data area of 100 and a head of 10, sizes 0 to 90 need one page and 91
// needs two. The sum is done in 64 bits, so a huge size from a damaged head cannot overflow it.
std::int32_t TVEZInternalDBTransactedAccessFile::PagesNeeded(std::int64_t stored_size) const {
  const std::int64_t data = page_manager_->PageDataSize();
  return static_cast<std::int32_t>(
      std::max<std::int64_t>(1, (stored_size + kInternalFileHeadSize + data - 1) / data));
}

// Rejects a head that cannot be right before any buffer is sized from it: a negative size, more
// stored bytes than every page of the database could hold, an uncompressed file whose two sizes
// differ, or more decompressed bytes than the algorithm can yield from the stored ones. A stored
// size of 0 skips the last test.
void TVEZInternalDBTransactedAccessFile::CheckStoredSize(std::int32_t stored_size,
                                                         std::int32_t decompressed_size,
                                                         TVEZCompressionAlgorithm algorithm) const {
  const std::int64_t room = static_cast<std::int64_t>(page_manager_->DBHeader().TotalPageCount) *
                            page_manager_->PageDataSize();
  if (stored_size < 0 || decompressed_size < 0 || stored_size > room ||
      (algorithm == acaNone && decompressed_size != stored_size) ||
      (stored_size > 0 && decompressed_size > MaxDecompressedSize(algorithm, stored_size)))
    throw EVEZException(30388, "Cannot Read internal file. FileSize=%d. ReadSize=%d. FileSize=%d",
                        {stored_size, decompressed_size, stored_size});
}

// Follows page_count - 1 links from the first page and returns false at the first missing link.
// The old pin is released when the next page is assigned, so only one page is pinned at a time.
bool TVEZInternalDBTransactedAccessFile::ChainHasPages(std::int32_t session_id,
                                                       std::int32_t page_count) {
  TVEZPinnedPage page(page_manager_, Get(session_id, start_page_no_, true));
  for (std::int32_t i = 1; i < page_count; ++i) {
    const std::int32_t next = page->PageHeader().NextPageNo();
    if (next < 0) return false;
    page = TVEZPinnedPage(page_manager_, Get(session_id, next, true));
  }
  return true;
}

// Every transacted page request names page_type_, so the page manager is told the type each page
// of the chain should carry.
TVEZPage* TVEZInternalDBTransactedAccessFile::Get(std::int32_t session_id, std::int32_t page_no,
                                                  bool synchronize_allowed) {
  return page_manager_->GetPage(session_id, page_no, page_type_, synchronize_allowed);
}

// Returns the chain's index-th page (0 is the first) still pinned. Detach hands that pin to the
// caller, who must release it, as SetFileSize does by wrapping the result. Throws ChainEnded when
// the chain is shorter than index + 1 pages.
TVEZPage* TVEZInternalDBTransactedAccessFile::GetChainPage(std::int32_t session_id,
                                                           std::int32_t index,
                                                           bool synchronize_allowed) {
  TVEZPinnedPage page(page_manager_, Get(session_id, start_page_no_, synchronize_allowed));
  for (std::int32_t step = 0; step < index; ++step) {
    const std::int32_t next = page->PageHeader().NextPageNo();
    if (next < 0) throw ChainEnded(step);
    page = TVEZPinnedPage(page_manager_, Get(session_id, next, synchronize_allowed));
  }
  return page.Detach();
}

// Starts a file as one page holding an empty head; start_page_no_ is what a later OpenFile needs
// to find it again.
void TVEZInternalDBTransactedAccessFile::CreateFile(std::int32_t session_id) {
  if (start_page_no_ != -1)
    throw EVEZException(30383, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {start_page_no_});
  TVEZPinnedPage page(page_manager_, page_manager_->AddPage(session_id, page_type_));
  WriteHead(page->PageData(), Head{});
  page->SetIsDirty(true);
  start_page_no_ = page->PageNo();
}

// Only records the start page and reads nothing, so a damaged first page shows up on the first
// access. An argument of -1 keeps the current start.
void TVEZInternalDBTransactedAccessFile::OpenFile(std::int32_t start_page_no) {
  if (start_page_no != -1) start_page_no_ = start_page_no;
}

// With -1 the file's own chain is freed, otherwise the chain starting at start_page_no; either way
// the file counts as closed afterwards. Each page's next link is taken before its pin is released
// and the page removed.
void TVEZInternalDBTransactedAccessFile::DeleteFile(std::int32_t session_id,
                                                    std::int32_t start_page_no) {
  std::int32_t page_no = start_page_no == -1 ? start_page_no_ : start_page_no;
  // A damaged chain that loops is walked no further than the file has pages.
  for (std::int32_t steps = 0; page_no >= 0; ++steps) {
    if (steps > page_manager_->DBHeader().TotalPageCount) throw ChainEnded(steps);
    TVEZPinnedPage page(page_manager_, Get(session_id, page_no, true));
    const std::int32_t next = page->PageHeader().NextPageNo();
    page.Release();
    page_manager_->RemovePage(session_id, page_no);
    page_no = next;
  }
  start_page_no_ = -1;
}

// file_was_changed passes on the first page's Reloaded flag from the page manager.
void TVEZInternalDBTransactedAccessFile::GetFileSize(std::int32_t session_id, std::int32_t& size,
                                                     std::int32_t& decompressed_size,
                                                     TVEZCompressionAlgorithm& algorithm,
                                                     bool& file_was_changed,
                                                     bool synchronize_allowed) {
  CheckOpen("GetSize");
  TVEZPinnedPage page(page_manager_, Get(session_id, start_page_no_, synchronize_allowed));
  const Head h = ReadHead(page->PageData());
  size = h.stored;
  decompressed_size = h.decompressed;
  algorithm = static_cast<TVEZCompressionAlgorithm>(h.compression);
  file_was_changed = page->Reloaded();
}

// Returns the decompressed size without checking the head; GetCheckedSize is the checked form.
std::int32_t TVEZInternalDBTransactedAccessFile::GetSize(std::int32_t session_id) {
  std::int32_t size, decompressed;
  TVEZCompressionAlgorithm algorithm;
  bool changed;
  GetFileSize(session_id, size, decompressed, algorithm, changed, true);
  return decompressed;
}

std::int32_t TVEZInternalDBTransactedAccessFile::GetCheckedSize(std::int32_t session_id) {
  std::int32_t size, decompressed;
  TVEZCompressionAlgorithm algorithm;
  bool changed;
  GetFileSize(session_id, size, decompressed, algorithm, changed, true);
  CheckStoredSize(size, decompressed, algorithm);
  // The stored bytes must be in the chain itself, not merely fit the file:
  // it is walked as far as they reach (no further than the file has pages).
  if (!ChainHasPages(session_id, PagesNeeded(size)))
    throw EVEZException(30388, "Cannot Read internal file. FileSize=%d. ReadSize=%d. FileSize=%d",
                        {size, decompressed, size});
  return decompressed;
}

void TVEZInternalDBTransactedAccessFile::SetFileSize(std::int32_t session_id, std::int32_t new_size,
                                                     std::int32_t decompressed_size,
                                                     TVEZCompressionAlgorithm algorithm) {
  // Resizes the chain to the page count that new_size stored bytes need, then writes both sizes
  // and the algorithm to the head. The first page stays pinned throughout, so the head is written
  // to the same page it was read from. E.g. growing from one page to three links two new pages
  // after the first.
  CheckOpen("SetSize");
  // A negative size would be stored as is and make the file unreadable.
  if (new_size < 0 || decompressed_size < 0)
    throw EVEZException(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {decompressed_size, 0, new_size});
  TVEZPinnedPage first(page_manager_, Get(session_id, start_page_no_, true));
  const Head old = ReadHead(first->PageData());
  // A negative old size from a damaged head is replaced by the new size, so no pages are added or
  // freed on a count that cannot be right.
  const std::int32_t old_pages = PagesNeeded(old.stored < 0 ? new_size : old.stored);
  const std::int32_t new_pages = PagesNeeded(new_size);
  // Assigning added to last releases the previous tail, so only the current end of the chain stays
  // pinned while pages are appended.
  if (new_pages > old_pages) {
    TVEZPinnedPage last(page_manager_, GetChainPage(session_id, old_pages - 1, true));
    for (std::int32_t i = old_pages; i < new_pages; ++i) {
      TVEZPinnedPage added(page_manager_, page_manager_->AddPage(session_id, page_type_));
      last->PageHeader().SetNextPageNo(added->PageNo());
      last->SetIsDirty(true);
      last = std::move(added);
    }
  } else if (new_pages < old_pages) {
    // Pages after the new end are released, so none stays taken unreachable.
    TVEZPinnedPage last(page_manager_, GetChainPage(session_id, new_pages - 1, true));
    // The chain is cut after the new last page before the old tail is freed. The freeing loop
    // stops early if the tail was already shorter than the head claimed.
    std::int32_t next = last->PageHeader().NextPageNo();
    last->PageHeader().SetNextPageNo(-1);
    last->SetIsDirty(true);
    last.Release();
    for (std::int32_t i = new_pages; i < old_pages && next >= 0; ++i) {
      TVEZPinnedPage page(page_manager_, Get(session_id, next, true));
      const std::int32_t after = page->PageHeader().NextPageNo();
      page.Release();
      page_manager_->RemovePage(session_id, next);
      next = after;
    }
  }
  // The head is written only after the chain has its new length.
  WriteHead(first->PageData(), Head{new_size, decompressed_size, algorithm});
  first->SetIsDirty(true);
}

// Replaces the whole contents with count bytes from buffer. When algorithm is not acaNone the
// bytes are compressed first, and the head then records the compressed size as stored and count as
// decompressed. Resizing before copying leaves the chain exactly as long as the stored bytes need.
void TVEZInternalDBTransactedAccessFile::WriteFile(std::int32_t session_id, const void* buffer,
                                                   std::int32_t count,
                                                   TVEZCompressionAlgorithm algorithm,
                                                   std::int32_t compression_mode) {
  CheckOpen("WriteFile");
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(buffer);
  std::int32_t stored = count;
  TVEZHeapBuffer compressed;
  if (count == 0) algorithm = acaNone;  // nothing to compress
  if (algorithm != acaNone) {
    if (!CompressBuffer(algorithm, static_cast<std::uint8_t>(compression_mode), buffer, count,
                        compressed, stored))
      throw EVEZException(20187, "Table file compression error");
    bytes = compressed.get();
  }
  SetFileSize(session_id, stored, count, algorithm);
  const std::int32_t data_size = page_manager_->PageDataSize();
  std::int32_t done = 0;
  std::int32_t offset = kInternalFileHeadSize;
  TVEZPinnedPage page(page_manager_, Get(session_id, start_page_no_, true));
  // Copies page by page: on the first page the data starts after the head, on later pages at
  // offset 0. An empty write still marks the first page dirty. If the chain is shorter than
  // SetFileSize left it, the copy throws ChainEnded.
  for (std::int32_t step = 0;; ++step) {
    const std::int32_t n = std::min(data_size - offset, stored - done);
    if (n > 0) std::memcpy(page->PageData() + offset, bytes + done, static_cast<std::size_t>(n));
    page->SetIsDirty(true);
    done += std::max(n, 0);
    if (done >= stored) break;
    const std::int32_t next = page->PageHeader().NextPageNo();
    if (next < 0) throw ChainEnded(step + 1);
    page = TVEZPinnedPage(page_manager_, Get(session_id, next, true));
    offset = 0;
  }
}

// Reads the first count decompressed bytes into buffer. The head is checked before anything is
// allocated or read. A compressed file is read whole into a buffer of stored + 1 bytes,
// decompressed, and then its first count bytes are copied out. An uncompressed file is copied
// straight into buffer.
void TVEZInternalDBTransactedAccessFile::ReadFile(std::int32_t session_id, void* buffer,
                                                  std::int32_t count, bool synchronize_allowed) {
  CheckOpen("ReadFile");
  std::int32_t stored, decompressed;
  TVEZCompressionAlgorithm algorithm;
  bool changed;
  GetFileSize(session_id, stored, decompressed, algorithm, changed, synchronize_allowed);
  // count may be smaller than the file but not larger, and never negative.
  if (count < 0 || decompressed < count)
    throw EVEZException(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d",
                        {decompressed, count});
  CheckStoredSize(stored, decompressed, algorithm);
  const bool packed = algorithm != acaNone;
  TVEZHeapBuffer raw;
  std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
  std::int32_t wanted = count;
  if (packed) {
    raw.reset(static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(stored) + 1)));
    if (!raw) throw std::bad_alloc();
    out = raw.get();
    wanted = stored;
  } else {
    // Uncompressed contents are what is stored: never read past it.
    wanted = std::min(count, stored);
  }
  const std::int32_t data_size = page_manager_->PageDataSize();
  std::int32_t done = 0;
  std::int32_t offset = kInternalFileHeadSize;
  TVEZPinnedPage page(page_manager_, Get(session_id, start_page_no_, synchronize_allowed));
  while (done < wanted) {
    const std::int32_t n = std::min(data_size - offset, wanted - done);
    std::memcpy(out + done, page->PageData() + offset, static_cast<std::size_t>(n));
    done += n;
    if (done >= wanted) break;
    const std::int32_t next = page->PageHeader().NextPageNo();
    // A chain that ends early stops the copy without throwing here; the check after the loop
    // reports the shortfall.
    if (next < 0) break;
    page = TVEZPinnedPage(page_manager_, Get(session_id, next, synchronize_allowed));
    offset = 0;
  }
  page.Release();
  // A compressed file needs all of its stored bytes, and an uncompressed one needs all count
  // bytes.
  if (done < wanted || (!packed && done < count))
    throw EVEZException(30388, "Cannot Read internal file. FileSize=%d. ReadSize=%d. FileSize=%d",
                        {stored, done, stored});
  if (!packed) return;
  TVEZHeapBuffer plain;
  std::int32_t plain_size = decompressed;
  // DecompressBuffer sets plain_size to what it actually produced, which can fall short of the
  // head's size; the test after this block catches that case.
  if (!DecompressBuffer(algorithm, raw.get(), stored, plain, plain_size)) {
    std::string text;
    GetLastCompressionError(text);
    throw EVEZException(20189, "Table file decompression error. Possible table corruption (%s)",
                        {text});
  }
  if (plain_size < count)
    throw EVEZException(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d",
                        {plain_size, count});
  if (count > 0) std::memcpy(buffer, plain.get(), static_cast<std::size_t>(count));
}

// Copies count bytes exactly as they lie in the chain after the head. It does not look at the
// head, does not decompress, and takes count from the caller as given. It throws when the chain
// ends, or its step guard trips, before count bytes are copied.
void TVEZInternalDBTransactedAccessFile::ReadStoredBytes(std::int32_t session_id, void* buffer,
                                                         std::int32_t count) {
  CheckOpen("ReadFile");
  std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
  const std::int32_t data_size = page_manager_->PageDataSize();
  std::int32_t done = 0;
  std::int32_t offset = kInternalFileHeadSize;
  // A damaged chain that loops is walked no further than the file has pages.
  TVEZPinnedPage page(page_manager_, Get(session_id, start_page_no_, true));
  for (std::int32_t steps = 0; done < count; ++steps) {
    const std::int32_t n = std::min(data_size - offset, count - done);
    if (n > 0) std::memcpy(out + done, page->PageData() + offset, static_cast<std::size_t>(n));
    done += std::max(n, 0);
    if (done >= count) break;
    const std::int32_t next = page->PageHeader().NextPageNo();
    if (next < 0 || steps > page_manager_->DBHeader().TotalPageCount) break;
    page = TVEZPinnedPage(page_manager_, Get(session_id, next, true));
    offset = 0;
  }
  if (done < count)
    throw EVEZException(30388, "Cannot Read internal file. FileSize=%d. ReadSize=%d. FileSize=%d",
                        {count, done, count});
}

// Resets the first page to a fresh header of the file's page type and an empty, uncompressed head.
// The page is fetched with CRC errors ignored, so even a page that fails its CRC check can be
// reset. The earlier CRC setting is restored on both the normal and the exception path.
void TVEZInternalDBTransactedAccessFile::InitFileHeader(std::int32_t session_id) {
  if (start_page_no_ == -1) throw EVEZException(20301, "Invalid page number");
  const bool ignored = page_manager_->IgnoreCRCErrors();
  page_manager_->SetIgnoreCRCErrors(true);
  try {
    TVEZPinnedPage page(page_manager_, Get(session_id, start_page_no_, true));
    // The stored state is kept, so the fresh copy still matches the file and
    // is not read back (damaged) before the caller rewrites it.
    const std::int32_t state = page->PageHeader().State();
    page->InitHeader();
    page->PageHeader().SetState(state);
    page->PageHeader().SetPageType(page_type_);
    std::uint8_t* data = page->PageData();
    data[0] = kInternalFileHeadSize;
    PutLE<std::int32_t>(data + 1, 0);
    data[9] = 0;
    // Dirty, so a cache that lets clean pages go cannot drop the reset and
    // read the damaged page again before the caller rewrites the file.
    page->SetIsDirty(true);
  } catch (...) {
    page_manager_->SetIgnoreCRCErrors(ignored);
    throw;
  }
  page_manager_->SetIgnoreCRCErrors(ignored);
}

// Locks byte 0 of the first page through the page manager and returns its result.
bool TVEZInternalDBTransactedAccessFile::LockFile() {
  CheckOpen("LockFile");
  return page_manager_->LockPageByte(start_page_no_, 0);
}

bool TVEZInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return page_manager_->UnlockPageByte(start_page_no_, 0);
}

// ---------------------------------------------------------------------------
// Direct files

TVEZInternalDBDirectAccessFile::TVEZInternalDBDirectAccessFile(TVEZDiskPageManager* page_manager,
                                                               std::uint16_t page_type)
    : page_manager_(page_manager), page_type_(page_type) {}

// The direct file reports the same faults as the transacted one, but under its own error numbers.
void TVEZInternalDBDirectAccessFile::CheckOpen(const char* operation) const {
  if (start_page_no_ == -1)
    throw EVEZException(20156, "Cannot perform this operation (%s) on closed internal file",
                        {std::string(operation)});
}

// Allocates and links every page that size bytes need (at least one) in one go. The head records
// size as stored, with a decompressed size of 0 and no compression. file_pages_ is not filled
// here, so Locate and every positioned call fail until OpenFile has run.
void TVEZInternalDBDirectAccessFile::CreateFile(std::int32_t size) {
  if (start_page_no_ != -1)
    throw EVEZException(20157, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        {start_page_no_});
  if (size < 0)
    throw EVEZException(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {size, 0, 0});
  constexpr std::int32_t kInternalSession = -2;
  const std::int64_t data = page_manager_->PageDataSize();
  const std::int64_t pages =
      std::max<std::int64_t>(1, (std::int64_t{size} + kInternalFileHeadSize + data - 1) / data);
  TVEZPinnedPage last(page_manager_, page_manager_->AddPage(kInternalSession, page_type_));
  start_page_no_ = last->PageNo();
  WriteHead(last->PageData(), Head{size, 0, 0});
  last->SetEncryptionEnabled(false);
  for (std::int64_t i = 1; i < pages; ++i) {
    TVEZPinnedPage added(page_manager_, page_manager_->AddPage(kInternalSession, page_type_));
    added->SetEncryptionEnabled(false);
    last->PageHeader().SetNextPageNo(added->PageNo());
    last->SetIsDirty(true);
    last = std::move(added);
  }
  file_size_ = size;
}

// Reads the 40 bytes in front of the page's data area (GetSize finds the head at offset 40) and
// returns the next page number.
std::int32_t TVEZInternalDBDirectAccessFile::ReadChainHeader(std::int32_t page_no,
                                                             bool skip_first_byte) {
  std::uint8_t header[40] = {};
  // Byte 0 of a first page may be locked by another process: not read.
  if (skip_first_byte)
    page_manager_->ReadPageRegion(header + 1, page_no, 1, 39);
  else
    page_manager_->ReadPageRegion(header, page_no, 0, 40);
  return ChainHeaderNext(header);
}

// Bytes 8-9 of that region hold the page type and bytes 10-13 the next page number. A page of any
// other type throws 20155, which stops a walk that strays off the file's chain.
std::int32_t TVEZInternalDBDirectAccessFile::ChainHeaderNext(const std::uint8_t* header) const {
  const std::uint16_t type = GetLE<std::uint16_t>(header + 8);
  if (type != page_type_)
    throw EVEZException(20155, "Invalid PageType found: %d but expecting: %d", {type, page_type_});
  return GetLE<std::int32_t>(header + 10);
}

// Reads the stored size from the head on disk each time, so it reflects writes made since
// OpenFile; file_size_ is not changed.
std::int32_t TVEZInternalDBDirectAccessFile::GetSize() {
  CheckOpen("GetSize");
  std::uint8_t head[kInternalFileHeadSize];
  page_manager_->ReadPageRegion(head, start_page_no_, 40, kInternalFileHeadSize);
  return GetLE<std::int32_t>(head + 1);
}

// E.g. with a data area of 100 and a head of 10, a stored size of 150 needs (150 + 10 + 99) / 100
// = 2 pages. The walk then records at most two page numbers, and file_size_ becomes min(150, 2 *
// 100 - 10) = 150.
void TVEZInternalDBDirectAccessFile::OpenFile(std::int32_t start_page_no) {
  if (start_page_no != -1) start_page_no_ = start_page_no;
  CheckOpen("OpenFile");
  // The first page's chain header and the file head lie side by side: one
  // read (from byte 1, which another process may hold locked) gives both.
  std::uint8_t first[40 + kInternalFileHeadSize] = {};
  page_manager_->ReadPageRegion(first + 1, start_page_no_, 1, 39 + kInternalFileHeadSize);
  const std::int32_t stored = GetLE<std::int32_t>(first + 40 + 1);
  const std::int64_t data = page_manager_->PageDataSize();
  const std::int64_t pages = (std::int64_t{stored} + kInternalFileHeadSize + data - 1) / data;
  // A size the file cannot hold is damage: nothing is walked or allocated.
  if (stored < 0 || pages > page_manager_->DBHeader().TotalPageCount)
    throw EVEZException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {stored, stored});
  stored_size_at_open_ = stored;
  file_pages_.clear();
  std::int32_t page_no = start_page_no_;
  std::int32_t next = ChainHeaderNext(first);
  file_pages_.push_back(page_no);
  if (next < 0) {
    // A one-page file spans its page's whole data area.
    file_size_ = static_cast<std::int32_t>(data) - kInternalFileHeadSize;
    return;
  }
  // The walk stops at the page count the head needs, even when the chain goes on past it.
  while (static_cast<std::int64_t>(file_pages_.size()) < pages && next >= 0) {
    page_no = next;
    next = ReadChainHeader(page_no, false);
    file_pages_.push_back(page_no);
  }
  // A chain that ends early holds only what its pages hold.
  file_size_ = static_cast<std::int32_t>(std::min<std::int64_t>(
      stored, static_cast<std::int64_t>(file_pages_.size()) * data - kInternalFileHeadSize));
}

// Walks the chain by reading only each page's chain header; on the first page, byte 0 is skipped
// because another process may hold it locked. Afterwards the file is closed and its page list and
// size are cleared.
void TVEZInternalDBDirectAccessFile::DeleteFile(std::int32_t start_page_no) {
  std::int32_t page_no = start_page_no == -1 ? start_page_no_ : start_page_no;
  for (std::int32_t steps = 0; page_no >= 0; ++steps) {
    if (steps > page_manager_->DBHeader().TotalPageCount) throw ChainEnded(steps);
    const std::int32_t next = ReadChainHeader(page_no, steps == 0);
    page_manager_->RemovePage(-2, page_no);
    page_no = next;
  }
  start_page_no_ = -1;
  file_pages_.clear();
  file_size_ = 0;
}

// Maps a position in the contents to an index into file_pages_ and an offset in the page, counting
// the head in front of position. E.g. with a data area of 100 and a head of 10, position 95 gives
// at = 105, which is page index 1 at offset 40 + 5 = 45. A position equal to file_size_ passes,
// provided it still falls on a listed page.
void TVEZInternalDBDirectAccessFile::Locate(std::int32_t position, std::int32_t& page_index,
                                            std::int32_t& offset) const {
  const std::int32_t data = page_manager_->PageDataSize();
  const std::int64_t at = std::int64_t{position} + kInternalFileHeadSize;
  if (position < 0 || position > file_size_ ||
      at / data >= static_cast<std::int64_t>(file_pages_.size()))
    throw EVEZException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                        {file_size_, position});
  page_index = static_cast<std::int32_t>(at / data);
  offset = static_cast<std::int32_t>(40 + at % data);
}

// Splits count bytes starting at position into one span per page and calls f with the page number,
// the offset in that page, the span's byte count, and the bytes already done. Every span after the
// first starts at offset 40. Locate checks only the starting position, so a run past the listed
// pages throws inside the loop.
template <typename F>
void TVEZInternalDBDirectAccessFile::ForEachSpan(std::int32_t count, std::int32_t position, F&& f) {
  if (count <= 0) return;
  std::int32_t index, offset;
  Locate(position, index, offset);
  std::int32_t done = 0;
  while (done < count) {
    if (index >= static_cast<std::int32_t>(file_pages_.size()))
      throw EVEZException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                          {file_size_, position + done});
    const std::int32_t n = std::min(page_manager_->PageSize() - offset, count - done);
    f(file_pages_[static_cast<std::size_t>(index)], offset, n, done);
    done += n;
    ++index;
    offset = 40;
  }
}

void TVEZInternalDBDirectAccessFile::ReadBuffer(void* buffer, std::int32_t count,
                                                std::int32_t position) {
  CheckOpen("DirectReadBuffer");
  auto* out = static_cast<std::uint8_t*>(buffer);
  ForEachSpan(count, position,
              [&](std::int32_t page, std::int32_t offset, std::int32_t n, std::int32_t done) {
                page_manager_->ReadPageRegion(out + done, page, static_cast<std::uint16_t>(offset),
                                              static_cast<std::uint16_t>(n));
              });
}

// The bounds come from the stored size read from disk, so a write can never grow the file. E.g.
// with 100 stored bytes, position 90 with count 10 passes but count 11 throws.
void TVEZInternalDBDirectAccessFile::WriteBuffer(const void* buffer, std::int32_t count,
                                                 std::int32_t position) {
  CheckOpen("DirectWriteBuffer");
  const std::int32_t stored = GetSize();
  if (position < 0 || count < 0 || std::int64_t{stored} < std::int64_t{position} + count)
    throw EVEZException(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        {stored, position, count});
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  ForEachSpan(count, position,
              [&](std::int32_t page, std::int32_t offset, std::int32_t n, std::int32_t done) {
                page_manager_->WritePageRegion(in + done, page, static_cast<std::uint16_t>(offset),
                                               static_cast<std::uint16_t>(n));
              });
}

bool TVEZInternalDBDirectAccessFile::LockFile() {
  CheckOpen("LockFile");
  return page_manager_->LockPageByte(start_page_no_, 0);
}

bool TVEZInternalDBDirectAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return page_manager_->UnlockPageByte(start_page_no_, 0);
}

// The byte's position in its page comes from Locate, so only positions within the opened file can
// be locked.
bool TVEZInternalDBDirectAccessFile::LockByte(std::int32_t byte_no) {
  CheckOpen("LockByte");
  std::int32_t index, offset;
  Locate(byte_no, index, offset);
  return page_manager_->LockPageByte(file_pages_[static_cast<std::size_t>(index)],
                                     static_cast<std::uint16_t>(offset));
}

bool TVEZInternalDBDirectAccessFile::UnlockByte(std::int32_t byte_no) {
  CheckOpen("UnlockByte");
  std::int32_t index, offset;
  Locate(byte_no, index, offset);
  return page_manager_->UnlockPageByte(file_pages_[static_cast<std::size_t>(index)],
                                       static_cast<std::uint16_t>(offset));
}

bool TVEZInternalDBDirectAccessFile::IsByteLocked(std::int32_t byte_no) {
  CheckOpen("IsByteLocked");
  std::int32_t index, offset;
  Locate(byte_no, index, offset);
  return page_manager_->IsPageByteLocked(file_pages_[static_cast<std::size_t>(index)],
                                         static_cast<std::uint16_t>(offset));
}

// An empty or negative region counts as unlocked. Every span is still located, but once one span
// is found locked the || skips the page manager's checks for the rest.
bool TVEZInternalDBDirectAccessFile::IsRegionLocked(std::int32_t byte_no, std::int32_t byte_count) {
  CheckOpen("IsRegionLocked");
  if (byte_count <= 0) return false;
  bool locked = false;
  ForEachSpan(byte_count, byte_no,
              [&](std::int32_t page, std::int32_t offset, std::int32_t n, std::int32_t) {
                locked = locked ||
                         page_manager_->IsPageRegionLocked(page, static_cast<std::uint16_t>(offset),
                                                           static_cast<std::uint16_t>(n));
              });
  return locked;
}

}  // namespace vez
