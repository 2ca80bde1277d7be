/*
 * Tables and databases kept only in the process: a deleted table frees its own data, index changes
 * are applied at once under the database lock, and object ids come from a locked counter.
 */
#include "dbengine/storage/VEZProcessTableData.h"

#include <algorithm>

#include "platform/core/CheckedMath.h"

namespace vez {

void TVEZProcessTableData::DeleteTable(TVEZCursor* cursor, bool design_mode) {
  TVEZTableData::DeleteTable(cursor, design_mode);
  // Design mode skips the base's open-cursor refusal, so open cursors keep the data alive here;
  // otherwise the data is freed and this object must not be touched after.
  if (design_mode && !FCursorList.empty()) return;
  FDatabaseData->FreeTableData(this);
}

void TVEZProcessTableData::AddIndex(TVEZIndexDef& index_def, TVEZCursor* cursor) {
  TVEZLockGuard guard(*this);
  TVEZTableData::AddIndex(index_def, cursor);
  ApplyOutsideTransaction(cursor);
}

void TVEZProcessTableData::DeleteIndex(std::int32_t index_id, TVEZCursor* cursor) {
  TVEZLockGuard guard(*this);
  TVEZTableData::DeleteIndex(index_id, cursor);
  ApplyOutsideTransaction(cursor);
}

TVEZProcessDatabaseData::TVEZProcessDatabaseData(const char* database_name) {
  SetPageManager(nullptr);
  SetDatabaseName(database_name);
}

std::int32_t TVEZProcessDatabaseData::GetNewObjectIds(std::int32_t count) {
  TVEZLockGuard guard(*this);
  const std::int32_t first = platform::CheckedAdd(FLastObjectID, 1);
  // After id 5, a count of 3 returns 6 and reserves 6..8; a count below 1 still reserves one id.
  FLastObjectID = platform::CheckedAdd(FLastObjectID, std::max(count, 1));
  return first;
}

}  // namespace vez
