/*
 * Keeps two B-tree indexes that map a page number to a 16-bit value: the record index stores each
 * record page's record count, and the BLOB index stores each BLOB page's allocated bytes.
 * root_page_no_ is the only state the operations share; -1 means no tree, and only CreateIndex,
 * OpenIndex and DropIndex change it. Adding to a page first searches for its leaf entry with
 * FindPage, then either inserts a new entry or rewrites the value in place. A place remembered by
 * FindPageWithRoom lets AddToPageValueAt skip that search while the entry still lists the page.
 * Record-number lookups and Validate walk the leaf level through right links and sum the counts,
 * and each subclass decides what "room" means through HasRoom.
 */
#include "dbengine/storage/VEZBTreePageIndex.h"

#include <algorithm>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZKeyPathMoves.h"
#include "platform/core/CheckedMath.h"

namespace vez {

namespace {

// A leaf entry in the byte layout the tree stores: a 4-byte little-endian page number as key and a
// 2-byte little-endian value as reference, narrowed through CheckedCast.
struct Entry {
  std::uint8_t key[4];
  std::uint8_t ref[2];
  Entry(std::int32_t page_no, std::int32_t value) {
    PutLE<std::int32_t>(key, page_no);
    PutLE<std::uint16_t>(ref, platform::CheckedCast<std::uint16_t>(value));
  }
};

// The entry entry_no of a leaf, checked against the page as stored.
void CheckLeafEntry(const TVEZBTreePage& page, std::int32_t entry_no) {
  // Both a non-leaf page and an entry number outside 0..EntryCount()-1 count as corruption; for
  // example, a leaf with 3 entries accepts only 0, 1 and 2.
  if (!page.IsLeaf() || entry_no < 0 || entry_no >= page.EntryCount())
    page.RaiseCorrupt("no such leaf entry");
}

// A leaf met on a walk along the leaf level.
void CheckLevelLeaf(const TVEZBTreePage& page) {
  // An empty leaf is accepted only as the root, that is, when the tree is a single empty leaf.
  if (!page.IsLeaf() || (page.EntryCount() == 0 && !page.IsRoot()))
    page.RaiseCorrupt("leaf level broken");
}

}  // namespace

std::int32_t TVEZBTreePageIndex::StoredPageNo(const TVEZBTreePage& leaf, std::int32_t entry_no) {
  CheckLeafEntry(leaf, entry_no);
  // The listed page is the caller's to read, and its read checks it.
  return GetLE<std::int32_t>(leaf.GetPKey(entry_no));
}

std::int32_t TVEZBTreePageIndex::StoredValue(const TVEZBTreePage& leaf, std::int32_t entry_no) {
  CheckLeafEntry(leaf, entry_no);
  // The value is read as unsigned 16 bits, so it widens to 0..65535 and is never negative.
  return GetLE<std::uint16_t>(leaf.GetPReference(entry_no));
}

TVEZBTreePageHolder TVEZBTreePageIndex::Page(std::int32_t session_id, std::int32_t page_no) {
  return TVEZBTreePage::GetIndexPage(page_manager_, &key_ref_, session_id, page_no);
}

TVEZBTreePageHolder TVEZBTreePageIndex::Root(std::int32_t session_id) {
  TVEZBTreePageHolder root = Page(session_id, root_page_no_);
  // A root number that leads to a page not marked as root raises here, before any walk relies on
  // the page.
  if (!root->IsRoot()) root->RaiseCorrupt("root page not marked as root");
  return root;
}

void TVEZBTreePageIndex::CreateIndex(std::int32_t session_id) {
  TVEZBTreePageHolder root = TVEZBTreePage::AddIndexPage(page_manager_, &key_ref_, session_id);
  // The number is kept before the page is initialised, so the index already points at the new root
  // when InitAsRoot runs.
  root_page_no_ = root->PageNo();
  root->InitAsRoot();
  root->MarkDirty();
}

void TVEZBTreePageIndex::DropIndex(std::int32_t session_id) {
  // Root runs its check before anything is freed. root_page_no_ becomes -1 only after FreeAllPages
  // returns, so a throw leaves the index still naming the tree. The flag is false here and true in
  // EmptyIndex, which keeps the root.
  Root(session_id)->FreeAllPages(session_id, false);
  root_page_no_ = -1;
}

void TVEZBTreePageIndex::EmptyIndex(std::int32_t session_id) {
  TVEZBTreePageHolder root = Root(session_id);
  root->FreeAllPages(session_id, true);
  root->InitAsRoot();
  root->MarkDirty();
}

void TVEZBTreePageIndex::CheckIntegrity(std::int32_t session_id) {
  TVEZKeyPath path;
  Root(session_id)->CheckIntegrity(session_id, path);
}

bool TVEZBTreePageIndex::GetFirstPosition(std::int32_t session_id, TVEZKeyPath& path) {
  // A dropped or never-opened index raises 20115 instead of reading page -1.
  if (root_page_no_ == -1) throw EVEZException(20115, "Index error: invalid page number");
  path.Clear();
  return Root(session_id)->GetFirstPosition(session_id, path);
}

bool TVEZBTreePageIndex::GetLastPosition(std::int32_t session_id, TVEZKeyPath& path) {
  if (root_page_no_ == -1) throw EVEZException(20116, "Index error: invalid page number");
  path.Clear();
  return Root(session_id)->GetLastPosition(session_id, path);
}

void TVEZBTreePageIndex::CheckNeighbour(const TVEZBTreePage& page, const TVEZBTreePage& neighbour,
                                        bool right) {
  CheckLevelNeighbour(page, neighbour, right);
}

namespace {
// The four error codes StepKeyPath raises for this index, passed unchanged on every step.
constexpr TVEZKeyPathMoveErrors kPageIndexMoveErrors{20099, 20101, 20100, 20102};
}  // namespace

bool TVEZBTreePageIndex::GotoNextPosition(std::int32_t session_id, TVEZKeyPath& path) {
  return StepKeyPath(page_manager_, &key_ref_, session_id, path, true, kPageIndexMoveErrors);
}

bool TVEZBTreePageIndex::GotoPriorPosition(std::int32_t session_id, TVEZKeyPath& path) {
  return StepKeyPath(page_manager_, &key_ref_, session_id, path, false, kPageIndexMoveErrors);
}

bool TVEZBTreePageIndex::FindPage(std::int32_t session_id, std::int32_t page_no,
                                  TVEZKeyPath& path) {
  if (root_page_no_ == -1) throw EVEZException(20117, "Index error: invalid page number");
  path.Clear();
  std::uint8_t key[4];
  PutLE<std::int32_t>(key, page_no);
  // The key has the same byte layout as Entry's key, so the equality search compares like with
  // like; on success, path ends at the leaf entry.
  return Root(session_id)->FindByCondition(session_id, true, key, scEqual, path);
}

std::int32_t TVEZBTreePageIndex::GetValueAt(std::int32_t session_id, const TVEZKeyPath& path) {
  // The last path item is the leaf entry; an empty path means no position, so it raises.
  if (path.Count == 0) throw EVEZException(20107, "Index error: invalid position");
  const TVEZKeyPathItem& item = path.Items[path.Count - 1];
  return StoredValue(*Page(session_id, item.PageNo), item.EntryNo);
}

void TVEZBTreePageIndex::SetValueAt(std::int32_t session_id, const TVEZKeyPath& path,
                                    std::int32_t value) {
  if (path.Count == 0) throw EVEZException(20108, "Index error: invalid position");
  const TVEZKeyPathItem& item = path.Items[path.Count - 1];
  TVEZBTreePageHolder page = Page(session_id, item.PageNo);
  // The entry is checked against the page as now stored, because a path kept from an earlier
  // search may no longer match the page.
  CheckLeafEntry(*page, item.EntryNo);
  PutLE<std::uint16_t>(page->GetPReference(item.EntryNo),
                       platform::CheckedCast<std::uint16_t>(value));
  page->MarkDirty();
}

std::int32_t TVEZBTreePageIndex::GetPageNoAt(std::int32_t session_id, const TVEZKeyPath& path) {
  if (path.Count == 0) throw EVEZException(20103, "Index error: invalid position");
  const TVEZKeyPathItem& item = path.Items[path.Count - 1];
  return StoredPageNo(*Page(session_id, item.PageNo), item.EntryNo);
}

TVEZBTreePageHolder TVEZBTreePageIndex::EdgeLeaf(std::int32_t session_id, bool last) {
  TVEZBTreePageHolder page = Root(session_id);
  // One page per level, held on the way down: the leaf is not read twice.
  for (std::int32_t depth = 0; !page->IsLeaf(); ++depth) {
    // Each level adds a path item, so a tree deeper than a key path can hold is treated as corrupt
    // instead of being followed.
    if (depth + 1 >= TVEZKeyPath::kMaxDepth) page->RaiseCorrupt("tree deeper than a key path");
    // The last child (EntryCount()-1) leads towards the last leaf, and child 0 towards the first.
    page = page->ChildPage(session_id, last ? page->EntryCount() - 1 : 0);
  }
  // Only an empty root leaf reaches here with no entries; returning null lets callers skip an
  // empty tree with a plain if.
  if (page->EntryCount() == 0) page.reset();
  return page;
}

bool TVEZBTreePageIndex::FindRoomInLeaf(const TVEZBTreePage& leaf, bool from_last,
                                        std::int32_t amount, std::int32_t& page_no,
                                        TVEZPageIndexPlace* place) {
  // EdgeLeaf hands out leaves with entries, and the head check put every
  // entry inside the page: the values are read in place.
  const std::int32_t n = leaf.EntryCount();
  // Tries n-1 entries, skipping the one at the far end: with n=5, from_last tries 4,3,2,1 and the
  // forward pass tries 0,1,2,3. A one-entry leaf still gets its single try.
  const std::int32_t tries = std::max(n - 1, 1);
  const std::int32_t entry_size = leaf.EntrySize();
  const std::uint8_t* first_value = leaf.GetPReference(0);
  for (std::int32_t k = 0; k < tries; ++k) {
    const std::int32_t j = from_last ? n - 1 - k : k;
    // Values are found by stepping entry_size bytes from entry 0's reference, so entry j's value
    // lies j*entry_size bytes past first_value.
    if (HasRoom(GetLE<std::uint16_t>(first_value + static_cast<std::ptrdiff_t>(j) * entry_size),
                amount)) {
      page_no = StoredPageNo(leaf, j);
      // The place records where the page was found, for AddToPageValueAt to reuse.
      if (place != nullptr) *place = {leaf.PageNo(), j};
      return true;
    }
  }
  return false;
}

bool TVEZBTreePageIndex::FindPageWithRoom(std::int32_t session_id, std::int32_t amount,
                                          std::int32_t& page_no, TVEZPageIndexPlace* place) {
  // With no tree there is simply no room, rather than an error as in the searches that raise.
  if (root_page_no_ == -1) return false;
  // Only the two ends of the page order are tried: the newest pages and the
  // oldest ones, never a walk over the whole table.
  if (TVEZBTreePageHolder leaf = EdgeLeaf(session_id, true))
    if (FindRoomInLeaf(*leaf, true, amount, page_no, place)) return true;
  // Descends again from the root; in a one-leaf tree both calls return the same leaf, tried from
  // opposite ends.
  if (TVEZBTreePageHolder leaf = EdgeLeaf(session_id, false))
    if (FindRoomInLeaf(*leaf, false, amount, page_no, place)) return true;
  return false;
}

void TVEZBTreePageIndex::AddToPageValue(std::int32_t session_id, std::int32_t amount,
                                        std::int32_t page_no) {
  if (root_page_no_ == -1) throw EVEZException(20118, "Index error: invalid page number");
  TVEZKeyPath path;
  // A page not yet listed enters the tree as a new entry whose value is amount.
  if (!FindPage(session_id, page_no, path)) {
    const Entry e(page_no, amount);
    // The failed search left path filled, and the insert has to descend from an empty path.
    path.Clear();
    Root(session_id)->InsertLeafEntry(session_id, e.key, e.ref, path);
    return;
  }
  const std::int32_t v = GetValueAt(session_id, path);
  // The full check comes before the add, and the sum goes through CheckedAdd; SetValueAt then
  // narrows it to 16 bits.
  if (!HasRoom(v, amount)) throw EVEZException(20106, "Cannot add data item to page. Page is full");
  SetValueAt(session_id, path, platform::CheckedAdd(v, amount));
}

void TVEZBTreePageIndex::AddToPageValueAt(std::int32_t session_id, std::int32_t amount,
                                          std::int32_t page_no, const TVEZPageIndexPlace& place) {
  // The saved place is used only if the page is still a leaf, the entry is still in range and it
  // still lists page_no. For example, if an insert shifted entry 3 so it now lists another page,
  // the code falls back to the search below.
  if (root_page_no_ != -1 && place.LeafPageNo != -1) {
    TVEZBTreePageHolder leaf = Page(session_id, place.LeafPageNo);
    if (leaf->IsLeaf() && place.EntryNo >= 0 && place.EntryNo < leaf->EntryCount() &&
        StoredPageNo(*leaf, place.EntryNo) == page_no) {
      const std::int32_t v = StoredValue(*leaf, place.EntryNo);
      if (!HasRoom(v, amount))
        throw EVEZException(20106, "Cannot add data item to page. Page is full");
      PutLE<std::uint16_t>(leaf->GetPReference(place.EntryNo),
                           platform::CheckedCast<std::uint16_t>(platform::CheckedAdd(v, amount)));
      leaf->MarkDirty();
      return;
    }
  }
  AddToPageValue(session_id, amount, page_no);
}

void TVEZBTreePageIndex::SubtractFromPageValue(std::int32_t session_id, std::int32_t amount,
                                               std::int32_t new_value, std::int32_t page_no) {
  if (root_page_no_ == -1) throw EVEZException(20110, "Invalid page number");
  TVEZKeyPath path;
  if (!FindPage(session_id, page_no, path)) throw EVEZException(20111, "Invalid page number");
  const std::int32_t v = GetValueAt(session_id, path);
  std::int32_t value = new_value;
  // A negative new_value means subtract: with v=10 and amount=4 the value becomes 6, and with v=4
  // and amount=4 it becomes 0, which removes the entry.
  if (new_value < 0) {
    // Subtracting more than was added would wrap the stored count.
    if (v == 0 || amount > v) throw EVEZException(20112, "Index error: page is empty");
    value = v - amount;
  }
  if (value != 0) {
    SetValueAt(session_id, path, value);
    return;
  }
  // The entry to delete is built from the stored value v, not from the new 0, so its reference
  // matches the entry as stored.
  const Entry e(page_no, v);
  path.Clear();
  Root(session_id)->DeleteLeafEntry(session_id, e.key, e.ref, path);
}

// ---------------------------------------------------------------------------
// TVEZBTreeRecordPageIndex

bool TVEZBTreeRecordPageIndex::FindPageForNewRecord(std::int32_t session_id, std::int32_t& page_no,
                                                    TVEZPageIndexPlace* place) {
  // Records are placed one at a time, so amount is 1; the record index's HasRoom ignores amount
  // anyway.
  return FindPageWithRoom(session_id, 1, page_no, place);
}

void TVEZBTreeRecordPageIndex::AddRecord(std::int32_t session_id, std::int32_t page_no,
                                         std::int32_t add_count, const TVEZPageIndexPlace& place) {
  AddToPageValueAt(session_id, add_count, page_no, place);
}

void TVEZBTreeRecordPageIndex::DeleteRecord(std::int32_t session_id, std::int32_t page_no,
                                            std::int32_t new_item_count) {
  SubtractFromPageValue(session_id, 1, new_item_count, page_no);
}

bool TVEZBTreeRecordPageIndex::GetFirstRecordPage(std::int32_t session_id, std::int32_t& page_no) {
  TVEZKeyPath path;
  if (!GetFirstPosition(session_id, path)) return false;
  page_no = GetPageNoAt(session_id, path);
  return true;
}

bool TVEZBTreeRecordPageIndex::GetLastRecordPage(std::int32_t session_id, std::int32_t& page_no) {
  TVEZKeyPath path;
  if (!GetLastPosition(session_id, path)) return false;
  page_no = GetPageNoAt(session_id, path);
  return true;
}

bool TVEZBTreeRecordPageIndex::StepRecordPage(std::int32_t session_id, std::int32_t current_page_no,
                                              bool forward, std::int32_t& page_no) {
  TVEZKeyPath path;
  if (!FindPage(session_id, current_page_no, path))
    throw EVEZException(forward ? 20104 : 20105, "Invalid page number");
  if (!(forward ? GotoNextPosition(session_id, path) : GotoPriorPosition(session_id, path)))
    return false;
  page_no = GetPageNoAt(session_id, path);
  return true;
}

bool TVEZBTreeRecordPageIndex::GetNextRecordPage(std::int32_t session_id,
                                                 std::int32_t current_page_no,
                                                 std::int32_t& next_page_no) {
  return StepRecordPage(session_id, current_page_no, true, next_page_no);
}

bool TVEZBTreeRecordPageIndex::GetPriorRecordPage(std::int32_t session_id,
                                                  std::int32_t current_page_no,
                                                  std::int32_t& prior_page_no) {
  return StepRecordPage(session_id, current_page_no, false, prior_page_no);
}

template <class OnLeaf>
void TVEZBTreeRecordPageIndex::WalkLeaves(std::int32_t session_id, OnLeaf&& on_leaf) {
  TVEZKeyPath path;
  if (!GetFirstPosition(session_id, path)) return;
  // The leaves in turn, not a descent from the root for every entry.
  std::int32_t leaf_no = path.Last().PageNo;
  // The walk records the leaves it visits, so a right-link cycle is caught instead of looping
  // forever.
  TVEZBTreeWalk walk;
  while (leaf_no != -1) {
    TVEZBTreePageHolder leaf = Page(session_id, leaf_no);
    walk.Visit(*leaf);
    CheckLevelLeaf(*leaf);
    // A false answer from on_leaf stops the walk early, as GetRecordByRecNo does once it finds the
    // record.
    if (!on_leaf(leaf_no, *leaf)) return;
    leaf_no = leaf->RightPageNo();
  }
}

std::vector<std::int32_t> TVEZBTreeRecordPageIndex::AllRecordPages(std::int32_t session_id) {
  std::vector<std::int32_t> pages;
  WalkLeaves(session_id, [&](std::int32_t leaf_no, const TVEZBTreePage& leaf) {
    for (std::int32_t j = 0; j < leaf.EntryCount(); ++j) {
      const std::int32_t page_no = StoredPageNo(leaf, j);
      // Pages follow in order in a sound tree: a link to a leaf of another
      // tree would hand its pages to the caller (a drop releases them).
      if (!pages.empty() && page_no <= pages.back())
        throw EVEZException(kErrorCorruptIndexPage,
                            "Damaged index page. Possible data corruption. PageNo=%d (%s)",
                            {leaf_no, std::string("record pages out of order")});
      pages.push_back(page_no);
    }
    return true;
  });
  return pages;
}

void TVEZBTreeRecordPageIndex::GetRecordByRecNo(std::int32_t session_id, std::int64_t rec_no,
                                                std::int32_t& page_no,
                                                std::int32_t& rec_no_on_page) {
  if (rec_no >= 0) {
    // The leaf level, a page's counts at a time.
    std::int64_t sum = 0;
    bool found = false;
    WalkLeaves(session_id, [&](std::int32_t, const TVEZBTreePage& leaf) {
      for (std::int32_t j = 0; j < leaf.EntryCount(); ++j) {
        const std::int32_t count = StoredValue(leaf, j);
        // For example, with counts 5 and 3 and rec_no 6: after the first entry sum is 5, and 6 < 8
        // selects the second entry with rec_no_on_page 1.
        if (rec_no < sum + count) {
          page_no = StoredPageNo(leaf, j);
          rec_no_on_page = static_cast<std::int32_t>(rec_no - sum);
          found = true;
          return false;
        }
        sum += count;
      }
      return true;
    });
    if (found) return;
  }
  // A negative rec_no and one at or past the total both end here.
  throw EVEZException(20113, "Cannot set RecNo greater than RecordCount");
}

void TVEZBTreeRecordPageIndex::GetRecNoByRecord(std::int32_t session_id, std::int32_t page_no,
                                                std::int32_t rec_no_on_page, std::int64_t& rec_no) {
  TVEZKeyPath path;
  if (!FindPage(session_id, page_no, path)) throw EVEZException(20114, "Invalid page number");
  // Counts before the page: the rest of its leaf, then whole leaves leftwards.
  const TVEZKeyPathItem item = path.Last();
  std::int64_t sum = 0;
  TVEZBTreePageHolder leaf = Page(session_id, item.PageNo);
  TVEZBTreeWalk walk;
  walk.Visit(*leaf);
  for (std::int32_t j = 0; j < item.EntryNo; ++j)
    sum += StoredValue(*leaf, j);
  std::int32_t left = leaf->LeftPageNo();
  // The leaf is released before following left links, so only one page is held at a time.
  leaf.reset();
  while (left != -1) {
    TVEZBTreePageHolder p = Page(session_id, left);
    walk.Visit(*p);
    CheckLevelLeaf(*p);
    for (std::int32_t j = 0; j < p->EntryCount(); ++j)
      sum += StoredValue(*p, j);
    left = p->LeftPageNo();
  }
  // rec_no_on_page is added as given: with 8 records on leaves to the left and 2 earlier in the
  // same leaf, rec_no is 10 + rec_no_on_page.
  rec_no = sum + rec_no_on_page;
}

void TVEZBTreeRecordPageIndex::Validate(std::int32_t session_id, std::int64_t stored_record_count) {
  std::int64_t sum = 0;
  WalkLeaves(session_id, [&](std::int32_t, const TVEZBTreePage& leaf) {
    for (std::int32_t j = 0; j < leaf.EntryCount(); ++j)
      sum += StoredValue(leaf, j);
    return true;
  });
  // The sum is 64-bit, so many pages of up to 65535 records each cannot overflow it.
  if (sum != stored_record_count)
    throw EVEZException(20292,
                        "Invalid table RecordPageIndex or MostUpdated. "
                        "RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d",
                        {sum, stored_record_count});
}

// ---------------------------------------------------------------------------
// TVEZBTreeBlobPageIndex

bool TVEZBTreeBlobPageIndex::HasRoom(std::int32_t value, std::int32_t amount) {
  // The sum is widened to 64 bits before adding. Room means value + amount < PageDataSize() - 2;
  // with a data size of 1000, value 990 and amount 8 give 998, which has no room.
  return static_cast<std::int64_t>(value) + amount < PageManager()->PageDataSize() - 2;
}

bool TVEZBTreeBlobPageIndex::FindPageForNewBlob(std::int32_t session_id, std::int32_t blob_size,
                                                std::int32_t& page_no) {
  return FindPageWithRoom(session_id, blob_size, page_no);
}

void TVEZBTreeBlobPageIndex::AddBlob(std::int32_t session_id, std::int32_t blob_size,
                                     std::int32_t page_no) {
  AddToPageValue(session_id, blob_size, page_no);
}

void TVEZBTreeBlobPageIndex::DeleteBlob(std::int32_t session_id, std::int32_t blob_size,
                                        std::int32_t page_no) {
  // -1 asks for subtraction of blob_size, and a page that falls to 0 bytes leaves the tree.
  SubtractFromPageValue(session_id, blob_size, -1, page_no);
}

std::int32_t TVEZBTreeBlobPageIndex::GetBlobPageAllocatedSpace(std::int32_t session_id,
                                                               std::int32_t page_no) {
  TVEZKeyPath path;
  // -1 marks a page the index does not list, rather than raising as the record lookups do.
  if (!FindPage(session_id, page_no, path)) return -1;
  return GetValueAt(session_id, path);
}

}  // namespace vez
