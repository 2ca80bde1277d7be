// The database component's maintenance: every operation that changes the
// file's contents as a whole copies each table of the closed database into a
// new file and, in place, renames that file over the old one. The old file
// is never deleted first, so a crash or a failure leaves it whole. A repair
// skips and logs only damage read from the old file; a failed call on either
// file (a read, a write, a lock) or a refusal (a lock another user holds,
// memory) stops every rebuild, as nothing it skipped for that is damage.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZFlagScope.h"
#include "dbengine/api/VEZLocalSession.h"
#include "dbengine/api/VEZNameRegistry.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/api/VEZTableCopy.h"
#include "dbengine/foundation/VEZErrorText.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDatabaseFile.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "dbengine/storage/VEZRollbackJournal.h"
#include "dbengine/storage/VEZTableData.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/os/File.h"
#include "platform/os/FileQueries.h"
#include "platform/ui/EngineUi.h"

namespace vez {

namespace {

constexpr const char* kCrLf = "\r\n";

constexpr const char* kOperationNames[] = {"RepairDatabase", "CompactDatabase", "ChangePassword",
                                           "ChangeDatabaseSettings"};

[[noreturn]] void RaiseFailed(const char* operation, const std::string& reason) {
  throw EVEZException(30456, "Operation %s failed: %s", {operation, reason});
}

// Removes a file this component wrote, and its journal, dropping errors: the
// failure that led here is the one to report.
void DropFile(const std::string& path) noexcept {
  for (const std::string& name : {path, TVEZRollbackJournal::PathFor(path)}) {
    try {
      platform::FileSystem& fs = platform::DefaultFileSystem();
      if (fs.FileExists(name)) fs.DeleteFile(name);
    } catch (...) {
      // Nothing more to do with it.
    }
  }
}

std::int64_t FileSizeOf(const std::string& path) {
  return platform::DefaultFileSystem()
      .OpenFile(path, platform::FileAccess::kRead, platform::FileShare::kDenyNone)
      ->Size();
}

// The file a rebuild writes to: creating it would overwrite a file under the
// name, and a failure deletes it, so only a free name other than the
// database's own is taken.
void CheckNewFile(const char* operation, const std::string& new_file, const std::string& own) {
  if (new_file.empty() || platform::SameFile(new_file, own))
    RaiseFailed(operation, "the new file must not be the database's own file");
  if (platform::DefaultFileSystem().FileExists(new_file))
    RaiseFailed(operation, platform::Format("the file '%s' already exists",
                                            {platform::FileNameText(new_file)}));
}

std::string UniqueTempDatabaseName() {
  static std::atomic<std::uint64_t> counter{0};
  return "TempDatabase" + std::to_string(++counter);
}

// The page manager under an open database; null for one not on a disk
// file.
TVEZDiskPageManager* PageManagerOf(const TVEZDatabase& database) {
  const TVEZDiskDatabaseData* data = DiskDataOf(&database);
  return data != nullptr ? data->DiskPageManager() : nullptr;
}

// The failed system calls on a database's file and its journal, counted
// from when a rebuild starts: a failure after that is the storage failing,
// which a rebuild never ignores, whether the copy logged it, skipped a
// record for it or took it for damage.
class StorageFailures {
 public:
  explicit StorageFailures(const TVEZDatabase& database)
      : FPageManager(PageManagerOf(database)),
        FFileCount(FPageManager != nullptr ? File().FailureCount() : 0),
        FJournalCount(FPageManager != nullptr ? FPageManager->Journal().FailureCount() : 0) {}
  // The first failure's message when one came after the counts were taken;
  // empty when none did.
  std::string Since() const {
    if (FPageManager == nullptr) return {};
    if (File().FailureCount() != FFileCount) return TextOf(File().FirstFailure());
    const TVEZRollbackJournal& journal = FPageManager->Journal();
    if (journal.FailureCount() != FJournalCount) return TextOf(journal.FirstFailure());
    return {};
  }

 private:
  const TVEZDatabaseFile& File() const { return FPageManager->DatabaseFile(); }
  static std::string TextOf(const std::exception_ptr& failure) {
    return failure != nullptr ? MessageOf(failure) : "a call on the file failed";
  }

  TVEZDiskPageManager* FPageManager;
  std::uint64_t FFileCount;
  std::uint64_t FJournalCount;
};

// Whether an error that stopped a table's copy may be damage found in the
// old file's stored bytes, which a repair skips and logs: not when it is a
// lock, a closed file, memory running out or the system's error. A failed
// call on either database file is told by the files' failure counts.
bool MayBeDamage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return !IsCopyRefusal(e);
  } catch (...) {
    return false;
  }
}

// An exclusive handle on a closed database file, so no other database of
// this process nor another process opens it: 30364 when one has it open.
std::unique_ptr<platform::File> HoldExclusively(const std::string& path) {
  try {
    return platform::DefaultFileSystem().OpenFile(path, platform::FileAccess::kReadWrite,
                                                  platform::FileShare::kExclusive);
  } catch (const platform::EOSError& e) {
    throw EVEZException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                        {platform::FileNameText(path), e.ErrorCode(), std::string(e.what())});
  }
}

// A handle keeping the open database's exclusive hold on its file after the
// database closes; null when it has no exclusive handle with a descriptor.
std::unique_ptr<platform::File> KeepHold(const TVEZDatabase& database) {
  const TVEZDiskDatabaseData* data = DiskDataOf(&database);
  if (data == nullptr || data->DiskPageManager() == nullptr) return nullptr;
  const TVEZDatabaseFile& file = data->DiskPageManager()->DatabaseFile();
  if (file.ShareMode() != smExclusive || file.Handle() == nullptr ||
      file.Handle()->Descriptor() < 0)
    return nullptr;
  return platform::DuplicateFile(*file.Handle());
}

// The files whole-file rebuilds of this process are writing. A rebuild
// copies table by table, each copy opening the new file by its name: such
// an open must not settle leftovers copied so far, beside the tables of
// theirs not yet copied.
TVEZNameRegistry& RebuildTargets() {
  static auto* names = new TVEZNameRegistry;
  return *names;
}

// The source table's rebuild mark, read as it opened.
TVEZRebuildState RebuildStateOf(TVEZTable& table) {
  const TVEZCursor* cursor = table.Handle();
  const TVEZTableData* data = cursor != nullptr ? cursor->TableData() : nullptr;
  return data != nullptr ? data->RebuildState() : TVEZRebuildState::None;
}

// Gives the copied table its source's rebuild mark, so the new file's next
// open settles it as the old file's would have.
void CarryRebuildState(const std::string& session_name, const std::string& database_name,
                       const std::string& table_name, TVEZRebuildState state) {
  if (state == TVEZRebuildState::None) return;
  TVEZTable copy;
  copy.SetSessionName(session_name);
  copy.SetDatabaseName(database_name);
  copy.SetTableName(table_name);
  SetRebuildMark(copy, state);
}

// 30364 for a file whose open was refused the single-user mark (a lock of
// its connection bytes another user holds) and so reads only.
[[noreturn]] void RaiseMarkRefused(const std::string& path) {
  throw EVEZException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                      {platform::FileNameText(path), platform::kSharingViolation,
                       "a lock of the file's connections was refused"});
}

const char* WaitTextOf(int operation) {
  static constexpr const char* kTexts[] = {"Repairing Database...", "Compacting Database...",
                                           "Changing Database Password...",
                                           "Changing Database Settings..."};
  return kTexts[operation];
}

}  // namespace

// ---- Events and the wait window.

void TVEZDatabase::MaintenanceBefore(Maintenance operation) {
  const TVEZNotifyEvent* events[] = {&BeforeRepair, &BeforeCompact, &BeforeChangePassword,
                                     &BeforeChangeDatabaseSettings};
  const auto index = static_cast<int>(operation);
  if (*events[index]) {
    (*events[index])(*this);
    return;
  }
  if (FSilentMode) return;
  platform::EngineUi& ui = platform::CurrentEngineUi();
  frmWait = ui.OpenWaitWindow(WaitTextOf(index));
  // A repair usually runs as a file opens: the user sees at once why.
  if (operation == Maintenance::kRepair) {
    frmWait->MakeVisible();
    ui.ProcessEvents();
  }
}

void TVEZDatabase::MaintenanceProgress(Maintenance operation, int percent_done, bool& cont) {
  const TVEZProgressEvent* events[] = {&OnRepairProgress, &OnCompactProgress,
                                       &OnChangePasswordProgress,
                                       &OnChangeDatabaseSettingsProgress};
  const TVEZProgressEvent& event = *events[static_cast<int>(operation)];
  if (event) {
    event(*this, percent_done, cont);
    return;
  }
  if (FSilentMode || !frmWait) return;
  frmWait->SetPercent(percent_done);
  if (operation == Maintenance::kRepair) frmWait->MakeVisible();
  platform::CurrentEngineUi().ProcessEvents();
  cont = !frmWait->AbortRequested();
}

void TVEZDatabase::MaintenanceAfter(Maintenance operation) {
  const TVEZNotifyEvent* events[] = {&AfterRepair, &AfterCompact, &AfterChangePassword,
                                     &AfterChangeDatabaseSettings};
  const TVEZNotifyEvent& event = *events[static_cast<int>(operation)];
  if (event) {
    event(*this);
    return;
  }
  frmWait.reset();
}

// ---- The rebuild.

bool TVEZDatabase::IsRebuildTarget(const std::string& file) {
  return RebuildTargets().Any(
      [&](const std::string& target) { return SameDatabaseFile(target, file); });
}

void TVEZDatabase::CheckOpenedAlone() const {
  TVEZDiskDatabaseData* data = DiskDataOf(this);
  if (data == nullptr || data->DiskPageManager() == nullptr) return;
  const TVEZDatabaseFile& file = data->DiskPageManager()->DatabaseFile();
  if (file.AccessMode() == amReadOnly) return;
  // An open for writing that reads only did not get the file's single-user
  // mark: a lock of it was refused, so another connection may hold the file.
  if (data->ReadOnly()) RaiseMarkRefused(FDatabaseFileName);
  if (!FAcquiredHandle && file.ShareMode() == smExclusive && data->SessionList().size() == 1)
    return;
  throw EVEZException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                      {platform::FileNameText(FDatabaseFileName), platform::kSharingViolation,
                       "the file is in use by another database of this process"});
}

bool TVEZDatabase::RebuildDatabaseFile(
    const std::string& new_database_file_name, std::string& log, bool ignore_errors,
    const std::string& new_password, TVEZCryptoAlgorithm new_crypto_algorithm,
    std::int32_t new_page_size, std::int32_t new_page_count_in_extent,
    std::int32_t new_max_connections, const std::function<void()>& on_before,
    const std::function<void(int percent_done, bool& cont)>& on_progress,
    const std::function<void()>& on_after) {
  CheckDatabaseName();
  AttachSession(true);
  CheckInactive();
  const bool saved_exclusive = FExclusive;
  const bool saved_read_only = FReadOnly;
  const bool saved_silent = FSilentMode;
  log.clear();
  if (on_before) on_before();
  std::unique_ptr<TVEZDatabase> new_database;
  struct Finally {
    TVEZDatabase& self;
    std::unique_ptr<TVEZDatabase>& new_database;
    bool exclusive, read_only, silent;
    const std::function<void()>& on_after;
    ~Finally() {
      new_database.reset();
      self.FExclusive = exclusive;
      self.FReadOnly = read_only;
      self.FSilentMode = silent;
      if (!on_after) return;
      try {
        on_after();
      } catch (...) {
        platform::ReportCurrentException();
      }
    }
  } finally{*this, new_database, saved_exclusive, saved_read_only, saved_silent, on_after};
  auto progress = [&](int percent, bool& cont) {
    if (on_progress) on_progress(percent, cont);
  };

  // The new file is about as large as the old one, and both exist until
  // the end.
  platform::FileSystem& fs = platform::DefaultFileSystem();
  const std::int64_t needed = FileSizeOf(FDatabaseFileName);
  if (fs.FreeSpace(platform::DirectoryOf(new_database_file_name)) < needed)
    throw EVEZException(20303,
                        "There is not enough free space on drive to perform required operation "
                        "with the database file.");

  // No open settles what the new file holds while it is written: it gets
  // exactly the old file's tables, each with its rows and rebuild mark, so
  // its next open settles them as the old file's would have. The old file
  // is settled only as far as its own opens settle it; what they leave
  // (leftovers no open can settle yet, an earlier build's old copies) is
  // copied as it is.
  const TVEZNameRegistry::TScope target(RebuildTargets(), new_database_file_name);
  try {
    new_database = std::make_unique<TVEZDatabase>();
    new_database->SetSessionName(FSessionName);
    new_database->SetDatabaseName(UniqueTempDatabaseName());
    new_database->SetDatabaseFileName(new_database_file_name);
    new_database->SetPassword(new_password);
    new_database->SetCryptoAlgorithm(new_crypto_algorithm);
    new_database->SetPageSize(new_page_size);
    new_database->SetPageCountInExtent(new_page_count_in_extent);
    new_database->SetMaxConnections(new_max_connections);
    // Nothing names the new file until it is complete: it is written
    // without per-commit syncs and synced once at the end.
    new_database->SetDurability(TVEZDurability::Off);
    new_database->SetSilentMode(true);
    new_database->CreateDatabase();
    new_database->Open();
    // A new file that reads only would take no table and no row: each
    // copy's failure would be taken for damage of the old file.
    if (new_database->ReadOnly()) RaiseMarkRefused(new_database_file_name);
  } catch (...) {
    log = platform::Format("Create database error: '%s'", {MessageOf(std::current_exception())});
    if (!ignore_errors || FRaiseUnmadeFile) throw EVEZException(30449, log);
    return false;
  }

  // Exclusively for reading and writing, whatever an earlier open found: a
  // file another user has open, or opens meanwhile, would lose that user's
  // later changes with the old file. Only a file nobody may write is read
  // without holding it. It stays open between the tables' copies: another
  // open would settle it afresh, between two of them.
  TVEZFlagScope keep_connection(FKeepConnection, true);
  FExclusive = true;
  FReadOnly = false;
  FSilentMode = true;
  try {
    Open();
  } catch (...) {
    FSilentMode = saved_silent;
    throw;
  }
  FSilentMode = saved_silent;
  bool aborted = false;
  std::unique_ptr<platform::File> held;
  try {
    CheckOpenedAlone();
    // Taken once both files are open: the open of either raises its own
    // failures.
    const StorageFailures source_failures(*this);
    const StorageFailures new_failures(*new_database);
    FHandle->SetSuppressDBHeaderErrors(true);
    // An unreadable list raises: an empty one would make an empty file that
    // replaces the old one.
    std::vector<std::string> tables;
    GetTablesList(tables);
    const auto count = static_cast<std::int64_t>(tables.size());
    for (std::int64_t i = 0; i < count && !aborted; ++i) {
      const std::string& table_name = tables[static_cast<std::size_t>(i)];
      bool failed = false;
      bool damage = false;
      std::string error;
      // A copy without its mark would be settled otherwise than the table
      // it copies: that is never ignored.
      std::string mark_failure;
      try {
        TVEZTable table;
        table.SetSessionName(FSessionName);
        table.SetDatabaseName(FDatabaseName);
        table.SetTableName(table_name);
        // A table being rebuilt is copied too, with its mark.
        TVEZRebuildAccess::Grant(table);
        if (ignore_errors) table.RepairTable();
        table.Open();
        const TVEZRebuildState state = RebuildStateOf(table);
        table.Close();
        table.OnCopyProgress = [&](platform::DataSet&, int percent, bool& cont) {
          progress(percent, cont);
        };
        table.BeforeCopy = [](platform::DataSet&) {};
        table.AfterCopy = [](platform::DataSet&) {};
        bool cont = true;
        table.CopyTable(table_name, log, cont, new_database_file_name, new_password, ignore_errors,
                        false, true, static_cast<int>(i * 100 / count),
                        static_cast<int>((i + 1) * 100 / count));
        aborted = !cont;
        if (!aborted && state != TVEZRebuildState::None && new_database->TableExists(table_name)) {
          try {
            CarryRebuildState(FSessionName, new_database->DatabaseName(), table_name, state);
          } catch (...) {
            mark_failure = MessageOf(std::current_exception());
          }
        }
      } catch (...) {
        failed = true;
        damage = MayBeDamage(std::current_exception());
        error = MessageOf(std::current_exception());
      }
      // Damage found in the old file's tables may be ignored; a failed read,
      // write or lock call of either file never, though the copy may have
      // logged it and gone on without the rows or values it would not give.
      std::string storage_failure = mark_failure;
      if (storage_failure.empty()) storage_failure = new_failures.Since();
      if (storage_failure.empty()) storage_failure = source_failures.Since();
      if (!failed && storage_failure.empty()) continue;
      const std::string text =
          platform::Format("Problem occured while copying table '%s': '%s'",
                           {table_name, storage_failure.empty() ? error : storage_failure});
      if (!ignore_errors || !storage_failure.empty() || !damage) throw EVEZException(20199, text);
      log += text;
      log += kCrLf;
    }
    // Handed on from the exclusive open to the hold without a gap: between
    // a close and a new open another user could get in, write and leave.
    if (FHoldFileAfterRebuild) held = KeepHold(*this);
  } catch (...) {
    try {
      FHandle->SetSuppressDBHeaderErrors(false);
      Close();
    } catch (...) {
      // The copy's error is the one to report.
    }
    throw;
  }
  FHandle->SetSuppressDBHeaderErrors(false);
  Close();
  if (FHoldFileAfterRebuild)
    FRebuiltFileHold = held != nullptr ? std::move(held) : HoldExclusively(FDatabaseFileName);

  bool cont = true;
  progress(100, cont);
  new_database->Close();
  new_database->TruncateDatabase();
  // An aborted rebuild holds only part of the tables, whatever errors were
  // to be ignored.
  if (aborted) return false;
  fs.OpenFile(new_database_file_name, platform::FileAccess::kReadWrite,
              platform::FileShare::kExclusive)
      ->Sync();
  fs.SyncFolder(platform::DirectoryOf(new_database_file_name));
  return ignore_errors || log.empty();
}

bool TVEZDatabase::Rebuild(const std::string& new_database_file_name, std::string& log,
                           bool ignore_errors, const std::string& new_password,
                           TVEZCryptoAlgorithm new_crypto_algorithm, std::int32_t new_page_size,
                           std::int32_t new_page_count_in_extent, std::int32_t new_max_connections,
                           Maintenance operation) {
  return RebuildDatabaseFile(
      new_database_file_name, log, ignore_errors, new_password, new_crypto_algorithm, new_page_size,
      new_page_count_in_extent, new_max_connections,
      [this, operation] { MaintenanceBefore(operation); },
      [this, operation](int percent, bool& cont) { MaintenanceProgress(operation, percent, cont); },
      [this, operation] { MaintenanceAfter(operation); });
}

bool TVEZDatabase::RebuildInPlace(std::string& log, bool ignore_errors,
                                  const std::string& new_password,
                                  TVEZCryptoAlgorithm new_crypto_algorithm,
                                  std::int32_t new_page_size, std::int32_t new_page_count_in_extent,
                                  std::int32_t new_max_connections, Maintenance operation) {
  CheckDatabaseName();
  AttachSession(true);
  CheckInactive();
  // A file the user made read-only is not replaced behind his back.
  if (platform::QueryFileWritability(FDatabaseFileName) != platform::FileWritability::kWritable)
    RaiseFailed(kOperationNames[static_cast<int>(operation)], "the database file is read-only");
  const std::string tmp = FDatabaseFileName + ".tmp";
  // A ".tmp" file is what an interrupted maintenance left behind.
  DropFile(tmp);
  TVEZFlagScope hold(FHoldFileAfterRebuild, true);
  struct Release {
    std::unique_ptr<platform::File>& held;
    ~Release() { held.reset(); }
  } release{FRebuiltFileHold};
  try {
    if (!Rebuild(tmp, log, ignore_errors, new_password, new_crypto_algorithm, new_page_size,
                 new_page_count_in_extent, new_max_connections, operation)) {
      DropFile(tmp);
      return false;
    }
    platform::FileSystem& fs = platform::DefaultFileSystem();
    // The old file was closed cleanly: its journal holds nothing to apply,
    // and must never be applied to the new file.
    DropFile(TVEZRollbackJournal::PathFor(FDatabaseFileName));
    DropFile(TVEZRollbackJournal::PathFor(tmp));
    fs.ReplaceFile(tmp, FDatabaseFileName);
  } catch (const EVEZException&) {
    DropFile(tmp);
    throw;
  } catch (const platform::Exception& e) {
    DropFile(tmp);
    RaiseFailed(kOperationNames[static_cast<int>(operation)], e.what());
  } catch (...) {
    DropFile(tmp);
    throw;
  }
  try {
    platform::DefaultFileSystem().SyncFolder(platform::DirectoryOf(FDatabaseFileName));
  } catch (const EVEZException&) {
    throw;
  } catch (const platform::Exception& e) {
    // The new file is in place; only its name's durability is in doubt.
    RaiseFailed("SyncFolder", e.what());
  }
  return true;
}

// ---- Operations.

bool TVEZDatabase::CompactDatabase(const std::string& new_database_file_name) {
  CheckDatabaseName();
  AttachSession(true);
  CheckInactiveOrClose();
  Open();
  Close();
  CheckNewFile("CompactDatabase", new_database_file_name, FDatabaseFileName);
  std::string log;
  bool ok = false;
  try {
    ok = Rebuild(new_database_file_name, log, false, FPassword, FCryptoAlgorithm, FPageSize,
                 FPageCountInExtent, FMaxConnections, Maintenance::kCompact);
  } catch (...) {
    DropFile(new_database_file_name);
    throw;
  }
  if (!ok) {
    DropFile(new_database_file_name);
    RaiseFailed("CompactDatabase", log);
  }
  return true;
}

bool TVEZDatabase::CompactDatabase() {
  CheckDatabaseName();
  AttachSession(true);
  CheckInactiveOrClose();
  Open();
  Close();
  std::string log;
  if (!RebuildInPlace(log, false, FPassword, FCryptoAlgorithm, FPageSize, FPageCountInExtent,
                      FMaxConnections, Maintenance::kCompact))
    RaiseFailed("CompactDatabase", log);
  return true;
}

bool TVEZDatabase::RepairDatabase(const std::string& new_database_file_name, std::string& log) {
  CheckDatabaseName();
  AttachSession(true);
  CheckInactive();
  Open();
  Close();
  CheckNewFile("RepairDatabase", new_database_file_name, FDatabaseFileName);
  bool ok = false;
  try {
    ok = Rebuild(new_database_file_name, log, true, FPassword, FCryptoAlgorithm, FPageSize,
                 FPageCountInExtent, FMaxConnections, Maintenance::kRepair);
  } catch (...) {
    DropFile(new_database_file_name);
    throw;
  }
  if (!ok) DropFile(new_database_file_name);
  return ok;
}

std::string TVEZDatabase::RepairDatabase() {
  std::string log;
  // Its log alone would not tell a file not repaired from one repaired.
  TVEZFlagScope raise_unmade(FRaiseUnmadeFile, true);
  if (!RebuildInPlace(log, true, FPassword, FCryptoAlgorithm, FPageSize, FPageCountInExtent,
                      FMaxConnections, Maintenance::kRepair) &&
      log.empty())
    log = "Unknown error";
  return log;
}

std::string TVEZDatabase::ChangePassword(const std::string& new_password) {
  return ChangePassword(new_password, FCryptoAlgorithm);
}

std::string TVEZDatabase::ChangePassword(const std::string& new_password,
                                         TVEZCryptoAlgorithm new_crypto_algorithm) {
  std::string log;
  if (RebuildInPlace(log, false, new_password, new_crypto_algorithm, FPageSize, FPageCountInExtent,
                     FMaxConnections, Maintenance::kChangePassword)) {
    FPassword = new_password;
    FCryptoAlgorithm = new_crypto_algorithm;
  } else if (log.empty()) {
    log = "Terminated by User.";
  }
  return log;
}

bool TVEZDatabase::ChangeDatabaseSettings(std::string& log, bool ignore_errors,
                                          const std::string& new_password,
                                          TVEZCryptoAlgorithm new_crypto_algorithm,
                                          std::int32_t new_page_size,
                                          std::int32_t new_page_count_in_extent,
                                          std::int32_t new_max_connections) {
  CheckDatabaseName();
  AttachSession(true);
  CheckInactive();
  if (new_max_connections <= 0)
    throw EVEZException(20274, "MaxConnections value must be positive ( >= 0)");
  Open();
  Close();
  if (!RebuildInPlace(log, ignore_errors, new_password, new_crypto_algorithm, new_page_size,
                      new_page_count_in_extent, new_max_connections, Maintenance::kChangeSettings))
    return false;
  FPassword = new_password;
  FCryptoAlgorithm = new_crypto_algorithm;
  FPageSize = new_page_size;
  FPageCountInExtent = new_page_count_in_extent;
  FMaxConnections = new_max_connections;
  return true;
}

// ---- File operations.

void TVEZDatabase::TruncateDatabase() {
  CheckDatabaseName();
  AttachSession(true);
  CheckInactive();
  TVEZFlagScope exclusive(FExclusive, true);
  Open();
  try {
    if (auto* local = dynamic_cast<TVEZLocalSession*>(FHandle)) local->TruncateDatabase();
  } catch (...) {
    try {
      Close();
    } catch (...) {
      // The cut's error is the one to report.
    }
    throw;
  }
  Close();
}

void TVEZDatabase::MakeExecutableDatabase(const std::string& exe_stub_file_name,
                                          const std::string& exe_db_file_name) {
  CheckDatabaseName();
  AttachSession(true);
  CheckInactive();
  platform::FileSystem& fs = platform::DefaultFileSystem();
  if (platform::SameFile(exe_db_file_name, FDatabaseFileName) ||
      platform::SameFile(exe_db_file_name, exe_stub_file_name))
    RaiseFailed("MakeExecutableDatabase", "the new file must not be one of its sources");
  try {
    std::unique_ptr<platform::File> out =
        fs.CreateFile(exe_db_file_name, platform::FileShare::kExclusive);
    std::int64_t at = 0;
    std::vector<char> buffer(1 << 20);
    auto append = [&](const std::string& path, platform::FileShare share) {
      std::unique_ptr<platform::File> in = fs.OpenFile(path, platform::FileAccess::kRead, share);
      for (std::int64_t from = 0;;) {
        const std::size_t got = in->ReadPartialAt(from, buffer.data(), buffer.size());
        if (got == 0) break;
        out->WriteAt(at, buffer.data(), got);
        from += static_cast<std::int64_t>(got);
        at += static_cast<std::int64_t>(got);
      }
    };
    append(exe_stub_file_name, platform::FileShare::kDenyNone);
    append(FDatabaseFileName, platform::FileShare::kDenyWrite);
    out->Sync();
    out->Close();
  } catch (...) {
    DropFile(exe_db_file_name);
    throw;
  }
}

}  // namespace vez
