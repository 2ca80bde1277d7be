// The search engine of TVEZTableData: moves of restricted views, Locate,
// FindKey, record numbers and counts, the record bitmaps behind them, and
// where a record change leaves the cursor and its bitmap. It talks to the
// indexes through TVEZIndex only.
//
// One search: the cursor's restrictions (and the search's own expression or
// key condition) become a scan-condition array; expression items offer index
// conditions for their parts; conditions on one index are merged; one
// condition (or a pair forming a range) is chosen to drive an index scan, or
// none for a walk of the table; the chosen conditions leave their
// expressions for the scan and go back afterwards, also on failure. Every
// candidate is tested against every item that was not chosen.
//
// A record bitmap is complete (Active) only after a pass that saw every
// record of the view; an Unusable() bitmap (a record beyond its bits) is
// never marked complete, and counts and record numbers then walk the view.
//
// Thread safety: the table data's lock is held throughout (taken here, or by
// the cursor around GetRecordBuffer).
#include <algorithm>
#include <cstring>
#include <limits>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZMemoryManager.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/storage/VEZBaseExpression.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDatabaseData.h"
#include "dbengine/storage/VEZIndexManager.h"
#include "dbengine/storage/VEZKeyPath.h"
#include "dbengine/storage/VEZPageManager.h"
#include "dbengine/storage/VEZRecordBitmap.h"
#include "dbengine/storage/VEZScanConditionOptimizer.h"
#include "dbengine/storage/VEZScanSearchCondition.h"
#include "dbengine/storage/VEZScratchRecordBuffer.h"
#include "dbengine/storage/VEZTableData.h"
#include "platform/core/Invariant.h"

namespace vez {

namespace {

// A record buffer of the table from the engine memory manager, freed at scope end.
class TRecordScratch {
 public:
  // Allocates at least one byte, so a size of zero or less still yields a block that Get can hand
  // out and the destructor can free.
  explicit TRecordScratch(std::int32_t size)
      : FBuffer(static_cast<std::uint8_t*>(MemoryManager().AllocMem(std::max(size, 1)))) {}
  // Frees the block on every exit path of the scope that owns it, including a search that throws.
  ~TRecordScratch() {
    try {
      MemoryManager().FreeMem(FBuffer);
    } catch (...) {
      // A damaged block is reported by the allocator; a release cannot pass it on.
    }
  }
  TRecordScratch(const TRecordScratch&) = delete;
  TRecordScratch& operator=(const TRecordScratch&) = delete;
  // The pointer is valid only while this object lives; callers must not keep it past their scope.
  std::uint8_t* Get() const { return FBuffer; }

 private:
  std::uint8_t* FBuffer;
};

// The cursor's position, put back when the scope ends unless Keep() was called.
class TPositionKeeper {
 public:
  // Saves the position when the object is built, so everything the scope does to the cursor can be
  // undone by the destructor.
  explicit TPositionKeeper(TVEZCursor& cursor)
      : FCursor(cursor), FPosition(cursor.SavePosition()) {}
  // Puts the cursor back unless Keep was called, then always frees the saved position, so a failed
  // or unsuccessful search leaves the cursor where it started.
  ~TPositionKeeper() {
    if (FRestore) FCursor.RestorePosition(FPosition);
    try {
      FCursor.FreePosition(FPosition);
    } catch (...) {
      // As for scratch buffers: a release cannot pass an error on.
    }
  }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;
  // Called after a successful search so the cursor stays on the record that was found.
  void Keep() { FRestore = false; }

 private:
  TVEZCursor& FCursor;
  // Handle returned by SavePosition; it is owned here and released only by FreePosition in the
  // destructor.
  void* FPosition;
  bool FRestore = true;
};

// The chosen conditions out of their expressions for a scope.
class TExtractedConditions {
 public:
  // Takes the chosen conditions (numbers no and end_no, either may be -1) out of their expressions
  // for the scan. The destructor puts them back, so the array is whole again even when the scan
  // throws.
  TExtractedConditions(TVEZScanSearchConditionArray& array, std::int32_t no, std::int32_t end_no)
      : FArray(array), FNo(no), FEndNo(end_no) {
    FArray.ExtractChosenConditionsFromExpressions(FNo, FEndNo);
  }
  ~TExtractedConditions() {
    try {
      FArray.ReturnExtractedConditionsToExpressions(FNo, FEndNo);
    } catch (...) {
      // Putting nodes back only appends pointers; the first error is the one reported.
    }
  }
  TExtractedConditions(const TExtractedConditions&) = delete;
  TExtractedConditions& operator=(const TExtractedConditions&) = delete;

 private:
  TVEZScanSearchConditionArray& FArray;
  std::int32_t FNo;
  std::int32_t FEndNo;
};

// Maps a comparison of record against key (c < 0, 0 or > 0) to the condition. For example
// scLowerEqual holds for c = -1 and c = 0 but not for c = 1. scNone and any other value never
// match.
bool Satisfies(TVEZSearchCondition condition, std::int32_t c) {
  switch (condition) {
    case scEqual:
      return c == 0;
    case scLower:
      return c < 0;
    case scGreater:
      return c > 0;
    case scLowerEqual:
      return c <= 0;
    case scGreaterEqual:
      return c >= 0;
    default:
      return false;
  }
}

}  // namespace

// Holds one search's inputs and results as they pass from FindRecord through ChooseScanConditions,
// the cost estimates and the scan routines.
struct TVEZTableData::TScanState {
  TScanState(TVEZCursor& cursor, TVEZScanSearchConditionArray& array)
      : Cursor(cursor), Array(array) {}

  TVEZCursor& Cursor;
  TVEZScanSearchConditionArray& Array;
  // FindRecord sets this from the cursor right after building the state, before any scan reads it.
  std::int32_t SessionID = -2;
  // The cursor's order: an index id, or -1 for storage order.
  std::int32_t IndexID = -1;
  // Number of the array item that drives an index scan; -1 means no index condition was chosen and
  // the table is walked.
  std::int32_t ScanConditionNo = -1;
  // Second bound of a range scan, or -1 when the scan uses one condition only.
  std::int32_t ScanEndConditionNo = -1;
  // The record the search continues after when Restart is false.
  TVEZPageItemID CurRecordID;
  // True to search from the first record (forward) or the last (backward) instead of from
  // CurRecordID.
  bool Restart = false;
  bool GoForward = true;
  // Bitmap to mark; null when the search only looks for one record.
  TVEZRecordBitmap* Bitmap = nullptr;
  // In a filling pass every match is marked and no record is reported: the scans return false and
  // FoundRecordID is not set.
  bool FillBitmap = false;
  // The scratch record every expression of the array is bound to.
  std::uint8_t* Record = nullptr;
  // Valid only when the scan routine returned true.
  TVEZPageItemID FoundRecordID;
};

// ---------------------------------------------------------------------------
// Moves

TVEZGetRecordResult TVEZTableData::GetRecordBuffer(TVEZCursor& cursor, TVEZGetRecordMode mode) {
  // GetRecordBuffer takes no lock itself; it relies on the caller holding it.
  RVX_INVARIANT(IsLockHeld(), "the cursor holds the database lock around a record read");
  if (FRecordManager == nullptr) throw EVEZException(10015, "Nil pointer occured");
  // An empty table answers EOF for every mode, including grmCurrent.
  if (FRecordManager->RecordCount == 0) return grrEOF;
  // A distinct step is a real move from a record inside the view; at BOF or EOF there is no group
  // to skip, so the plain path is used.
  const bool distinct_step = cursor.DistinctFieldCount > 0 && mode != grmCurrent &&
                             !cursor.FirstPosition && !cursor.LastPosition;
  if (!distinct_step) {
    // Cleared so PrepareScanConditions adds no distinct bound to this move.
    cursor.DistinctRecordBuffer = nullptr;
    return InternalGetRecordBuffer(cursor, mode, false);
  }
  // The record the cursor leaves: the move skips every record of its group.
  cursor.DistinctRecordBuffer = cursor.AllocateRecordBuffer();
  try {
    TVEZGetRecordResult result = grrError;
    // If the current record cannot be read the result stays grrError and the cursor does not move.
    if (ReadRecord(SessionIDOf(&cursor), cursor.CurrentRecordID, cursor.DistinctRecordBuffer) ==
        grrOK)
      result = InternalGetRecordBuffer(cursor, mode, false);
    // The buffer is freed and the pointer cleared on both the normal and the throwing path, so no
    // later search sees a freed buffer.
    cursor.FreeRecordBuffer(cursor.DistinctRecordBuffer);
    cursor.DistinctRecordBuffer = nullptr;
    return result;
  } catch (...) {
    cursor.FreeRecordBuffer(cursor.DistinctRecordBuffer);
    cursor.DistinctRecordBuffer = nullptr;
    throw;
  }
}

// A restricted view moves through the search (FindRecord or a bitmap); an unrestricted view, or a
// re-read of the current record, goes to the record manager's navigation.
TVEZGetRecordResult TVEZTableData::InternalGetRecordBuffer(TVEZCursor& cursor,
                                                           TVEZGetRecordMode mode,
                                                           bool fill_bitmap) {
  const bool restricted = cursor.IsViewRestricted();
  const std::int32_t session_id = SessionIDOf(&cursor);
  // grmCurrent always takes the navigation path below, even in a restricted view; only next and
  // prior moves search.
  if (restricted && mode != grmCurrent) {
    const bool forward = mode == grmNext;
    // At BOF nothing lies before, at EOF nothing after: no wrap to the other end.
    if (!forward && cursor.FirstPosition) return grrBOF;
    if (forward && cursor.LastPosition) return grrEOF;
    // From BOF a forward move, or from EOF a backward move, searches from that end instead of from
    // the current record.
    const bool restart = cursor.FirstPosition || cursor.LastPosition;
    // A distinct view shows the first record of each group; a search that
    // skips groups would find the last one going back. The filled bitmap
    // answers both directions alike.
    if (cursor.DistinctFieldCount > 0 && !fill_bitmap) RefreshRecordBitmap(cursor);
    // Each step in index order searches the index afresh; a walk that goes
    // on past a few rows fills the bitmap once and steps through it, while a
    // read of the first rows only (TOP) never pays for the whole view.
    if (restart) {
      // A restart begins a new run of steps, so the count toward filling a bitmap starts again.
      cursor.IndexStepsWithoutBitmap = 0;
    } else if (!fill_bitmap && cursor.IndexID != -1 &&
               ++cursor.IndexStepsWithoutBitmap == kIndexStepsBeforeBitmap) {
      // The check is for equality: the bitmap is filled at the kIndexStepsBeforeBitmap-th step
      // after a restart and not again, because the counter has passed that value until the next
      // restart resets it.
      RefreshRecordBitmap(cursor);
    }
    const TVEZRecordBitmap* const bitmap = cursor.RecordBitmap;
    // The bitmap is used only when it is complete, could hold every record, still matches the
    // table's state, and was built for the cursor's current order.
    const bool from_bitmap = bitmap != nullptr && bitmap->Active && !bitmap->Unusable() &&
                             !bitmap->Outdated() && bitmap->IndexID == cursor.IndexID;
    TVEZPageItemID found;
    bool ok = false;
    // A bitmap of the table's present state shows only records still there.
    if (!restart && !fill_bitmap && !from_bitmap && cursor.CurrentRecordBuffer != nullptr &&
        !IsRecordPresent(session_id, cursor.CurrentRecordID)) {
      // The current record was removed under the cursor (another cursor or process). The move
      // continues from its slot or key instead of asking FindRecord for a position it no longer
      // has.
      ok = StepFromGoneRecord(cursor, forward, found);
    } else {
      // Searches after the current record, or from an end on restart; FindRecord answers from the
      // cursor's bitmap when that bitmap is active.
      ok = FindRecord(cursor, nullptr, nullptr, restart, forward, &found, cursor.RecordBitmap,
                      fill_bitmap);
    }
    // When nothing is found the cursor is left unchanged and the result names the end that was
    // reached.
    if (!ok) return forward ? grrEOF : grrBOF;
    // Without a complete bitmap a move back reaches the last record of a
    // group; the view shows its first.
    if (!forward && !from_bitmap && !fill_bitmap && cursor.DistinctFieldCount > 0 &&
        cursor.IndexID != -1)
      FirstOfDistinctGroup(cursor, found);
    // The cursor takes the found id and leaves BOF/EOF even when the read result is not grrOK; the
    // result is passed back to the caller.
    const TVEZGetRecordResult result = ReadRecord(session_id, found, cursor.CurrentRecordBuffer);
    cursor.CurrentRecordID = found;
    cursor.FirstPosition = false;
    cursor.LastPosition = false;
    return result;
  }
  // The navigation info carries the cursor's position in and brings the moved position and the
  // read result back out.
  TVEZNavigationInfo info;
  info.GetRecordMode = mode;
  info.IndexID = cursor.IndexID;
  info.RecordID = cursor.CurrentRecordID;
  info.RecordBuffer = cursor.CurrentRecordBuffer;
  info.FirstPosition = cursor.FirstPosition;
  info.LastPosition = cursor.LastPosition;
  info.GetRecordResult = grrOK;
  ReadRecord(session_id, info, FRecordManager->TableState, cursor.IndexPositionCache());
  // A re-read record that the view no longer shows leaves the cursor as it was.
  if (info.GetRecordResult == grrOK && restricted && !IsRecordAccepted(cursor)) return grrError;
  // Copied back only after the acceptance test above, so a rejected re-read leaves the cursor as
  // it was.
  cursor.CurrentRecordID = info.RecordID;
  cursor.FirstPosition = info.FirstPosition;
  cursor.LastPosition = info.LastPosition;
  return info.GetRecordResult;
}

// Moves record_id from the last record of a group to its first. It searches back past the whole
// group to the last record of the group before, then takes the next record forward. For example,
// in index order A A B B B, from the third B the back search stops on the second A and the forward
// step lands on the first B.
void TVEZTableData::FirstOfDistinctGroup(TVEZCursor& cursor, TVEZPageItemID& record_id) {
  const std::int32_t session_id = SessionIDOf(&cursor);
  TRecordScratch group(std::max(cursor.RecordBufferSize, GetRecordBufferSize()));
  // An unreadable record leaves record_id unchanged.
  if (ReadRecord(session_id, record_id, group.Get()) != grrOK) return;
  const TVEZPageItemID saved_id = cursor.CurrentRecordID;
  const bool saved_first = cursor.FirstPosition;
  const bool saved_last = cursor.LastPosition;
  std::uint8_t* const saved_distinct = cursor.DistinctRecordBuffer;
  // Every cursor field changed below is put back on both the normal and the throwing path; only
  // record_id carries the result out.
  auto restore = [&] {
    cursor.CurrentRecordID = saved_id;
    cursor.FirstPosition = saved_first;
    cursor.LastPosition = saved_last;
    cursor.DistinctRecordBuffer = saved_distinct;
  };
  try {
    // The last record of the groups before, then the next record after it.
    cursor.CurrentRecordID = record_id;
    cursor.FirstPosition = false;
    cursor.LastPosition = false;
    // With the group's record as the distinct buffer and the cursor not at an end, the backward
    // search gets a "lower than this group" bound and skips the whole group.
    cursor.DistinctRecordBuffer = group.Get();
    TVEZPageItemID before;
    const bool has_before =
        FindRecord(cursor, nullptr, nullptr, false, false, &before, nullptr, false);
    // Cleared so the forward step is a plain step to the next record of the view.
    cursor.DistinctRecordBuffer = nullptr;
    if (has_before) cursor.CurrentRecordID = before;
    TVEZPageItemID first;
    // With no earlier group, a restart from the front gives the view's first record, which starts
    // this group.
    if (FindRecord(cursor, nullptr, nullptr, !has_before, true, &first, nullptr, false))
      record_id = first;
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// True only when the record reads back as grrOK for this session; a scratch buffer keeps the
// cursor's own buffer untouched.
bool TVEZTableData::IsRecordPresent(std::int32_t session_id, TVEZPageItemID record_id) {
  TRecordScratch scratch(std::max(FRecordManager->RecordBufferSize, GetRecordBufferSize()));
  return ReadRecord(session_id, record_id, scratch.Get()) == grrOK;
}

// The cursor's buffer is copied into scratch because each step of the loop reads the next record
// into info.RecordBuffer. Records are read one by one, in the cursor's order, until
// IsBufferAccepted takes one or navigation reports anything but grrOK.
bool TVEZTableData::StepFromGoneRecord(TVEZCursor& cursor, bool go_forward,
                                       TVEZPageItemID& record_id) {
  // The record went away under the cursor: the move goes on from its slot,
  // or in an index from its key, still held in the cursor's buffer.
  const std::int32_t size = GetRecordBufferSize();
  TRecordScratch scratch(size);
  std::memcpy(scratch.Get(), cursor.CurrentRecordBuffer, static_cast<std::size_t>(size));
  TVEZNavigationInfo info;
  info.IndexID = cursor.IndexID;
  info.RecordID = cursor.CurrentRecordID;
  info.RecordBuffer = scratch.Get();
  info.GetRecordMode = go_forward ? grmNext : grmPrior;
  // A fresh cache for this walk, so the cursor's own position cache is not disturbed.
  TVEZIndexPositionCache cache;
  // Each pass continues from info.RecordID, the record just read, so the walk never reads the same
  // record twice.
  for (;;) {
    ReadRecord(SessionIDOf(&cursor), info, FRecordManager->TableState, &cache);
    if (info.GetRecordResult != grrOK) return false;
    if (IsBufferAccepted(cursor, scratch.Get(), info.RecordID)) {
      record_id = info.RecordID;
      return true;
    }
  }
}

// ---------------------------------------------------------------------------
// The search

bool TVEZTableData::FindRecord(TVEZCursor& cursor, TVEZBaseExpression* search_expression,
                               const TVEZScanSearchCondition* search_condition, bool restart,
                               bool go_forward, TVEZPageItemID* record_id, TVEZRecordBitmap* bitmap,
                               bool fill_bitmap) {
  TVEZLockGuard guard(*this);
  if (FRecordManager == nullptr) throw EVEZException(10015, "Nil pointer occured");
  if (FIndexManager == nullptr) throw EVEZException(10380, "Nil pointer occured");
  // An empty table finds nothing and leaves any bitmap as it was.
  if (FRecordManager->RecordCount == 0) return false;
  TVEZPageItemID local_id;
  // Lets callers that only need the yes/no answer, or only a filled bitmap, pass no id.
  if (record_id == nullptr) record_id = &local_id;
  const std::int32_t session_id = SessionIDOf(&cursor);
  // A bitmap that could not hold a record stays out of the way until it is
  // filled again.
  if (bitmap != nullptr && bitmap->Unusable() && !fill_bitmap) bitmap = nullptr;
  // A bitmap kept for another order (the cursor changed its index) is of no use.
  if (bitmap != nullptr && (fill_bitmap || bitmap->Outdated() || bitmap->IndexID != cursor.IndexID))
    ResetRecordBitmap(*bitmap, cursor.IndexID);
  // A complete bitmap answers the move without building conditions or reading records.
  if (bitmap != nullptr && bitmap->Active)
    return FindRecordInBitmap(cursor, *bitmap, restart, go_forward, *record_id);

  // The array holds the key condition, the filter expressions, the range bounds and the distinct
  // bound, in that order.
  TVEZScanSearchConditionArray array;
  PrepareScanConditions(cursor, array, search_condition, search_expression, go_forward);
  // Expression items offer index conditions for their parts; these may later be chosen to drive
  // the scan.
  array.CreateIndexScanConditionsFromExpressions(FIndexManager->IndexDefs(), session_id);
  bool is_empty = false;
  OptimizeScanConditions(array, is_empty);
  // No record can match: a bitmap being filled stays inactive and empty.
  if (is_empty) return false;

  TScanState state(cursor, array);
  state.SessionID = session_id;
  state.IndexID = cursor.IndexID;
  state.CurRecordID = cursor.CurrentRecordID;
  state.Restart = restart;
  state.GoForward = go_forward;
  state.Bitmap = bitmap;
  state.FillBitmap = fill_bitmap;
  ChooseScanConditions(state);
  // Expression-derived conditions that were not chosen are dropped; their expressions still test
  // the records.
  array.RemoveUnusedConditionsCreatedFromExpressions(state.ScanConditionNo,
                                                     state.ScanEndConditionNo);
  bool found = false;
  {
    // The extracted conditions go back into their expressions when this block ends, even if the
    // scan throws.
    TExtractedConditions extracted(array, state.ScanConditionNo, state.ScanEndConditionNo);
    found = ScanByConditions(state);
  }
  if (found) *record_id = state.FoundRecordID;
  if (bitmap != nullptr) {
    // A filling pass makes the bitmap complete only when every matching record fit into it; an
    // unusable bitmap stays inactive so later moves walk the view.
    if (fill_bitmap && !bitmap->Unusable()) bitmap->Active = true;
    // After a pass from the start of a distinct view in index order, the bitmap is reduced so each
    // group shows only one record.
    if (restart && bitmap->Active && cursor.DistinctFieldCount > 0 && cursor.IndexID != -1) {
      FIndexManager->OpenIndex(cursor.IndexID)
          ->ApplyDistinctToRecordBitmap(session_id, *bitmap, cursor.DistinctFieldCount);
    }
  }
  return found;
}

// Collects every test of the search into one array: the key condition, the search and filter
// expressions, the range bounds, and the bound that skips a distinct group.
void TVEZTableData::PrepareScanConditions(TVEZCursor& cursor, TVEZScanSearchConditionArray& array,
                                          const TVEZScanSearchCondition* search_condition,
                                          TVEZBaseExpression* search_expression, bool go_forward) {
  if (search_condition != nullptr) {
    // A key condition must name an index; this is checked before anything is added.
    if (search_condition->IndexID == -1)
      throw EVEZException(20258,
                          "No active index is set for Key search. Set Table.IndexName to the "
                          "index on search fields.");
    array.AddCondition(*search_condition);
  }
  for (TVEZBaseExpression* expression :
       {search_expression, cursor.FilterExpression, cursor.SQLFilterExpression}) {
    // Null expressions are skipped, so any of the three may be absent.
    if (expression != nullptr) array.AddExpression(expression);
  }
  // Every bound added here is on the cursor's own index, so range and distinct bounds share the
  // cursor's order.
  auto add_bound = [&](TVEZSearchCondition condition, std::uint8_t* key, std::int32_t key_size,
                       std::int32_t field_count) {
    TVEZScanSearchCondition bound(true);
    bound.Condition = condition;
    bound.KeyRecordBuffer = key;
    bound.KeyRecordBufferSize = key_size;
    bound.KeyFieldCount = field_count;
    bound.IndexID = cursor.IndexID;
    array.AddCondition(bound);
  };
  // An exclusive start becomes scGreater and an inclusive one scGreaterEqual; the end becomes
  // scLower or scLowerEqual in the same way.
  if (cursor.IsRangeApplied()) {
    if (cursor.RangeStartBuffer != nullptr)
      add_bound(cursor.RangeStartExclusive ? scGreater : scGreaterEqual, cursor.RangeStartBuffer,
                cursor.KeyBufferSize, cursor.RangeStartKeyFieldCount);
    if (cursor.RangeEndBuffer != nullptr)
      add_bound(cursor.RangeEndExclusive ? scLower : scLowerEqual, cursor.RangeEndBuffer,
                cursor.KeyBufferSize, cursor.RangeEndKeyFieldCount);
  }
  // Added only while stepping from a record inside the view. For example, moving forward from a
  // record whose group key is B adds "greater than B" over DistinctFieldCount fields, so every
  // other record of group B is skipped.
  if (cursor.DistinctFieldCount > 0 && cursor.DistinctRecordBuffer != nullptr &&
      cursor.IndexID != -1 && !cursor.FirstPosition && !cursor.LastPosition) {
    add_bound(go_forward ? scGreater : scLower, cursor.DistinctRecordBuffer,
              cursor.RecordBufferSize, cursor.DistinctFieldCount);
  }
}

// Compares the first field_count fields of the index on two record buffers; the sign is what
// Satisfies expects.
std::int32_t TVEZTableData::CompareKeys(std::int32_t index_id, const std::uint8_t* key1,
                                        const std::uint8_t* key2, std::int32_t field_count) {
  return FIndexManager->OpenIndex(index_id)->CompareRecordBuffersByIndex(key1, key2, field_count);
}

// Gives the shared optimizer this table's key comparison, so merged bounds are ordered by the real
// index order.
void TVEZTableData::OptimizeScanConditions(TVEZScanSearchConditionArray& array, bool& is_empty) {
  vez::OptimizeScanConditions(
      array,
      [this](std::int32_t index_id, const std::uint8_t* a, const std::uint8_t* b, std::int32_t n) {
        return CompareKeys(index_id, a, b, n);
      },
      is_empty);
}

// ---------------------------------------------------------------------------
// Choosing the scan

void TVEZTableData::ChooseScanConditions(TScanState& state) {
  // Both numbers start at -1, which means a walk of the table unless a choice below says
  // otherwise.
  state.ScanConditionNo = -1;
  state.ScanEndConditionNo = -1;
  // The direct choices skip the cost estimates; the estimate is used only when neither applies.
  if (!FindDirectScanCondition(state)) ChooseCheapestScan(state);
  // The order of the two bounds matters only when a range pair was chosen.
  if (state.ScanConditionNo == -1 || state.ScanEndConditionNo == -1) return;
  TVEZIndex* index = FIndexManager->OpenIndex(state.Array.Items(state.ScanConditionNo)->IndexID);
  if (index == nullptr) throw EVEZException(20273, "Pointer is nil");
  // When the sign of the comparison does not fit the scan direction, the two swap, so
  // ScanConditionNo always holds the bound the scan starts from. A result of 0 leaves them as they
  // are.
  const std::int32_t order = index->CompareConditions(*state.Array.Items(state.ScanConditionNo),
                                                      *state.Array.Items(state.ScanEndConditionNo));
  // The lower bound drives a forward scan, the upper one a backward scan.
  if (order != 0 && (order < 0) != state.GoForward)
    std::swap(state.ScanConditionNo, state.ScanEndConditionNo);
}

// Treats an index as unique when its definition says unique or primary, or when its first column
// is an autoincrement field type; the lookup is by object id.
bool TVEZTableData::IsUniqueIndex(std::int32_t index_id) {
  const auto* def =
      static_cast<const TVEZIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(index_id));
  if (def == nullptr) return false;
  if (def->Unique || def->Primary) return true;
  // An index without columns, or a table without field definitions, counts as not unique.
  if (def->ColumnCount() == 0 || FFieldManager == nullptr) return false;
  const TVEZFieldDef* field =
      FFieldManager->FieldDefs().GetFieldDefByName(def->GetIndexColumn(0)->FieldName);
  return field != nullptr && IsAutoincAdvancedFieldType(field->AdvancedFieldType);
}

// Two shortcuts that need no estimate: an equality on a one-column unique index, which reaches at
// most one record, or an index condition that is the array's only one and is on the cursor's own
// index, so scanning it keeps the cursor's order.
bool TVEZTableData::FindDirectScanCondition(TScanState& state) {
  TVEZScanSearchConditionArray& array = state.Array;
  std::int32_t index_conditions = 0;
  std::int32_t only = -1;
  for (std::int32_t i = 0; i < array.Count(); ++i) {
    const TVEZScanSearchCondition& item = *array.Items(i);
    // Items that carry an expression are tested per record and cannot drive an index scan.
    if (item.Expression != nullptr) continue;
    ++index_conditions;
    only = i;
    // An equality on a one-column unique index reaches at most one record
    // (a prefix compare is a range and takes the estimate).
    if (item.Condition != scEqual || item.PartialCompare || !IsUniqueIndex(item.IndexID)) continue;
    const auto* def =
        static_cast<const TVEZIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(item.IndexID));
    if (def != nullptr && def->ColumnCount() == 1) {
      state.ScanConditionNo = i;
      return true;
    }
  }
  // Used only when the loop above counted exactly one index condition and found no unique
  // equality.
  if (index_conditions == 1 && array.Items(only)->IndexID == state.IndexID) {
    state.ScanConditionNo = only;
    return true;
  }
  return false;
}

// An index scan must beat RecordCount (in the same units as GetIndexScanCost) to be chosen at all,
// and then also beat the estimated cost of a table walk.
void TVEZTableData::ChooseCheapestScan(TScanState& state) {
  TVEZScanSearchConditionArray& array = state.Array;
  double best_cost = static_cast<double>(FRecordManager->RecordCount);
  for (std::int32_t i = 0; i < array.Count(); ++i) {
    const TVEZScanSearchCondition& item = *array.Items(i);
    if (item.Expression != nullptr) continue;
    std::int32_t end = i;
    // Two conditions drive one scan only when they bound a range from both
    // sides: any other pair would end the scan at the wrong place.
    if (i + 1 < array.Count()) {
      const TVEZScanSearchCondition& next = *array.Items(i + 1);
      if (next.Expression == nullptr && next.IndexID == item.IndexID && !item.PartialCompare &&
          !next.PartialCompare &&
          FIndexManager->OpenIndex(item.IndexID)->CompareConditions(item, next) != 0)
        end = i + 1;
    }
    const double cost = GetIndexScanCost(state, i, end);
    if (cost < best_cost) {
      state.ScanConditionNo = i;
      // A single condition stores -1 as its end.
      state.ScanEndConditionNo = end != i ? end : -1;
      best_cost = cost;
    }
    // The second item of a pair was priced with the first, so it is not priced again on its own.
    if (end != i) ++i;
  }
  // The table walk is priced only when the page size is known; without it the chosen index scan is
  // kept.
  if (state.ScanConditionNo != -1 && FPageManager != nullptr && FPageManager->PageDataSize() > 0 &&
      GetFullScanCost(state) < best_cost) {
    state.ScanConditionNo = -1;
    state.ScanEndConditionNo = -1;
  }
}

// Estimates the cost in pages. For example, n = 1000 entries of 20 bytes on 4000-byte pages cost
// 5. If other tests need the record, or the cursor uses another order, record reads of 200 bytes
// each add 50. Another order also adds 5 more for the positions in that index, 60 in all.
double TVEZTableData::GetIndexScanCost(TScanState& state, std::int32_t start_no,
                                       std::int32_t end_no) {
  TVEZScanSearchConditionArray& array = state.Array;
  const TVEZScanSearchCondition& start = *array.Items(start_no);
  TVEZIndex* index = FIndexManager->OpenIndex(start.IndexID);
  if (index == nullptr) throw EVEZException(20058, "Pointer is nil");
  const double n = static_cast<double>(index->GetApproxRangeRecordCount(
      state.SessionID, FRecordManager->RecordCount, &start, array.Items(end_no)));
  const double page =
      std::max<double>(FPageManager != nullptr ? FPageManager->PageDataSize() : 0, 1.0);
  double entry = index->GetEntrySize();
  // When the index gives no entry size, the size is taken as a page divided by the most entries a
  // page holds.
  if (entry <= 0) entry = page / std::max(index->GetMaxEntriesPerPage(), 1);
  const double record =
      FFieldManager != nullptr
          ? static_cast<double>(FFieldManager->FieldDefs().GetDiskRecordBufferSize())
          : 0.0;
  double cost = n * entry / page;
  bool others = false;
  {
    // The pair is taken out of its expressions for this check only, so an expression that became
    // empty does not count as a test that would need the record.
    TExtractedConditions extracted(array, start_no, end_no);
    const std::int32_t saved_no = state.ScanConditionNo;
    const std::int32_t saved_end = state.ScanEndConditionNo;
    state.ScanConditionNo = start_no;
    state.ScanEndConditionNo = end_no;
    others = AreOtherConditionsPresent(state);
    state.ScanConditionNo = saved_no;
    state.ScanEndConditionNo = saved_end;
  }
  const bool other_order = state.IndexID != -1 && state.IndexID != start.IndexID;
  if (others || other_order) cost += record / page * n;
  if (other_order) cost += n * entry / page;
  return cost;
}

// Without restart only the records after the current one are counted, from its approximate number.
// For example, 10000 records with the cursor near 4000 leave 6000. In storage order that costs
// 6000 × 200 / 4000 = 300 pages; in index order it costs one per record, 6000.
double TVEZTableData::GetFullScanCost(TScanState& state) {
  const std::int64_t count = FRecordManager->RecordCount;
  std::int64_t n = count;
  if (!state.Restart) {
    const std::int64_t at = FRecordManager->GetApproximateRecNo(state.SessionID, state.CurRecordID);
    // An approximate number of zero or less is not trusted, and every record is counted.
    if (at > 0) n = std::max<std::int64_t>(count - at, 0);
  }
  if (state.IndexID != -1) return static_cast<double>(n);
  const double record =
      FFieldManager != nullptr ? FFieldManager->FieldDefs().GetDiskRecordBufferSize() : 0;
  // Its only caller asks for this cost after checking that the page size is above zero.
  return static_cast<double>(n) * record / FPageManager->PageDataSize();
}

// ---------------------------------------------------------------------------
// Testing candidates

bool TVEZTableData::IsScanConditionMatched(const TVEZScanSearchCondition& condition,
                                           const std::uint8_t* record) {
  // scNone never matches any record.
  if (condition.Condition == scNone) return false;
  // A prefix bound cannot be tested exactly over whole keys; prefix
  // conditions come from expressions, which keep their own test unless the
  // condition drives the scan.
  if (condition.PartialCompare) return true;
  // The record is compared with the key over KeyFieldCount fields of the condition's index, and
  // the result is checked against the condition.
  return Satisfies(
      condition.Condition,
      CompareKeys(condition.IndexID, record, condition.KeyRecordBuffer, condition.KeyFieldCount));
}

// Tells whether a candidate found through the chosen conditions still needs its record read and
// tested. A record callback, a plain condition that was not chosen, or an expression with
// something left all count.
bool TVEZTableData::AreOtherConditionsPresent(const TScanState& state) const {
  if (state.Cursor.FilterRecord) return true;
  for (std::int32_t i = 0; i < state.Array.Count(); ++i) {
    if (i == state.ScanConditionNo || i == state.ScanEndConditionNo) continue;
    const TVEZScanSearchCondition& item = *state.Array.Items(i);
    // Such a condition is still tested by the expression it came from, so it does not count as
    // another test.
    if (item.CreatedFromExpression) continue;
    if (item.Expression != nullptr && item.Expression->IsEmpty()) continue;
    return true;
  }
  return false;
}

// Calls the dataset's record callback on a copy in a buffer the cursor allocates. The blob cache
// is cleared and the buffer freed on both the normal and the throwing path.
bool TVEZTableData::CallFilterRecord(TVEZCursor& cursor, const std::uint8_t* record,
                                     TVEZPageItemID record_id) {
  // The dataset sees the record as one of its own buffers: the cursor being
  // searched allocates it and the bookmark holds the record's identity.
  std::uint8_t* buffer = cursor.AllocateRecordBuffer();
  bool result = false;
  try {
    // Copies no more than either side holds; a negative result copies nothing.
    const std::int32_t size = std::min(FRecordManager->RecordBufferSize, cursor.RecordBufferSize);
    std::memcpy(buffer, record, static_cast<std::size_t>(std::max(size, 0)));
    // The record id is written only when it fits in the buffer. For example, with a 100-byte
    // buffer and an 8-byte id the offset can be at most 92.
    if (cursor.BookmarkOffset >= 0 &&
        cursor.BookmarkOffset <= cursor.RecordBufferSize - TVEZPageItemID::kSize)
      record_id.Encode(buffer + cursor.BookmarkOffset);
    result = cursor.FilterRecord(buffer, cursor.Dataset);
  } catch (...) {
    ClearBlobsCacheInRecordBuffer(buffer);
    cursor.FreeRecordBuffer(buffer);
    throw;
  }
  ClearBlobsCacheInRecordBuffer(buffer);
  cursor.FreeRecordBuffer(buffer);
  return result;
}

// Tests a candidate against every item except the chosen ones. Expressions read the scratch record
// they were bound to in ScanByConditions; plain conditions read record. The record callback comes
// last.
bool TVEZTableData::IsRecordMatched(TScanState& state, std::uint8_t* record,
                                    TVEZPageItemID record_id) {
  for (std::int32_t i = 0; i < state.Array.Count(); ++i) {
    if (i == state.ScanConditionNo || i == state.ScanEndConditionNo) continue;
    const TVEZScanSearchCondition& item = *state.Array.Items(i);
    if (item.Expression != nullptr) {
      // An expression with nothing left in it passes every record.
      if (!item.Expression->IsEmpty() && !item.Expression->GetResult()) return false;
    } else if (!IsScanConditionMatched(item, record)) {
      return false;
    }
  }
  if (state.Cursor.FilterRecord) return CallFilterRecord(state.Cursor, record, record_id);
  return true;
}

// ---------------------------------------------------------------------------
// Scans

bool TVEZTableData::ScanByConditions(TScanState& state) {
  // One scratch record for the whole scan, big enough for either buffer size. Every expression is
  // bound to it, so its GetResult reads the record most recently loaded there.
  TRecordScratch scratch(std::max(FRecordManager->RecordBufferSize, GetRecordBufferSize()));
  state.Record = scratch.Get();
  for (std::int32_t i = 0; i < state.Array.Count(); ++i) {
    TVEZBaseExpression* expression = state.Array.Items(i)->Expression;
    if (expression != nullptr) expression->AssignCursorBuffer(state.Record, false);
  }
  // No chosen condition walks the table. A cursor in storage order scans the index but keeps
  // record order. A scan on the cursor's own index goes in index order. Any other scan has to rank
  // its matches by the cursor's index.
  if (state.ScanConditionNo == -1) return ScanTable(state);
  // Checked before any item is read, so an out-of-range number throws instead of reading outside
  // the array.
  if (state.ScanConditionNo >= state.Array.Count())
    throw EVEZException(10382, "Invalid condition number = %d, count = %d",
                        {state.ScanConditionNo, state.Array.Count()});
  if (state.IndexID == -1) return ScanIndexInRecordOrder(state);
  if (state.Array.Items(state.ScanConditionNo)->IndexID == state.IndexID) return ScanIndex(state);
  return ScanIndexInCursorOrder(state);
}

// Walks the whole table in the cursor's order from CurRecordID, or from an end on restart, testing
// each record.
bool TVEZTableData::ScanTable(TScanState& state) {
  TVEZRecordBitmap* bitmap = state.Bitmap;
  // The fast fill needs no tests at all and a cursor in storage order.
  if (bitmap != nullptr && state.FillBitmap && state.Array.Count() == 0 &&
      !state.Cursor.FilterRecord && state.IndexID == -1 && HasExactRecordBits()) {
    // Every record matches: all bits at once, but only when the bits are
    // exactly the records (no bit of a free slot, none missing).
    const std::int64_t bits = GetApproximateRecordCount(state.SessionID);
    // The approximate count must equal the exact count and fit the bitmap's limit; otherwise the
    // records are walked one by one.
    if (bits == FRecordManager->RecordCount && bits <= TVEZRecordBitmap::kMaxBitmapBits) {
      bitmap->SetSize(bits);
      bitmap->SetAllBits();
      // A filling pass never reports a record.
      return false;
    }
  }
  TVEZNavigationInfo info;
  info.RecordID = state.CurRecordID;
  info.FirstPosition = state.GoForward && state.Restart;
  info.LastPosition = state.Restart && !state.GoForward;
  info.GetRecordMode = state.GoForward ? grmNext : grmPrior;
  info.IndexID = state.IndexID;
  info.RecordBuffer = state.Record;
  TVEZIndexPositionCache cache;
  bool matched = false;
  // The loop ends on the first match, or at the end of the records; in a filling pass matched is
  // forced false so every record is visited.
  do {
    ReadRecord(state.SessionID, info, FRecordManager->TableState, &cache);
    if (info.GetRecordResult != grrOK) break;
    matched = IsRecordMatched(state, state.Record, info.RecordID);
    // Only a filling pass marks the bitmap: an incomplete bitmap is never
    // read, and marking the rows of single moves would grow it row by row.
    if (matched && bitmap != nullptr && state.FillBitmap) {
      // A storage-order bitmap is marked by record id. An index-based one needs the record's
      // position: the navigation cache's position is used when it belongs to this record,
      // otherwise the position is looked up.
      if (!bitmap->IndexBased) {
        bitmap->ShowRecord(info.RecordID);
      } else if (cache.IndexID == state.IndexID && cache.RecordID == info.RecordID) {
        bitmap->ShowRecord(state.IndexID, *cache.Position);
      } else {
        std::unique_ptr<TVEZKeyPath> position =
            FIndexManager->OpenIndex(state.IndexID)->CreateIndexPosition();
        if (GetIndexPositionOfRecord(state.SessionID, state.IndexID, *position, info.RecordID))
          bitmap->ShowRecord(state.IndexID, *position);
      }
    }
    // Forcing the flag keeps a filling pass going past matches.
    if (state.FillBitmap) matched = false;
  } while (!matched);
  // Reaching the end of the records means nothing was found.
  if (info.GetRecordResult != grrOK) return false;
  state.FoundRecordID = info.RecordID;
  return true;
}

// The scan index is the cursor's own order, so the first candidate that passes every other test is
// the answer.
bool TVEZTableData::ScanIndex(TScanState& state) {
  TVEZScanSearchConditionArray& array = state.Array;
  const TVEZScanSearchCondition* start = array.Items(state.ScanConditionNo);
  const TVEZScanSearchCondition* end =
      state.ScanEndConditionNo >= 0 ? array.Items(state.ScanEndConditionNo) : nullptr;
  TVEZIndex* index = FIndexManager->OpenIndex(start->IndexID);
  std::unique_ptr<TVEZIndexSearchInfo> search = index->CreateSearchInfo();
  // Without restart the current record is read into the scratch buffer for the index search to
  // start from; a record that is gone ends the search with nothing found.
  if (!state.Restart && ReadRecord(state.SessionID, state.CurRecordID, state.Record) != grrOK)
    return false;
  // When nothing is left to test, the index search alone decides a match and the record is not
  // read.
  const bool others = AreOtherConditionsPresent(state);
  bool restart = state.Restart;
  TVEZPageItemID id = state.CurRecordID;
  for (;;) {
    // Only the first call restarts; later calls continue after the candidate id they returned.
    if (!index->FindRecord(state.SessionID, restart, state.GoForward, start, end, state.Record, id,
                           search.get()))
      return false;
    restart = false;
    bool matched = true;
    if (others)
      matched = ReadRecord(state.SessionID, id, state.Record) == grrOK &&
                IsRecordMatched(state, state.Record, id);
    if (matched && state.Bitmap != nullptr && state.FillBitmap) {
      // The position from the search info is used when it has one, which avoids reading the record
      // again to find its key.
      if (const TVEZKeyPath* position = search->FoundPosition()) {
        state.Bitmap->ShowRecord(start->IndexID, *position);
      } else {
        std::unique_ptr<TVEZKeyPath> found = index->CreateIndexPosition();
        if (GetIndexPositionOfRecord(state.SessionID, start->IndexID, *found, id))
          state.Bitmap->ShowRecord(start->IndexID, *found);
      }
    }
    // In a filling pass the loop runs until the index search finds nothing more and then returns
    // false.
    if (matched && !state.FillBitmap) {
      state.FoundRecordID = id;
      return true;
    }
  }
}

// The cursor is in storage order, but the scan follows index entries in key order. So every match
// is seen and the one nearest after the current record in record-id order is kept, unless the
// first match is known to be the answer.
bool TVEZTableData::ScanIndexInRecordOrder(TScanState& state) {
  TVEZScanSearchConditionArray& array = state.Array;
  const TVEZScanSearchCondition* start = array.Items(state.ScanConditionNo);
  const TVEZScanSearchCondition* end =
      state.ScanEndConditionNo >= 0 ? array.Items(state.ScanEndConditionNo) : nullptr;
  TVEZIndex* index = FIndexManager->OpenIndex(start->IndexID);
  const bool one_column = index->IndexDef()->ColumnCount() == 1;
  // Only then are all matches entries of one key, which stand in record order.
  const bool stop_at_first = start->Condition == scEqual && !start->PartialCompare && one_column;
  // Entries of one key stand in record order, so the scan may go on from the
  // current record's entry, but only when that record has the key: from any
  // other entry it would miss the records of the key that lie behind it. A
  // prefix match spans several keys and always starts over.
  bool restart_index =
      state.Restart || start->Condition != scEqual || start->PartialCompare || !one_column;
  if (!restart_index) {
    // The scan continues from the current record only when it still exists and has the searched
    // key.
    restart_index = ReadRecord(state.SessionID, state.CurRecordID, state.Record) != grrOK ||
                    index->CompareRecordBuffersByIndex(state.Record, start->KeyRecordBuffer,
                                                       start->KeyFieldCount) != 0;
  }
  TVEZRecordBitmap* bitmap = state.Bitmap;
  // On restart the pass sees every match, so a storage-order bitmap is cleared to be marked as it
  // goes.
  if (bitmap != nullptr && state.Restart) ResetRecordBitmap(*bitmap, -1);
  const bool others = AreOtherConditionsPresent(state);
  std::unique_ptr<TVEZIndexSearchInfo> search = index->CreateSearchInfo();
  TVEZPageItemID id = state.CurRecordID;
  TVEZPageItemID best;
  bool have_best = false;
  bool first_call = true;
  // Orders record ids in the scan's direction: forward, a lower id comes first; backward, a higher
  // one.
  auto before = [&](TVEZPageItemID a, TVEZPageItemID b) {
    const std::int32_t c = FRecordManager->CompareRecordID(a, b);
    return state.GoForward ? c < 0 : c > 0;
  };
  while (index->FindRecord(state.SessionID, first_call && restart_index, state.GoForward, start,
                           end, state.Record, id, search.get())) {
    first_call = false;
    if (others && !(ReadRecord(state.SessionID, id, state.Record) == grrOK &&
                    IsRecordMatched(state, state.Record, id)))
      continue;
    // A pass from the start sees every match: it may complete the bitmap.
    if (bitmap != nullptr && (state.FillBitmap || state.Restart)) bitmap->ShowRecord(id);
    // A filling pass does not pick a record.
    if (state.FillBitmap) continue;
    // On restart the earliest match in the direction wins. With stop_at_first the first match is
    // that record, so the loop ends.
    if (state.Restart) {
      const bool first_match = !have_best;
      if (first_match || before(id, best)) best = id;
      have_best = true;
      if (first_match && stop_at_first) break;
    } else if (before(state.CurRecordID, id)) {
      if (!have_best || before(id, best)) best = id;
      have_best = true;
      if (state.GoForward && stop_at_first) break;
    }
  }
  // The bitmap is complete only when the restart pass ran to the end; stop_at_first may have
  // broken off early, so it is left out.
  if (bitmap != nullptr && !state.FillBitmap && state.Restart && !stop_at_first &&
      !bitmap->Unusable())
    bitmap->Active = true;
  if (state.FillBitmap || !have_best) return false;
  state.FoundRecordID = best;
  return true;
}

// The scan index differs from the cursor's order index. Every match is placed in the order index,
// and the one nearest after the current position (or the first, on restart) is chosen by comparing
// positions.
bool TVEZTableData::ScanIndexInCursorOrder(TScanState& state) {
  TVEZScanSearchConditionArray& array = state.Array;
  const TVEZScanSearchCondition* start = array.Items(state.ScanConditionNo);
  const TVEZScanSearchCondition* end =
      state.ScanEndConditionNo >= 0 ? array.Items(state.ScanEndConditionNo) : nullptr;
  TVEZIndex* scan_index = FIndexManager->OpenIndex(start->IndexID);
  TVEZIndex* order_index = FIndexManager->OpenIndex(state.IndexID);
  std::unique_ptr<TVEZKeyPath> current = order_index->CreateIndexPosition();
  // Without restart the current record's position in the order index is the starting point. Each
  // way of failing to find it throws its own code, because a wrong start would give a wrong
  // result.
  if (!state.Restart) {
    auto fail = [&](std::int32_t code) {
      return EVEZException(code, "Cannot find record position in index %d, RecordID = %d %d",
                           {state.IndexID, state.CurRecordID.PageNo, state.CurRecordID.PageItemNo});
    };
    if (FRecordManager == nullptr) throw EVEZException(10015, "Nil pointer occured");
    TVEZNavigationInfo reread;
    reread.GetRecordMode = grmCurrent;
    reread.RecordID = state.CurRecordID;
    reread.RecordBuffer = state.Record;
    // Read straight from the record manager, so the check below can see whether it answered with
    // another record.
    FRecordManager->GetRecordBuffer(state.SessionID, reread);
    if (reread.GetRecordResult != grrOK) throw fail(10387);
    // A record manager that answered with another record would start the
    // scan from the wrong place.
    if (!(reread.RecordID == state.CurRecordID)) throw fail(10415);
    if (!order_index->GetIndexPosition(state.SessionID, state.CurRecordID, state.Record, *current))
      throw fail(10386);
    TVEZPageItemID at;
    order_index->GetRecordIDByIndexPosition(state.SessionID, *current, at);
    // The position must lead back to the same record, or later comparisons would measure from the
    // wrong place.
    if (!(at == state.CurRecordID)) throw fail(10414);
  }
  TVEZRecordBitmap* bitmap = state.Bitmap;
  // On restart the bitmap is cleared and keyed to the cursor's order, because positions in that
  // index are what get marked.
  if (bitmap != nullptr && state.Restart) ResetRecordBitmap(*bitmap, state.IndexID);
  std::unique_ptr<TVEZIndexSearchInfo> search = scan_index->CreateSearchInfo();
  std::unique_ptr<TVEZKeyPath> candidate = order_index->CreateIndexPosition();
  std::unique_ptr<TVEZKeyPath> best = order_index->CreateIndexPosition();
  TVEZPageItemID best_id;
  bool have_best = false;
  auto before = [&](const TVEZKeyPath& a, const TVEZKeyPath& b) {
    const std::int32_t c = order_index->CompareRecordPositionsInIndex(a, b);
    return state.GoForward ? c < 0 : c > 0;
  };
  TVEZPageItemID id = state.CurRecordID;
  bool first_call = true;
  // Every candidate is seen, in either direction; the direction must be the
  // one the bounds were ordered for, or the scan runs from the wrong one.
  while (scan_index->FindRecord(state.SessionID, first_call, state.GoForward, start, end,
                                state.Record, id, search.get())) {
    first_call = false;
    if (ReadRecord(state.SessionID, id, state.Record) != grrOK ||
        !IsRecordMatched(state, state.Record, id))
      continue;
    if (!order_index->GetIndexPosition(state.SessionID, id, state.Record, *candidate))
      throw EVEZException(10432, "Cannot find record position in index %d, RecordID = %d %d",
                          {state.IndexID, id.PageNo, id.PageItemNo});
    if (bitmap != nullptr && (state.FillBitmap || state.Restart))
      bitmap->ShowRecord(state.IndexID, *candidate);
    if (state.FillBitmap) continue;
    // Without restart, only candidates after the current position count, in the scan's direction.
    if (!state.Restart && !before(*current, *candidate)) continue;
    // Keeps the nearest candidate. For example, going forward from position 5 with matches at 9, 7
    // and 12, the best becomes 9 and then 7.
    if (!have_best || before(*candidate, *best)) {
      best->Assign(*candidate);
      best_id = id;
      have_best = true;
    }
  }
  // This loop never breaks early, so a restart pass has seen every match and can mark the bitmap
  // complete.
  if (bitmap != nullptr && !state.FillBitmap && state.Restart && !bitmap->Unusable())
    bitmap->Active = true;
  if (state.FillBitmap || !have_best) return false;
  state.FoundRecordID = best_id;
  return true;
}

// ---------------------------------------------------------------------------
// Record bitmaps

bool TVEZTableData::FindRecordInBitmap(TVEZCursor& cursor, TVEZRecordBitmap& bitmap, bool restart,
                                       bool go_forward, TVEZPageItemID& record_id) {
  // A storage-order bitmap finds the next record from the current record id directly.
  if (!bitmap.IndexBased)
    return bitmap.FindRecord(restart, go_forward, cursor.CurrentRecordID, record_id);
  const std::int32_t session_id = SessionIDOf(&cursor);
  TVEZIndex* index = FIndexManager->OpenIndex(bitmap.IndexID);
  std::unique_ptr<TVEZKeyPath> current = index->CreateIndexPosition();
  std::unique_ptr<TVEZKeyPath> found = index->CreateIndexPosition();
  const std::int32_t table_state = FRecordManager->TableState;
  // To start from a position, the cached one is used if the table has not changed and the cursor
  // is still on that record; otherwise the position is looked up. A record that cannot be placed
  // ends the search.
  if (!restart) {
    if (bitmap.LastFoundPosition && bitmap.LastFoundTableState == table_state &&
        bitmap.LastFoundRecordID == cursor.CurrentRecordID) {
      current->Assign(*bitmap.LastFoundPosition);
    } else if (!GetIndexPositionOfRecord(session_id, bitmap.IndexID, *current,
                                         cursor.CurrentRecordID)) {
      return false;
    }
  }
  if (!bitmap.FindRecord(restart, go_forward, *current, *found, bitmap.IndexID)) return false;
  GetRecordIDByIndexPosition(session_id, bitmap.IndexID, record_id, *found);
  // The cache is marked invalid until every part of it is written again, so a throw part way never
  // leaves a position that looks current.
  bitmap.LastFoundTableState = -1;
  if (!bitmap.LastFoundPosition) bitmap.LastFoundPosition = index->CreateIndexPosition();
  bitmap.LastFoundPosition->Assign(*found);
  bitmap.LastFoundRecordID = record_id;
  bitmap.LastFoundTableState = table_state;
  return true;
}

// Reads the record to get its key and then asks the index for its position; false when the record
// cannot be read.
bool TVEZTableData::GetIndexPositionOfRecord(std::int32_t session_id, std::int32_t index_id,
                                             TVEZKeyPath& index_pos, TVEZPageItemID record_id) {
  TRecordScratch scratch(std::max(FRecordManager->RecordBufferSize, GetRecordBufferSize()));
  if (ReadRecord(session_id, record_id, scratch.Get()) != grrOK) return false;
  return FIndexManager->OpenIndex(index_id)->GetIndexPosition(session_id, record_id, scratch.Get(),
                                                              index_pos);
}

void TVEZTableData::GetRecordIDByIndexPosition(std::int32_t session_id, std::int32_t index_id,
                                               TVEZPageItemID& record_id,
                                               const TVEZKeyPath& index_pos) {
  FIndexManager->OpenIndex(index_id)->GetRecordIDByIndexPosition(session_id, index_pos, record_id);
}

// Clears the bitmap and keys it to the table's current state and to an order: index_id -1 makes it
// a storage-order bitmap.
void TVEZTableData::ResetRecordBitmap(TVEZRecordBitmap& bitmap, std::int32_t index_id) {
  bitmap.Clear();
  bitmap.TableState = FRecordManager->TableState;
  bitmap.IndexBased = index_id != -1;
  bitmap.IndexID = index_id;
}

// Rebuilds when needed: an active bitmap only when it is stale, an inactive one whenever the view
// is restricted.
void TVEZTableData::RefreshRecordBitmap(TVEZCursor& cursor) {
  TVEZRecordBitmap* bitmap = cursor.RecordBitmap;
  if (bitmap == nullptr) return;
  const bool stale = bitmap->Outdated() || bitmap->IndexID != cursor.IndexID;
  // A fill that could not hold the view fails again until the table or the
  // view changes; until then the callers walk.
  if (bitmap->Unusable() && !stale) return;
  if (bitmap->Active ? stale : cursor.IsViewRestricted()) RebuildRecordBitmap(cursor);
}

// Fills the bitmap in one pass from the start. The position keeper puts the cursor back
// afterwards, and the cursor's record buffer is put back on both paths.
void TVEZTableData::RebuildRecordBitmap(TVEZCursor& cursor) {
  TVEZLockGuard guard(*this);
  TVEZRecordBitmap* bitmap = cursor.RecordBitmap;
  if (bitmap == nullptr) return;
  bitmap->Clear();
  if (FRecordManager == nullptr || FRecordManager->RecordCount == 0) return;
  TPositionKeeper position(cursor);
  std::uint8_t* const buffer = cursor.CurrentRecordBuffer;
  cursor.CurrentRecordBuffer = nullptr;
  // At BOF PrepareScanConditions adds no distinct bound, so the fill sees every group.
  cursor.FirstPosition = true;
  cursor.LastPosition = false;
  try {
    // The result is ignored: a filling pass reports no record and leaves its answer in the bitmap.
    FindRecord(cursor, nullptr, nullptr, true, true, nullptr, bitmap, true);
  } catch (...) {
    cursor.CurrentRecordBuffer = buffer;
    throw;
  }
  cursor.CurrentRecordBuffer = buffer;
}

// Returns the bitmap only when, after a refresh, it is complete, current and built for the
// cursor's order; null tells the caller to walk the view.
TVEZRecordBitmap* TVEZTableData::CompleteRecordBitmap(TVEZCursor& cursor) {
  RefreshRecordBitmap(cursor);
  TVEZRecordBitmap* bitmap = cursor.RecordBitmap;
  if (bitmap == nullptr || !bitmap->Active || bitmap->Outdated() ||
      bitmap->IndexID != cursor.IndexID)
    return nullptr;
  return bitmap;
}

// Visits the view's records in the cursor's order, numbering them from 1, until visit returns
// false or the view ends, and returns how many were visited. The cursor's position and distinct
// buffer are put back afterwards.
std::int64_t TVEZTableData::WalkView(
    TVEZCursor& cursor, const std::function<bool(TVEZPageItemID, std::int64_t)>& visit) {
  TVEZLockGuard guard(*this);
  if (FRecordManager == nullptr) throw EVEZException(10015, "Nil pointer occured");
  TPositionKeeper position(cursor);
  const bool distinct = cursor.DistinctFieldCount > 0 && cursor.IndexID != -1;
  std::uint8_t* const saved_distinct = cursor.DistinctRecordBuffer;
  TRecordScratch group(std::max(cursor.RecordBufferSize, GetRecordBufferSize()));
  // In a distinct view the buffer holds the record last visited, so each search skips the rest of
  // its group.
  cursor.DistinctRecordBuffer = distinct ? group.Get() : nullptr;
  cursor.FirstPosition = true;
  cursor.LastPosition = false;
  std::int64_t count = 0;
  try {
    TVEZPageItemID id;
    // The first search restarts from the front; each later one continues after the record just
    // visited.
    while (FindRecord(cursor, nullptr, nullptr, count == 0, true, &id, nullptr, false)) {
      cursor.CurrentRecordID = id;
      cursor.FirstPosition = false;
      // A record that cannot be read cannot serve as the group bound, so the walk stops there.
      if (distinct && ReadRecord(SessionIDOf(&cursor), id, group.Get()) != grrOK) break;
      ++count;
      if (!visit(id, count)) break;
    }
  } catch (...) {
    cursor.DistinctRecordBuffer = saved_distinct;
    throw;
  }
  cursor.DistinctRecordBuffer = saved_distinct;
  return count;
}

// ---------------------------------------------------------------------------
// Public searches, counts and numbers

bool TVEZTableData::FindShownRecord(TVEZCursor& cursor, TVEZBaseExpression* search_expression,
                                    const TVEZScanSearchCondition* search_condition) {
  // Finds the first matching record from the front and moves the cursor to it. In a distinct view
  // it goes on to the first match that the view shows.
  TVEZPageItemID found;
  if (!FindRecord(cursor, search_expression, search_condition, true, true, &found, nullptr, false))
    return false;
  const bool distinct = cursor.DistinctFieldCount > 0 && cursor.IndexID != -1;
  const std::int32_t session_id = SessionIDOf(&cursor);
  TRecordScratch group(std::max(cursor.RecordBufferSize, GetRecordBufferSize()));
  for (;;) {
    cursor.CurrentRecordID = found;
    cursor.FirstPosition = false;
    cursor.LastPosition = false;
    // Without distinct, the first match is the record shown.
    if (!distinct || !IsHiddenByDistinct(cursor, group.Get())) return true;
    // A distinct view shows only the first record of a group. The group's
    // first record came before and did not match, so no record of this
    // group is shown: the search goes on after it. group holds the record.
    std::uint8_t* const saved = cursor.DistinctRecordBuffer;
    // The group buffer now holds the hidden record, which makes the next search skip its whole
    // group.
    cursor.DistinctRecordBuffer = group.Get();
    bool more = false;
    try {
      more = FindRecord(cursor, search_expression, search_condition, false, true, &found, nullptr,
                        false);
    } catch (...) {
      cursor.DistinctRecordBuffer = saved;
      throw;
    }
    cursor.DistinctRecordBuffer = saved;
    // The next match is read into group for the following IsHiddenByDistinct check; a failed read
    // ends the search with nothing found.
    if (!more || ReadRecord(session_id, found, group.Get()) != grrOK) return false;
  }
}

// For example, in index order B1 B2 C1, B2 is hidden because the record before it has the group
// key B, while C1 is shown.
bool TVEZTableData::IsHiddenByDistinct(TVEZCursor& cursor, std::uint8_t* record) {
  // The record (the cursor's current one, read into record) is hidden when
  // the view's record before it, distinct aside, has the same group key.
  const std::int32_t session_id = SessionIDOf(&cursor);
  // A record that cannot be read is treated as shown.
  if (ReadRecord(session_id, cursor.CurrentRecordID, record) != grrOK) return false;
  std::uint8_t* const saved = cursor.DistinctRecordBuffer;
  cursor.DistinctRecordBuffer = nullptr;
  TVEZPageItemID previous;
  bool has_previous = false;
  try {
    has_previous = FindRecord(cursor, nullptr, nullptr, false, false, &previous, nullptr, false);
  } catch (...) {
    cursor.DistinctRecordBuffer = saved;
    throw;
  }
  cursor.DistinctRecordBuffer = saved;
  // With no record before it, the record is the view's first and is shown.
  if (!has_previous) return false;
  TRecordScratch before(std::max(cursor.RecordBufferSize, GetRecordBufferSize()));
  if (ReadRecord(session_id, previous, before.Get()) != grrOK) return false;
  return CompareKeys(cursor.IndexID, before.Get(), record, cursor.DistinctFieldCount) == 0;
}

// The cursor moves only when a shown match is found; otherwise the position keeper puts it back.
bool TVEZTableData::Locate(TVEZCursor& cursor, TVEZBaseExpression* search_expression) {
  if (search_expression == nullptr) throw EVEZException(10272, "Nil pointer occured");
  TVEZLockGuard guard(*this);
  TPositionKeeper position(cursor);
  if (!FindShownRecord(cursor, search_expression, nullptr)) return false;
  // Loads the found record into the cursor's buffer; the read result is not checked.
  GetRecordBuffer(cursor, grmCurrent);
  // Tells the position keeper to leave the cursor on the found record.
  position.Keep();
  return true;
}

// The key comes from the cursor's key buffer and covers KeyFieldCount fields of the cursor's
// index. Unlike Locate, the found record is not read into the cursor's buffer.
bool TVEZTableData::FindKey(TVEZCursor& cursor, TVEZSearchCondition search_condition) {
  // Refused on an empty table too: the caller's mistake does not depend on
  // the data.
  if (cursor.IndexID == -1)
    throw EVEZException(20258,
                        "No active index is set for Key search. Set Table.IndexName to the index "
                        "on search fields.");
  TVEZLockGuard guard(*this);
  TPositionKeeper position(cursor);
  // The cursor's key buffer serves as the key; it is not copied.
  TVEZScanSearchCondition condition(true);
  condition.Condition = search_condition;
  condition.KeyFieldCount = cursor.KeyFieldCount;
  condition.KeyRecordBuffer = cursor.KeyBuffer;
  condition.KeyRecordBufferSize = cursor.KeyBufferSize;
  condition.IndexID = cursor.IndexID;
  if (!FindShownRecord(cursor, nullptr, &condition)) return false;
  position.Keep();
  return true;
}

// An unrestricted view is counted by the table itself, a restricted one by a complete bitmap, or
// else by walking the whole view.
std::int64_t TVEZTableData::GetRecordCount(TVEZCursor& cursor) {
  TVEZLockGuard guard(*this);
  if (!cursor.IsViewRestricted()) return InternalGetRecordCount(cursor);
  if (TVEZRecordBitmap* bitmap = CompleteRecordBitmap(cursor)) return bitmap->GetRecordCount();
  return WalkView(cursor, [](TVEZPageItemID, std::int64_t) { return true; });
}

// Sets the cursor on the rec_no-th record of the view in its current order, leaving BOF/EOF. An
// empty view leaves the cursor as it is.
void TVEZTableData::SetRecNo(TVEZCursor& cursor, std::int64_t rec_no) {
  TVEZLockGuard guard(*this);
  const std::int64_t count = GetRecordCount(cursor);
  if (count == 0) return;
  // Numbers outside 1..count stand on the nearest end.
  rec_no = std::clamp<std::int64_t>(rec_no, 1, count);
  const std::int32_t session_id = SessionIDOf(&cursor);
  if (cursor.IsViewRestricted()) {
    // A complete bitmap converts the number to a position in the index, or to a record id in
    // storage order.
    if (TVEZRecordBitmap* bitmap = CompleteRecordBitmap(cursor)) {
      if (cursor.IndexID != -1) {
        std::unique_ptr<TVEZKeyPath> position =
            FIndexManager->OpenIndex(cursor.IndexID)->CreateIndexPosition();
        bitmap->GetIndexPosByRecNo(cursor.IndexID, rec_no, *position);
        GetRecordIDByIndexPosition(session_id, cursor.IndexID, cursor.CurrentRecordID, *position);
      } else {
        cursor.CurrentRecordID = bitmap->GetRecordIDByRecNo(rec_no);
      }
    } else {
      TVEZPageItemID found = cursor.CurrentRecordID;
      // The walk stops at the wanted number. For rec_no 3, visits 1 and 2 return true and visit 3
      // returns false, with found on the third record.
      WalkView(cursor, [&](TVEZPageItemID id, std::int64_t no) {
        found = id;
        return no < rec_no;
      });
      cursor.CurrentRecordID = found;
    }
  } else if (cursor.IndexID != -1) {
    // Without restrictions the index itself maps the number to a record.
    cursor.CurrentRecordID =
        FIndexManager->OpenIndex(cursor.IndexID)->GetRecordIDByRecNo(session_id, rec_no);
  } else {
    InternalSetRecNo(cursor, rec_no);
  }
  // In every branch the cursor ends on a record, not at an end.
  cursor.FirstPosition = false;
  cursor.LastPosition = false;
}

// Returns the cursor's 1-based number in the view, or -1 at BOF, at EOF, in an empty view, or on a
// record the view does not show.
std::int64_t TVEZTableData::GetRecNo(TVEZCursor& cursor) {
  TVEZLockGuard guard(*this);
  if (cursor.FirstPosition || cursor.LastPosition || GetRecordCount(cursor) == 0) return -1;
  const std::int32_t session_id = SessionIDOf(&cursor);
  if (cursor.IsViewRestricted()) {
    if (TVEZRecordBitmap* bitmap = CompleteRecordBitmap(cursor)) {
      // A record the view does not show has no number (the rank alone would
      // name the next shown record).
      if (cursor.IndexID != -1) {
        std::unique_ptr<TVEZKeyPath> position =
            FIndexManager->OpenIndex(cursor.IndexID)->CreateIndexPosition();
        if (!GetIndexPositionOfRecord(session_id, cursor.IndexID, *position,
                                      cursor.CurrentRecordID) ||
            !bitmap->IsRecordVisible(cursor.IndexID, *position))
          return -1;
        return bitmap->GetRecNoByIndexPos(cursor.IndexID, *position);
      }
      // In storage order the bit index is the record's approximate number; an index outside the
      // bitmap, or a bit that is not set, means the record is not shown.
      const std::int64_t bit = RecordIDToApproximateRecNo(cursor.CurrentRecordID);
      if (bit < 0 || bit >= bitmap->Size() ||
          !bitmap->Bits().GetBit(static_cast<std::int32_t>(bit)))
        return -1;
      return bitmap->GetRecNoByRecordID(cursor.CurrentRecordID);
    }
    std::int64_t rec_no = -1;
    const TVEZPageItemID current = cursor.CurrentRecordID;
    // Walks until the current record is reached; if it is never reached the answer stays -1.
    WalkView(cursor, [&](TVEZPageItemID id, std::int64_t no) {
      if (!(id == current)) return true;
      rec_no = no;
      return false;
    });
    return rec_no;
  }
  if (cursor.IndexID == -1) return InternalGetRecNo(cursor);
  // The index needs the record's key to place it, so the record is read first; a record that
  // cannot be read has no number.
  TRecordScratch record(GetRecordBufferSize());
  if (ReadRecord(session_id, cursor.CurrentRecordID, record.Get()) != grrOK) return -1;
  return FIndexManager->OpenIndex(cursor.IndexID)
      ->GetRecNoByRecordID(session_id, cursor.CurrentRecordID, record.Get());
}

// ---------------------------------------------------------------------------
// Record acceptance

bool TVEZTableData::IsBufferAccepted(TVEZCursor& cursor, std::uint8_t* buffer,
                                     TVEZPageItemID record_id) {
  // Tests a buffer against the range, the filters and the record callback, in that order, stopping
  // at the first failure. For example, with an exclusive start a key equal to the start (c = 0) is
  // refused, while an inclusive start accepts it.
  if (cursor.IsRangeApplied()) {
    TVEZIndex* index = FIndexManager->OpenIndex(cursor.IndexID);
    if (cursor.RangeStartBuffer != nullptr) {
      const std::int32_t c = index->CompareRecordBuffersByIndex(buffer, cursor.RangeStartBuffer,
                                                                cursor.RangeStartKeyFieldCount);
      if (cursor.RangeStartExclusive ? c <= 0 : c < 0) return false;
    }
    if (cursor.RangeEndBuffer != nullptr) {
      const std::int32_t c = index->CompareRecordBuffersByIndex(buffer, cursor.RangeEndBuffer,
                                                                cursor.RangeEndKeyFieldCount);
      if (cursor.RangeEndExclusive ? c >= 0 : c > 0) return false;
    }
  }
  for (TVEZBaseExpression* filter : {cursor.FilterExpression, cursor.SQLFilterExpression}) {
    if (filter == nullptr) continue;
    // Each filter is bound to this buffer before it is evaluated, so the result reflects the
    // buffer passed in.
    filter->AssignCursorBuffer(buffer, false);
    if (!filter->GetResult()) return false;
  }
  if (!cursor.FilterRecord) return true;
  // The cursor's own buffer is handed to the callback directly; any other buffer goes through a
  // copy with the record id written in.
  if (buffer == cursor.CurrentRecordBuffer) return cursor.FilterRecord(buffer, cursor.Dataset);
  return CallFilterRecord(cursor, buffer, record_id);
}

// Only the range test of IsBufferAccepted, on the cursor's current buffer.
bool TVEZTableData::IsRecordInRange(TVEZCursor& cursor) {
  if (!cursor.IsRangeApplied()) return true;
  TVEZIndex* index = FIndexManager->OpenIndex(cursor.IndexID);
  const std::uint8_t* record = cursor.CurrentRecordBuffer;
  if (cursor.RangeStartBuffer != nullptr) {
    const std::int32_t c = index->CompareRecordBuffersByIndex(record, cursor.RangeStartBuffer,
                                                              cursor.RangeStartKeyFieldCount);
    if (cursor.RangeStartExclusive ? c <= 0 : c < 0) return false;
  }
  if (cursor.RangeEndBuffer != nullptr) {
    const std::int32_t c = index->CompareRecordBuffersByIndex(record, cursor.RangeEndBuffer,
                                                              cursor.RangeEndKeyFieldCount);
    if (cursor.RangeEndExclusive ? c >= 0 : c > 0) return false;
  }
  return true;
}

// Used where the cursor's buffer already holds the record being judged.
bool TVEZTableData::IsRecordAccepted(TVEZCursor& cursor) {
  return IsBufferAccepted(cursor, cursor.CurrentRecordBuffer, cursor.CurrentRecordID);
}

// ---------------------------------------------------------------------------
// The cursor after a record change

void TVEZTableData::ShowOrHideInBitmap(TVEZCursor& cursor) {
  // Only a complete bitmap is kept in step with the change; an incomplete one is rebuilt when next
  // needed. The record is shown or hidden by its id as the view's tests decide.
  TVEZRecordBitmap* bitmap = cursor.RecordBitmap;
  if (bitmap == nullptr || !bitmap->Active) return;
  if (IsRecordAccepted(cursor))
    bitmap->ShowRecord(cursor.CurrentRecordID);
  else
    bitmap->HideRecord(cursor.CurrentRecordID);
}

// Finds where the cursor lands after deleting its record: the next shown record, or failing that
// the one before. The cursor's buffer, position and record id are all put back on both paths.
bool TVEZTableData::FindNeighbourForDelete(TVEZCursor& cursor, TVEZPageItemID& neighbour) {
  const TVEZPageItemID record_id = cursor.CurrentRecordID;
  std::uint8_t* saved_buffer = cursor.CurrentRecordBuffer;
  void* position = cursor.SavePosition();
  auto restore = [&] {
    cursor.CurrentRecordBuffer = saved_buffer;
    cursor.RestorePosition(position);
    cursor.FreePosition(position);
    cursor.CurrentRecordID = record_id;
  };
  bool found = false;
  try {
    // The moves read into this scratch buffer, so the cursor's own record stays intact for the
    // delete that follows.
    TVEZScratchRecordBuffer scratch(cursor);
    // An index walk finds the record's place by its key: the scratch buffer
    // starts as a copy of the record.
    if (saved_buffer != nullptr)
      std::memcpy(scratch.Get(), saved_buffer, static_cast<std::size_t>(cursor.RecordBufferSize));
    cursor.CurrentRecordBuffer = scratch.Get();
    cursor.FirstPosition = cursor.LastPosition = false;
    // The move follows every rule of the view, including its restrictions and distinct groups.
    if (GetRecordBuffer(cursor, grmNext) == grrOK) {
      found = true;
    } else {
      // The back step starts again from the deleted record's position, not from where the failed
      // forward move left the cursor.
      cursor.RestorePosition(position);
      cursor.FirstPosition = cursor.LastPosition = false;
      found = GetRecordBuffer(cursor, grmPrior) == grrOK;
    }
    if (found) neighbour = cursor.CurrentRecordID;
  } catch (...) {
    restore();
    throw;
  }
  // The saved position is freed here on the normal path, as the restore lambda also does on the
  // throwing one.
  restore();
  return found;
}

}  // namespace vez
