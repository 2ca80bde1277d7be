/*
 * Runs a dataset component over one named table of a database. Opening goes through CreateHandle
 * and OpenTableCursor, which build a local cursor from the component's settings. Schema operations
 * instead make their own exclusive cursor through NewSchemaCursor, under a DBFlagScope that holds
 * a database-use flag for the call. Index definitions are read lazily by UpdateIndexDefs and
 * marked stale after every change, so the next Update reads them again. Key searches, ranges and
 * master/detail links all fill key buffers through SetKeyFields, hand them to the cursor, and
 * reread records under a shared table lock when one can be taken.
 */
#include "dbengine/api/VEZTable.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZDefConverters.h"
#include "dbengine/api/VEZFlagScope.h"
#include "dbengine/api/VEZLocalCursor.h"
#include "dbengine/api/VEZLocalSession.h"
#include "dbengine/api/VEZSession.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTableCopy.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/storage/VEZBaseExpression.h"
#include "dbengine/storage/VEZBaseSession.h"
#include "dbengine/storage/VEZDesignMode.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "platform/core/Collation.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/dataset/Stream.h"

namespace vez {

namespace {

constexpr const char* kNilPointer = "Nil pointer occured";
// The refusal of a table marked as being rebuilt.
constexpr std::int32_t kTableBeingRebuilt = 20251;
// The %s takes the operation's name; CheckNotInTransaction raises it with the caller's own error
// number, for example 20182 for CreateTable.
constexpr const char* kInTransaction = "Cannot perform '%s' operation on a database in transaction";
constexpr const char* kMissingTableName = "Missing TableName property";
constexpr const char* kNoIndexActive = "No index currently active";
constexpr const char* kCannotAccessIndexField = "Cannot access index field '%s'";

// Sets one database-use flag for a scope; cleared however the scope is left.
class DBFlagScope {
 public:
  // A failure to set the flag throws out of the constructor, so the destructor never runs for a
  // flag that was not set.
  DBFlagScope(TVEZDataSet& dataset, int flag) : FDataSet(dataset), FFlag(flag) {
    FDataSet.SetDBFlag(FFlag, true);
  }
  ~DBFlagScope() {
    try {
      FDataSet.SetDBFlag(FFlag, false);
    } catch (...) {
      // Closing the database on the way out must not replace the
      // operation's own error; the dataset no longer lists the flag.
    }
  }
  // Not copyable, so the flag is cleared exactly once per scope.
  DBFlagScope(const DBFlagScope&) = delete;
  DBFlagScope& operator=(const DBFlagScope&) = delete;

 private:
  TVEZDataSet& FDataSet;
  int FFlag;
};

// Column types that NormalizeAdvFieldDefs lets keep a Size, together with the two byte types.
bool IsStringBaseType(TVEZBaseFieldType type) {
  return type == bftChar || type == bftWideChar || type == bftVarchar || type == bftWideVarchar;
}

// Column types whose declaration carries a size.
bool IsSizedAdvancedType(TVEZAdvancedFieldType type) {
  // The range test relies on aftChar through aftWideString being consecutive in the enumeration.
  return (type >= aftChar && type <= aftWideString) || type == aftBytes || type == aftVarBytes;
}

bool IsBlobBaseType(TVEZBaseFieldType type) {
  return type == bftBlob || type == bftClob || type == bftWideClob;
}

bool IsBlobAdvancedType(TVEZAdvancedFieldType type) {
  return type == aftBlob || type == aftGraphic || type == aftMemo || type == aftFormattedMemo ||
         type == aftWideMemo;
}

// With no expression factory, every default counts as a literal value.
bool IsDefaultExpression(const TVEZVariant& value) {
  TVEZExpressionFactory* factory = ExpressionFactory();
  if (factory == nullptr) return false;
  try {
    return factory->IsDefaultValueExpression(value);
  } catch (...) {
    // A default the parser cannot judge is taken as a literal.
    return false;
  }
}

// A non-null value whose text is empty counts as no value.
bool HasEmptyText(const TVEZVariant& value) {
  // Only string-typed values are tested: a numeric zero is a value, while "" counts as none.
  return value.IsStringDataType() && value.GetAsAnsiString().empty();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and properties

TVEZTable::TVEZTable(platform::Component* owner)
    : TVEZDataSet(owner), FMasterLink(std::make_unique<platform::MasterDataLink>(*this)) {
  // Both callbacks capture this and are bound once; FMasterLink is owned by this object and goes
  // with it.
  FMasterLink->OnMasterChange = [this] { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
}

TVEZTable::~TVEZTable() {
  // The table is closed first, while the master link is still attached; only then is the link cut
  // from its source.
  DestroyingClose();
  FMasterLink->SetDataSource(nullptr);
}

void TVEZTable::SetTableName(const std::string& value) {
  // An unchanged name returns before CheckInactive, so setting the same name on an open table is
  // not refused.
  if (value == FTableName) return;
  CheckInactive();
  FTableName = value;
  // Goes through this class's DataEvent, which marks the index definitions stale for the new name.
  DataEvent(platform::TDataEvent::dePropertyChange, 0);
}

void TVEZTable::SetExclusive(bool value) {
  CheckInactive();
  FExclusive = value;
}

void TVEZTable::SetTemporary(bool value) {
  CheckInactive();
  FTemporary = value;
  // Turning the flag off leaves the database name as it was.
  if (value) SetDatabaseName(TVEZLocalSession::kTempAlias);
}

bool TVEZTable::Exists() {
  if (DatabaseName().empty()) return false;
  // With a database component already attached, it is asked directly and nothing is opened here.
  if (Database() != nullptr) return Database()->TableExists(FTableName);
  // A name that no database answers to, or a database whose file is not
  // there, holds no table; asking further would raise for no fault.
  TVEZSession* session = Sessions().FindSession(GetSessionName());
  if (session == nullptr) return false;
  // The memory and temporary aliases need no database component, so they go on to OpenDatabase
  // even when none is found.
  TVEZDatabase* known = session->DoFindDatabase(DatabaseName(), Owner());
  const bool alias = platform::AnsiSameText(DatabaseName(), TVEZLocalSession::kMemoryAlias) ||
                     platform::AnsiSameText(DatabaseName(), TVEZLocalSession::kTempAlias);
  if (known == nullptr && !alias) return false;
  if (known != nullptr && !known->Connected() && !known->Temporary() && !known->Exists())
    return false;
  // The database is opened only for the test and closed again on both the success and the failure
  // path.
  TVEZDatabase& database = OpenDatabase();
  bool exists = false;
  try {
    exists = database.TableExists(FTableName);
  } catch (...) {
    try {
      CloseDatabase(&database);
    } catch (...) {
      // The failed test is the error to report.
    }
    throw;
  }
  CloseDatabase(&database);
  return exists;
}

void TVEZTable::DataEvent(platform::TDataEvent event, std::intptr_t info) {
  // Any property change (table name, for one) can change the indexes, so IndexDefs is read again
  // on its next Update.
  if (event == platform::TDataEvent::dePropertyChange) IndexDefs().SetUpdated(false);
  TVEZDataSet::DataEvent(event, info);
}

// ---------------------------------------------------------------------------
// Opening

void TVEZTable::CheckTableName() const {
  // Blanks and control characters alone name no table.
  const bool blank = std::all_of(FTableName.begin(), FTableName.end(),
                                 [](char c) { return static_cast<unsigned char>(c) <= ' '; });
  if (blank) platform::DatabaseError(kMissingTableName, Name);
}

bool TVEZTable::InTransaction() const {
  const TVEZDatabase* database = Database();
  // False with no database or no handle, so schema operations on a component with no database are
  // not refused here.
  return database != nullptr && database->Handle() != nullptr && database->Handle()->InTransaction;
}

void TVEZTable::CheckNotInTransaction(std::int32_t native_error, const char* operation) const {
  if (InTransaction()) throw EVEZException(native_error, kInTransaction, {operation});
}

bool TVEZTable::CursorDisablesTempFiles() const {
  // Memory tables never use temporary files; otherwise a temporary database or no database follows
  // the component's setting, and any other database follows its own.
  if (InMemory()) return true;
  const TVEZDatabase* database = Database();
  if (database == nullptr) return FDisableTempFiles;
  return database->Temporary() ? FDisableTempFiles : database->DisableTempFiles();
}

// Returns an unopened cursor for schema work; it is never read-only, and every caller here passes
// exclusive as true.
std::unique_ptr<TVEZLocalCursor> TVEZTable::NewSchemaCursor(bool exclusive) {
  assert(Database() != nullptr);
  auto cursor = std::make_unique<TVEZLocalCursor>();
  cursor->Session = Database()->Handle();
  cursor->TableName = FTableName;
  cursor->InMemory = InMemory();
  cursor->Temporary = FTemporary;
  cursor->FDisableTempFiles = CursorDisablesTempFiles();
  cursor->ReadOnly = false;
  cursor->Exclusive = exclusive;
  cursor->RebuildAccess = FRebuildAccess;
  return cursor;
}

std::unique_ptr<TVEZLocalCursor> TVEZTable::OpenTableCursor() {
  assert(Database() != nullptr);
  auto cursor = std::make_unique<TVEZLocalCursor>();
  cursor->Session = Database()->Handle();
  cursor->TableName = FTableName;
  cursor->Exclusive = FExclusive;
  // Either the component or its database being read-only makes the cursor read-only.
  cursor->ReadOnly = ReadOnly() || Database()->ReadOnly();
  cursor->InMemory = InMemory();
  cursor->Temporary = FTemporary;
  cursor->FDisableTempFiles = CursorDisablesTempFiles();
  // FIgnoreDesignMode lets the cursor open as at run time even inside the designer.
  cursor->IsDesignMode = FIgnoreDesignMode ? false : DesignMode();
  cursor->IsRepairing = FIsRepairing;
  cursor->RebuildAccess = FRebuildAccess;
  // A table of the memory or temporary database may have to be made from
  // the definitions the caller gave.
  if (FTemporary || InMemory()) {
    // With no plain field definitions they are filled from the advanced ones; otherwise the engine
    // definitions are rebuilt from the plain ones.
    if (FieldDefs().Count() == 0) {
      AdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
    } else {
      FVEZFieldDefs.Clear();
      FieldDefsToVEZFieldDefs(FieldDefs(), FVEZFieldDefs);
    }
    // Engine index definitions are rebuilt only when the caller gave some; otherwise FVEZIndexDefs
    // keeps what it held.
    if (IndexDefs().Count() != 0) {
      FVEZIndexDefs.Clear();
      IndexDefsToAdvIndexDefs(IndexDefs(), AdvIndexDefs());
      AdvIndexDefsToVEZIndexDefs(AdvIndexDefs(), FVEZIndexDefs, FieldDefs());
    }
  }
  try {
    cursor->OpenTableByFieldDefs(FVEZFieldDefs, FVEZIndexDefs, FVEZConstraintDefs);
  } catch (const EVEZException& e) {
    // Retried only for a writable, ordinary open whose rebuild mark could be dealt with by one of
    // the two helpers; the failed cursor is freed when the retry replaces it.
    if (e.NativeError() != kTableBeingRebuilt || cursor->ReadOnly || FRebuildAccess ||
        !(PutBackPendingName() || ForgetOrphanedRebuildMark()))
      throw;
    return OpenTableCursor();
  }
  // A read-only database makes the table read-only for good.
  SetReadOnly(cursor->ReadOnly);
  // Rebuild marks are cleared only through a writable cursor that is not itself doing rebuild
  // work.
  if (!cursor->ReadOnly && !FRebuildAccess) ForgetStaleRebuildMark(*cursor);
  return cursor;
}

TVEZCursor* TVEZTable::CreateHandle() {
  CheckTableName();
  IndexDefs().SetUpdated(false);
  std::unique_ptr<TVEZLocalCursor> own;
  // An external handle is used as it is; own stays empty for it, so the catch below never frees
  // it.
  TVEZCursor* cursor = FExternalHandle;
  if (cursor == nullptr) {
    own = OpenTableCursor();
    cursor = own.get();
  }
  // FHandle is set before reading indexes, so UpdateIndexDefs uses this cursor instead of opening
  // a second one.
  FHandle = cursor;
  try {
    // Read from the new cursor here, once for the whole open.
    FieldDefs().SetUpdated(false);
    // True only for a cursor this call opened, and only while UpdateIndexDefs reads from it.
    FCursorFieldDefsFresh = own != nullptr;
    UpdateIndexDefs();
    FCursorFieldDefsFresh = false;
    FFieldDefsReadFromNewHandle = true;
    const std::string index_name = ResolveIndexName(FIndexName, FFieldsIndex);
    if (!index_name.empty()) cursor->SetIndexName(index_name);
  } catch (...) {
    FCursorFieldDefsFresh = false;
    // On failure the component is left with no handle, and own frees a cursor made here.
    FHandle = nullptr;
    throw;
  }
  // own lets go only after every step succeeded, so success hands the new cursor out through the
  // return value.
  own.release();
  return cursor;
}

void TVEZTable::InternalInitFieldDefs() {
  // An open table takes its definitions from its own cursor.
  if (FHandle != nullptr) {
    TVEZDataSet::InternalInitFieldDefs();
    return;
  }
  DBFlagScope flag(*this, 4);
  CheckTableName();
  // A closed table opens a cursor just to read definitions; it is freed, and the flag cleared,
  // when the function returns.
  std::unique_ptr<TVEZLocalCursor> cursor = OpenTableCursor();
  cursor->InternalInitFieldDefs();
  // The same definitions land in four places: engine, plain, advanced and restructure copies, each
  // replaced, not merged.
  FVEZFieldDefs.Assign(cursor->VisibleFieldDefs());
  FieldDefs().Clear();
  VEZFieldDefsToFieldDefs(cursor->VisibleFieldDefs(), cursor->FieldDefs(), cursor->ConstraintDefs(),
                          FieldDefs());
  VEZFieldDefsToAdvFieldDefs(cursor->VisibleFieldDefs(), cursor->FieldDefs(),
                             cursor->ConstraintDefs(), AdvFieldDefs());
  RestructureFieldDefs().Assign(AdvFieldDefs());
}

void TVEZTable::UpdateIndexDefs() {
  // Definitions already read are kept until something marks them stale.
  if (IndexDefs().Updated()) return;
  DBFlagScope flag(*this, 5);
  // Field definitions are brought up to date before the index definitions are converted.
  FieldDefs().Update();
  std::unique_ptr<TVEZLocalCursor> temporary;
  TVEZCursor* cursor = FHandle;
  if (cursor == nullptr) {
    temporary = OpenTableCursor();
    cursor = temporary.get();
  }
  VEZIndexDefsToAdvIndexDefs(*cursor->GetIndexDefs(), AdvIndexDefs());
  AdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
  RestructureIndexDefs().Assign(AdvIndexDefs());
  IndexDefs().SetUpdated(true);
}

// ---------------------------------------------------------------------------
// Table operations

void TVEZTable::NormalizeAdvFieldDefs() {
  for (std::int32_t i = 0; i < AdvFieldDefs().Count(); ++i) {
    TVEZAdvFieldDef& def = *AdvFieldDefs().GetDef(i);
    const TVEZBaseFieldType base = AdvancedTypeToBaseType(def.DataType);
    // A null or empty default becomes a typed null of the column's base type.
    if (def.DefaultValue.GetIsNull() || HasEmptyText(def.DefaultValue)) {
      def.DefaultValue.SetNull(base);
    } else if (!IsDefaultExpression(def.DefaultValue) && !IsBlobBaseType(base)) {
      // A BLOB column's default stays text: it is written into new records
      // through a stream, and a value cannot be cast to a BLOB type.
      def.DefaultValue.Cast(base);
    }
    // Minimum and maximum are cast even for BLOB columns and expression-like values, unlike the
    // default above.
    for (TVEZVariant* bound : {&def.MinValue, &def.MaxValue}) {
      if (bound->GetIsNull() || HasEmptyText(*bound))
        bound->SetNull(base);
      else
        bound->Cast(base);
    }
    // Only string and byte columns keep a size; an integer column declared with Size 10, for
    // example, gets 0.
    if (def.Size != 0 && !IsStringBaseType(base) && base != bftBytes && base != bftVarBytes)
      def.Size = 0;
    // Set after the zeroing above, so a GUID column ends with the fixed GUID size whatever was
    // declared.
    if (def.DataType == aftGuid) def.Size = platform::kGuidSize;
  }
}

void TVEZTable::ValidateAdvFieldDefs() {
  TVEZAdvFieldDefs& defs = AdvFieldDefs();
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    const TVEZAdvFieldDef& def = *defs.GetDef(i);
    if (def.Name.empty())
      throw EVEZException(30499, "Missing field name. FieldNo=%d, table '%s'", {i, FTableName});
    // GUID counts as sized here too; a Char column with Size 0 or below is refused with 30453.
    const bool sized = (def.DataType >= aftChar && def.DataType <= aftWideString) ||
                       def.DataType == aftGuid || def.DataType == aftBytes ||
                       def.DataType == aftVarBytes;
    if (sized && def.Size <= 0)
      throw EVEZException(30453, "Cannot create table '%s' with field: %s %s(%d)",
                          {FTableName, def.Name,
                           BaseTypeToSQLTypeName(AdvancedTypeToBaseType(def.DataType)), def.Size});
    // Only with compression on is the mode checked: 0 and 10 are refused, 1 through 9 pass.
    if (IsBlobAdvancedType(def.DataType) &&
        def.BLOBCompressionAlgorithm != TCompressionAlgorithm::caNone &&
        (def.BLOBCompressionMode == 0 || def.BLOBCompressionMode > 9))
      throw EVEZException(20257,
                          "Invalid BlobCompressionMode (must be in 1..9 range) for blob field "
                          "'%s'. Cannot create table '%s'",
                          {def.Name, FTableName});
  }
}

void TVEZTable::NormalizeIndexColumnSizes() {
  for (std::int32_t i = 0; i < AdvIndexDefs().Count(); ++i) {
    TVEZAdvIndexDef& adv = *AdvIndexDefs().GetDef(i);
    TVEZIndexDef def;
    // Converted to an engine definition only to reach its columns; the advanced definition is
    // written back only when a column changed.
    AdvIndexDefToVEZIndexDef(adv, def, FieldDefs());
    bool changed = false;
    for (std::int32_t c = 0; c < def.ColumnCount(); ++c) {
      TVEZIndexColumn& column = *def.GetIndexColumn(c);
      const TVEZAdvFieldDef* field = AdvFieldDefs().Find(column.FieldName);
      // A column keeps its size when its field is unknown, or when the size is positive on a sized
      // type; for example an index on an integer column declared with size 20 gets the unsized
      // marker.
      const bool keep =
          field == nullptr || (column.MaxIndexedSize > 0 && IsSizedAdvancedType(field->DataType));
      if (keep || column.MaxIndexedSize == kUnsizedIndexColumnSize) continue;
      column.MaxIndexedSize = kUnsizedIndexColumnSize;
      changed = true;
    }
    if (changed) VEZIndexDefToAdvIndexDef(def, adv);
  }
}

void TVEZTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  DBFlagScope flag(*this, 3);
  // The schema cursor is made before the definitions are settled, so a table with no database
  // fails before any conversion.
  std::unique_ptr<TVEZLocalCursor> cursor = NewSchemaCursor(true);
  // Whichever set the caller filled is the source: plain field definitions when there are no
  // advanced ones, else the advanced ones, which alone are normalised first.
  if (AdvFieldDefs().Count() == 0) {
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      platform::FieldDef& def = FieldDefs().Items(i);
      // GUID sizes are fixed in the plain definitions before conversion, so validation sees them
      // sized.
      if (def.DataType == platform::ftGuid) def.Size = platform::kGuidSize;
    }
    FieldDefsToAdvFieldDefs(FieldDefs(), AdvFieldDefs());
    ValidateAdvFieldDefs();
  } else {
    NormalizeAdvFieldDefs();
    ValidateAdvFieldDefs();
    FieldDefs().Clear();
    AdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
  }
  if (AdvIndexDefs().Count() == 0) {
    IndexDefsToAdvIndexDefs(IndexDefs(), AdvIndexDefs());
  } else {
    IndexDefs().Clear();
    AdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
  }
  // Runs only once both field sets and both index sets hold the same definitions, since it reads
  // the advanced fields and the plain ones.
  NormalizeIndexColumnSizes();
  // Indexes are converted first because the field conversion takes the engine index definitions as
  // input.
  AdvIndexDefsToVEZIndexDefs(AdvIndexDefs(), FVEZIndexDefs, FieldDefs());
  AdvFieldDefsToVEZDefs(AdvFieldDefs(), FVEZFieldDefs, FVEZIndexDefs, FVEZConstraintDefs,
                        FTemporary);
  // Checked after all conversion, so a definition error is raised ahead of the transaction
  // refusal.
  CheckNotInTransaction(20182, "CreateTable");
  // A table made over one of the same name replaces it.
  DeleteOldCopiesOfRebuilt();
  cursor->CreateTable(FVEZFieldDefs, FVEZIndexDefs, FVEZConstraintDefs);
}

void TVEZTable::DeleteTable() {
  // An open table is closed rather than refused.
  if (Active()) Close();
  CheckTableName();
  DBFlagScope flag(*this, 3);
  std::unique_ptr<TVEZLocalCursor> cursor = NewSchemaCursor(true);
  CheckNotInTransaction(20183, "DeleteTable");
  DeleteOldCopiesOfRebuilt();
  cursor->DeleteTable();
}

void TVEZTable::EmptyTable() {
  CheckInactive();
  CheckTableName();
  DBFlagScope flag(*this, 3);
  std::unique_ptr<TVEZLocalCursor> cursor = NewSchemaCursor(true);
  // Unlike creating, deleting and renaming, emptying runs even inside a transaction and leaves old
  // copies alone.
  cursor->EmptyTable();
}

void TVEZTable::RenameTable(const std::string& new_table_name) {
  CheckInactive();
  CheckTableName();
  DBFlagScope flag(*this, 3);
  std::unique_ptr<TVEZLocalCursor> cursor = NewSchemaCursor(true);
  CheckNotInTransaction(20181, "RenameTable");
  // A restructure's own renames move a table to or from a leftover name.
  if (!IsRestructureLeftoverName(new_table_name)) DeleteOldCopiesOfRebuilt();
  // The component follows the new name, and its index definitions are read again under it.
  const auto renamed = [&] {
    FTableName = new_table_name;
    IndexDefs().SetUpdated(false);
  };
  try {
    cursor->RenameTable(new_table_name);
  } catch (const EVEZException& e) {
    // Renamed all the same: the component names the table where it is.
    if (e.NativeError() == kChangeMadeAllSame) renamed();
    throw;
  }
  renamed();
}

// The table is opened exclusively just for the rename; FExclusive is put back on every path,
// including a failed Open or Close.
void TVEZTable::RenameField(const std::string& field_name, const std::string& new_field_name) {
  CheckInactive();
  const bool was_exclusive = FExclusive;
  FExclusive = true;
  try {
    Open();
    try {
      CheckNotInTransaction(20179, "RenameField");
      FHandle->RenameField(field_name, new_field_name);
    } catch (...) {
      // Closing after a failure must not replace the rename's own error.
      platform::CleanUpKeepingError([this] { Close(); });
      throw;
    }
    Close();
  } catch (...) {
    FExclusive = was_exclusive;
    throw;
  }
  FExclusive = was_exclusive;
  // The definitions read while open name the column as it was.
  FieldDefs().SetUpdated(false);
  IndexDefs().SetUpdated(false);
}

// ---------------------------------------------------------------------------
// Index operations

TVEZCursor& TVEZTable::IndexCursor(std::unique_ptr<TVEZLocalCursor>& temporary) {
  // An open table uses its own cursor; CursorPosChanged makes the dataset read its position again
  // after the index change.
  if (FHandle != nullptr) {
    CheckBrowseMode();
    CursorPosChanged();
    return *FHandle;
  }
  CheckTableName();
  // A closed table gets a cursor owned by the caller's temporary, which must outlive the returned
  // reference.
  temporary = OpenTableCursor();
  return *temporary;
}

void TVEZTable::AddIndex(const std::string& name, const std::string& fields,
                         platform::TIndexOptions options, const std::string& desc_fields,
                         const std::string& case_ins_fields) {
  FieldDefs().Update();
  DBFlagScope flag(*this, 5);
  // Its destructor marks the index definitions stale on every way out, thrown or not; it runs
  // before the flag scope ends and after the temporary cursor is freed.
  struct MarkIndexDefs {
    platform::IndexDefs& defs;
    ~MarkIndexDefs() { defs.SetUpdated(false); }
  } mark{IndexDefs()};
  std::unique_ptr<TVEZLocalCursor> temporary;
  TVEZCursor& cursor = IndexCursor(temporary);
  // Checked only after the cursor is obtained, so a closed table with an empty index name still
  // opens a cursor first.
  if (name.empty()) throw EVEZException(20046, "Invalid index name '%s'", {std::string()});
  if (fields.empty()) throw EVEZException(20047, "Cannot find index field '%s'", {std::string()});
  CheckNotInTransaction(20175, "AddIndex");
  TVEZIndexDef def;
  BuildIndexDef(def, name, fields, options, false, desc_fields, case_ins_fields, {}, FieldDefs());
  cursor.InternalInitFieldDefs();
  // The exclusive lock is tried kIndexLockTryCount times with kIndexLockDelayMS between tries
  // before 20228 is raised.
  if (!cursor.LockTable(ltX, kIndexLockTryCount, kIndexLockDelayMS, true))
    throw EVEZException(20228,
                        "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {FTableName});
  try {
    cursor.AddIndex(def);
  } catch (...) {
    // The index's own answer goes out (30547: it stands), not the unlock's.
    platform::CleanUpKeepingError([&cursor] { cursor.UnlockTable(ltX, false); });
    throw;
  }
  cursor.UnlockTable(ltX, false);
}

void TVEZTable::DeleteIndex(const std::string& name) {
  DBFlagScope flag(*this, 5);
  struct MarkIndexDefs {
    platform::IndexDefs& defs;
    ~MarkIndexDefs() { defs.SetUpdated(false); }
  } mark{IndexDefs()};
  std::unique_ptr<TVEZLocalCursor> temporary;
  TVEZCursor& cursor = IndexCursor(temporary);
  // No table lock is taken here, unlike AddIndex.
  CheckNotInTransaction(20177, "DeleteIndex");
  cursor.InternalInitFieldDefs();
  cursor.DeleteIndex(name);
}

void TVEZTable::DeleteAllIndexes() {
  DBFlagScope flag(*this, 5);
  struct MarkIndexDefs {
    platform::IndexDefs& defs;
    ~MarkIndexDefs() { defs.SetUpdated(false); }
  } mark{IndexDefs()};
  std::unique_ptr<TVEZLocalCursor> temporary;
  TVEZCursor& cursor = IndexCursor(temporary);
  CheckNotInTransaction(20178, "DeleteAllIndexes");
  cursor.InternalInitFieldDefs();
  cursor.DeleteAllIndexes();
}

std::string TVEZTable::FindOrCreateIndex(const std::vector<std::string>& field_names,
                                         const std::vector<std::string>& asc_desc_list,
                                         const std::vector<std::string>& case_sensitivity_list,
                                         bool& is_created) {
  // Needs the open cursor; 10311 is the number handed to CheckHandle.
  return CheckHandle(10311).FindOrCreateIndex(field_names, asc_desc_list, case_sensitivity_list,
                                              is_created);
}

bool TVEZTable::IndexExists(const std::vector<std::string>& field_names,
                            const std::vector<std::string>& asc_desc_list,
                            const std::vector<std::string>& case_sensitivity_list) {
  return CheckHandle(10514).IndexExists(field_names, asc_desc_list, case_sensitivity_list);
}

// ---------------------------------------------------------------------------
// Other operations

bool TVEZTable::IsRecordLocked() {
  // A closed table reports no lock rather than raising.
  if (FHandle == nullptr) return false;
  return FHandle->IsRecordLocked();
}

std::int64_t TVEZTable::LastAutoincValue(std::int32_t field_index) {
  CheckActive();
  return CheckHandle(10311).LastAutoincValue(field_index);
}

std::int64_t TVEZTable::LastAutoincValue(const std::string& field_name) {
  const platform::Field& field = FieldByName(field_name);
  // The field found by name is located among Fields by address, giving the position the other
  // overload takes.
  for (int i = 0; i < FieldCount(); ++i)
    if (&Fields(i) == &field) return LastAutoincValue(i);
  // Reached only when the field found by name is not among Fields; the function has no value to
  // return after this call.
  platform::DatabaseError(platform::Format(platform::dbconsts::SFieldNotFound, {field_name}), Name);
}

void TVEZTable::RepairTable() {
  // Opening the cursor with IsRepairing set is the whole operation; the cursor is freed when the
  // function returns.
  DBFlagScope flag(*this, 11);
  CheckTableName();
  std::unique_ptr<TVEZLocalCursor> cursor;
  {
    // FIsRepairing is true only while the cursor opens, and is restored even if opening throws.
    TVEZFlagScope repairing(FIsRepairing, true);
    cursor = OpenTableCursor();
  }
}

// New records take the master's values into their index fields, then the
// BLOB columns' default texts.
void TVEZTable::DoOnNewRecord() {
  // Master field i goes into index field i before the inherited handler runs, so handlers of new
  // records already see the link values.
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    const std::vector<platform::Field*>& master = FMasterLink->Fields();
    for (std::size_t i = 0; i < master.size(); ++i)
      GetIndexField(static_cast<int>(i)).Assign(*master[i]);
  }
  TVEZDataSet::DoOnNewRecord();
  ApplyBlobDefaults();
}

void TVEZTable::ApplyBlobDefaults() {
  if (FHandle == nullptr) return;
  const TVEZFieldDefs& defs = FHandle->FieldDefs();
  // Runs for every new record: the bounds are read once.
  const std::int32_t count = std::min<std::int32_t>(defs.GetCount(), FieldCount());
  for (std::int32_t i = 0; i < count; ++i) {
    const TVEZFieldDef& def = *defs.GetDef(i);
    // Only BLOB and CLOB columns with a default are handled; wide CLOB columns are skipped.
    if ((def.BaseFieldType != bftBlob && def.BaseFieldType != bftClob) ||
        def.DefaultValue.GetIsNull())
      continue;
    std::string text;
    bool evaluated = false;
    if (def.DefaultValueExpr != nullptr) {
      try {
        // An expression that yields null also falls back to the stored default.
        if (TVEZVariant* value = def.DefaultValueExpr->GetValue(true)) {
          text = value->GetAsAnsiString();
          evaluated = true;
        }
      } catch (...) {
        // The stored default stands in for an expression that fails.
      }
    }
    if (!evaluated) text = def.DefaultValue.GetAsAnsiString();
    std::unique_ptr<platform::Stream> stream =
        CreateBlobStream(Fields(i), platform::TBlobStreamMode::bmWrite);
    // The stream is opened even for empty text; only non-empty text is written.
    if (stream && !text.empty()) stream->Write(text.data(), static_cast<std::int64_t>(text.size()));
  }
}

// ---------------------------------------------------------------------------
// Index choice

void TVEZTable::SetIndex(const std::string& value, bool fields_index) {
  if (Active()) CheckBrowseMode();
  // The browse-mode check runs before the comparison, so even an unchanged index posts pending
  // edits.
  if (value == FIndexName && fields_index == FFieldsIndex) return;
  if (Active()) {
    // The cursor switches first; if that throws, FIndexName and FFieldsIndex keep their old
    // values.
    SwitchToIndex(ResolveIndexName(value, fields_index));
    // Runs after the switch, so the master values go into the new index's columns.
    CheckMasterRange();
  }
  FIndexName = value;
  FFieldsIndex = fields_index;
  if (Active()) Resync(0);
}

std::string TVEZTable::ResolveIndexName(const std::string& value, bool fields_index) {
  if (value.empty()) return {};
  // Marked stale before Update, so the lookup sees indexes made since the last read.
  IndexDefs().SetUpdated(false);
  IndexDefs().Update();
  // With fields_index the value is a field list: for "A;B" the name of the index on those fields
  // is returned.
  if (fields_index) return IndexDefs().FindIndexForFields(value).Name;
  return value;
}

platform::Field& TVEZTable::GetIndexField(int index) {
  if (index < 0 || index >= IndexFieldCount())
    platform::DatabaseError(platform::dbconsts::SFieldIndexError, Name);
  // The map gives a 1-based field number; 0 or below matches no field.
  const int field_no = IndexFieldMap()[static_cast<std::size_t>(index)];
  if (field_no > 0) {
    for (int i = 0; i < FieldCount(); ++i)
      if (Fields(i).FieldNo() == field_no) return Fields(i);
  }
  std::string name;
  // Field number 3, for example, is named by FieldDefs item 2; a number out of range leaves the
  // name empty in the error.
  if (field_no > 0 && field_no <= FieldDefs().Count()) name = FieldDefs().Items(field_no - 1).Name;
  platform::DatabaseError(platform::Format(kCannotAccessIndexField, {name}), Name);
}

void TVEZTable::SetIndexField(int index, const platform::Field& value) {
  GetIndexField(index).Assign(value);
}

void TVEZTable::ApplyDistinct(const std::vector<std::string>& field_names,
                              const std::vector<std::string>& asc_desc_list,
                              const std::vector<std::string>& case_sensitivity_list) {
  TVEZCursor& cursor = CheckHandle(10319);
  cursor.ApplyDistinct(field_names, asc_desc_list, case_sensitivity_list);
  // The cursor may have switched index for the distinct view, so the component takes on its index
  // name.
  SetIndexName(cursor.IndexName());
}

void TVEZTable::ApplyDistinct(TVEZDataSet& ds) {
  TVEZCursor& cursor = CheckHandle(10319);
  TVEZCursor* other = ds.Handle();
  // The other dataset must be open; its cursor's index and distinct field count are copied, not
  // its distinct data.
  if (other == nullptr) throw EVEZException(10319, kNilPointer);
  SetIndexName(other->IndexName());
  cursor.DistinctFieldCount = other->DistinctFieldCount;
  cursor.DisableRecordBitmap();
}

// ---------------------------------------------------------------------------
// Key editing

void TVEZTable::SetKeyBuffer(int key_index, bool clear) {
  TVEZCursor& cursor = CheckHandle(10286);
  CheckBrowseMode();
  std::uint8_t* key = KeyBuffers(key_index);
  // The save buffer lets a later cancel restore the key; Modified follows the key's own flag.
  platform::DataSet::SetKeyBuffer(key, KeyBuffers(kiSave), cursor.KeyBufferSize, clear);
  SetModified(KeyModified(key));
}

void TVEZTable::PostKeyBuffer(bool commit) {
  CheckHandle(10288);
  // Cancelling, or having no key being edited, goes to the inherited handling.
  if (!commit || KeyBuffer() == nullptr) {
    platform::DataSet::PostKeyBuffer(commit);
    return;
  }
  // The links hand in their pending edits first, so the key's Modified byte
  // counts them; they hear of it once.
  DataEvent(platform::TDataEvent::deCheckBrowseMode, 0);
  SetKeyModified(KeyBuffer(), Modified());
  SetState(platform::TDataSetState::dsBrowse);
  DataEvent(platform::TDataEvent::deDataSetChange, 0);
}

void TVEZTable::CheckSetKeyMode() {
  // The key accessors below are refused outside key editing.
  if (State() != platform::TDataSetState::dsSetKey)
    platform::DatabaseError(platform::dbconsts::SNotEditing, Name);
}

bool TVEZTable::KeyExclusive() {
  CheckHandle(10282);
  CheckSetKeyMode();
  return TVEZDataSet::KeyExclusive(KeyBuffer());
}

void TVEZTable::SetKeyExclusive(bool value) {
  CheckHandle(10283);
  CheckSetKeyMode();
  TVEZDataSet::SetKeyExclusive(KeyBuffer(), value);
}

int TVEZTable::KeyFieldCount() {
  CheckHandle(10284);
  CheckSetKeyMode();
  return TVEZDataSet::KeyFieldCount(KeyBuffer());
}

void TVEZTable::SetKeyFieldCount(int value) {
  CheckHandle(10285);
  CheckSetKeyMode();
  TVEZDataSet::SetKeyFieldCount(KeyBuffer(), value);
}

// Each value goes into its index field as an assignment to that field
// would take it (rounding, range checks, conversions), under a temporary
// key-editing state that data sources do not hear of.
void TVEZTable::SetKeyFields(int key_index, std::span<const platform::Variant> values) {
  TVEZCursor& cursor = CheckHandle(10289);
  if (!HasCurrentIndex()) platform::DatabaseError(kNoIndexActive, Name);
  // Checked before the key changes, so a refused call leaves it as it was.
  if (values.size() > static_cast<std::size_t>(IndexFieldCount()))
    platform::DatabaseError(platform::dbconsts::SFieldIndexError, Name);
  std::uint8_t* key = KeyBuffers(key_index);
  // A copy of the key, so a value that fails to convert leaves the buffer as it was.
  std::vector<std::uint8_t> saved(key, key + cursor.KeyBufferSize);
  const platform::TRecordBuffer previous_target = KeyBuffer();
  try {
    // Scoped inside the try, so the state is already restored when the catch block runs.
    TempState temporary(*this, platform::TDataSetState::dsSetKey);
    SetKeyBufferTarget(key);
    InitKeyBuffer(key);
    for (std::size_t i = 0; i < values.size(); ++i)
      GetIndexField(static_cast<int>(i)).SetValue(values[i]);
    // The count is the number of values given: two values on a three-column index search on the
    // first two; zero values later mean the whole index.
    SetKeyFieldCount(key, static_cast<std::int32_t>(values.size()));
    SetKeyModified(key, Modified());
  } catch (...) {
    SetKeyBufferTarget(previous_target);
    std::memcpy(key, saved.data(), saved.size());
    throw;
  }
  SetKeyBufferTarget(previous_target);
}

// ---------------------------------------------------------------------------
// Key search

template <typename F>
void TVEZTable::UnderReadLock(F&& reread) {
  // A shared lock is tried kReadLockTryCount times; without it the reread still runs, just
  // unlocked.
  const bool locked = FHandle->LockTable(ltS, kReadLockTryCount, kReadLockDelayMS, true);
  if (!locked) {
    reread();
    return;
  }
  try {
    reread();
  } catch (...) {
    platform::CleanUpKeepingError([this] { FHandle->UnlockTable(ltS, false); });
    throw;
  }
  FHandle->UnlockTable(ltS, false);
}

template <typename F>
bool TVEZTable::UnderFreeReadLock(F&& search_and_reread) {
  // A single try with no wait; false tells the caller to search without the lock.
  if (!FHandle->LockTable(ltS, 1, 0, true)) return false;
  try {
    search_and_reread();
  } catch (...) {
    platform::CleanUpKeepingError([this] { FHandle->UnlockTable(ltS, false); });
    throw;
  }
  FHandle->UnlockTable(ltS, false);
  return true;
}

void TVEZTable::PrepareCursorKey() {
  std::uint8_t* key = KeyBuffers(kiLookup);
  FHandle->KeyBuffer = key;
  const std::int32_t count = TVEZDataSet::KeyFieldCount(key);
  // A key count of 0 means every index column: on a two-column index the cursor compares both.
  FHandle->KeyFieldCount = count != 0 ? count : IndexFieldCount();
}

bool TVEZTable::GotoKey() {
  CheckHandle(10290);
  CheckBrowseMode();
  // Runs before the search, so before-scroll handlers fire even when no record is found.
  DoBeforeScroll();
  CursorPosChanged();
  PrepareCursorKey();
  bool found = false;
  // With the lock, search and reread run under it together; otherwise the search runs unlocked and
  // only the reread waits for the lock.
  if (!UnderFreeReadLock([&] {
        found = FHandle->FindKey(scEqual);
        if (found) Resync(platform::rmExact | platform::rmCenter);
      })) {
    if (!FHandle->FindKey(scEqual)) return false;
    UnderReadLock([this] { Resync(platform::rmExact | platform::rmCenter); });
    found = true;
  }
  // A failed search leaves out the after-scroll event.
  if (!found) return false;
  DoAfterScroll();
  return true;
}

void TVEZTable::GotoNearest() {
  CheckHandle(10291);
  CheckBrowseMode();
  CursorPosChanged();
  PrepareCursorKey();
  // With keys 1, 3 and 5, key 4 finds 5, exclusive key 3 finds 5, and key 6 finds nothing, so the
  // last record is taken.
  const TVEZSearchCondition condition =
      TVEZDataSet::KeyExclusive(KeyBuffers(kiLookup)) ? scGreater : scGreaterEqual;
  const auto reread = [this](bool found) {
    if (!found) Last();
    Resync(platform::rmCenter);
  };
  if (UnderFreeReadLock([&] { reread(FHandle->FindKey(condition)); })) return;
  const bool found = FHandle->FindKey(condition);
  UnderReadLock([&] { reread(found); });
}

bool TVEZTable::FindKey(std::span<const platform::Variant> key_values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, key_values);
  return GotoKey();
}

void TVEZTable::FindNearest(std::span<const platform::Variant> key_values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, key_values);
  GotoNearest();
}

// ---------------------------------------------------------------------------
// Ranges

void TVEZTable::SetRange(std::span<const platform::Variant> start_values,
                         std::span<const platform::Variant> end_values) {
  CheckBrowseMode();
  // Both buffers are filled before anything is applied, so a refused end value leaves the range in
  // force untouched.
  SetKeyFields(kiRangeStart, start_values);
  SetKeyFields(kiRangeEnd, end_values);
  ApplyRange();
}

// The cursor works on the buffers of the range in force (3 and 4), so
// editing the next range (1 and 2) does not move the view before it is
// applied.
bool TVEZTable::SetCursorRange() {
  TVEZCursor& cursor = CheckHandle(10296);
  const auto size = static_cast<std::size_t>(cursor.KeyBufferSize);
  // Cleared first so the byte comparison below sees only key data.
  for (int index : {kiRangeStart, kiCurRangeStart, kiRangeEnd, kiCurRangeEnd})
    cursor.ClearStringFieldsGarbage(KeyBuffers(index));
  // An unchanged range returns false and the cursor keeps its position.
  if (std::memcmp(KeyBuffers(kiRangeStart), KeyBuffers(kiCurRangeStart), size) == 0 &&
      std::memcmp(KeyBuffers(kiRangeEnd), KeyBuffers(kiCurRangeEnd), size) == 0)
    return false;
  std::memcpy(KeyBuffers(kiCurRangeStart), KeyBuffers(kiRangeStart), size);
  std::memcpy(KeyBuffers(kiCurRangeEnd), KeyBuffers(kiRangeEnd), size);
  std::uint8_t* start = KeyBuffers(kiCurRangeStart);
  std::uint8_t* end = KeyBuffers(kiCurRangeEnd);
  std::int32_t start_count = TVEZDataSet::KeyFieldCount(start);
  std::int32_t end_count = TVEZDataSet::KeyFieldCount(end);
  // A count of 0 bounds the range on every index column.
  if (start_count == 0) start_count = IndexFieldCount();
  if (end_count == 0) end_count = IndexFieldCount();
  cursor.ApplyRange(start, end, start_count, end_count, TVEZDataSet::KeyExclusive(start),
                    TVEZDataSet::KeyExclusive(end));
  return true;
}

void TVEZTable::ApplyRange() {
  CheckBrowseMode();
  // The view moves to its first record only when the range actually changed.
  if (SetCursorRange()) UnderReadLock([this] { First(); });
}

void TVEZTable::CancelRange() {
  CheckBrowseMode();
  // The position is read back first, so the record shown before the cancel is the one resynced to.
  UpdateCursorPos();
  if (ResetCursorRange()) UnderReadLock([this] { Resync(0); });
}

// ---------------------------------------------------------------------------
// Data-provider interface

void TVEZTable::PSSetCommandText(const std::string& text) {
  // Empty text leaves the table name as it was.
  if (!text.empty()) SetTableName(text);
}

std::string TVEZTable::PSGetKeyFields() {
  if (std::string inherited = TVEZDataSet::PSGetKeyFields(); !inherited.empty()) return inherited;
  if (Exists()) {
    IndexDefs().Update();
    // With no fields created yet, any primary or unique index qualifies.
    const bool any = FieldCount() == 0;
    for (int i = 0; i < IndexDefs().Count(); ++i) {
      const platform::IndexDef& def = IndexDefs().Items(i);
      if ((def.Options & (platform::ixPrimary | platform::ixUnique)) == 0) continue;
      // The first primary or unique index in list order wins, whichever the kind.
      if (any || HasFields(def.Fields)) return def.Fields;
    }
  }
  // Falls back to every field: fields ID and NAME give "ID;NAME".
  std::string names;
  for (int i = 0; i < FieldCount(); ++i) {
    if (i > 0) names += ';';
    names += Fields(i).FieldName();
  }
  return names;
}

std::vector<platform::IndexDef> TVEZTable::PSGetIndexDefs(platform::TIndexOptions index_types) {
  IndexDefs().Update();
  std::vector<platform::IndexDef> defs;
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    const platform::IndexDef& def = IndexDefs().Items(i);
    // A zero mask returns every index; otherwise an index with any of the asked options is
    // returned.
    if (index_types == 0 || (def.Options & index_types) != 0) defs.push_back(def);
  }
  return defs;
}

std::optional<platform::IndexDef> TVEZTable::PSGetDefaultOrder() {
  IndexDefs().Update();
  const platform::IndexDef* chosen = nullptr;
  if (!FIndexName.empty()) {
    if (FFieldsIndex) {
      chosen = IndexDefs().GetIndexForFields(FIndexName);
    } else if (const int at = IndexDefs().IndexOf(FIndexName); at >= 0) {
      chosen = &IndexDefs().Items(at);
    }
    // The chosen index counts only when all its fields exist in the dataset.
    if (chosen != nullptr && !HasFields(chosen->Fields)) chosen = nullptr;
  }
  // Otherwise the first usable primary index, then the first usable unique one.
  for (platform::TIndexOptions kind : {platform::ixPrimary, platform::ixUnique}) {
    for (int i = 0; chosen == nullptr && i < IndexDefs().Count(); ++i) {
      const platform::IndexDef& def = IndexDefs().Items(i);
      if ((def.Options & kind) != 0 && HasFields(def.Fields)) chosen = &def;
    }
  }
  if (chosen == nullptr) return std::nullopt;
  return *chosen;
}

void TVEZTable::PSSetParams(const platform::Params& params) {
  if (params.Count() > 0) {
    Open();
    const auto assign = [&] {
      for (int i = 0; i < params.Count(); ++i) {
        const platform::Param& param = params.Items(i);
        // Named parameters go to the field of that name; unnamed parameter i goes to index field
        // i.
        platform::Field& field = param.Name.empty() ? GetIndexField(i) : FieldByName(param.Name);
        field.SetValue(param.Value());
      }
    };
    // The same values go into both the start and the end, so the range matches those values
    // exactly.
    for (bool start : {true, false}) {
      start ? SetRangeStart() : SetRangeEnd();
      try {
        assign();
      } catch (...) {
        // The range as it was stays in force.
        Cancel();
        throw;
      }
      Post();
    }
    ApplyRange();
  } else if (Active()) {
    // No parameters drops any range on an open table.
    CancelRange();
  }
  // Read again rather than close and reopen: closing would drop the range
  // the parameters just set.
  if (Active()) Refresh();
}

// ---------------------------------------------------------------------------
// Master/detail

void TVEZTable::SetMasterSource(platform::DataSource* source) {
  // A source already linked to this table would close a loop of master links.
  if (source != nullptr && IsLinkedTo(source))
    platform::DatabaseError(platform::dbconsts::SCircularDataLink, Name);
  FMasterLink->SetDataSource(source);
}

void TVEZTable::SetLinkRanges(const std::vector<platform::Field*>& master_fields) {
  TVEZCursor& cursor = CheckHandle(10299);
  // Each master field needs an index column to go into, also when no index
  // is chosen at all.
  if (master_fields.size() > static_cast<std::size_t>(IndexFieldCount()))
    platform::DatabaseError(platform::dbconsts::SFieldIndexError, Name);
  std::vector<platform::Variant> values;
  values.reserve(master_fields.size());
  for (const platform::Field* field : master_fields)
    values.push_back(field->Value());
  SetKeyFields(kiRangeStart, values);
  // Marked modified even when the values are unchanged, then copied so start and end are equal:
  // master key 7 gives the range 7 to 7.
  SetKeyModified(KeyBuffers(kiRangeStart), true);
  std::memcpy(KeyBuffers(kiRangeEnd), KeyBuffers(kiRangeStart),
              static_cast<std::size_t>(cursor.KeyBufferSize));
}

void TVEZTable::CheckMasterRange() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    SetLinkRanges(FMasterLink->Fields());
    // Applies without moving to the first record; SetIndex resyncs afterwards itself.
    SetCursorRange();
  }
}

void TVEZTable::ApplyMasterRange() {
  CheckMasterRange();
}

void TVEZTable::MasterChanged() {
  // Pending edits are posted before the range moves the view.
  CheckBrowseMode();
  SetLinkRanges(FMasterLink->Fields());
  // Moves to the first matching record only when the master values changed the range.
  ApplyRange();
}

void TVEZTable::MasterDisabled() {
  CancelRange();
}

}  // namespace vez
