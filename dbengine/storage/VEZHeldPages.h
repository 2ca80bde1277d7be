// TVEZHeldPages: the pages a disk page manager holds outside any commit, and
// the one rule of who owns them. A page marked in use in the free-space maps
// belongs either to a table (a commit wrote it) or to exactly one of:
// - a manager's reserve: taken for its next additions, handed out from the back;
// - a session of that manager: handed out, not yet committed (the page cache
//   keeps those numbers);
// - a manager's release list: freed by a commit, not yet given to the maps
//   (their freed state is already stored, or is written with the release);
// - a journal that may be hot (its write, sync or invalidation failed, or an
//   undo kept it for an added page that refused its freed state): it
//   names the page as added, so whoever recovers it gives the page back to
//   the maps; until then nobody uses it, and the manager forgets it.
// A page is taken from the maps or given back to them only by a change under
// the header lock; between the owners of one manager it moves in memory, and
// the journal's pages never move to another owner of the manager: so no page
// is handed out twice. A process gives back what it holds before its last
// connection goes (and at its close), waiting for the header lock as a
// commit does.
//
// What a process holds so dies with it (a kill, or a close that cannot give
// it back). The database header counts the processes that may hold such
// pages (HolderCount, in header bytes earlier builds leave as they are): a
// manager adds itself in the change that first takes such a page and takes
// itself off in the change that gives the last back (a commit or a release
// it makes anyway), so a clean close leaves 0 and an open after it pays
// nothing. An open that finds a count above 0, has passed all its checks
// (the table list read, no repair asked for, its session connected) and has
// the file alone (no other connection, under the header lock, after
// recovery) takes back every page in use that bears a positive sign of
// holding nothing, and sets the count to 0 (TakenByNothing): a page wholly
// zero (never written since the file grew, which reads as zeros), or the
// freed state under a head a commit wrote or under a zero head (a release
// writes the state alone). A commit that drops pages writes their freed
// state before it stands, so these are what nothing holds. A page whose
// head is merely damaged (a signature, a type or a field no build writes)
// stays in use: it may be a table's, and a repair is what deals with
// damage; at worst it stays taken, never handed out twice. A shrink of the
// file cuts only pages with the same sign (TVEZDiskPageManager::TruncateFile),
// whatever the maps say of them, and so does a growth that meets a tail past
// the header's count; the sweep, a recovery's give-back, the shrink and the
// growth all ask TVEZDiskPageManager::PageMayGo.
//
// Thread safety: none; the owning page manager serialises calls.
#pragma once

#include <cstdint>
#include <vector>

#include "dbengine/storage/VEZDBFileFormat.h"

namespace vez {

class TVEZHeldPages {
 public:
  // Where the count lies in TVEZDBHeader::Reserved (files of earlier builds
  // hold 0 there, and earlier builds write the bytes back as they read them).
  static constexpr std::size_t kHolderCountOffset = 28;
  // The count as stored, never negative (a negative one, only damage, reads
  // as 1).
  static std::int32_t HolderCount(const TVEZDBHeader& header);
  static void SetHolderCount(TVEZDBHeader& header, std::int32_t count);
  // Counts one holder more (holding) or less, never past the type's bounds.
  static void CountHolder(TVEZDBHeader& header, bool holding);
  // Whether a page in use whose page_size bytes (its head included) are
  // these is held by nothing once no process holds pages outside commits.
  static bool TakenByNothing(const std::uint8_t* page, std::int32_t page_size);

  // The reserve, highest first (the back hands out the lowest page).
  std::vector<std::int32_t>& Reserve() { return reserve_; }
  const std::vector<std::int32_t>& Reserve() const { return reserve_; }
  void AddToReserve(const std::vector<std::int32_t>& pages);
  // Inserts one page in its place.
  void ReturnToReserve(std::int32_t page_no);

  // Pages to give back to the maps; their freed state is written with the
  // release (Unreleased) or already stored (FreedUnreleased).
  std::vector<std::int32_t>& Unreleased() { return unreleased_; }
  std::vector<std::int32_t>& FreedUnreleased() { return freed_unreleased_; }
  const std::vector<std::int32_t>& Unreleased() const { return unreleased_; }
  const std::vector<std::int32_t>& FreedUnreleased() const { return freed_unreleased_; }

  // Pages a journal that may be hot names as added: the journal owns them.
  void GiveToJournal(const std::vector<std::int32_t>& pages);
  bool OwnedByJournal(std::int32_t page_no) const;
  // Forgets one such page: its owner is the recovery, or the commit retried.
  void ForgetJournalPage(std::int32_t page_no);
  bool JournalOwnsPages() const { return !journal_owned_.empty(); }
  // The journal's recovery (by any process) has run: the maps say who owns
  // those pages now.
  void JournalRecovered() { journal_owned_.clear(); }

  // Whether this manager holds any page outside commits (sessions aside).
  bool Any() const {
    return !reserve_.empty() || !unreleased_.empty() || !freed_unreleased_.empty() ||
           !journal_owned_.empty() || lost_;
  }
  // Pages that were dropped unreturned (a failed give-back, an unknown
  // undo): only a later sweep finds them, so the mark must stay.
  void NoteLost() { lost_ = true; }
  bool Lost() const { return lost_; }

  // Whether this manager is counted in the header's holder count.
  bool Counted() const { return counted_; }
  void SetCounted(bool v) { counted_ = v; }

  // Forgets everything (the file is closed); lost pages stay counted in the
  // file.
  void Clear();

 private:
  std::vector<std::int32_t> reserve_;
  std::vector<std::int32_t> unreleased_;
  std::vector<std::int32_t> freed_unreleased_;
  std::vector<std::int32_t> journal_owned_;
  bool lost_ = false;
  bool counted_ = false;
};

}  // namespace vez
