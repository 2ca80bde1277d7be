#include "dbengine/storage/VEZDiskPageManager.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <set>

#include "dbengine/foundation/VEZCrc32.h"
#include "dbengine/foundation/VEZDecUtil.h"
#include "dbengine/foundation/VEZErrorText.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZSecurity.h"
#include "dbengine/storage/VEZDatabaseFile.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskTablePagesCacheManager.h"
#include "dbengine/storage/VEZRollbackJournal.h"
#include "platform/core/CheckedMath.h"
#include "platform/core/Invariant.h"
#include "platform/core/Random.h"
#include "platform/os/File.h"
#include "platform/os/FileQueries.h"

namespace vez {

using platform::CheckedAdd;
using platform::CheckedMul;
using platform::CheckedSub;

namespace {

constexpr std::int32_t kHeaderLockTries = 4500;
constexpr std::uint32_t kHeaderLockDelayMs = 20;

EVEZException NotOpened(std::int32_t native_error) {
  return EVEZException(native_error, "Error - database file is not opened.");
}

EVEZException UnknownCryptoAlgorithm(std::int32_t algorithm) {
  return EVEZException(10478, "Unknown encryption algorithm: %d", {algorithm});
}

// Creation and the open refuse the same geometry: no file has one that
// creation refuses.
void RefuseUnmadeGeometry(std::uint16_t page_size, std::uint16_t page_count_in_extent) {
  if (!IsPageGeometryMade(page_size, page_count_in_extent))
    throw EVEZException(10480, "Invalid page geometry: page size %d, %d pages per extent",
                        {page_size, page_count_in_extent});
}

}  // namespace

struct TVEZDiskPageManager::Capture {
  struct Block {
    std::vector<std::uint8_t> bytes;
    // The image before the change, when a partial write had to read it.
    std::vector<std::uint8_t> old;
    bool is_page = false;
    // A page's state field alone, written by a release of a page no other
    // write of the change touches.
    bool is_state = false;
  };
  // Current images of the regions written, by file offset.
  std::map<std::int64_t, Block> blocks;
  // Their offsets in the order first written.
  std::vector<std::int64_t> order;
  // The header area as the change first wrote it (a commit's WriteChangesState
  // 1), written before any page.
  std::vector<std::uint8_t> first_header_area;
  std::int64_t header_area_offset = -1;
  std::int64_t original_size = 0;
  // The size as the change left it so far (growth happens at once).
  std::int64_t current_size = 0;
  // Size the file is cut to once the change is complete; -1 for none.
  std::int64_t pending_truncate = -1;
  // The tail past the header's count the change read and found holding
  // nothing: the pages from tail_free_from to the file's end while it is
  // tail_free_size long (it keeps its length until the change ends), so a
  // later shrink of the change reads none of them again. -1 for none.
  std::int32_t tail_free_from = -1;
  std::int64_t tail_free_size = -1;
  std::int32_t header_state = 0;
  bool is_commit = false;
  std::vector<std::int32_t> added_pages;
  // The header as the file held it when the change began (just read under
  // the header lock), its old image without a read.
  std::vector<std::uint8_t> header_before;
  // Set once a byte of the change may have reached the database file.
  bool applying = false;
  // Set once every write of the change was issued: the file holds it whole.
  bool written = false;
  bool journal_written = false;
  bool journal_attempted = false;
  // Written without a journal of its own, behind another journal that still
  // stands: the file is synced before the header (whose change makes that
  // journal no longer fit the file) and again before a cut.
  bool behind_other_journal = false;
  std::unique_ptr<TVEZJournalContents> journal;
  // The page geometry the change was gathered under.
  std::int64_t first_page = 0;
  std::int64_t page_size = 0;
  // The freed states a commit stores for the pages it releases after it
  // stands (a dropped table's: tens of thousands), kept apart from blocks at
  // a page number each: sorted, on pages no block touches, written where
  // order had freed_at entries. freed_old: the state each replaces, read
  // when the change is journaled.
  std::vector<std::int32_t> freed_pages;
  std::vector<std::int32_t> freed_old;
  std::size_t freed_at = 0;

  std::int64_t StateOffset(std::int32_t page_no) const {
    return first_page + page_no * page_size + TVEZDiskPageHeaderLayout::kState;
  }
  bool IsAdded(std::int64_t offset) const {
    return std::binary_search(added_pages.begin(), added_pages.end(),
                              static_cast<std::int32_t>((offset - first_page) / page_size));
  }
  // Whether the i-th freed state replaces one to put back: it lies in the
  // file as the change found it, on a page the change did not add.
  bool FreedHasOld(std::size_t i) const {
    const std::int64_t at = StateOffset(freed_pages[i]);
    return at < original_size && !IsAdded(at);
  }
  // The end of the run of freed pages from the i-th that is read and written
  // whole (neighbours, each in the file throughout the change, as
  // GatherStateRuns makes runs); i + 1 for a page written alone.
  std::size_t FreedRunEnd(std::size_t i) const {
    const auto whole = [&](std::size_t k) {
      const std::int64_t start = StateOffset(freed_pages[k]) - TVEZDiskPageHeaderLayout::kState;
      return start + page_size <= original_size && start + page_size <= current_size &&
             !IsAdded(start);
    };
    std::size_t end = i + 1;
    if (!whole(i)) return end;
    while (end < freed_pages.size() && static_cast<std::int64_t>(end - i) < kPagesPerStateRun &&
           freed_pages[end] == freed_pages[end - 1] + 1 && whole(end))
      ++end;
    return end;
  }
  // The freed pages [first, last) that share a byte with the range.
  std::pair<std::size_t, std::size_t> FreedOn(std::int64_t position, std::int64_t count) const {
    if (freed_pages.empty() || count <= 0 || position + count <= first_page) return {0, 0};
    const std::int64_t lo = std::max<std::int64_t>(0, (position - first_page) / page_size);
    const std::int64_t hi =
        std::min<std::int64_t>(INT32_MAX, (position + count - 1 - first_page) / page_size);
    const auto first = std::lower_bound(freed_pages.begin(), freed_pages.end(), lo);
    const auto last = std::upper_bound(first, freed_pages.end(), hi);
    return {static_cast<std::size_t>(first - freed_pages.begin()),
            static_cast<std::size_t>(last - freed_pages.begin())};
  }
  // Whether a block lies on the page.
  bool Touches(std::int32_t page_no) const {
    const std::int64_t start = StateOffset(page_no) - TVEZDiskPageHeaderLayout::kState;
    auto it = blocks.lower_bound(start);
    if (it != blocks.end() && it->first < start + page_size) return true;
    if (it == blocks.begin()) return false;
    --it;
    return it->first + static_cast<std::int64_t>(it->second.bytes.size()) > start;
  }
  // The freed pages on the range take blocks of their own, as any release's
  // state does, so that another write of the change to them goes the usual
  // way.
  void SpillFreed(std::int64_t position, std::int64_t count) {
    const auto range = FreedOn(position, count);
    if (range.first == range.second) return;
    RVX_INVARIANT(freed_old.empty(), "no write comes once the change is journaled");
    for (std::size_t i = range.first; i < range.second; ++i) {
      Block block;
      block.is_state = true;
      block.bytes.resize(4);
      PutLE<std::int32_t>(block.bytes.data(), kFreedPageState);
      const std::int64_t at = StateOffset(freed_pages[i]);
      blocks.emplace(at, std::move(block));
      order.push_back(at);
    }
    freed_pages.erase(freed_pages.begin() + static_cast<std::ptrdiff_t>(range.first),
                      freed_pages.begin() + static_cast<std::ptrdiff_t>(range.second));
  }
};

struct TVEZDiskPageManager::TransactionPages {
  // The pages the commit released (the first released_in_commit, which the
  // session forgot at the failure), or left to release after it: once it
  // stands no copy of them is served again; undone, the session releases
  // them again with its retry.
  std::vector<std::int32_t> released;
  std::size_t released_in_commit = 0;
  // The pages it added, sorted: undone, the recovery gave them back.
  std::vector<std::int32_t> added;
};

struct TVEZDiskPageManager::FailedCommit {
  // The journal as kept in memory: the file's has freed_records more records
  // after these (the freed states, journaled piece by piece).
  TVEZJournalContents journal;
  std::size_t freed_records = 0;
  // The file offsets of the pages the session wrote, sorted.
  std::vector<std::int64_t> session_pages;
  // Whether the file holds the whole commit, as the commit knew when it
  // failed (every write issued, none of its undo's) and a settle whose undo
  // was refused found it since: every recovery then keeps it, whoever runs
  // it.
  bool whole_in_file = false;
  // It was a transaction's commit (SetCommitEndsTransaction).
  bool transaction = false;
  // It took this manager off the holder count: undone, the count has it again.
  bool uncounting = false;
  // A transaction's: what it released. Null when it could not be noted.
  std::unique_ptr<TransactionPages> pages;

  // Whether the journal read from the file is the one this commit wrote: its
  // records as kept in memory, then the freed states journaled piece by piece.
  bool Wrote(const TVEZJournalContents& found) const {
    if (found.HeaderState != journal.HeaderState ||
        found.OriginalFileSize != journal.OriginalFileSize || found.IsCommit != journal.IsCommit ||
        found.AddedPages != journal.AddedPages ||
        found.Records.size() != journal.Records.size() + freed_records)
      return false;
    return std::equal(journal.Records.begin(), journal.Records.end(), found.Records.begin());
  }
};

TVEZDiskPageManager::TVEZDiskPageManager()
    : file_(std::make_unique<TVEZDatabaseFile>()),
      table_pages_cache_(std::make_unique<TVEZDiskTablePagesCacheManager>()),
      journal_(std::make_unique<TVEZRollbackJournal>()) {
  InitDBHeader();
}

TVEZDiskPageManager::~TVEZDiskPageManager() {
  CloseDatabase();
}

bool TVEZDiskPageManager::IsOpened() const {
  return file_->IsOpened();
}

void TVEZDiskPageManager::InitDBHeader() {
  header_ = TVEZDBHeader::Initial();
  crypto_header_ = TVEZCryptoHeader{};
  locked_bytes_ = TVEZLockedBytes{};
}

void TVEZDiskPageManager::SetPageGeometry(std::uint16_t page_size) {
  SetPageSizes(page_size, TVEZDiskPageHeaderLayout::kSize);
}

// ---------------------------------------------------------------------------
// Create, open, close

void TVEZDiskPageManager::CreateAndOpenDatabase(const std::string& database_file_name,
                                                const TVEZPassword& password,
                                                std::uint16_t page_size,
                                                std::uint16_t extent_page_count, bool name_later) {
  if (IsOpened())
    throw EVEZException(10461, "Error - database file %s is in use.",
                        {platform::FileNameText(file_->FileName())});
  RefuseUnmadeGeometry(page_size, extent_page_count);
  // The control block is prepared before the file exists, so a combination
  // this build cannot code leaves no file behind.
  const bool encrypted = !password.Password.empty();
  TVEZCryptoHeader crypto;
  if (encrypted) {
    crypto.CryptoAlgorithm = password.CryptoAlgorithm;
    for (auto& b : crypto.ControlBlock)
      b = static_cast<std::uint8_t>(platform::Random(255));
    crypto.ControlBlockCRC = UpdateCrc32(0, crypto.ControlBlock.data(), 256);
    if (!EncryptPageData(password.CryptoAlgorithm, crypto.ControlBlock.data(), 256,
                         password.Password))
      throw UnknownCryptoAlgorithm(password.CryptoAlgorithm);
  }
  InitDBHeader();
  crypto_header_ = crypto;
  password_ = password;
  SetPageGeometry(page_size);
  offset_to_db_header_ = 0;
  offset_to_crypto_header_ = kDBHeaderSize;
  offset_to_locked_bytes_ = offset_to_crypto_header_ + kCryptoHeaderSize;
  offset_to_last_object_id_ = offset_to_locked_bytes_ + kLockedByteSize;
  offset_to_first_page_ = offset_to_last_object_id_ + 4;
  exclusive_ = true;
  SetMultiUser(false);
  stamps_.clear();
  own_commits_.clear();
  ForgetRecentImages();
  file_->CreateAndOpenFile(database_file_name, name_later);
  header_.Encrypted = encrypted ? 0xFF : 0;
  header_.PageSize = page_size;
  header_.PageCountInExtent = extent_page_count;
  WriteDBHeader(true);
  WriteCryptoHeader();
  WriteLockedBytes();
  InitObjectID();
  // A journal left by an older file of this name must never be applied here.
  journal_->Open(database_file_name, true);
  free_space_manager_ = std::make_unique<TVEZDatabaseFreeSpaceManager>(this);
  if (durability_ == TVEZDurability::Full) {
    file_->FlushFileBuffers();
    SyncFolderOf(database_file_name);
  }
}

void TVEZDiskPageManager::NameCreatedDatabase() {
  file_->FlushFileBuffers();
  file_->NameCreatedFile();
  if (durability_ == TVEZDurability::Full) SyncFolderOf(file_->FileName());
}

void TVEZDiskPageManager::SyncFolderOf(const std::string& file_name) {
  try {
    platform::SyncDirectory(platform::DirectoryOf(file_name));
  } catch (const platform::Exception& e) {
    throw EVEZException(30379,
                        "Cannot flush file buffers for file: '%s'. ErrorCode:%d. "
                        "ErrorMessage: %s",
                        {platform::FileNameText(file_name), 0, std::string(e.what())});
  }
}

bool TVEZDiskPageManager::IsFileReadOnly(const std::string& file_name, bool& multi_user) {
  switch (platform::QueryFileWritability(file_name)) {
    case platform::FileWritability::kWritable:
    case platform::FileWritability::kMissing:
      return false;
    case platform::FileWritability::kReadOnlyAttribute:
      multi_user = false;
      return true;
    case platform::FileWritability::kNotWritable:
      return true;
  }
  return true;
}

void TVEZDiskPageManager::OpenDatabase(const std::string& database_file_name,
                                       const TVEZPassword& password, bool& read_only,
                                       bool& repair_needed, bool exclusive, bool& multi_user) {
  if (IsOpened())
    throw EVEZException(10462, "Error - database file %s is in use.",
                        {platform::FileNameText(file_->FileName())});
  password_ = password;
  stamps_.clear();
  own_commits_.clear();
  ForgetRecentImages();
  open_pending_ = true;
  foreign_journal_left_ = false;
  if (!read_only) {
    try {
      read_only = IsFileReadOnly(database_file_name, multi_user);
    } catch (const platform::Exception& e) {
      throw TVEZDatabaseFile::OpenFailure(database_file_name, e);
    }
  }
  // Exclusive means single-user for the file, this manager and the caller's
  // database data alike.
  if (exclusive) multi_user = false;
  SetMultiUser(multi_user);
  exclusive_ = exclusive;
  TVEZAccessMode access = amReadWrite;
  TVEZShareMode share = smShareDenyNone;
  if (read_only) {
    access = amReadOnly;
  } else if (exclusive) {
    share = smExclusive;
  }
  file_->OpenFile(database_file_name, access, share);
  offset_to_db_header_ = 0;
  offset_to_crypto_header_ = kDBHeaderSize;
  offset_to_locked_bytes_ = offset_to_crypto_header_ + kCryptoHeaderSize;
  journal_->Close();
  release_deferred_ = false;
  WaitForDBHeaderLock(20230);
  try {
    // Every refusal for the header records (a wrong password among them)
    // comes before a journal is judged or touched: a damaged header matches
    // none of a torn change's images, yet its journal is this file's, to undo
    // the change once the header is mended.
    if (!ReadHeaderRecords(database_file_name) &&
        (read_only || !JournalWroteHeader(database_file_name)))
      RefuseFileShorterThanPages(database_file_name);
    // Made (when missing) under the header lock, which every user of the
    // journal holds.
    bool journal_hot = false;
    if (!read_only) {
      if (journal_->Open(database_file_name, false) && durability_ == TVEZDurability::Full)
        SyncFolderOf(database_file_name);
      const auto undone_before = recovered_changes_;
      RecoverWhileLocked();
      // An undone change put back the header it found; nothing else here
      // writes the header.
      if ((recovered_changes_ != undone_before || release_deferred_) &&
          !ReadHeaderRecords(database_file_name))
        RefuseFileShorterThanPages(database_file_name);
    } else if (journal_->OpenForReading(database_file_name)) {
      // A reader cannot undo a torn change: it reports the file as needing it.
      TVEZJournalContents journal;
      journal_hot = journal_->Read(journal) && JournalFitsFile(journal) != JournalFit::kForeign &&
                    !JournalChangeFinished(journal);
      journal_->Close();
    }
    repair_needed = journal_hot || header_.WriteChangesState != kWriteChangesDone ||
                    header_.Version < kDBLowestSoundVersion;
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
  // The file never gets shorter than its first page, so the view's bytes stay
  // inside it while it is open.
  if (MultiUser()) header_view_.Open(file_->Descriptor(), offset_to_db_header_, kDBHeaderSize);
  free_space_manager_ = std::make_unique<TVEZDatabaseFreeSpaceManager>(this);
  if (release_deferred_) {
    // The torn commit's journal was left valid for this: taking the lock
    // recovers again (unless another process did meanwhile), now with the
    // maps, so its added pages go back before the journal is invalidated.
    release_deferred_ = false;
    WaitForDBHeaderLock(20230);
    UnlockDBHeader();
  }
  if (!end_open_later_) EndOpen();
}

void TVEZDiskPageManager::EndOpen() {
  if (!open_pending_) return;
  open_pending_ = false;
  if (!foreign_journal_left_) return;
  foreign_journal_left_ = false;
  // Judged again under the lock, which drops it: another process may have
  // ended it or written its own since.
  WaitForDBHeaderLock(20230);
  UnlockDBHeader();
}

bool TVEZDiskPageManager::ReadHeaderRecords(const std::string& database_file_name) {
  std::int64_t found = 0;
  try {
    if (!file_->FindSignature(found)) found = 0;
  } catch (const platform::Exception& e) {
    if (dynamic_cast<const EVEZException*>(&e)) throw;
    throw EVEZException(10464, "Cannot Read from file: '%s' ErrorMessage: %s",
                        {platform::FileNameText(database_file_name), std::string(e.what())});
  }
  offset_to_db_header_ = found;
  const std::int64_t size = file_->GetSize();
  if (size < found + TVEZDBHeader::kSize) {
    // Too short to hold a header: a foreign file, refused below by its
    // signature rather than as a read error.
    std::uint8_t raw[TVEZDBHeader::kSize] = {};
    file_->ReadBuffer(raw, size - found, found, 10464);
    header_ = TVEZDBHeader::Decode(raw);
  } else {
    ReadDBHeader();
  }
  if (!header_.HasSignature()) {
    // Only the bytes the file holds, escaped: a 0 byte never cuts the text.
    std::int64_t held = kDBSignatureSize;
    try {
      held = std::clamp<std::int64_t>(file_->GetSize() - offset_to_db_header_, 0, held);
    } catch (const EVEZException&) {
      // The message then shows all the bytes looked at.
    }
    throw EVEZException(
        10470, "Invalid file format. Found signature: '%s', expected: '%s'",
        {header_.SignatureText(static_cast<std::size_t>(held)), std::string(kDBSignature)});
  }
  // Sizes every file of this engine has: any other is damage, refused before
  // a journal is judged, which it would make look another file's.
  if (header_.HeaderSize != kDBHeaderSize)
    throw EVEZException(10480, "Invalid page geometry: page size %d, %d pages per extent",
                        {header_.PageSize, header_.PageCountInExtent});
  RefuseUnmadeGeometry(header_.PageSize, header_.PageCountInExtent);
  SetPageGeometry(header_.PageSize);
  offset_to_crypto_header_ = offset_to_db_header_ + header_.HeaderSize;
  offset_to_locked_bytes_ = offset_to_crypto_header_ + kCryptoHeaderSize;
  ReadCryptoHeader();
  if (header_.IsEncrypted()) CheckPassword();
  if (offset_to_crypto_header_ + crypto_header_.CryptoHeaderSize != offset_to_locked_bytes_)
    throw EVEZException(20237, "Invalid database format");
  ReadLockedBytes();
  if (locked_bytes_.LockedByteSize != kLockedByteSize)
    throw EVEZException(20237, "Invalid database format");
  offset_to_last_object_id_ = offset_to_locked_bytes_ + locked_bytes_.LockedByteSize;
  offset_to_first_page_ = offset_to_last_object_id_ + 4;
  return CheckHeaderRecords();
}

bool TVEZDiskPageManager::JournalWroteHeader(const std::string& database_file_name) {
  // Read only: the journal is judged by the recovery that follows. One that
  // does not fit the file (another file's) explains no lost growth, and the
  // recovery would drop it before the open is refused.
  struct Closer {
    TVEZRollbackJournal& journal;
    ~Closer() { journal.Close(); }
  } closer{*journal_};
  TVEZJournalContents journal;
  if (!journal_->OpenForReading(database_file_name) || !journal_->Read(journal) ||
      JournalFitsFile(journal) != JournalFit::kFits)
    return false;
  std::uint8_t now[TVEZDBHeader::kSize];
  if (!file_->ReadBuffer(now, sizeof now, offset_to_db_header_)) return false;
  for (const TVEZJournalRecord& r : journal.Records)
    if (r.Kind == TVEZJournalRecordKind::HeaderArea && r.Offset == offset_to_db_header_ &&
        r.Length == TVEZDBHeader::kSize && UpdateCrc32(0, now, sizeof now) == r.NewCrc)
      return true;
  return false;
}

void TVEZDiskPageManager::CheckPassword() {
  // The stored combination wins over the caller's.
  password_.CryptoAlgorithm = static_cast<TVEZCryptoAlgorithm>(crypto_header_.CryptoAlgorithm);
  auto& block = crypto_header_.ControlBlock;
  if (!DecryptPageData(password_.CryptoAlgorithm, block.data(), 256, password_.Password))
    throw UnknownCryptoAlgorithm(crypto_header_.CryptoAlgorithm);
  if (UpdateCrc32(0, block.data(), 256) != crypto_header_.ControlBlockCRC)
    throw EVEZException(30445, "Cannot open database - incorrect password");
}

bool TVEZDiskPageManager::PageIsEncrypted(const TVEZPage* page) const {
  return header_.IsEncrypted() && page->EncryptionEnabled() && free_space_manager_ &&
         !free_space_manager_->IsSystemPage(page->PageNo());
}

bool TVEZDiskPageManager::ReadChangeMark(TVEZFileChangeMark& mark) const {
  if (!header_view_.IsOpen()) return false;
  static_assert(TVEZDBHeader::kWriteChangesStateOffset == TVEZDBHeader::kStateOffset + 4);
  std::uint8_t raw[5];
  header_view_.Load(TVEZDBHeader::kStateOffset, raw, sizeof raw);
  mark.State = GetLE<std::int32_t>(raw);
  mark.WriteChangesState = raw[4];
  return true;
}

bool TVEZDiskPageManager::CheckHeaderRecords() {
  const std::int64_t total = header_.TotalPageCount;
  if (total < 0 || header_.LastUsedPageNo < -1 || header_.LastUsedPageNo >= total)
    throw EVEZException(10480, "Invalid page counters: %d pages, last used page %d",
                        {header_.TotalPageCount, header_.LastUsedPageNo});
  CheckedMul<std::int32_t>(CheckedMul<std::int32_t>(PageDataSize(), 4), header_.PageCountInExtent);
  return file_->GetSize() >= offset_to_first_page_ + total * PageSize();
}

void TVEZDiskPageManager::RefuseFileShorterThanPages(const std::string& file_name) {
  const std::int64_t total = header_.TotalPageCount;
  throw EVEZException(10479,
                      "Database file '%s' is damaged: %d bytes long, but its %d pages need %d",
                      {platform::FileNameText(file_name), file_->GetSize(), total,
                       offset_to_first_page_ + total * PageSize()});
}

void TVEZDiskPageManager::GiveBackHeldPages() noexcept {
  if (!IsOpened() || !free_space_manager_ || !journal_->CanWrite() || capture_) return;
  // Releases left over first, then the reserve with the count, in the one
  // change a close with a reserve makes anyway.
  ReleaseUnreleased(true);
  const bool clear_mark = held_.Counted() && !HoldsPagesAfterCommit(kNoCommitSession, 0);
  if (held_.Unreleased().empty() && held_.FreedUnreleased().empty() &&
      (!held_.Reserve().empty() || clear_mark)) {
    try {
      RunAsSmallChange(20232, [&] {
        for (const std::int32_t page_no : held_.Reserve())
          ReleaseReservedPage(page_no);
        if (clear_mark) NoteHolding(false);
      });
      held_.Reserve().clear();
    } catch (...) {
      // Left taken, as a crash leaves them, for a later sweep.
    }
  }
  if (held_.Any()) {
    held_.NoteLost();
    held_.Reserve().clear();
    held_.Unreleased().clear();
    held_.FreedUnreleased().clear();
  }
}

void TVEZDiskPageManager::CloseDatabase() noexcept {
  // The last chance to give back what this manager holds outside commits;
  // what cannot go back now is taken back by a later open that has the file
  // alone.
  GiveBackHeldPages();
  // An open that never ended drops no journal it judged another file's.
  open_pending_ = false;
  foreign_journal_left_ = false;
  held_.Clear();
  mark_pending_ = false;
  journal_recovered_here_ = false;
  last_bulk_added_ = 0;
  written_added_pages_.clear();
  failed_commits_.clear();
  stood_untold_.clear();
  stood_in_transaction_.clear();
  topped_up_.clear();
  handed_since_commit_ = 0;
  bulk_expected_ = false;
  header_view_.Close();
  if (file_->IsOpened()) {
    try {
      file_->CloseFile();
    } catch (...) {
      // The handle is gone either way; a close error loses nothing committed.
    }
  }
  journal_->Close();
  capture_.reset();
  free_space_manager_.reset();
  lock_db_header_count_ = 0;
  stamps_.clear();
  own_commits_.clear();
  ForgetRecentImages();
}

// ---------------------------------------------------------------------------
// Header records

std::int64_t TVEZDiskPageManager::GetPageOffset(std::int32_t page_no) const {
  if (page_no < 0) throw EVEZException(10471, "Invalid PageNo = %d", {page_no});
  return offset_to_first_page_ + static_cast<std::int64_t>(page_no) * PageSize();
}

void TVEZDiskPageManager::ReadDBHeader() {
  if (!IsOpened()) throw NotOpened(10459);
  std::uint8_t raw[TVEZDBHeader::kSize] = {};
  // The copy changes only on success: a blank copy would be written back by
  // the next header write (the free space manager saves its counters even
  // when its header read failed).
  // Under the header lock nobody else writes the header: the mapped view
  // gives it without a read.
  if (!capture_ && lock_db_header_count_ > 0 && header_view_.IsOpen())
    header_view_.Load(0, raw, sizeof raw);
  else if (capture_ && capture_->header_before.size() == sizeof raw &&
           capture_->blocks.find(offset_to_db_header_) == capture_->blocks.end())
    // Until the change writes it, the header is the one it began from.
    std::memcpy(raw, capture_->header_before.data(), sizeof raw);
  else
    FileRead(raw, sizeof raw, offset_to_db_header_, 10464);
  header_ = TVEZDBHeader::Decode(raw);
}

void TVEZDiskPageManager::WriteDBHeader(bool /*check_state*/) {
  if (!IsOpened()) throw NotOpened(10460);
  std::uint8_t raw[TVEZDBHeader::kSize];
  header_.Encode(raw);
  FileWrite(raw, sizeof raw, offset_to_db_header_, 10462);
}

void TVEZDiskPageManager::ReadCryptoHeader() {
  if (!IsOpened()) throw NotOpened(30436);
  std::uint8_t raw[TVEZCryptoHeader::kSize];
  file_->ReadBuffer(raw, sizeof raw, offset_to_crypto_header_, 30439);
  crypto_header_ = TVEZCryptoHeader::Decode(raw);
}

void TVEZDiskPageManager::WriteCryptoHeader() {
  if (!IsOpened()) throw NotOpened(30437);
  std::uint8_t raw[TVEZCryptoHeader::kSize];
  crypto_header_.Encode(raw);
  file_->WriteBuffer(raw, sizeof raw, offset_to_crypto_header_, 30438);
}

void TVEZDiskPageManager::ReadLockedBytes() {
  if (!IsOpened()) throw NotOpened(30441);
  std::uint8_t raw[2];
  file_->ReadBuffer(raw, sizeof raw, offset_to_locked_bytes_, 30442);
  locked_bytes_.LockedByteSize = GetLE<std::int16_t>(raw);
}

void TVEZDiskPageManager::WriteLockedBytes() {
  if (!IsOpened()) throw NotOpened(30443);
  std::uint8_t raw[TVEZLockedBytes::kSize];
  locked_bytes_.Encode(raw);
  file_->WriteBuffer(raw, sizeof raw, offset_to_locked_bytes_, 30444);
}

// ---------------------------------------------------------------------------
// Changes gathered in memory and the rollback journal

void TVEZDiskPageManager::BlockOf(std::int64_t position, std::int64_t count, std::int64_t& start,
                                  std::int64_t& length, bool& is_page) const {
  is_page = false;
  if (position >= offset_to_first_page_ && PageSize() > 0) {
    const std::int64_t n = (position - offset_to_first_page_) / PageSize();
    start = offset_to_first_page_ + n * PageSize();
    length = PageSize();
    if (position + count <= start + length) {
      is_page = true;
      return;
    }
  } else if (position >= offset_to_db_header_ &&
             position + count <= offset_to_db_header_ + kDBHeaderSize) {
    start = offset_to_db_header_;
    length = kDBHeaderSize;
    return;
  }
  start = position;
  length = count;
}

void TVEZDiskPageManager::FileRead(void* buffer, std::int64_t count, std::int64_t position,
                                   std::int32_t error_code) {
  if (capture_) {
    std::int64_t start, length;
    bool is_page;
    BlockOf(position, count, start, length, is_page);
    const auto it = capture_->blocks.find(start);
    if (it != capture_->blocks.end() &&
        position + count <= start + static_cast<std::int64_t>(it->second.bytes.size())) {
      std::memcpy(buffer, it->second.bytes.data() + (position - start),
                  static_cast<std::size_t>(count));
      return;
    }
  }
  file_->ReadBuffer(buffer, count, position, error_code);
  if (!capture_) return;
  auto* out = static_cast<std::uint8_t*>(buffer);
  const auto first = capture_->blocks.lower_bound(position - kJournalMaxRecordLength);
  const auto last = capture_->blocks.lower_bound(position + count);
  for (auto it = first; it != last; ++it) {
    const std::int64_t b0 = it->first;
    const std::int64_t b1 = b0 + static_cast<std::int64_t>(it->second.bytes.size());
    const std::int64_t lo = std::max(b0, position), hi = std::min(b1, position + count);
    if (lo < hi)
      std::memcpy(out + (lo - position), it->second.bytes.data() + (lo - b0),
                  static_cast<std::size_t>(hi - lo));
  }
  const auto freed = capture_->FreedOn(position, count);
  std::uint8_t state[4];
  PutLE<std::int32_t>(state, kFreedPageState);
  for (std::size_t i = freed.first; i < freed.second; ++i) {
    const std::int64_t at = capture_->StateOffset(capture_->freed_pages[i]);
    const std::int64_t lo = std::max(at, position), hi = std::min(at + 4, position + count);
    if (lo < hi)
      std::memcpy(out + (lo - position), state + (lo - at), static_cast<std::size_t>(hi - lo));
  }
}

void TVEZDiskPageManager::FileWrite(const void* buffer, std::int64_t count, std::int64_t position,
                                    std::int32_t error_code) {
  if (!capture_) {
    file_->WriteBuffer(buffer, count, position, error_code);
    return;
  }
  capture_->SpillFreed(position, count);
  std::int64_t start, length;
  bool is_page;
  BlockOf(position, count, start, length, is_page);
  auto it = capture_->blocks.find(start);
  bool written = false;
  if (it == capture_->blocks.end() && is_page) {
    // A release's state write gives way to a write of the whole page: the
    // page's block starts from the file and takes the state written.
    const auto state = capture_->blocks.find(start + TVEZDiskPageHeaderLayout::kState);
    if (state != capture_->blocks.end() && state->second.is_state) {
      Capture::Block block;
      block.is_page = true;
      block.bytes.assign(static_cast<std::size_t>(length), 0);
      if (start < capture_->current_size)
        file_->ReadBuffer(block.bytes.data(), std::min(length, capture_->current_size - start),
                          start, error_code);
      block.old = block.bytes;
      std::memcpy(block.bytes.data() + TVEZDiskPageHeaderLayout::kState, state->second.bytes.data(),
                  state->second.bytes.size());
      auto& order = capture_->order;
      *std::find(order.begin(), order.end(), state->first) = start;
      capture_->blocks.erase(state);
      it = capture_->blocks.emplace(start, std::move(block)).first;
    }
  }
  if (it == capture_->blocks.end()) {
    Capture::Block block;
    block.is_page = is_page;
    // A whole block written is taken as it is; a part starts from zeros.
    if (position == start && count == length) {
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      block.bytes.assign(bytes, bytes + count);
      written = true;
    } else {
      block.bytes.assign(static_cast<std::size_t>(length), 0);
    }
    // A whole page written needs no read here; the old image is read once
    // the change is journaled. Beyond the end the file reads as zeros.
    if (start < capture_->current_size && count < length) {
      file_->ReadBuffer(block.bytes.data(), std::min(length, capture_->current_size - start), start,
                        error_code);
      block.old = block.bytes;
    }
    it = capture_->blocks.emplace(start, std::move(block)).first;
    capture_->order.push_back(start);
  }
  if (!written)
    std::memcpy(it->second.bytes.data() + (position - start), buffer,
                static_cast<std::size_t>(count));
  if (capture_->is_commit && start == offset_to_db_header_ && !is_page &&
      capture_->first_header_area.empty()) {
    capture_->first_header_area = it->second.bytes;
    capture_->header_area_offset = start;
  }
}

void TVEZDiskPageManager::BeginCapture(bool is_commit,
                                       const std::vector<std::int32_t>* added_pages) {
  auto c = std::make_unique<Capture>();
  ++capture_serial_;
  c->original_size = file_->GetSize();
  c->current_size = c->original_size;
  c->header_state = header_.State;
  c->header_before.resize(TVEZDBHeader::kSize);
  header_.Encode(c->header_before.data());
  c->is_commit = is_commit;
  c->first_page = offset_to_first_page_;
  c->page_size = PageSize();
  if (added_pages) {
    c->added_pages = *added_pages;
    std::sort(c->added_pages.begin(), c->added_pages.end());
  }
  capture_ = std::move(c);
}

void TVEZDiskPageManager::FinishCapture(TVEZDurability durability) {
  Capture& c = *capture_;
  // The old images are gathered at every level, so that a change that fails
  // in this process is put back at once; only the journal file is optional.
  auto journal = std::make_unique<TVEZJournalContents>();
  journal->HeaderState = c.header_state;
  journal->OriginalFileSize = c.original_size;
  journal->IsCommit = c.is_commit;
  if (c.is_commit) journal->AddedPages = c.added_pages;
  const auto is_added = [&](std::int64_t start) {
    return std::binary_search(
        c.added_pages.begin(), c.added_pages.end(),
        static_cast<std::int32_t>((start - offset_to_first_page_) / PageSize()));
  };
  StateRuns runs = GatherStateRuns(c, is_added);
  const std::int64_t page = PageSize();
  std::vector<std::uint8_t> run_bytes;
  // The freed states' old ones, read a run of pages at a time as above.
  c.freed_old.assign(c.freed_pages.size(), 0);
  for (std::size_t i = 0; i < c.freed_pages.size();) {
    const std::size_t end = c.FreedRunEnd(i);
    const std::int64_t at = c.StateOffset(c.freed_pages[i]);
    if (end - i > 1) {
      const std::int64_t first = at - TVEZDiskPageHeaderLayout::kState;
      const std::int64_t length = static_cast<std::int64_t>(end - i) * page;
      run_bytes.resize(static_cast<std::size_t>(length));
      file_->ReadBuffer(run_bytes.data(), length, first, 10464);
      for (std::size_t k = i; k < end; ++k)
        c.freed_old[k] =
            GetLE<std::int32_t>(run_bytes.data() + static_cast<std::int64_t>(k - i) * page +
                                TVEZDiskPageHeaderLayout::kState);
    } else if (c.FreedHasOld(i)) {
      std::uint8_t raw[4] = {};
      const std::int64_t n = std::min<std::int64_t>(4, c.current_size - at);
      if (n > 0) file_->ReadBuffer(raw, n, at, 10464);
      c.freed_old[i] = GetLE<std::int32_t>(raw);
    }
    i = end;
  }
  journal->Records.reserve(c.blocks.size());
  for (const auto& [start, block] : c.blocks) {
    TVEZJournalRecord r;
    r.Offset = start;
    r.Length = static_cast<std::uint32_t>(block.bytes.size());
    r.NewCrc = UpdateCrc32(0, block.bytes.data(), r.Length);
    const bool added = (block.is_page || block.is_state) && is_added(start);
    if (start >= c.original_size || added) {
      // Nothing to put back: the region is cut off, or the page released.
      r.Kind = TVEZJournalRecordKind::NewRegion;
    } else {
      r.Kind = block.is_page    ? TVEZJournalRecordKind::Page
               : block.is_state ? TVEZJournalRecordKind::PageState
                                : TVEZJournalRecordKind::HeaderArea;
      if (!block.old.empty()) {
        r.OldImage = block.old;
      } else if (const auto old = runs.old.find(start); old != runs.old.end()) {
        r.OldImage = old->second;
      } else if (!block.is_page && start == offset_to_db_header_ &&
                 r.Length == c.header_before.size()) {
        r.OldImage = c.header_before;
      } else if (const std::vector<std::uint8_t>* image = RecentImage(start, c.header_state);
                 block.is_page && image != nullptr && image->size() == r.Length) {
        r.OldImage = *image;
      } else {
        r.OldImage.assign(r.Length, 0);
        const std::int64_t n = std::min<std::int64_t>(r.Length, c.current_size - start);
        if (n > 0) file_->ReadBuffer(r.OldImage.data(), n, start, 10464);
      }
    }
    journal->Records.push_back(std::move(r));
  }
  if (c.blocks.find(offset_to_db_header_) == c.blocks.end()) {
    // Every journal names the header it was written against, even when the
    // change leaves it as it is, so that recovery can tell its own file from
    // another one put under its name.
    TVEZJournalRecord r;
    r.Kind = TVEZJournalRecordKind::HeaderArea;
    r.Offset = offset_to_db_header_;
    r.Length = TVEZDBHeader::kSize;
    // Untouched by the change: the header read when it began.
    r.OldImage = c.header_before;
    r.NewCrc = UpdateCrc32(0, r.OldImage.data(), r.Length);
    journal->Records.push_back(std::move(r));
  }
  const bool journaled = durability != TVEZDurability::Off;
  if (journaled) {
    // The freed states' records are made a piece at a time as the journal
    // is written.
    std::uint8_t freed_state[4];
    PutLE<std::int32_t>(freed_state, kFreedPageState);
    const std::uint32_t freed_crc = UpdateCrc32(0, freed_state, 4);
    TVEZJournalMoreRecords freed;
    freed.Count = static_cast<std::uint32_t>(c.freed_pages.size());
    for (std::size_t i = 0; i < c.freed_pages.size(); ++i)
      freed.EncodedSize += kJournalRecordHeadSize + (c.FreedHasOld(i) ? 4 : 0);
    std::size_t next = 0;
    freed.Next = [&c, &next, freed_crc](std::vector<TVEZJournalRecord>& piece) {
      piece.clear();
      for (; next < c.freed_pages.size() && piece.size() < 1024; ++next) {
        TVEZJournalRecord r;
        r.Offset = c.StateOffset(c.freed_pages[next]);
        r.Length = 4;
        r.NewCrc = freed_crc;
        if (c.FreedHasOld(next)) {
          r.Kind = TVEZJournalRecordKind::PageState;
          r.OldImage.resize(4);
          PutLE<std::int32_t>(r.OldImage.data(), c.freed_old[next]);
        } else {
          r.Kind = TVEZJournalRecordKind::NewRegion;
        }
        piece.push_back(std::move(r));
      }
    };
    c.journal_attempted = true;
    journal_->Write(*journal, durability == TVEZDurability::Full,
                    c.freed_pages.empty() ? nullptr : &freed);
    c.journal_written = true;
    journal_regions_.clear();
    for (const TVEZJournalRecord& r : journal->Records)
      journal_regions_.emplace_back(r.Offset, r.Offset + r.Length);
    // Neighbouring freed states as one range: the bytes between them are
    // their pages' own, which nothing else writes.
    for (std::size_t i = 0; i < c.freed_pages.size();) {
      std::size_t end = i + 1;
      while (end < c.freed_pages.size() && c.freed_pages[end] == c.freed_pages[end - 1] + 1)
        ++end;
      journal_regions_.emplace_back(c.StateOffset(c.freed_pages[i]),
                                    c.StateOffset(c.freed_pages[end - 1]) + 4);
      i = end;
    }
  }
  c.journal = std::move(journal);
  c.applying = true;
  // The header's in-progress mark first, the header's final image last; the
  // rest in the order the change first wrote it (releases after pages).
  if (!c.first_header_area.empty())
    file_->WriteBuffer(c.first_header_area.data(),
                       static_cast<std::int64_t>(c.first_header_area.size()), c.header_area_offset,
                       10462);
  const Capture::Block* header_block = nullptr;
  std::set<std::int64_t> runs_written;
  for (std::size_t index = 0; index <= c.order.size(); ++index) {
    if (index == c.freed_at && !c.freed_pages.empty()) {
      std::uint8_t freed_state[4];
      PutLE<std::int32_t>(freed_state, kFreedPageState);
      for (std::size_t i = 0; i < c.freed_pages.size();) {
        const std::size_t end = c.FreedRunEnd(i);
        const std::int64_t at = c.StateOffset(c.freed_pages[i]);
        if (end - i > 1) {
          // As the runs above: read again, the freed states put in.
          const std::int64_t first = at - TVEZDiskPageHeaderLayout::kState;
          const std::int64_t length = static_cast<std::int64_t>(end - i) * page;
          run_bytes.resize(static_cast<std::size_t>(length));
          file_->ReadBuffer(run_bytes.data(), length, first, 10464);
          for (std::int64_t k = 0; k < static_cast<std::int64_t>(end - i); ++k)
            std::memcpy(run_bytes.data() + k * page + TVEZDiskPageHeaderLayout::kState, freed_state,
                        4);
          file_->WriteBuffer(run_bytes.data(), length, first, 20198);
        } else {
          file_->WriteBuffer(freed_state, 4, at, 20198);
        }
        i = end;
      }
    }
    if (index == c.order.size()) break;
    const std::int64_t start = c.order[index];
    const Capture::Block& block = c.blocks.at(start);
    if (start == offset_to_db_header_ && !block.is_page) {
      header_block = &block;
      continue;
    }
    if (const auto run = runs.of.find(start); run != runs.of.end()) {
      // The run goes whole where its first release was written: read again
      // (one run in memory at a time), the new states put in.
      if (runs_written.insert(run->second).second) {
        const std::int64_t first = run->second;
        const std::int64_t length = runs.length.at(first);
        run_bytes.resize(static_cast<std::size_t>(length));
        file_->ReadBuffer(run_bytes.data(), length, first, 10464);
        for (auto in = c.blocks.lower_bound(first);
             in != c.blocks.end() && in->first < first + length; ++in)
          std::memcpy(run_bytes.data() + (in->first - first), in->second.bytes.data(),
                      in->second.bytes.size());
        file_->WriteBuffer(run_bytes.data(), length, first, 20198);
      }
      continue;
    }
    file_->WriteBuffer(block.bytes.data(), static_cast<std::int64_t>(block.bytes.size()), start,
                       block.is_page    ? 10469
                       : block.is_state ? 20198
                                        : 10475);
  }
  if (header_block && c.behind_other_journal) file_->FlushFileBuffers();
  if (header_block)
    file_->WriteBuffer(header_block->bytes.data(),
                       static_cast<std::int64_t>(header_block->bytes.size()), offset_to_db_header_,
                       10462);
  c.written = true;
  if (durability == TVEZDurability::Full || (c.behind_other_journal && c.pending_truncate >= 0))
    file_->FlushFileBuffers();
  if (journaled) journal_->Invalidate();
  const std::int64_t truncate_to = c.pending_truncate;
  if (c.is_commit) KeepRecentImages(c);
  capture_.reset();
  if (truncate_to >= 0) {
    // A file longer than its pages say is accepted: a cut that fails costs
    // only space, and the next growth drops the tail.
    try {
      SyncJournalInvalidation();
      file_->SetSize(truncate_to);
    } catch (const platform::Exception&) {
    }
  }
}

TVEZDiskPageManager::StateRuns TVEZDiskPageManager::GatherStateRuns(
    const Capture& c, const std::function<bool(std::int64_t)>& is_added) {
  // Releases of pages next to each other in the file: their pages are read
  // and written whole, a run at a time, instead of a call for four bytes of
  // each. Nobody else writes a page being released (the header lock is held
  // and the page is no table's), so what is written back is what was read,
  // but for the state; a torn write tears only bytes written as they were.
  StateRuns runs;
  std::vector<std::uint8_t> bytes;
  const std::int64_t page = PageSize();
  const auto runnable = [&](const std::pair<const std::int64_t, Capture::Block>& entry) {
    const std::int64_t page_start = entry.first - TVEZDiskPageHeaderLayout::kState;
    return entry.second.is_state && page_start + page <= c.original_size &&
           page_start + page <= c.current_size && !is_added(entry.first);
  };
  auto it = c.blocks.begin();
  while (it != c.blocks.end()) {
    if (!runnable(*it)) {
      ++it;
      continue;
    }
    auto last = it;
    std::int64_t count = 1;
    for (auto next = std::next(last); count < kPagesPerStateRun && next != c.blocks.end() &&
                                      next->first == last->first + page && runnable(*next);
         ++next) {
      last = next;
      ++count;
    }
    if (count > 1) {
      // The old states come from one read of the run, kept four bytes a page.
      const std::int64_t first = it->first - TVEZDiskPageHeaderLayout::kState;
      bytes.resize(static_cast<std::size_t>(count * page));
      file_->ReadBuffer(bytes.data(), count * page, first, 10464);
      runs.length.emplace(first, count * page);
      for (auto in = it;; ++in) {
        runs.of.emplace(in->first, first);
        const std::uint8_t* old = bytes.data() + (in->first - first);
        runs.old.emplace(in->first, std::vector<std::uint8_t>(old, old + in->second.bytes.size()));
        if (in == last) break;
      }
    }
    it = std::next(last);
  }
  return runs;
}

void TVEZDiskPageManager::KeepRecentImages(Capture& c) {
  // Only the pages the commit wrote whole: releases and the free space maps
  // change in small changes too, which leave the header's state as it was.
  recent_images_.clear();
  recent_images_state_ = header_.State;
  for (const std::int32_t page_no : recent_pages_) {
    const auto it = c.blocks.find(GetPageOffset(page_no));
    if (it != c.blocks.end() && it->second.is_page)
      recent_images_.emplace(it->first, std::move(it->second.bytes));
  }
}

const std::vector<std::uint8_t>* TVEZDiskPageManager::RecentImage(std::int64_t offset,
                                                                  std::int32_t header_state) const {
  // No commit since the one that wrote them: the file still holds them.
  if (header_state != recent_images_state_) return nullptr;
  const auto it = recent_images_.find(offset);
  return it != recent_images_.end() ? &it->second : nullptr;
}

bool TVEZDiskPageManager::AbandonCapture() noexcept {
  ForgetRecentImages();
  const bool uncounting = mark_pending_ && !mark_after_;
  mark_pending_ = false;
  abandoned_change_unknown_ = false;
  undo_left_journal_ = false;
  const std::unique_ptr<Capture> c = std::move(capture_);
  if (!c) return true;
  if (!c->applying) {
    // The file is untouched; a journal that reached its file (its sync may
    // be what failed) must not be taken for a torn change later.
    if (!c->journal_attempted) return true;
    try {
      journal_->Invalidate();
      return true;
    } catch (...) {
      return false;
    }
  }
  try {
    // The freed states go back first: the journal in memory holds no record
    // of them.
    RVX_INVARIANT(c->freed_old.size() == c->freed_pages.size(),
                  "a change that reached the file read its freed states' old ones");
    if (!c->freed_pages.empty()) {
      const std::int64_t size = std::min(c->original_size, file_->GetSize());
      std::uint8_t raw[4];
      for (std::size_t i = 0; i < c->freed_pages.size(); ++i) {
        const std::int64_t at = c->StateOffset(c->freed_pages[i]);
        if (!c->FreedHasOld(i) || at >= size) continue;
        PutLE<std::int32_t>(raw, c->freed_old[i]);
        file_->WriteBuffer(raw, 4, at, 10475);
      }
    }
    if (c->journal_written) {
      // An added page that refused its freed state keeps the journal valid:
      // whoever takes the header lock next gives the added pages back, so a
      // kill before then leaves none taken for good.
      undo_left_journal_ = !EndJournal(*c->journal, JournalEnd::kUndo, false, true);
    } else {
      RestoreFromJournal(*c->journal);
      StoreAddedFreedStates(*c->journal);
    }
    return true;
  } catch (...) {
    // The journal stays hot: the next taker of the header lock undoes it, or
    // keeps it when it finds it finished. Without one, part of the change
    // may stay in the file.
    abandoned_change_unknown_ = true;
    // Whether the change stands only its recovery knows (one that finds it
    // finished keeps it): a change that took this manager off the holder
    // count may have done so, so the manager counts itself again when it
    // next holds pages. Counted twice costs one needless sweep; left out, a
    // kill would lose what it holds for good.
    if (uncounting) held_.SetCounted(false);
    return false;
  }
}

template <class Body>
void TVEZDiskPageManager::RunAsSmallChange(std::int32_t lock_error, Body body, bool wait) {
  if (capture_ || !journal_->CanWrite()) {
    body();
    return;
  }
  if (wait)
    WaitForDBHeaderLock(lock_error);
  else if (!LockDBHeader())
    throw EVEZException(lock_error, "Database is locked");
  try {
    ReadDBHeader();
    BeginCapture(false, nullptr);
    body();
    FinishCapture(durability_);
    SettleHolding();
  } catch (...) {
    AbandonCapture();
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
}

void TVEZDiskPageManager::SyncJournalInvalidationOver(std::int64_t position, std::int64_t count) {
  // Another process's finished journal may name the range too, and its
  // invalidation a power cut could lose would then undo a finished commit.
  if (durability_ == TVEZDurability::Full && MultiUser() && journal_->IsOpened())
    journal_->SyncInvalidationOfOthers();
  if (!journal_->IsOpened() || !journal_->InvalidationUnsynced()) return;
  for (const auto& [from, to] : journal_regions_) {
    if (position < to && from < position + count) {
      SyncJournalInvalidation();
      return;
    }
  }
}

void TVEZDiskPageManager::SyncJournalInvalidation() {
  if (durability_ == TVEZDurability::Full && journal_->IsOpened() &&
      journal_->InvalidationUnsynced())
    journal_->SyncInvalidation();
}

bool TVEZDiskPageManager::JournalChangeFinished(const TVEZJournalContents& journal) {
  std::vector<std::uint8_t> bytes;
  for (const TVEZJournalRecord& r : journal.Records) {
    bytes.resize(r.Length);
    if (!file_->ReadBuffer(bytes.data(), r.Length, r.Offset)) return false;
    if (UpdateCrc32(0, bytes.data(), r.Length) != r.NewCrc) return false;
    if (r.Kind == TVEZJournalRecordKind::HeaderArea && r.Length == TVEZDBHeader::kSize &&
        !FileHoldsPagesOf(r.Offset, TVEZDBHeader::Decode(bytes.data())))
      return false;
  }
  return true;
}

bool TVEZDiskPageManager::FirstPageOffsetOf(std::int64_t header_offset, const TVEZDBHeader& header,
                                            std::int64_t& first_page) {
  // The crypto header and lock-byte area sizes are written at creation only.
  std::uint8_t raw[2];
  if (header_offset < 0 || header.HeaderSize != kDBHeaderSize) return false;
  const std::int64_t crypto_offset = header_offset + header.HeaderSize;
  if (!file_->ReadBuffer(raw, 2, crypto_offset) || GetLE<std::int16_t>(raw) != kCryptoHeaderSize)
    return false;
  const std::int64_t locked_offset = crypto_offset + kCryptoHeaderSize;
  if (!file_->ReadBuffer(raw, 2, locked_offset)) return false;
  const std::int16_t locked_size = GetLE<std::int16_t>(raw);
  if (locked_size != kLockedByteSize) return false;
  first_page = locked_offset + locked_size + 4;
  return true;
}

bool TVEZDiskPageManager::FileHoldsPagesOf(std::int64_t header_offset, const TVEZDBHeader& header) {
  // The growth a change made may be lost to a power cut while its header
  // reached the disk: such a change did not finish, however its CRCs match.
  if (header.TotalPageCount <= 0) return true;
  std::int64_t first_page = 0;
  if (!FirstPageOffsetOf(header_offset, header, first_page)) return false;
  return file_->GetSize() >=
         first_page + static_cast<std::int64_t>(header.TotalPageCount) * header.PageSize;
}

TVEZDiskPageManager::JournalFit TVEZDiskPageManager::JournalFitsFile(
    const TVEZJournalContents& journal) {
  // The header the journal was written against: one record, whose old image
  // is a header of the state the journal names.
  const TVEZJournalRecord* head = nullptr;
  for (const TVEZJournalRecord& r : journal.Records) {
    if (r.Kind != TVEZJournalRecordKind::HeaderArea || r.Length != TVEZDBHeader::kSize) continue;
    if (head != nullptr) return JournalFit::kForeign;
    head = &r;
  }
  if (head == nullptr) return JournalFit::kForeign;
  const TVEZDBHeader before = TVEZDBHeader::Decode(head->OldImage.data());
  if (!before.HasSignature() || before.State != journal.HeaderState ||
      !IsPageGeometryMade(before.PageSize, before.PageCountInExtent) || before.TotalPageCount < 0 ||
      journal.OriginalFileSize < head->Offset + kDBHeaderSize)
    return JournalFit::kForeign;
  // Pages a torn commit added were taken before it began.
  for (const std::int32_t page_no : journal.AddedPages)
    if (page_no >= before.TotalPageCount) return JournalFit::kForeign;
  // The file beside it holds that header as the change found it, as it marked
  // it in progress, or as it left it: else the journal was written for
  // another file (or another state of this one), whatever its records say.
  std::uint8_t now[TVEZDBHeader::kSize];
  if (!file_->ReadBuffer(now, sizeof now, head->Offset)) return JournalFit::kForeign;
  TVEZDBHeader marked = before;
  marked.WriteChangesState = kWriteChangesInProgress;
  std::uint8_t in_progress[TVEZDBHeader::kSize];
  marked.Encode(in_progress);
  const auto is_journals = [&](const std::uint8_t* header) {
    return std::memcmp(header, head->OldImage.data(), TVEZDBHeader::kSize) == 0 ||
           std::memcmp(header, in_progress, TVEZDBHeader::kSize) == 0 ||
           UpdateCrc32(0, header, TVEZDBHeader::kSize) == head->NewCrc;
  };
  if (!is_journals(now)) {
    // That header but for its geometry or version, which creation alone
    // writes, is this file's, damaged: refused, so the journal waits for the
    // file mended.
    const TVEZDBHeader found = TVEZDBHeader::Decode(now);
    TVEZDBHeader mended = found;
    mended.HeaderSize = before.HeaderSize;
    mended.PageSize = before.PageSize;
    mended.PageCountInExtent = before.PageCountInExtent;
    std::memcpy(&mended.Version, &before.Version, sizeof mended.Version);
    std::uint8_t mended_bytes[TVEZDBHeader::kSize];
    mended.Encode(mended_bytes);
    if (!is_journals(mended_bytes)) return JournalFit::kForeign;
    if (found.HeaderSize != before.HeaderSize || found.PageSize != before.PageSize ||
        found.PageCountInExtent != before.PageCountInExtent)
      throw EVEZException(10480, "Invalid page geometry: page size %d, %d pages per extent",
                          {found.PageSize, found.PageCountInExtent});
    throw EVEZException(20237, "Invalid database format");
  }
  // The header ties the journal to this file: sizes of the file's records
  // (written at creation only) that are not a sound file's, or a file shorter
  // than its pages, are damage, which the open refuses; the journal stays
  // for the file once it is mended.
  std::int64_t first_page = 0;
  if (!FirstPageOffsetOf(head->Offset, before, first_page)) return JournalFit::kFileDamaged;
  const std::int64_t page_size = before.PageSize;
  const std::int64_t pages_end = first_page + before.TotalPageCount * page_size;
  if (pages_end > file_->GetSize()) return JournalFit::kFileDamaged;
  if (journal.OriginalFileSize < pages_end) return JournalFit::kForeign;
  // Old images only of what the file held: whole pages on page boundaries,
  // regions of the header area inside it. The file's geometry reads sound
  // here, so records off it were written for another file.
  for (const TVEZJournalRecord& r : journal.Records) {
    switch (r.Kind) {
      case TVEZJournalRecordKind::Page:
        if (r.Length != page_size || r.Offset < first_page ||
            (r.Offset - first_page) % page_size != 0 || r.Offset >= journal.OriginalFileSize)
          return JournalFit::kForeign;
        break;
      case TVEZJournalRecordKind::HeaderArea:
        if (r.Offset < head->Offset || r.Offset + r.Length > first_page)
          return JournalFit::kForeign;
        break;
      case TVEZJournalRecordKind::PageState:
        if (r.Length != 4 || r.Offset < first_page ||
            (r.Offset - first_page) % page_size != TVEZDiskPageHeaderLayout::kState ||
            r.Offset >= journal.OriginalFileSize)
          return JournalFit::kForeign;
        break;
      case TVEZJournalRecordKind::NewRegion:
        break;
    }
  }
  return JournalFit::kFits;
}

void TVEZDiskPageManager::RestoreFromJournal(const TVEZJournalContents& journal) {
  // The file goes back to its old size but never grows on the journal's word:
  // what lay past its present end was a tail no page counts, cut since.
  const std::int64_t size = std::min(journal.OriginalFileSize, file_->GetSize());
  std::vector<std::uint8_t> image;
  for (const TVEZJournalRecord& r : journal.Records) {
    if (r.Kind == TVEZJournalRecordKind::NewRegion || r.Offset >= size) continue;
    image = r.OldImage;
    if (r.Kind == TVEZJournalRecordKind::Page && image.size() >= 8) {
      // A copy cached from the torn change may carry old state + 1.
      const std::int32_t state = GetLE<std::int32_t>(image.data() + 4);
      if (state != kFreedPageState)
        PutLE<std::int32_t>(image.data() + 4, NextPageState(NextPageState(state)));
    }
    try {
      file_->WriteBuffer(image.data(), r.Length, r.Offset, 10475);
    } catch (const EVEZException&) {
      // A small change's page state is a release's: its maps go back to
      // taken with the rest, so a page that refuses its old state stays
      // taken, unused, for a repair; the undo never waits on it.
      if (journal.IsCommit || r.Kind != TVEZJournalRecordKind::PageState) throw;
    }
  }
  if (file_->GetSize() != size) file_->SetSize(size);
  stamps_.clear();
  own_commits_.clear();
  ForgetRecentImages();
}

void TVEZDiskPageManager::RecoverWhileLocked() {
  if (recovering_ || capture_ || !journal_->CanWrite()) return;
  recovering_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{recovering_};
  // A failed commit of this process never reached its commit point, however
  // whole it lies in the file: settled as such, never kept below.
  if (!failed_commits_.empty()) SettleEarlierCommits();
  if (!journal_->MayBeValid()) return;
  TVEZJournalContents journal;
  if (!journal_->Read(journal)) return;  // torn or damaged: never applied
  switch (JournalFitsFile(journal)) {
    case JournalFit::kForeign:
      // Made for another file of this name, or another state of this one:
      // dropped whatever its records are, but only by an open that goes on
      // to succeed. A header damaged in more than its geometry (a page size
      // halved with its count doubled) reads sound yet matches no image of
      // this file's journal; the open is refused later, at its pages.
      if (open_pending_) {
        foreign_journal_left_ = true;
        return;
      }
      EndJournal(journal, JournalEnd::kDrop, false);
      return;
    case JournalFit::kFileDamaged:
      // This file's, beside records of the file that cannot be trusted: left
      // as it is for the open to refuse the file, and for the file mended.
      return;
    case JournalFit::kFits:
      break;
  }
  const bool owned_here =
      journal.IsCommit && held_.JournalOwnsPages() && journal.HeaderState == journal_owned_state_;
  if (JournalChangeFinished(journal)) {
    EndJournal(journal, JournalEnd::kKeep, false);
    ++finished_journals_seen_;
    // A finished commit's added pages are its tables'.
    if (owned_here) journal_recovered_here_ = true;
    return;
  }
  // Whoever recovers gives the added pages back (a failed commit of this
  // process left them to the journal, see OnCommitFailed), and does so while
  // the journal is valid: a recovery cut short before it is invalidated runs
  // again, and nothing then holds those pages for good.
  if (!EndJournal(journal, JournalEnd::kUndo, true)) return;
  ++recovered_changes_;
  if (owned_here) journal_recovered_here_ = true;
}

bool TVEZDiskPageManager::StoreAddedFreedStates(const TVEZJournalContents& journal) {
  if (!journal.IsCommit) return true;
  const std::int64_t size = file_->GetSize();
  bool all = true;
  for (const std::int32_t page_no : journal.AddedPages)
    if (page_no >= 0 && GetPageOffset(page_no) + PageSize() <= size &&
        !(free_space_manager_ && free_space_manager_->IsSystemPage(page_no)) &&
        !StoreFreedState(page_no))
      all = false;
  return all;
}

bool TVEZDiskPageManager::EndJournal(const TVEZJournalContents& journal, JournalEnd end,
                                     bool give_back_added, bool free_added_in_place) {
  bool added_freed = true;
  if (end == JournalEnd::kUndo) {
    RestoreFromJournal(journal);
    if (free_added_in_place) added_freed = StoreAddedFreedStates(journal);
  }
  // What the journal covers is on the disk before anything else changes it
  // or the journal goes: a kept change's writes may still be in the cache.
  if (end != JournalEnd::kDrop) file_->FlushFileBuffers();
  // A page that holds the commit's content under a state in use is named by
  // nothing but this journal: it stays valid for its recovery to give the
  // page back.
  if (!added_freed) return false;
  if (end == JournalEnd::kUndo && give_back_added && journal.IsCommit &&
      !journal.AddedPages.empty()) {
    if (!free_space_manager_) {
      // At open, before the header records are checked: see OpenDatabase.
      release_deferred_ = true;
      return false;
    }
    ReleaseRecoveredPages(journal.AddedPages);
    file_->FlushFileBuffers();
  }
  journal_->Invalidate();
  if (end != JournalEnd::kDrop) journal_->SyncInvalidation();
  return true;
}

void TVEZDiskPageManager::RecoverFromJournal() {
  if (!IsOpened()) throw NotOpened(10459);
  // Called at every reload of a table: the usual answer (no journal) costs one
  // small read. Inside a held lock nothing can be torn, and a lock held by a
  // live process means its journal is not hot.
  if (lock_db_header_count_ > 0 || !journal_->CanWrite()) return;
  // Nothing of a failed commit of this process is read before it is settled.
  if (!failed_commits_.empty()) SettleEarlierCommits();
  // A commit that died after its first write to the file left the header's
  // in-progress mark; before it, the file is as it was. Either way a reader
  // sees a journal that matters only through that mark. (Small changes leave
  // no mark, but they touch nothing a reader reads; whoever takes the header
  // lock next recovers them.)
  TVEZFileChangeMark mark;
  if (ReadChangeMark(mark) && mark.WriteChangesState == kWriteChangesDone) return;
  if (!journal_->MayBeValid()) return;
  if (!LockDBHeader()) return;
  UnlockDBHeader();
}

void TVEZDiskPageManager::ReleaseRecoveredPages(const std::vector<std::int32_t>& pages) {
  assert(free_space_manager_ && lock_db_header_count_ > 0 && !capture_);
  // Pages a torn commit added are taken in the maps but named by nothing once
  // its writes are undone. Gathered as one change and written without a
  // journal of its own, which would overwrite the torn commit's: every step
  // can be done again, so a recovery cut anywhere here is simply run again.
  // Freed states first, then the maps: a page the maps give back always
  // says it is free. The header (counters, a shrink) goes last, after a
  // sync: once it changes the journal no longer fits, and everything before
  // it is then on disk.
  ReadDBHeader();
  // The freed states go a run of neighbouring pages at a time (read, set,
  // written back whole: a page-sized write needs no read of the disk). A page
  // goes back only when it was read and, with its freed state, shows it
  // holds nothing (PageMayGo), and that state was written: one that cannot
  // be read or written (a bad sector) may hold what a repair needs, and stays
  // taken rather than keep the file from opening or be handed out again.
  const std::int32_t total = header_.TotalPageCount;
  std::vector<std::int32_t> added;
  for (const std::int32_t page_no : pages) {
    if (page_no < 0 || page_no >= total || free_space_manager_->IsSystemPage(page_no)) continue;
    ForgetStamps(page_no);
    added.push_back(page_no);
  }
  std::sort(added.begin(), added.end());
  added.erase(std::unique(added.begin(), added.end()), added.end());
  std::vector<std::int32_t> freed;
  std::vector<std::uint8_t> run;
  const std::size_t page_size = PageSize();
  std::uint8_t state[4];
  PutLE<std::int32_t>(state, kFreedPageState);
  const auto write = [&](std::size_t from, std::size_t count, std::int32_t page_no) {
    try {
      file_->WriteBuffer(run.data() + from * page_size,
                         static_cast<std::int64_t>(count * page_size), GetPageOffset(page_no),
                         20198);
      return true;
    } catch (const EVEZException&) {
      return false;
    }
  };
  for (std::size_t first = 0; first < added.size();) {
    std::size_t end = first + 1;
    while (end < added.size() && added[end] == added[end - 1] + 1 &&
           end - first < static_cast<std::size_t>(kPagesPerStateRun))
      ++end;
    const std::vector<bool> read =
        ReadPagesForExit(added[first], static_cast<std::int32_t>(end - first), run);
    std::vector<bool> may_go(end - first, false);
    for (std::size_t i = 0; i < end - first; ++i) {
      if (!read[i]) continue;
      std::uint8_t* page = run.data() + i * page_size;
      std::memcpy(page + TVEZDiskPageHeaderLayout::kState, state, 4);
      may_go[i] = PageMayGo(added[first + i], page, PageExit::kGiveBack);
    }
    const bool whole = std::all_of(may_go.begin(), may_go.end(), [](bool b) { return b; }) &&
                       write(0, end - first, added[first]);
    for (std::size_t i = first; i < end; ++i)
      if (may_go[i - first] && (whole || write(i - first, 1, added[i]))) freed.push_back(added[i]);
    first = end;
  }
  const std::uint64_t failures = file_->FailureCount();
  BeginCapture(false, nullptr);
  capture_->behind_other_journal = true;
  try {
    for (const std::int32_t page_no : freed)
      free_space_manager_->ReleaseIfUsed(page_no);
    FinishCapture(TVEZDurability::Off);
  } catch (const EVEZException&) {
    // A failed call of the system is met again by the next recovery. Maps
    // that do not read as maps are damage, which no retry mends: the pages
    // stay taken for a repair to find, and the recovery ends as before.
    if (!AbandonCapture() || file_->FailureCount() != failures) throw;
  } catch (...) {
    AbandonCapture();
    throw;
  }
}

std::int32_t TVEZDiskPageManager::TakeBackHeldPages(const std::function<bool()>& alone) {
  if (!PagesMayBeHeld() || !free_space_manager_ || !journal_->CanWrite() || capture_) return 0;
  WaitForDBHeaderLock(20232);
  std::int32_t given_back = 0;
  try {
    ReadDBHeader();
    if (TVEZHeldPages::HolderCount(header_) > 0 && alone()) {
      // Under the header lock nobody takes or gives back a page, and no other
      // process uses the file: a page in use that shows it holds nothing is
      // nobody's (a damaged or unreadable one stays). The releases go in
      // changes of kReleasesPerChange.
      std::vector<std::int32_t> found;
      std::vector<std::uint8_t> run;
      const auto page_size = static_cast<std::size_t>(PageSize());
      for (std::int32_t first = 0; first < header_.TotalPageCount; first += kPagesPerStateRun) {
        const auto count = static_cast<std::int32_t>(
            std::min<std::int64_t>(kPagesPerStateRun, header_.TotalPageCount - first));
        const std::vector<bool> read = ReadPagesForExit(first, count, run);
        for (std::int32_t i = 0; i < count; ++i)
          if (PageMayGo(first + i,
                        read[i] ? run.data() + static_cast<std::size_t>(i) * page_size : nullptr,
                        PageExit::kGiveBack))
            found.push_back(first + i);
      }
      // Free pages look the same: only those the maps mark in use count
      // towards a change's releases.
      std::size_t next = 0;
      do {
        RunAsSmallChange(20232, [&] {
          for (std::size_t released = 0; next < found.size() && released < kReleasesPerChange;
               ++next) {
            if (!free_space_manager_->ReleaseIfUsed(found[next])) continue;
            ++released;
            ++given_back;
          }
          // The count goes with the last of them: a kill before leaves it,
          // and the next open alone sweeps again.
          if (next == found.size()) {
            TVEZHeldPages::SetHolderCount(header_, 0);
            WriteDBHeader(true);
          }
        });
      } while (next < found.size());
    }
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
  return given_back;
}

// ---------------------------------------------------------------------------
// Pages

void TVEZDiskPageManager::ForgetStamps(std::int32_t page_no) {
  if (!stamps_.empty()) stamps_.erase(page_no);
}

TVEZPage* TVEZDiskPageManager::GetPage(std::int32_t session_id, std::int32_t page_no,
                                       std::uint16_t page_type, bool synchronize_allowed) {
  if (!free_space_manager_) throw NotOpened(10459);
  free_space_manager_->CheckPageNoForSystemPages(page_no);
  return TVEZPageManager::GetPage(session_id, page_no, page_type, synchronize_allowed);
}

void TVEZDiskPageManager::RemovePage(std::int32_t session_id, std::int32_t page_no) {
  if (!free_space_manager_) throw NotOpened(10459);
  free_space_manager_->CheckPageNoForSystemPages(page_no);
  TVEZPageManager::RemovePage(session_id, page_no);
}

void TVEZDiskPageManager::InternalAddPage(TVEZPage* page) {
  if (!free_space_manager_) throw NotOpened(10459);
  std::int32_t page_no = -1;
  // Inside a change already gathered a page costs no sync: taken directly.
  // The first pages of a change are taken one by one, so a small change
  // holds nothing back; past them each run doubles what the change has.
  // After a bulk commit a run lasts four changes like it (the commit's own
  // top-up finds no free page when the file is full).
  if (held_.Reserve().empty() && !capture_ && journal_->CanWrite()) {
    // A change announced as bulk skips the single pages.
    const std::size_t run = bulk_expected_ ? std::max(handed_since_commit_, kBulkChangePages)
                            : handed_since_commit_ < kSinglePagesFirst ? 1
                                                                       : handed_since_commit_;
    TakeRun(static_cast<std::int32_t>(
        std::min(std::max(run, 4 * last_bulk_added_), kMaxReservedPages)));
  }
  std::vector<std::int32_t>& reserve = held_.Reserve();
  if (!reserve.empty()) {
    page_no = reserve.back();
    reserve.pop_back();
  } else {
    // Handed to a session outside the change: held until its commit.
    const bool own_change = !capture_;
    do {
      RunAsSmallChange(20231, [&] {
        if (own_change) NoteHolding(true);
        page_no = free_space_manager_->GetPage(-1);
      });
    } while (own_change && KeptForItsSession(page_no));
  }
  ++handed_since_commit_;
  page->SetPageNo(page_no);
  page->AllocPageBuffer();
  ForgetStamps(page_no);
}

void TVEZDiskPageManager::TakeRun(std::int32_t count) {
  std::vector<std::int32_t> pages;
  pages.reserve(static_cast<std::size_t>(count));
  RunAsSmallChange(20231, [&] {
    NoteHolding(true);
    free_space_manager_->GetPages(count, pages);
  });
  std::erase_if(pages, [this](std::int32_t page_no) { return KeptForItsSession(page_no); });
  held_.AddToReserve(pages);
}

bool TVEZDiskPageManager::KeptForItsSession(std::int32_t page_no) {
  if (!held_.OwnedByJournal(page_no)) return false;
  // Taken now, as the session's retry would take it: the journal's hold ends.
  held_.ForgetJournalPage(page_no);
  if (!held_.JournalOwnsPages()) journal_recovered_here_ = false;
  ForgetStamps(page_no);
  return SessionHoldsAddedPage(page_no);
}

void TVEZDiskPageManager::NoteHolding(bool holding) {
  // In the change that takes or gives back the pages, so the count and the
  // maps move together.
  if (!capture_ || holding == (mark_pending_ ? mark_after_ : held_.Counted())) return;
  TVEZHeldPages::CountHolder(header_, holding);
  WriteDBHeader(true);
  mark_pending_ = true;
  mark_after_ = holding;
}

bool TVEZDiskPageManager::HoldsPagesAfterCommit(std::int32_t session_id,
                                                std::size_t reserve_after) const {
  return reserve_after > 0 || !held_.Unreleased().empty() || !held_.FreedUnreleased().empty() ||
         held_.JournalOwnsPages() || held_.Lost() || SessionsHoldAddedPages(session_id);
}

void TVEZDiskPageManager::ReturnAddedPage(std::int32_t page_no) {
  if (!free_space_manager_) throw NotOpened(10459);
  if (held_.OwnedByJournal(page_no)) {
    // The journal of a failed commit names it: its recovery gives it to the
    // maps, so it never goes to the reserve nor is released here. The
    // recovery runs now when the lock allows; when another process ran it,
    // or it never will (a torn journal), the page is left to a later sweep.
    if (!journal_recovered_here_) {
      try {
        WaitForDBHeaderLock(20232);
        UnlockDBHeader();
      } catch (...) {
        // The journal stays for the next taker of the lock.
      }
    }
    if (!journal_recovered_here_) held_.NoteLost();
    held_.ForgetJournalPage(page_no);
    if (!held_.JournalOwnsPages()) journal_recovered_here_ = false;
    ForgetStamps(page_no);
    return;
  }
  const auto written =
      std::lower_bound(written_added_pages_.begin(), written_added_pages_.end(), page_no);
  if (written != written_added_pages_.end() && *written == page_no) {
    if (capture_) {
      InternalRemovePage(page_no);
    } else if (StoreFreedState(page_no)) {
      // Held nothing before the failed commit: its freed state goes first,
      // outside any journal, so no undo waits on a write to it; then the maps.
      RunAsSmallChange(20232, [&] { free_space_manager_->FreePage(page_no); });
    } else {
      // A page that refuses its freed state stays taken, unused: a repair,
      // or the sweep of a later open should it read as holding nothing.
      held_.NoteLost();
    }
    written_added_pages_.erase(written);
    return;
  }
  if (held_.Reserve().size() >= kMaxReservedPages || !journal_->CanWrite()) {
    InternalRemovePage(page_no);
    return;
  }
  held_.ReturnToReserve(page_no);
  ForgetStamps(page_no);
}

void TVEZDiskPageManager::InternalRemovePage(std::int32_t page_no) {
  if (!free_space_manager_) throw NotOpened(10459);
  // One change: a release that fails half-way leaves the page taken, so a
  // later rollback can release it again.
  RunAsSmallChange(20232, [&] { ReleasePage(page_no); });
}

bool TVEZDiskPageManager::StoreFreedState(std::int32_t page_no) noexcept {
  ForgetStamps(page_no);
  std::uint8_t state[4];
  PutLE<std::int32_t>(state, kFreedPageState);
  try {
    file_->WriteBuffer(state, 4, GetPageOffset(page_no) + TVEZDiskPageHeaderLayout::kState, 20198);
    return true;
  } catch (...) {
    return false;
  }
}

void TVEZDiskPageManager::ReleaseReservedPage(std::int32_t page_no) {
  // No commit wrote it since it was free, so its stored state still says so.
  ForgetStamps(page_no);
  free_space_manager_->FreePage(page_no);
}

void TVEZDiskPageManager::ReleasePage(std::int32_t page_no) {
  ForgetStamps(page_no);
  InternalWritePageState(page_no, kFreedPageState);
  free_space_manager_->FreePage(page_no);
}

void TVEZDiskPageManager::ReleaseAfterCommit(
    const std::vector<std::int32_t>& page_numbers) noexcept {
  if (!free_space_manager_) return;
  releases_tried_ = true;
  // Their freed state is stored with the commit when it was gathered.
  const bool state_stored = freed_states_stored_;
  freed_states_stored_ = false;
  std::vector<std::int32_t>& list = state_stored ? held_.FreedUnreleased() : held_.Unreleased();
  // Older pages first; while they cannot go, the new ones wait with them
  // rather than wait for the header lock once more.
  ReleaseUnreleased(true);
  std::size_t done = 0;
  if (held_.Unreleased().empty() && held_.FreedUnreleased().empty())
    done = ReleaseInChanges(page_numbers, true, state_stored);
  try {
    list.insert(list.end(), page_numbers.begin() + static_cast<std::ptrdiff_t>(done),
                page_numbers.end());
  } catch (...) {
    // Out of memory: these stay taken, unused, as a crash would leave them,
    // for a later sweep.
    held_.NoteLost();
  }
}

void TVEZDiskPageManager::CancelChangesKeepingReleases(std::int32_t session_id) noexcept {
  try {
    CancelChanges(session_id);
    return;
  } catch (...) {
  }
  TVEZSessionPageInfo* info = FindSessionInfo(session_id);
  // Pages still dirty are not handed on: they would be released under them.
  if (info == nullptr || info->DirtyPages.Count() > 0) return;
  try {
    for (const std::int32_t page_no : info->AddedPageNumbers)
      if (held_.OwnedByJournal(page_no))
        ReturnAddedPage(page_no);
      else
        held_.Unreleased().push_back(page_no);
  } catch (...) {
    // Out of memory: these stay taken, unused, as a crash would leave them,
    // for a later sweep.
    held_.NoteLost();
  }
  info->AddedPageNumbers.clear();
  info->RemovedPageNumbers.clear();
}

void TVEZDiskPageManager::ReleaseUnreleased(bool wait) noexcept {
  for (const bool state_stored : {false, true}) {
    std::vector<std::int32_t>& list = state_stored ? held_.FreedUnreleased() : held_.Unreleased();
    if (list.empty()) continue;
    // Moved out first: the last change asks whether anything stays held.
    std::vector<std::int32_t> pages = std::move(list);
    list.clear();
    const std::size_t done = ReleaseInChanges(pages, wait, state_stored);
    pages.erase(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(done));
    try {
      list.insert(list.end(), pages.begin(), pages.end());
    } catch (...) {
      held_.NoteLost();
    }
  }
}

std::size_t TVEZDiskPageManager::ReleaseInChanges(const std::vector<std::int32_t>& page_numbers,
                                                  bool wait, bool state_stored) noexcept {
  std::size_t first = 0;
  while (first < page_numbers.size()) {
    const std::size_t last = std::min(page_numbers.size(), first + kReleasesPerChange);
    abandoned_change_unknown_ = false;
    try {
      RunAsSmallChange(
          20232,
          [&] {
            for (std::size_t i = first; i < last; ++i) {
              if (state_stored) {
                ForgetStamps(page_numbers[i]);
                free_space_manager_->FreePage(page_numbers[i]);
              } else {
                ReleasePage(page_numbers[i]);
              }
            }
            // The last of them: the count goes with it when nothing else
            // stays held.
            if (last == page_numbers.size() && held_.Counted() &&
                !HoldsPagesAfterCommit(kNoCommitSession, held_.Reserve().size()))
              NoteHolding(false);
          },
          wait);
    } catch (...) {
      // The change was undone: the pages are still taken and are released
      // later. One whose undo failed may have released some or all of them
      // (its recovery keeps a change it finds finished), and another process
      // may take them since: they are never released again, and what stays
      // taken waits, unused, for a later sweep.
      if (abandoned_change_unknown_) {
        first = last;
        held_.NoteLost();
      }
      break;
    }
    first = last;
  }
  return first;
}

void TVEZDiskPageManager::InternalReadPage(TVEZPage* page) {
  if (!IsOpened()) throw NotOpened(10459);
  if (!page->PageBuffer()) page->AllocPageBuffer();
  ForgetStamps(page->PageNo());
  FileRead(page->PageBuffer(), PageSize(), GetPageOffset(page->PageNo()), kErrPageRead);
  if (header_.IsEncrypted() && free_space_manager_ &&
      !free_space_manager_->IsSystemPage(page->PageNo())) {
    TVEZDiskPageHeaderView h = page->PageHeader();
    std::uint8_t* data = page->PageBuffer() + TVEZDiskPageHeaderLayout::kSize;
    const bool decoded = DecryptPageData(static_cast<TVEZCryptoAlgorithm>(h.CipherType()), data,
                                         PageDataSize(), password_.Password);
    if (!decoded || (!IgnoreCRCErrors() && UpdateCrc32(0, data, PageDataSize()) != h.CRC32())) {
      // Nothing of the undecodable bytes may stay cached as the page.
      h.SetState(kFreedPageState);
      throw EVEZException(30446, "Decrypt page error. Check CRC failed. PageNo: %d",
                          {page->PageNo()});
    }
  }
  page->SetReloaded(true);
}

void TVEZDiskPageManager::InternalWritePage(TVEZPage* page) {
  if (!IsOpened()) throw NotOpened(10459);
  TVEZDiskPageHeaderView h = page->PageHeader();
  const std::int32_t old_state = h.State();
  h.SetState(NextPageState(old_state));
  ForgetStamps(page->PageNo());
  try {
    if (PageIsEncrypted(page)) {
      // The cached page stays plain: a copy is coded and written, so a
      // failure can never leave coded bytes in the cache or plain ones in
      // the file.
      const std::uint8_t* data = page->PageBuffer() + TVEZDiskPageHeaderLayout::kSize;
      h.SetCipherType(password_.CryptoAlgorithm);
      h.SetCRC32(UpdateCrc32(0, data, PageDataSize()));
      crypt_buffer_.assign(page->PageBuffer(), page->PageBuffer() + PageSize());
      if (!EncryptPageData(password_.CryptoAlgorithm,
                           crypt_buffer_.data() + TVEZDiskPageHeaderLayout::kSize, PageDataSize(),
                           password_.Password))
        throw UnknownCryptoAlgorithm(password_.CryptoAlgorithm);
      FileWrite(crypt_buffer_.data(), PageSize(), GetPageOffset(page->PageNo()), 10469);
    } else {
      FileWrite(page->PageBuffer(), PageSize(), GetPageOffset(page->PageNo()), 10469);
    }
  } catch (...) {
    // The cached copy keeps the state it had, as if never written.
    h.SetState(old_state);
    throw;
  }
}

bool TVEZDiskPageManager::ReadStoredPageState(std::int32_t page_no, std::int32_t& state) noexcept {
  try {
    state = InternalReadPageState(page_no);
  } catch (...) {
    return false;
  }
  return state != kFreedPageState;
}

std::int32_t TVEZDiskPageManager::InternalReadPageState(std::int32_t page_no) {
  if (!MultiUser() || !IsOpened()) return kFreedPageState;
  try {
    std::uint8_t raw[4];
    FileRead(raw, 4, GetPageOffset(page_no) + TVEZDiskPageHeaderLayout::kState, 20197);
    return GetLE<std::int32_t>(raw);
  } catch (const EVEZException&) {
    return kFreedPageState;
  }
}

void TVEZDiskPageManager::InternalWritePageState(std::int32_t page_no, std::int32_t page_state) {
  if (!IsOpened()) throw NotOpened(10459);
  std::uint8_t raw[4];
  PutLE<std::int32_t>(raw, page_state);
  const std::int64_t page_offset = GetPageOffset(page_no);
  const std::int64_t position = page_offset + TVEZDiskPageHeaderLayout::kState;
  if (capture_) capture_->SpillFreed(page_offset, PageSize());
  if (capture_ && capture_->blocks.find(page_offset) == capture_->blocks.end()) {
    // A change that releases many pages journals four bytes of each, not
    // the whole page it does not otherwise write.
    auto [it, fresh] = capture_->blocks.try_emplace(position);
    if (fresh) {
      it->second.is_state = true;
      capture_->order.push_back(position);
    }
    it->second.bytes.assign(raw, raw + sizeof raw);
    return;
  }
  FileWrite(raw, 4, position, 20198);
}

void TVEZDiskPageManager::ReadPageRegion(void* buffer, std::int32_t page_no, std::uint16_t offset,
                                         std::uint16_t count) {
  if (!IsOpened()) throw NotOpened(10459);
  if (offset + count > PageSize())
    throw EVEZException(10476, "Error - invalid page offset = %d, page size = %d",
                        {offset + count, PageSize()});
  FileRead(buffer, count, GetPageOffset(page_no) + offset, 10474);
}

void TVEZDiskPageManager::WritePageRegion(const void* buffer, std::int32_t page_no,
                                          std::uint16_t offset, std::uint16_t count) {
  if (!IsOpened()) throw NotOpened(10459);
  if (offset + count > PageSize())
    throw EVEZException(10477, "Error - invalid page offset = %d, page size = %d",
                        {offset + count, PageSize()});
  // Direct bytes are outside every journal: an older journal must not look
  // hot after a power cut once they changed a page it names.
  if (!capture_) SyncJournalInvalidationOver(GetPageOffset(page_no) + offset, count);
  FileWrite(buffer, count, GetPageOffset(page_no) + offset, 10475);
}

bool TVEZDiskPageManager::WriteRekeyedCopy(const std::string& dest_file_name,
                                           const TVEZPassword& new_password,
                                           const std::function<bool(std::int32_t)>& progress) {
  if (!IsOpened() || !free_space_manager_) throw NotOpened(10459);
  const bool was_encrypted = header_.IsEncrypted();
  const bool encrypt = !new_password.Password.empty();
  TVEZDBHeader header = header_;
  header.Encrypted = encrypt ? 0xFF : 0;
  TVEZCryptoHeader crypto;
  if (encrypt) {
    crypto.CryptoAlgorithm = new_password.CryptoAlgorithm;
    for (auto& b : crypto.ControlBlock)
      b = static_cast<std::uint8_t>(platform::Random(255));
    crypto.ControlBlockCRC = UpdateCrc32(0, crypto.ControlBlock.data(), 256);
    if (!EncryptPageData(new_password.CryptoAlgorithm, crypto.ControlBlock.data(), 256,
                         new_password.Password))
      throw UnknownCryptoAlgorithm(new_password.CryptoAlgorithm);
  }
  // The bytes before the first page, with the new header records.
  std::vector<std::uint8_t> head(static_cast<std::size_t>(offset_to_first_page_));
  FileRead(head.data(), offset_to_first_page_, 0, 10464);
  header.Encode(head.data() + offset_to_db_header_);
  crypto.Encode(head.data() + offset_to_crypto_header_);
  platform::FileSystem& fs = platform::DefaultFileSystem();
  std::unique_ptr<platform::File> out =
      fs.CreateFile(dest_file_name, platform::FileShare::kExclusive);
  std::int64_t pos = 0;
  auto put = [&](const std::uint8_t* bytes, std::int64_t count) {
    out->WriteAt(pos, bytes, static_cast<std::size_t>(count));
    pos += count;
  };
  put(head.data(), offset_to_first_page_);
  std::vector<std::uint8_t> page(PageSize());
  const std::int32_t data_size = PageDataSize();
  std::int32_t reported = -1;
  for (std::int32_t page_no = 0; page_no < header_.TotalPageCount; ++page_no) {
    if (progress) {
      // Heard once per percent, not once per page.
      const auto percent =
          static_cast<std::int32_t>(std::int64_t{page_no} * 100 / header_.TotalPageCount);
      if (percent != reported) {
        reported = percent;
        if (!progress(percent)) {
          SecureZero(page.data(), page.size());
          return false;
        }
      }
    }
    FileRead(page.data(), PageSize(), GetPageOffset(page_no), kErrPageRead);
    TVEZDiskPageHeaderView h(page.data());
    std::uint8_t* data = page.data() + TVEZDiskPageHeaderLayout::kSize;
    const std::uint16_t type = h.PageType();
    // Free-space maps, the direct-access internal files and pages never
    // written keep their bytes: they are stored plain either way.
    const bool coded_kind = !free_space_manager_->IsSystemPage(page_no) &&
                            type != kPageTypeActiveSessionList && type != kPageTypeTableLocks &&
                            std::memcmp(page.data(), "VEZ", 3) == 0;
    if (coded_kind) {
      const bool freed = h.State() == kFreedPageState;
      if (was_encrypted) {
        const bool decoded = DecryptPageData(static_cast<TVEZCryptoAlgorithm>(h.CipherType()), data,
                                             data_size, password_.Password) &&
                             UpdateCrc32(0, data, data_size) == h.CRC32();
        if (!decoded) {
          // A freed page's bytes are dead; a page in use must decode.
          if (!freed)
            throw EVEZException(30446, "Decrypt page error. Check CRC failed. PageNo: %d",
                                {page_no});
          std::memset(data, 0, static_cast<std::size_t>(data_size));
        }
      }
      if (encrypt) {
        h.SetCipherType(new_password.CryptoAlgorithm);
        h.SetCRC32(UpdateCrc32(0, data, data_size));
        if (!EncryptPageData(new_password.CryptoAlgorithm, data, data_size, new_password.Password))
          throw UnknownCryptoAlgorithm(new_password.CryptoAlgorithm);
      } else {
        h.SetCipherType(0);
        h.SetCRC32(0);
      }
    }
    put(page.data(), PageSize());
  }
  // Whatever follows the pages (a longer file) is not part of the database.
  SecureZero(page.data(), page.size());
  if (durability_ == TVEZDurability::Full) {
    out->Sync();
    SyncFolderOf(dest_file_name);
  }
  // The copy is complete: an abort asked for now no longer stops it.
  if (progress) progress(100);
  return true;
}

void TVEZDiskPageManager::WriteEmptyPage(std::int32_t page_no) {
  TVEZPage page(this);
  page.SetPageNo(page_no);
  page.AllocPageBuffer();
  std::memcpy(page.PageBuffer(), "VEZ1", 4);
  page.PageHeader().SetPageType(kPageTypeEmpty);
  InternalWritePage(&page);
}

std::int32_t TVEZDiskPageManager::GetPageCount() {
  if (!IsOpened()) throw NotOpened(10459);
  // Single-user, no other process changes the file and this one keeps the
  // header copy in step with its own growth and shrinking: the copy is the
  // count. Page checks ask for it on every page read, so the header lock
  // and re-read cost more than the rest of the read.
  if (!MultiUser() && lock_db_header_count_ == 0) return header_.TotalPageCount;
  // Another process holds the lock only for one change or commit: wait for
  // it as for any other lock of the file.
  WaitForDBHeaderLock(20236);
  try {
    ReadDBHeader();
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
  return header_.TotalPageCount;
}

bool TVEZDiskPageManager::IsPageNoInStorage(std::int32_t page_no) {
  if (page_no < 0) return false;
  // Page checks ask for every page they follow; the header lock and re-read
  // are paid only when the number is past what this process last saw.
  if (page_no < header_.TotalPageCount) return true;
  return page_no < GetPageCount();
}

bool TVEZDiskPageManager::IsPageSynchronized(std::int32_t session_id, TVEZPage* page) {
  if (!MultiUser()) return true;
  std::int32_t table_id = 0, state = 0;
  if (!table_pages_cache_->GetWorkTableState(session_id, table_id, state)) return false;
  const auto it = stamps_.find(page->PageNo());
  if (it == stamps_.end()) return false;
  for (const Stamp& s : it->second) {
    if (s.session_id != session_id) continue;
    if (s.table_id != table_id) return false;
    if (s.table_state == state) return true;
    // Checked under a state that only this session's own commits moved on.
    const auto own = own_commits_.find({session_id, table_id});
    return own != own_commits_.end() && own->second.base == s.table_state &&
           own->second.current == state;
  }
  return false;
}

void TVEZDiskPageManager::KeepStampsAfterOwnCommit(std::int32_t session_id, std::int32_t table_id,
                                                   std::int32_t from_state, std::int32_t to_state) {
  if (!MultiUser() || last_commit_session_ != session_id) return;
  // A run of this session's commits keeps the state its first began from,
  // so stamps of any commit of the run stay good.
  const std::pair<std::int32_t, std::int32_t> key{session_id, table_id};
  const auto it = own_commits_.find(key);
  const std::int32_t base =
      it != own_commits_.end() && it->second.current == from_state ? it->second.base : from_state;
  own_commits_[key] = {base, to_state};
  for (const std::int32_t page_no : last_commit_pages_) {
    std::vector<Stamp>& list = stamps_[page_no];
    bool stamped = false;
    for (Stamp& s : list) {
      if (s.session_id == session_id) {
        s = {session_id, table_id, base};
        stamped = true;
      }
    }
    if (!stamped) list.push_back({session_id, table_id, base});
  }
  last_commit_pages_.clear();
}

void TVEZDiskPageManager::MarkPageSynchronized(std::int32_t session_id, TVEZPage* page) {
  if (!MultiUser()) return;
  std::int32_t table_id = 0, state = 0;
  if (!table_pages_cache_->GetWorkTableState(session_id, table_id, state)) return;
  // Within a run of the session's own commits every stamp names the run's
  // first state, which stays good for the whole run.
  const auto own = own_commits_.find({session_id, table_id});
  if (own != own_commits_.end() && own->second.current == state) state = own->second.base;
  std::vector<Stamp>& list = stamps_[page->PageNo()];
  for (Stamp& s : list) {
    if (s.session_id == session_id) {
      s = {session_id, table_id, state};
      return;
    }
  }
  list.push_back({session_id, table_id, state});
}

// ---------------------------------------------------------------------------
// Commit

void TVEZDiskPageManager::RefuseIfEarlierChangeStands(std::int32_t session_id) {
  SettleEarlierCommits();
  // A transaction's own is said by the database data, which ends it.
  if (session_id < 0 || !stood_untold_.contains(session_id) ||
      stood_in_transaction_.contains(session_id))
    return;
  stood_untold_.erase(session_id);
  throw EVEZException(kEarlierChangeMade,
                      "The session's change that failed earlier and was not settled was made: "
                      "its commit was kept after a sync. Nothing of this change was done; it "
                      "may be made again, the earlier one must not");
}

bool TVEZDiskPageManager::FailedCommitIsTransactions(std::int32_t session_id) const {
  const auto found = failed_commits_.find(session_id);
  if (found != failed_commits_.end()) return found->second->transaction;
  return stood_in_transaction_.contains(session_id);
}

void TVEZDiskPageManager::ApplyChanges(std::int32_t session_id) {
  // The session's own failed commit was kept by a settle ahead of this one:
  // said now, in place of nothing: this change is not written, so a retry of
  // the earlier one never writes it twice. (The internal session's is said by
  // the settle ahead of each table change.)
  RefuseIfEarlierChangeStands(session_id);
  std::exception_ptr error;
  const FailedCommitSettle settle = CommitAndSettle(session_id, error);
  if (error == nullptr) return;
  switch (settle.outcome) {
    case FailedCommitSettle::Outcome::kUndone:
      std::rethrow_exception(error);
    case FailedCommitSettle::Outcome::kStands:
      throw EVEZException(kChangeMadeAllSame,
                          "The change was made: the commit that failed had reached the file and "
                          "could not be undone: %s",
                          {MessageOf(error)});
    case FailedCommitSettle::Outcome::kUnsettled:
      break;
  }
  throw EVEZException(kChangeNotSettled,
                      "The change is not settled: the commit that failed had reached the file, "
                      "and neither its undo nor the sync that would keep it was taken: %s; it is "
                      "settled before the next operation and at the close",
                      {MessageOf(settle.error)});
}

TVEZDiskPageManager::FailedCommitSettle TVEZDiskPageManager::CommitAndSettle(
    std::int32_t session_id, std::exception_ptr& error) {
  error = nullptr;
  commit_transaction_ = next_commit_transaction_;
  SettleEarlierCommits();
  freed_states_stored_ = false;
  commit_durability_ = full_durability_requested_ ? TVEZDurability::Full : durability_;
  full_durability_requested_ = false;
  committed_ = false;
  releases_tried_ = false;
  try {
    TVEZPageManager::ApplyChanges(session_id);
  } catch (...) {
    error = std::current_exception();
    // Settled before anything takes the header lock again: this process
    // knows the commit never reached its commit point.
    if (!failed_commits_.contains(session_id)) return {};
    return SettleFailedCommit(session_id);
  }
  // A commit got the header lock: the lock that refused an earlier release
  // is likely free again.
  if (committed_ && !releases_tried_ &&
      (!held_.Unreleased().empty() || !held_.FreedUnreleased().empty()))
    ReleaseUnreleased(true);
  return {};
}

void TVEZDiskPageManager::BeforeCommitWrites(std::int32_t /*session_id*/,
                                             const TVEZCommitChanges& changes) {
  if (!IsOpened()) throw NotOpened(10460);
  last_commit_session_ = kNoCommitSession;
  last_commit_pages_.clear();
  recent_pages_.clear();
  WaitForDBHeaderLock(20213);
  commit_holds_header_lock_ = true;
  ReadDBHeader();
  // A marker found on disk means an earlier commit was cut off: it stays
  // until the file is repaired.
  commit_found_damage_ = header_.WriteChangesState != kWriteChangesDone;
  // Gathered at every durability, so that a commit that fails in this
  // process is put back at once; durability only decides on the journal.
  if (journal_->CanWrite()) BeginCapture(true, &changes.AddedPageNumbers);
  header_.WriteChangesState = kWriteChangesInProgress;
  WriteDBHeader(true);
  // A retry of a commit whose journal named these pages: its recovery (just
  // run, or earlier by any process) gave them to the maps; they are taken
  // again with this commit, or it is refused when another took them since.
  retaken_.clear();
  if (held_.JournalOwnsPages() && free_space_manager_) {
    for (const std::int32_t page_no : changes.AddedPageNumbers) {
      if (!held_.OwnedByJournal(page_no)) continue;
      if (!free_space_manager_->TakeIfFree(page_no))
        throw EVEZException(20239,
                            "Cannot commit changes: page %d of an earlier failed commit is in use "
                            "since. Roll back the transaction",
                            {page_no});
      retaken_.push_back(page_no);
    }
  }
}

void TVEZDiskPageManager::AfterCommitWrites(std::int32_t session_id,
                                            const TVEZCommitChanges& changes) {
  // A bulk change is likely followed by another like it: the reserve is
  // filled for it inside this commit, which syncs anyway, from pages the file
  // already has (a growth could fail the commit on a full disk). A commit
  // that releases pages gives back what the reserve holds beyond that.
  topped_up_.clear();
  reserve_released_ = 0;
  freed_states_stored_ = false;
  const std::size_t added = changes.AddedPageNumbers.size();
  const std::size_t wanted = added >= kBulkChangePages ? std::min(kMaxReservedPages, 2 * added) : 0;
  const std::vector<std::int32_t>& reserve = held_.Reserve();
  if (capture_ && free_space_manager_) {
    if (reserve.size() < wanted) {
      free_space_manager_->GetFreePages(static_cast<std::int32_t>(wanted - reserve.size()),
                                        topped_up_);
    } else if (!changes.RemovedPageNumbers.empty()) {
      for (; reserve_released_ < reserve.size() - wanted; ++reserve_released_)
        ReleaseReservedPage(reserve[reserve_released_]);
    }
    // Pages released after the commit get their freed state with it, so a
    // kill before their maps change leaves them to the sweep of a later open
    // (VEZHeldPages.h), never taken for good. A page number each is kept
    // (Capture::freed_pages), not a block: a drop may free tens of thousands.
    if (changes.ReleasedCount < changes.RemovedPageNumbers.size()) {
      std::vector<std::int32_t> freed(
          changes.RemovedPageNumbers.begin() + static_cast<std::ptrdiff_t>(changes.ReleasedCount),
          changes.RemovedPageNumbers.end());
      // The pages the commit released itself join them, so that neighbours
      // of both kinds are still written a run at a time.
      std::vector<std::int64_t> joined;
      for (auto it = capture_->blocks.begin(); it != capture_->blocks.end();) {
        if (!it->second.is_state || it->second.bytes.size() != 4 ||
            GetLE<std::int32_t>(it->second.bytes.data()) != kFreedPageState) {
          ++it;
          continue;
        }
        joined.push_back(it->first);
        freed.push_back(static_cast<std::int32_t>(
            (it->first - TVEZDiskPageHeaderLayout::kState - offset_to_first_page_) / PageSize()));
        it = capture_->blocks.erase(it);
      }
      std::erase_if(capture_->order, [&joined](std::int64_t start) {
        return std::binary_search(joined.begin(), joined.end(), start);
      });
      std::sort(freed.begin(), freed.end());
      freed.erase(std::unique(freed.begin(), freed.end()), freed.end());
      // A page another write of the change touches takes its state there.
      std::erase_if(freed, [this](std::int32_t page_no) {
        if (!capture_->Touches(page_no)) return false;
        InternalWritePageState(page_no, kFreedPageState);
        return true;
      });
      RVX_INVARIANT(capture_->freed_pages.empty(), "a commit stores its freed states once");
      capture_->freed_pages = std::move(freed);
      capture_->freed_at = capture_->order.size();
    }
    freed_states_stored_ = changes.ReleasedCount < changes.RemovedPageNumbers.size();
    const std::size_t reserve_after = reserve.size() - reserve_released_ + topped_up_.size();
    NoteHolding(freed_states_stored_ || HoldsPagesAfterCommit(session_id, reserve_after));
  }
  last_commit_session_ = session_id;
  last_commit_pages_.clear();
  for (const TVEZPage* page : changes.PagesToWrite)
    last_commit_pages_.push_back(page->PageNo());
  recent_pages_ = last_commit_pages_;
  header_.State = NextHeaderState(header_.State);
  header_.WriteChangesState = commit_found_damage_ ? kWriteChangesInProgress : kWriteChangesDone;
  WriteDBHeader(false);
  if (capture_)
    FinishCapture(commit_durability_);
  else if (commit_durability_ == TVEZDurability::Full)
    file_->FlushFileBuffers();
  SettleHolding();
  commit_holds_header_lock_ = false;
  committed_ = true;
  handed_since_commit_ = 0;
  bulk_expected_ = false;
  last_bulk_added_ = wanted > 0 ? added : 0;
  // The commit stands: nothing below may raise.
  if (!written_added_pages_.empty())
    std::erase_if(written_added_pages_, [&](std::int32_t page_no) {
      return std::find(changes.AddedPageNumbers.begin(), changes.AddedPageNumbers.end(), page_no) !=
             changes.AddedPageNumbers.end();
    });
  held_.Reserve().erase(held_.Reserve().begin(),
                        held_.Reserve().begin() + static_cast<std::ptrdiff_t>(reserve_released_));
  reserve_released_ = 0;
  for (const std::int32_t page_no : retaken_)
    held_.ForgetJournalPage(page_no);
  retaken_.clear();
  if (!held_.JournalOwnsPages()) journal_recovered_here_ = false;
  try {
    std::erase_if(topped_up_, [this](std::int32_t page_no) { return KeptForItsSession(page_no); });
    held_.AddToReserve(topped_up_);
  } catch (...) {
    // Out of memory: those pages stay taken, unused, as a crash leaves them.
    held_.NoteLost();
  }
  topped_up_.clear();
  UnlockDBHeader();
}

TVEZFailedCommitStorage TVEZDiskPageManager::OnCommitFailed(
    std::int32_t session_id, const TVEZCommitChanges& changes) noexcept {
  TVEZFailedCommitStorage result = TVEZFailedCommitStorage::kPartlyCommitted;
  // The commit's own change of the reserve goes with it: its maps are put
  // back, or a recovery puts them back (pages it released stay held).
  const std::size_t reserve_released = std::min(reserve_released_, held_.Reserve().size());
  const bool topped_up = !topped_up_.empty();
  topped_up_.clear();
  reserve_released_ = 0;
  retaken_.clear();
  freed_states_stored_ = false;
  if (capture_) {
    const bool reached_file = capture_->applying;
    const bool journal_attempted = capture_->journal_attempted;
    if (reached_file) {
      try {
        written_added_pages_.insert(written_added_pages_.end(), changes.AddedPageNumbers.begin(),
                                    changes.AddedPageNumbers.end());
        std::sort(written_added_pages_.begin(), written_added_pages_.end());
        written_added_pages_.erase(
            std::unique(written_added_pages_.begin(), written_added_pages_.end()),
            written_added_pages_.end());
      } catch (...) {
        // Out of memory: a page missing here goes to the reserve at a cancel.
      }
    }
    const std::int32_t header_state = capture_->header_state;
    // Kept for the session's rollback, should the undo below fail.
    std::unique_ptr<FailedCommit> failed;
    const bool written = capture_->written;
    const std::uint64_t changes_before = file_->ChangeCount();
    if (reached_file && capture_->journal_written && capture_->journal) {
      try {
        failed = std::make_unique<FailedCommit>();
        failed->transaction = commit_transaction_;
        failed->uncounting = mark_pending_ && !mark_after_;
        failed->journal = *capture_->journal;
        failed->freed_records = capture_->freed_pages.size();
        for (const TVEZPage* page : changes.PagesToWrite)
          failed->session_pages.push_back(GetPageOffset(page->PageNo()));
        std::sort(failed->session_pages.begin(), failed->session_pages.end());
        if (commit_transaction_) {
          auto pages = std::make_unique<TransactionPages>();
          pages->released = changes.RemovedPageNumbers;
          pages->released_in_commit = changes.ReleasedCount;
          pages->added = changes.AddedPageNumbers;
          std::sort(pages->added.begin(), pages->added.end());
          failed->pages = std::move(pages);
        }
      } catch (...) {
        // Out of memory: the rollback then leaves the journal to recovery.
        failed.reset();
      }
    }
    if (AbandonCapture()) {
      result = TVEZFailedCommitStorage::kRestored;
      // The file now holds these pages' old images with state + 2, which the
      // dirty copies (state + 1) would reach again at a retry with other
      // bytes: another process's copy of the restored page would pass for
      // current. They move on by one, so a retry writes state + 3.
      if (reached_file)
        for (TVEZPage* page : changes.PagesToWrite) {
          TVEZDiskPageHeaderView h = page->PageHeader();
          h.SetState(NextPageState(h.State()));
        }
    } else if (reached_file) {
      // Every write of the commit issued and none of the undo's: the file
      // holds all of it, and whoever recovers the journal keeps it.
      if (failed) failed->whole_in_file = written && file_->ChangeCount() == changes_before;
      // The file may hold the commit, or its recovery may find it finished
      // and keep it: the reserve pages it gave back may then be free in the
      // maps, so they leave the reserve; either way what nothing holds is
      // left to a later sweep (as are pages it took for the reserve).
      if (reserve_released > 0 || topped_up) {
        held_.Reserve().erase(
            held_.Reserve().begin(),
            held_.Reserve().begin() + static_cast<std::ptrdiff_t>(reserve_released));
        held_.NoteLost();
      }
    }
    // The undo left its journal valid for an added page that refused its
    // freed state: the journal's recovery gives the added pages back, as
    // below, while the commit stays undone.
    const bool journal_left =
        result == TVEZFailedCommitStorage::kRestored ? undo_left_journal_ : journal_attempted;
    if (journal_left) {
      // A journal may be on disk that no write invalidated (its write, sync
      // or invalidation failed, or the undo did, or the undo kept it):
      // whoever takes the header lock next recovers it and gives its added
      // pages to the maps. Until then nobody uses them, and afterwards the
      // maps own them: the session's rollback forgets them, its retry takes
      // them again.
      try {
        std::erase_if(written_added_pages_, [&](std::int32_t page_no) {
          return std::find(changes.AddedPageNumbers.begin(), changes.AddedPageNumbers.end(),
                           page_no) != changes.AddedPageNumbers.end();
        });
        held_.GiveToJournal(changes.AddedPageNumbers);
        journal_owned_state_ = header_state;
        journal_recovered_here_ = false;
      } catch (...) {
        // Out of memory: nothing safer is left than the sweep of a later open.
        held_.NoteLost();
      }
    }
    if (result != TVEZFailedCommitStorage::kRestored && journal_attempted) {
      // The recovery restores the pages' old images with state + 2, which
      // the dirty copies (state + 1) would reach again at a retry.
      for (TVEZPage* page : changes.PagesToWrite) {
        TVEZDiskPageHeaderView h = page->PageHeader();
        h.SetState(NextPageState(h.State()));
      }
      if (failed) {
        try {
          failed_commits_[session_id] = std::move(failed);
          ++failed_commit_turn_;
        } catch (...) {
          // Out of memory: as above.
        }
      }
    }
  }
  if (commit_holds_header_lock_) {
    commit_holds_header_lock_ = false;
    try {
      UnlockDBHeader();
    } catch (...) {
      // The commit's own error is the one to report.
    }
  }
  return result;
}

TVEZDiskPageManager::FailedCommitSettle TVEZDiskPageManager::SettleFailedCommit(
    std::int32_t session_id) noexcept {
  using Outcome = FailedCommitSettle::Outcome;
  FailedCommitSettle settle;
  const auto found = failed_commits_.find(session_id);
  if (found == failed_commits_.end()) {
    // Settled ahead of another operation: it stands, and the session learns
    // it now.
    if (stood_untold_.erase(session_id) > 0) {
      settle.outcome = Outcome::kStands;
      auto stood = stood_in_transaction_.extract(session_id);
      settle.transaction = !stood.empty();
      if (settle.transaction) KeepStoodTransaction(session_id, stood.mapped().get());
    }
    return settle;
  }
  settle.transaction = found->second->transaction;
  try {
    settle.outcome = SettleLockingHeader(*found->second);
  } catch (...) {
    // Left for the next settle; the journal, still valid, for any recovery.
    settle.outcome = Outcome::kUnsettled;
    settle.error = std::current_exception();
    return settle;
  }
  if (settle.outcome == Outcome::kStands && settle.transaction)
    KeepStoodTransaction(session_id, found->second->pages.get());
  if (settle.outcome == Outcome::kUndone) TakeBackReleases(session_id, *found->second);
  failed_commits_.erase(session_id);
  NoteFailedCommitSettled();
  return settle;
}

void TVEZDiskPageManager::SettleEarlierCommits() {
  for (auto it = failed_commits_.begin(); it != failed_commits_.end();) {
    FailedCommitSettle::Outcome outcome;
    try {
      outcome = SettleLockingHeader(*it->second);
    } catch (...) {
      throw EVEZException(kChangeNotSettled,
                          "A change that failed earlier is not settled: the disk still refuses "
                          "both its undo and the sync that would keep it: %s",
                          {MessageOf(std::current_exception())});
    }
    if (outcome == FailedCommitSettle::Outcome::kStands && it->first > kFirstDisowned) {
      stood_untold_.insert(it->first);
      // Made the file's when the transaction hears it (its next change,
      // commit or rollback, which end it).
      if (it->second->transaction) stood_in_transaction_[it->first] = std::move(it->second->pages);
    }
    if (outcome == FailedCommitSettle::Outcome::kUndone && it->first > kFirstDisowned)
      TakeBackReleases(it->first, *it->second);
    it = failed_commits_.erase(it);
    NoteFailedCommitSettled();
  }
}

void TVEZDiskPageManager::NoteFailedCommitSettled() noexcept {
  ++failed_commit_turn_;
  if (!MultiUser()) DropSharedCopies();
}

void TVEZDiskPageManager::KeepStoodTransaction(std::int32_t session_id,
                                               const TransactionPages* pages) noexcept {
  // No change entered the transaction since its commit failed: what the
  // session holds is what the commit wrote, the file's now, as after a
  // commit that succeeded. Its added pages are neither the session's to give
  // back nor the journal's; its copies go unwritten when the transaction
  // ends, and no copy of a page it wrote or released is served again.
  TVEZSessionPageInfo* info = FindSessionInfo(session_id);
  if (info != nullptr) {
    for (const std::int32_t page_no : info->AddedPageNumbers) {
      const auto written =
          std::lower_bound(written_added_pages_.begin(), written_added_pages_.end(), page_no);
      if (written != written_added_pages_.end() && *written == page_no)
        written_added_pages_.erase(written);
      if (!held_.OwnedByJournal(page_no)) continue;
      held_.ForgetJournalPage(page_no);
      ForgetStamps(page_no);
    }
    if (!held_.JournalOwnsPages()) journal_recovered_here_ = false;
    info->AddedPageNumbers.clear();
    ForgetStoredPages(session_id, [](const TVEZPage&) { return true; });
  }
  if (pages == nullptr) return;
  for (const std::int32_t page_no : pages->released) {
    ForgetStamps(page_no);
    try {
      DropSharedCopy(page_no);
    } catch (...) {
    }
  }
  // The releases it left for after it go to the maps as a commit that
  // succeeded sends them, with the next commit or the close, never from the
  // session (the transaction's end forgets them there).
  if (pages->released_in_commit >= pages->released.size()) return;
  try {
    std::vector<std::int32_t> after(
        pages->released.begin() + static_cast<std::ptrdiff_t>(pages->released_in_commit),
        pages->released.end());
    held_.Unreleased().insert(held_.Unreleased().end(), after.begin(), after.end());
    std::sort(after.begin(), after.end());
    if (info != nullptr)
      std::erase_if(info->RemovedPageNumbers, [&](std::int32_t page_no) {
        return std::binary_search(after.begin(), after.end(), page_no);
      });
  } catch (...) {
    // Out of memory: those pages stay taken, unused, for a later sweep.
    held_.NoteLost();
  }
}

void TVEZDiskPageManager::TakeBackReleases(std::int32_t session_id,
                                           const FailedCommit& failed) noexcept {
  // The undo took the pages the commit released again: the transaction,
  // going on, releases them with its retry. Those it had added too are free
  // again (the undo gave its added pages back).
  const TransactionPages* pages = failed.pages.get();
  TVEZSessionPageInfo* info = FindSessionInfo(session_id);
  if (!failed.transaction || pages == nullptr || info == nullptr) return;
  try {
    std::vector<std::int32_t> again;
    for (std::size_t i = 0; i < pages->released_in_commit && i < pages->released.size(); ++i) {
      const std::int32_t page_no = pages->released[i];
      if (std::binary_search(pages->added.begin(), pages->added.end(), page_no)) continue;
      if (std::find(info->RemovedPageNumbers.begin(), info->RemovedPageNumbers.end(), page_no) ==
          info->RemovedPageNumbers.end())
        again.push_back(page_no);
    }
    info->RemovedPageNumbers.insert(info->RemovedPageNumbers.begin(), again.begin(), again.end());
  } catch (...) {
    // Out of memory: those pages stay taken, unused, for a repair.
  }
}

void TVEZDiskPageManager::DisownFailedCommit(std::int32_t session_id) {
  stood_untold_.erase(session_id);
  stood_in_transaction_.erase(session_id);
  auto node = failed_commits_.extract(session_id);
  if (node.empty()) return;
  node.key() = next_disowned_;
  next_disowned_ = CheckedSub(next_disowned_, 1);
  failed_commits_.insert(std::move(node));
}

TVEZDiskPageManager::FailedCommitSettle::Outcome TVEZDiskPageManager::SettleLockingHeader(
    FailedCommit& failed) {
  // Nothing left to undo it with: as if a recovery had.
  if (!IsOpened() || !journal_->CanWrite()) return FailedCommitSettle::Outcome::kUndone;
  // The header lock without the recovery that comes with it: that recovery
  // settles every failed commit of this process in turn.
  if (lock_db_header_count_ > 0) {
    lock_db_header_count_ = CheckedAdd(lock_db_header_count_, 1);
  } else {
    const std::int64_t byte = offset_to_locked_bytes_ + TVEZLockedBytes::kDBHeaderByte;
    if (!RetryCall(kHeaderLockTries, kHeaderLockDelayMs, [&] { return file_->LockByte(byte, 1); }))
      throw EVEZException(20232, "Database is locked");
    lock_db_header_count_ = 1;
  }
  struct Unlock {
    TVEZDiskPageManager& pm;
    ~Unlock() {
      try {
        pm.UnlockDBHeader();
      } catch (...) {
        // The byte goes with the file's handle.
      }
    }
  } unlock{*this};
  return SettleWhileLocked(failed);
}

TVEZDiskPageManager::FailedCommitSettle::Outcome TVEZDiskPageManager::SettleWhileLocked(
    FailedCommit& failed) {
  using Outcome = FailedCommitSettle::Outcome;
  // Nobody recovered the journal while it is still in the file: every
  // taker of the header lock does so first. A damaged record of the file
  // (its lock-byte size) does not make this session's journal another
  // file's: undone all the same, never left for a later recovery to undo
  // after the commit was said to stand. A journal read short raises: it is
  // not one found ended.
  TVEZJournalContents journal;
  if (!(journal_->MayBeValid() && journal_->Read(journal) && failed.Wrote(journal) &&
        JournalFitsFile(journal) != JournalFit::kForeign)) {
    // Ended by a recovery (this process's or another's), which synced
    // before it invalidated the journal.
    if (FailedCommitStands(failed)) return Outcome::kStands;
    if (failed.uncounting) held_.SetCounted(true);
    return Outcome::kUndone;
  }
  const bool journal_owns_pages =
      held_.JournalOwnsPages() && journal.HeaderState == journal_owned_state_;
  Outcome outcome = Outcome::kUndone;
  const std::uint64_t changes_before = file_->ChangeCount();
  try {
    // The pages the commit added go back as a recovery gives them back;
    // a failure leaves the journal valid, to undo it all again.
    EndJournal(journal, JournalEnd::kUndo, true);
    ++recovered_changes_;
    if (failed.uncounting) held_.SetCounted(true);
  } catch (...) {
    // Refused part-way, the journal stays hot and undoes it later.
    // Refused whole, the file holds the commit, which stands only once
    // the keep's sync succeeds: a sync refused leaves it to settle.
    // A write of the undo that went through has left part of the old
    // images: whole no more (the read below may fail and leave it so).
    if (file_->ChangeCount() != changes_before) failed.whole_in_file = false;
    failed.whole_in_file = JournalChangeFinished(journal);
    if (!failed.whole_in_file) throw;
    EndJournal(journal, JournalEnd::kKeep, false);
    ++finished_journals_seen_;
    outcome = Outcome::kStands;
  }
  if (journal_owns_pages) journal_recovered_here_ = true;
  // The copy still holds the commit's header.
  ReadDBHeader();
  return outcome;
}

bool TVEZDiskPageManager::FailedCommitStands(const FailedCommit& failed) {
  // A recovery that undid the commit gave these pages their old images
  // (state + 2); one that kept it left the commit's.
  bool checked = false, all_new = true, all_old = true;
  std::vector<std::uint8_t> bytes;
  for (const TVEZJournalRecord& r : failed.journal.Records) {
    if (r.Kind != TVEZJournalRecordKind::Page ||
        !std::binary_search(failed.session_pages.begin(), failed.session_pages.end(), r.Offset))
      continue;
    checked = true;
    bytes.resize(r.Length);
    if (!file_->ReadBuffer(bytes.data(), r.Length, r.Offset)) return false;
    if (UpdateCrc32(0, bytes.data(), r.Length) != r.NewCrc) all_new = false;
    // The old image but for the state, which the undo moved on.
    constexpr std::size_t kStateEnd = TVEZDiskPageHeaderLayout::kState + 4;
    if (r.OldImage.size() != bytes.size() || bytes.size() < kStateEnd ||
        !std::equal(bytes.begin(), bytes.begin() + TVEZDiskPageHeaderLayout::kState,
                    r.OldImage.begin()) ||
        !std::equal(bytes.begin() + kStateEnd, bytes.end(), r.OldImage.begin() + kStateEnd))
      all_old = false;
  }
  // A commit of new pages alone: the whole of it tells, unless a later
  // commit changed the header since.
  if (!checked) return JournalChangeFinished(failed.journal) || failed.whole_in_file;
  if (all_new || all_old) return all_new;
  // Neither: a later commit (another process's, when nothing held these
  // pages) changed them since. The recovery that ended the journal kept the
  // commit exactly when the file held all of it, as the commit knew when it
  // failed.
  return failed.whole_in_file;
}

// ---------------------------------------------------------------------------
// Locks

bool TVEZDiskPageManager::LockFreeSpaceManager() {
  if (!IsOpened()) throw NotOpened(10459);
  return file_->LockByte(offset_to_locked_bytes_ + TVEZLockedBytes::kFSMByte, 1);
}
bool TVEZDiskPageManager::UnlockFreeSpaceManager() {
  if (!IsOpened()) throw NotOpened(10459);
  return file_->UnlockByte(offset_to_locked_bytes_ + TVEZLockedBytes::kFSMByte, 1);
}
bool TVEZDiskPageManager::LockTables() {
  if (!IsOpened()) throw NotOpened(10459);
  return file_->LockByte(offset_to_locked_bytes_ + TVEZLockedBytes::kTablesByte, 1);
}
bool TVEZDiskPageManager::UnlockTables() {
  if (!IsOpened()) throw NotOpened(10459);
  return file_->UnlockByte(offset_to_locked_bytes_ + TVEZLockedBytes::kTablesByte, 1);
}

bool TVEZDiskPageManager::LockDBHeader() {
  if (!IsOpened()) throw NotOpened(10459);
  if (lock_db_header_count_ > 0) {
    lock_db_header_count_ = CheckedAdd(lock_db_header_count_, 1);
    return true;
  }
  if (!file_->LockByte(offset_to_locked_bytes_ + TVEZLockedBytes::kDBHeaderByte, 1)) return false;
  lock_db_header_count_ = 1;
  // Whoever held the lock before may have died in the middle of a change.
  try {
    RecoverWhileLocked();
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  return true;
}

void TVEZDiskPageManager::WaitForDBHeaderLock(std::int32_t lock_error) {
  if (!RetryCall(kHeaderLockTries, kHeaderLockDelayMs, [&] { return LockDBHeader(); }))
    throw EVEZException(lock_error, "Database is locked");
}

bool TVEZDiskPageManager::UnlockDBHeader() {
  if (lock_db_header_count_ <= 0 || !IsOpened()) return false;
  if (--lock_db_header_count_ > 0) return true;
  try {
    return file_->UnlockByte(offset_to_locked_bytes_ + TVEZLockedBytes::kDBHeaderByte, 1);
  } catch (const EVEZException&) {
    // Called on failure paths too; a lock the system cannot release goes
    // with the handle.
    return false;
  }
}

bool TVEZDiskPageManager::LockLastObjectID() {
  if (!IsOpened()) throw NotOpened(10459);
  return file_->LockByte(offset_to_last_object_id_, 1);
}
bool TVEZDiskPageManager::UnlockLastObjectID() {
  if (!IsOpened()) throw NotOpened(10459);
  return file_->UnlockByte(offset_to_last_object_id_, 1);
}

bool TVEZDiskPageManager::LockPageByte(std::int32_t page_no, std::uint16_t offset) {
  if (!IsOpened()) throw NotOpened(10459);
  return file_->LockByte(GetPageOffset(page_no) + offset, 1);
}
bool TVEZDiskPageManager::UnlockPageByte(std::int32_t page_no, std::uint16_t offset) {
  if (!IsOpened()) throw NotOpened(10459);
  return file_->UnlockByte(GetPageOffset(page_no) + offset, 1);
}
bool TVEZDiskPageManager::IsPageByteLocked(std::int32_t page_no, std::uint16_t offset) {
  if (!IsOpened()) throw NotOpened(10459);
  return file_->IsByteLocked(GetPageOffset(page_no) + offset);
}
bool TVEZDiskPageManager::IsPageRegionLocked(std::int32_t page_no, std::uint16_t offset,
                                             std::uint16_t count) {
  if (!IsOpened()) throw NotOpened(10459);
  return file_->IsRegionLocked(GetPageOffset(page_no) + offset, count);
}

// ---------------------------------------------------------------------------
// Object ids

void TVEZDiskPageManager::InitObjectID(std::int32_t /*try_count*/, std::int32_t /*delay_ms*/) {
  if (!RetryCall(kHeaderLockTries, kHeaderLockDelayMs, [&] { return LockLastObjectID(); })) return;
  try {
    if (file_->AccessMode() == amReadWrite) {
      std::uint8_t raw[4] = {};
      file_->WriteBuffer(raw, 4, offset_to_last_object_id_, 30406);
    }
  } catch (...) {
    UnlockLastObjectID();
    throw;
  }
  UnlockLastObjectID();
}

std::int32_t TVEZDiskPageManager::GetNextObjectID(std::int32_t /*try_count*/,
                                                  std::int32_t /*delay_ms*/, std::int32_t count) {
  if (!IsOpened()) throw NotOpened(30399);
  if (!RetryCall(kHeaderLockTries, kHeaderLockDelayMs, [&] { return LockLastObjectID(); }))
    throw EVEZException(30401, "Cannot get NextObjectID. File area is Locked.");
  std::int32_t id;
  try {
    std::uint8_t raw[4];
    file_->ReadBuffer(raw, 4, offset_to_last_object_id_, 30400);
    id = CheckedAdd(GetLE<std::int32_t>(raw), 1);
    if (file_->AccessMode() == amReadWrite) {
      PutLE<std::int32_t>(raw, CheckedAdd(id, std::max(count, 1) - 1));
      // Journaled like an allocation: behind a header found further into the
      // file the id may straddle a sector, and a torn write is then undone.
      RunAsSmallChange(30401, [&] { FileWrite(raw, 4, offset_to_last_object_id_, 30404); });
    } else {
      // A read-only process cannot record the id; a random offset makes a
      // clash with another read-only process unlikely.
      id = CheckedAdd(id, platform::Random(10000));
    }
  } catch (...) {
    UnlockLastObjectID();
    throw;
  }
  UnlockLastObjectID();
  return id;
}

// ---------------------------------------------------------------------------
// File size

void TVEZDiskPageManager::ExtendFile(std::int32_t page_count) {
  if (page_count < 1) return;
  const std::int32_t total = CheckedAdd(header_.TotalPageCount, page_count);
  const std::int64_t current_end = GetPageOffset(header_.TotalPageCount);
  // A tail left by a cut-off shrink or a failed growth is dropped first, so
  // new pages read as zeros whatever the file held there. Only a tail whose
  // every page shows it holds nothing goes: one past a header whose count
  // damage lowered holds live pages, which a repair finds.
  const std::int64_t size = file_->GetSize();
  if (size > current_end) {
    const std::int32_t refused = PageHeldInTail(size);
    if (refused >= 0)
      throw EVEZException(
          30433,
          "Cannot grow the database file '%s': it holds pages past the %d its "
          "header counts, and page %d of them may hold data. The database needs "
          "repair (RepairDatabase).",
          {platform::FileNameText(file_->FileName()), header_.TotalPageCount, refused});
    file_->SetSize(current_end);
  }
  // The space is taken now: a full disk fails the growth, never a later
  // write into the new pages.
  file_->Grow(std::min(size, current_end), GetPageOffset(total));
  header_.TotalPageCount = total;
  if (capture_) {
    capture_->current_size = GetPageOffset(total);
    capture_->tail_free_from = -1;
  }
}

std::int64_t TVEZDiskPageManager::TailFoundFreeFrom(std::int64_t size) const {
  if (!capture_ || capture_->tail_free_from < 0 || capture_->tail_free_size != size) return size;
  return std::min(size, GetPageOffset(std::max(capture_->tail_free_from, header_.TotalPageCount)));
}

void TVEZDiskPageManager::NoteTailFree(std::int64_t size) {
  if (!capture_) return;
  capture_->tail_free_from = header_.TotalPageCount;
  capture_->tail_free_size = size;
}

std::int32_t TVEZDiskPageManager::PagesHoldingNothingAtEnd(std::int32_t page_count) {
  assert(free_space_manager_ && page_count >= 0 && page_count <= header_.TotalPageCount);
  const std::int32_t total = header_.TotalPageCount;
  const std::int32_t first_cut = total - page_count;
  const auto page_size = static_cast<std::size_t>(PageSize());
  std::vector<std::uint8_t> run;
  // Read a run at a time from the file's end: a cut stopped by a page that
  // may hold anything reads little more than the cut.
  for (std::int32_t end = total; end > first_cut;) {
    const auto count =
        static_cast<std::int32_t>(std::min<std::int64_t>(kPagesPerStateRun, end - first_cut));
    const std::int32_t first = end - count;
    const std::vector<bool> read = ReadPagesForExit(first, count, run);
    for (std::int32_t i = count - 1; i >= 0; --i) {
      const auto at = static_cast<std::size_t>(i);
      if (!PageMayGo(first + i, read[at] ? run.data() + at * page_size : nullptr, PageExit::kCut))
        return total - first - i - 1;
    }
    end = first;
  }
  return page_count;
}

std::int32_t TVEZDiskPageManager::TruncateFile(std::int32_t page_count) {
  if (page_count < 1 || page_count > header_.TotalPageCount || !free_space_manager_) return 0;
  // The cut drops the tail past the header's count as well: none at all when
  // a page there may hold anything (damage lowered the count under it).
  const std::int64_t file_size = file_->GetSize();
  if (PageHeldInTail(file_size) >= 0) return 0;
  // A damaged map, or a damaged last used page, may call a table's page
  // free: the cut stops at the last page that shows it may hold anything.
  page_count = PagesHoldingNothingAtEnd(page_count);
  // A map whose companion was cut would be searched past the file's end.
  while (page_count > 0 &&
         free_space_manager_->IsSystemPage(header_.TotalPageCount - page_count - 1))
    --page_count;
  if (page_count < 1) return 0;
  header_.TotalPageCount -= page_count;
  // Header first: a crash before the cut leaves a longer file, which opens.
  WriteDBHeader(true);
  const std::int64_t size = GetPageOffset(header_.TotalPageCount);
  if (capture_) {
    // Cut once the change is complete and its journal invalidated.
    if (capture_->pending_truncate < 0 || size < capture_->pending_truncate)
      capture_->pending_truncate = size;
    // Every page past the new count was read and holds nothing.
    NoteTailFree(file_size);
    return page_count;
  }
  // A file system may keep the cut and lose an unsynced overwrite: the
  // header that counts only the pages left is on the disk first.
  if (durability_ == TVEZDurability::Full) file_->FlushFileBuffers();
  SyncJournalInvalidation();
  file_->SetSize(size);
  return page_count;
}

void TVEZDiskPageManager::TruncateDatabase() {
  const std::int32_t k = header_.TotalPageCount - 1 - header_.LastUsedPageNo;
  if (k > 0) TruncateFile(k);
}

}  // namespace vez
