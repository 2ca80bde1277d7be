/*
 * Keeps an index's B-tree in cache pages: a TVEZBTreePage view wraps one pinned page and hands its
 * work to a leaf controller or a node controller, chosen by the page's leaf flag. The controllers
 * binary-search one page, insert and delete fixed-size entries, split a page that overflows and
 * merge one that underflows. Node pages recurse into children through ChildPage, which checks page
 * numbers and head flags before a child is used. Splits and merges reach the parent through the
 * shared TVEZKeyPath, so the path must hold the page and entry chosen at each level down to the
 * current one. Holders put each page back and free the view when they drop.
 */
#include "dbengine/storage/VEZBTreePage.h"

#include <algorithm>
#include <cstring>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZMemoryManager.h"
#include "platform/core/CheckedMath.h"
#include "platform/core/Invariant.h"

namespace vez {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Formats the page and entry number into the message; each caller passes its own code for the rule
// that broke.
void ThrowIntegrity(std::int32_t code, std::int32_t page_no, std::int32_t entry_no) {
  throw EVEZException(code, "Index integrity error. PageNo=%d EntryNo=%d", {page_no, entry_no});
}

}  // namespace

// ---------------------------------------------------------------------------
// TVEZBTreeWalk

void TVEZBTreeWalk::Visit(const TVEZBTreePage& page) {
  // The first kInline page numbers sit in a fixed array searched linearly; later ones go into
  // more_, kept sorted, so one lower_bound both finds a repeat and gives the insert spot. For
  // example, with more_ = {7, 12}, page 9 lands before 12 and gives {7, 9, 12}. A page reached
  // twice means the links form a cycle, and it is raised as corruption on that page.
  const std::int32_t page_no = page.PageNo();
  // The inline array is searched even once it is full, because the pages it already holds can
  // still come back.
  if (std::find(inline_, inline_ + inline_count_, page_no) != inline_ + inline_count_)
    page.RaiseCorrupt("page reached twice in one walk");
  if (inline_count_ < kInline) {
    inline_[inline_count_++] = page_no;
    return;
  }
  const auto at = std::lower_bound(more_.begin(), more_.end(), page_no);
  if (at != more_.end() && *at == page_no) page.RaiseCorrupt("page reached twice in one walk");
  more_.insert(at, page_no);
}

// The depth bound is checked before the visit, and depth_ rises only after the visit succeeds, so
// a rejected page leaves the count unchanged.
TVEZBTreeWalk::Level::Level(TVEZBTreeWalk& walk, const TVEZBTreePage& page) : walk_(walk) {
  if (walk.depth_ >= TVEZKeyPath::kMaxDepth) page.RaiseCorrupt("tree deeper than a key path");
  walk.Visit(page);
  ++walk.depth_;
}

// ---------------------------------------------------------------------------
// TVEZBTreePage

void TVEZBTreePagePutter::operator()(TVEZBTreePage* page) const noexcept {
  // The page goes back to its manager before the view is deleted, because Page() and PageManager()
  // are read through the view.
  if (!page) return;
  try {
    page->PageManager()->PutPage(page->Page());
  } catch (...) {
    // Putting a page back only moves it between lists; a failure there is an
    // inconsistency a destructor cannot report.
  }
  delete page;
}

namespace {
// The blocks of dropped page views, per thread, a few at most.
class TViewBlocks {
 public:
  // Frees the blocks still kept when the thread ends.
  ~TViewBlocks() {
    for (std::size_t i = 0; i < count_; ++i)
      ::operator delete(blocks_[i]);
    count_ = 0;
  }
  // Hands back the most recently kept block, or null when none is left, so operator new then falls
  // back to the global allocator.
  void* Take() { return count_ > 0 ? blocks_[--count_] : nullptr; }
  // Refuses a block once kMax blocks are kept; the caller must then free it itself.
  bool Keep(void* block) {
    if (count_ == kMax) return false;
    blocks_[count_++] = block;
    return true;
  }

 private:
  static constexpr std::size_t kMax = 16;
  void* blocks_[kMax] = {};
  std::size_t count_ = 0;
};
// Each thread has its own cache, so Take and Keep need no locking.
thread_local TViewBlocks view_blocks;
}  // namespace

// Only requests of exactly the view's size are served from the cache, so a block of any other size
// is never reused for a view.
void* TVEZBTreePage::operator new(std::size_t size) {
  if (size == sizeof(TVEZBTreePage))
    if (void* block = view_blocks.Take()) return block;
  return ::operator new(size);
}

// The sized form lets a block of the view's size return to the per-thread cache; other blocks, and
// any beyond the cache's room, go to the global delete.
void TVEZBTreePage::operator delete(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (size == sizeof(TVEZBTreePage) && view_blocks.Keep(block)) return;
  ::operator delete(block);
}

// Both controllers are bound to this view, so a controller's page_ is valid only while this view
// lives.
TVEZBTreePage::TVEZBTreePage(TVEZPage* page, TVEZBTreeKeyRef* key_ref)
    : TVEZPageController(page), key_ref_(key_ref), leaf_controller_(this), node_controller_(this) {
  RVX_INVARIANT(page->UseCount() > 0, "a B-tree page is read only while pinned");
}

namespace {
// A view on a page just taken from the cache; the page goes back when the
// view cannot be made.
TVEZBTreePageHolder HoldPage(TVEZPageManager* page_manager, TVEZPage* page,
                             TVEZBTreeKeyRef* key_ref) {
  // When the view cannot be built, the page just taken from the manager is put back before the
  // error goes on, so its pin is not lost; on success the holder owns both the view and the pin.
  try {
    return TVEZBTreePageHolder(new TVEZBTreePage(page, key_ref));
  } catch (...) {
    page_manager->PutPage(page);
    throw;
  }
}
}  // namespace

// The new page gets a blank head from Init: no keys, key size 0, and no siblings (-1). It gets a
// usable layout only when a later CopyFrom copies a source head or InitAsRoot sets one.
TVEZBTreePageHolder TVEZBTreePage::AddIndexPage(TVEZPageManager* page_manager,
                                                TVEZBTreeKeyRef* key_ref, std::int32_t session_id) {
  TVEZBTreePageHolder holder =
      HoldPage(page_manager, page_manager->AddPage(session_id, kPageTypeTableIndex), key_ref);
  holder->Init();
  holder->MarkDirty();
  return holder;
}

// Every page read from storage has its head checked here before any caller reads its entries.
TVEZBTreePageHolder TVEZBTreePage::GetIndexPage(TVEZPageManager* page_manager,
                                                TVEZBTreeKeyRef* key_ref, std::int32_t session_id,
                                                std::int32_t page_no) {
  TVEZBTreePageHolder holder = HoldPage(
      page_manager, page_manager->GetPage(session_id, page_no, kPageTypeTableIndex, true), key_ref);
  holder->CheckStoredHead();
  return holder;
}

// Throws with this page's number and the reason given; it never returns.
void TVEZBTreePage::RaiseCorrupt(const char* what) const {
  throw EVEZException(kErrorCorruptIndexPage,
                      "Damaged index page. Possible data corruption. PageNo=%d (%s)",
                      {PageNo(), std::string(what)});
}

// Works in 64 bits, so a huge count from a damaged head cannot wrap around. For example, offset
// 32, entry size 12 and count 100 give an end of 1232, which must not exceed PageDataSize; a
// negative count is rejected too.
void TVEZBTreePage::CheckEntriesFit(std::int64_t count) const {
  const std::int64_t end = static_cast<std::int64_t>(EntriesOffset()) + count * EntrySize();
  if (count < 0 || end > PageDataSize()) RaiseCorrupt("entries beyond the end of the page");
}

// The flags must be 0 or 1, keys must be present, and suffixes and a page prefix must be absent.
// These are the values InitAsRoot and CopyFrom produce.
void TVEZBTreePage::CheckStoredHead() const {
  const std::uint8_t* d = Data();
  if (d[L::kIsRoot] > 1 || d[L::kIsLeaf] > 1 || d[L::kHasKeys] != 1 || d[L::kHasSuffixes] != 0 ||
      PagePrefixSize() != 0)
    RaiseCorrupt("invalid page head");
  // The key size ties the page to the index whose key layout reads it.
  if (KeyPrefixSize() != key_ref_->ShortKeySize()) RaiseCorrupt("key size of another index");
  CheckEntriesFit(EntryCount());
  // A node must have at least one entry, because a descent always reads child 0 or the last child.
  if (!IsLeaf() && EntryCount() == 0) RaiseCorrupt("node without entries");
  // A sibling of -1 means there is none; any other value must be a page inside storage other than
  // this one.
  for (const std::int32_t sibling : {LeftPageNo(), RightPageNo()}) {
    if (sibling == -1) continue;
    if (sibling == PageNo() || !PageManager()->IsPageNoInStorage(sibling))
      RaiseCorrupt("sibling page number out of range");
  }
}

// Reads a child through the page number in entry position. It rejects a self link, a number
// outside storage, and a child flagged as root or holding no entries, so a descent never loops on
// itself or lands on an empty page.
TVEZBTreePageHolder TVEZBTreePage::ChildPage(std::int32_t session_id, std::int32_t position) const {
  if (IsLeaf() || position < 0 || position >= EntryCount()) RaiseCorrupt("no such child entry");
  const std::int32_t child_no = ChildPageNo(position);
  if (child_no == PageNo() || !PageManager()->IsPageNoInStorage(child_no))
    RaiseCorrupt("child page number out of range");
  TVEZBTreePageHolder child = GetIndexPage(session_id, child_no);
  if (child->IsRoot() || child->EntryCount() == 0) RaiseCorrupt("child is a root or empty");
  return child;
}

void TVEZBTreePage::RemoveIndexPage(TVEZPageManager* page_manager, std::int32_t session_id,
                                    std::int32_t page_no) {
  page_manager->RemovePage(session_id, page_no);
}

TVEZBTreePageHolder TVEZBTreePage::AddIndexPage(std::int32_t session_id) const {
  return AddIndexPage(PageManager(), key_ref_, session_id);
}

TVEZBTreePageHolder TVEZBTreePage::GetIndexPage(std::int32_t session_id,
                                                std::int32_t page_no) const {
  return GetIndexPage(PageManager(), key_ref_, session_id, page_no);
}

void TVEZBTreePage::RemoveIndexPage(std::int32_t session_id, std::int32_t page_no) const {
  RemoveIndexPage(PageManager(), session_id, page_no);
}

// -1 in either sibling field means there is no neighbour on that side.
void TVEZBTreePage::Init() {
  SetIsRoot(false);
  SetIsLeaf(false);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
  SetHasKeys(false);
  SetHasSuffixes(false);
  SetKeyPrefixSize(0);
  SetEntryCount(0);
  SetPagePrefixSize(0);
  MarkDirty();
}

// Makes an empty leaf root whose head passes CheckStoredHead when read back: keys present, no
// suffixes, no page prefix, and the key size of this index.
void TVEZBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetHasKeys(true);
  SetHasSuffixes(false);
  SetPagePrefixSize(0);
  SetKeyPrefixSize(key_ref_->ShortKeySize());
}

// First copies the source's head (its first EntriesOffset bytes), so flags, sibling links and key
// size all come from the source. It then copies count entries from start_no to position 0. Callers
// such as SplitRootPage and CollapseRoot set the root flag and links again afterwards.
void TVEZBTreePage::CopyFrom(const TVEZBTreePage& source, std::int32_t start_no,
                             std::int32_t count) {
  if (&source == this || start_no < 0 || start_no + count > source.EntryCount())
    RaiseCorrupt("entry copy out of range");
  // The check runs on the source's layout, because this page's head has just become that layout.
  source.CheckEntriesFit(count);
  std::memcpy(Data(), source.Data(), static_cast<std::size_t>(source.EntriesOffset()));
  std::memcpy(GetPKey(0), source.GetPKey(start_no),
              static_cast<std::size_t>(count * source.EntrySize()));
  SetEntryCount(count);
  MarkDirty();
}

// Adds the entries after this page's own and keeps this page's head. The source must use the same
// entry size, so the bytes line up.
void TVEZBTreePage::AppendFrom(const TVEZBTreePage& source, std::int32_t start_no,
                               std::int32_t count) {
  // A damaged head must not turn the copy into an overlapping or oversized one.
  if (&source == this || source.EntrySize() != EntrySize() || start_no < 0 ||
      start_no + count > source.EntryCount())
    RaiseCorrupt("entry copy between unlike pages");
  // The sum is formed in 64 bits, so two large counts cannot overflow before the fit check.
  CheckEntriesFit(static_cast<std::int64_t>(EntryCount()) + count);
  std::memcpy(GetPKey(EntryCount()), source.GetPKey(start_no),
              static_cast<std::size_t>(count * EntrySize()));
  SetEntryCount(EntryCount() + count);
  MarkDirty();
}

// Puts the source entries in front of this page's entries. For example, with 3 entries here and 2
// moved, entries 0..2 shift to 2..4, the moved ones fill 0..1, and the count becomes 5.
void TVEZBTreePage::InsertFrom(const TVEZBTreePage& source, std::int32_t start_no,
                               std::int32_t count) {
  if (&source == this || source.EntrySize() != EntrySize() || start_no < 0 ||
      start_no + count > source.EntryCount())
    RaiseCorrupt("entry copy between unlike pages");
  CheckEntriesFit(static_cast<std::int64_t>(EntryCount()) + count);
  // The moved ranges overlap within one buffer, so memmove is needed here and not memcpy.
  std::memmove(GetPKey(count), GetPKey(0), static_cast<std::size_t>(EntryCount() * EntrySize()));
  std::memcpy(GetPKey(0), source.GetPKey(start_no), static_cast<std::size_t>(count * EntrySize()));
  SetEntryCount(EntryCount() + count);
  MarkDirty();
}

// Overwrites only the key bytes of the entry and leaves its reference alone; memmove also copes
// with a key taken from this same page.
void TVEZBTreePage::UpdateKey(std::int32_t position, const std::uint8_t* key) {
  std::memmove(GetPKey(position), key, static_cast<std::size_t>(KeyPrefixSize()));
  MarkDirty();
}

// Overwrites only the reference part of the entry at position.
void TVEZBTreePage::UpdateReference(std::int32_t position, const std::uint8_t* reference) {
  std::memmove(GetPReference(position), reference, static_cast<std::size_t>(ReferenceSize()));
  MarkDirty();
}

// Node entries can only go into a node page; on a leaf this throws before the controller is
// reached.
void TVEZBTreePage::InsertNodeEntry(std::int32_t session_id, const std::uint8_t* key,
                                    const std::uint8_t* reference, TVEZKeyPath& key_path) {
  if (IsLeaf()) throw EVEZException(kErrorInternalIndex, "Internal index error");
  node_controller_.InsertNodeEntry(session_id, key, reference, key_path);
}

// Node entries can only be deleted from a node page; on a leaf this throws.
void TVEZBTreePage::DeleteNodeEntry(std::int32_t session_id, TVEZKeyPath& key_path,
                                    bool merge_with_left, const std::uint8_t* bound_key) {
  if (IsLeaf()) throw EVEZException(20024, "Internal index error");
  node_controller_.DeleteNodeEntry(session_id, key_path, merge_with_left, bound_key);
}

// ---------------------------------------------------------------------------
// TVEZBTreePageController: page-level steps

TVEZBTreeKeyRef* TVEZBTreePageController::KeyRef() const {
  return page_->KeyRef();
}

// True while one more entry still fits within the page's data area.
bool TVEZBTreePageController::CanInsertEntry() const {
  return (page_->EntryCount() + 1) * page_->EntrySize() + page_->EntriesOffset() <=
         page_->PageDataSize();
}

// True only after an insert has gone past the page, which EnlargeForOneEntry allows by growing the
// buffer. The page then holds one entry too many until Split runs.
bool TVEZBTreePageController::IsPageOverflow() const {
  return page_->EntryCount() * page_->EntrySize() + page_->EntriesOffset() > page_->PageDataSize();
}

// True when entries fill less than half of the area after the head. For example, with data size
// 4096, offset 32 and entry size 16, the half is 2032 bytes: 126 entries underflow and 127 do not.
bool TVEZBTreePageController::IsPageUnderflow() const {
  return page_->EntryCount() * page_->EntrySize() <
         (page_->PageDataSize() - page_->EntriesOffset()) / 2;
}

// Tests whether both pages' entries would fit on one page, using this page's entry size and head
// size against the other page's data size.
bool TVEZBTreePageController::CanMergePages(const TVEZBTreePage& other) const {
  return (page_->EntryCount() + other.EntryCount()) * page_->EntrySize() + page_->EntriesOffset() <=
         other.PageDataSize();
}

// Grows the buffer to one entry past the page size, with a checked add. It grows only when the
// page does not own its buffer or the owned buffer is too small, so repeated calls reuse a buffer
// that is already big enough.
void TVEZBTreePageController::EnlargeForOneEntry() {
  const std::int32_t size = platform::CheckedAdd(page_->PageSize(), page_->EntrySize());
  if (!page_->OwnBuffer() || MemoryManager().GetMemoryBufferSize(page_->PageBuffer()) < size)
    page_->EnlargePageBuffer(size);
}

std::int32_t TVEZBTreePageController::CompareKeyAt(bool may_use_full_keys, std::int32_t session_id,
                                                   const std::uint8_t* key, std::int32_t position) {
  // A node's references are page numbers, never record identities.
  return KeyRef()->CompareShortKeys(key, page_->GetPKey(position), may_use_full_keys, session_id,
                                    nullptr,
                                    page_->IsLeaf() ? page_->GetPReference(position) : nullptr);
}

// Compares the given reference with the entry's reference byte by byte over ReferenceSize bytes.
std::int32_t TVEZBTreePageController::CompareReferenceAt(const std::uint8_t* reference,
                                                         std::int32_t position) const {
  return TVEZBTreeKeyRef::CompareReferences(reference, page_->GetPReference(position),
                                            page_->ReferenceSize());
}

// Returns a position and sets position_type. On an empty page it returns 0 with kppEOF. On a match
// it returns the matching entry with kppOnKey. Otherwise it returns the first entry above the key
// with kppBeforeKey. start_pos lets node searches skip entry 0. When a reference is given,
// CompareEntryReference breaks ties between equal keys.
std::int32_t TVEZBTreePageController::FindPositionInPage(
    bool may_use_full_keys, std::int32_t session_id, const std::uint8_t* key,
    const std::uint8_t* reference, std::int32_t start_pos, TVEZKeyPathPosition& position_type,
    TVEZEqualKeyPick pick) {
  const std::int32_t count = page_->EntryCount();
  if (count == 0) {
    position_type = kppEOF;
    return 0;
  }
  // Keys inserted in order (an AUTOINC column, a copy of a table) sort after
  // the last entry: one comparison settles them instead of a binary search.
  // A node's equal key is left to the search, whose reference check is dear.
  if (pick == TVEZEqualKeyPick::Any && count - 1 >= start_pos) {
    // The fast path runs only when the last entry lies inside the searched range and any equal
    // entry will do.
    std::int32_t c = CompareKeyAt(may_use_full_keys, session_id, key, count - 1);
    if (c == 0 && reference && page_->IsLeaf())
      c = CompareEntryReference(may_use_full_keys, session_id, key, reference, count - 1);
    if (c > 0) {
      position_type = kppBeforeKey;
      return count;
    }
  }
  // Searches [start_pos, count - 1]. For example, with keys 10, 20, 30 and key 25: mid 1 (20)
  // gives lo 2, mid 2 (30) gives hi 1, and the loop ends with lo 2 before 30.
  std::int32_t lo = start_pos, hi = count - 1;
  while (lo <= hi) {
    // Written as lo + (hi - lo) / 2 so the midpoint cannot overflow.
    const std::int32_t mid = lo + (hi - lo) / 2;
    std::int32_t c = CompareKeyAt(may_use_full_keys, session_id, key, mid);
    if (c == 0 && reference)
      c = CompareEntryReference(may_use_full_keys, session_id, key, reference, mid);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      position_type = kppOnKey;
      if (pick == TVEZEqualKeyPick::Any) return mid;
      // Entries are sorted, so the run of equal keys around mid is found by
      // binary search rather than stepping entry by entry.
      if (pick == TVEZEqualKeyPick::First) {
        // This narrowing compares keys only, so it finds the first equal key even when a reference
        // decided the match. For example, with keys 5, 7, 7, 7, 9 and mid 2: m 1 is equal and
        // gives b 1, m 0 is not and gives a 1, so it returns 1.
        std::int32_t a = start_pos, b = mid;  // first equal in [a, b]
        while (a < b) {
          const std::int32_t m = a + (b - a) / 2;
          if (CompareKeyAt(may_use_full_keys, session_id, key, m) == 0)
            b = m;
          else
            a = m + 1;
        }
        return a;
      }
      std::int32_t a = mid, b = count - 1;  // last equal in [a, b]
      while (a < b) {
        // Rounding m up makes a = m always move forward. For example, with keys 5, 7, 7, 7, 9 and
        // mid 2: m 3 is equal and gives a 3, m 4 is 9 and gives b 3, so it returns 3.
        const std::int32_t m = a + (b - a + 1) / 2;
        if (CompareKeyAt(may_use_full_keys, session_id, key, m) == 0)
          a = m;
        else
          b = m - 1;
      }
      return a;
    }
  }
  position_type = kppBeforeKey;
  // After a miss, lo is the insertion point: the first entry above the key, or count.
  return lo;
}

void TVEZBTreePageController::InsertEntryAt(const std::uint8_t* key, const std::uint8_t* reference,
                                            std::int32_t position) {
  // An insert may grow the buffer past the page; the caller checks IsPageOverflow afterwards and
  // splits.
  if (!CanInsertEntry()) EnlargeForOneEntry();
  const std::int32_t count = page_->EntryCount();
  const std::int32_t entry_size = page_->EntrySize();
  // Shifts entries position .. count - 1 up by one, so position must lie in 0 .. count.
  std::memmove(page_->GetPKey(position + 1), page_->GetPKey(position),
               static_cast<std::size_t>((count - position) * entry_size));
  std::uint8_t* k = page_->GetPKey(position);
  // A null key leaves the key bytes zeroed. SplitRootPage uses this for a node's first entry,
  // which holds no real key.
  std::memset(k, 0, static_cast<std::size_t>(page_->KeyPrefixSize()));
  if (key) std::memcpy(k, key, static_cast<std::size_t>(page_->KeyPrefixSize()));
  std::memcpy(page_->GetPReference(position), reference,
              static_cast<std::size_t>(page_->ReferenceSize()));
  page_->SetEntryCount(count + 1);
  page_->MarkDirty();
}

void TVEZBTreePageController::DeleteEntryAt(std::int32_t position) {
  const std::int32_t count = page_->EntryCount();
  // An empty page throws; the position itself is not checked against the count.
  if (count <= 0) throw EVEZException(kErrorIndexPageEmpty, "Index error: page is empty");
  std::memmove(page_->GetPKey(position), page_->GetPKey(position + 1),
               static_cast<std::size_t>((count - position - 1) * page_->EntrySize()));
  page_->SetEntryCount(count - 1);
  page_->MarkDirty();
}

// A root keeps its page number and hands its entries down to two new children; any other page
// moves its upper half to a new right sibling.
void TVEZBTreePageController::Split(std::int32_t session_id, TVEZKeyPath& key_path) {
  if (page_->IsRoot())
    SplitRootPage(session_id, key_path);
  else
    SplitPage(session_id, key_path);
}

void TVEZBTreePageController::SplitRootPage(std::int32_t session_id, TVEZKeyPath& key_path) {
  TVEZBTreePageHolder left = page_->AddIndexPage(session_id);
  TVEZBTreePageHolder right = page_->AddIndexPage(session_id);
  const std::int32_t count = page_->EntryCount();
  // The lower half goes left. For example, 9 entries give h 4: the left page gets 0..3 and the
  // right page 4..8.
  const std::int32_t h = count / 2;
  // Both copies take the root's head, so each inherits the root flag, which is cleared next, and
  // keeps the root's leaf flag.
  left->CopyFrom(*page_, 0, h);
  right->CopyFrom(*page_, h, count - h);
  left->SetIsRoot(false);
  right->SetIsRoot(false);
  left->SetRightPageNo(right->PageNo());
  right->SetLeftPageNo(left->PageNo());
  // The root becomes an empty node before its two entries go in, because InsertNodeEntry throws on
  // a leaf.
  page_->SetIsLeaf(false);
  page_->SetEntryCount(0);
  page_->MarkDirty();
  std::uint8_t ref[4];
  PutLE<std::int32_t>(ref, left->PageNo());
  // With 0 and then 1 entries, InsertNodeEntry places them at the end without reading key_path.
  // The left child gets the zeroed first key, and the right child gets its own first key as
  // separator.
  page_->InsertNodeEntry(session_id, nullptr, ref, key_path);
  PutLE<std::int32_t>(ref, right->PageNo());
  page_->InsertNodeEntry(session_id, right->GetPKey(0), ref, key_path);
}

void TVEZBTreePageController::SplitPage(std::int32_t session_id, TVEZKeyPath& key_path) {
  TVEZBTreePageHolder right = page_->AddIndexPage(session_id);
  const std::int32_t count = page_->EntryCount();
  const std::int32_t h = count / 2;
  // The new page takes the upper half and this page's head, so leaf flag and key size match; its
  // links are set next.
  right->CopyFrom(*page_, h, count - h);
  const std::int32_t old_right = page_->RightPageNo();
  right->SetRightPageNo(old_right);
  right->SetLeftPageNo(page_->PageNo());
  // The old right neighbour must link back to this page and be on the same level before its left
  // link moves to the new page.
  if (old_right != -1) {
    TVEZBTreePageHolder neighbour = page_->GetIndexPage(session_id, old_right);
    if (neighbour->LeftPageNo() != page_->PageNo() || neighbour->IsLeaf() != page_->IsLeaf())
      neighbour->RaiseCorrupt("sibling does not link back");
    neighbour->SetLeftPageNo(right->PageNo());
    neighbour->MarkDirty();
  }
  page_->SetRightPageNo(right->PageNo());
  page_->SetEntryCount(h);
  page_->MarkDirty();
  // Only a root lacks a parent on the path: this page's root flag is wrong.
  if (key_path.ItemNo < 1) page_->RaiseCorrupt("page without a parent on the path");
  // Steps up to the parent; the parent's current entry names this page, so InsertNodeEntry puts
  // the new page right after it.
  key_path.DecLevel();
  TVEZBTreePageHolder parent = page_->GetIndexPage(session_id, key_path.CurrentPageNo());
  std::uint8_t ref[4];
  PutLE<std::int32_t>(ref, right->PageNo());
  // The separator is copied out because it points into the new page's buffer, which is no longer
  // held after the reset.
  const Bytes separator(right->GetPKey(0), right->GetPKey(0) + right->KeyPrefixSize());
  // Returns the new page before the parent insert, which may itself split and take more pages.
  right.reset();
  parent->InsertNodeEntry(session_id, separator.data(), ref, key_path);
  // Restores the path to this page's level for the caller.
  key_path.IncLevel();
}

bool TVEZBTreePageController::MergeWithNeighbour(std::int32_t session_id, TVEZKeyPath& key_path) {
  // A root never merges; when a merge happens, left is tried before right, and the result says
  // whether one was made.
  if (page_->IsRoot()) return false;
  bool merged = false;
  if (page_->LeftPageNo() != -1)
    merged = TryMergeWithSibling(session_id, page_->LeftPageNo(), key_path);
  if (!merged && page_->RightPageNo() != -1)
    merged = TryMergeWithSibling(session_id, page_->RightPageNo(), key_path);
  return merged;
}

bool TVEZBTreePageController::TryMergeWithSibling(std::int32_t session_id,
                                                  std::int32_t sibling_page_no,
                                                  TVEZKeyPath& key_path) {
  // The sibling is read before any checks, so the checks can name its page if it does not link
  // back.
  TVEZBTreePageHolder sibling = page_->GetIndexPage(session_id, sibling_page_no);
  const bool is_left = sibling_page_no == page_->LeftPageNo();
  // Entries move only between pages of one level that link to each other.
  if (sibling->IsLeaf() != page_->IsLeaf() || sibling->IsRoot() ||
      (is_left ? sibling->RightPageNo() : sibling->LeftPageNo()) != page_->PageNo())
    sibling->RaiseCorrupt("sibling does not link back");
  // When both pages together would not fit, nothing changes and false is returned.
  if (!CanMergePages(*sibling)) return false;
  if (is_left)
    MergeIntoLeftSibling(session_id, *sibling, key_path);
  else
    MergeIntoRightSibling(session_id, *sibling, key_path);
  // This page's entries have moved by now, so its page is removed last.
  page_->RemoveIndexPage(session_id, page_->PageNo());
  return true;
}

// Takes this page out of the sibling chain on the side opposite the merge target. Merging left,
// the right neighbour's left link skips this page; merging right, the left neighbour's right link
// does. The target's own link is set by the caller. The path is left at the parent level, where
// DeleteNodeEntry reads the entry to delete.
TVEZBTreePageHolder TVEZBTreePageController::UnlinkAndFetchParent(std::int32_t session_id,
                                                                  TVEZKeyPath& key_path,
                                                                  bool into_left) {
  const std::int32_t other = into_left ? page_->RightPageNo() : page_->LeftPageNo();
  if (other != -1) {
    TVEZBTreePageHolder neighbour = page_->GetIndexPage(session_id, other);
    if ((into_left ? neighbour->LeftPageNo() : neighbour->RightPageNo()) != page_->PageNo())
      neighbour->RaiseCorrupt("sibling does not link back");
    if (into_left)
      neighbour->SetLeftPageNo(page_->LeftPageNo());
    else
      neighbour->SetRightPageNo(page_->RightPageNo());
    neighbour->MarkDirty();
  }
  // Only a root lacks a parent on the path: this page's root flag is wrong.
  if (key_path.ItemNo < 1) page_->RaiseCorrupt("page without a parent on the path");
  key_path.DecLevel();
  return page_->GetIndexPage(session_id, key_path.CurrentPageNo());
}

void TVEZBTreePageController::MergeIntoLeftSibling(std::int32_t session_id, TVEZBTreePage& left,
                                                   TVEZKeyPath& key_path) {
  TVEZBTreePageHolder parent = UnlinkAndFetchParent(session_id, key_path, true);
  const std::int32_t count = page_->EntryCount();
  // On a node, entry 0 holds a zeroed key. It is given the real first key of its subtree before it
  // lands behind the left sibling's entries.
  if (!page_->IsLeaf() && count > 0) {
    // Entry 0 stops being a first entry: give it a real lower bound.
    Bytes first(static_cast<std::size_t>(page_->KeyPrefixSize()));
    page_->GetFirstKey(session_id, first.data());
    page_->UpdateKey(0, first.data());
  }
  // A zero count appends nothing but still links and deletes the parent entry.
  left.AppendFrom(*page_, 0, count);
  left.SetRightPageNo(page_->RightPageNo());
  left.MarkDirty();
  // Where the parent has no second entry to bound the moved entries from
  // above, the last key now in the left sibling does.
  Bytes bound;
  if (key_path.Current().EntryNo == 0 && parent->EntryCount() == 1 && left.EntryCount() > 0) {
    bound.resize(static_cast<std::size_t>(left.KeyPrefixSize()));
    left.GetLastKey(session_id, bound.data());
  }
  // Removes the parent's entry for this page; the path's current entry at the parent level names
  // it.
  parent->DeleteNodeEntry(session_id, key_path, true, bound.empty() ? nullptr : bound.data());
}

void TVEZBTreePageController::MergeIntoRightSibling(std::int32_t session_id, TVEZBTreePage& right,
                                                    TVEZKeyPath& key_path) {
  TVEZBTreePageHolder parent = UnlinkAndFetchParent(session_id, key_path, false);
  const std::int32_t count = page_->EntryCount();
  // The right sibling's entry 0 stops being first once this page's entries go in front of it, so
  // on a node it gets its subtree's real first key.
  if (!right.IsLeaf() && right.EntryCount() > 0) {
    Bytes first(static_cast<std::size_t>(right.KeyPrefixSize()));
    right.GetFirstKey(session_id, first.data());
    right.UpdateKey(0, first.data());
  }
  right.InsertFrom(*page_, 0, count);
  right.SetLeftPageNo(page_->LeftPageNo());
  right.MarkDirty();
  // The moved entries' own first key bounds them from below where the
  // parent's entry for this page may be a placeholder (entry 0).
  Bytes bound;
  if (count > 0) {
    bound.resize(static_cast<std::size_t>(right.KeyPrefixSize()));
    // GetFirstKey on a node descends to the leaf level, so the bound is a real key even though the
    // moved entry 0 holds zeros.
    right.GetFirstKey(session_id, bound.data());
  }
  parent->DeleteNodeEntry(session_id, key_path, false, bound.empty() ? nullptr : bound.data());
}

// With a key, the search lands on the first entry with an equal key, then steps forward until the
// reference matches; it gives up once the key changes. Without a key, every entry is scanned by
// reference. position is written only when an entry is found.
bool TVEZBTreePageController::FindEntryWithReference(std::int32_t session_id,
                                                     const std::uint8_t* key,
                                                     std::int32_t& position,
                                                     const std::uint8_t* reference) {
  const std::int32_t count = page_->EntryCount();
  std::int32_t p = 0;
  if (key) {
    TVEZKeyPathPosition pt;
    p = FindPositionInPage(true, session_id, key, reference, 0, pt, TVEZEqualKeyPick::First);
    if (pt != kppOnKey) return false;
    while (CompareReferenceAt(reference, p) != 0) {
      ++p;
      // This compares short keys only, without full keys or a session.
      if (p >= count || CompareKeyAt(false, -1, key, p) != 0) return false;
    }
  } else {
    while (p < count && CompareReferenceAt(reference, p) != 0)
      ++p;
    if (p >= count) return false;
  }
  position = p;
  return true;
}

// Chooses one entry for op and adds it to the path; it returns false and leaves the path alone
// when nothing matches. With no key or scNone it takes the first or last entry, and an empty page
// gives -1 either way.
bool TVEZBTreePageController::FindByConditionInPage(std::int32_t session_id, bool first,
                                                    const std::uint8_t* key, TVEZSearchCondition op,
                                                    TVEZKeyPath& position) {
  const std::int32_t count = page_->EntryCount();
  std::int32_t result = -1;
  if (!key || op == scNone) {
    result = first ? (count > 0 ? 0 : -1) : count - 1;
  } else {
    // The search lands on the first equal key where the matches end or start
    // before the run of equal keys, on the last one where they lie after it.
    const TVEZEqualKeyPick pick = (op == scEqual ? first : (op == scLower || op == scGreaterEqual))
                                      ? TVEZEqualKeyPick::First
                                      : TVEZEqualKeyPick::Last;
    TVEZKeyPathPosition pt = kppUnknown;
    const std::int32_t r = FindPositionInPage(true, session_id, key, nullptr, 0, pt, pick);
    const bool found = pt == kppOnKey;
    switch (op) {
      case scEqual:
        if (found) result = r;
        break;
      case scLower:
      case scLowerEqual: {
        // Matches are the entries 0 .. last_match.
        const std::int32_t last_match = op == scLowerEqual && found ? r : r - 1;
        if (last_match >= 0) result = first ? 0 : last_match;
        break;
      }
      case scGreater:
      case scGreaterEqual: {
        // Matches are the entries first_match .. count - 1.
        const std::int32_t first_match = op == scGreater && found ? r + 1 : r;
        if (first_match < count) result = first ? first_match : count - 1;
        break;
      }
      default:
        break;
    }
  }
  if (result < 0) return false;
  AddPathItem(position, result);
  return true;
}

// ---------------------------------------------------------------------------
// TVEZBTreeLeafController

std::int32_t TVEZBTreeLeafController::CompareEntryReference(bool, std::int32_t, const std::uint8_t*,
                                                            const std::uint8_t* reference,
                                                            std::int32_t position) {
  // On a leaf, equal keys are told apart by their record references alone.
  return CompareReferenceAt(reference, position);
}

void TVEZBTreeLeafController::InsertLeafEntry(std::int32_t session_id, const std::uint8_t* key,
                                              const std::uint8_t* reference,
                                              TVEZKeyPath& key_path) {
  TVEZKeyPathPosition pt;
  // The reference takes part in the search, so an entry with an equal key goes into reference
  // order.
  const std::int32_t p =
      FindPositionInPage(true, session_id, key, reference, 0, pt, TVEZEqualKeyPick::Any);
  InsertEntryAt(key, reference, p);
  // On overflow the page splits instead, and the new entry's position is not added to the path.
  if (IsPageOverflow()) {
    Split(session_id, key_path);
  } else {
    page_->MarkDirty();
    AddPathItem(key_path, p);
  }
}

bool TVEZBTreeLeafController::DeleteLeafEntry(std::int32_t session_id, const std::uint8_t* key,
                                              const std::uint8_t* reference,
                                              TVEZKeyPath& key_path) {
  std::int32_t p = 0;
  // An entry that is not found leaves the page untouched and returns false.
  if (!FindEntryWithReference(session_id, key, p, reference)) return false;
  DeleteEntryAt(p);
  page_->MarkDirty();
  // Whether a merge happened does not change the result; the entry is gone either way.
  if (IsPageUnderflow()) MergeWithNeighbour(session_id, key_path);
  return true;
}

void TVEZBTreeLeafController::FreeAllPages(std::int32_t session_id, bool keep_root_page,
                                           TVEZBTreeWalk&) {
  // Only a root kept at the caller's request survives; any other leaf page is removed.
  if (!(page_->IsRoot() && keep_root_page)) page_->RemoveIndexPage(session_id, page_->PageNo());
}

void TVEZBTreeLeafController::CheckIntegrity(std::int32_t, TVEZKeyPath&, TVEZBTreeWalk&) {
  // Reference order is checked only when no key part is truncated.
  const bool whole_keys = !KeyRef()->HasTruncatedParts();
  for (std::int32_t i = 0; i + 1 < page_->EntryCount(); ++i) {
    const std::int32_t c = KeyRef()->CompareShortKeys(page_->GetPKey(i), page_->GetPKey(i + 1),
                                                      false, -1, nullptr, nullptr);
    // Keys must not decrease, and among equal keys each reference must be strictly below the next
    // one's.
    if (c > 0 || (c == 0 && whole_keys && CompareReferenceAt(page_->GetPReference(i), i + 1) >= 0))
      ThrowIntegrity(20028, page_->PageNo(), i);
  }
}

bool TVEZBTreeLeafController::FindEntry(std::int32_t session_id, const std::uint8_t* key,
                                        const std::uint8_t* reference, TVEZKeyPath& position,
                                        TVEZBTreeWalk&) {
  std::int32_t p = 0;
  if (!FindEntryWithReference(session_id, key, p, reference)) return false;
  AddPathItem(position, p);
  return true;
}

bool TVEZBTreeLeafController::GetFirstPosition(std::int32_t, TVEZKeyPath& position) {
  // An empty leaf has no position, so the path is left unchanged.
  if (page_->EntryCount() == 0) return false;
  AddPathItem(position, 0);
  return true;
}

bool TVEZBTreeLeafController::GetLastPosition(std::int32_t, TVEZKeyPath& position) {
  if (page_->EntryCount() == 0) return false;
  AddPathItem(position, page_->EntryCount() - 1);
  return true;
}

bool TVEZBTreeLeafController::FindByCondition(std::int32_t session_id, bool first,
                                              const std::uint8_t* key, TVEZSearchCondition op,
                                              TVEZKeyPath& position, TVEZBTreeWalk&) {
  return FindByConditionInPage(session_id, first, key, op, position);
}

void TVEZBTreeLeafController::GetFirstKey(std::int32_t session_id, std::uint8_t* key) {
  GetFirstEntry(session_id, key, nullptr);
}

void TVEZBTreeLeafController::GetLastKey(std::int32_t session_id, std::uint8_t* key) {
  GetLastEntry(session_id, key, nullptr);
}

void TVEZBTreeLeafController::GetFirstEntry(std::int32_t, std::uint8_t* key,
                                            std::uint8_t* reference) {
  // Copies KeyPrefixSize key bytes and, when reference is non-null, ReferenceSize reference bytes;
  // an empty page throws.
  if (page_->EntryCount() == 0)
    throw EVEZException(kErrorIndexPageEmpty, "Index error: page is empty");
  std::memcpy(key, page_->GetPKey(0), static_cast<std::size_t>(page_->KeyPrefixSize()));
  if (reference)
    std::memcpy(reference, page_->GetPReference(0),
                static_cast<std::size_t>(KeyRef()->ReferenceSize()));
}

void TVEZBTreeLeafController::GetLastEntry(std::int32_t, std::uint8_t* key,
                                           std::uint8_t* reference) {
  const std::int32_t n = page_->EntryCount();
  // An empty page throws; otherwise entry n - 1 is copied the same way as the first entry.
  if (n == 0) throw EVEZException(kErrorIndexPageEmpty, "Index error: page is empty");
  std::memcpy(key, page_->GetPKey(n - 1), static_cast<std::size_t>(page_->KeyPrefixSize()));
  if (reference)
    std::memcpy(reference, page_->GetPReference(n - 1),
                static_cast<std::size_t>(KeyRef()->ReferenceSize()));
}

// ---------------------------------------------------------------------------
// TVEZBTreeNodeController

void TVEZBTreePageController::AddPathItem(TVEZKeyPath& path, std::int32_t position) {
  // Refuses to grow the path past kMaxDepth, which would mean a damaged tree. The recorded entry
  // count lets DeleteNodeEntry tell whether an entry follows the chosen one.
  if (path.Count >= TVEZKeyPath::kMaxDepth || path.ItemNo >= TVEZKeyPath::kMaxDepth)
    page_->RaiseCorrupt("tree deeper than a key path");
  path.AddItem(page_->PageNo(), position, page_->EntryCount());
}

// Descends from the child at position, taking entry 0 or the last entry at each lower node, until
// a leaf supplies its first or last entry; reference may be null. held keeps the current node
// pinned while its child is read, and moving the child into held releases the level above.
void TVEZBTreeNodeController::CopyEdgeEntry(std::int32_t session_id, std::int32_t position,
                                            bool first, std::uint8_t* key,
                                            std::uint8_t* reference) {
  TVEZBTreePageHolder held;
  const TVEZBTreePage* node = page_;
  // One page per level, iteratively: a cycle ends at the depth bound.
  for (std::int32_t depth = 1; depth < TVEZKeyPath::kMaxDepth; ++depth) {
    TVEZBTreePageHolder child = node->ChildPage(session_id, position);
    if (child->IsLeaf()) {
      if (first)
        child->Controller().GetFirstEntry(session_id, key, reference);
      else
        child->Controller().GetLastEntry(session_id, key, reference);
      return;
    }
    position = first ? 0 : child->EntryCount() - 1;
    held = std::move(child);
    node = held.get();
  }
  node->RaiseCorrupt("tree deeper than a key path");
}

// Node entries carry page numbers, so a tie on the key is settled against the first leaf entry
// under the child at position. Its key and reference go into a 256-byte stack buffer, or a heap
// buffer when they need more, and are compared first as keys and then as references.
std::int32_t TVEZBTreeNodeController::CompareEntryReference(bool, std::int32_t session_id,
                                                            const std::uint8_t* key,
                                                            const std::uint8_t* reference,
                                                            std::int32_t position) {
  TVEZBTreeKeyRef* key_ref = KeyRef();
  std::uint8_t local[256];
  Bytes heap;
  std::uint8_t* first_key = local;
  const std::int32_t need = page_->KeyPrefixSize() + key_ref->ReferenceSize();
  if (need > static_cast<std::int32_t>(sizeof(local))) {
    heap.resize(static_cast<std::size_t>(need));
    first_key = heap.data();
  }
  std::uint8_t* first_ref = first_key + page_->KeyPrefixSize();
  CopyEdgeEntry(session_id, position, true, first_key, first_ref);
  std::int32_t r =
      key_ref->CompareShortKeys(key, first_key, true, session_id, reference, first_ref);
  if (r == 0)
    r = TVEZBTreeKeyRef::CompareReferences(reference, first_ref, key_ref->ReferenceSize());
  return r;
}

namespace {

// The child to descend into for (key, reference): the last child whose lower
// bound lies below, or the one whose first entry equals it.
std::int32_t DescentPosition(TVEZBTreePageController& c, TVEZBTreePage& page,
                             std::int32_t session_id, const std::uint8_t* key,
                             const std::uint8_t* reference) {
  if (page.EntryCount() == 0) throw EVEZException(kErrorInternalIndex, "Internal index error");
  TVEZKeyPathPosition pt;
  std::int32_t p =
      c.FindPositionInPage(false, session_id, key, reference, 1, pt, TVEZEqualKeyPick::Any);
  if (pt != kppOnKey) p -= 1;
  return p < 0 ? 0 : p;
}

}  // namespace

void TVEZBTreeNodeController::InsertLeafEntry(std::int32_t session_id, const std::uint8_t* key,
                                              const std::uint8_t* reference,
                                              TVEZKeyPath& key_path) {
  // The chosen child goes on the path before the descent, so a split or merge below can find this
  // node as its parent.
  const std::int32_t p = DescentPosition(*this, *page_, session_id, key, reference);
  AddPathItem(key_path, p);
  // The child holder lives for the whole recursive call, so the child stays pinned while the
  // insert runs in it.
  page_->ChildPage(session_id, p)->InsertLeafEntry(session_id, key, reference, key_path);
}

bool TVEZBTreeNodeController::DeleteLeafEntry(std::int32_t session_id, const std::uint8_t* key,
                                              const std::uint8_t* reference,
                                              TVEZKeyPath& key_path) {
  // Follows the same child choice as the insert, so the delete reaches the leaf where that key and
  // reference would have gone.
  const std::int32_t p = DescentPosition(*this, *page_, session_id, key, reference);
  AddPathItem(key_path, p);
  return page_->ChildPage(session_id, p)->DeleteLeafEntry(session_id, key, reference, key_path);
}

// Frees the children before this page, and no child is ever kept as a root.
void TVEZBTreeNodeController::FreeAllPages(std::int32_t session_id, bool keep_root_page,
                                           TVEZBTreeWalk& walk) {
  if (page_->PageNo() != -1)
    for (std::int32_t i = 0; i < page_->EntryCount(); ++i)
      page_->ChildPage(session_id, i)->FreeAllPages(session_id, false, walk);
  if (!(page_->IsRoot() && keep_root_page)) page_->RemoveIndexPage(session_id, page_->PageNo());
}

void TVEZBTreeNodeController::CheckIntegrity(std::int32_t session_id, TVEZKeyPath& key_path,
                                             TVEZBTreeWalk& walk) {
  const std::int32_t count = page_->EntryCount();
  const std::int32_t page_no = page_->PageNo();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t child_no = page_->ChildPageNo(i);
    // A child already on the path, or the node itself, means the links form a cycle.
    if (key_path.PageExists(child_no) || child_no == page_no)
      throw EVEZException(20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d",
                          {page_no, i});
    // The child goes on the path for the recursive check and comes off again afterwards.
    AddPathItem(key_path, i);
    TVEZBTreePageHolder child = page_->ChildPage(session_id, i);
    // Children of neighbouring entries must link to each other through their sibling fields.
    if (i > 0 && child->LeftPageNo() != page_->ChildPageNo(i - 1))
      throw EVEZException(20033, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                          {page_no, i});
    if (i < count - 1 && child->RightPageNo() != page_->ChildPageNo(i + 1))
      throw EVEZException(20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                          {page_no, i});
    child->CheckIntegrity(session_id, key_path, walk);
    key_path.DeleteLastItem();
  }
  // Every separator i >= 1 lies between the keys of child i - 1 and child i.
  TVEZBTreeKeyRef* key_ref = KeyRef();
  const std::int32_t key_size = page_->KeyPrefixSize();
  const std::int32_t ref_size = key_ref->ReferenceSize();
  const bool whole_keys = !key_ref->HasTruncatedParts();
  Bytes last_key(static_cast<std::size_t>(key_size + ref_size)),
      first_key(static_cast<std::size_t>(key_size + ref_size));
  for (std::int32_t i = 1; i < count; ++i) {
    const std::uint8_t* sep = page_->GetPKey(i);
    // Separators must not decrease from one entry to the next.
    if (i + 1 < count &&
        key_ref->CompareShortKeys(sep, page_->GetPKey(i + 1), false, -1, nullptr, nullptr) > 0)
      ThrowIntegrity(20029, page_no, i);
    // The last key under child i - 1 must not be above separator i, and the first key under child
    // i must not be below it.
    CopyEdgeEntry(session_id, i - 1, false, last_key.data(), last_key.data() + key_size);
    if (key_ref->CompareShortKeys(last_key.data(), sep, false, -1, nullptr, nullptr) > 0)
      ThrowIntegrity(20030, page_no, i);
    CopyEdgeEntry(session_id, i, true, first_key.data(), first_key.data() + key_size);
    if (key_ref->CompareShortKeys(first_key.data(), sep, false, -1, nullptr, nullptr) < 0)
      ThrowIntegrity(20031, page_no, i);
    // With whole keys, an equal key across the boundary needs the left reference strictly below
    // the right one.
    if (whole_keys &&
        key_ref->CompareShortKeys(last_key.data(), first_key.data(), false, -1, nullptr, nullptr) ==
            0 &&
        TVEZBTreeKeyRef::CompareReferences(last_key.data() + key_size, first_key.data() + key_size,
                                           ref_size) >= 0)
      ThrowIntegrity(20194, page_no, i);
  }
}

// Sets [a, b] to the children that can hold matches for op; with no key, every child is a
// candidate. Searches start at entry 1, and for a separator equal to the key the child before it
// is kept, because equal keys may end that child.
void TVEZBTreeNodeController::GetChildRange(std::int32_t session_id, const std::uint8_t* key,
                                            TVEZSearchCondition op, std::int32_t& a,
                                            std::int32_t& b) {
  const std::int32_t last = page_->EntryCount() - 1;
  a = 0;
  b = last;
  if (!key) return;
  TVEZKeyPathPosition pt;
  const bool truncated = KeyRef()->HasTruncatedParts();
  switch (op) {
    // For example, with separators (none), 20, 20, 40 and key 20: r0 is 1 and found, so a is 0 and
    // b is 2. Key 30 gives r0 3, not found, so a and b are both 2.
    case scEqual: {
      const std::int32_t r0 =
          FindPositionInPage(false, session_id, key, nullptr, 1, pt, TVEZEqualKeyPick::First);
      const bool found = pt == kppOnKey;
      a = std::max(r0 - 1, 0);
      if (found)
        b = FindPositionInPage(false, session_id, key, nullptr, 1, pt, TVEZEqualKeyPick::Last);
      else
        b = a;
      break;
    }
    case scLower: {
      // With those separators, key 20 gives b 0: only children below the first separator equal to
      // the key can hold smaller keys.
      b = FindPositionInPage(false, session_id, key, nullptr, 1, pt, TVEZEqualKeyPick::First) - 1;
      // A separator equal only in its truncated bytes may still lead to
      // smaller full values: keep the children it covers.
      if (pt == kppOnKey && truncated)
        b = FindPositionInPage(false, session_id, key, nullptr, 1, pt, TVEZEqualKeyPick::Last);
      break;
    }
    case scGreater: {
      // With those separators, key 20 gives a 2, the last child whose separator equals the key.
      // Key 30 gives 3 before, so a is 2.
      a = FindPositionInPage(false, session_id, key, nullptr, 1, pt, TVEZEqualKeyPick::Last);
      if (pt != kppOnKey)
        a -= 1;
      else if (truncated)
        a = FindPositionInPage(false, session_id, key, nullptr, 1, pt, TVEZEqualKeyPick::First) - 1;
      break;
    }
    case scLowerEqual: {
      // Key 20 gives b 2. A miss steps back to the child before the insertion point.
      b = FindPositionInPage(false, session_id, key, nullptr, 1, pt, TVEZEqualKeyPick::Last);
      if (pt != kppOnKey) b -= 1;
      break;
    }
    case scGreaterEqual:
      // Key 20 gives a 0, the child before the first equal separator, because equal keys may end
      // that child.
      a = FindPositionInPage(false, session_id, key, nullptr, 1, pt, TVEZEqualKeyPick::First) - 1;
      break;
    default:
      // No caller asks for scNone with a key: every child is a candidate.
      break;
  }
  // The searches can give -1 or count, so the range is clamped to real children.
  a = std::max(a, 0);
  b = std::min(b, last);
}

bool TVEZBTreeNodeController::FindEntry(std::int32_t session_id, const std::uint8_t* key,
                                        const std::uint8_t* reference, TVEZKeyPath& position,
                                        TVEZBTreeWalk& walk) {
  std::int32_t a, b;
  // Equal keys may span several children, so each candidate is tried in turn. Each one goes on the
  // path and comes off again when the match is not in it.
  GetChildRange(session_id, key, scEqual, a, b);
  for (std::int32_t i = a; i <= b; ++i) {
    AddPathItem(position, i);
    if (page_->ChildPage(session_id, i)->FindEntry(session_id, key, reference, position, walk))
      return true;
    position.DeleteLastItem();
  }
  return false;
}

bool TVEZBTreeNodeController::GetFirstPosition(std::int32_t session_id, TVEZKeyPath& position) {
  // Follows entry 0 down to the first leaf; a node always has entry 0, as checked when the page is
  // read.
  AddPathItem(position, 0);
  return page_->ChildPage(session_id, 0)->GetFirstPosition(session_id, position);
}

bool TVEZBTreeNodeController::GetLastPosition(std::int32_t session_id, TVEZKeyPath& position) {
  const std::int32_t n = page_->EntryCount();
  // Follows the last entry down to the last leaf.
  AddPathItem(position, n - 1);
  return page_->ChildPage(session_id, n - 1)->GetLastPosition(session_id, position);
}

bool TVEZBTreeNodeController::FindByCondition(std::int32_t session_id, bool first,
                                              const std::uint8_t* key, TVEZSearchCondition op,
                                              TVEZKeyPath& position, TVEZBTreeWalk& walk) {
  std::int32_t a, b;
  GetChildRange(session_id, key, op, a, b);
  // With first the candidates run from a upwards, otherwise from b downwards. The first child that
  // yields a match decides, and a child that fails is taken off the path again.
  for (std::int32_t k = 0; k <= b - a; ++k) {
    const std::int32_t i = first ? a + k : b - k;
    AddPathItem(position, i);
    if (page_->ChildPage(session_id, i)
            ->FindByCondition(session_id, first, key, op, position, walk))
      return true;
    position.DeleteLastItem();
  }
  return false;
}

void TVEZBTreeNodeController::GetFirstKey(std::int32_t session_id, std::uint8_t* key) {
  // The first key of the whole subtree, read at the leaf under entry 0.
  CopyEdgeEntry(session_id, 0, true, key, nullptr);
}

void TVEZBTreeNodeController::GetLastKey(std::int32_t session_id, std::uint8_t* key) {
  // The last key of the whole subtree, read at the leaf under the last entry.
  CopyEdgeEntry(session_id, page_->EntryCount() - 1, false, key, nullptr);
}

void TVEZBTreeNodeController::GetFirstEntry(std::int32_t session_id, std::uint8_t* key,
                                            std::uint8_t* reference) {
  CopyEdgeEntry(session_id, 0, true, key, reference);
}

void TVEZBTreeNodeController::GetLastEntry(std::int32_t session_id, std::uint8_t* key,
                                           std::uint8_t* reference) {
  CopyEdgeEntry(session_id, page_->EntryCount() - 1, false, key, reference);
}

void TVEZBTreeNodeController::InsertNodeEntry(std::int32_t session_id, const std::uint8_t* key,
                                              const std::uint8_t* reference,
                                              TVEZKeyPath& key_path) {
  const std::int32_t count = page_->EntryCount();
  // The new entry goes right after the path's current entry, which names the child that split. For
  // example, if the child at entry 2 splits, the new page goes in at entry 3. With 0 or 1 entries,
  // as in a root split, it goes at the end.
  const std::int32_t position = count > 1 ? key_path.Current().EntryNo + 1 : count;
  InsertEntryAt(key, reference, position);
  if (IsPageOverflow())
    Split(session_id, key_path);
  else
    page_->MarkDirty();
}

void TVEZBTreeNodeController::DeleteNodeEntry(std::int32_t session_id, TVEZKeyPath& key_path,
                                              bool merge_with_left, const std::uint8_t* bound_key) {
  // The path's current item names this node and the entry e of the child that was merged away.
  const std::int32_t level = key_path.ItemNo;
  const std::int32_t e = key_path.Current().EntryNo;
  const std::int32_t count = page_->EntryCount();
  const std::size_t key_size = static_cast<std::size_t>(page_->KeyPrefixSize());
  Bytes key;
  if (merge_with_left) {
    // The subtree's lower bound rises to the next separator of this node (or,
    // with none, to the bound the caller found for the moved entries).
    if (e == 0) {
      // With another separator here, entry 1 becomes the lower bound; with only one entry, the
      // caller's bound is used, and with neither nothing is updated.
      if (count > 1)
        key.assign(page_->GetPKey(1), page_->GetPKey(1) + key_size);
      else if (bound_key)
        key.assign(bound_key, bound_key + key_size);
      if (!key.empty())
        for (std::int32_t a = level - 1; a >= 0; --a) {
          const TVEZKeyPathItem& item = key_path.Items[a];
          if (item.EntryNo > 0) {
            TVEZBTreePageHolder p = page_->GetIndexPage(session_id, item.PageNo);
            p->UpdateKey(item.EntryNo, key.data());
            break;
          }
        }
    }
  } else {
    // The right neighbour's lower bound falls to cover the moved entries.
    if (e > 0)
      key.assign(page_->GetPKey(e), page_->GetPKey(e) + key_size);
    else if (bound_key)
      key.assign(bound_key, bound_key + key_size);
    // Walks up from this level to the first level where an entry follows the path entry, using the
    // entry count recorded in the path. That next entry bounds the right neighbour's subtree and
    // is lowered to key.
    if (!key.empty())
      for (std::int32_t i = level; i >= 0; --i) {
        const TVEZKeyPathItem& item = key_path.Items[i];
        if (item.EntryNo < item.EntryCount - 1) {
          if (i == level) {
            page_->UpdateKey(item.EntryNo + 1, key.data());
          } else {
            TVEZBTreePageHolder p = page_->GetIndexPage(session_id, item.PageNo);
            p->UpdateKey(item.EntryNo + 1, key.data());
          }
          break;
        }
      }
  }
  // The entry is deleted only after the bounds are updated; an underflow merges this node upwards,
  // and a root that did not merge is offered a collapse.
  DeleteEntryAt(e);
  page_->MarkDirty();
  bool merged = false;
  if (IsPageUnderflow()) merged = MergeWithNeighbour(session_id, key_path);
  if (!merged && page_->IsRoot()) CollapseRoot(session_id);
}

void TVEZBTreeNodeController::CollapseRoot(std::int32_t session_id) {
  // A root node with a single child takes the child's contents back; repeat
  // while the new root is again a node of one entry.
  while (!page_->IsLeaf() && page_->EntryCount() == 1) {
    // The child number is saved first, because after the copy entry 0 holds the child's first
    // entry.
    const std::int32_t child_no = page_->ChildPageNo(0);
    {
      // The block returns the child's page before the child is removed.
      TVEZBTreePageHolder child = page_->ChildPage(session_id, 0);
      // The copy brings the child's head along, including its root flag and links, so these are
      // set back to a root's values next.
      page_->CopyFrom(*child, 0, child->EntryCount());
    }
    page_->SetIsRoot(true);
    page_->SetLeftPageNo(-1);
    page_->SetRightPageNo(-1);
    page_->MarkDirty();
    // For example, a root whose single child is a node with one entry collapses twice: first into
    // that node, then into its child.
    page_->RemoveIndexPage(session_id, child_no);
  }
}

}  // namespace vez
