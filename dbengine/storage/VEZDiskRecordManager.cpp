/*
 * Stores fixed-size table records on record pages and keeps an index of those pages, so records
 * can be added, changed, deleted, navigated and numbered. Each record page starts with a bitmap of
 * used slots, one bit per slot, followed by the slots themselves. TVEZSmallRecordPage is a view
 * over one pinned page; it reads and edits that layout but does not own the page.
 * TVEZDiskRecordManager converts records between memory and disk layout through field_manager_ and
 * one scratch buffer. It finds or creates the page for each new record through record_page_index_,
 * and keeps RecordCount and TableState in step with each change. Init sets the slot count and
 * allocates the scratch buffer that the record calls use.
 */
#include "dbengine/storage/VEZDiskRecordManager.h"

#include <bit>
#include <cstring>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZMemoryManager.h"
#include "dbengine/foundation/VEZStream.h"
#include "dbengine/storage/VEZDBFileFormat.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "dbengine/storage/VEZFieldManager.h"
#include "dbengine/storage/VEZPageManager.h"
#include "platform/core/Invariant.h"

namespace vez {

namespace {

// Session id that CreateRecordPageIndex passes to the index, since that call takes no session from
// its caller.
constexpr std::int32_t kInternalSession = -2;
// The highest state a page in use carries; above it the page is freed or unreadable.
constexpr std::int32_t kHighestLiveRecordPageState = 0x7FFFFFFD;
// Error code raised when the four metadata bytes cannot be moved through the stream; both
// LoadMetadata and SaveMetadata use it.
constexpr std::int32_t kErrMetadataRead = 20164;

}  // namespace

// Each record costs its size in bytes plus one bitmap bit, so P - 1 bytes are shared at S + 1/8
// per record. The spare byte covers the bitmap rounding up to whole bytes. Example: P=4096, S=100
// gives 32760 / 801 = 40 records; the bitmap takes 5 bytes and the slots 4000, so 4005 fits in
// 4096. A size below 1 gives 0, which Init rejects.
std::int32_t MaxRecordsOnRecordPage(std::int32_t page_data_size, std::int32_t record_size) {
  // floor((P - 1) / (S + 0.125)) in exact integers: 8(P - 1) / (8S + 1).
  if (page_data_size < 1 || record_size < 1) return 0;
  // The sum is done in 64 bits so that 8 * (P - 1) cannot overflow for large pages.
  const std::int64_t m = (8 * (static_cast<std::int64_t>(page_data_size) - 1)) /
                         (8 * static_cast<std::int64_t>(record_size) + 1);
  return static_cast<std::int32_t>(m);
}

// ---------------------------------------------------------------------------
// TVEZSmallRecordPage

TVEZSmallRecordPage::TVEZSmallRecordPage(TVEZPage* page, std::int32_t record_size,
                                         std::int32_t max_records_on_page)
    : page_(page),
      record_size_(record_size),
      max_records_on_page_(max_records_on_page),
      record_data_offset_((max_records_on_page + 7) / 8) {
  // The view keeps a raw page pointer, so the page must stay pinned for as long as the view is
  // used.
  RVX_INVARIANT(page->UseCount() > 0, "a record page is read only while pinned");
  // The slots start after the bitmap bytes, so the bitmap and every slot must lie inside the page
  // data; otherwise a damaged size would let Slot reach past the page.
  const std::int64_t end = record_data_offset_ + static_cast<std::int64_t>(max_records_on_page) *
                                                     static_cast<std::int64_t>(record_size);
  if (max_records_on_page < 0 || record_size < 0 || end > page->PageDataSize())
    throw EVEZException(kErrInvalidRecordsOnPage, "Invalid number of records on page");
}

// Gives the slot's address with no range check; callers test IsSlotUsed first or pick a slot below
// max_records_on_page_.
std::uint8_t* TVEZSmallRecordPage::Slot(std::int32_t slot) const {
  return page_->PageData() + record_data_offset_ + static_cast<std::ptrdiff_t>(slot) * record_size_;
}

// Bits are read lowest first within each byte: slot 10 is bit 2 of byte 1. A slot outside the page
// counts as unused, so an out-of-range id reads as a missing record.
bool TVEZSmallRecordPage::IsSlotUsed(std::int32_t slot) const {
  if (slot < 0 || slot >= max_records_on_page_) return false;
  return (page_->PageData()[slot / 8] & (1u << (slot % 8))) != 0;
}

void TVEZSmallRecordPage::SetSlotUsed(std::int32_t slot, bool used) {
  std::uint8_t& b = page_->PageData()[slot / 8];
  const auto mask = static_cast<std::uint8_t>(1u << (slot % 8));
  b = used ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
}

// Whole bitmap bytes are counted with popcount. The last partial byte is counted slot by slot, so
// its bits beyond max_records_on_page_ are never counted.
std::int64_t TVEZSmallRecordPage::RecordCount() const {
  std::int64_t n = 0;
  const std::uint8_t* map = page_->PageData();
  const std::int32_t full = max_records_on_page_ / 8;
  for (std::int32_t i = 0; i < full; ++i)
    n += std::popcount(map[i]);
  for (std::int32_t s = full * 8; s < max_records_on_page_; ++s)
    n += IsSlotUsed(s) ? 1 : 0;
  return n;
}

// Takes the lowest free slot, so slots freed by deletes are reused before higher ones. The record
// id holds the slot as a 16-bit item number.
void TVEZSmallRecordPage::AddRecord(const std::uint8_t* record, TVEZPageItemID& record_id) {
  std::int32_t slot = 0;
  while (slot < max_records_on_page_ && IsSlotUsed(slot))
    ++slot;
  if (slot >= max_records_on_page_)
    throw EVEZException(kErrRecordPageFull, "Cannot add record to page. Page is full");
  std::memcpy(Slot(slot), record, static_cast<std::size_t>(record_size_));
  SetSlotUsed(slot, true);
  page_->SetIsDirty(true);
  record_id = {page_->PageNo(), static_cast<std::uint16_t>(slot)};
}

// Returns false, leaving the page clean, when the slot is empty, for example because the record
// was already deleted.
bool TVEZSmallRecordPage::UpdateRecord(const std::uint8_t* record, TVEZPageItemID record_id) {
  if (!IsSlotUsed(record_id.PageItemNo)) return false;
  std::memcpy(Slot(record_id.PageItemNo), record, static_cast<std::size_t>(record_size_));
  page_->SetIsDirty(true);
  return true;
}

// Only clears the used bit; the slot's bytes stay until a later AddRecord overwrites them.
bool TVEZSmallRecordPage::DeleteRecord(TVEZPageItemID record_id) {
  if (!IsSlotUsed(record_id.PageItemNo)) return false;
  SetSlotUsed(record_id.PageItemNo, false);
  page_->SetIsDirty(true);
  return true;
}

bool TVEZSmallRecordPage::GetRecordBuffer(TVEZPageItemID record_id, std::uint8_t* record) const {
  if (!IsSlotUsed(record_id.PageItemNo)) return false;
  std::memcpy(record, Slot(record_id.PageItemNo), static_cast<std::size_t>(record_size_));
  return true;
}

// Throws rather than returning false, because callers only ask for the first record of a page the
// index lists as holding records.
void TVEZSmallRecordPage::GetFirstRecordID(TVEZPageItemID& record_id) const {
  for (std::int32_t s = 0; s < max_records_on_page_; ++s) {
    if (IsSlotUsed(s)) {
      record_id = {page_->PageNo(), static_cast<std::uint16_t>(s)};
      return;
    }
  }
  throw EVEZException(kErrRecordNotFoundFirst, "Record not found. PageNo=%d, PageRecordCount=%d",
                      {page_->PageNo(), RecordCount()});
}

void TVEZSmallRecordPage::GetLastRecordID(TVEZPageItemID& record_id) const {
  for (std::int32_t s = max_records_on_page_ - 1; s >= 0; --s) {
    if (IsSlotUsed(s)) {
      record_id = {page_->PageNo(), static_cast<std::uint16_t>(s)};
      return;
    }
  }
  throw EVEZException(kErrRecordNotFoundLast, "Record not found");
}

bool TVEZSmallRecordPage::GetNextRecordID(TVEZPageItemID& record_id) const {
  // Starts one past the given slot, so a cursor on a deleted slot still moves to the next live
  // one.
  for (std::int32_t s = record_id.PageItemNo + 1; s < max_records_on_page_; ++s) {
    if (IsSlotUsed(s)) {
      record_id = {page_->PageNo(), static_cast<std::uint16_t>(s)};
      return true;
    }
  }
  return false;
}

bool TVEZSmallRecordPage::GetPriorRecordID(TVEZPageItemID& record_id) const {
  std::int32_t s = record_id.PageItemNo;
  // An item number past the end is clamped, so the search starts at the last slot.
  if (s > max_records_on_page_) s = max_records_on_page_;
  for (--s; s >= 0; --s) {
    if (IsSlotUsed(s)) {
      record_id = {page_->PageNo(), static_cast<std::uint16_t>(s)};
      return true;
    }
  }
  return false;
}

// rec_no_on_page is zero-based among used slots only: with slots 0, 3 and 5 used, position 1 gives
// slot 3. A negative or too-large position throws.
void TVEZSmallRecordPage::GetRecordID(std::int32_t rec_no_on_page,
                                      TVEZPageItemID& record_id) const {
  std::int32_t seen = 0;
  for (std::int32_t s = 0; s < max_records_on_page_ && rec_no_on_page >= 0; ++s) {
    if (!IsSlotUsed(s)) continue;
    if (seen == rec_no_on_page) {
      record_id = {page_->PageNo(), static_cast<std::uint16_t>(s)};
      return;
    }
    ++seen;
  }
  throw EVEZException(kErrRecordNotFoundNextPage, "Record not found");
}

// Inverse of GetRecordID: counts used slots below the item, so slot 5 with slots 0 and 3 used
// gives 2. The id's own slot need not be used.
std::int32_t TVEZSmallRecordPage::GetRecNoOnPage(TVEZPageItemID record_id) const {
  std::int32_t n = 0;
  const std::int32_t end = record_id.PageItemNo < max_records_on_page_
                               ? static_cast<std::int32_t>(record_id.PageItemNo)
                               : max_records_on_page_;
  for (std::int32_t s = 0; s < end; ++s)
    n += IsSlotUsed(s) ? 1 : 0;
  return n;
}

// ---------------------------------------------------------------------------
// TVEZDiskRecordManager

TVEZDiskRecordManager::TVEZDiskRecordManager(TVEZPageManager* page_manager,
                                             TVEZBaseFieldManager* field_manager,
                                             std::int32_t table_id)
    : record_page_index_(page_manager),
      page_manager_(page_manager),
      disk_page_manager_(dynamic_cast<TVEZDiskPageManager*>(page_manager)),
      field_manager_(field_manager),
      table_id_(table_id) {}

// The scratch buffer is freed through the same memory manager that allocated it in Init; any
// exception is swallowed so the destructor cannot throw.
TVEZDiskRecordManager::~TVEZDiskRecordManager() {
  if (temp_disk_record_) {
    try {
      MemoryManager().FreeAndNillMem(temp_disk_record_);
    } catch (...) {  // a damaged guard must not escape a destructor
    }
  }
}

void TVEZDiskRecordManager::Init(std::int32_t record_buffer_size,
                                 std::int32_t disk_record_buffer_size,
                                 std::int32_t /*field_count*/) {
  // The page must hold at least one record in disk layout, or the table cannot store anything.
  const std::int32_t m =
      MaxRecordsOnRecordPage(page_manager_->PageDataSize(), disk_record_buffer_size);
  if (m <= 0)
    throw EVEZException(kErrRecordTooLarge,
                        "Cannot create table. Record is too large to fit in current database "
                        "page. Please increase page size of database file or decrease record "
                        "size");
  // The new buffer is allocated before the old one is freed, so a failed allocation leaves the
  // previous buffer and sizes untouched.
  auto* buffer = static_cast<std::uint8_t*>(MemoryManager().AllocMem(disk_record_buffer_size));
  if (temp_disk_record_) MemoryManager().FreeAndNillMem(temp_disk_record_);
  temp_disk_record_ = buffer;
  RecordBufferSize = record_buffer_size;
  disk_record_buffer_size_ = disk_record_buffer_size;
  max_records_on_page_ = m;
  record_page_index_.SetMaxRecordsOnPage(m);
  // Init starts the table empty; LoadMostUpdated then sets the saved count and state for an
  // existing table.
  RecordCount = 0;
  TableState = 0;
}

// Reads eight bytes at offset: TableState then RecordCount, each a little-endian Int32, and
// advances offset past them. The same layout is written by SaveMostUpdated.
void TVEZDiskRecordManager::LoadMostUpdated(const std::uint8_t* buffer, std::int32_t buffer_size,
                                            std::int32_t& offset) {
  if (offset < 0 || buffer_size - offset < 8)
    throw EVEZException(kErrMostUpdatedData, "Invalid table header data");
  const auto state = GetLE<std::int32_t>(buffer + offset);
  const auto count = GetLE<std::int32_t>(buffer + offset + 4);
  // The count is stored as an Int32; a negative one is damage, not a table.
  if (count < 0) throw EVEZException(kErrMostUpdatedData, "Invalid table header data");
  TableState = state;
  RecordCount = count;
  offset += 8;
}

void TVEZDiskRecordManager::SaveMostUpdated(std::uint8_t* buffer, std::int32_t buffer_size,
                                            std::int32_t& offset) const {
  // Checks for eight free bytes before writing, so a short buffer throws instead of being overrun.
  if (offset < 0 || buffer_size - offset < 8)
    throw EVEZException(kErrMostUpdatedData, "Invalid table header data");
  PutLE<std::int32_t>(buffer + offset, TableState);
  PutLE<std::int32_t>(buffer + offset + 4, static_cast<std::int32_t>(RecordCount));
  offset += 8;
}

// The metadata is only the index's root page number, four little-endian bytes; the index is opened
// from it.
void TVEZDiskRecordManager::LoadMetadata(TVEZStream& stream) {
  std::uint8_t b[4];
  CheckedStreamRead(b, 4, stream, kErrMetadataRead);
  record_page_index_.OpenIndex(GetLE<std::int32_t>(b));
}

void TVEZDiskRecordManager::SaveMetadata(TVEZStream& stream) const {
  std::uint8_t b[4];
  PutLE<std::int32_t>(b, record_page_index_.RootPageNo());
  CheckedStreamWrite(b, 4, stream, kErrMetadataRead);
}

void TVEZDiskRecordManager::CreateRecordPageIndex() {
  record_page_index_.CreateIndex(kInternalSession);
}

TVEZSmallRecordPage TVEZDiskRecordManager::View(TVEZPage* page) const {
  return TVEZSmallRecordPage(page, disk_record_buffer_size_, max_records_on_page_);
}

// Every record page is removed before the index is emptied, since the index is what lists them.
void TVEZDiskRecordManager::Empty(std::int32_t session_id) {
  for (const std::int32_t p : record_page_index_.AllRecordPages(session_id))
    page_manager_->RemovePage(session_id, p);
  record_page_index_.EmptyIndex(session_id);
  TableState = 0;
  RecordCount = 0;
}

// Delete empties the table first, so its pages are freed before the index itself is dropped.
void TVEZDiskRecordManager::Delete(std::int32_t session_id) {
  Empty(session_id);
  record_page_index_.DropIndex(session_id);
}

bool TVEZDiskRecordManager::AddRecord(std::int32_t session_id, const std::uint8_t* record_buffer,
                                      TVEZPageItemID& record_id) {
  // The record is converted into the shared scratch buffer first, so a conversion failure changes
  // no page.
  field_manager_->MemRecordBufferToDiskRecordBuffer(record_buffer, temp_disk_record_);
  std::int32_t page_no = 0;
  TVEZPage* raw = nullptr;
  // Only the record page changes before the count is raised: the entry the
  // search found is raised without a second search.
  TVEZPageIndexPlace place;
  // place is filled by the search and handed back to the index below, so the chosen entry is
  // updated without a second lookup.
  if (record_page_index_.FindPageForNewRecord(session_id, page_no, &place)) {
    raw = page_manager_->GetPage(session_id, page_no, kPageTypeTableRecord, true);
  } else {
    raw = page_manager_->AddPage(session_id, kPageTypeTableRecord);
    // A new page is tagged with this table's id so IsRecordPageValid and RebuildRecordPageIndex
    // accept it as ours.
    raw->PageHeader().SetObjectID(table_id_);
    page_no = raw->PageNo();
  }
  TVEZPinnedPage page(page_manager_, raw);
  // A page of another table named by a damaged index must not take our record.
  if (page->PageHeader().ObjectID() != table_id_)
    throw EVEZException(kErrorCorruptIndexPage,
                        "Damaged index page. Possible data corruption. PageNo=%d (%s)",
                        {page_no, std::string("record page of another table")});
  TVEZSmallRecordPage view = View(page.get());
  TVEZPageItemID id;
  // Throws if the page is full; in that case neither the index nor the counters have changed yet.
  view.AddRecord(temp_disk_record_, id);
  record_page_index_.AddRecord(session_id, page_no, 1, place);
  // Counted only once stored: a failure above leaves them as they were.
  ++RecordCount;
  IncTableState();
  record_id = id;
  return true;
}

bool TVEZDiskRecordManager::UpdateRecord(std::int32_t session_id, const std::uint8_t* record_buffer,
                                         TVEZPageItemID record_id) {
  // The page is pinned before conversion, so a missing page fails before the scratch buffer is
  // overwritten.
  TVEZPinnedPage page(page_manager_, page_manager_->GetPage(session_id, record_id.PageNo,
                                                            kPageTypeTableRecord, true));
  field_manager_->MemRecordBufferToDiskRecordBuffer(record_buffer, temp_disk_record_);
  const bool done = View(page.get()).UpdateRecord(temp_disk_record_, record_id);
  // TableState changes only when a record was actually rewritten; an empty slot returns false with
  // no state change.
  if (done) IncTableState();
  return done;
}

bool TVEZDiskRecordManager::DeleteRecord(std::int32_t session_id, TVEZPageItemID& record_id) {
  TVEZPinnedPage page(page_manager_, page_manager_->GetPage(session_id, record_id.PageNo,
                                                            kPageTypeTableRecord, true));
  TVEZSmallRecordPage view = View(page.get());
  // Returns false for a slot that is already empty, leaving the index, counters and state
  // unchanged.
  if (!view.DeleteRecord(record_id)) return false;
  const auto left = static_cast<std::int32_t>(view.RecordCount());
  const std::int32_t page_no = page->PageNo();
  // The index is told how many records are left on the page, here 0 when the last one was removed.
  record_page_index_.DeleteRecord(session_id, page_no, left);
  // An empty record page goes back to the free space at once.
  if (left == 0) page_manager_->RemovePage(session_id, page_no);
  --RecordCount;
  IncTableState();
  return true;
}

bool TVEZDiskRecordManager::IsRecordPageValid(TVEZPage* page) const {
  // When the free space manager suppresses header errors, or the file's version is below
  // kDBLowestSoundVersion, the header is not checked and every page is accepted.
  if (TVEZDiskPageManager* disk = disk_page_manager_) {
    if (disk->FreeSpaceManager() && disk->FreeSpaceManager()->SuppressDBHeaderErrors()) return true;
    if (disk->DBHeader().Version < kDBLowestSoundVersion) return true;
  }
  TVEZDiskPageHeaderView h = page->PageHeader();
  // Otherwise the page must not be freed, must be a record page, and must belong to this table.
  return h.State() <= kHighestLiveRecordPageState && h.PageType() == kPageTypeTableRecord &&
         h.ObjectID() == table_id_;
}

// Reads the slot into the scratch buffer and converts it only when the caller gave a buffer, so a
// caller can move the cursor without copying a record. Clearing both position flags puts the
// cursor on a real record.
void TVEZDiskRecordManager::Deliver(const TVEZSmallRecordPage& view, TVEZPageItemID id,
                                    TVEZNavigationInfo& info, std::int32_t not_found_error) {
  if (!view.GetRecordBuffer(id, temp_disk_record_))
    throw EVEZException(not_found_error, "Record not found");
  if (info.RecordBuffer)
    field_manager_->DiskRecordBufferToMemRecordBuffer(temp_disk_record_, info.RecordBuffer);
  info.RecordID = id;
  info.FirstPosition = false;
  info.LastPosition = false;
  info.GetRecordResult = grrOK;
}

// Reads the table's first record when first is set, else its last. With no record page, a read
// from the start gives EOF and a read from the end gives BOF.
void TVEZDiskRecordManager::ReadEnd(std::int32_t session_id, TVEZNavigationInfo& info, bool first) {
  std::int32_t page_no = 0;
  const bool found = first ? record_page_index_.GetFirstRecordPage(session_id, page_no)
                           : record_page_index_.GetLastRecordPage(session_id, page_no);
  if (!found) {
    info.GetRecordResult = first ? grrEOF : grrBOF;
    return;
  }
  // The page is fetched with any type and checked here, so a page that is no longer ours gives
  // grrError instead of being read as records.
  TVEZPinnedPage page(page_manager_,
                      page_manager_->GetPage(session_id, page_no, kPageTypeAny, true));
  if (!IsRecordPageValid(page.get())) {
    info.GetRecordResult = grrError;
    return;
  }
  TVEZSmallRecordPage view = View(page.get());
  TVEZPageItemID id;
  if (first)
    view.GetFirstRecordID(id);
  else
    view.GetLastRecordID(id);
  Deliver(view, id, info, first ? kErrRecordNotFoundNextPage : kErrRecordNotFoundPriorPage);
}

// Cursor moves: FirstPosition sits before the first record, so only Next reads and Prior gives
// BOF. LastPosition mirrors it. Otherwise the move starts from info.RecordID. Any other mode from
// an end position gives grrError.
void TVEZDiskRecordManager::GetRecordBuffer(std::int32_t session_id, TVEZNavigationInfo& info) {
  if (RecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  const TVEZGetRecordMode mode = info.GetRecordMode;
  if (info.FirstPosition) {
    if (mode == grmNext)
      ReadEnd(session_id, info, true);
    else
      info.GetRecordResult = mode == grmPrior ? grrBOF : grrError;
    return;
  }
  if (info.LastPosition) {
    if (mode == grmPrior)
      ReadEnd(session_id, info, false);
    else
      info.GetRecordResult = mode == grmNext ? grrEOF : grrError;
    return;
  }
  const TVEZPageItemID current = info.RecordID;
  // Re-reads the current record; a record deleted since the cursor reached it gives grrError.
  if (mode == grmCurrent) {
    TVEZPinnedPage page(page_manager_,
                        page_manager_->GetPage(session_id, current.PageNo, kPageTypeAny, true));
    TVEZSmallRecordPage view = View(page.get());
    if (!IsRecordPageValid(page.get()) || !view.IsSlotUsed(current.PageItemNo)) {
      info.GetRecordResult = grrError;
      return;
    }
    Deliver(view, current, info, kErrRecordNotFoundNext);
    return;
  }
  const bool forward = mode == grmNext;
  {
    TVEZPinnedPage page(page_manager_,
                        page_manager_->GetPage(session_id, current.PageNo, kPageTypeAny, true));
    if (!IsRecordPageValid(page.get())) {
      // Going forward from a page that is no longer ours ends the scan.
      if (forward) {
        info.GetRecordResult = grrEOF;
        return;
      }
      // The page stopped being ours: answer as from after the last record.
      ReadEnd(session_id, info, false);
      return;
    }
    TVEZSmallRecordPage view = View(page.get());
    TVEZPageItemID id = current;
    if (forward ? view.GetNextRecordID(id) : view.GetPriorRecordID(id)) {
      Deliver(view, id, info, forward ? kErrRecordNotFoundNext : kErrRecordNotFoundPrior);
      return;
    }
  }
  // Nothing further on this page, so the index names the neighbouring page and its first or last
  // record is read.
  std::int32_t other = 0;
  const bool found = forward
                         ? record_page_index_.GetNextRecordPage(session_id, current.PageNo, other)
                         : record_page_index_.GetPriorRecordPage(session_id, current.PageNo, other);
  if (!found) {
    info.GetRecordResult = forward ? grrEOF : grrBOF;
    return;
  }
  TVEZPinnedPage page(page_manager_,
                      page_manager_->GetPage(session_id, other, kPageTypeTableRecord, true));
  TVEZSmallRecordPage view = View(page.get());
  TVEZPageItemID id;
  if (forward)
    view.GetFirstRecordID(id);
  else
    view.GetLastRecordID(id);
  Deliver(view, id, info, forward ? kErrRecordNotFoundNextPage : kErrRecordNotFoundPriorPage);
}

// Orders by page number, then slot: {3, 9} comes before {4, 0}. Returns -1, 0 or 1.
std::int32_t TVEZDiskRecordManager::CompareRecordID(const TVEZPageItemID& record_id1,
                                                    const TVEZPageItemID& record_id2) {
  if (record_id1.PageNo != record_id2.PageNo) return record_id1.PageNo < record_id2.PageNo ? -1 : 1;
  if (record_id1.PageItemNo != record_id2.PageItemNo)
    return record_id1.PageItemNo < record_id2.PageItemNo ? -1 : 1;
  return 0;
}

std::int64_t TVEZDiskRecordManager::GetApproximateRecNo(std::int32_t /*session_id*/,
                                                        TVEZPageItemID /*record_id*/) {
  return RecordCount / 2;
}

// rec_no is one-based and the index takes it zero-based. The index returns the page and the
// position among that page's used slots, which GetRecordID turns into a slot.
void TVEZDiskRecordManager::SetRecNo(std::int32_t session_id, std::int64_t rec_no,
                                     TVEZPageItemID& record_id) {
  std::int32_t page_no = 0;
  std::int32_t rec_no_on_page = 0;
  record_page_index_.GetRecordByRecNo(session_id, rec_no - 1, page_no, rec_no_on_page);
  TVEZPinnedPage page(page_manager_,
                      page_manager_->GetPage(session_id, page_no, kPageTypeTableRecord, true));
  View(page.get()).GetRecordID(rec_no_on_page, record_id);
}

// The pin is released before the index is asked for the record's zero-based number; one is added
// to match SetRecNo's one-based numbering.
std::int64_t TVEZDiskRecordManager::GetRecNo(std::int32_t session_id, TVEZPageItemID record_id) {
  std::int32_t on_page = 0;
  {
    TVEZPinnedPage page(page_manager_, page_manager_->GetPage(session_id, record_id.PageNo,
                                                              kPageTypeTableRecord, true));
    on_page = View(page.get()).GetRecNoOnPage(record_id);
  }
  std::int64_t rec_no = 0;
  record_page_index_.GetRecNoByRecord(session_id, record_id.PageNo, on_page, rec_no);
  return rec_no + 1;
}

// Builds a new index by scanning every page from 1 up to the page count. A page is counted only
// when it belongs to this table, passes IsRecordPageValid and the free space map marks it used.
// RecordCount becomes the sum of the counted records.
void TVEZDiskRecordManager::RebuildRecordPageIndex(std::int32_t session_id) {
  record_page_index_.CreateIndex(session_id);
  RecordCount = 0;
  auto* disk = dynamic_cast<TVEZDiskPageManager*>(page_manager_);
  const std::int32_t page_count = page_manager_->GetPageCount();
  for (std::int32_t page_no = 1; page_no < page_count; ++page_no) {
    TVEZPage* raw = nullptr;
    try {
      raw = page_manager_->GetPage(session_id, page_no, kPageTypeTableRecord, true);
    } catch (const platform::Exception& e) {
      // A page the file would not give is not known to be someone else's:
      // an index without its rows must not be made from that.
      if (!IsStoredDataDamage(e)) throw;
      continue;  // not a record page, or damaged: not ours to count
    }
    try {
      // Without a disk page manager or free space manager, every page counts as used.
      const bool used = !disk || !disk->FreeSpaceManager() ||
                        disk->FreeSpaceManager()->GetPageUsageFromPFS(page_no);
      if (raw->PageHeader().ObjectID() == table_id_ && IsRecordPageValid(raw) && used) {
        const auto count = static_cast<std::int32_t>(View(raw).RecordCount());
        // Pages with no records are left out of the index, matching DeleteRecord, which removes a
        // page once it is empty.
        if (count > 0) {
          record_page_index_.AddRecord(session_id, page_no, count);
          RecordCount += count;
        }
      }
    } catch (const platform::Exception& e) {
      // A page whose bytes cannot be examined is left out of the rebuilt
      // index; one whose map could not be read is not known to be free.
      if (!IsStoredDataDamage(e)) {
        // The page is released before the error is thrown again; a failure to release is ignored
        // so the first error is the one reported.
        try {
          page_manager_->PutPage(raw);
        } catch (const platform::Exception&) {
          // The read's failure is the one to report.
        }
        throw;
      }
    }
    try {
      // Each page fetched is released here, including a damaged one skipped above; release
      // failures are ignored so the scan continues.
      page_manager_->PutPage(raw);
    } catch (const platform::Exception&) {
    }
  }
}

void TVEZDiskRecordManager::ValidateRecordPageIndex(std::int32_t session_id) {
  // The index checks itself against RecordCount, the count this manager keeps or rebuilt.
  record_page_index_.Validate(session_id, RecordCount);
}

}  // namespace vez
