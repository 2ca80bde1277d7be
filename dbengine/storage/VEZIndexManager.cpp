/*
 * Keeps a table's index definitions and the index objects opened from them. Defs travel through
 * the stream, and indexes are opened by object ID on first use and then cached in FOpenIndexList.
 * Record inserts, updates and deletes go to every index in def order, and each def's TableState
 * counter is advanced for each change. Temporary indexes are made on demand for a field list, live
 * on the temporary page manager when one is given, and are rebuilt by SynchronizeTemporaryIndexes
 * once their TableState lags the record manager's or the temporary pages were left partly written.
 * Entry changes require the table data's lock.
 */
#include "dbengine/storage/VEZIndexManager.h"

#include <algorithm>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/storage/VEZBTreeRecordIndex.h"
#include "dbengine/storage/VEZBaseSession.h"
#include "dbengine/storage/VEZChangeCounter.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDatabaseData.h"
#include "dbengine/storage/VEZKeyPath.h"
#include "dbengine/storage/VEZTableData.h"
#include "platform/core/Invariant.h"

namespace vez {

// ---------------------------------------------------------------------------
// TVEZIndex

TVEZIndex::~TVEZIndex() = default;

// Fetched from the table data on every call rather than stored, so it follows whatever record
// manager the table has now.
TVEZBaseRecordManager* TVEZBaseIndexManager::RecordManager() const {
  return FTableData->RecordManager();
}

// The table data itself serves as the source of key records.
TVEZKeyRecordSource* TVEZBaseIndexManager::KeyRecordSource() const {
  return FTableData;
}

// Passing the index's own def changes nothing; any other def is copied, so later edits to
// index_def do not reach the index. The cursor is not used here.
void TVEZIndex::CreateIndex(TVEZCursor* /*cursor*/, TVEZIndexDef& index_def) {
  if (FIndexDef.get() == &index_def) return;
  auto copy = std::make_unique<TVEZIndexDef>();
  copy->Assign(index_def);
  FIndexDef = std::move(copy);
}

// Always replaces the index's def with a fresh copy of index_def.
void TVEZIndex::OpenIndex(const TVEZIndexDef& index_def) {
  auto copy = std::make_unique<TVEZIndexDef>();
  copy->Assign(index_def);
  FIndexDef = std::move(copy);
}

// ---------------------------------------------------------------------------
// TVEZBaseIndexManager

TVEZBaseIndexManager::TVEZBaseIndexManager(TVEZTableData* table_data,
                                           TVEZPageManager* temporary_page_manager)
    : FTableData(table_data),
      FPageManager(table_data != nullptr ? table_data->PageManager() : nullptr),
      FTemporaryPageManager(temporary_page_manager) {}

// The open indexes are destroyed in the body, while every other member of the manager still
// exists.
TVEZBaseIndexManager::~TVEZBaseIndexManager() {
  FOpenIndexList.clear();
}

void TVEZBaseIndexManager::LoadMetadata(TVEZStream& stream) {
  FIndexDefs.LoadFromStream(stream);
}

void TVEZBaseIndexManager::SaveMetadata(TVEZStream& stream) const {
  FIndexDefs.SaveToStream(stream);
}

void TVEZBaseIndexManager::CreateIndexDefs(const TVEZIndexDefs& index_defs) {
  FIndexDefs.Assign(index_defs);
}

// A temporary def falls back to the main page manager when no temporary one was given; an index
// without a def also uses the main one.
TVEZPageManager* TVEZBaseIndexManager::GetPageManager(const TVEZIndex& index) const {
  const TVEZIndexDef* def = index.IndexDef();
  const bool temporary = def != nullptr && def->Temporary && FTemporaryPageManager != nullptr;
  return temporary ? FTemporaryPageManager : FPageManager;
}

// Yields the matching def's number in the list, or -1 when none matches (IsIndexExists relies on
// -1); field_defs may be null.
std::int32_t TVEZBaseIndexManager::FindIndex(const std::vector<std::string>& field_names,
                                             const std::vector<std::string>& asc_desc_list,
                                             const std::vector<std::string>& case_sensitivity_list,
                                             std::int32_t session_id,
                                             const TVEZFieldDefs* field_defs) const {
  return FIndexDefs.FindIndex(&field_names, &asc_desc_list, &case_sensitivity_list, session_id,
                              field_defs);
}

bool TVEZBaseIndexManager::IsIndexExists(const std::vector<std::string>& field_names,
                                         const std::vector<std::string>& asc_desc_list,
                                         const std::vector<std::string>& case_sensitivity_list,
                                         std::int32_t session_id,
                                         const TVEZFieldDefs* field_defs) const {
  return FindIndex(field_names, asc_desc_list, case_sensitivity_list, session_id, field_defs) != -1;
}

// Linear scan by ObjectID; an index whose def is null never matches.
TVEZIndex* TVEZBaseIndexManager::FindOpenIndex(std::int32_t index_id) const {
  for (const auto& index : FOpenIndexList) {
    if (index->IndexDef() != nullptr && index->IndexDef()->ObjectID == index_id) return index.get();
  }
  return nullptr;
}

// Two calls with the same id open the index once; the second returns the cached object.
TVEZIndex* TVEZBaseIndexManager::OpenIndex(std::int32_t index_id) {
  TVEZIndex* open = FindOpenIndex(index_id);
  return open != nullptr ? open : InternalOpenIndex(index_id);
}

// Erasing destroys the index, so pointers OpenIndex returned for it no longer point to a live
// object; an id that is not open is ignored.
void TVEZBaseIndexManager::CloseIndex(std::int32_t index_id) {
  auto it = std::find_if(FOpenIndexList.begin(), FOpenIndexList.end(), [&](const auto& index) {
    return index->IndexDef() != nullptr && index->IndexDef()->ObjectID == index_id;
  });
  if (it != FOpenIndexList.end()) FOpenIndexList.erase(it);
}

// Raises 20018 when no def carries the id, before anything is added to the open list.
TVEZIndex* TVEZBaseIndexManager::InternalOpenIndex(std::int32_t index_id) {
  const auto* def = static_cast<const TVEZIndexDef*>(FIndexDefs.GetDefByObjectId(index_id));
  if (def == nullptr) throw EVEZException(20018, "Index not found");
  std::unique_ptr<TVEZIndex> index = NewIndex();
  index->OpenIndex(*def);
  FOpenIndexList.push_back(std::move(index));
  return FOpenIndexList.back().get();
}

// Every index this manager makes is a B-tree record index bound to this manager.
std::unique_ptr<TVEZIndex> TVEZBaseIndexManager::NewIndex() {
  return std::make_unique<TVEZBTreeRecordIndex>(this);
}

// Order matters: the new object ID is written into the caller's def, a copy joins the list, and
// only then is the tree built, so building can write its result back into the listed def. On
// failure InternalCreateIndex removes that def again.
std::int32_t TVEZBaseIndexManager::CreateIndex(TVEZCursor* cursor, TVEZIndexDef& index_def) {
  index_def.ObjectID = FTableData->DatabaseData()->GetNewObjectId();
  auto copy = std::make_unique<TVEZIndexDef>();
  copy->Assign(index_def);
  FIndexDefs.InternalAdd(std::move(copy));
  InternalCreateIndex(cursor, index_def);
  return index_def.ObjectID;
}

// The index built here is local and is destroyed on return; what stays is the list's def,
// overwritten with index_def as building left it. Any exception removes the listed def and
// rethrows.
void TVEZBaseIndexManager::InternalCreateIndex(TVEZCursor* cursor, TVEZIndexDef& index_def) {
  try {
    std::unique_ptr<TVEZIndex> index = NewIndex();
    index->CreateIndex(cursor, index_def);
    const std::int32_t no = FIndexDefs.GetDefNumberByObjectId(index_def.ObjectID);
    if (no >= 0) FIndexDefs.GetDef(no)->Assign(index_def);
  } catch (...) {
    const std::int32_t no = FIndexDefs.GetDefNumberByObjectId(index_def.ObjectID);
    if (no >= 0) FIndexDefs.Delete(no);
    throw;
  }
}

void TVEZBaseIndexManager::CreateIndexesByIndexDefs(TVEZCursor* cursor) {
  // Defs are built in list order; a failure removes that def and ends the loop through the
  // exception.
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    // The def is built through a copy: building assigns the result back
    // into the list's def.
    TVEZIndexDef def;
    def.Assign(*FIndexDefs.GetDef(i));
    InternalCreateIndex(cursor, def);
  }
}

// 0 when the table has no record manager.
std::int32_t TVEZBaseIndexManager::CurrentTableState() const {
  const TVEZBaseRecordManager* records = FTableData->RecordManager();
  return records != nullptr ? records->TableState : 0;
}

std::int32_t TVEZBaseIndexManager::CreateTemporaryIndex(
    TVEZCursor* cursor, const std::vector<std::string>& field_names,
    const std::vector<std::string>& asc_desc_list,
    const std::vector<std::string>& case_sensitivity_list) {
  TVEZIndexDef def;
  // Draws names until one is not already the name of a def.
  do {
    def.Name = MakeUniqueName("TEMPORARY_INDEX_");
  } while (FIndexDefs.GetDefByName(def.Name) != nullptr);
  def.Temporary = true;
  def.IndexType = itBTree;
  def.Unique = false;
  def.Primary = false;
  def.AssignByNames(field_names, asc_desc_list, case_sensitivity_list);
  // Tied to the cursor's session and stamped with the current table state, so the next
  // synchronisation leaves it alone unless the table changes first.
  def.SessionID = TVEZTableData::SessionIDOf(cursor);
  def.TableState = CurrentTableState();
  return CreateIndex(cursor, def);
}

std::int32_t TVEZBaseIndexManager::FindOrCreateIndex(
    TVEZCursor* cursor, const std::vector<std::string>& field_names,
    const std::vector<std::string>& asc_desc_list,
    const std::vector<std::string>& case_sensitivity_list, bool& is_created) {
  // The cursor's field defs are passed only when there is a cursor; is_created becomes true only
  // when nothing matched and a new temporary index is made.
  const std::int32_t found = FindIndex(field_names, asc_desc_list, case_sensitivity_list,
                                       TVEZTableData::SessionIDOf(cursor),
                                       cursor != nullptr ? &cursor->FieldDefs() : nullptr);
  is_created = found == -1;
  if (!is_created) return found;
  return CreateTemporaryIndex(cursor, field_names, asc_desc_list, case_sensitivity_list);
}

// True only with a temporary page manager that reports being left partly written.
bool TVEZBaseIndexManager::TemporaryTreesTorn() const {
  return FTemporaryPageManager != nullptr && FTemporaryPageManager->LeftPartlyWritten();
}

void TVEZBaseIndexManager::DropIndex(std::int32_t session_id, std::int32_t index_id) {
  // An unknown id raises 20018 here, before anything changes.
  TVEZIndex* index = OpenIndex(index_id);
  // A temporary tree on torn pages is abandoned rather than dropped, since its pages are not read;
  // either way the index is closed and its def removed.
  if (index->IndexDef()->Temporary && TemporaryTreesTorn())
    index->AbandonTree();
  else
    index->DropIndex(session_id);
  CloseIndex(index_id);
  const std::int32_t no = FIndexDefs.GetDefNumberByObjectId(index_id);
  if (no >= 0) FIndexDefs.Delete(no);
}

void TVEZBaseIndexManager::EmptyIndex(std::int32_t session_id, std::int32_t index_id) {
  TVEZIndex* index = OpenIndex(index_id);
  if (index->IndexDef()->Temporary && TemporaryTreesTorn()) {
    // Built afresh, and so emptied, by the next synchronisation.
    index->AbandonTree();
    const std::int32_t no = FIndexDefs.GetDefNumberByObjectId(index_id);
    // The listed def no longer names the abandoned tree's root.
    if (no >= 0) FIndexDefs.GetDef(no)->RootPageNo = -1;
  } else {
    // Otherwise the entries are emptied in place; the def stays in both cases and the index is
    // closed afterwards.
    index->EmptyIndex(session_id);
  }
  CloseIndex(index_id);
}

void TVEZBaseIndexManager::EmptyAllIndexes(std::int32_t session_id) {
  // Temporary indexes are included.
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i)
    EmptyIndex(session_id, FIndexDefs.GetDef(i)->ObjectID);
}

void TVEZBaseIndexManager::GetRecordBuffer(std::int32_t session_id, TVEZNavigationInfo& info,
                                           TVEZIndexPositionCache* cache,
                                           std::int32_t table_state) {
  TVEZIndex* index = OpenIndex(info.IndexID);
  // A position the index kept for this very record under the same table
  // state: nothing changed since it was read, so it is still there.
  const bool kept = cache != nullptr && cache->IndexID == info.IndexID &&
                    cache->RecordID == info.RecordID && cache->TableState == table_state;
  // First and last positioning needs no current record. Otherwise the record is read by ID on a
  // copy of info, so info itself stays as given; a record that can no longer be read (grrError)
  // makes the index look for the closest record instead.
  if (!info.FirstPosition && !info.LastPosition && !kept) {
    TVEZNavigationInfo current = info;
    current.GetRecordMode = grmCurrent;
    current.GetRecordResult = grrOK;
    FTableData->RecordManager()->GetRecordBuffer(session_id, current);
    if (current.GetRecordResult == grrError) {
      index->GetClosestRecordBuffer(session_id, info, cache, table_state);
      return;
    }
  }
  index->GetRecordBuffer(session_id, info, cache, table_state);
}

void TVEZBaseIndexManager::InsertRecord(TVEZCursor& cursor) {
  RVX_INVARIANT(FTableData->IsLockHeld(), "index entries change under the database lock");
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TVEZIndexDef& def = *FIndexDefs.GetDef(i);
    TVEZIndex* index = OpenIndex(def.ObjectID);
    index->InsertRecord(cursor);
    // Each insert advances every def's counter; the root is copied back from the index's own def
    // whenever it differs, because the index may move its tree's root.
    def.TableState = NextChangeCounter(def.TableState);
    if (index->IndexDef()->RootPageNo != def.RootPageNo)
      def.RootPageNo = index->IndexDef()->RootPageNo;
  }
}

void TVEZBaseIndexManager::UpdateRecord(TVEZCursor& cursor, bool before_new_record_is_stored) {
  RVX_INVARIANT(FTableData->IsLockHeld(), "index entries change under the database lock");
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TVEZIndexDef& def = *FIndexDefs.GetDef(i);
    OpenIndex(def.ObjectID)->UpdateRecord(cursor, before_new_record_is_stored);
    // Only the call made after the new record is stored counts as a change; the earlier call
    // leaves TableState as it was.
    if (!before_new_record_is_stored) def.TableState = NextChangeCounter(def.TableState);
  }
}

void TVEZBaseIndexManager::DeleteRecord(TVEZCursor& cursor) {
  RVX_INVARIANT(FTableData->IsLockHeld(), "index entries change under the database lock");
  TVEZNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = cursor.CurrentRecordID;
  info.RecordBuffer = cursor.CurrentRecordBuffer;
  FTableData->RecordManager()->GetRecordBuffer(TVEZTableData::SessionIDOf(&cursor), info);
  // A record that cannot be read is left alone: no index is touched and no counter moves.
  if (info.GetRecordResult == grrError) return;
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TVEZIndexDef& def = *FIndexDefs.GetDef(i);
    OpenIndex(def.ObjectID)->DeleteRecord(cursor);
    def.TableState = NextChangeCounter(def.TableState);
  }
}

void TVEZBaseIndexManager::SynchronizeTemporaryIndexes(TVEZCursor* cursor, bool& is_changed) {
  RVX_INVARIANT(FTableData->IsLockHeld(), "temporary indexes are rebuilt under the database lock");
  is_changed = false;
  // A call made while a rebuild is running returns at once, with is_changed false.
  if (FSynchronizingTemporaryIndexes) return;
  const std::int32_t table_state = CurrentTableState();
  // A failed commit may have torn any tree on the temporary pages: every
  // temporary index is built afresh and no old tree is read.
  const bool torn = TemporaryTreesTorn();
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TVEZIndexDef& def = *FIndexDefs.GetDef(i);
    // Non-temporary defs are always skipped; up-to-date temporary ones are skipped only when the
    // pages are not torn.
    if (!def.Temporary || (!torn && def.TableState == table_state)) continue;
    FSynchronizingTemporaryIndexes = true;
    try {
      TVEZIndex* index = OpenIndex(def.ObjectID);
      // !torn tells the rebuild whether the old tree may be used.
      index->RebuildTemporaryIndex(cursor, !torn);
      // A rebuilt tree has a new root; the list's def must not keep the freed one.
      def.RootPageNo = index->IndexDef()->RootPageNo;
    } catch (...) {
      // The flag is reset on failure; otherwise every later call would return without rebuilding.
      FSynchronizingTemporaryIndexes = false;
      throw;
    }
    FSynchronizingTemporaryIndexes = false;
    def.TableState = table_state;
    is_changed = true;
  }
  // Cleared only once every temporary index is rebuilt; an exception leaves the mark, so the next
  // call rebuilds all of them again.
  if (torn) FTemporaryPageManager->ForgetPartlyWritten();
}

void TVEZBaseIndexManager::RenameField(const std::string& field_name,
                                       const std::string& new_field_name) {
  for (std::int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    const TVEZIndexDef& def = *FIndexDefs.GetDef(i);
    for (std::int32_t c = 0; c < def.ColumnCount(); ++c) {
      TVEZIndexColumn* column = def.GetIndexColumn(c);
      // Names are compared with SameDefName; the def is reached through a const reference, but its
      // columns are changed in place through GetIndexColumn.
      if (SameDefName(column->FieldName, field_name)) column->FieldName = new_field_name;
    }
  }
}

}  // namespace vez
