/*
 * Tracks, for each session and each table, how many shared and read-write table locks are held and
 * whether the table's state was loaded from the most-updated file during the current lock period.
 * The disk page manager uses this to decide whether a session may trust its cached pages. Every
 * public call goes from the manager to a session entry, which is picked by session id, and from
 * there to that session's table entry. Each session also keeps a stack of the tables it works
 * with. A table entry returns to unloaded with state -1 whenever both lock counts are 0, both when
 * a period opens and when it closes, so a load mark never outlives the locks it was made under.
 */
#include "dbengine/storage/VEZDiskTablePagesCacheManager.h"

#include <algorithm>

#include "dbengine/foundation/VEZException.h"
#include "platform/core/CheckedMath.h"
#include "platform/core/Invariant.h"

namespace vez {

// Clears the load mark and the state stamp but not the counts; it is reached only when both counts
// are 0.
void TVEZDTPCTableInfo::Reset() {
  IsMostUpdatedLoaded = false;
  TableState = -1;
}

void TVEZDTPCTableInfo::TableIsSLocked() {
  // A count going from 0 to 1 opens a new lock period, which always starts unloaded with state -1.
  if (TableSLockCount == 0 && TableRWLockCount == 0) Reset();
  TableSLockCount = platform::CheckedAdd(TableSLockCount, 1);
}

void TVEZDTPCTableInfo::TableIsRWLocked() {
  if (TableSLockCount == 0 && TableRWLockCount == 0) Reset();
  TableRWLockCount = platform::CheckedAdd(TableRWLockCount, 1);
}

void TVEZDTPCTableInfo::TableIsSUnlocked() {
  // An unlock beyond the counted locks leaves the count at 0 instead of going negative. With an S
  // count of 1 and an RW count of 0, the unlock makes both 0 and the entry resets, so the next
  // period must load the state from the file again.
  if (TableSLockCount > 0) --TableSLockCount;
  if (TableSLockCount == 0 && TableRWLockCount == 0) Reset();
}

void TVEZDTPCTableInfo::TableIsRWUnlocked() {
  if (TableRWLockCount > 0) --TableRWLockCount;
  if (TableSLockCount == 0 && TableRWLockCount == 0) Reset();
}

void TVEZDTPCTableInfo::SetIsMostUpdatedLoaded(std::int32_t table_state) {
  // Marked while unlocked, the load would be trusted at the next load without
  // a look at the file, after the locks of a transaction have gone and other
  // processes have committed: their counters would be lost.
  if (IsMostUpdatedLoaded || !IsTableLockedFromModification()) return;
  // Only the first load in a period stamps the state. Loads with states 5 and then 7 leave
  // TableState at 5 until both counts return to 0.
  IsMostUpdatedLoaded = true;
  TableState = table_state;
}

// Creates the entry, unloaded with state -1, the first time a table is asked for. Each entry lives
// behind a unique_ptr, so its address does not move when the vector grows, and last_ stays valid.
TVEZDTPCTableInfo& TVEZDTPCSessionInfo::GetTableInfo(std::int32_t table_id) {
  // Every page a session gets asks for its work table: the last one answers.
  if (last_ != nullptr && last_->TableID == table_id) return *last_;
  for (auto& info : table_info_) {
    if (info->TableID == table_id) {
      last_ = info.get();
      return *info;
    }
  }
  table_info_.push_back(std::make_unique<TVEZDTPCTableInfo>(table_id));
  last_ = table_info_.back().get();
  return *last_;
}

void TVEZDTPCSessionInfo::BeginWorkWithTable(std::int32_t table_id) {
  // Duplicates are kept, so beginning twice with the same table needs two ends before it leaves
  // the stack.
  work_table_ids_.push_back(table_id);
}

void TVEZDTPCSessionInfo::EndWorkWithTable(std::int32_t table_id) {
  // find removes the oldest occurrence of the id, not the newest. With the stack 3, 4, 3, ending 3
  // leaves 4, 3, so the current work table is still 3.
  const auto it = std::find(work_table_ids_.begin(), work_table_ids_.end(), table_id);
  RVX_INVARIANT(it != work_table_ids_.end(), "work with a table ends only after it began");
  if (it != work_table_ids_.end()) work_table_ids_.erase(it);
}

bool TVEZDTPCSessionInfo::GetWorkTableState(std::int32_t& table_id,
                                            std::int32_t& work_table_state) {
  if (work_table_ids_.empty()) return false;
  // Only the top of the stack counts. A work table that was never locked gets a fresh entry here
  // and reports state -1 and false.
  TVEZDTPCTableInfo& info = GetTableInfo(work_table_ids_.back());
  table_id = info.TableID;
  work_table_state = info.TableState;
  return info.IsTableLockedFromModification() && info.IsMostUpdatedLoaded;
}

TVEZDTPCSessionInfo& TVEZDiskTablePagesCacheManager::Session(std::int32_t session_id) {
  // Ids from -2 upward map to place id + 2: -2 goes to place 0, -1 to place 1, and session 5 to
  // place 7.
  if (session_id < -2) throw EVEZException(20186, "Invalid Session ID");
  const std::size_t place = static_cast<std::size_t>(session_id) + 2;
  // Every place up to the requested one is filled, so a first call with id 5 on an empty manager
  // creates 8 entries. Session entries are never removed.
  while (session_info_.size() <= place)
    session_info_.push_back(std::make_unique<TVEZDTPCSessionInfo>());
  return *session_info_[place];
}

void TVEZDiskTablePagesCacheManager::TableIsSLocked(std::int32_t session_id,
                                                    std::int32_t table_id) {
  // Each forwarding call creates the session and table entries on first use, so an unlock or a
  // query for an unknown pair also leaves a fresh entry behind.
  Session(session_id).GetTableInfo(table_id).TableIsSLocked();
}
void TVEZDiskTablePagesCacheManager::TableIsSUnlocked(std::int32_t session_id,
                                                      std::int32_t table_id) {
  Session(session_id).GetTableInfo(table_id).TableIsSUnlocked();
}
void TVEZDiskTablePagesCacheManager::TableIsRWLocked(std::int32_t session_id,
                                                     std::int32_t table_id) {
  Session(session_id).GetTableInfo(table_id).TableIsRWLocked();
}
void TVEZDiskTablePagesCacheManager::TableIsRWUnlocked(std::int32_t session_id,
                                                       std::int32_t table_id) {
  Session(session_id).GetTableInfo(table_id).TableIsRWUnlocked();
}
bool TVEZDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(std::int32_t session_id,
                                                            std::int32_t table_id) {
  return Session(session_id).GetTableInfo(table_id).GetIsMostUpdatedLoaded();
}
void TVEZDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(std::int32_t session_id,
                                                            std::int32_t table_id,
                                                            std::int32_t table_state) {
  Session(session_id).GetTableInfo(table_id).SetIsMostUpdatedLoaded(table_state);
}
void TVEZDiskTablePagesCacheManager::BeginWorkWithTable(std::int32_t session_id,
                                                        std::int32_t table_id) {
  Session(session_id).BeginWorkWithTable(table_id);
}
void TVEZDiskTablePagesCacheManager::EndWorkWithTable(std::int32_t session_id,
                                                      std::int32_t table_id) {
  Session(session_id).EndWorkWithTable(table_id);
}
bool TVEZDiskTablePagesCacheManager::GetWorkTableState(std::int32_t session_id,
                                                       std::int32_t& table_id,
                                                       std::int32_t& work_table_state) {
  return Session(session_id).GetWorkTableState(table_id, work_table_state);
}

}  // namespace vez
