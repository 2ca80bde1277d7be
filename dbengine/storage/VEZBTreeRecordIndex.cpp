/*
 * Maintains a B-tree index over table records, where each leaf entry is a short key built from a
 * record followed by that record's encoded reference, ordered by key and then by reference.
 * Inserts first try an append hint, which adds to the rightmost leaf without a descent when the
 * last insert ended there, and otherwise descend from the root. Creation either sorts every entry
 * and lays the tree out bottom up, or inserts record by record when entries might not fit.
 * Navigation, record numbers, distinct filtering and range scans all work on key paths holding a
 * page and entry number per level. State shared across calls includes the append hint, a kept scan
 * place (FScanResume), one copied leaf of references (FLeafCopyHolder), and FKeyRef's compare
 * field count, which TCompareScope narrows and then restores.
 */
#include "dbengine/storage/VEZBTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZMemoryManager.h"
#include "dbengine/storage/VEZBaseRecordManager.h"
#include "dbengine/storage/VEZBaseSession.h"
#include "dbengine/storage/VEZChangeCounter.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZKeyPathMoves.h"
#include "dbengine/storage/VEZRecordBitmap.h"
#include "dbengine/storage/VEZScanSearchCondition.h"
#include "dbengine/storage/VEZSessionLayerServices.h"
#include "platform/core/CheckedMath.h"

namespace vez {

namespace {

// Byte size of an encoded record reference; a leaf entry is always ShortKeySize() key bytes
// followed by this many reference bytes.
constexpr std::int32_t kRefSize = TVEZPageItemID::kSize;
// Error codes that StepKeyPath raises when a step in this index fails.
constexpr TVEZKeyPathMoveErrors kRecordIndexMoveErrors{20069, 20069, 20070, 20071};

// Part types whose short-key value WholeNumberOf reads into an int64 with no loss; the fast sort
// paths in BuildFromEntries are taken only when every compared part is one of these.
bool IsWholeNumberPart(const TVEZKeyPart& part) {
  switch (part.DataType) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftDate:
    case bftTime:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      return true;
    default:
      return false;
  }
}

// The part of a short key as a number (a part IsWholeNumberPart takes);
// false for NULL.
bool WholeNumberOf(const TVEZKeyPart& part, const std::uint8_t* key, std::int64_t& number) {
  // A part sits at its offset in the short key as one flag byte and then the value in
  // little-endian order; a flag of 1 marks NULL, and number is then left untouched.
  const std::uint8_t* p = key + part.OffsetInShortKeyBuffer;
  if (p[0] == 1) return false;
  const std::uint8_t* v = p + 1;
  switch (part.DataType) {
    case bftSignedInt8:
      number = GetLE<std::int8_t>(v);
      break;
    case bftSignedInt16:
      number = GetLE<std::int16_t>(v);
      break;
    case bftSignedInt64:
      number = GetLE<std::int64_t>(v);
      break;
    case bftUnsignedInt8:
      number = v[0];
      break;
    case bftUnsignedInt16:
      number = GetLE<std::uint16_t>(v);
      break;
    case bftUnsignedInt32:
      number = GetLE<std::uint32_t>(v);
      break;
    // The default branch reads 4 signed bytes and so covers bftSignedInt32, bftDate and bftTime,
    // the remaining types IsWholeNumberPart accepts.
    default:  // 32-bit signed, date, time
      number = GetLE<std::int32_t>(v);
      break;
  }
  return true;
}

// Compares over count leading parts (and, with a key record, partial string
// lengths) for a scope; whole keys again afterwards, also on failure.
class TCompareScope {
 public:
  // Partial compare is switched on only when a key record is given as well as the flag, and the
  // destructor undoes it only in that case.
  TCompareScope(TVEZRecordKeyRef& key_ref, std::int32_t count,
                const std::uint8_t* partial_record = nullptr, bool partial = false)
      : FKeyRef(key_ref), FPartial(partial && partial_record != nullptr) {
    FKeyRef.SetCompareFieldCount(count);
    if (FPartial) FKeyRef.SetPartialCompare(partial_record, true);
  }
  // Restores the full part count, so later compares see whole keys even when the scope ends by an
  // exception.
  ~TCompareScope() {
    if (FPartial) FKeyRef.SetPartialCompare(nullptr, false);
    FKeyRef.SetCompareFieldCount(FKeyRef.PartCount());
  }
  TCompareScope(const TCompareScope&) = delete;
  TCompareScope& operator=(const TCompareScope&) = delete;

 private:
  TVEZRecordKeyRef& FKeyRef;
  bool FPartial;
};

// A memory-manager record buffer freed with the scope.
struct TRecordBlock {
  // Asks for at least one byte and zero-fills it, so a record size of zero still gives a usable,
  // freeable pointer.
  explicit TRecordBlock(std::int32_t size)
      : p(static_cast<std::uint8_t*>(MemoryManager().AllocMem(std::max(size, 1)))) {
    std::memset(p, 0, static_cast<std::size_t>(std::max(size, 1)));
  }
  ~TRecordBlock() { MemoryManager().FreeMem(p); }
  TRecordBlock(const TRecordBlock&) = delete;
  TRecordBlock& operator=(const TRecordBlock&) = delete;
  std::uint8_t* p;
};

}  // namespace

TVEZBTreeRecordIndex::TVEZBTreeRecordIndex(TVEZBaseIndexManager* index_manager)
    : TVEZIndex(index_manager) {}

TVEZPageManager* TVEZBTreeRecordIndex::Pages() const {
  return FIndexManager->GetPageManager(*this);
}

TVEZBTreePageHolder TVEZBTreeRecordIndex::Page(std::int32_t session_id, std::int32_t page_no) {
  return TVEZBTreePage::GetIndexPage(Pages(), &FKeyRef, session_id, page_no);
}

// Each caller passes its own error code, so a missing tree (no definition or root page -1) reports
// the operation that needed it.
TVEZBTreePageHolder TVEZBTreeRecordIndex::Root(std::int32_t session_id,
                                               std::int32_t no_tree_error) {
  if (FIndexDef == nullptr || FIndexDef->RootPageNo == -1)
    throw EVEZException(no_tree_error, "Invalid page number");
  return Page(session_id, FIndexDef->RootPageNo);
}

// Returns 0 when there is no record manager; this value stamps the append hint, scan positions and
// cached leaf copies, which are trusted only while it is unchanged.
std::int32_t TVEZBTreeRecordIndex::CurrentTableState() const {
  const TVEZBaseRecordManager* records = FIndexManager->RecordManager();
  return records != nullptr ? records->TableState : 0;
}

// Depends on FIndexDef, so it runs after the base CreateIndex or OpenIndex has set the definition;
// the reference size is fixed to kRefSize.
void TVEZBTreeRecordIndex::LayoutKey() {
  FKeyRef.Assign(*FIndexDef, FIndexManager->KeyRecordSource());
  FKeyRef.SetReferenceSize(kRefSize);
}

// The buffer is at least one byte, so data() is valid even for a key layout of size zero.
std::vector<std::uint8_t> TVEZBTreeRecordIndex::ShortKey(const std::uint8_t* record) {
  std::vector<std::uint8_t> key(static_cast<std::size_t>(std::max(FKeyRef.ShortKeySize(), 1)));
  FKeyRef.MakeShortKeyFromRecordBuffer(record, key.data());
  return key;
}

// Moves the path one entry forward across leaf links; it returns false when there is no next
// entry.
bool TVEZBTreeRecordIndex::GotoNextPosition(std::int32_t session_id, TVEZKeyPath& path) {
  return StepKeyPath(Pages(), &FKeyRef, session_id, path, true, kRecordIndexMoveErrors);
}

bool TVEZBTreeRecordIndex::GotoPriorPosition(std::int32_t session_id, TVEZKeyPath& path) {
  return StepKeyPath(Pages(), &FKeyRef, session_id, path, false, kRecordIndexMoveErrors);
}

// Checks the leaf entry number against the live page, not only against the stored path, before
// copying the reference out.
void TVEZBTreeRecordIndex::GetReferenceAtPosition(std::int32_t session_id, const TVEZKeyPath& path,
                                                  std::uint8_t* reference) {
  if (path.Count == 0) throw EVEZException(20068, "Index error: invalid position");
  const TVEZKeyPathItem& item = path.Items[path.Count - 1];
  TVEZBTreePageHolder page = Page(session_id, item.PageNo);
  if (item.EntryNo < 0 || item.EntryNo >= page->EntryCount())
    throw EVEZException(20068, "Index error: invalid position");
  std::memcpy(reference, page->GetPReference(item.EntryNo), kRefSize);
}

TVEZPageItemID TVEZBTreeRecordIndex::RecordIDAt(std::int32_t session_id, const TVEZKeyPath& path) {
  std::uint8_t reference[kRefSize];
  GetReferenceAtPosition(session_id, path, reference);
  return TVEZPageItemID::Decode(reference);
}

// ---------------------------------------------------------------------------
// Life of the tree

void TVEZBTreeRecordIndex::InsertEntry(std::int32_t session_id, const std::uint8_t* record,
                                       TVEZPageItemID record_id) {
  // Any insert can move entries, so the kept scan place and the copied leaf of references stop
  // being trusted.
  FScanResume.Valid = false;
  FLeafCopyHolder = nullptr;
  // The key buffer is kept: an insert per row need not allocate one.
  std::vector<std::uint8_t>& key = FInsertKey;
  // Resized and zeroed on each call, so bytes that the key builder skips never carry over from an
  // earlier row.
  key.assign(static_cast<std::size_t>(std::max(FKeyRef.ShortKeySize(), 1)), 0);
  FKeyRef.MakeShortKeyFromRecordBuffer(record, key.data());
  std::uint8_t reference[kRefSize];
  record_id.Encode(reference);
  const std::int32_t table_state = CurrentTableState();
  // Fast path: when the hint holds, the entry goes at the end of the rightmost leaf with no
  // descent from the root.
  if (AppendAtHint(session_id, key.data(), reference, table_state)) return;
  // The hint is dropped before descending; KeepAppendHint sets it again only if the new entry
  // lands at the tree's right end.
  FAppendHint.Valid = false;
  TVEZKeyPath path;
  // InsertLeafEntry fills path with the place of the new entry, which KeepAppendHint inspects.
  Root(session_id, 20127)->InsertLeafEntry(session_id, key.data(), reference, path);
  KeepAppendHint(session_id, path, key.data(), reference, table_state);
}

bool TVEZBTreeRecordIndex::AppendAtHint(std::int32_t session_id, const std::uint8_t* key,
                                        const std::uint8_t* reference, std::int32_t table_state) {
  // Trusted only for the same session and root, and only when the table state is exactly one
  // change past the stamp, so no other change can have come between the hinted insert and this
  // one.
  TAppendHint& hint = FAppendHint;
  if (!hint.Valid || hint.SessionID != session_id || FIndexDef == nullptr ||
      hint.RootPageNo != FIndexDef->RootPageNo || table_state != NextChangeCounter(hint.TableState))
    return false;
  // The page must still be the rightmost leaf (and not the root) with the same entry count and the
  // same last entry bytes; any split, merge or delete there makes one of these checks fail.
  TVEZBTreePageHolder leaf = Page(session_id, hint.LeafPageNo);
  const std::int32_t n = leaf->EntryCount();
  if (!leaf->IsLeaf() || leaf->IsRoot() || leaf->RightPageNo() != -1 || n != hint.EntryCount ||
      n == 0 || leaf->EntrySize() != static_cast<std::int32_t>(hint.LastEntry.size()) ||
      std::memcmp(leaf->GetPKey(n - 1), hint.LastEntry.data(), hint.LastEntry.size()) != 0)
    return false;
  TVEZBTreePageController& controller = leaf->Controller();
  // A full leaf would need a split, which only the descent through InsertLeafEntry performs.
  if (!controller.CanInsertEntry()) return false;
  // The new entry must sort strictly after the last one, by key and then by reference. For
  // example, last entry key 10 with reference (5,2) and new key 10 with reference (5,3) gives c >
  // 0, so it is appended; equal or lower entries take the descent.
  std::int32_t c = controller.CompareKeyAt(true, session_id, key, n - 1);
  if (c == 0) c = controller.CompareReferenceAt(reference, n - 1);
  if (c <= 0) return false;
  controller.InsertEntryAt(key, reference, n);
  leaf->MarkDirty();
  // The hint now describes this insert, so a run of rising keys keeps appending without a descent.
  hint.TableState = table_state;
  hint.EntryCount = n + 1;
  std::memcpy(hint.LastEntry.data(), leaf->GetPKey(n), hint.LastEntry.size());
  return true;
}

void TVEZBTreeRecordIndex::KeepAppendHint(std::int32_t session_id, const TVEZKeyPath& path,
                                          const std::uint8_t* key, const std::uint8_t* reference,
                                          std::int32_t table_state) {
  // A path of one item is a root leaf, which AppendAtHint rejects; an entry counts as rightmost
  // only if it is last on every level of its path.
  if (FIndexDef == nullptr || path.Count < 2) return;
  for (std::int32_t i = 0; i < path.Count; ++i)
    if (path.Items[i].EntryNo != path.Items[i].EntryCount - 1) return;
  // After a split the path ends at a node; its page then fails the leaf
  // checks of the next insert, which descends and notes the hint again.
  const std::size_t key_size = static_cast<std::size_t>(FKeyRef.ShortKeySize());
  TAppendHint& hint = FAppendHint;
  // LastEntry holds key and reference bytes exactly as on the page, so AppendAtHint can compare
  // them with memcmp.
  hint.LastEntry.resize(key_size + kRefSize);
  std::memcpy(hint.LastEntry.data(), key, key_size);
  std::memcpy(hint.LastEntry.data() + key_size, reference, kRefSize);
  hint.SessionID = session_id;
  hint.RootPageNo = FIndexDef->RootPageNo;
  hint.TableState = table_state;
  hint.LeafPageNo = path.Items[path.Count - 1].PageNo;
  hint.EntryCount = path.Items[path.Count - 1].EntryCount;
  hint.Valid = true;
}

void TVEZBTreeRecordIndex::CreateIndex(TVEZCursor* cursor, TVEZIndexDef& index_def) {
  // The old tree's positions mean nothing for the new one.
  ForgetScanResume();
  TVEZIndex::CreateIndex(cursor, index_def);
  LayoutKey();
  // Keys too large for the pages would make a tree that splits without end.
  const TVEZPageManager& pages = *Pages();
  const std::int32_t key_size = FKeyRef.ShortKeySize();
  // Checks the page data size against the entry size before any page is made; the error names the
  // page size and the bytes needed.
  if (!TVEZBTreePage::EntriesFit(pages.PageDataSize(), key_size, kRefSize)) {
    const std::int64_t needed =
        TVEZBTreePage::LeastDataSize(key_size, kRefSize) + pages.PageHeaderSize();
    throw EVEZException(kErrIndexKeyTooLarge,
                        "Cannot create index '%s'. Index key of %d bytes is too large to fit in "
                        "current database page of %d bytes (%d needed). Please increase page size "
                        "of database file or decrease index key size",
                        {index_def.Name, key_size, std::int32_t{pages.PageSize()}, needed});
  }
  // Without a cursor the pages are made under session -2, and the tree is left empty.
  const std::int32_t session_id = cursor != nullptr ? cursor->SessionID() : -2;
  {
    // The root holder is released at the end of this block; BuildFromEntries fetches the root
    // again later.
    TVEZBTreePageHolder root = TVEZBTreePage::AddIndexPage(Pages(), &FKeyRef, session_id);
    root->InitAsRoot();
    root->MarkDirty();
    index_def.RootPageNo = root->PageNo();
    FIndexDef->RootPageNo = root->PageNo();
  }
  if (cursor == nullptr) return;
  // With a session layer, the table is read through a local cursor opened on the same session and
  // table as the caller's.
  if (TVEZSessionLayerServices* services = SessionLayerServices()) {
    std::unique_ptr<TVEZCursor> local = services->CreateLocalCursor();
    local->Session = cursor->Session;
    local->TableName = cursor->TableName;
    services->OpenLocalCursor(*local, *FIndexManager->TableData());
    // The buffer is freed on both the normal and the exception path.
    local->CurrentRecordBuffer = local->AllocateRecordBuffer();
    try {
      // Decided once: either every entry is collected into one buffer for a bottom-up build, or
      // each record is inserted as it is read. BuildFromEntries returns at once on an empty
      // buffer, so the insert path ends there.
      const bool at_once = CanBuildAtOnce(session_id);
      std::vector<std::uint8_t> entries;
      while (local->GetRecordBuffer(grmNext) == grrOK) {
        if (at_once)
          AddEntry(entries, local->CurrentRecordBuffer, local->CurrentRecordID);
        else
          InsertRecord(*local);
      }
      BuildFromEntries(session_id, entries);
    } catch (...) {
      local->FreeRecordBuffer(local->CurrentRecordBuffer);
      throw;
    }
    local->FreeRecordBuffer(local->CurrentRecordBuffer);
    return;
  }
  // No session layer linked in (the engine's own tests and tools): the same
  // records, in the same order, straight from the record manager.
  TVEZBaseRecordManager* records = FIndexManager->RecordManager();
  if (records == nullptr) return;
  TRecordBlock record(records->RecordBufferSize);
  TVEZNavigationInfo info;
  info.GetRecordMode = grmNext;
  info.FirstPosition = true;
  info.RecordBuffer = record.p;
  const bool at_once = CanBuildAtOnce(session_id);
  std::vector<std::uint8_t> entries;
  for (;;) {
    records->GetRecordBuffer(session_id, info);
    // Any result other than grrOK, end of table or an error alike, ends the read.
    if (info.GetRecordResult != grrOK) break;
    if (at_once)
      AddEntry(entries, record.p, info.RecordID);
    else
      InsertEntry(session_id, record.p, info.RecordID);
  }
  BuildFromEntries(session_id, entries);
}

// Fills numbers with two values per compared part per entry, a present flag and the value, and
// returns false, leaving numbers as it was, when any compared part is not a whole-number type. For
// example, 3 entries with 2 parts give 12 numbers, and entry 1's part 0 lives at numbers[4] and
// numbers[5].
bool TVEZBTreeRecordIndex::WholeNumberKeys(const std::vector<std::uint8_t>& entries,
                                           std::size_t count, std::vector<std::int64_t>& numbers) {
  const std::int32_t parts = std::min(FKeyRef.CompareFieldCount(), FKeyRef.PartCount());
  for (std::int32_t i = 0; i < parts; ++i)
    if (!IsWholeNumberPart(FKeyRef.Part(i))) return false;
  // Per part: 0 for NULL or 1, then the value (0 for NULL).
  const std::size_t entry_size = static_cast<std::size_t>(FKeyRef.ShortKeySize()) + kRefSize;
  // CheckedMul guards the element count against size_t overflow on large tables.
  numbers.assign(platform::CheckedMul(count, static_cast<std::size_t>(parts) * 2), 0);
  std::int64_t* out = numbers.data();
  for (std::size_t e = 0; e < count; ++e) {
    const std::uint8_t* key = entries.data() + e * entry_size;
    for (std::int32_t i = 0; i < parts; ++i, out += 2)
      if (WholeNumberOf(FKeyRef.Part(i), key, out[1])) out[0] = 1;
  }
  return true;
}

// The same fit test CreateIndex makes, here against the root page's data size; it also throws the
// root error if no tree exists.
bool TVEZBTreeRecordIndex::CanBuildAtOnce(std::int32_t session_id) {
  return TVEZBTreePage::EntriesFit(Root(session_id, 20127)->PageDataSize(), FKeyRef.ShortKeySize(),
                                   kRefSize);
}

// Lays out the entry exactly as a leaf entry, key and then reference, so BuildFromEntries can copy
// it onto a page as one block.
void TVEZBTreeRecordIndex::AddEntry(std::vector<std::uint8_t>& entries, const std::uint8_t* record,
                                    TVEZPageItemID record_id) {
  const auto key_size = static_cast<std::size_t>(FKeyRef.ShortKeySize());
  const std::size_t at = entries.size();
  entries.resize(platform::CheckedAdd(at, key_size + kRefSize));
  FKeyRef.MakeShortKeyFromRecordBuffer(record, entries.data() + at);
  record_id.Encode(entries.data() + at + key_size);
}

// Sorts a list of entry numbers rather than moving entries, choosing one of three comparers, and
// then either fills the root or lays out leaves and node levels bottom up.
void TVEZBTreeRecordIndex::BuildFromEntries(std::int32_t session_id,
                                            std::vector<std::uint8_t>& entries) {
  const std::int32_t key_size = FKeyRef.ShortKeySize();
  const std::int32_t entry_size = key_size + kRefSize;
  const std::size_t count = entries.size() / static_cast<std::size_t>(entry_size);
  // No entries leaves the fresh root untouched.
  if (count == 0) return;
  // Index order: the key, then the record reference, as an insert places it.
  std::vector<std::uint32_t> order(count);
  for (std::size_t i = 0; i < count; ++i)
    order[i] = static_cast<std::uint32_t>(i);
  const std::uint8_t* base = entries.data();
  std::vector<std::int64_t> numbers;
  const std::int32_t parts = std::min(FKeyRef.CompareFieldCount(), FKeyRef.PartCount());
  // The packed reference below assumes the 6-byte encoding; with any other size, or a non-numeric
  // or multi-part key, a slower path is taken.
  if (parts == 1 && kRefSize == 6 && IsWholeNumberPart(FKeyRef.Part(0))) {
    // One whole-number part (a join key): the sort moves small items that
    // hold all they are compared by, read once from the entries. The
    // reference orders as CompareReferences does.
    struct TItem {
      std::int64_t Value;  // 0 for NULL
      std::int64_t Reference;
      std::uint32_t No;
      std::uint32_t Present;  // 0 for NULL: below every value
    };
    const TVEZKeyPart& part = FKeyRef.Part(0);
    std::vector<TItem> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = base + i * static_cast<std::size_t>(entry_size);
      std::int64_t value = 0;
      const bool present = WholeNumberOf(part, entry, value);
      const TVEZPageItemID id = TVEZPageItemID::Decode(entry + key_size);
      // Reference packed as page number * 65536 + item number; for example page 3, item 7 gives
      // 196615.
      items.push_back({value, static_cast<std::int64_t>(id.PageNo) * 65536 + id.PageItemNo,
                       static_cast<std::uint32_t>(i), present ? 1u : 0u});
    }
    const bool descending = part.Descending;
    // Present flag first (NULL below values), then value; descending flips both, while ties on the
    // key always order by reference ascending.
    auto less = [descending](const TItem& a, const TItem& b) {
      if (a.Present != b.Present || a.Value != b.Value) {
        const bool below = a.Present != b.Present ? a.Present < b.Present : a.Value < b.Value;
        return descending ? !below : below;
      }
      return a.Reference < b.Reference;
    };
    // Rows stored in key order (a table read by its numbering) need no sort.
    if (!std::is_sorted(items.begin(), items.end(), less))
      std::sort(items.begin(), items.end(), less);
    for (std::size_t i = 0; i < count; ++i)
      order[i] = items[i].No;
  } else if (WholeNumberKeys(entries, count, numbers)) {
    // Every part a whole number: the parts are read once, as numbers with
    // NULL below every value, and the sort compares those.
    const auto width = static_cast<std::size_t>(parts) * 2;
    std::vector<std::uint8_t> descending(static_cast<std::size_t>(parts));
    for (std::int32_t i = 0; i < parts; ++i)
      descending[static_cast<std::size_t>(i)] = FKeyRef.Part(i).Descending ? 1 : 0;
    // Record references are unique, so no two entries compare equal.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const std::int64_t* na = numbers.data() + a * width;
      const std::int64_t* nb = numbers.data() + b * width;
      // Steps over (flag, value) pairs; i / 2 is the part number.
      for (std::size_t i = 0; i < width; i += 2) {
        // A NULL is (0, 0): below every value, equal to another NULL.
        std::int32_t r = 0;
        if (na[i] != nb[i])
          r = na[i] < nb[i] ? -1 : 1;
        else if (na[i + 1] != nb[i + 1])
          r = na[i + 1] < nb[i + 1] ? -1 : 1;
        if (descending[i / 2]) r = -r;
        if (r != 0) return r < 0;
      }
      return TVEZBTreeKeyRef::CompareReferences(
                 base + static_cast<std::size_t>(a) * entry_size + key_size,
                 base + static_cast<std::size_t>(b) * entry_size + key_size, kRefSize) < 0;
    });
  } else {
    // General case: the short-key comparer receives each entry's reference bytes as well, and
    // equal keys fall back to reference order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const std::uint8_t* ka = base + static_cast<std::size_t>(a) * entry_size;
      const std::uint8_t* kb = base + static_cast<std::size_t>(b) * entry_size;
      std::int32_t r =
          FKeyRef.CompareShortKeys(ka, kb, true, session_id, ka + key_size, kb + key_size);
      if (r == 0) r = TVEZBTreeKeyRef::CompareReferences(ka + key_size, kb + key_size, kRefSize);
      return r < 0;
    });
  }
  TVEZBTreePageHolder root = Root(session_id, 20127);
  // Usable bytes per page after the page head, shared by leaves (key and reference) and nodes (key
  // and child page reference).
  const std::int32_t space = root->PageDataSize() - TVEZBTreePage::kHeadSize;
  const std::int32_t leaf_fit = space / entry_size;
  const std::int32_t node_fit = space / (key_size + TVEZBTreePage::kNodeReferenceSize);
  // Pages too small for two leaf entries or three node entries cannot form the levels below, so
  // the build refuses them.
  if (leaf_fit < 2 || node_fit < 3)
    throw EVEZException(kErrorInternalIndex, "Internal index error");
  // Everything fits in the root, which then stays a single leaf.
  if (count <= static_cast<std::size_t>(leaf_fit)) {
    for (std::size_t i = 0; i < count; ++i)
      std::memcpy(root->GetPKey(static_cast<std::int32_t>(i)),
                  base + static_cast<std::size_t>(order[i]) * entry_size,
                  static_cast<std::size_t>(entry_size));
    root->SetEntryCount(static_cast<std::int32_t>(count));
    root->MarkDirty();
    return;
  }
  // One level of pages over items spread evenly (every page then holds at
  // least half of what fits), linked left to right; item i is written by
  // put(page, slot, i). Returns each page's number and first item.
  struct TChild {
    std::int32_t PageNo;
    std::size_t FirstItem;
  };
  // Splits items as evenly as possible: with 250 items and a fit of 100 there are 3 pages, ending
  // at 250*1/3 = 83, 250*2/3 = 166 and 250, so they hold 83, 83 and 84 items.
  auto lay_level = [&](std::size_t items, std::int32_t fit, bool leaf, const auto& put) {
    const std::size_t pages = (items + static_cast<std::size_t>(fit) - 1) / fit;
    std::vector<TChild> made;
    made.reserve(pages);
    TVEZBTreePageHolder previous;
    std::size_t next = 0;
    for (std::size_t p = 0; p < pages; ++p) {
      const std::size_t end = items * (p + 1) / pages;
      // New pages come from the root page's AddIndexPage under the same session.
      TVEZBTreePageHolder page = root->AddIndexPage(session_id);
      page->SetIsLeaf(leaf);
      page->SetHasKeys(true);
      page->SetKeyPrefixSize(key_size);
      for (std::size_t i = next; i < end; ++i)
        put(*page, static_cast<std::int32_t>(i - next), i);
      page->SetEntryCount(static_cast<std::int32_t>(end - next));
      // Each page is linked to the one before it both ways, which the record-number walks and leaf
      // steps rely on.
      if (previous) {
        previous->SetRightPageNo(page->PageNo());
        page->SetLeftPageNo(previous->PageNo());
        previous->MarkDirty();
      }
      page->MarkDirty();
      // FirstItem is the page's first item in the level below, not yet in the sorted entries.
      made.push_back({page->PageNo(), next});
      previous = std::move(page);
      next = end;
    }
    return made;
  };
  // Returns the i-th entry in index order; the entries buffer is never reordered.
  auto sorted_entry = [&](std::size_t i) {
    return base + static_cast<std::size_t>(order[i]) * entry_size;
  };
  std::vector<TChild> level =
      lay_level(count, leaf_fit, true, [&](TVEZBTreePage& page, std::int32_t slot, std::size_t i) {
        std::memcpy(page.GetPKey(slot), sorted_entry(i), static_cast<std::size_t>(entry_size));
      });
  // A node entry: the first key below its child (zeros for the leftmost
  // child of a level, as a split leaves it) and the child's page number.
  auto put_child = [&](const std::vector<TChild>& children) {
    return [&children, &sorted_entry, key_size](TVEZBTreePage& page, std::int32_t slot,
                                                std::size_t i) {
      std::uint8_t* k = page.GetPKey(slot);
      if (i == 0)
        std::memset(k, 0, static_cast<std::size_t>(key_size));
      else
        std::memcpy(k, sorted_entry(children[i].FirstItem), static_cast<std::size_t>(key_size));
      // The child's page number is stored as a 32-bit little-endian value in the entry's reference
      // slot.
      PutLE<std::int32_t>(page.GetPReference(slot), children[i].PageNo);
    };
  };
  // Node levels are added until the top level fits in the root.
  while (level.size() > static_cast<std::size_t>(node_fit)) {
    std::vector<TChild> upper = lay_level(level.size(), node_fit, false, put_child(level));
    // Turns FirstItem from a child index into a sorted-entry index; for example, an upper page
    // starting at child 5 takes level[5].FirstItem, so its key is that leaf entry's key.
    for (TChild& c : upper)
      c.FirstItem = level[c.FirstItem].FirstItem;
    level = std::move(upper);
  }
  // The root, still a leaf up to here, becomes the node over the top level.
  root->SetIsLeaf(false);
  const auto put = put_child(level);
  for (std::size_t i = 0; i < level.size(); ++i)
    put(*root, static_cast<std::int32_t>(i), i);
  root->SetEntryCount(static_cast<std::int32_t>(level.size()));
  root->MarkDirty();
}

void TVEZBTreeRecordIndex::OpenIndex(const TVEZIndexDef& index_def) {
  ForgetScanResume();
  TVEZIndex::OpenIndex(index_def);
  LayoutKey();
}

void TVEZBTreeRecordIndex::DropIndex(std::int32_t session_id) {
  ForgetScanResume();
  // Frees every page under the root and then records that no tree exists, so later Root calls
  // throw.
  Root(session_id, 20119)->FreeAllPages(session_id, false);
  FIndexDef->RootPageNo = -1;
}

void TVEZBTreeRecordIndex::EmptyIndex(std::int32_t session_id) {
  ForgetScanResume();
  TVEZBTreePageHolder root = Root(session_id, 20120);
  // The root keeps its page number, so the definition's RootPageNo stays valid, and it starts
  // again as an empty root.
  root->FreeAllPages(session_id, true);
  root->InitAsRoot();
  root->MarkDirty();
}

void TVEZBTreeRecordIndex::AbandonTree() {
  ForgetScanResume();
  // Forgets the tree without freeing its pages.
  if (FIndexDef != nullptr) FIndexDef->RootPageNo = -1;
}

void TVEZBTreeRecordIndex::RebuildTemporaryIndex(TVEZCursor* cursor, bool free_old_tree) {
  if (free_old_tree)
    DropIndex(cursor != nullptr ? cursor->SessionID() : -2);
  else
    AbandonTree();
  // CreateIndex receives a copy of the current definition, whose root page is -1 after the drop or
  // abandon above.
  TVEZIndexDef own;
  own.Assign(*FIndexDef);
  CreateIndex(cursor, own);
}

// ---------------------------------------------------------------------------
// Navigation

std::unique_ptr<TVEZKeyPath> TVEZBTreeRecordIndex::CreateIndexPosition() {
  return std::make_unique<TVEZKeyPath>();
}

bool TVEZBTreeRecordIndex::GetIndexPosition(std::int32_t session_id, TVEZPageItemID record_id,
                                            const std::uint8_t* record, TVEZKeyPath& position) {
  // Root is fetched first, so a missing tree throws rather than reporting "not found".
  TVEZBTreePageHolder root = Root(session_id, 20124);
  position.Clear();
  const std::vector<std::uint8_t> key = ShortKey(record);
  std::uint8_t reference[kRefSize];
  record_id.Encode(reference);
  // Finds the exact entry by both key and reference; false when the record has no entry.
  return root->FindEntry(session_id, key.data(), reference, position);
}

std::int32_t TVEZBTreeRecordIndex::CompareRecordPositionsInIndex(const TVEZKeyPath& position1,
                                                                 const TVEZKeyPath& position2) {
  return position1.Compare(position2);
}

// Copies all references of the path's leaf into cache once and serves later lookups in that leaf
// from the copy. The copy is trusted while the same cache holds it, for the same index, root,
// table state and leaf page; only one cache holds a copy at a time.
TVEZPageItemID TVEZBTreeRecordIndex::CachedRecordIDAt(std::int32_t session_id,
                                                      const TVEZKeyPath& path,
                                                      TVEZIndexPositionCache& cache,
                                                      std::int32_t table_state) {
  if (path.Count == 0) throw EVEZException(20068, "Index error: invalid position");
  const TVEZKeyPathItem& item = path.Items[path.Count - 1];
  if (FLeafCopyHolder != &cache || cache.LeafIndexID != FIndexDef->ObjectID ||
      cache.LeafRootPageNo != FIndexDef->RootPageNo || cache.LeafTableState != table_state ||
      cache.LeafPageNo != item.PageNo) {
    // Marked invalid first, so an exception partway through never leaves a stale copy looking
    // valid.
    cache.LeafPageNo = -1;
    FLeafCopyHolder = nullptr;
    TVEZBTreePageHolder page = Page(session_id, item.PageNo);
    // A path ending on a node is not cached; the reference is read directly, which throws for a
    // bad entry.
    if (!page->IsLeaf()) return RecordIDAt(session_id, path);
    const std::int32_t count = page->EntryCount();
    cache.LeafReferences.resize(static_cast<std::size_t>(count) * kRefSize);
    for (std::int32_t i = 0; i < count; ++i)
      std::memcpy(cache.LeafReferences.data() + static_cast<std::size_t>(i) * kRefSize,
                  page->GetPReference(i), kRefSize);
    cache.LeafIndexID = FIndexDef->ObjectID;
    cache.LeafRootPageNo = FIndexDef->RootPageNo;
    cache.LeafTableState = table_state;
    cache.LeafPageNo = item.PageNo;
    FLeafCopyHolder = &cache;
  }
  const auto count = static_cast<std::int32_t>(cache.LeafReferences.size() / kRefSize);
  if (item.EntryNo < 0 || item.EntryNo >= count)
    throw EVEZException(20068, "Index error: invalid position");
  // The entry number is checked against the copied count, not the live page.
  return TVEZPageItemID::Decode(cache.LeafReferences.data() +
                                static_cast<std::size_t>(item.EntryNo) * kRefSize);
}

void TVEZBTreeRecordIndex::ReadEntry(std::int32_t session_id, TVEZNavigationInfo& info,
                                     const TVEZKeyPath& path, TVEZIndexPositionCache* cache,
                                     std::int32_t table_state) {
  // Any grmCurrent read needs the record ID first; the leaf copy is used only when a cache is
  // given.
  info.RecordID = cache != nullptr ? CachedRecordIDAt(session_id, path, *cache, table_state)
                                   : RecordIDAt(session_id, path);
  info.FirstPosition = false;
  info.LastPosition = false;
  const TVEZGetRecordMode mode = info.GetRecordMode;
  // The record manager reads the record at RecordID; the caller's mode is put back afterwards,
  // even when the read throws.
  info.GetRecordMode = grmCurrent;
  info.GetRecordResult = grrOK;
  try {
    FIndexManager->RecordManager()->GetRecordBuffer(session_id, info);
  } catch (...) {
    info.GetRecordMode = mode;
    throw;
  }
  info.GetRecordMode = mode;
  // Keeps the position of the record just read, so the next move from it can skip the walk from
  // the root.
  if (cache != nullptr) {
    cache->IndexID = FIndexDef->ObjectID;
    cache->TableState = table_state;
    cache->RecordID = info.RecordID;
    cache->Position->Assign(path);
  }
}

void TVEZBTreeRecordIndex::GetRecordBuffer(std::int32_t session_id, TVEZNavigationInfo& info,
                                           TVEZIndexPositionCache* cache,
                                           std::int32_t table_state) {
  // An index only steps from a known place, so grmCurrent is rejected here.
  if (info.GetRecordMode == grmCurrent)
    throw EVEZException(20053, "Invalid 'get record' mode for index: grmCurrent");
  if (FIndexDef == nullptr || FIndexDef->RootPageNo == -1)
    throw EVEZException(20123, "Invalid page number");
  // A member path reused across calls to avoid allocating one on every move.
  TVEZKeyPath& path = FMovePath;
  path.Clear();
  path.PositionType = kppUnknown;
  path.IndexState = 0;
  bool positioned = false;
  bool stepped = true;
  if (info.FirstPosition) {
    positioned = Root(session_id, 20123)->GetFirstPosition(session_id, path);
  } else if (info.LastPosition) {
    positioned = Root(session_id, 20123)->GetLastPosition(session_id, path);
  } else {
    // A position kept from the last move under the same table state needs no
    // walk from the root: the step reads only the pages it moves onto.
    if (cache != nullptr && cache->IndexID == FIndexDef->ObjectID &&
        cache->RecordID == info.RecordID && cache->TableState == table_state) {
      path.Assign(*cache->Position);
      positioned = true;
    } else {
      // Otherwise the record's entry is found by its key and reference.
      positioned = GetIndexPosition(session_id, info.RecordID, info.RecordBuffer, path);
    }
    if (positioned) {
      stepped = info.GetRecordMode == grmNext ? GotoNextPosition(session_id, path)
                                              : GotoPriorPosition(session_id, path);
    }
  }
  // Reached when the index is empty or the record has no entry.
  if (!positioned) {
    info.GetRecordResult = grrError;
    return;
  }
  // On running off an end, the flags are set so that the next call starts from that end: EOF sets
  // LastPosition and BOF sets FirstPosition.
  if (!stepped) {
    const bool forward = info.GetRecordMode == grmNext;
    info.GetRecordResult = forward ? grrEOF : grrBOF;
    info.FirstPosition = !forward;
    info.LastPosition = forward;
    return;
  }
  ReadEntry(session_id, info, path, cache, table_state);
}

void TVEZBTreeRecordIndex::GetClosestRecordBuffer(std::int32_t session_id, TVEZNavigationInfo& info,
                                                  TVEZIndexPositionCache* cache,
                                                  std::int32_t table_state) {
  // Finds the nearest entry strictly past the record's key in the move direction, so entries with
  // an equal key are skipped.
  TVEZBTreePageHolder root = Root(session_id, 20293);
  const std::vector<std::uint8_t> key = ShortKey(info.RecordBuffer);
  const bool forward = info.GetRecordMode == grmNext;
  TVEZKeyPath path;
  const bool found =
      root->FindByCondition(session_id, forward, key.data(), forward ? scGreater : scLower, path);
  root.reset();
  if (!found) {
    info.GetRecordResult = forward ? grrEOF : grrBOF;
    info.FirstPosition = !forward;
    info.LastPosition = forward;
    return;
  }
  ReadEntry(session_id, info, path, cache, table_state);
}

// ---------------------------------------------------------------------------
// Record numbers

std::int64_t TVEZBTreeRecordIndex::GetRecNoByRecordID(std::int32_t session_id,
                                                      TVEZPageItemID record_id,
                                                      const std::uint8_t* record) {
  TVEZKeyPath path;
  // Counts the entry's place in its leaf plus every entry in the leaves to its left, found by
  // following left links. For example, entry number 4 with two left leaves of 80 and 90 entries
  // gives 5 + 170 = 175; the result is -1 when the record has no entry.
  if (!GetIndexPosition(session_id, record_id, record, path)) return -1;
  const TVEZKeyPathItem& leaf = path.Items[path.Count - 1];
  std::int64_t rec_no = leaf.EntryNo + 1;
  std::int32_t left = Page(session_id, leaf.PageNo)->LeftPageNo();
  while (left != -1) {
    TVEZBTreePageHolder page = Page(session_id, left);
    rec_no += page->EntryCount();
    left = page->LeftPageNo();
  }
  return rec_no;
}

TVEZPageItemID TVEZBTreeRecordIndex::GetRecordIDByRecNo(std::int32_t session_id,
                                                        std::int64_t rec_no) {
  TVEZKeyPath path;
  // Starts at the first leaf and walks right, subtracting each page's entry count.
  if (!Root(session_id, 20121)->GetFirstPosition(session_id, path))
    throw EVEZException(20074, "Cannot retrieve record from empty index");
  if (rec_no < 1) throw EVEZException(20075, "Cannot set RecNo greater than RecordCount");
  std::int64_t before = 0;
  std::int32_t page_no = path.Items[path.Count - 1].PageNo;
  while (page_no != -1) {
    TVEZBTreePageHolder page = Page(session_id, page_no);
    // For example, rec_no 175 with leaves of 80 and 90 entries: before is 170 at the third leaf,
    // so entry 4 is read.
    if (rec_no <= before + page->EntryCount()) {
      const auto entry = static_cast<std::int32_t>(rec_no - before - 1);
      return TVEZPageItemID::Decode(page->GetPReference(entry));
    }
    before += page->EntryCount();
    page_no = page->RightPageNo();
  }
  throw EVEZException(20075, "Cannot set RecNo greater than RecordCount");
}

void TVEZBTreeRecordIndex::GetRecordIDByIndexPosition(std::int32_t session_id,
                                                      const TVEZKeyPath& position,
                                                      TVEZPageItemID& record_id) {
  // Walks from the root along the stored entry numbers only; the stored page numbers are ignored,
  // and every level is checked against the live page.
  if (position.Count == 0) throw EVEZException(20068, "Index error: invalid position");
  TVEZBTreePageHolder page = Root(session_id, 20124);
  for (std::int32_t level = 0; level < position.Count; ++level) {
    const std::int32_t entry = position.Items[level].EntryNo;
    if (entry < 0 || entry >= page->EntryCount())
      throw EVEZException(20068, "Index error: invalid position");
    if (level == position.Count - 1) {
      if (!page->IsLeaf()) throw EVEZException(20068, "Index error: invalid position");
      record_id = TVEZPageItemID::Decode(page->GetPReference(entry));
      return;
    }
    if (page->IsLeaf()) throw EVEZException(20068, "Index error: invalid position");
    const std::int32_t child = page->ChildPageNo(entry);
    page.reset();
    page = Page(session_id, child);
  }
}

std::int32_t TVEZBTreeRecordIndex::GetEntrySize() {
  // Key plus the reference size set by LayoutKey.
  return FKeyRef.ShortKeySize() + FKeyRef.ReferenceSize();
}

std::int32_t TVEZBTreeRecordIndex::GetMaxEntriesPerPage() {
  return Pages()->PageDataSize() / (FKeyRef.ShortKeySize() + 4);
}

// ---------------------------------------------------------------------------
// Distinct

void TVEZBTreeRecordIndex::ApplyDistinctToRecordBitmap(std::int32_t session_id,
                                                       TVEZRecordBitmap& bitmap,
                                                       std::int32_t distinct_field_count) {
  // Compares only the first distinct_field_count parts for the whole walk, restored on exit.
  TCompareScope scope(FKeyRef, distinct_field_count);
  TVEZKeyPath path;
  // An empty index hides nothing.
  if (!Root(session_id, 20121)->GetFirstPosition(session_id, path)) return;
  const auto key_size = static_cast<std::size_t>(std::max(FKeyRef.ShortKeySize(), 1));
  std::vector<std::uint8_t> kept_key(key_size), entry_key(key_size);
  std::uint8_t kept_ref[kRefSize] = {}, entry_ref[kRefSize] = {};
  bool have_kept = false;
  // Walks every entry in index order; a visible entry whose leading parts equal those of the last
  // kept visible entry is hidden. For example, visible keys A1, A1, B2 with one distinct part hide
  // the second A1.
  do {
    {
      const TVEZKeyPathItem& leaf = path.Items[path.Count - 1];
      TVEZBTreePageHolder page = Page(session_id, leaf.PageNo);
      std::memcpy(entry_key.data(), page->GetPKey(leaf.EntryNo),
                  static_cast<std::size_t>(FKeyRef.ShortKeySize()));
      std::memcpy(entry_ref, page->GetPReference(leaf.EntryNo), kRefSize);
    }
    // In a do-while, continue still evaluates the loop condition, so the walk advances past an
    // invisible entry.
    if (!bitmap.IsRecordVisible(FIndexDef->ObjectID, path)) continue;
    if (have_kept && FKeyRef.CompareShortKeys(entry_key.data(), kept_key.data(), true, session_id,
                                              entry_ref, kept_ref) == 0) {
      bitmap.HideRecord(FIndexDef->ObjectID, path);
      continue;
    }
    // Hidden entries never replace the kept key, so a run of equal prefixes compares against its
    // first visible entry.
    kept_key = entry_key;
    std::memcpy(kept_ref, entry_ref, kRefSize);
    have_kept = true;
  } while (GotoNextPosition(session_id, path));
}

// ---------------------------------------------------------------------------
// Range scans

std::unique_ptr<TVEZIndexSearchInfo> TVEZBTreeRecordIndex::CreateSearchInfo() {
  return std::make_unique<TVEZBTreeSearchInfo>();
}

bool TVEZBTreeRecordIndex::PositionAtScanStart(std::int32_t session_id, bool restart,
                                               bool go_forward,
                                               const TVEZScanSearchCondition* condition,
                                               const std::uint8_t* record, TVEZPageItemID record_id,
                                               TVEZBTreeSearchInfo& info) {
  info.Position.Clear();
  // Without a condition, a restart starts at the first or last entry, and a continuing scan starts
  // at the current record's own entry.
  if (condition == nullptr) {
    if (!restart) return GetIndexPosition(session_id, record_id, record, info.Position);
    TVEZBTreePageHolder root = Root(session_id, go_forward ? 20121 : 20122);
    return go_forward ? root->GetFirstPosition(session_id, info.Position)
                      : root->GetLastPosition(session_id, info.Position);
  }
  bool found = false;
  {
    // The compare is narrowed to the condition's parts (and partial lengths) only while the first
    // match is found.
    TCompareScope scope(FKeyRef, condition->KeyFieldCount, condition->KeyRecordBuffer,
                        condition->PartialCompare);
    const std::vector<std::uint8_t> key = ShortKey(condition->KeyRecordBuffer);
    found = Root(session_id, 20121)
                ->FindByCondition(session_id, go_forward, key.data(), condition->Condition,
                                  info.Position);
  }
  // A restart starts on the match itself; a continuing scan also needs the current record's place.
  if (!found || restart) return found;
  TVEZKeyPath current;
  if (!GetIndexPosition(session_id, record_id, record, current)) return false;
  const std::int32_t order = current.Compare(info.Position);
  if (go_forward ? order < 0 : order > 0) {
    // The current record lies before the first match: step back once so the
    // scan's step lands on that match.
    return go_forward ? GotoPriorPosition(session_id, info.Position)
                      : GotoNextPosition(session_id, info.Position);
  }
  // Otherwise the current record already lies at or past the first match, and the scan continues
  // from it.
  info.Position.Assign(current);
  return true;
}

// The end is the last matching entry in the scan direction, found by searching from the opposite
// side; the partial flag always comes from the start condition.
bool TVEZBTreeRecordIndex::PositionAtScanEnd(std::int32_t session_id, bool go_forward,
                                             const TVEZScanSearchCondition* start_condition,
                                             const TVEZScanSearchCondition* end_condition,
                                             TVEZBTreeSearchInfo& info) {
  info.EndPosition.reset();
  // With no start condition the scan has no end position and runs to the end of the index.
  if (start_condition == nullptr) return true;
  const TVEZScanSearchCondition& bound =
      end_condition != nullptr ? *end_condition : *start_condition;
  TCompareScope scope(FKeyRef, bound.KeyFieldCount, bound.KeyRecordBuffer,
                      start_condition->PartialCompare);
  const std::vector<std::uint8_t> key = ShortKey(bound.KeyRecordBuffer);
  info.EndPosition = std::make_unique<TVEZKeyPath>();
  return Root(session_id, 20122)
      ->FindByCondition(session_id, !go_forward, key.data(), bound.Condition, *info.EndPosition);
}

void TVEZBTreeRecordIndex::RememberEntry(std::int32_t session_id, TVEZBTreeSearchInfo& info) {
  // Keeps the current entry's key and reference and the table state, so Reseek can find the place
  // again by content after the tree changes.
  const TVEZKeyPathItem& leaf = info.Position.Items[info.Position.Count - 1];
  {
    TVEZBTreePageHolder page = Page(session_id, leaf.PageNo);
    info.Key.assign(page->GetPKey(leaf.EntryNo),
                    page->GetPKey(leaf.EntryNo) + FKeyRef.ShortKeySize());
    std::memcpy(info.Reference, page->GetPReference(leaf.EntryNo), kRefSize);
  }
  info.TableState = CurrentTableState();
  info.Record.clear();
  // With cut key parts the short key alone cannot place the entry, so the full record is kept too;
  // a failed read leaves it empty, and Reseek then gives up.
  if (!FKeyRef.HasTruncatedParts()) return;
  TVEZKeyRecordSource& table = *FIndexManager->KeyRecordSource();
  info.Record.resize(static_cast<std::size_t>(std::max(table.GetMemoryRecordBufferSize(), 1)));
  if (table.ReadRecord(session_id, TVEZPageItemID::Decode(info.Reference), info.Record.data()) !=
      grrOK)
    info.Record.clear();
}

// Finds the first entry past the remembered one in the scan direction, by content, after the table
// has changed.
bool TVEZBTreeRecordIndex::Reseek(std::int32_t session_id, bool go_forward,
                                  TVEZBTreeSearchInfo& info) {
  // Cut key parts are decided on the record as it was when it was returned
  // (the key ref reads the search key's full values from it).
  if (FKeyRef.HasTruncatedParts()) {
    if (info.Record.empty()) return false;
    FKeyRef.MakeShortKeyFromRecordBuffer(info.Record.data(), info.Key.data());
  }
  // The entries stand in (key, reference) order: find the first one after
  // the entry last returned (or the last one before it, going backward).
  TVEZKeyPath path;
  {
    TVEZBTreePageHolder root = Root(session_id, 20121);
    // Lands on the first entry with an equal or greater key going forward (equal or lower going
    // backward).
    if (!root->FindByCondition(session_id, go_forward, info.Key.data(),
                               go_forward ? scGreaterEqual : scLowerEqual, path))
      return false;
  }
  std::vector<std::uint8_t> key(info.Key.size());
  std::uint8_t reference[kRefSize];
  // Skips entries with the remembered key whose reference is not past the remembered one. For
  // example, with remembered key 7 and reference (2,1), and entries 7/(1,9), 7/(2,1), 7/(3,0), it
  // stops on 7/(3,0).
  for (;;) {
    {
      const TVEZKeyPathItem& leaf = path.Items[path.Count - 1];
      TVEZBTreePageHolder page = Page(session_id, leaf.PageNo);
      std::memcpy(key.data(), page->GetPKey(leaf.EntryNo), key.size());
      std::memcpy(reference, page->GetPReference(leaf.EntryNo), kRefSize);
    }
    const bool same_key = FKeyRef.CompareShortKeys(info.Key.data(), key.data(), true, session_id,
                                                   nullptr, reference) == 0;
    const std::int32_t by_ref =
        TVEZBTreeKeyRef::CompareReferences(reference, info.Reference, kRefSize);
    if (!same_key || (go_forward ? by_ref > 0 : by_ref < 0)) break;
    if (!(go_forward ? GotoNextPosition(session_id, path) : GotoPriorPosition(session_id, path)))
      return false;
  }
  info.Position.Assign(path);
  return true;
}

// Packs both bounds into bytes so that two scans can be tested for the same bounds with a plain
// compare: 0 for an absent bound; otherwise 1, the condition code, 4 bytes of field count and the
// short key. With a 12-byte key and both bounds present, that is 36 bytes. Returns false when
// bounds cannot be packed this way.
bool TVEZBTreeRecordIndex::ScanBounds(const TVEZScanSearchCondition* start_condition,
                                      const TVEZScanSearchCondition* end_condition,
                                      std::vector<std::uint8_t>& bounds) {
  bounds.clear();
  if (FKeyRef.HasTruncatedParts()) return false;
  for (const TVEZScanSearchCondition* condition : {start_condition, end_condition}) {
    if (condition == nullptr) {
      bounds.push_back(0);
      continue;
    }
    if (condition->PartialCompare || condition->KeyRecordBuffer == nullptr) return false;
    bounds.push_back(1);
    bounds.push_back(static_cast<std::uint8_t>(condition->Condition));
    std::uint8_t count[4];
    // The field count is copied in host byte order; the bytes are only compared with other bounds
    // packed by this same method.
    std::memcpy(count, &condition->KeyFieldCount, sizeof count);
    bounds.insert(bounds.end(), count, count + sizeof count);
    const std::size_t at = bounds.size();
    bounds.resize(at + static_cast<std::size_t>(std::max(FKeyRef.ShortKeySize(), 1)));
    FKeyRef.MakeShortKeyFromRecordBuffer(condition->KeyRecordBuffer, bounds.data() + at);
  }
  return true;
}

// Paths match only if every level has the same page, entry number and entry count.
bool TVEZBTreeRecordIndex::SamePath(const TVEZKeyPath& a, const TVEZKeyPath& b) {
  if (a.Count != b.Count) return false;
  for (std::int32_t i = 0; i < a.Count; ++i) {
    if (a.Items[i].PageNo != b.Items[i].PageNo || a.Items[i].EntryNo != b.Items[i].EntryNo ||
        a.Items[i].EntryCount != b.Items[i].EntryCount)
      return false;
  }
  return true;
}

// True only if the leaf entry still exists, its page has the entry count the path recorded, and
// the entry holds the given reference.
bool TVEZBTreeRecordIndex::EntryHolds(std::int32_t session_id, const TVEZKeyPath& path,
                                      const std::uint8_t* reference) {
  if (path.Count == 0) return false;
  const TVEZKeyPathItem& leaf = path.Items[path.Count - 1];
  TVEZBTreePageHolder page = Page(session_id, leaf.PageNo);
  return page->IsLeaf() && leaf.EntryNo >= 0 && leaf.EntryNo < page->EntryCount() &&
         leaf.EntryCount == page->EntryCount() &&
         std::memcmp(page->GetPReference(leaf.EntryNo), reference, kRefSize) == 0;
}

// Lets a search info that has not started yet continue from where this index's last scan stopped,
// if it has the same session, direction, root, table state and packed bounds and was stopped on
// record_id. The end position must exist exactly when a start condition is given.
bool TVEZBTreeRecordIndex::ResumeScan(std::int32_t session_id, bool go_forward,
                                      const TVEZScanSearchCondition* start_condition,
                                      const TVEZScanSearchCondition* end_condition,
                                      TVEZPageItemID record_id, TVEZBTreeSearchInfo& info) {
  TScanResume& resume = FScanResume;
  if (!resume.Valid || resume.SessionID != session_id || resume.GoForward != go_forward ||
      FIndexDef == nullptr || resume.RootPageNo != FIndexDef->RootPageNo ||
      resume.TableState != CurrentTableState() ||
      !(TVEZPageItemID::Decode(resume.Reference) == record_id) ||
      resume.HasEnd != (start_condition != nullptr))
    return false;
  std::vector<std::uint8_t>& bounds = FScanBoundsScratch;
  // A member buffer is reused so each resume attempt does not allocate.
  if (!ScanBounds(start_condition, end_condition, bounds) || bounds != resume.Bounds) return false;
  // The state stamp may repeat after a rollback: the entries themselves must
  // still stand where they stood.
  if (!EntryHolds(session_id, resume.Position, resume.Reference)) return false;
  if (resume.HasEnd && !EntryHolds(session_id, resume.EndPosition, resume.EndReference))
    return false;
  info.Position.Assign(resume.Position);
  // The place is current: no reseek before the step.
  info.TableState = resume.TableState;
  if (resume.HasEnd) {
    if (info.EndPosition == nullptr) info.EndPosition = std::make_unique<TVEZKeyPath>();
    info.EndPosition->Assign(resume.EndPosition);
  } else {
    info.EndPosition.reset();
  }
  return true;
}

void TVEZBTreeRecordIndex::KeepScanResume(std::int32_t session_id, bool go_forward,
                                          const TVEZScanSearchCondition* start_condition,
                                          const TVEZScanSearchCondition* end_condition,
                                          const TVEZBTreeSearchInfo& info) {
  TScanResume& resume = FScanResume;
  // A resumed scan keeps its end: the entry there was read when it was kept.
  const bool same_end = resume.Valid && resume.HasEnd && info.EndPosition != nullptr &&
                        FIndexDef != nullptr && resume.RootPageNo == FIndexDef->RootPageNo &&
                        resume.SessionID == session_id && resume.TableState == info.TableState &&
                        SamePath(resume.EndPosition, *info.EndPosition);
  resume.Valid = false;
  // The kept place is dropped first and stays dropped on any early return, so a stale place is
  // never resumed.
  if (FIndexDef == nullptr || (start_condition != nullptr) != (info.EndPosition != nullptr)) return;
  if (!ScanBounds(start_condition, end_condition, resume.Bounds)) return;
  // The reference at the end entry is stored so that ResumeScan can check the end still stands
  // there.
  if (info.EndPosition != nullptr && !same_end) {
    const TVEZKeyPath& end = *info.EndPosition;
    if (end.Count == 0) return;
    const TVEZKeyPathItem& leaf = end.Items[end.Count - 1];
    TVEZBTreePageHolder page = Page(session_id, leaf.PageNo);
    if (!page->IsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= page->EntryCount()) return;
    std::memcpy(resume.EndReference, page->GetPReference(leaf.EntryNo), kRefSize);
    resume.EndPosition.Assign(end);
  }
  resume.HasEnd = info.EndPosition != nullptr;
  resume.SessionID = session_id;
  resume.TableState = info.TableState;
  resume.RootPageNo = FIndexDef->RootPageNo;
  resume.GoForward = go_forward;
  std::memcpy(resume.Reference, info.Reference, kRefSize);
  resume.Position.Assign(info.Position);
  resume.Valid = true;
}

// Order on each call: resume or position at the start and end, or reseek after a table change;
// then step once unless this is a restart or a reseek already moved; then check the end bound,
// remember the entry and keep the place for resuming.
bool TVEZBTreeRecordIndex::FindRecord(std::int32_t session_id, bool restart, bool go_forward,
                                      const TVEZScanSearchCondition* start_condition,
                                      const TVEZScanSearchCondition* end_condition,
                                      std::uint8_t* record, TVEZPageItemID& record_id,
                                      TVEZIndexSearchInfo* search_info) {
  auto* info = dynamic_cast<TVEZBTreeSearchInfo*>(search_info);
  if (info == nullptr) throw EVEZException(20077, "Pointer is nil");
  // A restart is allowed only on a search info that has not started yet.
  if (restart && info->Started) throw EVEZException(20078, "Index error: invalid params");
  bool stepped_already = false;
  const bool resumed =
      !restart && !info->Started &&
      ResumeScan(session_id, go_forward, start_condition, end_condition, record_id, *info);
  // A fresh scan positions itself; a restart stays on the first match, while a continuing start is
  // stepped below.
  if (!resumed && (restart || !info->Started)) {
    if (!PositionAtScanStart(session_id, restart, go_forward, start_condition, record, record_id,
                             *info))
      return false;
    if (!PositionAtScanEnd(session_id, go_forward, start_condition, end_condition, *info))
      return false;
  } else if (info->TableState != CurrentTableState()) {
    // The pages may have split or merged since the last step: the paths
    // name old places. Find the place again by content, and the end too.
    if (!Reseek(session_id, go_forward, *info)) return false;
    if (!PositionAtScanEnd(session_id, go_forward, start_condition, end_condition, *info))
      return false;
    // Reseek already moved past the last returned entry, so stepping again would skip one.
    stepped_already = true;
  }
  if (!restart && !stepped_already) {
    if (!(go_forward ? GotoNextPosition(session_id, info->Position)
                     : GotoPriorPosition(session_id, info->Position)))
      return false;
  }
  // Stops once the step passes the end entry; the end entry itself is still returned.
  if (info->EndPosition != nullptr) {
    const std::int32_t order = info->Position.Compare(*info->EndPosition);
    if (go_forward ? order > 0 : order < 0) return false;
  }
  RememberEntry(session_id, *info);
  record_id = TVEZPageItemID::Decode(info->Reference);
  info->Started = true;
  KeepScanResume(session_id, go_forward, start_condition, end_condition, *info);
  return true;
}

std::int32_t TVEZBTreeRecordIndex::CompareRecordBuffersByIndex(const std::uint8_t* record1,
                                                               const std::uint8_t* record2,
                                                               std::int32_t index_field_count) {
  // Full keys are built, and the comparison then covers only index_field_count leading parts.
  const auto size = static_cast<std::size_t>(std::max(FKeyRef.FullKeySize(), 1));
  std::vector<std::uint8_t> key1(size), key2(size);
  FKeyRef.MakeFullKeyFromRecordBuffer(record1, key1.data());
  FKeyRef.MakeFullKeyFromRecordBuffer(record2, key2.data());
  TCompareScope scope(FKeyRef, index_field_count);
  return FKeyRef.CompareFullKeys(key1.data(), key2.data());
}

std::int32_t TVEZBTreeRecordIndex::CompareConditions(const TVEZScanSearchCondition& condition1,
                                                     const TVEZScanSearchCondition& condition2) {
  // Orders a lower bound before an upper one; two bounds of the same kind compare as 0.
  const auto lower = [](TVEZSearchCondition c) { return c == scGreater || c == scGreaterEqual; };
  const auto upper = [](TVEZSearchCondition c) { return c == scLower || c == scLowerEqual; };
  if (lower(condition1.Condition) && upper(condition2.Condition)) return -1;
  if (upper(condition1.Condition) && lower(condition2.Condition)) return 1;
  return 0;
}

std::int64_t TVEZBTreeRecordIndex::GetApproxRangeRecordCount(
    std::int32_t session_id, std::int64_t table_record_count,
    const TVEZScanSearchCondition* condition1, const TVEZScanSearchCondition* condition2) {
  TVEZBTreePageHolder root = Root(session_id, 20125);
  // Root is fetched first, so a missing tree throws; otherwise both bounds are needed for any
  // estimate.
  if (condition1 == nullptr || condition2 == nullptr) return 0;
  const bool first_is_low = CompareConditions(*condition1, *condition2) < 0;
  const TVEZScanSearchCondition& low = first_is_low ? *condition1 : *condition2;
  const TVEZScanSearchCondition& high = first_is_low ? *condition2 : *condition1;
  // Both searches compare over the low bound's field count.
  TCompareScope scope(FKeyRef, low.KeyFieldCount);
  TVEZKeyPath path;
  std::vector<std::uint8_t> key = ShortKey(low.KeyRecordBuffer);
  if (!root->FindByCondition(session_id, true, key.data(), low.Condition, path)) return 0;
  const double f1 = path.GetApproxRecNoInPercents();
  key = ShortKey(high.KeyRecordBuffer);
  path.Clear();
  if (!root->FindByCondition(session_id, false, key.data(), high.Condition, path)) return 0;
  const double f2 = path.GetApproxRecNoInPercents();
  // The estimate is the difference of the two approximate positions times table_record_count,
  // rounded to the nearest whole number.
  const double estimate = std::nearbyint((f2 - f1) * static_cast<double>(table_record_count));
  // Zero, negative and NaN estimates all return 0; the result never exceeds table_record_count.
  if (!(estimate > 0)) return 0;
  if (estimate >= static_cast<double>(table_record_count)) return table_record_count;
  return static_cast<std::int64_t>(estimate);
}

// ---------------------------------------------------------------------------
// Keeping in step with the records

bool TVEZBTreeRecordIndex::CanInsertRecord(std::int32_t session_id, const std::uint8_t* record) {
  TVEZBTreePageHolder root = Root(session_id, 20126);
  // Root is fetched first, so a missing tree throws even for a non-unique index; a unique or
  // primary index refuses a key that already has an entry.
  if (!FIndexDef->Primary && !FIndexDef->Unique) return true;
  const std::vector<std::uint8_t> key = ShortKey(record);
  TVEZKeyPath path;
  return !root->FindByCondition(session_id, true, key.data(), scEqual, path);
}

bool TVEZBTreeRecordIndex::CanUpdateRecord(std::int32_t session_id, const std::uint8_t* old_record,
                                           const std::uint8_t* new_record) {
  // An update that keeps every key part equal keeps its own entry and cannot collide with another.
  if (CompareRecordBuffersByIndex(old_record, new_record, FKeyRef.PartCount()) == 0) return true;
  return CanInsertRecord(session_id, new_record);
}

void TVEZBTreeRecordIndex::InsertRecord(TVEZCursor& cursor) {
  InsertEntry(cursor.SessionID(), cursor.CurrentRecordBuffer, cursor.CurrentRecordID);
}

void TVEZBTreeRecordIndex::DeleteRecord(TVEZCursor& cursor) {
  // Deleting an entry shifts the entries after it, so the kept scan place is dropped.
  ForgetScanResume();
  const std::int32_t session_id = cursor.SessionID();
  const std::vector<std::uint8_t> key = ShortKey(cursor.CurrentRecordBuffer);
  std::uint8_t reference[kRefSize];
  cursor.CurrentRecordID.Encode(reference);
  TVEZKeyPath path;
  // The entry is found by the current key and reference; if it is missing, an error is raised.
  if (!Root(session_id, 20127)->DeleteLeafEntry(session_id, key.data(), reference, path))
    throw EVEZException(20027, "Index error: cannot delete entry. Entry not found");
}

void TVEZBTreeRecordIndex::UpdateRecord(TVEZCursor& cursor, bool before_new_record_is_stored) {
  ForgetScanResume();
  // When the key is unchanged the entry stays where it is.
  if (CompareRecordBuffersByIndex(cursor.EditRecordBuffer, cursor.CurrentRecordBuffer,
                                  FKeyRef.PartCount()) == 0)
    return;
  const std::int32_t session_id = cursor.SessionID();
  // The call made after storing inserts an entry for CurrentRecordBuffer; the call made before
  // removes the entry built from EditRecordBuffer, so a key change takes one call of each kind.
  if (!before_new_record_is_stored) {
    InsertEntry(session_id, cursor.CurrentRecordBuffer, cursor.CurrentRecordID);
    return;
  }
  const std::vector<std::uint8_t> key = ShortKey(cursor.EditRecordBuffer);
  std::uint8_t reference[kRefSize];
  cursor.CurrentRecordID.Encode(reference);
  TVEZKeyPath path;
  if (!Root(session_id, 20127)->DeleteLeafEntry(session_id, key.data(), reference, path))
    throw EVEZException(20250, "Index error: cannot delete entry. Entry not found");
}

}  // namespace vez
