#include "dbengine/storage/VEZDiskDatabaseData.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "dbengine/foundation/VEZErrorText.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/storage/VEZActiveSessionsFile.h"
#include "dbengine/storage/VEZBaseSession.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDatabaseDataList.h"
#include "dbengine/storage/VEZDatabaseFile.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDesignMode.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "dbengine/storage/VEZSystemDirectory.h"
#include "dbengine/storage/VEZTableData.h"
#include "dbengine/storage/VEZTableLockManager.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "platform/os/FileQueries.h"

namespace vez {

namespace {

constexpr std::int32_t kInternalSession = -2;
constexpr const char* kNotOpened = "Error - database file is not opened.";

// Session names of one process compare as the session layer always has:
// upper-cased.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The page manager takes 16-bit geometry: a larger value must be refused,
// not cut to its low bits.
std::uint16_t Geometry(std::int32_t page_size, std::int32_t page_count_in_extent,
                       std::int32_t value) {
  if (value < 0 || value > std::numeric_limits<std::uint16_t>::max())
    throw EVEZException(10480, "Invalid page geometry: page size %d, %d pages per extent",
                        {page_size, page_count_in_extent});
  return static_cast<std::uint16_t>(value);
}

// Catalogue names compare as the table list compares them: the letters a to
// z upper-cased, nothing else folded, 255 characters at most.
bool SameTableName(const std::string& a, const std::string& b) {
  return UpperAscii(a.substr(0, 255)) == UpperAscii(b.substr(0, 255));
}

// The first answer set, every later one noted in its message: a close that
// settles several changes says each of them once.
std::exception_ptr FirstNotingTheRest(std::initializer_list<std::exception_ptr> answers) noexcept {
  std::exception_ptr first;
  for (const std::exception_ptr& answer : answers) {
    if (answer == nullptr) continue;
    if (first == nullptr)
      first = answer;
    else
      platform::NoteOtherError(first, "also: ", answer);
  }
  return first;
}

}  // namespace

TVEZDiskDatabaseData::TVEZDiskDatabaseData() = default;

TVEZDiskDatabaseData::TVEZDiskDatabaseData(const std::string& database_file_name) {
  SetDatabaseFileName(database_file_name);
}

TVEZDiskDatabaseData::~TVEZDiskDatabaseData() {
  // The table data go first (they still use the page manager as they are
  // freed), then the file; the base then unlists this object.
  while (!TableDataList().empty())
    FreeTableData(TableDataList().front().get());
  CloseDatabaseFile();
}

void TVEZDiskDatabaseData::SetDatabaseFileName(const std::string& database_file_name) {
  SetDatabaseName(database_file_name);
  FCanonicalFileName.clear();
  CanonicalFileName();
}

const std::string& TVEZDiskDatabaseData::CanonicalFileName() const {
  // A name set through the base (SetDatabaseName) is resolved here once; one
  // that could not be resolved is tried again, as its folder may be made.
  if (FCanonicalFileNameOf != DatabaseName() || FCanonicalFileName.empty()) {
    try {
      FCanonicalFileName = platform::CanonicalPath(DatabaseName());
    } catch (const platform::EOSError&) {
      // A file whose folder is gone is no file a caller can name; opening or
      // creating it reports the file's own error.
      FCanonicalFileName.clear();
    }
    FCanonicalFileNameOf = DatabaseName();
  }
  return FCanonicalFileName;
}

bool TVEZDiskDatabaseData::SameDatabaseFile(const std::string& canonical_path) const {
  const std::string& own = CanonicalFileName();
  return !own.empty() && own == canonical_path;
}

void TVEZDiskDatabaseData::SetDurability(TVEZDurability value) {
  TVEZLockGuard guard(*this);
  FDurability = value;
  if (FDiskPageManager) FDiskPageManager->SetDurability(value);
}

bool TVEZDiskDatabaseData::Encrypted() const {
  return FDiskPageManager && FDiskPageManager->Encrypted();
}

// ---- Open and close.

void TVEZDiskDatabaseData::OpenDatabaseFile(TVEZBaseSession& session, bool exclusive,
                                            bool& repair_needed) {
  FReadOnlyBeforeOpen = ReadOnly();
  FDiskPageManager = std::make_unique<TVEZDiskPageManager>();
  FDiskPageManager->SetDurability(FDurability);
  // A journal judged another file's goes only once the pages below read.
  FDiskPageManager->EndOpenLater(true);
  SetPageManager(FDiskPageManager.get());
  SetMultiUser(session.MultiUser);
  try {
    bool read_only = ReadOnly();
    bool multi_user = MultiUser();
    FDiskPageManager->OpenDatabase(DatabaseName(), FPassword, read_only, repair_needed, exclusive,
                                   multi_user);
    SetReadOnly(read_only);
    SetMultiUser(multi_user);
    FPassword = FDiskPageManager->Password();
    FPageSize = FDiskPageManager->PageSize();
    FPageCountInExtent = FDiskPageManager->DBHeader().PageCountInExtent;

    FSystemDir = std::make_unique<TVEZSystemDirectory>(FDiskPageManager.get());
    FSystemDir->LoadDirectory();
    FActiveSessionsFile = std::make_unique<TVEZActiveSessionsFile>(FDiskPageManager.get());
    FActiveSessionsFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
    FMaxSessionCount = FActiveSessionsFile->MaxSessionCount();
    FTableListFile = std::make_unique<TVEZTableListFile>(FDiskPageManager.get());
    FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));
    FTableListFile->Load();
    FTableLockManager =
        std::make_unique<TVEZDatabaseTableLockManager>(FMaxSessionCount, FDiskPageManager.get());
    FDiskPageManager->EndOpen();
  } catch (...) {
    CloseDatabaseFile();
    throw;
  }
}

void TVEZDiskDatabaseData::TakeBackHeldPages() noexcept {
  // Costs nothing after a clean close (the header says no pages are held).
  // Only with no connection anywhere but the one just made, checked under
  // the header lock: every process gives its pages back before its last
  // connection goes.
  if (ReadOnly() || !FDiskPageManager->PagesMayBeHeld()) return;
  const std::int32_t own = MultiUser() ? 1 : (FSingleUserConnected ? FMaxSessionCount : 0);
  try {
    FDiskPageManager->TakeBackHeldPages(
        [&] { return FActiveSessionsFile->GetDBFileConnectionsCount() == own; });
  } catch (const std::exception&) {
    // Out of memory or the engine's error alike: the pages stay taken,
    // unused, for the next open that has the file alone; the open itself
    // needs none of them.
  }
}

void TVEZDiskDatabaseData::CloseDatabaseFile() noexcept {
  FSystemDir.reset();
  FTableListFile.reset();
  FActiveSessionsFile.reset();
  FTableLockManager.reset();
  if (FDiskPageManager) {
    FDiskPageManager->CloseDatabase();
    SetPageManager(nullptr);
    FDiskPageManager.reset();
    // The next open starts over: it takes the single-user connection of the
    // new handle again and is read-only only if that or the file says so.
    FSingleUserConnected = false;
    SetReadOnly(FReadOnlyBeforeOpen);
  }
  FTablesLockCount = 0;
}

// ---- Sessions.

void TVEZDiskDatabaseData::ConnectSession(TVEZBaseSession& session) {
  TVEZLockGuard guard(*this);
  if (std::find(SessionList().begin(), SessionList().end(), &session) != SessionList().end())
    return;
  const bool opening = !IsOpen();
  bool repair_needed = false;
  if (opening) {
    OpenDatabaseFile(session, session.Exclusive, repair_needed);
    session.RepairNeeded = repair_needed;
    session.MultiUser = MultiUser();
  } else if (session.Exclusive || FDiskPageManager->DatabaseFile().ShareMode() == smExclusive) {
    // Sessions of this process share the open file instead of opening it
    // again, so only here can an exclusive open meet another user of it.
    throw EVEZException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                        {DatabaseName(), platform::kSharingViolation,
                         "the file is in use by another database of this process"});
  }
  try {
    if (session.MultiUser != MultiUser())
      throw EVEZException(
          20235, "Cannot open database in multi-user and signle-user mode at the same time");
    std::int32_t session_id = 0;
    if (MultiUser()) {
      session_id = FActiveSessionsFile->MultiUserConnect();
    } else if (!FSingleUserConnected) {
      FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
      // Another process is connected: this one may only read.
      if (!FSingleUserConnected) SetReadOnly(true);
    }
    try {
      TVEZDatabaseData::ConnectSession(session);
    } catch (...) {
      if (MultiUser()) FActiveSessionsFile->MultiUserDisconnect(session_id);
      throw;
    }
    session.SessionID = session_id;
  } catch (...) {
    // A first connection that fails leaves the object closed.
    if (SessionList().empty()) CloseDatabaseFile();
    throw;
  }
  // Last, after the session connect too: an open refused by any check writes
  // nothing, and a file that asks for a repair is left to it as it is.
  if (opening && !repair_needed) TakeBackHeldPages();
}

void TVEZDiskDatabaseData::DisconnectSession(TVEZBaseSession& session) {
  TVEZLockGuard guard(*this);
  if (std::find(SessionList().begin(), SessionList().end(), &session) == SessionList().end())
    return;
  // A rollback that finds a failed commit standing has ended the
  // transaction: the disconnect goes on and reports it at the end.
  std::exception_ptr committed;
  std::exception_ptr internal_settle;
  const auto roll_back = [&] {
    try {
      session.Rollback();
    } catch (const EVEZException& e) {
      if (e.NativeError() != kCommittedAtRollback || session.InTransaction) throw;
      committed = std::current_exception();
    }
  };
  // A multi-user session's slot goes to the next session that connects: a
  // transaction it left open must not pass to that one with the slot. One
  // whose failed commit the disk still will not settle goes all the same:
  // the settle of whichever session operates next decides it, and the close
  // says it is not settled.
  std::exception_ptr own_settle;
  if (IsOpen() && MultiUser() && session.InTransaction) {
    try {
      roll_back();
    } catch (...) {
      if (!session.InTransaction || !FDiskPageManager->HasFailedCommit(session.SessionID)) throw;
      // Named as the change it is: a post before the transaction is not its commit.
      const std::string failed = FDiskPageManager->FailedCommitIsTransactions(session.SessionID)
                                     ? "The transaction's commit"
                                     : "The session's change made before the transaction";
      own_settle = std::make_exception_ptr(EVEZException(
          kChangeNotSettled,
          "%s that failed is not settled: the disk still refuses both its undo and the sync that "
          "would keep it: %s; the transaction is dropped, and the next operation on the file "
          "settles the commit",
          {failed, MessageOf(std::current_exception())}));
      HandOverSessionChanges(session);
    }
  }
  // A post of the session that failed unsettled is settled, and the close
  // says what became of it, in a transaction or not (a single-user session
  // has rolled back none yet): only a transaction's own commit is its
  // rollback's to settle.
  if (IsOpen() && FDiskPageManager->HasFailedCommit(session.SessionID) &&
      (!session.InTransaction ||
       !FDiskPageManager->FailedCommitIsTransactions(session.SessionID))) {
    using Outcome = TVEZDiskPageManager::FailedCommitSettle::Outcome;
    const TVEZDiskPageManager::FailedCommitSettle settle =
        FDiskPageManager->SettleFailedCommit(session.SessionID);
    if (settle.outcome == Outcome::kStands)
      own_settle = std::make_exception_ptr(
          EVEZException(kChangeMadeAllSame, "A change that was not settled when it raised stands"));
    else if (settle.outcome == Outcome::kUnsettled) {
      // Its slot goes to the next session that connects, which did not make it.
      FDiskPageManager->DisownFailedCommit(session.SessionID);
      own_settle = std::make_exception_ptr(EVEZException(
          kChangeNotSettled,
          "A change that failed is not settled: the disk still refuses both its undo and the "
          "sync that would keep it: %s",
          {MessageOf(settle.error)}));
    }
  }
  // Pages held outside commits go back while this process still counts as
  // connected: an open that finds no connection may take back what is left.
  // A table change this session left unsettled is settled and said at its
  // own close, not at another session's.
  const bool last = SessionList().size() == 1;
  const bool made_here = FUnsettledSession != kNoSession && FUnsettledSession == session.SessionID;
  if (IsOpen() && (last || made_here)) {
    if (last && session.InTransaction) {
      try {
        roll_back();
      } catch (...) {
        // Reported by the rollback below, once the slot is let go.
      }
    }
    // A table change left unsettled is settled before the held pages go back
    // (that takes the header lock, whose recovery would keep it): one found
    // standing, here or by the settle before a later change, is said once the
    // close is over; still refused, the journal is left to the next recovery
    // and the close says so.
    try {
      SettleInternalChange();
      if (!FKeptDone.empty())
        internal_settle = std::make_exception_ptr(EVEZException(
            kChangeMadeAllSame, "%s: the change that was not settled when it raised stands",
            {FKeptDone}));
    } catch (...) {
      internal_settle = std::current_exception();
    }
    FKeptDone.clear();
    if (last) FDiskPageManager->GiveBackHeldPages();
  }
  try {
    if (IsOpen()) {
      if (MultiUser()) {
        FActiveSessionsFile->MultiUserDisconnect(session.SessionID);
      } else if (FSingleUserConnected && SessionList().size() == 1) {
        FActiveSessionsFile->SingleUserDisconnect();
      }
    }
  } catch (const EVEZException&) {
    if (!DesignMode()) throw;
  }
  TVEZDatabaseData::DisconnectSession(session);
  if (SessionList().empty()) {
    // The last session may still be inside a transaction: its changes are
    // dropped before the file goes, whatever the rollback reports.
    try {
      if (session.InTransaction) roll_back();
    } catch (...) {
      const std::exception_ptr answer =
          FirstNotingTheRest({std::current_exception(), committed, internal_settle, own_settle});
      CloseDatabaseFile();
      std::rethrow_exception(answer);
    }
    CloseDatabaseFile();
  }
  if (const std::exception_ptr answer =
          FirstNotingTheRest({committed, internal_settle, own_settle}))
    std::rethrow_exception(answer);
}

void TVEZDiskDatabaseData::HandOverSessionChanges(TVEZBaseSession& session) noexcept {
  TVEZLockGuard guard(*this);
  const std::int32_t id = session.SessionID;
  // Disowned first: a settle run by what follows tells no session of it.
  if (FDiskPageManager) {
    try {
      FDiskPageManager->DisownFailedCommit(id);
    } catch (...) {
      // Left under the id: the slot's next session settles it first.
    }
  }
  if (MultiUser() && FTableLockManager) {
    try {
      FTableLockManager->ClearTransactionLocks(id);
    } catch (...) {
      // What stays goes with the release below or with the file's handle.
    }
    try {
      FTableLockManager->ReleaseAllLocks(id);
    } catch (...) {
    }
  }
  try {
    TVEZDatabaseData::Rollback(id);
  } catch (...) {
    // A table that cannot reload now reloads at its next use; the session's
    // pages go all the same.
    if (FDiskPageManager) FDiskPageManager->CancelChangesKeepingReleases(id);
  }
  session.InTransaction = false;
}

void TVEZDiskDatabaseData::LetGoOfSession(TVEZBaseSession& session) noexcept {
  TVEZLockGuard guard(*this);
  if (std::find(SessionList().begin(), SessionList().end(), &session) == SessionList().end())
    return;
  if (IsOpen()) HandOverSessionChanges(session);
  if (FUnsettledSession == session.SessionID) FUnsettledSession = kNoSession;
  TVEZDatabaseData::DisconnectSession(session);
}

bool TVEZDiskDatabaseData::FreeIfNoSessionsConnected() {
  return TVEZDatabaseData::FreeIfNoSessionsConnected();
}

// ---- Database file.

void TVEZDiskDatabaseData::CreateDatabase() {
  TVEZLockGuard guard(*this);
  if (IsOpen()) throw EVEZException(20092, "Cannot create database. Database is already open");
  const std::uint16_t page_size = Geometry(FPageSize, FPageCountInExtent, FPageSize);
  const std::uint16_t extent = Geometry(FPageSize, FPageCountInExtent, FPageCountInExtent);
  TVEZDiskPageManager page_manager;
  page_manager.SetDurability(FDurability);
  // Named only once whole: a create that fails (a full disk) leaves no file
  // under the name to block later opens.
  page_manager.CreateAndOpenDatabase(DatabaseName(), FPassword, page_size, extent, true);
  TVEZSystemDirectory directory(&page_manager);
  TVEZActiveSessionsFile sessions(&page_manager);
  TVEZTableListFile tables(&page_manager);
  directory.CreateDirectory();
  directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(FMaxSessionCount));
  directory.CreateFile(dbftTablesList, tables.CreateFile());
  directory.SaveDirectory();
  page_manager.ApplyChanges(kInternalSession);
  page_manager.NameCreatedDatabase();
  page_manager.CloseDatabase();
}

void TVEZDiskDatabaseData::GetTablesList(std::vector<std::string>& list) {
  TVEZLockGuard guard(*this);
  if (!FTableListFile) return;
  TVEZTablesLockScope tables_lock(*this);
  FTableListFile->GetTablesList(list);
  tables_lock.Release();
}

TVEZTableData* TVEZDiskDatabaseData::CreateTableData(TVEZCursor& cursor) {
  TVEZLockGuard guard(*this);
  auto table = std::make_unique<TVEZDiskTableData>(this);
  table->SetTableName(cursor.TableName);
  return AddTableData(std::move(table));
}

std::int32_t TVEZDiskDatabaseData::GetNewObjectIds(std::int32_t count) {
  TVEZLockGuard guard(*this);
  if (!FDiskPageManager) throw EVEZException(30399, kNotOpened);
  return FDiskPageManager->GetNextObjectID(kObjectIdTryCount, kObjectIdDelayMS, count);
}

void TVEZDiskDatabaseData::WritePendingSharedStates(std::int32_t session_id) {
  TVEZLockGuard guard(*this);
  // Every commit asks: without a batch that goes whole the list is not walked.
  if (!FMayHavePendingSharedStates) return;
  bool left = false;
  for (const std::unique_ptr<TVEZTableData>& table : TableDataList()) {
    if (auto* disk = dynamic_cast<TVEZDiskTableData*>(table.get())) {
      disk->WritePendingSharedState(session_id);
      left = left || disk->HasPendingSharedState();
    }
  }
  FMayHavePendingSharedStates = left;
}

void TVEZDiskDatabaseData::Commit(std::int32_t session_id, bool do_flush_buffers) {
  TVEZLockGuard guard(*this);
  // The session's commit that failed earlier is settled first, before this
  // one does anything: the transaction's own is written again only once it
  // is undone, and one that stands ends the transaction, unless the
  // transaction changed more after it failed: those changes are not
  // committed, and stay open for the next commit or rollback; a change made
  // outside the transaction that stands is said, and this commit is not made
  // (the transaction stays open for a retry).
  using Outcome = TVEZDiskPageManager::FailedCommitSettle::Outcome;
  if (FDiskPageManager && FDiskPageManager->HasFailedCommit(session_id)) {
    const TVEZDiskPageManager::FailedCommitSettle settle =
        FDiskPageManager->SettleFailedCommit(session_id);
    if (settle.outcome == Outcome::kUnsettled)
      throw EVEZException(kChangeNotSettled,
                          "The commit that failed earlier is not settled: the disk still refuses "
                          "both its undo and the sync that would keep it: %s",
                          {MessageOf(settle.error)});
    if (settle.outcome == Outcome::kStands && settle.transaction && !settle.later_changes)
      EndTransactionCommitted(session_id, "the commit that failed earlier stands");
    if (settle.outcome == Outcome::kStands && settle.transaction)
      throw EVEZException(kEarlierChangeMade,
                          "The transaction's commit that failed earlier stands: what the "
                          "transaction held then was committed. Nothing it changed after that "
                          "was; it stays open with those changes, to be committed again or "
                          "rolled back");
    if (settle.outcome == Outcome::kStands)
      throw EVEZException(kEarlierChangeMade,
                          "The session's change that failed earlier and was not settled was "
                          "made: its commit was kept after a sync. Nothing of this transaction "
                          "was committed; it stays open to be committed again");
  }
  WritePendingSharedStates(session_id);
  if (MultiUser() && FTableLockManager && !FTableLockManager->AddRWLocksBeforeCommit(session_id))
    throw EVEZException(20233, "Cannot commit changes. Locks of modified tables failed");
  // A commit that flushes buffers is as durable as the file allows, whatever
  // the database's own level.
  if (do_flush_buffers && FDiskPageManager) FDiskPageManager->RequestFullDurabilityForNextCommit();
  // A failure of this commit is the transaction's own.
  struct TransactionCommit {
    TVEZDiskPageManager* pm;
    explicit TransactionCommit(TVEZDiskPageManager* p) : pm(p) {
      if (pm) pm->SetCommitEndsTransaction(true);
    }
    ~TransactionCommit() {
      if (pm) pm->SetCommitEndsTransaction(false);
    }
  } transaction_commit(FDiskPageManager.get());
  try {
    TVEZDatabaseData::Commit(session_id, do_flush_buffers);
  } catch (const EVEZException& e) {
    if (e.NativeError() == kChangeMadeAllSame) EndTransactionCommitted(session_id, e.what());
    throw;
  }
  // The commit is written: the transaction ends whatever the flush or the
  // release of its locks does.
  std::exception_ptr flush_error;
  if (do_flush_buffers) {
    try {
      FlushBuffers();
    } catch (...) {
      flush_error = std::current_exception();
    }
  }
  std::exception_ptr locks_error;
  bool locks_released = true;
  try {
    if (MultiUser() && FTableLockManager)
      locks_released = FTableLockManager->ClearTransactionLocks(session_id);
  } catch (...) {
    locks_error = std::current_exception();
    locks_released = false;
  }
  if (flush_error != nullptr)
    throw EVEZException(kCommittedButNotFlushed,
                        "Changes were committed, but the file buffers could not be flushed: %s",
                        {MessageOf(flush_error)});
  if (!locks_released)
    throw EVEZException(kCommittedButLocksKept,
                        "Changes were committed, but some table locks of the transaction could not "
                        "be released: %s",
                        {locks_error != nullptr ? MessageOf(locks_error)
                                                : std::string("a lock was not granted in time")});
}

std::string TVEZDiskDatabaseData::EndTransactionKeepingChanges(std::int32_t session_id) {
  std::string also;
  try {
    if (MultiUser() && FTableLockManager && !FTableLockManager->ClearTransactionLocks(session_id))
      also = "; some table locks of the transaction could not be released";
  } catch (...) {
    also = "; some table locks of the transaction could not be released: " +
           MessageOf(std::current_exception());
  }
  // What the session holds is in the file: it goes, and the tables reload.
  try {
    TVEZDatabaseData::Rollback(session_id);
  } catch (...) {
    also += "; " + MessageOf(std::current_exception());
  }
  return also;
}

void TVEZDiskDatabaseData::EndTransactionCommitted(std::int32_t session_id,
                                                   const std::string& why) {
  const std::string also = EndTransactionKeepingChanges(session_id);
  throw EVEZException(kChangeMadeAllSame, "Changes were committed: %s%s", {why, also});
}

void TVEZDiskDatabaseData::Rollback(std::int32_t session_id) {
  TVEZLockGuard guard(*this);
  // A failed commit of the session whose writes stayed in the file is undone
  // first, or found standing; an error here leaves the transaction as it is.
  using Outcome = TVEZDiskPageManager::FailedCommitSettle::Outcome;
  TVEZDiskPageManager::FailedCommitSettle settle;
  if (FDiskPageManager && FDiskPageManager->HasFailedCommit(session_id) &&
      !FDiskPageManager->FailedCommitIsTransactions(session_id)) {
    // A change the session made before this transaction: settled first, and
    // said by the session's next change or its close; the rollback is this
    // transaction's.
    FDiskPageManager->SettleEarlierCommits();
  } else if (FDiskPageManager) {
    settle = FDiskPageManager->SettleFailedCommit(session_id);
  }
  // Still unsettled, the rollback says so: its cause alone would read as the
  // rollback failing over a commit that may yet stand.
  if (settle.outcome == Outcome::kUnsettled)
    throw EVEZException(kChangeNotSettled,
                        "The commit that failed earlier is not settled: the disk still refuses "
                        "both its undo and the sync that would keep it: %s; the transaction "
                        "stays open",
                        {MessageOf(settle.error)});
  if (settle.outcome == Outcome::kUndone) {
    if (MultiUser() && FTableLockManager) FTableLockManager->ClearTransactionLocks(session_id);
    TVEZDatabaseData::Rollback(session_id);
    return;
  }
  // The transaction ends all the same: what the session holds goes (what
  // the transaction changed after its commit failed), and the tables reload
  // the commit from the file.
  const std::string also = EndTransactionKeepingChanges(session_id);
  throw EVEZException(
      kCommittedAtRollback,
      "Changes were committed: the commit that failed had reached the file and "
      "could not be undone%s%s",
      {std::string(settle.later_changes ? "; what the transaction changed after it is rolled back"
                                        : ""),
       also});
}

void TVEZDiskDatabaseData::FlushBuffers() {
  if (FDiskPageManager && FDiskPageManager->IsOpened())
    FDiskPageManager->DatabaseFile().FlushFileBuffers();
}

void TVEZDiskDatabaseData::TruncateDatabase() {
  if (!FDiskPageManager) throw EVEZException(10459, kNotOpened);
  FDiskPageManager->TruncateDatabase();
}

std::int32_t TVEZDiskDatabaseData::GetDBFileConnectionsCount() {
  return FActiveSessionsFile ? FActiveSessionsFile->GetDBFileConnectionsCount() : 0;
}

bool TVEZDiskDatabaseData::GetSuppressDBHeaderErrors() const {
  const TVEZDatabaseFreeSpaceManager* manager =
      FDiskPageManager ? FDiskPageManager->FreeSpaceManager() : nullptr;
  return manager != nullptr && manager->SuppressDBHeaderErrors();
}

void TVEZDiskDatabaseData::SetSuppressDBHeaderErrors(bool value) {
  TVEZDatabaseFreeSpaceManager* manager =
      FDiskPageManager ? FDiskPageManager->FreeSpaceManager() : nullptr;
  if (manager != nullptr) manager->SetSuppressDBHeaderErrors(value);
}

// ---- The database tables lock.

void TVEZDiskDatabaseData::LockTables() {
  const std::thread::id me = std::this_thread::get_id();
  // Each try holds the database lock only for itself, so the thread that
  // holds the tables lock can still reach UnlockTables while others wait.
  const bool granted = RetryCall(kLockTablesTryCount, kLockTablesDelayMS, [&] {
    TVEZLockGuard guard(*this);
    if (!FDiskPageManager) throw EVEZException(10459, kNotOpened);
    if (FTablesLockCount > 0 && FTablesLockOwner == me) {
      ++FTablesLockCount;
      return true;
    }
    if (FTablesLockCount > 0 || !FDiskPageManager->LockTables()) return false;
    FTablesLockCount = 1;
    FTablesLockOwner = me;
    return true;
  });
  if (!granted) throw EVEZException(20210, "Database tables are locked");
}

void TVEZDiskDatabaseData::UnlockTables() {
  TVEZLockGuard guard(*this);
  if (!FDiskPageManager || FTablesLockCount == 0 || FTablesLockOwner != std::this_thread::get_id())
    throw EVEZException(20211, "Cannot unlock database tables");
  if (FTablesLockCount > 1) {
    --FTablesLockCount;
    return;
  }
  if (!FDiskPageManager->UnlockTables())
    throw EVEZException(20211, "Cannot unlock database tables");
  FTablesLockCount = 0;
}

// ---- Catalogue.

TVEZTableListFile& TVEZDiskDatabaseData::ReloadedTableList(std::int32_t error_code) {
  if (!FTableListFile) throw EVEZException(error_code, "Pointer is nil");
  // Never read as a failed commit of this process left it.
  FDiskPageManager->SettleEarlierCommits();
  // Another process may have changed the catalogue since it was last read.
  FTableListFile->Load();
  return *FTableListFile;
}

void TVEZDiskDatabaseData::AddTableToList(std::int32_t table_id, const std::string& table_name,
                                          std::int32_t metadata_file_page_no,
                                          std::int32_t most_updated_file_page_no,
                                          std::int32_t locks_file_page_no) {
  TVEZLockGuard guard(*this);
  if (!FTableListFile) throw EVEZException(20128, "Pointer is nil");
  TVEZTablesLockScope tables_lock(*this);
  TVEZTableListFile& list = ReloadedTableList(20128);
  list.AddTable(table_id, table_name, metadata_file_page_no, most_updated_file_page_no,
                locks_file_page_no);
  SaveTableList(list);
  tables_lock.Release();
}

void TVEZDiskDatabaseData::FindTableInList(const std::string& table_name, std::int32_t& table_id,
                                           std::int32_t& metadata_file_page_no,
                                           std::int32_t& most_updated_file_page_no,
                                           std::int32_t& locks_file_page_no) {
  TVEZLockGuard guard(*this);
  if (!FTableListFile) throw EVEZException(20129, "Pointer is nil");
  TVEZTablesLockScope tables_lock(*this);
  ReloadedTableList(20129).OpenTable(table_name, table_id, metadata_file_page_no,
                                     most_updated_file_page_no, locks_file_page_no);
  tables_lock.Release();
}

void TVEZDiskDatabaseData::RemoveTableFromList(const std::string& table_name) {
  TVEZLockGuard guard(*this);
  if (!FTableListFile) throw EVEZException(20130, "Pointer is nil");
  TVEZTablesLockScope tables_lock(*this);
  TVEZTableListFile& list = ReloadedTableList(20130);
  list.RemoveTable(table_name);
  SaveTableList(list);
  tables_lock.Release();
}

void TVEZDiskDatabaseData::RenameTableInList(const std::string& table_name,
                                             const std::string& new_table_name) {
  TVEZLockGuard guard(*this);
  if (!FTableListFile) throw EVEZException(20131, "Pointer is nil");
  TVEZTablesLockScope tables_lock(*this);
  TVEZTableListFile& list = ReloadedTableList(20131);
  // Two entries of one name would leave the second table unreachable; a
  // change of case only is still allowed.
  if (list.TableExists(table_name) && list.TableExists(new_table_name) &&
      !SameTableName(table_name, new_table_name))
    throw EVEZException(30395, "Cannot rename table. Table '%s' already exists", {new_table_name});
  list.RenameTable(table_name, new_table_name);
  SaveTableList(list);
  tables_lock.Release();
}

void TVEZDiskDatabaseData::SetAsideAndRenameInList(const std::string& set_aside_name,
                                                   const std::string& aside_name,
                                                   const std::string& table_name,
                                                   const std::string& new_table_name) {
  TVEZLockGuard guard(*this);
  if (!FTableListFile) throw EVEZException(20131, "Pointer is nil");
  SettleInternalChange();
  TVEZTablesLockScope tables_lock(*this);
  FDiskPageManager->CancelChangesKeepingReleases(kInternalSession);
  TVEZTableListFile& list = ReloadedTableList(20131);
  try {
    if (!set_aside_name.empty() && list.TableExists(set_aside_name))
      list.RenameTable(set_aside_name, aside_name);
    if (list.TableExists(table_name) && list.TableExists(new_table_name) &&
        !SameTableName(table_name, new_table_name))
      throw EVEZException(30395, "Cannot rename table. Table '%s' already exists",
                          {new_table_name});
    list.RenameTable(table_name, new_table_name);
    list.Save();
    // A failed commit that stands has renamed them as a written one has.
    std::exception_ptr stood;
    WriteInternalChanges("Table '" + table_name + "' was renamed to '" + new_table_name + "'",
                         "The rename of table '" + table_name + "' to '" + new_table_name + "'",
                         stood);
  } catch (...) {
    FDiskPageManager->CancelChangesKeepingReleases(kInternalSession);
    try {
      list.Load();
    } catch (const EVEZException&) {
    }
    throw;
  }
  tables_lock.Release();
}

bool TVEZDiskDatabaseData::WriteInternalChanges(const std::string& done, const std::string& change,
                                                std::exception_ptr& error) {
  TVEZLockGuard guard(*this);
  if (!FDiskPageManager) throw EVEZException(10459, kNotOpened);
  const std::int32_t session = std::exchange(FInternalChangeSession, kNoSession);
  // A commit that raised is settled before it answers (the page manager's
  // SettleFailedCommit).
  using Outcome = TVEZDiskPageManager::FailedCommitSettle::Outcome;
  const TVEZDiskPageManager::FailedCommitSettle settle =
      FDiskPageManager->CommitAndSettle(kInternalSession, error);
  if (error == nullptr) return true;
  if (settle.outcome == Outcome::kUndone) std::rethrow_exception(error);
  // Stands or not, the file (or its journal) has the change now: the
  // session's copies of it go.
  FDiskPageManager->CancelChangesKeepingReleases(kInternalSession);
  if (settle.outcome == Outcome::kStands) return false;
  // Neither undone nor kept: the process goes on as if it were not done (the
  // cursor and component keep the table as they had it; the catalogue is read
  // from the file at its next use), and the settle before the next change or
  // at the close decides which it is.
  FUnsettledChange = change;
  FUnsettledDone = done;
  FUnsettledSession = session;
  throw EVEZException(kChangeNotSettled,
                      "%s is not settled: the commit that failed had reached the file, and "
                      "neither its undo nor the sync that would keep it was taken: %s; it is "
                      "settled before the next change of a table and at the close",
                      {change, MessageOf(settle.error)});
}

void TVEZDiskDatabaseData::ApplyInternalChanges(const std::string& done,
                                                const std::string& change) {
  std::exception_ptr error;
  if (WriteInternalChanges(done, change, error)) return;
  throw EVEZException(kChangeMadeAllSame,
                      "%s: the commit that failed had reached the file and could not be undone: "
                      "%s",
                      {done, MessageOf(error)});
}

bool TVEZDiskDatabaseData::SettleInternalChange() {
  using Outcome = TVEZDiskPageManager::FailedCommitSettle::Outcome;
  TVEZLockGuard guard(*this);
  if (!FDiskPageManager || !FDiskPageManager->HasFailedCommit(kInternalSession)) return false;
  const TVEZDiskPageManager::FailedCommitSettle settle =
      FDiskPageManager->SettleFailedCommit(kInternalSession);
  const std::string change =
      FUnsettledChange.empty() ? std::string("A change of a table") : FUnsettledChange;
  if (settle.outcome == Outcome::kUnsettled)
    throw EVEZException(kChangeNotSettled,
                        "%s is not settled: the disk still refuses both its undo and the sync "
                        "that would keep it: %s",
                        {change, MessageOf(settle.error)});
  const bool stands = settle.outcome == Outcome::kStands;
  if (stands && !FUnsettledDone.empty())
    FKeptDone += (FKeptDone.empty() ? "" : "; ") + FUnsettledDone;
  FUnsettledChange.clear();
  FUnsettledDone.clear();
  FUnsettledSession = kNoSession;
  return stands;
}

void TVEZDiskDatabaseData::RefuseIfEarlierChangeStands(std::int32_t session_id) {
  TVEZLockGuard guard(*this);
  if (!FDiskPageManager) throw EVEZException(10459, kNotOpened);
  FDiskPageManager->RefuseIfEarlierChangeStands(session_id);
}

void TVEZDiskDatabaseData::SaveTableList(TVEZTableListFile& list) {
  try {
    list.Save();
  } catch (...) {
    // The list in memory holds a change the file does not: read it back so
    // later searches see the catalogue as stored.
    try {
      list.Load();
    } catch (const EVEZException&) {
    }
    throw;
  }
}

TVEZTablesLockScope::TVEZTablesLockScope(TVEZDiskDatabaseData& database_data)
    : FDatabaseData(&database_data) {
  database_data.LockTables();
}

TVEZTablesLockScope::~TVEZTablesLockScope() {
  if (FDatabaseData == nullptr) return;
  try {
    FDatabaseData->UnlockTables();
  } catch (const EVEZException&) {
    // The byte goes with the file's handle when the database closes.
  }
}

void TVEZTablesLockScope::Release() {
  TVEZDiskDatabaseData* data = std::exchange(FDatabaseData, nullptr);
  if (data != nullptr) data->UnlockTables();
}

// ---- Lookup.

TVEZDiskDatabaseData* FindDiskDatabaseData(const std::string& database_file_name,
                                           const std::string& session_name) {
  std::string canonical;
  try {
    canonical = platform::CanonicalPath(database_file_name);
  } catch (const platform::EOSError&) {
    // Nothing open can lie in a folder that cannot be reached; the open or
    // create that follows reports why with its own error.
    return nullptr;
  }
  const std::string session = UpperAscii(session_name);
  return dynamic_cast<TVEZDiskDatabaseData*>(DatabaseDataList().Find([&](TVEZDatabaseData* data) {
    return data->SameDatabaseFile(canonical) && UpperAscii(data->SessionName()) == session &&
           dynamic_cast<TVEZDiskDatabaseData*>(data) != nullptr;
  }));
}

}  // namespace vez
