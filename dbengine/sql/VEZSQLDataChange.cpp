/*
 * Converts expression values into dataset fields and provides the helpers the DELETE and INSERT
 * statements use to change rows. VariantToField chooses a setter from the field's data type, and
 * InsertedValueToField adds a named error for a missing value. ChangeSelectedRows runs a selecting
 * query and checks through SelectedTable that its root reads one table directly. It then passes
 * that table to a callback and drops the query's operator tree afterwards, even when something
 * throws. TVEZStatementWriteLock takes an ltRW table lock and then an ltXIRW lock on one cursor,
 * and releases them in reverse order, including from its destructor.
 */
#include "dbengine/sql/VEZSQLDataChange.h"

#include <string>

#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/foundation/VEZVariant.h"
#include "dbengine/sql/VEZAO.h"
#include "dbengine/sql/VEZSQLProcessor.h"
#include "dbengine/sql/VEZSQLSelect.h"
#include "dbengine/storage/VEZCursor.h"
#include "platform/core/Clock.h"
#include "platform/core/Collation.h"
#include "platform/core/Exceptions.h"
#include "platform/dataset/Field.h"

namespace vez {

// A null pointer is an error, while a SQL NULL value only clears the field.
void VariantToField(const TVEZVariant* value, platform::Field& field) {
  if (value == nullptr) throw EVEZException(30359, "Value is Null");
  if (value->GetIsNull()) {
    field.Clear();
    return;
  }
  // The field's declared type picks the conversion; for example, a Largeint field takes the value
  // as a 64-bit integer.
  switch (field.DataType()) {
    case platform::ftSmallint:
    case platform::ftInteger:
    case platform::ftWord:
    case platform::ftAutoInc:
      field.SetAsInteger(value->GetAsInteger());
      break;
    case platform::ftLargeint:
      field.SetAsLargeInt(value->GetAsInt64());
      break;
    case platform::ftDate:
      field.SetAsDateTime(value->GetAsTDate());
      break;
    case platform::ftTime:
      field.SetAsDateTime(value->GetAsTTime());
      break;
    case platform::ftDateTime:
    case platform::ftTimeStamp:
      field.SetAsDateTime(value->GetAsTDateTime());
      break;
    // Blob-like fields prefer the wide-string form, then the ANSI string form, and otherwise store
    // the value's raw bytes.
    case platform::ftBlob:
    case platform::ftGraphic:
    case platform::ftMemo:
    case platform::ftFmtMemo:
      if (value->IsWideStringDataType()) {
        field.SetAsWideString(value->GetAsWideString());
      } else if (value->IsStringDataType()) {
        field.SetAsString(value->GetAsAnsiString());
      } else {
        // GetDataSize bytes starting at GetPData are copied into the field as they are.
        const auto* data = static_cast<const char*>(value->GetPData());
        field.SetAsString(std::string(data, data + value->GetDataSize()));
      }
      break;
    case platform::ftWideMemo:
      if (value->IsBlobDataType()) {
        // A binary value is the memo's stored UTF-16 bytes as they are.
        const auto* data = static_cast<const char*>(value->GetPData());
        // The qualified call skips any override of SetAsString in the field's own class, so the
        // bytes are stored without conversion.
        static_cast<platform::BlobField&>(field).BlobField::SetAsString(
            std::string(data, data + value->GetDataSize()));
      } else if (value->IsWideStringDataType()) {
        field.SetAsWideString(value->GetAsWideString());
      } else {
        // Any other non-binary value goes through its variant form.
        field.SetValue(value->GetAsVariant());
      }
      break;
    case platform::ftBytes:
    case platform::ftVarBytes:
      // A binary value (MimeToBin, a BLOB column) has no variant form; its
      // bytes are the field's.
      if (value->IsBlobDataType()) {
        const auto* data = static_cast<const char*>(value->GetPData());
        field.SetAsString(std::string(data, data + value->GetDataSize()));
      } else {
        field.SetValue(value->GetAsVariant());
      }
      break;
    // Types without a case here, such as strings, floats or booleans, are set through the variant
    // form.
    default:
      field.SetValue(value->GetAsVariant());
      break;
  }
}

// A null value here means a parameter was left without a value, and the error names the field and
// its SQL type.
void InsertedValueToField(const TVEZVariant* value, platform::Field& field) {
  if (value == nullptr)
    throw EVEZException(
        30356, "Parameter Value undefined (FieldName='%s', Type='%s')",
        {field.FieldName(), AdvancedTypeToSQLTypeName(VCLTypeToAdvancedType(field.DataType()))});
  VariantToField(value, field);
}

// The root operator must be a table operator with a result dataset. When table_name is not empty,
// that table's name must also match it, compared case-insensitively. An empty table_name, as
// DELETE passes, accepts whatever table the query reads, and the message then shows the root's
// name.
TVEZTable& SelectedTable(TVEZSQLCursorCommand& selection, const std::string& table_name) {
  TVEZAO* root = selection.RootAO.get();
  TVEZTable* table = root != nullptr ? root->ResultDataset() : nullptr;
  const std::string shown = root != nullptr ? root->TableName() : std::string();
  if (root == nullptr || !root->FIsAOTable || table == nullptr ||
      (!table_name.empty() && !platform::AnsiSameText(table->TableName(), table_name)))
    throw EVEZException(30225,
                        "Cannot change the rows of table '%s': the query selecting them must read "
                        "the table itself (no TOP, DISTINCT, ORDER BY without an index or join)",
                        {table_name.empty() ? shown : table_name});
  return *table;
}

void ChangeSelectedRows(TVEZSQLUnion& selection, TVEZQuery* query, bool is_root,
                        const std::string& table_name,
                        const std::function<void(TVEZTable&)>& change) {
  bool read_only = false;
  // The guard is built before ExecSQL, so RootAO is reset whether the query or the change returns
  // normally or throws.
  struct FreeSelection {
    TVEZSQLUnion& s;
    ~FreeSelection() { s.RootAO.reset(); }
  } free_selection{selection};
  // The selection is requested live (true), so its result can be changed, and the returned
  // read-only flag is discarded.
  selection.ExecSQL(query, is_root, true, read_only, nullptr, nullptr);
  change(SelectedTable(selection, table_name));
}

// Release can throw, and a destructor must not let that escape.
TVEZStatementWriteLock::~TVEZStatementWriteLock() {
  try {
    Release();
  } catch (...) {
    // A lock the state of which cannot be written dies with the session.
  }
}

void TVEZStatementWriteLock::Acquire(std::int32_t error_number) {
  // FHoldsRW records the outcome, so Release unlocks only a lock that was actually taken.
  FHoldsRW = FCursor.LockTable(ltRW, kWriteLockAttempts, kWriteLockPauseMs, true);
  if (!FHoldsRW) throw EVEZException(error_number, "Table is locked");
  TakeXIRW();
}

void TVEZStatementWriteLock::AcquireReleasingTableData(std::int32_t error_number) {
  // Each pass makes a single lock attempt, unlike Acquire, which lets LockTable repeat with its
  // own pause.
  for (std::int32_t attempt = 1; attempt <= kWriteLockAttempts; ++attempt) {
    FHoldsRW = FCursor.LockTable(ltRW, 1, 0, true);
    if (FHoldsRW) break;
    // Every level the caller holds is left, or the holder could not finish.
    const std::int32_t levels = FCursor.UnlockTableDataFully();
    try {
      platform::Sleep(kWriteLockPauseMs);
    } catch (...) {
      // The levels are restored even when the sleep throws, so the caller's data lock is back
      // before the error leaves.
      FCursor.RelockTableData(levels);
      throw;
    }
    FCursor.RelockTableData(levels);
  }
  if (!FHoldsRW) throw EVEZException(error_number, "Table is locked");
  // ltXIRW is taken only once ltRW is held.
  TakeXIRW();
}

void TVEZStatementWriteLock::TakeXIRW() {
  try {
    FHoldsXIRW = FCursor.LockTable(ltXIRW, 1, 0, true);
  } catch (...) {
    // If taking ltXIRW throws, the ltRW lock is released too, and the first error is the one
    // rethrown.
    platform::CleanUpKeepingError([this] { Release(); });
    throw;
  }
}

void TVEZStatementWriteLock::Release() {
  // Each flag is cleared before its unlock, so a throwing unlock is not tried again by the
  // destructor. ltXIRW goes first, in reverse order of acquisition.
  if (FHoldsXIRW) {
    FHoldsXIRW = false;
    FCursor.UnlockTable(ltXIRW, true);
  }
  if (FHoldsRW) {
    FHoldsRW = false;
    FCursor.UnlockTable(ltRW, true);
  }
}

}  // namespace vez
