/*
 * Binds a cursor to a table data object of its session's database and forwards schema, navigation,
 * record and BLOB work to it. Most operations hold a TVEZLockGuard on the table or database data
 * while they run. Open and close set and clear FTableData together with the cached FDiskTable, the
 * record bitmap and the field layout. Edit, post and delete report their outcome in ErrorCode,
 * ErrorMessage and ErrorNativeError rather than raising. On a multi-user disk table, an edit's
 * table and record locks are kept in FEditLocks until post, cancel or close. Post and delete
 * re-read the record and compare it with a copy to detect changes made by other processes.
 */
#include "dbengine/api/VEZLocalCursor.h"

#include <cstring>
#include <utility>

#include "dbengine/api/VEZBLOBStream.h"
#include "dbengine/api/VEZLocalBLOBStream.h"
#include "dbengine/api/VEZLocalSession.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZMemoryManager.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/storage/VEZDatabaseData.h"
#include "dbengine/storage/VEZDesignMode.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "dbengine/storage/VEZProcessTableData.h"
#include "dbengine/storage/VEZTableData.h"
#include "dbengine/storage/VEZTemporaryTableData.h"
#include "platform/core/CheckedMath.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"

namespace vez {

namespace {

constexpr const char* kNilPointer = "Nil pointer occured";
constexpr const char* kPointerIsNil = "Pointer is nil";
// Format text filled from the argument list given to EVEZException: the field number first, then
// the count.
constexpr const char* kInvalidFieldNumber = "Invalid field number - FieldNo = %d, FieldCount = %d";
constexpr const char* kTableNotFound = "Table '%s' not found";
constexpr const char* kTableDataNotFound = "Table not found, table name = %s";

// Runs a step when the scope ends, however it ends; a step that raises while
// an error is already passing is dropped.
template <typename F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : FStep(std::move(f)) {}
  // The destructor may raise, so a failing step is reported when the scope ends normally. The
  // count of exceptions in flight, taken at construction, tells whether the scope is unwinding,
  // and in that case the step's own error is swallowed.
  ~TScopeExit() noexcept(false) {
    if (!FArmed) return;
    if (std::uncaught_exceptions() > FUncaught) {
      try {
        FStep();
      } catch (...) {
      }
    } else {
      FStep();
    }
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  // After Dismiss the step never runs, however the scope ends.
  void Dismiss() { FArmed = false; }

 private:
  F FStep;
  bool FArmed = true;
  int FUncaught = std::uncaught_exceptions();
};

// Gives a lock back after a record operation. One that cannot be given back
// goes with the session (its disconnect lets it go, as the table data lets
// go of its own after a change): the operation's own answer stands, a
// change made above all.
template <typename F>
void GiveBackLock(F&& unlock) noexcept {
  // Every error from unlock is swallowed, so the function never raises and the operation's own
  // result is what gets reported.
  try {
    unlock();
  } catch (...) {
  }
}

// A record buffer of the cursor's size, given back however the scope ends.
class TRecordCopy {
 public:
  // Copies RecordBufferSize bytes from source, so source must be a full record buffer of this
  // cursor.
  TRecordCopy(TVEZCursor& cursor, const std::uint8_t* source) : FCursor(cursor) {
    FBuffer = cursor.AllocateRecordBuffer();
    std::memcpy(FBuffer, source, static_cast<std::size_t>(cursor.RecordBufferSize));
  }
  ~TRecordCopy() { MemoryManager().FreeAndNillMem(FBuffer); }
  TRecordCopy(const TRecordCopy&) = delete;
  TRecordCopy& operator=(const TRecordCopy&) = delete;
  std::uint8_t* Data() const { return FBuffer; }
  // Puts the copied image back into the cursor's current buffer.
  void PutBack() const {
    // Overwrites the current buffer with the copied image. Callers use it to undo a re-read that
    // replaced the user's values.
    std::memcpy(FCursor.CurrentRecordBuffer, FBuffer,
                static_cast<std::size_t>(FCursor.RecordBufferSize));
  }

 private:
  TVEZCursor& FCursor;
  std::uint8_t* FBuffer;
};

constexpr const char* kNoSqlEngine =
    "SQL expressions are not available: no SQL engine is registered";

}  // namespace

// ---------------------------------------------------------------------------
// Construction and binding

TVEZLocalCursor::TVEZLocalCursor() {
  // The index position cache is the cursor's own member, so it lives exactly as long as the
  // cursor.
  FIndexPositionCache = &FPositionCache;
}

TVEZLocalCursor::~TVEZLocalCursor() {
  // The destructor goes through CloseQuietly so that it never raises.
  CloseQuietly();
}

void TVEZLocalCursor::CloseQuietly() noexcept {
  try {
    CloseTable();
  } catch (...) {
    // A destructor reports nothing; the table data is let go below.
  }
  // These steps run even if CloseTable raised, so nothing is left pointing at table data or at the
  // bitmap and filter objects.
  SetTableData(nullptr);
  DropBLOBStreams();
  RecordBitmap = nullptr;
  FRecordBitmap.reset();
  FilterExpression = nullptr;
  FFilterExpression.reset();
}

// FDatabaseData is set before the guard, which locks it.
void TVEZLocalCursor::OpenTable(TVEZTableData& table_data) {
  FDatabaseData = table_data.DatabaseData();
  TVEZLockGuard guard(*FDatabaseData);
  // The cursor is bound before the table data's OpenTable runs, and unbound again if that raises,
  // so a failed open leaves no binding behind.
  SetTableData(&table_data);
  try {
    table_data.OpenTable(*this);
  } catch (...) {
    SetTableData(nullptr);
    throw;
  }
  // FinishOpen copies the index defs and builds the bitmap. InternalInitFieldDefs then lays out
  // the record buffer from the table's field defs.
  FinishOpen();
  InternalInitFieldDefs();
}

void TVEZLocalCursor::FinishOpen() {
  FirstPosition = true;
  LastPosition = false;
  FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
  DropBLOBStreams();
  // RecordBitmap is a raw view of FRecordBitmap. Each place that resets the owner also clears the
  // view.
  FRecordBitmap = std::make_unique<TVEZRecordBitmap>(FTableData);
  RecordBitmap = FRecordBitmap.get();
  IsOpen = true;
}

TVEZDatabaseData& TVEZLocalCursor::SessionDatabase() {
  auto* local = dynamic_cast<TVEZLocalSession*>(Session);
  TVEZDatabaseData* data = local != nullptr ? local->DatabaseData() : nullptr;
  // Only a TVEZLocalSession with database data qualifies. Any other session raises 20151. The
  // result is also cached in FDatabaseData.
  if (data == nullptr) throw EVEZException(20151, kPointerIsNil);
  FDatabaseData = data;
  return *data;
}

// Each caller passes its own native number, so the same nil-table error tells which operation met
// an unbound cursor.
TVEZTableData& TVEZLocalCursor::Bound(std::int32_t native) const {
  if (FTableData == nullptr) throw EVEZException(native, kNilPointer);
  return *FTableData;
}

TVEZDiskTableData* TVEZLocalCursor::DiskTable() const {
  return FDiskTable;
}

// FDiskTable is null for any table data that is not a TVEZDiskTableData.
void TVEZLocalCursor::SetTableData(TVEZTableData* table) {
  FTableData = table;
  // Every post asks for the disk table (locks): the type is tested once.
  FDiskTable = dynamic_cast<TVEZDiskTableData*>(table);
}

// The cheap session checks come first, so the cached disk pointer is consulted last.
bool TVEZLocalCursor::IsMultiUserDisk() const {
  // The session first: every post asks, and the type test costs more.
  return Session != nullptr && Session->MultiUser && DiskTable() != nullptr;
}

bool TVEZLocalCursor::IsTemporaryTable() const {
  return dynamic_cast<TVEZTemporaryTableData*>(FTableData) != nullptr;
}

bool TVEZLocalCursor::InTransaction() const {
  return Session != nullptr && Session->InTransaction;
}

std::int32_t TVEZLocalCursor::SessionID() const {
  // SessionIDOf is given this cursor, so every lock and batch call below identifies the session
  // through it.
  return TVEZTableData::SessionIDOf(this);
}

// ---------------------------------------------------------------------------
// Schema operations

void TVEZLocalCursor::CreateTable(TVEZFieldDefs& field_defs, TVEZIndexDefs& index_defs,
                                  TVEZConstraintDefs& constraint_defs) {
  // A table that already exists under TableName is deleted first. The scope exit closes the cursor
  // however creation ends, so the new table is left unbound.
  TVEZDatabaseData& database = SessionDatabase();
  TVEZLockGuard guard(database);
  CloseTable();
  TScopeExit close([&] { CloseTable(); });
  if (database.TableExists(TableName)) DeleteTable();
  SetTableData(database.FindOrCreateTableData(*this));
  if (FTableData == nullptr) throw EVEZException(20151, kPointerIsNil);
  FTableData->CreateTable(this, field_defs, index_defs, constraint_defs);
}

void TVEZLocalCursor::DeleteTable() {
  TVEZDatabaseData& database = SessionDatabase();
  TVEZLockGuard guard(database);
  CloseTable();
  // A missing table raises 20132 before any table data is looked up or created.
  if (!database.TableExists(TableName)) throw EVEZException(20132, kTableNotFound, {TableName});
  SetTableData(database.FindOrCreateTableData(*this));
  if (FTableData == nullptr) throw EVEZException(10027, kTableDataNotFound, {TableName});
  TScopeExit close([&] { CloseTable(); });
  // The session's named objects of the columns (their sequence values) go
  // with the table; a disk table not open yet is read for its columns.
  std::vector<std::int32_t> column_ids;
  // Gathers the ObjectID of every column in the current field defs. Each ID is later passed to
  // Session->DeleteObject.
  auto collect = [&] {
    const TVEZFieldDefs& defs = FTableData->FieldManager()->FieldDefs();
    for (std::int32_t i = 0; i < defs.GetCount(); ++i)
      column_ids.push_back(defs.GetDef(i)->ObjectID);
  };
  // A disk table without a field manager is opened just to read its columns. unlist closes it
  // again before the drop.
  if (FTableData->FieldManager() != nullptr) {
    collect();
  } else if (DiskTable() != nullptr) {
    FTableData->OpenTable(*this);
    TScopeExit unlist([&] { FTableData->CloseTable(*this); });
    if (FTableData->FieldManager() != nullptr) collect();
  }
  // Taken before the drop: a process table data is gone together with its table, so it can no
  // longer be type-tested afterwards.
  const bool frees_itself = dynamic_cast<TVEZProcessTableData*>(FTableData) != nullptr;
  // Only once the table is gone: a drop that raises is not done, unless its
  // error says it was (a drop not settled counts as not done until settled).
  auto gone = [&] {
    if (Session != nullptr)
      for (std::int32_t id : column_ids)
        Session->DeleteObject(id);
    // A memory or temporary table data is gone with its table.
    if (frees_itself) SetTableData(nullptr);
  };
  try {
    FTableData->DeleteTable(this, false);
  } catch (const EVEZException& e) {
    // Only kChangeMadeAllSame counts as dropped. Any other error leaves the session objects and
    // the binding as they were.
    if (e.NativeError() == kChangeMadeAllSame) gone();
    throw;
  }
  gone();
}

// Same order as DeleteTable: close, check existence (20133), bind, and the scope exit closes again
// however the operation ends.
void TVEZLocalCursor::EmptyTable() {
  TVEZDatabaseData& database = SessionDatabase();
  TVEZLockGuard guard(database);
  CloseTable();
  TScopeExit close([&] { CloseTable(); });
  if (!database.TableExists(TableName)) throw EVEZException(20133, kTableNotFound, {TableName});
  SetTableData(database.FindOrCreateTableData(*this));
  if (FTableData == nullptr) throw EVEZException(10073, kTableDataNotFound, {TableName});
  FTableData->EmptyTable(this);
}

void TVEZLocalCursor::RenameTable(const std::string& new_table_name) {
  TVEZDatabaseData& database = SessionDatabase();
  TVEZLockGuard guard(database);
  CloseTable();
  TScopeExit close([&] { CloseTable(); });
  if (!database.TableExists(TableName)) throw EVEZException(20134, kTableNotFound, {TableName});
  // When SameDefName holds for the two names, the existence check is skipped. Only an identical
  // string is refused, with 30452.
  if (!SameDefName(new_table_name, TableName) && database.TableExists(new_table_name))
    throw EVEZException(30451, "Table %s already exists", {new_table_name});
  if (new_table_name == TableName)
    throw EVEZException(30452, "Cannot rename table '%s' into itself", {TableName});
  SetTableData(database.FindOrCreateTableData(*this));
  if (FTableData == nullptr) throw EVEZException(10151, kTableDataNotFound, {TableName});
  try {
    FTableData->RenameTable(new_table_name, this);
  } catch (const EVEZException& e) {
    // Renamed all the same: the cursor follows the table.
    if (e.NativeError() == kChangeMadeAllSame) TableName = new_table_name;
    throw;
  }
  // The scope exit is dismissed so that the close runs here, and TableName changes only after that
  // close has returned.
  close.Dismiss();
  CloseTable();
  TableName = new_table_name;
}

void TVEZLocalCursor::InternalInitFieldDefs() {
  TVEZTableData& table = Bound(20151);
  const TVEZFieldDefs& source = table.FieldManager()->FieldDefs();
  FFieldDefs.Assign(source);
  FFieldDefs.RecalcFieldOffsets();

  const std::int32_t count = FFieldDefs.GetCount();
  // The bookmark follows the last field's data. For example, a last field at offset 40 with 8
  // bytes puts the bookmark at 48, RecordSize at 48 + kBookmarkSize and KeyBufferSize at 48 +
  // TVEZPageItemID::kSize. With no fields, everything starts at 0.
  std::int32_t bookmark_offset = 0;
  if (count > 0) {
    const TVEZFieldDef& last = *FFieldDefs.GetDef(count - 1);
    bookmark_offset = platform::CheckedAdd(last.MemoryOffset, last.MemoryDataSize);
  }
  const std::int32_t record_size = platform::CheckedAdd(bookmark_offset, kBookmarkSize);
  const std::int32_t key_size = platform::CheckedAdd(bookmark_offset, TVEZPageItemID::kSize);
  // The calculated fields start where the record ends, and the key area starts at the bookmark.
  FieldValuesOffset = count > 0 ? FFieldDefs.GetDef(0)->MemoryOffset : 0;
  BookmarkOffset = bookmark_offset;
  KeyOffset = bookmark_offset;
  KeyBufferSize = key_size;
  RecordSize = record_size;
  RecordBufferSize = record_size;
  CalculatedFieldsOffset = record_size;

  // While a projection is being set, the visible defs are kept. Otherwise each visible field maps
  // to the physical field with the same number.
  if (!FSettingProjection) {
    FVisibleFieldDefs.Assign(source);
    for (std::int32_t i = 0; i < FVisibleFieldDefs.GetCount(); ++i)
      FVisibleFieldDefs.GetDef(i)->FieldNoReference = i;
  }
  FConstraintDefs.Assign(table.ConstraintManager()->ConstraintDefs());
}

void TVEZLocalCursor::OpenTableByFieldDefs(TVEZFieldDefs& field_defs, TVEZIndexDefs& index_defs,
                                           TVEZConstraintDefs& constraint_defs) {
  // An open cursor is left as it is. The given defs are used only when a process database must
  // create the table.
  if (IsOpen) return;
  TVEZDatabaseData& database = SessionDatabase();
  TVEZLockGuard guard(database);
  TVEZTableData* table = database.FindTableData(*this);
  if (table == nullptr) {
    const bool process_database = dynamic_cast<TVEZProcessDatabaseData*>(&database) != nullptr;
    // In a process database outside design mode, a table that has no data raises 10028 instead of
    // being created.
    if (process_database && !IsDesignMode)
      throw EVEZException(10028, kTableDataNotFound, {TableName});
    table = database.CreateTableData(*this);
    if (process_database) table->CreateTable(this, field_defs, index_defs, constraint_defs);
  }
  table->SetIsRepairing(IsRepairing);
  SetTableData(table);
  try {
    table->OpenTable(*this);
  } catch (...) {
    SetTableData(nullptr);
    // A disk table data made for this open and left without cursors goes.
    if (auto* disk = dynamic_cast<TVEZDiskTableData*>(table)) disk->FreeIfNoCursorsConnected();
    throw;
  }
  FinishOpen();
  InternalInitFieldDefs();
}

void TVEZLocalCursor::CloseTable() {
  // Open streams are dropped: the record image they would be written into
  // is the caller's and may already be gone.
  DropBLOBStreams();
  if (FTableData != nullptr) {
    TVEZLockGuard guard(*FTableData->DatabaseData());
    // FTableData is cleared at once, so a close that raises still leaves the cursor unbound. The
    // scope exit also resets IsOpen and FEditLocks on every path.
    TVEZTableData* table = std::exchange(FTableData, nullptr);
    TScopeExit unbound([&] {
      IsOpen = false;
      FEditLocks = {};
    });
    if (HoldsEditLocks()) {
      // Rebound just for the unlock: UnlockRecord and UnlockTable go through DiskTable(), which is
      // null while unbound.
      SetTableData(table);
      try {
        ReleaseEditLocks();
      } catch (...) {
        // The session gives its locks back when it ends.
      }
      SetTableData(nullptr);
    }
    table->CloseTable(*this);
    const bool process_table = dynamic_cast<TVEZProcessTableData*>(table) != nullptr;
    // In design mode, a process table opened as InMemory or Temporary is deleted when it is
    // closed. A disk table data is freed once no cursors remain.
    if (IsDesignMode && (InMemory || Temporary) && process_table) {
      table->DeleteTable(this, true);
    } else if (auto* disk = dynamic_cast<TVEZDiskTableData*>(table)) {
      disk->FreeIfNoCursorsConnected();
    }
  }
  // Reached by both bound and unbound cursors, so a second close only clears state again.
  IsOpen = false;
  RecordBitmap = nullptr;
  FRecordBitmap.reset();
  FilterExpression = nullptr;
  FFilterExpression.reset();
  FFieldDefs.Clear();
  if (!FSettingProjection) FVisibleFieldDefs.Clear();
  FIndexDefs.Clear();
  FConstraintDefs.Clear();
}

void TVEZLocalCursor::LockTableData() {
  Bound(10260).Lock();
}

void TVEZLocalCursor::UnlockTableData() {
  Bound(10261).Unlock();
}

// Returns the number of levels released; RelockTableData takes that number back to restore them.
std::int32_t TVEZLocalCursor::UnlockTableDataFully() {
  return Bound(10261).UnlockAllLevels();
}

void TVEZLocalCursor::RelockTableData(std::int32_t levels) {
  Bound(10260).RelockLevels(levels);
}

bool TVEZLocalCursor::LockTable(TVEZLockType lock_type, std::int32_t try_count, std::int32_t delay,
                                bool allow_xirw_after_sirw) {
  if (FTableData == nullptr) throw EVEZException(20221, kPointerIsNil);
  TVEZDiskTableData* disk = DiskTable();
  // A table that is not on disk has no table locks, so the lock always succeeds.
  if (disk == nullptr) return true;
  // The lock state is read and changed under the database lock.
  TVEZLockGuard guard(*disk);
  return disk->LockTable(SessionID(), lock_type, try_count, delay, allow_xirw_after_sirw);
}

bool TVEZLocalCursor::UnlockTable(TVEZLockType lock_type, bool ignore_if_no_lock) {
  if (FTableData == nullptr) throw EVEZException(20222, kPointerIsNil);
  TVEZDiskTableData* disk = DiskTable();
  if (disk == nullptr) return true;
  TVEZLockGuard guard(*disk);
  return disk->UnlockTable(SessionID(), lock_type, ignore_if_no_lock);
}

void TVEZLocalCursor::RenameField(const std::string& field_name,
                                  const std::string& new_field_name) {
  Bound(20151).RenameField(field_name, new_field_name);
}

// The defs are refreshed from the index manager when there is one; otherwise the last copy is
// returned.
TVEZIndexDefs* TVEZLocalCursor::GetIndexDefs() {
  if (FTableData != nullptr && FTableData->IndexManager() != nullptr)
    FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
  return &FIndexDefs;
}

void TVEZLocalCursor::RefreshIndexAndConstraintDefs() {
  if (FTableData == nullptr) return;
  if (FTableData->IndexManager() != nullptr)
    FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
  if (FTableData->ConstraintManager() != nullptr)
    FConstraintDefs.Assign(FTableData->ConstraintManager()->ConstraintDefs());
}

void TVEZLocalCursor::AddIndex(TVEZIndexDef& index_def) {
  // The name is checked against the cursor's copy of the defs, so an index added by another cursor
  // after the last refresh is not seen here.
  if (FIndexDefs.GetIndexDefByName(index_def.Name) != nullptr)
    throw EVEZException(20022, "Cannot create index '%s'. Index already exists", {index_def.Name});
  Bound(20151).AddIndex(index_def, this);
  RefreshIndexAndConstraintDefs();
}

void TVEZLocalCursor::DeleteIndex(const std::string& name) {
  // The def is looked up by name in the cursor's copy, but it is dropped by its ObjectID.
  const TVEZIndexDef* def = FIndexDefs.GetIndexDefByName(name);
  if (def == nullptr)
    throw EVEZException(20021, "Cannot delete index '%s'. Index not found", {name});
  try {
    Bound(20151).DeleteIndex(def->ObjectID, this);
  } catch (const EVEZException& e) {
    // Dropped all the same: the defs follow the table.
    if (e.NativeError() == kChangeMadeAllSame) RefreshIndexAndConstraintDefs();
    throw;
  }
  RefreshIndexAndConstraintDefs();
}

void TVEZLocalCursor::DeleteAllIndexes() {
  Bound(20151).DeleteAllIndexes(this);
  RefreshIndexAndConstraintDefs();
}

std::vector<std::string> TVEZLocalCursor::TranslateFieldNames(
    const std::vector<std::string>& field_names) const {
  std::vector<std::string> names = field_names;
  for (std::string& name : names) {
    // A name that already names a physical field stays. A visible name is replaced by its physical
    // field's name, and an unknown name is passed on unchanged. For example, a visible field 0
    // with FieldNoReference 2 becomes the name of physical field 2.
    if (FFieldDefs.GetFieldDefByName(name) != nullptr) continue;
    const TVEZFieldDef* visible = FVisibleFieldDefs.GetFieldDefByName(name);
    if (visible == nullptr) continue;
    const std::int32_t physical = visible->FieldNoReference;
    if (physical >= 0 && physical < FFieldDefs.GetCount()) name = FFieldDefs.GetDef(physical)->Name;
  }
  return names;
}

std::string TVEZLocalCursor::FindOrCreateIndex(
    const std::vector<std::string>& field_names, const std::vector<std::string>& asc_desc_list,
    const std::vector<std::string>& case_sensitivity_list, bool& is_created) {
  TVEZTableData& table = Bound(20151);
  std::string name = table.FindOrCreateIndex(*this, TranslateFieldNames(field_names), asc_desc_list,
                                             case_sensitivity_list, is_created);
  // Refreshes FIndexDefs, so a newly created index is in the cursor's defs.
  GetIndexDefs();
  return name;
}

bool TVEZLocalCursor::IndexExists(const std::vector<std::string>& field_names,
                                  const std::vector<std::string>& asc_desc_list,
                                  const std::vector<std::string>& case_sensitivity_list) {
  return Bound(20151).IndexExists(*this, TranslateFieldNames(field_names), asc_desc_list,
                                  case_sensitivity_list);
}

// ---------------------------------------------------------------------------
// Field values

void TVEZLocalCursor::CopyFieldValue(std::int32_t src_field_no, bool direct_access,
                                     std::int32_t dest_field_no, TVEZCursor* dest_cursor) {
  // Source field numbers are physical when direct_access is set and visible otherwise. Destination
  // numbers are always visible.
  if (dest_cursor == nullptr) throw EVEZException(10503, kNilPointer);
  const TVEZFieldDefs& src_defs = direct_access ? FFieldDefs : FVisibleFieldDefs;
  const TVEZFieldDefs& dest_defs = dest_cursor->VisibleFieldDefs();
  if (src_field_no < 0 || src_field_no >= src_defs.GetCount())
    throw EVEZException(10501, kInvalidFieldNumber, {src_field_no, src_defs.GetCount()});
  if (dest_field_no < 0 || dest_field_no >= dest_defs.GetCount())
    throw EVEZException(10502, kInvalidFieldNumber, {dest_field_no, dest_defs.GetCount()});
  const TVEZFieldDef& src = *src_defs.GetDef(src_field_no);
  const TVEZFieldDef& dest = *dest_defs.GetDef(dest_field_no);
  const std::int32_t src_physical = direct_access ? src_field_no : src.FieldNoReference;
  const std::int32_t dest_physical = dest.FieldNoReference;
  std::uint8_t* src_record = CurrentRecordBuffer;
  std::uint8_t* dest_record = dest_cursor->CurrentRecordBuffer;
  if (src_record == nullptr || dest_record == nullptr) throw EVEZException(10500, kNilPointer);

  // A set bit in the source, the state InternalInitRecord gives every field, is copied as just the
  // bit, without data.
  if (GetBufferBit(src_physical, src_record)) {
    SetBufferBit(true, dest_physical, dest_record);
    return;
  }
  const bool src_blob = IsBlobBaseFieldType(src.BaseFieldType);
  // Same type, same size and not a BLOB: the bytes are copied directly and the destination's bit
  // is cleared.
  if (src.BaseFieldType == dest.BaseFieldType && !src_blob &&
      src.MemoryDataSize == dest.MemoryDataSize) {
    SetBufferBit(false, dest_physical, dest_record);
    std::memcpy(dest_record + dest.MemoryOffset, src_record + src.MemoryOffset,
                static_cast<std::size_t>(src.MemoryDataSize));
    return;
  }
  // A BLOB is passed as direct data from the source table data into the destination's. That needs
  // a bound local destination cursor, otherwise 10504 is raised.
  if (src_blob) {
    auto* dest_local = dynamic_cast<TVEZLocalCursor*>(dest_cursor);
    if (dest_local == nullptr || dest_local->FTableData == nullptr)
      throw EVEZException(10504, kNilPointer);
    TVEZTableData& source_table = Bound(10500);
    TVEZPartialTemporaryBLOBDescriptor descriptor;
    std::uint8_t* data = nullptr;
    source_table.GetDirectBlobData(*this, src_physical, src_record, descriptor, data);
    // The direct data is freed however the write to the destination ends.
    TScopeExit free_data([&] {
      source_table.FreeDirectBlobData(*this, src_physical, src_record, descriptor, data);
    });
    dest_local->FTableData->SetDirectBlobData(*dest_local, dest_physical, dest_record, descriptor,
                                              data);
    return;
  }
  // All other pairs go through a variant, which converts between the field types.
  TVEZVariant value;
  GetFieldValue(value, src_field_no, direct_access);
  dest_cursor->SetFieldValue(value, dest_field_no, false, nullptr);
}

void TVEZLocalCursor::InternalInitRecord(std::uint8_t* record_buffer, bool insert_mode) {
  // Only the bytes before the bookmark are zeroed, so the bookmark area keeps what it held.
  std::memset(record_buffer, 0, static_cast<std::size_t>(BookmarkOffset));
  const std::int32_t count = FFieldDefs.GetCount();
  for (std::int32_t i = 0; i < count; ++i)
    SetBufferBit(true, i, record_buffer);
  // Default values are applied only when inserting into a non-temporary cursor that has table
  // data.
  if (insert_mode && !Temporary && FTableData != nullptr)
    FTableData->FieldManager()->ApplyDefaultValuesToRecordBuffer(Session, record_buffer);
}

void TVEZLocalCursor::FreeRecordBuffer(std::uint8_t*& buffer) {
  // The table data clears BLOB cache data held in the buffer before the base class frees it.
  if (buffer != nullptr && FTableData != nullptr) FTableData->ClearBlobsCacheInRecordBuffer(buffer);
  TVEZCursor::FreeRecordBuffer(buffer);
}

// ---------------------------------------------------------------------------
// Navigation

std::int64_t TVEZLocalCursor::GetRecordCount() {
  return Bound(20151).GetRecordCount(*this);
}

TVEZGetRecordResult TVEZLocalCursor::GetRecordBuffer(TVEZGetRecordMode get_record_mode) {
  TVEZTableData& table = Bound(20151);
  TVEZLockGuard guard(table);
  // A reversed view asks for the opposite step and swaps the ends. Next becomes Prior, and a
  // grrBOF from the index comes back as grrEOF.
  if (!ReverseOrder || get_record_mode == grmCurrent)
    return table.GetRecordBuffer(*this, get_record_mode);
  // Backwards view: a step forward is a step back in the index, and running
  // off its start is the view's end.
  const TVEZGetRecordResult result =
      table.GetRecordBuffer(*this, get_record_mode == grmNext ? grmPrior : grmNext);
  if (result == grrBOF) return grrEOF;
  if (result == grrEOF) return grrBOF;
  return result;
}

void TVEZLocalCursor::SetRecNo(std::int64_t value) {
  TVEZTableData& table = Bound(20151);
  // For example, with 10 records and ReverseOrder set, record 3 of the view is record 8 of the
  // index.
  if (ReverseOrder) value = table.GetRecordCount(*this) + 1 - value;
  table.SetRecNo(*this, value);
}

std::int64_t TVEZLocalCursor::GetRecNo() {
  TVEZTableData& table = Bound(20151);
  const std::int64_t rec_no = table.GetRecNo(*this);
  // Results of 0 or less are passed through unchanged.
  if (!ReverseOrder || rec_no <= 0) return rec_no;
  return table.GetRecordCount(*this) + 1 - rec_no;
}

std::int32_t TVEZLocalCursor::CompareRecordsOrder(const TVEZPageItemID& record_id1,
                                                  const TVEZPageItemID& record_id2) {
  // With an index, both records are read into scratch buffers and compared by its key columns.
  // Without one (IndexID -1), only the record IDs decide.
  if (IndexID != -1) {
    TVEZTableData& table = Bound(20151);
    void* position = SavePosition();
    std::uint8_t* saved_buffer = CurrentRecordBuffer;
    std::uint8_t* first = nullptr;
    std::uint8_t* second = nullptr;
    // Restores the position and buffer and frees the scratch buffers however the comparison ends.
    TScopeExit restore([&] {
      CurrentRecordBuffer = saved_buffer;
      RestorePosition(position);
      FreePosition(position);
      FreeRecordBuffer(first);
      FreeRecordBuffer(second);
    });
    first = AllocateRecordBuffer();
    second = AllocateRecordBuffer();
    auto read = [&](std::uint8_t* buffer, const TVEZPageItemID& id) {
      CurrentRecordBuffer = buffer;
      FirstPosition = false;
      LastPosition = false;
      CurrentRecordID = id;
      return GetRecordBuffer(grmCurrent) == grrOK;
    };
    // A record that cannot be read sorts first when it is the first one (-1) and last when it is
    // the second one (1).
    if (!read(first, record_id1)) return -1;
    if (!read(second, record_id2)) return 1;
    const auto* def = static_cast<const TVEZIndexDef*>(FIndexDefs.GetDefByObjectId(IndexID));
    if (def == nullptr) throw EVEZException(20018, "Index not found");
    TVEZLockGuard guard(table);
    const std::int32_t order =
        table.IndexManager()->OpenIndex(IndexID)->CompareRecordBuffersByIndex(first, second,
                                                                              def->ColumnCount());
    // ReverseOrder flips the sign. An index order of -1 in a reversed view gives 1.
    if (order != 0) return (order < 0) != ReverseOrder ? -1 : 1;
  }
  // Equal keys stand in record order, which a backwards view reverses too.
  const std::int32_t sign = ReverseOrder && IndexID != -1 ? -1 : 1;
  // PageNo decides first, then PageItemNo.
  if (record_id1.PageNo != record_id2.PageNo)
    return record_id1.PageNo < record_id2.PageNo ? -sign : sign;
  if (record_id1.PageItemNo != record_id2.PageItemNo)
    return record_id1.PageItemNo < record_id2.PageItemNo ? -sign : sign;
  return 0;
}

void TVEZLocalCursor::InternalFirst() {
  // In a reversed view, the first record is the index's last.
  FirstPosition = !ReverseOrder;
  LastPosition = ReverseOrder;
}

void TVEZLocalCursor::InternalLast() {
  FirstPosition = ReverseOrder;
  LastPosition = !ReverseOrder;
}

// Inserting needs nothing from the table at this point; the record is written by InternalPost.
void TVEZLocalCursor::InternalInsert() {}

// ---------------------------------------------------------------------------
// Record operations

TVEZPageItemID TVEZLocalCursor::BookmarkRecordID() const {
  // Reads the record ID that the bookmark area holds in CurrentRecordBuffer.
  return TVEZPageItemID::Decode(CurrentRecordBuffer + BookmarkOffset);
}

void TVEZLocalCursor::WriteInsertBookmark() {
  CurrentRecordID.Encode(CurrentRecordBuffer + BookmarkOffset);
  // The byte after the encoded ID marks the record as inserted.
  CurrentRecordBuffer[BookmarkOffset + TVEZPageItemID::kSize] = kInsertedRecordFlag;
}

TVEZGetRecordResult TVEZLocalCursor::ReReadCurrent() {
  const bool first = FirstPosition;
  const bool last = LastPosition;
  // The position flags are cleared so that grmCurrent reads CurrentRecordID. They are put back
  // however the read ends.
  FirstPosition = false;
  LastPosition = false;
  TScopeExit restore([&] {
    FirstPosition = first;
    LastPosition = last;
  });
  return GetRecordBuffer(grmCurrent);
}

bool TVEZLocalCursor::LockTableForChange(TVEZLockType lock_type, std::int32_t try_count,
                                         std::int32_t sleep_ms) {
  // Each attempt tries the lock once with no delay, so try_count 0 or less gives false at once.
  // Each release lasts only one iteration, and the lock is taken again before the next try.
  for (std::int32_t attempt = 0; attempt < try_count; ++attempt) {
    if (LockTable(lock_type, 1, 0, true)) return true;
    // Other threads of the process must be able to finish what holds the
    // lock: the table data's lock is left while this one sleeps, every level
    // of it (an import already holds one).
    TVEZLockRelease released(*FTableData);
    platform::Sleep(static_cast<std::uint32_t>(sleep_ms));
  }
  return false;
}

bool TVEZLocalCursor::LockRecord(TVEZPageItemID record_id, std::int32_t try_count,
                                 std::int32_t delay) {
  TVEZDiskTableData* disk = DiskTable();
  // A table that is not on disk has no record locks, so the lock always succeeds.
  if (disk == nullptr) return true;
  return disk->LockRecord(SessionID(), record_id, try_count, delay);
}

void TVEZLocalCursor::UnlockRecord(TVEZPageItemID record_id) {
  if (TVEZDiskTableData* disk = DiskTable()) disk->UnlockRecord(SessionID(), record_id);
}

void TVEZLocalCursor::ReleaseEditLocks() noexcept {
  // The locks are forgotten before they are given back, so a failed unlock still leaves FEditLocks
  // empty.
  const TEditLocks locks = std::exchange(FEditLocks, {});
  if (locks.RecordLocked) GiveBackLock([&] { UnlockRecord(locks.RecordID); });
  // Only an ltSIRW table lock is given back here. An ltXIRW taken inside a transaction stays held.
  if (locks.TableLocked && locks.TableLockType == ltSIRW)
    GiveBackLock([&] { UnlockTable(ltSIRW, true); });
}

std::int32_t TVEZLocalCursor::ChangeRecord(TVEZRecordChange change, bool& made_all_same) {
  made_all_same = false;
  try {
    // A result code from PostRecord is returned as it is. Only EVEZException is turned into
    // cecErrorMessage; other errors propagate.
    return FTableData->PostRecord(*this, change);
  } catch (const EVEZException& e) {
    // The change left nothing of itself: the record stays as the user made
    // it, to be corrected and posted again; unless its commit stood.
    ErrorMessage = e.what();
    ErrorNativeError = e.NativeError();
    // made_all_same tells InternalPost that the change stands despite the error, so the edit's
    // locks are released.
    made_all_same = e.NativeError() == kChangeMadeAllSame;
    return cecErrorMessage;
  }
}

void TVEZLocalCursor::InternalEdit() {
  TVEZTableData& table = Bound(20151);
  TVEZLockGuard guard(table);
  ErrorCode = cecOK;
  // A temporary table answers with a code instead of taking locks.
  if (IsTemporaryTable()) {
    ErrorCode = cecUpdateInTemporaryMode;
    return;
  }
  // Single-user and non-disk tables take no locks, so the edit succeeds at once.
  if (!IsMultiUserDisk()) return;

  // Inside a transaction the table lock is ltXIRW, otherwise ltSIRW.
  const TVEZLockType lock_type = InTransaction() ? ltXIRW : ltSIRW;
  // Only the locks taken here are given back when the edit fails: a refused
  // ltSIRW or record lock means an earlier edit of this session holds one,
  // and that edit keeps it.
  TEditLocks taken;
  bool succeeded = false;
  // On every failure path, the locks this edit took are given back, the record lock before the
  // table lock.
  TScopeExit release_taken([&] {
    if (succeeded) return;
    if (taken.RecordLocked) GiveBackLock([&] { UnlockRecord(taken.RecordID); });
    if (taken.TableLocked) GiveBackLock([&] { UnlockTable(taken.TableLockType, false); });
  });
  if (!LockTable(lock_type, kEditLockTryCount, kEditLockDelayMS, true)) {
    ErrorCode = cecTableLocked;
    return;
  }
  taken.TableLocked = true;
  taken.TableLockType = lock_type;
  if (!LockRecord(CurrentRecordID, kRecordLockTryCount, kRecordLockDelayMS)) {
    ErrorCode = cecRecordLocked;
    return;
  }
  taken.RecordLocked = true;
  taken.RecordID = CurrentRecordID;

  // The copy is taken before the re-read, because the re-read overwrites CurrentRecordBuffer.
  const TRecordCopy copy(*this, CurrentRecordBuffer);
  if (ReReadCurrent() != grrOK) {
    ErrorCode = cecUpdateRecordDeleted;
    copy.PutBack();
    return;
  }
  // The comparison is of values, as in InternalDelete. Any difference means another process
  // changed the record, and the user's image is restored.
  if (!table.FieldManager()->CompareRecordBuffers(copy.Data(), CurrentRecordBuffer)) {
    ErrorCode = cecUpdateRecordChanged;
    copy.PutBack();
    return;
  }
  // The session holds one record lock per table, so no earlier edit of this
  // cursor can still hold its locks here.
  FEditLocks = taken;
  succeeded = true;
}

void TVEZLocalCursor::InternalCancel(bool to_insert) {
  TVEZTableData& table = Bound(20151);
  TVEZLockGuard guard(table);
  ErrorCode = cecOK;
  // Streams opened for writing are closed, so their contents are written into the record buffer
  // before it is cleared.
  ClearBLOBStreams(true);
  TVEZDiskTableData* disk = DiskTable();
  if (disk != nullptr) disk->ClearModifiedBLOBFieldsInRecordBuffer(CurrentRecordBuffer);
  if (to_insert && CurrentRecordBuffer != nullptr)
    table.ClearBLOBFieldsInRecordBuffer(CurrentRecordBuffer);
  // Only an edit holds edit locks; an insert has none.
  if (!to_insert && IsMultiUserDisk()) ReleaseEditLocks();
}

void TVEZLocalCursor::InternalPost(bool to_insert) {
  TVEZTableData& table = Bound(20151);
  TVEZLockGuard guard(table);
  ErrorCode = cecOK;
  ErrorMessage.clear();
  ErrorNativeError = 0;
  // Both flags are read once, so the release step below acts on the same values the lock was taken
  // with.
  const bool multi_user_disk = IsMultiUserDisk();
  const bool in_transaction = InTransaction();
  if (multi_user_disk) {
    const TVEZLockType lock_type = in_transaction ? ltXIRW : ltRW;
    // Inside a transaction the lock is ltXIRW and is kept. Outside, it is ltRW and is given back
    // at the end.
    if (!LockTableForChange(lock_type, kPostLockTryCount, kPostLockSleepMS)) {
      // Nothing written; an edit's locks stay for the next try.
      ErrorCode = cecTableLocked;
      return;
    }
  }
  // A change made, if only all the same, is over: its edit's locks go.
  bool made_all_same = false;
  TScopeExit release([&] {
    if (!multi_user_disk) return;
    // After an error, an edit's locks stay so the user can correct the record and post again. They
    // go if the change was made all the same.
    if (!to_insert && (ErrorCode != cecErrorMessage || made_all_same)) ReleaseEditLocks();
    if (!in_transaction) GiveBackLock([&] { UnlockTable(ltRW, false); });
  });

  // Written BLOB data enters the record buffer before it is posted.
  ClearBLOBStreams(true);
  if (to_insert) {
    ErrorCode = ChangeRecord(TVEZRecordChange::kInsert, made_all_same);
    // The bookmark is written only if the insert did not fail with an error message.
    if (ErrorCode != cecErrorMessage) WriteInsertBookmark();
    return;
  }
  CurrentRecordID = BookmarkRecordID();
  // The user's image is saved. The re-read replaces it with the stored record, which is compared
  // with EditRecordBuffer, the image taken when the edit began.
  const TRecordCopy edited(*this, CurrentRecordBuffer);
  if (ReReadCurrent() != grrOK) {
    ErrorCode = cecUpdateRecordDeleted;
    edited.PutBack();
    return;
  }
  // A missing EditRecordBuffer counts as unchanged.
  const bool unchanged = EditRecordBuffer == nullptr || table.FieldManager()->CompareRecordBuffers(
                                                            EditRecordBuffer, CurrentRecordBuffer);
  // The user's values go back before any error code is set, so a refused post leaves them for
  // another try.
  edited.PutBack();
  if (!unchanged) {
    ErrorCode = cecUpdateRecordChanged;
    return;
  }
  ErrorCode = ChangeRecord(TVEZRecordChange::kUpdate, made_all_same);
}

void TVEZLocalCursor::InternalDelete() {
  TVEZTableData& table = Bound(20151);
  TVEZLockGuard guard(table);
  ErrorCode = cecOK;
  const bool multi_user_disk = IsMultiUserDisk();
  const bool in_transaction = InTransaction();
  // Remembered separately, because CurrentRecordID is replaced from the bookmark further down.
  TVEZPageItemID locked_record;
  if (multi_user_disk) {
    const TVEZLockType lock_type = in_transaction ? ltXIRW : ltRW;
    if (!LockTableForChange(lock_type, kDeleteLockTryCount, kDeleteLockSleepMS)) {
      ErrorCode = cecTableLocked;
      return;
    }
    bool record_locked = false;
    try {
      locked_record = CurrentRecordID;
      record_locked = LockRecord(locked_record, kRecordLockTryCount, kRecordLockDelayMS);
    } catch (...) {
      // If taking the record lock raises, the table lock is given back outside a transaction
      // before the error goes on.
      if (!in_transaction) platform::CleanUpKeepingError([&] { UnlockTable(lock_type, true); });
      throw;
    }
    if (!record_locked) {
      ErrorCode = cecRecordLocked;
      // A refused record lock gives back the table lock, inside a transaction as well.
      GiveBackLock([&] { UnlockTable(lock_type, false); });
      return;
    }
  }
  // The record lock is always given back; the table's ltRW lock only outside a transaction.
  TScopeExit release([&] {
    if (!multi_user_disk) return;
    GiveBackLock([&] { UnlockRecord(locked_record); });
    if (!in_transaction) GiveBackLock([&] { UnlockTable(ltRW, false); });
  });

  // The temporary-table check comes after locking, so the release step above still runs for it.
  if (IsTemporaryTable()) {
    ErrorCode = cecDeleteInTemporaryMode;
    return;
  }
  CurrentRecordID = BookmarkRecordID();
  const TRecordCopy copy(*this, CurrentRecordBuffer);
  if (ReReadCurrent() != grrOK) {
    ErrorCode = cecDeleteRecordDeleted;
    copy.PutBack();
    return;
  }
  // Values, not bytes: the bytes after a string's end and the BLOB cache
  // handles of two reads of one record differ.
  const bool unchanged =
      table.FieldManager()->CompareRecordBuffers(copy.Data(), CurrentRecordBuffer);
  // The image is restored whatever the comparison found.
  copy.PutBack();
  if (!unchanged) {
    ErrorCode = cecDeleteRecordChanged;
    return;
  }
  // Unlike InternalPost, an EVEZException from PostRecord propagates to the caller here.
  ErrorCode = table.PostRecord(*this, TVEZRecordChange::kDelete);
}

bool TVEZLocalCursor::IsRecordLocked() {
  TVEZTableData& table = Bound(20151);
  TVEZLockGuard guard(table);
  // The record ID comes from the bookmark whenever there is a current buffer.
  if (CurrentRecordBuffer != nullptr) CurrentRecordID = BookmarkRecordID();
  TVEZDiskTableData* disk = DiskTable();
  if (disk == nullptr) return false;
  return disk->IsRecordLocked(SessionID(), CurrentRecordID);
}

// ---------------------------------------------------------------------------
// Views, filters and searches

void TVEZLocalCursor::ApplyDistinct(const std::vector<std::string>& field_names,
                                    const std::vector<std::string>& asc_desc_list,
                                    const std::vector<std::string>& case_sensitivity_list) {
  // The distinct view uses an index on the given fields, created when needed. Its first
  // field_names.size() columns decide what counts as distinct.
  TVEZTableData& table = Bound(20151);
  TVEZLockGuard guard(table);
  bool is_created = false;
  const std::string name =
      FindOrCreateIndex(field_names, asc_desc_list, case_sensitivity_list, is_created);
  SetIndexName(name);
  DistinctFieldCount = static_cast<std::int32_t>(field_names.size());
  // Changing the view invalidates the record bitmap.
  DisableRecordBitmap();
}

std::unique_ptr<TVEZBaseExpression> TVEZLocalCursor::NewExpression() {
  TVEZExpressionFactory* factory = ExpressionFactory();
  // Without an expression factory, every filter, locate and match raises 30058.
  if (factory == nullptr) throw EVEZException(30058, kNoSqlEngine);
  return factory->CreateExpression();
}

void TVEZLocalCursor::ActivateFilters(const std::string& filter_text, bool case_insensitive,
                                      bool partial_key) {
  std::unique_ptr<TVEZBaseExpression> expression = NewExpression();
  // Parsed before the old filter goes, so a text that does not parse leaves
  // the view as it was.
  expression->ParseForFilter(this, filter_text, case_insensitive, partial_key);
  // Only a successfully parsed expression replaces the owning pointer; FilterExpression is its raw
  // view.
  FFilterExpression = std::move(expression);
  FilterExpression = FFilterExpression.get();
  DisableRecordBitmap();
}

void TVEZLocalCursor::DeactivateFilters() {
  FilterExpression = nullptr;
  FFilterExpression.reset();
  DisableRecordBitmap();
}

bool TVEZLocalCursor::Locate(const std::string& key_fields, const platform::Variant& key_values,
                             bool case_insensitive, bool partial_key) {
  TVEZTableData& table = Bound(20151);
  // A new expression is parsed for each call and freed when the call returns.
  std::unique_ptr<TVEZBaseExpression> expression = NewExpression();
  expression->ParseForLocate(this, key_fields, key_values, case_insensitive, partial_key);
  return table.Locate(*this, expression.get());
}

bool TVEZLocalCursor::FindKey(TVEZSearchCondition search_condition) {
  return Bound(20151).FindKey(*this, search_condition);
}

bool TVEZLocalCursor::IsAnyRecordMatchCondition(const std::string& field_name,
                                                TVEZDataOperator data_operator,
                                                const TVEZVariant& value) {
  TVEZTableData& table = Bound(20151);
  std::unique_ptr<TVEZBaseExpression> expression = NewExpression();
  // A match test is a locate with an expression built for one field, operator and value.
  expression->ParseForIsAnyRecordMatchCondition(this, field_name, data_operator, value);
  return table.Locate(*this, expression.get());
}

// ---------------------------------------------------------------------------
// BLOB streams

namespace {

// The dataset stream reading through stream (if any) forgets it: stream is
// about to be freed.
void DetachUserStream(TVEZStream& stream) noexcept {
  // Only local streams can have a user stream. Its Detach is called, and the link is then cleared
  // from both sides.
  auto* local = dynamic_cast<TVEZLocalBLOBStream*>(&stream);
  if (local == nullptr) return;
  if (auto* user = dynamic_cast<TVEZBLOBStream*>(local->UserBLOBStream())) user->Detach();
  local->SetUserBLOBStream(nullptr);
}

}  // namespace

// Streams are owned by FBLOBStreams and returned as raw pointers. The pointer stays valid until
// the stream is closed or dropped.
TVEZStream* TVEZLocalCursor::InternalCreateBlobStream(bool to_insert, bool to_edit,
                                                      std::int32_t field_no,
                                                      TVEZBLOBOpenMode open_mode,
                                                      bool can_do_get_record_buffer) {
  TVEZTableData& table = Bound(10113);
  TVEZLockGuard guard(table);
  auto create = [&]() -> TVEZStream* {
    // field_no is a visible number. All checks and the table's stream use the physical number it
    // maps to.
    if (field_no < 0 || field_no >= FVisibleFieldDefs.GetCount())
      throw EVEZException(10110, kInvalidFieldNumber, {field_no, FVisibleFieldDefs.GetCount()});
    const std::int32_t physical = FVisibleFieldDefs.GetDef(field_no)->FieldNoReference;
    if (open_mode == bomWrite || open_mode == bomReadWrite) {
      for (const auto& open : FBLOBStreams) {
        auto* stream = dynamic_cast<TVEZBaseBLOBStream*>(open.get());
        if (stream == nullptr) throw EVEZException(10114, kNilPointer);
        // Only one writable stream per physical field: a second is refused with 10115, while read
        // streams may be opened alongside it.
        if (stream->FieldNo() == physical && stream->OpenMode() != bomRead) {
          throw EVEZException(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                              {physical, FFieldDefs.GetDef(physical)->Name});
        }
      }
    }
    std::unique_ptr<TVEZStream> stream =
        table.InternalCreateBlobStream(*this, to_insert, physical, open_mode);
    // A null stream from the table data is passed through without being stored.
    if (stream == nullptr) return nullptr;
    FBLOBStreams.push_back(std::move(stream));
    return FBLOBStreams.back().get();
  };
  if (!IsMultiUserDisk()) return create();

  // On a multi-user disk table, a shared table lock is held while the stream is created. If it
  // cannot be had, the result is nullptr rather than an error.
  if (!LockTable(ltS, kBlobLockTryCount, kBlobLockDelayMS, true)) return nullptr;
  TScopeExit unlock([&] { UnlockTable(ltS, false); });
  // The first stream of a plain read re-reads the current record, so the stream sees the stored
  // data. The position is restored afterwards.
  if (!to_insert && !to_edit && can_do_get_record_buffer && FBLOBStreams.empty()) {
    void* position = SavePosition();
    TScopeExit restore([&] {
      RestorePosition(position);
      FreePosition(position);
    });
    FirstPosition = false;
    LastPosition = false;
    if (GetRecordBuffer(grmCurrent) != grrOK) return nullptr;
  }
  return create();
}

// index is not checked: callers pass one below FBLOBStreams.size().
void TVEZLocalCursor::CloseBLOBStream(std::size_t index) {
  auto* stream = dynamic_cast<TVEZBaseBLOBStream*>(FBLOBStreams[index].get());
  if (stream == nullptr) throw EVEZException(10120, kNilPointer);
  TVEZTableData& table = Bound(10119);
  const std::int32_t field = stream->FieldNo();
  // A writable stream's data goes into the record buffer before the stream is freed.
  if (stream->OpenMode() != bomRead) table.WriteBLOBFieldToRecordBuffer(*this, field, *stream);
  // An unmodified stream on a disk table has its field cleared in the current buffer.
  if (!stream->Modified() && DiskTable() != nullptr && CurrentRecordBuffer != nullptr)
    table.ClearBLOBFieldInRecordBuffer(CurrentRecordBuffer, field);
  DetachUserStream(*FBLOBStreams[index]);
  FBLOBStreams.erase(FBLOBStreams.begin() + static_cast<std::ptrdiff_t>(index));
}

void TVEZLocalCursor::DropBLOBStreams() noexcept {
  for (const auto& stream : FBLOBStreams)
    DetachUserStream(*stream);
  FBLOBStreams.clear();
}

void TVEZLocalCursor::InternalCloseBLOBStream(std::int32_t field_no, TVEZStream* stream) {
  TVEZTableData& table = Bound(10119);
  TVEZLockGuard guard(table);
  if (field_no < 0 || field_no >= FVisibleFieldDefs.GetCount())
    throw EVEZException(10118, kInvalidFieldNumber, {field_no, FVisibleFieldDefs.GetCount()});
  // A stream this cursor does not own is ignored.
  for (std::size_t i = 0; i < FBLOBStreams.size(); ++i) {
    if (FBLOBStreams[i].get() == stream) {
      CloseBLOBStream(i);
      return;
    }
  }
}

void TVEZLocalCursor::InternalCloseBLOB(std::int32_t field_no) {
  TVEZTableData& table = Bound(10119);
  TVEZLockGuard guard(table);
  if (field_no < 0 || field_no >= FVisibleFieldDefs.GetCount())
    throw EVEZException(10118, kInvalidFieldNumber, {field_no, FVisibleFieldDefs.GetCount()});
  const std::int32_t physical = FVisibleFieldDefs.GetDef(field_no)->FieldNoReference;
  std::size_t i = 0;
  while (i < FBLOBStreams.size()) {
    auto* stream = dynamic_cast<TVEZBaseBLOBStream*>(FBLOBStreams[i].get());
    if (stream == nullptr) throw EVEZException(10120, kNilPointer);
    // Closing erases the entry, so i stays put and the next stream moves into its place.
    if (stream->FieldNo() == physical) {
      CloseBLOBStream(i);
    } else {
      ++i;
    }
  }
}

void TVEZLocalCursor::ClearBLOBStreams(bool write_only) {
  std::size_t i = 0;
  while (i < FBLOBStreams.size()) {
    auto* stream = dynamic_cast<TVEZBaseBLOBStream*>(FBLOBStreams[i].get());
    if (stream == nullptr) throw EVEZException(10121, kNilPointer);
    // With write_only set, read streams are skipped and stay open.
    if (write_only && stream->OpenMode() == bomRead) {
      ++i;
      continue;
    }
    CloseBLOBStream(i);
  }
}

// ---------------------------------------------------------------------------
// Autoincrements, batches and constraints

std::int64_t TVEZLocalCursor::LastAutoincValue(std::int32_t field_no) {
  // The table data is given the session along with the field number.
  return Bound(20151).LastAutoincValue(field_no, Session);
}

void TVEZLocalCursor::BeginBatchUpdate() {
  // Inside a transaction no batch is started; the transaction's commit covers the changes.
  if (!InTransaction()) InBatchUpdate = true;
}

void TVEZLocalCursor::EndBatchUpdate() {
  if (InTransaction() || !InBatchUpdate) return;
  // InBatchUpdate is cleared however the end goes, so a failed batch cannot be ended twice.
  TScopeExit end([&] { InBatchUpdate = false; });
  // Only disk tables have batched changes to apply.
  if (DiskTable() == nullptr) return;
  try {
    FTableData->ApplyChanges(SessionID(), false);
  } catch (...) {
    // A batch whose commit failed is dropped whole: left in the session, its
    // pages would be written by the session's next commit, over pages the
    // file has since given to others.
    DropBatch();
    throw;
  }
}

void TVEZLocalCursor::CancelBatchUpdate() {
  if (InTransaction() || !InBatchUpdate) return;
  TScopeExit end([&] { InBatchUpdate = false; });
  // Only disk tables have batched changes to drop.
  if (DiskTable() != nullptr) DropBatch();
}

void TVEZLocalCursor::DropBatch() noexcept {
  try {
    // Both steps always run: an error from the first does not stop the rollback.
    FTableData->CancelChanges(SessionID(), false);
  } catch (...) {
    // The first error is the one reported.
  }
  try {
    // The counters go back to the committed ones with the pages.
    FTableData->Rollback(SessionID());
  } catch (...) {
  }
}

bool TVEZLocalCursor::CheckConstraints(bool to_insert) {
  TVEZTableData& table = Bound(20151);
  // The current buffer is checked against EditRecordBuffer, with the record ID, for insert or
  // update according to to_insert.
  return table.ConstraintManager()->CheckConstraints(
      SessionID(), CurrentRecordBuffer, EditRecordBuffer, to_insert, CurrentRecordID, false, true);
}

}  // namespace vez
