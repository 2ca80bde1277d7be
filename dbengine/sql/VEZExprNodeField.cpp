#include "dbengine/sql/VEZExprNodeField.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/sql/VEZAO.h"
#include "dbengine/sql/VEZExpression.h"
#include "dbengine/sql/VEZFields.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDatabaseData.h"
#include "dbengine/storage/VEZTableData.h"
#include "platform/core/Collation.h"

namespace vez {

TVEZExprNodeField::TVEZExprNodeField(TVEZCursor* cursor, std::string field_name,
                                     std::string table_name)
    : TVEZExprNode(true, false),
      FTableName(std::move(table_name)),
      FFieldName(std::move(field_name)) {
  FKind = TVEZExprNodeKind::Field;
  if (cursor != nullptr) AssignCursor(cursor, nullptr, nullptr);
}

bool TVEZExprNodeField::FindFieldInCursor(TVEZCursor* cursor, std::int32_t& field_no) const {
  if (cursor == nullptr) return false;
  for (const std::string* name : {&FFieldName, &FFieldNameInAO}) {
    if (name->empty()) continue;
    const std::int32_t physical = cursor->FieldDefs().GetDefNumberByName(*name);
    if (physical >= 0) {
      field_no = physical;
      return true;
    }
    // A projected (visible) name stands for the physical column it was made
    // from.
    const std::int32_t visible = cursor->VisibleFieldDefs().GetDefNumberByName(*name);
    if (visible >= 0) {
      field_no = cursor->VisibleFieldDefs().GetDef(visible)->FieldNoReference;
      return true;
    }
  }
  return false;
}

bool TVEZExprNodeField::TryAssignAO(TVEZAO* ao_to_assign) {
  if (ao_to_assign == nullptr) return false;
  TVEZIntegerArray matches;
  ao_to_assign->FieldExists(FFieldName, FTableName, !FScanOnlyVisibleFieldsInAO, &matches, true,
                            FScanOnlyVisibleFieldsInAO);
  if (matches.empty()) return false;
  FFieldNo = matches.front();
  FFieldNameInAO = ao_to_assign->GetFieldNameByColumnNo(FFieldNo);
  FFieldOffsetInBuffer = 0;
  FFieldType = ao_to_assign->GetFieldType(FFieldNo);
  FBaseFieldType = AdvancedTypeToBaseType(FFieldType);
  FFieldSize = ao_to_assign->GetFieldSize(FFieldNo);
  FFieldPrecision = ao_to_assign->GetFieldPrecision(FFieldNo);
  return true;
}

void TVEZExprNodeField::AssignCursor(TVEZCursor* cursor, TVEZAO* parent_query_ao,
                                     TVEZCursor* parent_cursor) {
  if (cursor == nullptr) throw EVEZException(30202, "Value is Null");
  if (parent_query_ao != nullptr) LAO = nullptr;
  if (parent_cursor != nullptr) LCursor = nullptr;
  std::int32_t field_no = -1;
  std::uint8_t* outer_record = nullptr;
  if (FGetFromParent) {
    const TVEZOuterQuery* level = OuterLevelAt(FOuterDepth, parent_query_ao, parent_cursor);
    if (level != nullptr && FindFieldInCursor(level->Cursor, field_no)) {
      LCursor = level->Cursor;
      outer_record = level->RecordBuffer;
    } else if (level != nullptr && TryAssignAO(level->AO)) {
      LAO = level->AO;
    } else {
      return;  // an outer reference the parent does not serve stays unbound
    }
  } else {
    LAO = nullptr;
    LCursor = nullptr;
    if (FindFieldInCursor(cursor, field_no))
      LCursor = cursor;
    else if (FindFieldInCursor(parent_cursor, field_no))
      LCursor = parent_cursor;
  }
  if (LAO == nullptr && LCursor == nullptr)
    throw EVEZException(30115, "Field '%s' not found", {FFieldName});
  if (LCursor == nullptr) return;
  const TVEZFieldDef* def = LCursor->FieldDefs().GetDef(field_no);
  FFieldNo = field_no;
  FFieldOffsetInBuffer = def->MemoryOffset;
  FFieldType = def->AdvancedFieldType;
  FBaseFieldType = AdvancedTypeToBaseType(def->AdvancedFieldType);
  FFieldSize = def->MemoryDataSize;
  AssignCursorBuffer(outer_record != nullptr ? outer_record : LCursor->CurrentRecordBuffer,
                     FGetFromParent);
}

void TVEZExprNodeField::AssignCursorBuffer(std::uint8_t* buffer,
                                           bool apply_to_parent_query_fields) {
  if (apply_to_parent_query_fields == FGetFromParent) LRecordBuffer = buffer;
}

void TVEZExprNodeField::AssignAO(TVEZAO* ao, TVEZAO* parent_query_ao, TVEZCursor* parent_cursor) {
  LCursor = nullptr;
  LRecordBuffer = nullptr;
  if (TryAssignAO(ao)) {
    LAO = ao;
  } else if (TryAssignAO(parent_query_ao)) {
    LAO = parent_query_ao;
  } else if (FGetFromParent) {
    BindOuter(parent_query_ao, parent_cursor);
  } else if (LAO == nullptr && LCursor == nullptr) {
    // A column of a query around (a select-list item reading the outer row).
    FOuterDepth = FindOuterLevel(parent_query_ao, parent_cursor, false);
    FGetFromParent = FOuterDepth >= 0;
    if (FGetFromParent) BindOuter(parent_query_ao, parent_cursor);
    if (LAO == nullptr && LCursor == nullptr)
      throw EVEZException(30197, "Field '%s' not found", {FTableName + "." + FFieldName});
  }
}

void TVEZExprNodeField::BindOuter(TVEZAO* parent_query_ao, TVEZCursor* parent_cursor) {
  const TVEZOuterQuery* level = OuterLevelAt(FOuterDepth, parent_query_ao, parent_cursor);
  if (level == nullptr) return;
  std::int32_t field_no = -1;
  if (level->Cursor != nullptr && FindFieldInCursor(level->Cursor, field_no)) {
    AssignCursor(level->Cursor, parent_query_ao, parent_cursor);
  } else if (TryAssignAO(level->AO)) {
    LAO = level->AO;
  }
}

const TVEZOuterQuery* TVEZExprNodeField::OuterLevelAt(std::int32_t depth, TVEZAO* parent_query_ao,
                                                      TVEZCursor* parent_cursor) {
  const TVEZOuterQuery* level = TVEZOuterQueryScope::Innermost();
  if (level == nullptr) {
    // A caller that hands the outer query over directly: its one level.
    if (parent_query_ao == nullptr && parent_cursor == nullptr) return nullptr;
    FArgumentLevel = TVEZOuterQuery{};
    FArgumentLevel.AO = parent_query_ao;
    FArgumentLevel.Cursor = parent_cursor;
    level = &FArgumentLevel;
  }
  for (std::int32_t i = 0; i < depth && level != nullptr; ++i)
    level = level->Outer;
  return depth < 0 ? nullptr : level;
}

namespace {

// Marks the levels from the innermost out to found as read by a query
// inside them; gives depth back.
std::int32_t MarkRead(const TVEZOuterQuery* found, std::int32_t depth) {
  for (const TVEZOuterQuery* level = TVEZOuterQueryScope::Innermost(); level != nullptr;
       level = level->Outer) {
    level->Read = true;
    if (level == found) break;
  }
  return depth;
}

}  // namespace

std::int32_t TVEZExprNodeField::FindOuterLevel(TVEZAO* parent_query_ao, TVEZCursor* parent_cursor,
                                               bool for_having_clause) {
  std::int32_t depth = 0;
  for (const TVEZOuterQuery* level = OuterLevelAt(0, parent_query_ao, parent_cursor);
       level != nullptr; level = level->Outer, ++depth) {
    if (level->AO != nullptr) {
      TVEZIntegerArray matches;
      const std::int32_t count =
          level->AO->FieldExists(FFieldName, FTableName, false, &matches, for_having_clause, false);
      // The part tried may be only a piece of the level's query: the name is
      // the query's own column (or twice so) when another piece has it, and
      // binds there, never further out.
      const std::int32_t whole = level->Query != nullptr && level->Query != level->AO
                                     ? level->Query->FieldExists(FFieldName, FTableName, false,
                                                                 nullptr, for_having_clause, false)
                                     : count;
      if (count == 1 && whole <= 1) {
        // The query around keeps the column for the runs of this query,
        // also where an operator of it materialises before they run.
        level->AO->FieldExists(FFieldName, FTableName, true, nullptr, for_having_clause, false);
        return MarkRead(level, depth);
      }
      if (count > 1 || whole > 0) return -1;  // not read from a level further out
    }
    std::int32_t field_no = -1;
    if (level->Cursor == nullptr) continue;
    if (level->CursorNamesKnown) {
      const bool named = FTableName.empty() ||
                         platform::AnsiSameText(FTableName, level->CursorTableName) ||
                         platform::AnsiSameText(FTableName, level->CursorTableAlias);
      if (named && FindFieldInCursor(level->Cursor, field_no)) return MarkRead(level, depth);
    } else if (FindFieldInCursor(level->Cursor, field_no)) {
      // The cursor's table names are not known here: its column answers an
      // unqualified name, or a qualified one when no level lies further out
      // that the name might mean.
      if (FTableName.empty() || level->Outer == nullptr) return MarkRead(level, depth);
      return -1;
    }
  }
  return -1;
}

TVEZVariant* TVEZExprNodeField::GetDataValue() {
  if (LRecordBuffer == nullptr) {
    if (LAO == nullptr || FFieldNo == -1) throw EVEZException(30196, "Dataset and AO not assigned");
    LAO->GetFieldValue(Value, FFieldNo, true, true);
    return &Value;
  }
  if (GetBufferBit(FFieldNo, LRecordBuffer)) {
    Value.SetNull(bftUnknown);
    return &Value;
  }
  if (FBaseFieldType == bftClob || FBaseFieldType == bftWideClob) {
    ReadMemo();
    return &Value;
  }
  Value.SetData(LRecordBuffer + FFieldOffsetInBuffer, FFieldSize, FBaseFieldType, true);
  return &Value;
}

void TVEZExprNodeField::ReadMemo() {
  TVEZTableData* table = LCursor != nullptr ? LCursor->TableData() : nullptr;
  if (table == nullptr) throw EVEZException(30196, "Dataset and AO not assigned");
  TVEZLockGuard guard(*table);
  // The table data opens a stream on the cursor's current record, so the
  // buffer under evaluation stands in for it just while the stream opens.
  std::unique_ptr<TVEZStream> stream;
  {
    std::uint8_t* const current = LCursor->CurrentRecordBuffer;
    LCursor->CurrentRecordBuffer = LRecordBuffer;
    struct Restore {
      TVEZCursor* cursor;
      std::uint8_t* buffer;
      ~Restore() { cursor->CurrentRecordBuffer = buffer; }
    } restore{LCursor, current};
    stream = table->InternalCreateBlobStream(*LCursor, false, FFieldNo, bomRead);
  }
  // The BLOB cache the open put into the buffer goes back also when the
  // read fails.
  struct ClearCache {
    TVEZTableData* table;
    std::uint8_t* buffer;
    ~ClearCache() {
      try {
        table->ClearBlobsCacheInRecordBuffer(buffer);
      } catch (...) {
      }
    }
  } clear{table, LRecordBuffer};
  if (stream == nullptr) throw EVEZException(30196, "Dataset and AO not assigned");
  const std::int64_t size = stream->Size();
  if (size < 0 || size > std::numeric_limits<std::int32_t>::max())
    throw EVEZException(30196, "Memo column '%s' is too large to read", {FFieldName});
  std::string bytes(static_cast<std::size_t>(size), '\0');
  stream->SetPosition(0);
  if (size > 0) stream->ReadBuffer(bytes.data(), static_cast<std::int32_t>(size));
  if (FBaseFieldType == bftClob) {
    Value.SetAsAnsiString(bytes);
    return;
  }
  std::u16string wide(bytes.size() / 2, u'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
  Value.SetAsWideString(wide);
}

TVEZAdvancedFieldType TVEZExprNodeField::GetDataType() {
  TVEZAdvancedFieldType type = aftUnknown;
  if (LCursor != nullptr && FFieldNo >= 0 && FFieldNo < LCursor->FieldDefs().GetCount())
    type = LCursor->FieldDefs().GetDef(FFieldNo)->AdvancedFieldType;
  else if (LCursor == nullptr && LAO != nullptr)
    type = FFieldType;
  if (type == aftUnknown) throw EVEZException(30284, "Cannot determine expression type");
  return type;
}

std::int32_t TVEZExprNodeField::GetDataSize() {
  return FFieldSize;
}

bool TVEZExprNodeField::CanBeAssigned(TVEZAO* ao, TVEZAO* parent_query_ao,
                                      TVEZCursor* parent_cursor, bool for_having_clause) {
  FGetFromParent = false;
  // Exactly one match: an ambiguous name is not evaluated here.
  auto found_in = [&](TVEZAO* a) {
    TVEZIntegerArray matches;
    return a->FieldExists(FFieldName, FTableName, false, &matches, for_having_clause, false) == 1;
  };
  bool found = ao != nullptr && found_in(ao);
  FOuterDepth = -1;
  if (!found) {
    // Only a query around has it: an outer-query reference, read from the
    // nearest one.
    FOuterDepth = FindOuterLevel(parent_query_ao, parent_cursor, for_having_clause);
    found = FOuterDepth >= 0;
    FGetFromParent = found;
  }
  if (found) FScanOnlyVisibleFieldsInAO = for_having_clause;
  return found;
}

void TVEZExprNodeField::ReplacePseudonyms(const std::vector<TVEZSelectListItem>& select_list) {
  for (const TVEZSelectListItem& item : select_list) {
    if (item.IsExpression || !platform::AnsiSameText(item.Pseudonym, FFieldName)) continue;
    if (!FTableName.empty() && !platform::AnsiSameText(item.TableName, FTableName)) continue;
    // One rename only: a later item whose pseudonym is the new column's
    // name must not take the reference on to another column.
    FFieldName = item.FieldName;
    FTableName = item.TableName;
    return;
  }
}

bool TVEZExprNodeField::CanBeUsedInGroupBy(const std::string& group_by_fields) {
  // A column of a query around holds one value for all the groups.
  if (FGetFromParent && FOuterDepth >= 0) return true;
  std::vector<std::string> names;
  SplitFieldNamesList(names, group_by_fields);
  // Bound to an operator, the column is known by that operator's name for
  // it (a join renames clashing columns: y.a may be A_1 there).
  const bool bound = LAO != nullptr && LCursor == nullptr && !FGetFromParent && FFieldNo >= 0 &&
                     !FFieldNameInAO.empty();
  const std::string name = platform::AnsiUpperCase(bound ? FFieldNameInAO : FFieldName);
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace vez
