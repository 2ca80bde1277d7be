// TVEZDiskPageManager: the page cache of a disk database over its one file.
// It owns the file (TVEZDatabaseFile), the in-memory copies of the header
// records, the free space manager and the table pages cache manager; turns
// page numbers into file offsets; reads and writes whole pages with a state
// counter; reads and writes page regions directly for the internal files;
// takes the single-byte file locks that coordinate processes; hands out
// object ids; and wraps every commit in the header protocol.
//
// A commit (ApplyChanges), and what a crash at each step leaves:
//   1. header lock taken; header re-read (counters of other processes).
//   2. header written with WriteChangesState 1. With durability off a crash
//      from here to step 5 leaves 1 on disk: every later open reports
//      RepairNeeded, and a marker found at a commit is kept (only a repair
//      clears it).
//   3. every dirty page written, each with its state raised.
//   4. pages the session removed released (state 0x7FFFFFFF written, free
//      space maps updated) - after the dirty pages, never before; at most
//      kReleasesPerChange of them in full, the rest only their freed state
//      here and their maps after step 7 in small changes of that many (a
//      crash between leaves them taken, freed and never pointed at, which
//      the next open that has the file alone takes back), so dropping a
//      large table changes a bounded number of map pages per change. Pages
//      whose change fails are kept in memory and released after the next
//      commit through this manager, or at its close (which waits for the
//      header lock as a commit does). The page reserve is
//      filled (a bulk change) or emptied (a commit that releases pages) here
//      too, from pages the file already has (see held_); so is the header's
//      count of processes holding pages outside commits (VEZHeldPages.h).
//   5. header written with State + 1 (wrapping) and WriteChangesState 2.
//   6. with full durability, the file synced.
//   7. header lock released (also when a step raises).
// Steps 2 to 5 are first gathered in memory, at every durability, with the
// old image of every region they touch; with durability full or normal the
// rollback journal (VEZRollbackJournal.h) receives those images and the CRC of
// each new image, and is synced (full) before the gathered writes reach the
// file in the order above; the journal is then invalidated. Old images come
// from memory where the file is known to hold them: the header just read under
// the lock, and the pages the last commit through this manager wrote, while
// the header's state shows no commit since
// (a torn commit undone meanwhile restored them with state + 2 only, which
// the undo of this journal adds again). A shrink the releases ask for is
// done after that: header first, then the truncation. Allocations and
// releases outside a commit (and file growth with them) and object ids are
// journaled the same way as small changes (with durability off they are still
// gathered first, without a journal, so a failure leaves none of them half
// done); pages are taken in runs into a reserve, one such change a run. A
// change that fails in
// this process after its writes began is undone at once from the images in
// memory; a commit undone so reports the storage as restored (its journal is
// left valid when an added page refuses its freed state, so the recovery of
// the next taker of the header lock gives the added pages back). A commit whose
// undo fails too is undone at the session's rollback while its journal is
// still in the file, since this process knows it never reached its commit
// point, or kept once a sync succeeded (see SettleFailedCommit).
//
// Recovery: whenever this manager takes the header lock (at open too), a
// sound journal in the file is hot, since no live process holds the lock.
// Every journal names the database header as the change found it; one that
// is not this file's (another file's header or state) is dropped unapplied;
// one whose header is this file's beside damaged records of the file (the
// crypto header or lock-byte sizes, a file shorter than its pages) is left
// valid for the file once mended, and the open refuses the file. Only bytes
// actually read decide that: a read that fails raises and leaves the journal
// for the next taker of the lock.
// Every journal found in the file ends through EndJournal, in one order:
// when every region already holds its new image the change finished and is
// kept; otherwise the old images are written back (pages with their old
// state + 2, so no process trusts a copy cached from the torn change) and
// the file is cut to its old size (never grown). Either way the file is then
// synced; the pages a torn commit added are released (their freed state, then
// the maps, the header last, written directly: the journal still stands
// behind them, so a cut there only means the next taker of the lock recovers
// again; a page that refuses its freed state stays taken for a repair),
// synced; and only then is the journal invalidated. At open the maps are not
// read before the header records are checked (a wrong password is refused
// before any of this): the journal is then left valid with the old images
// restored, and the open recovers again once it has the maps; an open
// refused meanwhile leaves it to the next one.
//
// Shrinking writes the header before it truncates, and growing sizes the
// file before the header counts the pages: a crash between leaves a file
// longer than its pages say, which opens; a shorter one is refused (10479).
//
// Multi-user: the header, tables, free-space and object-id bytes of the
// lock-byte area are locked per handle; the header lock is counted, so
// nested calls of one manager do not wait for themselves. Opened exclusively
// the database is single-user throughout.
//
// The reader's shortcut: every commit writes the header's commit state
// (WriteChangesState 1) before its first page and the raised State with
// WriteChangesState 2 after its last, so the pair (State, WriteChangesState)
// differs from any earlier value from the first byte a commit puts in the
// file until long after it returns. This manager maps the header read-only
// (a shared mapping, which Linux keeps coherent with every process's
// pwrite) and ReadChangeMark reads the pair with no system call. A reader
// that finds the pair as it was at its last full read bracket, with nothing
// of its own changed since, may skip the journal check and the reload of the
// table's most-updated state (the table data), and may answer moves from
// rows it read ahead in that bracket: no commit has reached the file since,
// so they are what the file holds, and a commit that has returned has left
// a new pair behind, so the very next move reads the file again and sees it,
// as a bracket per move would. A killed writer leaves WriteChangesState 1
// (a change, so readers take the full path, which recovers) or nothing in
// the file at all (nothing to see). Recovery may restore an earlier pair,
// but only with the images it had before the torn commit, which readers
// already hold. Without a mapping (a file system without descriptors, or
// the system refusing) the mark is never read and every bracket is full.
//
// With a password every page but the free-space maps and the direct-access
// internal files is stored with its data encrypted (the 40-byte header stays
// plain) and a CRC of the plain data in its header; the crypto header's
// control block proves the password at open (30445 when it is wrong).
//
// There is no form designer, so the design-time open-and-close is left out.
//
// Thread safety: none of its own; callers hold the database data's lock.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbengine/foundation/VEZSecurity.h"
#include "dbengine/storage/VEZDBFileFormat.h"
#include "dbengine/storage/VEZDurability.h"
#include "dbengine/storage/VEZHeldPages.h"
#include "dbengine/storage/VEZPageManager.h"
#include "platform/os/FileView.h"

namespace vez {

class TVEZDatabaseFile;
class TVEZDatabaseFreeSpaceManager;
class TVEZDiskTablePagesCacheManager;
class TVEZRollbackJournal;
struct TVEZJournalContents;

// The header's commit state as a reader compares it (see the head).
struct TVEZFileChangeMark {
  std::int32_t State = 0;
  std::uint8_t WriteChangesState = 0;
  bool operator==(const TVEZFileChangeMark&) const = default;
};

class TVEZDiskPageManager : public TVEZPageManager {
 public:
  // A release's old state goes into the change's journal and memory, and its
  // change holds the header lock while it writes them: a table dropped whole
  // is released this many pages per change.
  static constexpr std::size_t kReleasesPerChange = 1024;
  // A number naming the change being gathered under the header lock; 0 when
  // none is.
  std::uint64_t GatheredChange() const { return capture_ ? capture_serial_ : 0; }
  // At most this many pages are held in the reserve (see reserve_).
  static constexpr std::size_t kMaxReservedPages = 1024;
  // A commit that added at least this many pages fills the reserve for the
  // next change; one that releases pages gives back what the reserve holds
  // beyond that (all of it after a smaller change); others leave it.
  static constexpr std::size_t kBulkChangePages = 32;
  // A change's first pages are taken one small change each.
  static constexpr std::size_t kSinglePagesFirst = 8;
  void ExpectBulkChange() override { bulk_expected_ = true; }

  TVEZDiskPageManager();
  // Closes the database; never throws.
  ~TVEZDiskPageManager() override;

  // Creates a new database file (replacing a file nobody holds) and leaves it
  // open, not shared; encrypted when the password text is not empty. Raises
  // 10461 when open, 10478 for a combination this build cannot code (no file
  // is made), 10480 for a geometry IsPageGeometryMade refuses, the file
  // errors of TVEZDatabaseFile. name_later: the file stays under a temporary
  // name, deleted at its close, until NameCreatedDatabase.
  void CreateAndOpenDatabase(const std::string& database_file_name, const TVEZPassword& password,
                             std::uint16_t page_size, std::uint16_t extent_page_count,
                             bool name_later = false);
  // Flushes a database made with name_later and gives it its name, so that
  // a file under the name is always whole. Raises 30379 when the flush
  // fails, 30361 when the rename does.
  void NameCreatedDatabase();
  // Opens an existing file. read_only: in, and out when the file cannot be
  // written; repair_needed: out; multi_user: in, and out false when the file
  // carries the read-only attribute or exclusive is set. Raises 10462 when
  // open, 20230 when the header lock is not got, 10470 for a file without the
  // signature, 30445 for an encrypted file and a wrong password (10478 for a
  // stored combination this build cannot code), 20237 / 10480 / 10479 for damaged
  // header records or a file shorter than its pages. A failure after the file
  // was opened leaves it open for the caller to close. Every refusal for the
  // header records (a wrong password among them) comes before a journal is
  // judged or anything written, so a hot journal waits for the file mended.
  // A torn commit is then undone, and its journal invalidated only after its
  // added pages are given back: an open failing between leaves that journal
  // for the next open (see Recovery above).
  // A journal judged another file's is dropped only once the open is known
  // to succeed: a header damaged past these checks makes this file's own
  // journal look another's, and an open refused later leaves it as it was.
  // OpenDatabase drops it at its end unless EndOpenLater(true) was called
  // before; the caller then calls EndOpen once its own reads of the file
  // (the system directory) have passed, and closes without it when refused.
  void OpenDatabase(const std::string& database_file_name, const TVEZPassword& password,
                    bool& read_only, bool& repair_needed, bool exclusive, bool& multi_user);
  void EndOpenLater(bool value) { end_open_later_ = value; }
  // Drops a journal the open judged another file's (taking the header lock,
  // 20230 when it is not got); nothing when the open found none.
  void EndOpen();
  // Writes a copy of the open database to dest_file_name (created or
  // replaced) whose pages are encrypted under new_password, or stored plain
  // when its text is empty; this file is not changed. Pages are moved as
  // whole pages in their order, so the copy keeps every page number. Raises
  // 30446 for a page in use that does not decode under the current password,
  // 10478 for a combination this build cannot code, the file errors of the
  // destination. The caller opens the source exclusively. progress, when
  // given, hears the percentage done (0 to 100) and answers whether to go on;
  // false stops the copy and answers false (the caller drops the copy).
  bool WriteRekeyedCopy(const std::string& dest_file_name, const TVEZPassword& new_password,
                        const std::function<bool(std::int32_t percent)>& progress = {});
  // Gives back the pages held outside commits (GiveBackHeldPages), closes
  // the file (swallowing a close error) and frees the free space manager;
  // does nothing when closed. Cached pages stay: a database is
  // opened again with a new manager.
  void CloseDatabase() noexcept;

  bool IsOpened() const;
  bool Encrypted() const { return header_.IsEncrypted(); }
  bool Exclusive() const { return exclusive_; }
  const TVEZPassword& Password() const { return password_; }
  TVEZDBHeader& DBHeader() { return header_; }
  const TVEZCryptoHeader& CryptoHeader() const { return crypto_header_; }
  TVEZDatabaseFile& DatabaseFile() { return *file_; }
  const TVEZRollbackJournal& Journal() const { return *journal_; }
  TVEZDatabaseFreeSpaceManager* FreeSpaceManager() { return free_space_manager_.get(); }
  TVEZDiskTablePagesCacheManager& TablePagesCacheManager() { return *table_pages_cache_; }
  std::int64_t OffsetToLockedBytes() const { return offset_to_locked_bytes_; }
  std::int64_t OffsetToFirstPage() const { return offset_to_first_page_; }
  std::int64_t OffsetToDBHeader() const { return offset_to_db_header_; }

  // Full is the default for disk databases (see VEZDurability.h).
  TVEZDurability GetDurability() const { return durability_; }
  TVEZDurability Durability() const { return durability_; }
  void SetDurability(TVEZDurability v) { durability_ = v; }
  // The next commit runs with full durability whatever the setting (a commit
  // that asks to flush the buffers); a commit with nothing to write forgets
  // the request as well.
  void RequestFullDurabilityForNextCommit() { full_durability_requested_ = true; }

  // The header's commit state, read through the mapped header without a
  // system call; false (mark untouched) when multi-user with no mapping, or
  // single-user (nothing else changes the file then).
  bool ReadChangeMark(TVEZFileChangeMark& mark) const;

  // Page cache operations.
  // Multi-user, the count is read from the file under the header lock (20236
  // when it is not got in time); single-user it is the header copy's.
  std::int32_t GetPageCount() override;
  // From the header copy; the header is re-read (under its lock) only for a
  // number at or past the count it gives. A count that another process has
  // lowered since is still believed: only a damaged page names such a page,
  // and reading it then fails.
  bool IsPageNoInStorage(std::int32_t page_no) override;
  bool IsPageSynchronized(std::int32_t session_id, TVEZPage* page) override;
  void MarkPageSynchronized(std::int32_t session_id, TVEZPage* page) override;
  // Both refuse a PFS or EAM page number (30434).
  TVEZPage* GetPage(std::int32_t session_id, std::int32_t page_no, std::uint16_t page_type,
                    bool synchronize_allowed) override;
  void RemovePage(std::int32_t session_id, std::int32_t page_no) override;
  // The cache's commit under the durability in force for it. A commit that
  // raises after its writes reached the file is settled (SettleFailedCommit)
  // before this answers: undone, its error; kept, kChangeMadeAllSame;
  // neither, kChangeNotSettled. Every failed commit left unsettled is
  // settled first (SettleEarlierCommits); when that keeps one of this
  // session's, kEarlierChangeMade is raised and nothing is written.
  void ApplyChanges(std::int32_t session_id) override;
  // The next commit (ApplyChanges) is a transaction's: its failed commit is
  // the transaction's own, said by its commit or rollback.
  void SetCommitEndsTransaction(bool value) { next_commit_transaction_ = value; }
  // Settles every earlier failed commit first (SettleEarlierCommits); when
  // one of session_id's outside a transaction was found standing and is not
  // yet said, raises kEarlierChangeMade (once), before the change the
  // session is about to make does anything. A transaction's own failed
  // commit is settled here too, in either mode: found standing
  // (TransactionCommitStood), the database data ends the transaction
  // committed before the change enters it.
  void RefuseIfEarlierChangeStands(std::int32_t session_id);
  // Whether session_id's transaction's own failed commit was found standing
  // and the session not yet told (its SettleFailedCommit says it).
  bool TransactionCommitStood(std::int32_t session_id) const {
    return stood_in_transaction_.contains(session_id);
  }
  // Whether session_id's failed commit, still to settle or settled standing
  // and not yet said, was a transaction's commit.
  bool FailedCommitIsTransactions(std::int32_t session_id) const;
  // As ApplyChanges, but a failed commit's settle is returned with the
  // commit's error in error instead of raised (nothing in error: written).
  // Raises what SettleEarlierCommits raises, and errors before any write.
  struct FailedCommitSettle;
  FailedCommitSettle CommitAndSettle(std::int32_t session_id, std::exception_ptr& error);

  // Hands out a page of the reserve, taking a run of pages into it first
  // when it is empty (one small change for the run, not one per page).
  void InternalAddPage(TVEZPage* page) override;
  void InternalRemovePage(std::int32_t page_no) override;
  // Keeps the number in the reserve: no commit wrote it, so it is taken in
  // the maps and nothing points at it. A page a failed commit wrote goes back
  // to the maps, as does one the full reserve has no room for. A page the
  // journal of a failed commit may still name is forgotten: that journal's
  // recovery (run here first when the header lock allows) gives it back.
  void ReturnAddedPage(std::int32_t page_no) override;
  // The pages held for this manager's next additions: taken in the maps,
  // used by nothing.
  const std::vector<std::int32_t>& ReservedPages() const { return held_.Reserve(); }
  // The pages held outside commits and who owns them (see VEZHeldPages.h).
  const TVEZHeldPages& HeldPages() const { return held_; }
  // Gives back every page held outside commits (the reserve, releases left
  // over), waiting for the header lock as a commit does; what cannot go back
  // is dropped and left to a later sweep. Never throws.
  void GiveBackHeldPages() noexcept;
  // Whether the header says some process may hold pages outside commits.
  bool PagesMayBeHeld() const { return TVEZHeldPages::HolderCount(header_) > 0; }
  // When the header says so, takes the header lock (which recovers) and,
  // when alone() confirms no other process uses the file, gives back every
  // page in use that nothing holds (see VEZHeldPages.h) and clears the
  // count; answers how many pages it gave back. A page that cannot be read
  // stays in use. Raises the lock's 20232 and the file's errors.
  std::int32_t TakeBackHeldPages(const std::function<bool()>& alone);
  // Raises 20299 with the file's cause when the read fails.
  void InternalReadPage(TVEZPage* page) override;
  void InternalWritePage(TVEZPage* page) override;
  bool CanSynchronizePages() const override { return MultiUser(); }
  // After session_id's commit returned, with the table's write lock held all
  // along (no other session can have changed its pages meanwhile): the pages
  // the session checked under table state from_state, and those the commit
  // wrote, count as checked under to_state (the state the commit stored), so
  // its next change reads none of their states again. Nothing when the last
  // commit was another session's.
  void KeepStampsAfterOwnCommit(std::int32_t session_id, std::int32_t table_id,
                                std::int32_t from_state, std::int32_t to_state);
  bool ReadStoredPageState(std::int32_t page_no, std::int32_t& state) noexcept override;

  // Count bytes at offset of page page_no (header included), straight from or
  // to the file. Raise 10476 / 10477 past the page's end, 10474 / 10475 on a
  // file error.
  void ReadPageRegion(void* buffer, std::int32_t page_no, std::uint16_t offset,
                      std::uint16_t count);
  void WritePageRegion(const void* buffer, std::int32_t page_no, std::uint16_t offset,
                       std::uint16_t count);
  // The page's stored state; 0x7FFFFFFF when single-user or unreadable.
  std::int32_t InternalReadPageState(std::int32_t page_no);
  // Raises 20198 on a file error.
  void InternalWritePageState(std::int32_t page_no, std::int32_t page_state);
  // A fresh "VEZ1" page of type 1 written through InternalWritePage.
  void WriteEmptyPage(std::int32_t page_no);

  // What became of a commit that raised after its writes reached the file
  // and could not undo them then (OnCommitFailed left its journal in the
  // file). Each outcome is what every later recovery and power cut leaves.
  struct FailedCommitSettle {
    enum class Outcome {
      // Its old images are back and synced, or a recovery restored them; also
      // when the session has no such commit.
      kUndone,
      // The file holds the whole commit, kept only after a database sync
      // that succeeded (here, or by another recovery that kept it).
      kStands,
      // Neither could be done (the undo and the keep's sync refused, or the
      // file could not be read): the commit stays for a later settle, and
      // until then a recovery may keep or undo it.
      kUnsettled
    };
    Outcome outcome = Outcome::kUndone;
    // Why it is unsettled.
    std::exception_ptr error;
    // The commit was a transaction's (SetCommitEndsTransaction).
    bool transaction = false;
  };
  // Settles session_id's failed commit, before the session's changes are
  // dropped. This process knows that commit never reached its commit point,
  // so while the journal it wrote is still in the file its old images are
  // written back (EndJournal's undo), however whole the commit lies in the
  // file and however its journal was written (a release of many pages
  // journals their freed states piece by piece); an undo refused whole
  // keeps the commit through EndJournal's keep, which syncs first. Once the
  // journal is gone, the pages the session wrote tell what a recovery did.
  // The header lock not got (20232) leaves it unsettled too. Raises nothing.
  // A commit an earlier settle found standing (SettleEarlierCommits) is
  // answered kStands once, when the session has no failed commit of its own.
  // A transaction's that stands is the file's with all the session holds
  // (KeepStoodTransaction): nothing enters a transaction before its own
  // failed commit is settled, and the caller ends the transaction.
  FailedCommitSettle SettleFailedCommit(std::int32_t session_id) noexcept;
  // Whether session_id has a failed commit still to settle, or one settled
  // standing that it was not told of.
  bool HasFailedCommit(std::int32_t session_id) const {
    return failed_commits_.contains(session_id) || stood_untold_.contains(session_id);
  }
  // Moves on whenever a failed commit of this process is left unsettled and
  // whenever one is settled: one process alone keeps a table's counters in
  // memory, loaded again when they were loaded at another turn.
  std::uint64_t FailedCommitTurn() const noexcept { return failed_commit_turn_; }
  // Settles every failed commit still unsettled, whichever session made it,
  // as any operation that reads or writes the file does first: an undone one
  // is forgotten, one kept is told to its session by its next settle. Raises
  // kChangeNotSettled while one cannot be settled.
  void SettleEarlierCommits();
  // A failed commit of a session that goes while it is still unsettled:
  // settled as any other later on, but never said to a session that takes
  // the slot next.
  void DisownFailedCommit(std::int32_t session_id);

  // Brings the file back to a consistent state when a journal left by a
  // process that died (or by a failed change of this one) is hot: when a
  // journal is there and the header lock is free, takes it (which recovers)
  // and lets it go; never waits. Nothing (no read) while the mapped header
  // shows no commit in progress: a reader needs no other recovery. Called by the table data when it
  // reloads a table's most-updated state; taking the header lock does it too. Raises the journal's
  // 10481 and the file errors of a recovery.
  void RecoverFromJournal();
  // How many torn changes recovery undid, and how many finished ones it found
  // with their journal still sound, since this manager was made (for tests
  // and the crash harness).
  std::int32_t RecoveredChanges() const { return recovered_changes_; }
  std::int32_t FinishedJournalsSeen() const { return finished_journals_seen_; }

  // File locks: true when the call succeeded. Each call tries once.
  bool LockFreeSpaceManager();
  bool UnlockFreeSpaceManager();
  bool LockTables();
  bool UnlockTables();
  bool LockDBHeader();
  bool UnlockDBHeader();
  bool LockLastObjectID();
  bool UnlockLastObjectID();
  bool LockPageByte(std::int32_t page_no, std::uint16_t offset);
  bool UnlockPageByte(std::int32_t page_no, std::uint16_t offset);
  bool IsPageByteLocked(std::int32_t page_no, std::uint16_t offset);
  bool IsPageRegionLocked(std::int32_t page_no, std::uint16_t offset, std::uint16_t count);
  std::int32_t LockDBHeaderCount() const { return lock_db_header_count_; }
  // Takes the header lock (counted, as LockDBHeader), waiting for another
  // holder as every lock of the file does: 4500 tries 20 ms apart. Raises
  // lock_error "Database is locked" when it is not got, and what recovery
  // raises. Every taker of the lock but RecoverFromJournal waits so.
  void WaitForDBHeaderLock(std::int32_t lock_error);

  // Object ids: the first of count taken in one change. try_count and
  // delay_ms have no effect (4500 tries 20 ms apart).
  std::int32_t GetNextObjectID(std::int32_t try_count = 4500, std::int32_t delay_ms = 20,
                               std::int32_t count = 1);
  void InitObjectID(std::int32_t try_count = 4500, std::int32_t delay_ms = 20);

  // File size, in pages. A cut takes at most page_count pages off the end
  // and stops at the last page that may hold anything (see
  // TVEZHeldPages::TakenByNothing; map pages go with the pages they map): the
  // maps and the header's last used page are never its only word. It reads
  // the pages it would cut, and a run more at most; the file never ends with
  // a map page. A tail past the header's count goes with the cut, so none is
  // made when a page of it may hold anything. Returns the pages cut; the
  // header is written only when some are. A growth first drops a tail past the header's count (a
  // shrink or a growth cut short) only when each of its pages may be cut the same way; else it
  // raises 30433, naming the repair, and changes nothing.
  void ExtendFile(std::int32_t page_count);
  std::int32_t TruncateFile(std::int32_t page_count);
  // Cuts the pages after the header's last used page that hold nothing.
  void TruncateDatabase();

  // Header records.
  void ReadDBHeader();
  void WriteDBHeader(bool check_state);
  void ReadCryptoHeader();
  // Decrypts the control block read from the file under the password and
  // the stored combination (which it copies into the password record).
  // Raises 30445 when its CRC does not match, 10478 for an unknown one.
  void CheckPassword();
  // Finds and reads the header records and refuses the file for them (10470,
  // 10480, 20237, a read error, a wrong password); false when the file is
  // shorter than the pages the header counts, which the caller refuses
  // unless a torn change explains it (JournalWroteHeader).
  bool ReadHeaderRecords(const std::string& database_file_name);
  // Whether a sound journal that fits the file wrote the header it now
  // holds: a change whose growth a power cut lost, which the recovery undoes.
  // Reads the journal and the file only.
  bool JournalWroteHeader(const std::string& database_file_name);
  [[noreturn]] void RefuseFileShorterThanPages(const std::string& file_name);
  // Whether the page's data are stored encrypted.
  bool PageIsEncrypted(const TVEZPage* page) const;
  void WriteCryptoHeader();
  void ReadLockedBytes();
  void WriteLockedBytes();
  // Raises 10471 for -1.
  std::int64_t GetPageOffset(std::int32_t page_no) const;

 protected:
  // The header protocol around the page cache's commit (see the head of this
  // file).
  void BeforeCommitWrites(std::int32_t session_id, const TVEZCommitChanges& changes) override;
  void AfterCommitWrites(std::int32_t session_id, const TVEZCommitChanges& changes) override;
  TVEZFailedCommitStorage OnCommitFailed(std::int32_t session_id,
                                         const TVEZCommitChanges& changes) noexcept override;
  std::size_t ReleasesPerCommit() const override { return kReleasesPerChange; }
  void ReleaseAfterCommit(const std::vector<std::int32_t>& page_numbers) noexcept override;

 public:
  // Whether the file cannot be written; multi_user becomes false when it
  // carries the read-only attribute. Writes nothing.
  static bool IsFileReadOnly(const std::string& file_name, bool& multi_user);
  // Drops the session's changes as CancelChanges does; when the pages it
  // added cannot be given back now (a full disk refuses the change), they
  // are kept and released after a later commit or at the close, as pages
  // whose release failed, so the session holds nothing of its changes.
  void CancelChangesKeepingReleases(std::int32_t session_id) noexcept;

 private:
  // A change gathered in memory before it reaches the file (see the head).
  struct Capture;
  // A commit that failed with its journal left in the file (see
  // SettleFailedCommit).
  struct FailedCommit;
  // What a transaction's failed commit released and added.
  struct TransactionPages;
  // A transaction's failed commit stands, and nothing entered the
  // transaction since: the pages the session added are the file's (neither
  // its own to give back nor the journal's), and its copies and those of the
  // pages the commit released (pages; null: none known) are dropped, so no
  // page is written or released again from them; the releases it left for
  // after it go to the maps with the next commit or the close, as after a
  // commit that succeeded. Raises nothing.
  void KeepStoodTransaction(std::int32_t session_id, const TransactionPages* pages) noexcept;
  // A transaction's failed commit undone: the pages it released are taken
  // again, so they are the session's to release once more. Raises nothing.
  void TakeBackReleases(std::int32_t session_id, const FailedCommit& failed) noexcept;
  // Whether the pages a failed commit's session wrote hold the commit.
  bool FailedCommitStands(const FailedCommit& failed);
  // The settle of failed under the header lock: kUndone or kStands; raises
  // what leaves it unsettled.
  FailedCommitSettle::Outcome SettleWhileLocked(FailedCommit& failed);
  // The same, taking the header lock without the recovery that comes with
  // it (20232 when it is not got).
  FailedCommitSettle::Outcome SettleLockingHeader(FailedCommit& failed);
  std::uint64_t capture_serial_ = 0;
  // Releases of neighbouring pages, written a run of whole pages at a time:
  // each run's length by its first page's offset, the run of each release's
  // state block, and the state each block replaces.
  struct StateRuns {
    std::map<std::int64_t, std::int64_t> length;
    std::map<std::int64_t, std::int64_t> of;
    std::map<std::int64_t, std::vector<std::uint8_t>> old;
  };
  static constexpr std::int64_t kPagesPerStateRun = 64;
  StateRuns GatherStateRuns(const Capture& c, const std::function<bool(std::int64_t)>& is_added);
  // How many of the file's last pages, up to page_count, may be cut
  // (PageMayGo), read from the end through the change being gathered.
  std::int32_t PagesHoldingNothingAtEnd(std::int32_t page_count);
  // The one way out of the file's use for a page: given back to the maps (by
  // the open's sweep or a recovery) or cut off the file's end (by a shrink or
  // a growth that meets a tail past the header's count). page is its bytes
  // as read (for a recovery, with the freed state it is about to write), or
  // null when it could not be read. Only a page read whole that bears the
  // positive sign of holding nothing goes (TVEZHeldPages::TakenByNothing):
  // never on the maps' or the header's word alone, never a page that cannot
  // be read. A map page is never given back; a cut takes it with the pages
  // after it, which it alone maps.
  enum class PageExit { kGiveBack, kCut };
  bool PageMayGo(std::int32_t page_no, const std::uint8_t* page, PageExit exit) const;
  // Reads count pages from first into pages through the change being
  // gathered, a run at a time; a run the disk refuses is read again a page
  // at a time, so a page that cannot be read (a bad sector) hides only
  // itself. Answers, page by page, whether it was read.
  std::vector<bool> ReadPagesForExit(std::int32_t first, std::int32_t count,
                                     std::vector<std::uint8_t>& pages);
  // The first page of the tail past the header's count, in a file of size
  // bytes, that may not be cut (PageMayGo), or -1: the growth's question. A
  // part of a page at the file's end reads as zeros past it. Within a change
  // a page is read for its way out once: a tail the change already found
  // holding nothing is not read again.
  std::int32_t PageHeldInTail(std::int64_t size);
  // Where the tail the change being gathered found holding nothing begins in
  // a file of size bytes (size when none), and its note: every page past the
  // header's count holds nothing.
  std::int64_t TailFoundFreeFrom(std::int64_t size) const;
  void NoteTailFree(std::int64_t size);

  void InitDBHeader();
  void SetPageGeometry(std::uint16_t page_size);
  // Raises 30379 when the folder's entries cannot be made durable.
  static void SyncFolderOf(const std::string& file_name);
  // File access through the change being gathered, when there is one.
  void FileRead(void* buffer, std::int64_t count, std::int64_t position, std::int32_t error_code);
  void FileWrite(const void* buffer, std::int64_t count, std::int64_t position,
                 std::int32_t error_code);
  void BlockOf(std::int64_t position, std::int64_t count, std::int64_t& start, std::int64_t& length,
               bool& is_page) const;
  void BeginCapture(bool is_commit, const std::vector<std::int32_t>* added_pages);
  // Journals and writes the gathered change. Raises what the journal or the
  // file raise; the capture then stays for AbandonCapture.
  void FinishCapture(TVEZDurability durability);
  // Drops a failed change: true when the file is as before it. A commit's
  // undo whose added page refused its freed state leaves its journal valid
  // (undo_left_journal_), the file as before it all the same.
  bool AbandonCapture() noexcept;
  bool undo_left_journal_ = false;
  // Runs body (allocations, releases) as one small journaled change under the
  // header lock, or as part of the change being gathered.
  // Without wait the header lock is tried once (lock_error when not got).
  template <class Body>
  void RunAsSmallChange(std::int32_t lock_error, Body body, bool wait = true);
  // Writes the old images of a journal back and cuts the file to its old
  // size (never growing it: images past its end are not written); raises the
  // file's errors.
  void RestoreFromJournal(const TVEZJournalContents& journal);
  // Whether every region holds its new image; raises (10464) when a read
  // fails, which proves nothing either way.
  bool JournalChangeFinished(const TVEZJournalContents& journal);
  // Whether the file is long enough for the pages header (found at
  // header_offset) counts.
  bool FileHoldsPagesOf(std::int64_t header_offset, const TVEZDBHeader& header);
  // The offset of page 0 for a header found at header_offset, from the sizes
  // of the crypto header and lock-byte area after it; false when they are
  // not a sound file's.
  bool FirstPageOffsetOf(std::int64_t header_offset, const TVEZDBHeader& header,
                         std::int64_t& first_page);
  // Whether a sound journal was written for the file beside it, as it is.
  // kForeign, on evidence that it was not: its header record is not a header
  // of the journal's state (or its added pages were not counted by it), the
  // file's header is neither that header as found, marked in progress, nor
  // as the change left it, or its records are not whole pages on the file's
  // page boundaries and header-area regions inside the header area.
  // kFileDamaged when the header ties it to this file but the file's own
  // records cannot be trusted: the crypto header or lock-byte sizes are not
  // a sound file's, or the file is shorter than the old header's pages. A
  // failed read raises (10464); a file's header that is the journal's but
  // for its geometry (header size, page size, pages per extent) raises 10480,
  // but for its version 20237.
  enum class JournalFit { kFits, kForeign, kFileDamaged };
  JournalFit JournalFitsFile(const TVEZJournalContents& journal);
  void RecoverWhileLocked();
  // Gives the pages a torn commit added back to the maps, its journal still
  // valid: written without a journal of its own, so that a cut leaves that
  // journal for the next recovery, which does it again. A page that cannot
  // be read, or whose freed state cannot be written, stays taken (a repair
  // takes it back): see PageMayGo. REQUIRES the free space manager and the
  // header lock.
  void ReleaseRecoveredPages(const std::vector<std::int32_t>& pages);
  // How the life of a journal found in the file ends (see EndJournal).
  enum class JournalEnd {
    // Not this file's: invalidated, nothing else.
    kDrop,
    // Its change stands in the file.
    kKeep,
    // Its old images are written back.
    kUndo
  };
  // The one end of every journal that is in the file, in this order: the old
  // images restored (kUndo) or the change kept; the database synced; the
  // pages a commit added given back (kUndo with give_back_added), and synced
  // again; only then the journal invalidated, and that synced. A journal is
  // so never invalidated while a write it covers may not be on the disk.
  // False, with the journal left valid, when the added pages must wait for
  // the free space manager (at open, see OpenDatabase). Raises what the file
  // and journal raise; the journal then stays valid for the next recovery.
  // With free_added_in_place (the in-process undo: the session still holds
  // the commit's added pages) their freed state is written before the sync
  // instead, the pages left taken: a kill before the session gives them back
  // leaves them to the sweep of a later open, never taken for good. A page
  // that refuses its freed state would be named by nothing: the journal is
  // then left valid after the sync, and false answered, for the recovery of
  // whoever takes the header lock next (or the next open) to give the added
  // pages back.
  bool EndJournal(const TVEZJournalContents& journal, JournalEnd end, bool give_back_added,
                  bool free_added_in_place = false);
  // The freed state of each page a commit's journal names as added, written
  // straight to the file (StoreFreedState); false when a page refused it.
  bool StoreAddedFreedStates(const TVEZJournalContents& journal);
  // The journal's invalidation made durable before a write it does not cover.
  void SyncJournalInvalidation();
  // The same, only when the last journal named a byte of the range.
  void SyncJournalInvalidationOver(std::int64_t position, std::int64_t count);
  void ForgetStamps(std::int32_t page_no);
  // A failed commit was settled, undone or kept: the next turn. One process
  // alone checks no copy it cached against the file (no stamps), and a copy
  // read before the commit or while it was unsettled may show other bytes
  // than the settle left: none is served again.
  void NoteFailedCommitSettled() noexcept;
  // Writes the freed state of a page nothing references (a failed commit's
  // added page) straight to the file, outside any change: false when the
  // file refuses it, and the page then stays taken for a repair.
  bool StoreFreedState(std::int32_t page_no) noexcept;
  // Writes the page's freed state and gives it to the free space maps, as
  // part of the change under way. REQUIRES the free space manager.
  void ReleasePage(std::int32_t page_no);
  // Releases the pages in changes of kReleasesPerChange from the front,
  // stopping at the first that fails; how many are settled (released, or
  // never to be released again). state_stored: their freed state is on disk
  // already, so only the maps change.
  std::size_t ReleaseInChanges(const std::vector<std::int32_t>& page_numbers, bool wait,
                               bool state_stored) noexcept;
  // The same over the pages earlier commits could not release.
  void ReleaseUnreleased(bool wait) noexcept;
  // Inside the change under way: counts this manager in the header's holder
  // count (holding) or takes it off, when that changes.
  void NoteHolding(bool holding);
  void SettleHolding() noexcept {
    if (!mark_pending_) return;
    held_.SetCounted(mark_after_);
    mark_pending_ = false;
  }
  // Whether anything stays held once the commit of session_id stands.
  bool HoldsPagesAfterCommit(std::int32_t session_id, std::size_t reserve_after) const;
  // Takes count pages into the reserve in one small change.
  void TakeRun(std::int32_t count);
  // A page just taken from the maps, outside any gathered change, that a
  // failed commit's journal named as added and its recovery gave back while
  // a session still holds it: that session's again (taken, as before the
  // commit), never handed to another use. True when so kept.
  bool KeptForItsSession(std::int32_t page_no);
  // Gives a page of the reserve back to the maps, as part of the change
  // under way.
  void ReleaseReservedPage(std::int32_t page_no);
  // The images of the pages a commit wrote, kept as the old images of the
  // next commit while no other commit came between (header state unchanged).
  void KeepRecentImages(Capture& capture);
  const std::vector<std::uint8_t>* RecentImage(std::int64_t offset,
                                               std::int32_t header_state) const;
  void ForgetRecentImages() noexcept {
    recent_images_.clear();
    recent_pages_.clear();
  }
  // Raises 10480 for page counters no sound file has; false when the file
  // is shorter than the pages counted.
  bool CheckHeaderRecords();

  std::unique_ptr<TVEZDatabaseFreeSpaceManager> free_space_manager_;
  std::unique_ptr<TVEZDatabaseFile> file_;
  // The header's bytes, mapped while open multi-user.
  platform::FileView header_view_;
  TVEZDBHeader header_;
  TVEZCryptoHeader crypto_header_;
  TVEZPassword password_;
  // Scratch copy of a page whose data are encrypted on their way to the file.
  std::vector<std::uint8_t> crypt_buffer_;
  TVEZLockedBytes locked_bytes_;
  std::int32_t lock_db_header_count_ = 0;
  bool exclusive_ = false;
  std::unique_ptr<TVEZDiskTablePagesCacheManager> table_pages_cache_;
  std::unique_ptr<TVEZRollbackJournal> journal_;
  std::unique_ptr<Capture> capture_;
  // A torn commit was undone at open before the free space manager existed:
  // its journal stays valid until the open, with the maps, recovers again.
  bool release_deferred_ = false;
  // From OpenDatabase until EndOpen (or the close): a journal judged another
  // file's is left as found, and noted.
  bool open_pending_ = false;
  bool foreign_journal_left_ = false;
  bool end_open_later_ = false;
  // Every page held outside a commit (see VEZHeldPages.h):
  // - the reserve: pages taken in the maps for this manager's sessions.
  //   Taking pages one small change each would cost two syncs a page, so
  //   they are taken in runs (sized by what the change under way has used so
  //   far) and topped up inside each commit of a bulk change (to twice what
  //   it added, at most kMaxReservedPages), which costs no sync of its own;
  //   pages a cancelled change added come back here. Released inside the
  //   next commit that releases pages and is no bulk change, or at the close.
  // - pages a commit freed whose release after it failed or has not run yet:
  //   released after the next commit through this manager or at the close.
  // - pages a journal that may be hot names as added.
  // A crash, or a close that cannot give them back, leaves them taken until
  // the next open that has the file alone (TakeBackHeldPages).
  TVEZHeldPages held_;
  // The holder count the change under way leaves (NoteHolding), settled
  // into held_ once the change stands.
  bool mark_pending_ = false;
  bool mark_after_ = false;
  // The journal whose added pages held_ keeps was recovered (or found
  // finished) here, so the maps own those pages.
  bool journal_recovered_here_ = false;
  std::int32_t journal_owned_state_ = 0;
  // Pages handed out since the last commit through this manager, and what
  // the last commit added when it was a bulk change (0 otherwise).
  std::size_t handed_since_commit_ = 0;
  // Set by ExpectBulkChange until the next commit.
  bool bulk_expected_ = false;
  std::size_t last_bulk_added_ = 0;
  // Pages the commit under way took for the reserve, and how many of the
  // reserve's front it released: its own until it stands.
  std::vector<std::int32_t> topped_up_;
  std::size_t reserve_released_ = 0;
  // Pages a session added that a failed commit wrote (sorted): a later
  // recovery of that commit may release them, so they never go to the reserve.
  std::vector<std::int32_t> written_added_pages_;
  // The commit under way stored the freed state of the pages it releases
  // after it stands.
  bool freed_states_stored_ = false;
  // By session: its last commit that failed and left its journal in the
  // file, until a settle decides it.
  std::map<std::int32_t, std::unique_ptr<FailedCommit>> failed_commits_;
  // Sessions whose failed commit a settle ahead of another operation found
  // standing, until the session's own settle says so.
  std::set<std::int32_t> stood_untold_;
  // See FailedCommitTurn.
  std::uint64_t failed_commit_turn_ = 0;
  // Those of them whose commit was a transaction's, with what it released.
  std::map<std::int32_t, std::unique_ptr<TransactionPages>> stood_in_transaction_;
  // Set by SetCommitEndsTransaction; the commit under way's.
  bool next_commit_transaction_ = false;
  bool commit_transaction_ = false;
  // Keys of failed commits whose session went: each below the last.
  static constexpr std::int32_t kFirstDisowned = -1'000'000;
  std::int32_t next_disowned_ = kFirstDisowned;
  // Pages of a failed commit's journal this commit took again.
  std::vector<std::int32_t> retaken_;
  // Set by the commit hooks and ReleaseAfterCommit during ApplyChanges.
  bool committed_ = false;
  bool releases_tried_ = false;
  // The undo of the last change abandoned failed after the change reached
  // the file: the file may hold part of it (no journal) or all of it (a
  // journal whose recovery finds it finished keeps it).
  bool abandoned_change_unknown_ = false;
  // The file ranges [from, to) the last journal written names.
  std::vector<std::pair<std::int64_t, std::int64_t>> journal_regions_;
  bool recovering_ = false;
  std::int32_t recovered_changes_ = 0;
  std::int32_t finished_journals_seen_ = 0;
  std::int64_t offset_to_db_header_ = 0;
  std::int64_t offset_to_crypto_header_ = kDBHeaderSize;
  std::int64_t offset_to_locked_bytes_ = kDBHeaderSize + kCryptoHeaderSize;
  std::int64_t offset_to_last_object_id_ = kDBHeaderSize + kCryptoHeaderSize + kLockedByteSize;
  std::int64_t offset_to_first_page_ = kDBHeaderSize + kCryptoHeaderSize + kLockedByteSize + 4;
  TVEZDurability durability_ = TVEZDurability::Full;
  bool full_durability_requested_ = false;
  // The durability of the commit in progress.
  TVEZDurability commit_durability_ = TVEZDurability::Full;
  // Set while a commit holds the header lock, with what the header said.
  bool commit_holds_header_lock_ = false;
  bool commit_found_damage_ = false;
  // Per page number, the sessions that checked it and under which work table
  // (id and state). Dropped whenever the page's image is read, added or freed,
  // so a stamp never outlives the copy it was made for.
  struct Stamp {
    std::int32_t session_id;
    std::int32_t table_id;
    std::int32_t table_state;
  };
  std::unordered_map<std::int32_t, std::vector<Stamp>> stamps_;
  // Per (session, table): a run of the session's own commits took the table
  // from state base to state current; stamps made under base hold under
  // current (see KeepStampsAfterOwnCommit).
  struct OwnCommits {
    std::int32_t base;
    std::int32_t current;
  };
  std::map<std::pair<std::int32_t, std::int32_t>, OwnCommits> own_commits_;
  // The pages the last commit wrote, and whose commit it was.
  static constexpr std::int32_t kNoCommitSession = -3;
  std::int32_t last_commit_session_ = kNoCommitSession;
  std::vector<std::int32_t> last_commit_pages_;
  // See KeepRecentImages: by file offset, and the header state they hold at.
  std::map<std::int64_t, std::vector<std::uint8_t>> recent_images_;
  std::int32_t recent_images_state_ = 0;
  std::vector<std::int32_t> recent_pages_;
};

}  // namespace vez
