/*
 * Holds the shared state of one table's data: its field, index, constraint and record managers,
 * the cursors that have it open and its rebuild state, with locking delegated to the owning
 * database data. Schema changes build managers and assign them object ids from the database; index
 * changes keep constraints in step and restore the calling cursor's position. Page changes are
 * applied or cancelled only outside a transaction. Navigation reads go through the index manager
 * for indexed steps and through the record manager otherwise, and must run with the database lock
 * held.
 */
#include "dbengine/storage/VEZTableData.h"

#include <algorithm>
#include <cstring>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZMemoryManager.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/storage/VEZBaseExpression.h"
#include "dbengine/storage/VEZBaseSession.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDatabaseData.h"
#include "dbengine/storage/VEZDefStreamIO.h"
#include "dbengine/storage/VEZDesignMode.h"
#include "dbengine/storage/VEZKeyPath.h"
#include "dbengine/storage/VEZPageManager.h"
#include "dbengine/storage/VEZRecordBitmap.h"
#include "dbengine/storage/VEZScanConditionOptimizer.h"
#include "dbengine/storage/VEZScratchRecordBuffer.h"
#include "platform/core/Invariant.h"

namespace vez {

namespace {

// The error number raised for constraint types this table data cannot build.
constexpr std::int32_t kNotImplemented = 30058;

// A saved cursor position, restored and freed when the scope ends.
class TSavedPosition {
 public:
  explicit TSavedPosition(TVEZCursor* cursor)
      : FCursor(cursor), FPosition(cursor != nullptr ? cursor->SavePosition() : nullptr) {}
  // Restores even when the scope ends by an exception, so a failed index change leaves the cursor
  // where it was.
  ~TSavedPosition() {
    if (FCursor == nullptr) return;
    FCursor->RestorePosition(FPosition);
    FCursor->FreePosition(FPosition);
  }
  TSavedPosition(const TSavedPosition&) = delete;
  TSavedPosition& operator=(const TSavedPosition&) = delete;

 private:
  TVEZCursor* FCursor;
  void* FPosition;
};

}  // namespace

TVEZTableData::TVEZTableData(TVEZDatabaseData* database_data) : FDatabaseData(database_data) {}

TVEZTableData::~TVEZTableData() {
  FFieldManager.reset();
  FIndexManager.reset();
  FConstraintManager.reset();
  FRecordManager.reset();
}

std::int32_t TVEZTableData::SessionIDOf(const TVEZCursor* cursor) {
  // -2 is the session id used when no cursor is given.
  return cursor != nullptr ? cursor->SessionID() : -2;
}

bool TVEZTableData::InTransaction(const TVEZCursor* cursor) {
  // Without a cursor or a session there is no transaction, so changes are applied at once.
  return cursor != nullptr && cursor->Session != nullptr && cursor->Session->InTransaction;
}

void TVEZTableData::ApplyOutsideTransaction(TVEZCursor* cursor) {
  ApplyChanges(SessionIDOf(cursor), InTransaction(cursor));
}

// Every table of a database shares the database's lock; the table keeps none of its own.
void TVEZTableData::Lock() {
  FDatabaseData->Lock();
}

void TVEZTableData::Unlock() {
  FDatabaseData->Unlock();
}

std::int32_t TVEZTableData::UnlockAllLevels() {
  return FDatabaseData->UnlockAllLevels();
}

void TVEZTableData::RelockLevels(std::int32_t levels) {
  FDatabaseData->RelockLevels(levels);
}

bool TVEZTableData::IsLockHeld() const {
  return FDatabaseData->IsLockHeld();
}

void TVEZTableData::AssignNewObjectIds(TVEZMetaObjectDefs& defs) {
  const std::int32_t count = defs.GetCount();
  if (count <= 0) return;
  // Taken at once: each id of a file is a journaled change of its own.
  const std::int32_t first = FDatabaseData->GetNewObjectIds(count);
  // Ids are consecutive: a count of 3 with first 10 gives the defs 10, 11 and 12.
  for (std::int32_t i = 0; i < count; ++i)
    defs.GetDef(i)->ObjectID = first + i;
}

std::unique_ptr<TVEZBaseIndexManager> TVEZTableData::NewIndexManager() {
  // Temporary indexes share the table's pages unless an engine keeps them
  // apart (the disk engine gives them a temporary page manager).
  return std::make_unique<TVEZBaseIndexManager>(this, FPageManager);
}

void TVEZTableData::CreateFieldManager(TVEZFieldDefs& field_defs) {
  auto manager = std::make_unique<TVEZBaseFieldManager>(this);
  // Ids go on the caller's defs before they are handed to the manager, and the table's field
  // manager is replaced only after the new one is fully set up.
  AssignNewObjectIds(field_defs);
  manager->FieldDefs().Assign(field_defs);
  manager->RecalcFieldOffsets();
  manager->InitLastAutoIncValues();
  FFieldManager = std::move(manager);
}

void TVEZTableData::CreateIndexManager(TVEZIndexDefs& index_defs) {
  // The old index manager is released before the new one is made, so the two never exist side by
  // side.
  FIndexManager.reset();
  FIndexManager = NewIndexManager();
  AssignNewObjectIds(index_defs);
  FIndexManager->CreateIndexDefs(index_defs);
}

void TVEZTableData::CreateConstraintManager(TVEZConstraintDefs& constraint_defs) {
  for (std::int32_t i = 0; i < constraint_defs.GetCount(); ++i) {
    const TVEZConstraintType type = constraint_defs.GetDef(i)->ConstraintType;
    // Foreign keys and any type past ctCheck are refused before an id is taken or a manager is
    // built.
    if (type == ctFK || type > ctCheck) throw EVEZException(kNotImplemented, "Not implemented yet");
  }
  // Built aside: a def that cannot be linked leaves the table's constraints
  // as they were.
  auto manager = std::make_unique<TVEZBaseConstraintManager>(this);
  AssignNewObjectIds(constraint_defs);
  // The table name is cut the way stored names are, so the constraints name the table as it is
  // stored.
  const std::string table_name = defstream::CutToShortString(FTableName);
  for (std::int32_t i = 0; i < constraint_defs.GetCount(); ++i) {
    TVEZConstraintDef* def = constraint_defs.GetDef(i);
    if (auto* column = dynamic_cast<TVEZColumnConstraintDef*>(def))
      column->TableName = table_name;
    else if (auto* key = dynamic_cast<TVEZConstraintDefUnique*>(def))
      key->TableName = table_name;
  }
  manager->ConstraintDefs().Assign(constraint_defs);
  manager->LinkObjectIds();
  manager->FillConstraintAutoNames();
  FConstraintManager = std::move(manager);
}

std::int32_t TVEZTableData::GetRecordBufferSize() const {
  // A table without fields is an error outside design mode; in design mode it gets the buffer size
  // of an empty field list.
  if (FFieldManager == nullptr || FFieldManager->FieldCount() == 0) {
    if (!DesignMode())
      throw EVEZException(10131, "Error creating table - no fields were specified");
    return TVEZFieldDefs().GetMemoryRecordBufferSize();
  }
  return FFieldManager->FieldDefs().GetMemoryRecordBufferSize();
}

void TVEZTableData::InitCursorRecordLayout(TVEZCursor& cursor) {
  const bool has_fields = FFieldManager != nullptr && FFieldManager->FieldCount() > 0;
  // Field values start at the first field's memory offset, or 0 when the table has no fields.
  cursor.FieldValuesOffset = has_fields ? FFieldManager->FieldDefs().GetDef(0)->MemoryOffset : 0;
  cursor.RecordSize = GetRecordBufferSize();
}

void TVEZTableData::ApplyChanges(std::int32_t session_id, bool in_transaction) {
  // Inside a transaction the page changes stay pending here; this call does nothing then.
  if (!in_transaction && FPageManager != nullptr) FPageManager->ApplyChanges(session_id);
}

void TVEZTableData::CancelChanges(std::int32_t session_id, bool in_transaction) {
  if (!in_transaction && FPageManager != nullptr) FPageManager->CancelChanges(session_id);
}

void TVEZTableData::DeleteTable(TVEZCursor* /*cursor*/, bool design_mode) {
  // The design_mode flag lets a designer delete a table its own cursors still hold; the base only
  // refuses and frees nothing.
  if (!design_mode && !FCursorList.empty()) {
    throw EVEZException(20017, "Cannot delete table '%s'. Table is open by another dataset",
                        {FTableName});
  }
}

void TVEZTableData::EmptyTable(TVEZCursor* cursor) {
  // Resets the auto-increment counters before the rows go, so new rows number from the start
  // again.
  if (FFieldManager != nullptr) FFieldManager->InitLastAutoIncValues();
  EmptyAllIndexes(SessionIDOf(cursor));
}

void TVEZTableData::RenameTable(const std::string& new_table_name, TVEZCursor* /*cursor*/) {
  // Unlike DeleteTable, a rename is refused whenever any cursor has the table open, in design mode
  // too.
  if (!FCursorList.empty()) {
    throw EVEZException(10150, "Cannot rename table '%s'. Table is open by another dataset",
                        {FTableName});
  }
  FTableName = new_table_name;
}

void TVEZTableData::SetRebuildState(TVEZCursor& /*cursor*/, TVEZRebuildState state) {
  // A table kept in memory does not outlive the process that rebuilds it.
  CheckRebuildStateValue(state);
}

void TVEZTableData::CheckRebuildStateValue(TVEZRebuildState state) {
  switch (state) {
    // Any value outside these three (such as one cast from a stored number) falls through to error
    // 20252.
    case TVEZRebuildState::None:
    case TVEZRebuildState::Rebuilding:
    case TVEZRebuildState::Rebuilt:
      return;
  }
  throw EVEZException(20252, "Invalid rebuild state %d", {static_cast<std::int32_t>(state)});
}

void TVEZTableData::CheckRebuildAccess(const TVEZCursor& cursor) const {
  // Only a cursor with RebuildAccess may open a table mid-rebuild; any cursor may open it in any
  // other state.
  if (FRebuildState == TVEZRebuildState::Rebuilding && !cursor.RebuildAccess) {
    throw EVEZException(
        20251, "Cannot open table '%s'. Table is being rebuilt and holds only part of its rows",
        {FTableName});
  }
}

void TVEZTableData::OpenTable(TVEZCursor& cursor) {
  // No duplicate check: a cursor opened twice is listed twice and needs two CloseTable calls.
  FCursorList.push_back(&cursor);
}

void TVEZTableData::CloseTable(TVEZCursor& cursor) {
  auto it = std::find(FCursorList.begin(), FCursorList.end(), &cursor);
  // Closing a cursor that is not listed does nothing; only the first match is removed.
  if (it != FCursorList.end()) FCursorList.erase(it);
}

void TVEZTableData::RenameField(const std::string& field_name, const std::string& new_field_name) {
  TVEZFieldDef* def =
      FFieldManager != nullptr ? FFieldManager->FieldDefs().GetFieldDefByName(field_name) : nullptr;
  // The old name must exist in the field manager, or the rename fails with 30343.
  if (def == nullptr) throw EVEZException(30343, "Field '%s' not found", {field_name});
  // The name as it will be stored: a longer one could be cut into another
  // field's name.
  const std::string stored_name = defstream::CutToShortString(new_field_name);
  // The check uses the stored name, so a new name that only matches another field once cut is also
  // refused; a rename to the field's own stored name finds the field itself and is refused too.
  if (FFieldManager->FieldDefs().GetFieldDefByName(stored_name) != nullptr) {
    throw EVEZException(30344, "Cannot rename field '%s'. Field '%s' already exists",
                        {field_name, new_field_name});
  }
  def->Name = stored_name;
  // The index manager is given the old name and the name as stored, so index fields follow the
  // field.
  if (FIndexManager != nullptr) FIndexManager->RenameField(field_name, def->Name);
}

void TVEZTableData::AddIndex(TVEZIndexDef& index_def, TVEZCursor* cursor) {
  TSavedPosition position(cursor);
  // TSavedPosition puts the cursor back after CreateIndex, which may move it while building the
  // index.
  FIndexManager->CreateIndex(cursor, index_def);
  const bool cursor_temporary = cursor != nullptr && cursor->Temporary;
  // Only a lasting index on a lasting cursor gets a constraint; temporary ones stay invisible to
  // constraints.
  if (!index_def.Temporary && !cursor_temporary && FConstraintManager != nullptr)
    FConstraintManager->AddConstraintFromIndex(index_def);
}

void TVEZTableData::DeleteIndex(std::int32_t index_id, TVEZCursor* cursor) {
  // Without a cursor the constraint is left alone and only the index is dropped.
  if (cursor != nullptr && FConstraintManager != nullptr) {
    // The def is looked up first, so the constraint decision uses the def as it stands before the
    // drop.
    const auto* def =
        static_cast<TVEZIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(index_id));
    if (def != nullptr && !def->Temporary && !cursor->Temporary)
      FConstraintManager->DeleteConstraintForIndexID(index_id);
  }
  FIndexManager->DropIndex(SessionIDOf(cursor), index_id);
}

void TVEZTableData::ClearBLOBFieldsInRecordBuffer(std::uint8_t* record) {
  if (FFieldManager == nullptr || !FFieldManager->BlobFieldsPresent()) return;
  const TVEZFieldDefs& defs = FFieldManager->FieldDefs();
  for (std::int32_t i = 0; i < defs.GetCount(); ++i) {
    const TVEZBaseFieldType type = defs.GetDef(i)->BaseFieldType;
    // Clears every field whose type lies in the range from bftBlob to bftWideClob.
    if (type >= bftBlob && type <= bftWideClob) ClearBLOBFieldInRecordBuffer(record, i);
  }
}

std::int64_t TVEZTableData::LastAutoincValue(std::int32_t /*field_no*/,
                                             TVEZBaseSession* /*session*/) {
  // Tables of this kind report 0 for every field and session.
  return 0;
}

void TVEZTableData::Rollback(std::int32_t session_id) {
  // The table state goes back to the committed value, and the next change
  // brings it to one the cursors saw inside the transaction over other rows:
  // no position or record kept under it may be trusted again.
  for (TVEZCursor* cursor : FCursorList)
    if (TVEZIndexPositionCache* cache = cursor->IndexPositionCache()) cache->Forget();
  if (FIndexManager != nullptr) FIndexManager->ForgetKeptPlaces();
  // Temporary indexes are then rebuilt only for the cursors of the session that rolled back.
  RebuildTemporaryIndexes(session_id);
}

void TVEZTableData::EmptyIndex(std::int32_t index_id, std::int32_t session_id) {
  TVEZLockGuard guard(*this);
  FIndexManager->EmptyIndex(session_id, index_id);
}

void TVEZTableData::DeleteAllIndexes(TVEZCursor* cursor) {
  if (FIndexManager == nullptr) return;
  // Always deletes the first def, since each deletion shifts the list; the loop ends when the list
  // is empty.
  while (FIndexManager->IndexDefs().GetCount() > 0)
    DeleteIndex(FIndexManager->IndexDefs().GetDef(0)->ObjectID, cursor);
}

void TVEZTableData::EmptyAllIndexes(std::int32_t session_id) {
  if (FIndexManager != nullptr) FIndexManager->EmptyAllIndexes(session_id);
}

std::string TVEZTableData::FindOrCreateIndex(TVEZCursor& cursor,
                                             const std::vector<std::string>& field_names,
                                             const std::vector<std::string>& asc_desc_list,
                                             const std::vector<std::string>& case_sensitivity_list,
                                             bool& is_created) {
  TVEZLockGuard guard(*this);
  TSavedPosition position(&cursor);
  const std::int32_t session_id = SessionIDOf(&cursor);
  // Taken once up front so the apply and the cancel below act with the same session and
  // transaction state.
  const bool in_transaction = cursor.Session != nullptr && cursor.Session->InTransaction;
  try {
    const std::int32_t id = FIndexManager->FindOrCreateIndex(&cursor, field_names, asc_desc_list,
                                                             case_sensitivity_list, is_created);
    const TVEZMetaObjectDef* def = FIndexManager->IndexDefs().GetDefByObjectId(id);
    if (def == nullptr) throw EVEZException(10324, "Cannot find index by ID = %d", {id});
    // The name is read before ApplyChanges, from the def the index manager found or created.
    std::string name = def->Name;
    ApplyChanges(session_id, in_transaction);
    return name;
  } catch (...) {
    // Any failure cancels the pending page changes and rethrows; inside a transaction both apply
    // and cancel do nothing here.
    CancelChanges(session_id, in_transaction);
    throw;
  }
}

bool TVEZTableData::IndexExists(TVEZCursor& cursor, const std::vector<std::string>& field_names,
                                const std::vector<std::string>& asc_desc_list,
                                const std::vector<std::string>& case_sensitivity_list) {
  TVEZLockGuard guard(*this);
  return FIndexManager->IsIndexExists(field_names, asc_desc_list, case_sensitivity_list,
                                      SessionIDOf(&cursor), &cursor.FieldDefs());
}

bool TVEZTableData::IsUniqueConstraintFailed(std::int32_t session_id, std::int32_t index_id,
                                             const std::uint8_t* new_record,
                                             const std::uint8_t* old_record, bool to_insert,
                                             TVEZPageItemID /*current_record_id*/) {
  // An empty table or one without a record manager can never break a unique constraint, so the
  // index is not even opened.
  if (FRecordManager == nullptr || FRecordManager->RecordCount <= 0) return false;
  TVEZIndex* index = FIndexManager->OpenIndex(index_id);
  // An insert checks only the new record; an update checks the new record against the old one it
  // replaces.
  if (to_insert) return !index->CanInsertRecord(session_id, new_record);
  return !index->CanUpdateRecord(session_id, old_record, new_record);
}

void TVEZTableData::RebuildTemporaryIndexes(std::int32_t session_id) {
  if (FIndexManager == nullptr) return;
  // Walks a copy of the cursor list, so the loop covers the cursors present at the start even if
  // the list changes while synchronizing.
  for (TVEZCursor* cursor : std::vector<TVEZCursor*>(FCursorList)) {
    // Cursors without a session or of another session keep their temporary indexes as they are.
    if (cursor->Session == nullptr || cursor->Session->SessionID != session_id) continue;
    bool is_changed = false;
    FIndexManager->SynchronizeTemporaryIndexes(cursor, is_changed);
  }
}

// ---------------------------------------------------------------------------
// Navigation of unrestricted views

void TVEZTableData::ReadRecord(std::int32_t session_id, TVEZNavigationInfo& info,
                               std::int32_t table_state, TVEZIndexPositionCache* cache) {
  // Navigation reads shared pages, so the caller must already hold the database lock.
  RVX_INVARIANT(IsLockHeld(), "a navigation step runs under the database lock");
  if (FRecordManager == nullptr) throw EVEZException(10015, "Nil pointer occured");
  if (FIndexManager == nullptr) throw EVEZException(10380, "Nil pointer occured");
  if (info.RecordBuffer == nullptr) throw EVEZException(10016, "Nil pointer occured");
  // Indexed steps go to the index manager; a read of the current record, or one with no index
  // (IndexID -1), goes to the record manager.
  if (info.IndexID != -1 && info.GetRecordMode != grmCurrent) {
    // The index reads its first or last entry from either end whatever the
    // direction: nothing lies before BOF or after EOF, in any order.
    if (info.FirstPosition && info.GetRecordMode == grmPrior) {
      // A prior step from the first position is BOF at once, without reading the index.
      info.GetRecordResult = grrBOF;
      return;
    }
    if (info.LastPosition && info.GetRecordMode == grmNext) {
      // A next step from the last position is EOF at once.
      info.GetRecordResult = grrEOF;
      return;
    }
    FIndexManager->GetRecordBuffer(session_id, info, cache, table_state);
  } else {
    FRecordManager->GetRecordBuffer(session_id, info);
  }
}

// ---------------------------------------------------------------------------
// Key record source

bool TVEZTableData::HasFieldDefs() const {
  return FFieldManager != nullptr && FFieldManager->FieldCount() > 0;
}

bool TVEZTableData::FindField(const std::string& name, TFieldLayout& layout) const {
  if (FFieldManager == nullptr) return false;
  const TVEZFieldDefs& defs = FFieldManager->FieldDefs();
  // A negative field number means no field of that name; layout is then left unchanged.
  const std::int32_t no = defs.GetDefNumberByName(name);
  if (no < 0) return false;
  const TVEZFieldDef& def = *defs.GetDef(no);
  // The layout holds the field number, memory offset, data size and base type, in that order.
  layout = {no, def.MemoryOffset, def.MemoryDataSize, def.BaseFieldType};
  return true;
}

std::int32_t TVEZTableData::GetMemoryRecordBufferSize() const {
  // Gives 0 with no field manager, where GetRecordBufferSize raises an error or uses an empty
  // field list instead.
  return FFieldManager != nullptr ? FFieldManager->FieldDefs().GetMemoryRecordBufferSize() : 0;
}

TVEZGetRecordResult TVEZTableData::ReadRecord(std::int32_t session_id, TVEZPageItemID record_id,
                                              std::uint8_t* buffer) {
  if (FRecordManager == nullptr) throw EVEZException(10015, "Nil pointer occured");
  TVEZNavigationInfo info;
  // grmCurrent reads exactly the record with this id, with no step before or after it.
  info.GetRecordMode = grmCurrent;
  info.RecordID = record_id;
  info.RecordBuffer = buffer;
  FRecordManager->GetRecordBuffer(session_id, info);
  return info.GetRecordResult;
}

}  // namespace vez
