// TVEZDiskDatabaseData: the shared state of one database file within the
// process. The session layer finds it in DatabaseDataList() by the file's
// canonical path (and session name) or creates it; every local session that
// uses the file connects to it. It owns, while the file is open, the disk
// page manager, the system directory, the sessions file, the table list
// (catalogue) and the table lock manager; the disk table data calls its
// catalogue operations, its database tables lock and its object ids.
//
// Lifecycle: closed when made (no page manager), open from the first
// ConnectSession to the last DisconnectSession, closed again after
// CreateDatabase. A failed open leaves it closed, so the next ConnectSession
// tries again.
//
// Sessions: multi-user sessions get a slot of the sessions file as their id;
// single-user sessions all get 0 and this object holds every byte of the
// sessions file; when another process is connected a single-user database
// becomes read-only instead. Sessions of the other mode are refused (20235).
//
// Commit: multi-user commits first lock every table the transaction wrote
// for writing (20233 when that fails: the transaction stays open), then the
// page manager writes the session's pages under its commit protocol, then
// the transaction's table locks are released.
//
// Thread safety: the database data's lock (Lock/Unlock, re-entrant) guards
// every operation except LockTables, UnlockTables, TruncateDatabase,
// GetDBFileConnectionsCount, FlushBuffers and the suppress-errors accessors.
// The database lock is always taken before the table lock manager's.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/foundation/VEZSecurity.h"
#include "dbengine/storage/VEZDBFileFormat.h"
#include "dbengine/storage/VEZDatabaseData.h"
#include "dbengine/storage/VEZDurability.h"

namespace vez {

// A transaction's commit was written, and the flush that follows it failed:
// the transaction has ended, its changes stay.
inline constexpr std::int32_t kCommittedButNotFlushed = 30540;
// A transaction's commit was written (and flushed as asked), and some of its
// table locks could not be released: the transaction has ended, its changes
// stay; the locks left go at the session's next commit or rollback or at its
// disconnect, at the latest with the file's handle.
inline constexpr std::int32_t kCommittedButLocksKept = 30544;
// A transaction's commit failed after its writes reached the file, and the
// undo of that commit could not be written then (or another process found
// it whole in the file and kept it): the rollback after it finds the commit
// standing. The transaction has ended, its changes stay.
inline constexpr std::int32_t kCommittedAtRollback = 30546;
// A change of the catalogue or of a table's structure (a table created,
// dropped or renamed, a field renamed, a restructure's new table), or any
// other commit (a post, an index dropped, a transaction's), raised after it
// was made: its commit failed after its writes reached the file and could
// not be undone, or a step after that commit failed. The message says what
// was done and why it raised; the change stays (a transaction has ended).
inline constexpr std::int32_t kChangeMadeAllSame = 30547;
// Such a change raised after its commit's writes reached the file, and the
// disk refused both its undo and the sync that would keep it: it is neither
// made nor undone yet (a recovery may still do either). The process goes on
// as if it were not done; the settle before the next operation that reads or
// writes the file, or at the close of the session that made it, decides it.
inline constexpr std::int32_t kChangeNotSettled = 30548;
// A change of the session that failed earlier (30548) was found standing by
// a settle ahead of this operation (its commit kept after a sync): said once,
// by the session's next change, which then does nothing of its own (no
// check, no write; a transaction stays open), so that a caller retries it
// knowingly and never sends the earlier change again. A transaction's commit
// says it of the transaction's own commit that failed when the transaction
// changed more after that: those changes stay open, not committed.
inline constexpr std::int32_t kEarlierChangeMade = 30549;
// Whether an error is one of the three answers above: each speaks of a
// change made, not yet settled, or found standing, and is true as it is said
// once. No retry sends the operation again after one, and nothing raises it
// again under another number.
inline bool AnswerSaidOnce(std::int32_t native_error) {
  return native_error == kChangeMadeAllSame || native_error == kChangeNotSettled ||
         native_error == kEarlierChangeMade;
}
// Whether a commit's error says that the commit was written all the same.
inline bool CommitWritten(std::int32_t native_error) {
  return native_error == kCommittedButNotFlushed || native_error == kCommittedButLocksKept ||
         native_error == kChangeMadeAllSame;
}

class TVEZActiveSessionsFile;
class TVEZDatabaseTableLockManager;
class TVEZDiskPageManager;
class TVEZSystemDirectory;
class TVEZTableListFile;

class TVEZDiskDatabaseData : public TVEZDatabaseData {
 public:
  // Tries and pause of the database tables lock (LockTables).
  static constexpr std::int32_t kLockTablesTryCount = 200;
  static constexpr std::uint32_t kLockTablesDelayMS = 20;
  // Tries and pause of GetNewObjectId.
  static constexpr std::int32_t kObjectIdTryCount = 5;
  static constexpr std::int32_t kObjectIdDelayMS = 100;

  // Closed; the file name, settings and password are set before the first
  // ConnectSession or CreateDatabase.
  TVEZDiskDatabaseData();
  // Closed, for the file database_file_name (see SetDatabaseFileName).
  explicit TVEZDiskDatabaseData(const std::string& database_file_name);
  // Closes the file (never throws), then the base frees the table data and
  // unlists the object.
  ~TVEZDiskDatabaseData() override;

  // ---- Virtual operations of the database data.

  // Opens the file at the first connection (the session's RepairNeeded and
  // MultiUser report how it opened; pages processes gone from the file still
  // held are taken back when no other connection uses it), then gives the
  // session its id and lists it. Raises 20235 for a session of the other mode, 30364 for a session
  // that asks for the open file exclusively or joins a file opened so; the
  // open's errors pass through and leave the object closed.
  void ConnectSession(TVEZBaseSession& session) override;
  // Releases the session's slot (multi-user) or, for the last single-user
  // session, the single-user connection; unlists the session. The last
  // session leaving rolls back a transaction it still has and gives back the
  // pages held outside commits before its connection is released (an open
  // that finds no connection may take back what is left), then the file is
  // closed; a multi-user session's transaction is rolled back before its
  // slot is released whether it is the last or not. A rollback that raises
  // kCommittedAtRollback (its transaction ended) lets the disconnect finish,
  // which then raises it. A transaction whose failed commit the disk still
  // will not settle goes too (LetGoOfSession) and the disconnect raises
  // kChangeNotSettled. A change of the session made outside a transaction
  // that failed and was not yet said is settled and said, in either mode and
  // whether a transaction is open or not: kChangeMadeAllSame when it stands,
  // kChangeNotSettled when the disk still refuses. Several such answers (a
  // table change of the session settled too) go out as the first, the
  // others in its message.
  void DisconnectSession(TVEZBaseSession& session) override;
  // A session that goes whatever its disconnect raised (freed): its failed
  // commit goes to the settle of whichever session operates next, its
  // changes and every lock it holds go, and it is unlisted. Raises nothing.
  void LetGoOfSession(TVEZBaseSession& session) noexcept;
  bool FreeIfNoSessionsConnected() override;
  // Under the lock: the names of every table of the catalogue, open or not,
  // in stored order (reloaded from the file). Nothing while closed.
  void GetTablesList(std::vector<std::string>& list) override;
  // Writes a new database file (system directory, sessions file, table list)
  // with PageSize, PageCountInExtent and MaxSessionCount and leaves it
  // closed. The page manager's errors pass through; nothing stays open.
  void CreateDatabase() override;
  // Under the lock: a new disk table data for the cursor's TableName, listed
  // and owned here.
  TVEZTableData* CreateTableData(TVEZCursor& cursor) override;
  // Under the lock: the file's next object id (shared between processes).
  std::int32_t GetNewObjectIds(std::int32_t count) override;
  // Before any commit of the session: the counters its tables keep pending
  // go into its changes.
  void WritePendingSharedStates(std::int32_t session_id);
  // A table keeps counters pending (set under the lock).
  void NotePendingSharedState() { FMayHavePendingSharedStates = true; }
  // Under the lock. Multi-user: 20233 when the changed tables cannot be
  // locked for writing (nothing written, transaction still open). Then the
  // session's pages are written; with do_flush_buffers the file is flushed.
  // A flush that fails after the pages were written ends the transaction all
  // the same (its locks cleared) and raises kCommittedButNotFlushed; locks
  // that cannot all be released then (a read of their bytes failing, a wait
  // given up) end it too, the others released, and raise
  // kCommittedButLocksKept, unless the flush failed as well. The session's
  // commit that failed earlier is settled first: the transaction's own,
  // undone, is written again with the rest; found standing, it ends the
  // transaction (kChangeMadeAllSame): no change entered it since.
  void Commit(std::int32_t session_id, bool do_flush_buffers) override;
  // Under the lock: releases the transaction's table locks (multi-user),
  // drops the session's pages, and every table data reloads its state.
  // After a commit that raised with its writes left in the file, that
  // commit is undone first; when it stands instead (see the page manager's
  // SettleFailedCommit) the transaction ends committed all the same and
  // kCommittedAtRollback is raised. An error of that undo leaves everything
  // as it was.
  void Rollback(std::int32_t session_id) override;
  // Before a change of session (session_id; session may be null) does
  // anything: settles every failed commit first (the page manager's
  // RefuseIfEarlierChangeStands, which raises kChangeNotSettled, or
  // kEarlierChangeMade for a change made outside the transaction). The
  // transaction's own failed commit found standing, now or by an earlier
  // settle, ends the transaction committed (its pages the file's, its locks
  // released, the session told through EndTransactionCommitted) and raises
  // kEarlierChangeMade: nothing of the change enters it. Undone, the change
  // goes on in the transaction. An operation whose steps other sessions
  // write (this database's own session drops or makes a table, the caller's
  // session writes its rows) asks it before its first step, so that the
  // refusal never comes after a table was dropped or made.
  void RefuseIfEarlierChangeStands(TVEZBaseSession* session, std::int32_t session_id);
  // A transaction's commit found standing after it raised: the transaction
  // ends (its locks released, the session's pages dropped) and
  // kChangeMadeAllSame is raised with why.
  [[noreturn]] void EndTransactionCommitted(std::int32_t session_id, const std::string& why);
  // Ends the session's transaction with its changes standing in the file:
  // its locks released, its pages dropped. Returns what else went wrong, as
  // "; ..." text to add to the error that says the changes were made.
  std::string EndTransactionKeepingChanges(std::int32_t session_id);
  // Flushes the database file's buffers to the disk.
  void FlushBuffers() override;
  // Whether canonical_path (a CanonicalPath result) names this file.
  bool SameDatabaseFile(const std::string& canonical_path) const override;

  // ---- Disk database operations.

  // Drops the free pages at the end of the file.
  void TruncateDatabase();
  // How many connections the sessions file counts (every process). 0 while
  // closed.
  std::int32_t GetDBFileConnectionsCount();
  // The database tables lock (one byte of the file, between processes).
  // LockTables raises 20210 when it is not granted in 200 tries of 20 ms;
  // UnlockTables raises 20211 when it cannot be released.
  void LockTables();
  void UnlockTables();
  // The free space manager's flag: while set, damaged page headers are
  // accepted. False while closed; setting it while closed does nothing.
  bool GetSuppressDBHeaderErrors() const;
  void SetSuppressDBHeaderErrors(bool value);

  // ---- Catalogue operations for the disk table data, each under the lock.
  // Each reloads the table list under the database tables lock before it
  // searches or changes it, so another process's changes are seen. The
  // table list's errors pass through (30395 name in use, 30396 / 30405 /
  // 30397 no such table); without an open table list Find, Remove and
  // Rename raise 20129, 20130 and 20131 "Pointer is nil".

  // Adds the table and saves the list.
  void AddTableToList(std::int32_t table_id, const std::string& table_name,
                      std::int32_t metadata_file_page_no, std::int32_t most_updated_file_page_no,
                      std::int32_t locks_file_page_no);
  void FindTableInList(const std::string& table_name, std::int32_t& table_id,
                       std::int32_t& metadata_file_page_no, std::int32_t& most_updated_file_page_no,
                       std::int32_t& locks_file_page_no);
  void RemoveTableFromList(const std::string& table_name);
  void RenameTableInList(const std::string& table_name, const std::string& new_table_name);
  // Names set_aside_name aside_name when the catalogue has it, and
  // table_name new_table_name, in one commit that writes the catalogue
  // alone: it fits in the file and its journal as they are, so a full disk
  // that refuses a table's delete (the pages it gives back) lets it through.
  // The caller deletes the table set aside afterwards; one it cannot delete
  // keeps its rebuild mark, by which the next open that settles the file
  // deletes it (never by its name alone). What the internal session
  // holds of an earlier failed change is dropped first (its added pages
  // released later when they cannot be now), so the catalogue is read as
  // stored and the commit carries the catalogue alone.
  // Raises as RenameTableInList; when it raises the file is unchanged (a
  // failed commit that stands returns as a written one).
  void SetAsideAndRenameInList(const std::string& set_aside_name, const std::string& aside_name,
                               const std::string& table_name, const std::string& new_table_name);

  // Under the lock: writes what the internal session holds. A commit that
  // raises after its writes reached the file is settled at once, as a
  // rollback settles a transaction's (the page manager's SettleFailedCommit):
  // undone, and its error raised; or kept after a sync, and then
  // kChangeMadeAllSame is raised with done (what the change did, "Table
  // 'Runs' was dropped") and the error in its message. A settle the disk
  // refuses raises kChangeNotSettled, naming change ("The drop of table
  // 'Runs'"); the session holds nothing of it either way.
  void ApplyInternalChanges(const std::string& done, const std::string& change);
  // Settles a table change left unsettled (see ApplyInternalChanges), as the
  // next change of a table and the close do first: true when it was made
  // (kept after a sync; the close then says so with kChangeMadeAllSame),
  // false when it was undone or there is none; raises kChangeNotSettled
  // while the disk still refuses.
  bool SettleInternalChange();
  // The session whose table change the next ApplyInternalChanges writes: a
  // change it leaves unsettled is settled and said at that session's close.
  void SetInternalChangeSession(std::int32_t session_id) { FInternalChangeSession = session_id; }

  // ---- Settings and state.

  // Sets the database name and the canonical path that identifies the file.
  void SetDatabaseFileName(const std::string& database_file_name);
  // The canonical path of the database file ("" before a name is set or when
  // its folder cannot be resolved).
  const std::string& CanonicalFileName() const;

  // The password and crypto algorithm; after an open, the page manager's.
  const TVEZPassword* Password() const { return &FPassword; }
  void SetPassword(const TVEZPassword& password) { FPassword = password; }
  // Whether the open file is encrypted (false while closed).
  bool Encrypted() const;
  std::int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(std::int32_t value) { FMaxSessionCount = value; }
  std::int32_t PageSize() const { return FPageSize; }
  void SetPageSize(std::int32_t value) { FPageSize = value; }
  std::int32_t PageCountInExtent() const { return FPageCountInExtent; }
  void SetPageCountInExtent(std::int32_t value) { FPageCountInExtent = value; }
  // Applied to the page manager at every open and create (default: full).
  TVEZDurability Durability() const { return FDurability; }
  void SetDurability(TVEZDurability value);
  bool SingleUserConnected() const { return FSingleUserConnected; }

  bool IsOpen() const { return FDiskPageManager != nullptr; }
  // Null while closed; owned here.
  TVEZDiskPageManager* DiskPageManager() const { return FDiskPageManager.get(); }
  TVEZSystemDirectory* SystemDirectory() const { return FSystemDir.get(); }
  TVEZActiveSessionsFile* ActiveSessionsFile() const { return FActiveSessionsFile.get(); }
  TVEZTableListFile* TableListFile() const { return FTableListFile.get(); }
  TVEZDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }

 private:
  // The session leaves with its failed commit unsettled: the commit is
  // disowned (settled by the next operation of any session, said to none),
  // its transaction and changes dropped, its table, transaction and record
  // locks released. Raises nothing.
  void HandOverSessionChanges(TVEZBaseSession& session) noexcept;
  void OpenDatabaseFile(TVEZBaseSession& session, bool exclusive, bool& repair_needed);
  void CloseDatabaseFile() noexcept;
  // At the end of an open that passed its checks, its session's connect
  // included: takes back pages that processes gone from the file still held
  // (see VEZHeldPages.h) when no other connection uses it.
  void TakeBackHeldPages() noexcept;
  // Writes the internal session's changes: true when written. A commit that
  // raised is settled (see ApplyInternalChanges): false when it stands, its
  // error in error and the session's copies of it dropped; the commit's error
  // raised when it was undone, kChangeNotSettled when it could not be settled.
  bool WriteInternalChanges(const std::string& done, const std::string& change,
                            std::exception_ptr& error);
  // The table list, reloaded from the file; error_code when there is none.
  // REQUIRES: the database tables lock is held.
  TVEZTableListFile& ReloadedTableList(std::int32_t error_code);
  // Saves the list; when that fails, reads the stored list back before the
  // error goes on.
  void SaveTableList(TVEZTableListFile& list);

  std::unique_ptr<TVEZDiskPageManager> FDiskPageManager;
  // The table change left unsettled, as ApplyInternalChanges named it.
  std::string FUnsettledChange;
  std::string FUnsettledDone;
  // The session that made it (kNoSession: not known, said at the last close).
  static constexpr std::int32_t kNoSession = -1000;
  std::int32_t FInternalChangeSession = kNoSession;
  std::int32_t FUnsettledSession = kNoSession;
  // What such changes did that a settle found standing, said at the close.
  std::string FKeptDone;
  std::unique_ptr<TVEZSystemDirectory> FSystemDir;
  std::unique_ptr<TVEZActiveSessionsFile> FActiveSessionsFile;
  std::unique_ptr<TVEZTableListFile> FTableListFile;
  std::unique_ptr<TVEZDatabaseTableLockManager> FTableLockManager;
  TVEZPassword FPassword;
  std::int32_t FMaxSessionCount = 0;
  std::int32_t FPageSize = 0;
  std::int32_t FPageCountInExtent = 0;
  TVEZDurability FDurability = TVEZDurability::Full;
  bool FSingleUserConnected = false;
  // The canonical path and the database name it was resolved from.
  mutable std::string FCanonicalFileName;
  mutable std::string FCanonicalFileNameOf;
  // ReadOnly as the session layer set it, given back when the file closes.
  bool FReadOnlyBeforeOpen = false;
  // The database tables lock is re-entrant per thread: the disk table data
  // holds it around catalogue operations that take it again.
  std::int32_t FTablesLockCount = 0;
  std::thread::id FTablesLockOwner;
  // Whether a table may keep counters pending (see WritePendingSharedStates).
  bool FMayHavePendingSharedStates = false;
};

// Holds the database tables lock of a disk database data for a scope.
// Release lets it go early and raises its error; the destructor lets it go
// and reports nothing.
class TVEZTablesLockScope {
 public:
  // Raises 20210 as LockTables.
  explicit TVEZTablesLockScope(TVEZDiskDatabaseData& database_data);
  ~TVEZTablesLockScope();
  TVEZTablesLockScope(const TVEZTablesLockScope&) = delete;
  TVEZTablesLockScope& operator=(const TVEZTablesLockScope&) = delete;
  // Raises 20211 as UnlockTables.
  void Release();

 private:
  TVEZDiskDatabaseData* FDatabaseData;
};

// The disk database data of the file and session name in DatabaseDataList()
// (the file compared by canonical path, the session name upper-cased), or
// null (also when the file's folder cannot be resolved).
TVEZDiskDatabaseData* FindDiskDatabaseData(const std::string& database_file_name,
                                           const std::string& session_name);

}  // namespace vez
