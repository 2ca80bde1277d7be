#include "dbengine/api/VEZTableCopy.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "dbengine/api/VEZAdvancedDefs.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/api/VEZLocalSession.h"
#include "dbengine/api/VEZNameRegistry.h"
#include "dbengine/api/VEZSession.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/foundation/VEZAssignFieldValue.h"
#include "dbengine/foundation/VEZErrorText.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/storage/VEZBaseRecordManager.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "dbengine/storage/VEZPageManager.h"
#include "dbengine/storage/VEZTableData.h"
#include "platform/core/Collation.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/dataset/Field.h"
#include "platform/os/FileQueries.h"

namespace vez {

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kUnknownTable = "unknown";
constexpr const char* kMemoryDatabase = "MEMORY";

// Whether an error is the storage refusing (a lock, memory, the system, a
// closed database) rather than anything about the record: a copy that skips
// damaged records never skips one for that.
bool IsRefusal(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return IsCopyRefusal(e);
  } catch (...) {
    return true;
  }
}

std::string TableNameOf(const platform::Component* component) {
  const auto* table = dynamic_cast<const TVEZTable*>(component);
  return table != nullptr ? table->TableName() : kUnknownTable;
}

// Puts the source back on its record however the copy ends. A source that
// cannot go back had its records copied all the same, so that never raises.
class BookmarkReturn {
 public:
  explicit BookmarkReturn(platform::DataSet& dataset)
      : FDataSet(dataset), FBookmark(dataset.GetBookmark()) {}
  ~BookmarkReturn() {
    try {
      if (!FBookmark.empty() && FDataSet.Active() && FDataSet.BookmarkValid(FBookmark))
        FDataSet.GotoBookmark(FBookmark);
    } catch (...) {
      // The records are copied; only the position is lost.
    }
  }
  BookmarkReturn(const BookmarkReturn&) = delete;
  BookmarkReturn& operator=(const BookmarkReturn&) = delete;

 private:
  platform::DataSet& FDataSet;
  platform::TBookmark FBookmark;
};

// The source column's destination: by object id through the source
// table's requested structure, else by name.
platform::Field* DestinationField(platform::DataSet& source, int source_position,
                                  platform::Field& source_field, platform::DataSet& dest,
                                  bool match_by_object_id) {
  auto* source_table = dynamic_cast<TVEZTable*>(&source);
  if (match_by_object_id && source_table != nullptr && dynamic_cast<TVEZTable*>(&dest) &&
      source_position >= 0 && source_position < source_table->AdvFieldDefs().Count()) {
    const std::int32_t id = source_table->AdvFieldDefs().GetDef(source_position)->ObjectID;
    TVEZAdvFieldDefs& wanted = source_table->RestructureFieldDefs();
    for (std::int32_t j = 0; id >= 0 && j < wanted.Count(); ++j) {
      if (wanted.GetDef(j)->ObjectID != id) continue;
      if (j < dest.FieldCount()) return &dest.Fields(j);
      break;
    }
  }
  return dest.FindField(source_field.FieldName());
}

int PositionOf(const platform::DataSet& dataset, const platform::Field& field) {
  for (int i = 0; i < dataset.FieldCount(); ++i)
    if (&dataset.Fields(i) == &field) return i;
  return -1;
}

bool IsHexText(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// "{8-4-4-4-12}" with hex digits.
bool IsGuidText(std::string_view text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  const std::string_view body = text.substr(1, 36);
  for (const std::size_t dash : {8u, 13u, 18u, 23u})
    if (body[dash] != '-') return false;
  return IsHexText(body.substr(0, 8)) && IsHexText(body.substr(9, 4)) &&
         IsHexText(body.substr(14, 4)) && IsHexText(body.substr(19, 4)) &&
         IsHexText(body.substr(24, 12));
}

// Old-copy names of the restructures under way in this process: an open of
// their database meanwhile must not take them for a crashed one's. Never
// freed, so a restructure ending during exit finds them.
TVEZNameRegistry& LiveRestructures() {
  static auto* names = new TVEZNameRegistry;
  return *names;
}

bool IsLiveRestructure(const std::string& leftover) {
  return LiveRestructures().Contains(leftover);
}

// Keeps the table's database open for the scope (a database without a kept
// connection closes whenever its last dataset lets go of it), so its
// connection marks the file as in use until the restructure is over.
class HeldDatabase {
 public:
  static constexpr int kFlag = 12;
  explicit HeldDatabase(TVEZDataSet& dataset) : FDataSet(dataset) {
    FDataSet.SetDBFlag(kFlag, true);
  }
  ~HeldDatabase() {
    try {
      FDataSet.SetDBFlag(kFlag, false);
    } catch (...) {
      // The restructure's own outcome is the one to report.
    }
  }
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;

 private:
  TVEZDataSet& FDataSet;
};

constexpr std::size_t kGuidTextLength = 38;

// "Runs" of "OLD_Runs_{GUID}".
std::string TableOfLeftover(const std::string& leftover) {
  return leftover.substr(4, leftover.size() - 4 - 1 - kGuidTextLength);
}

// A table opened as the open that settles a rebuild does: a table marked as
// being rebuilt opens too.
std::unique_ptr<TVEZTable> SettlingTable(TVEZDatabase& database, const std::string& name) {
  auto table = std::make_unique<TVEZTable>();
  if (database.Session() != nullptr) table->SetSessionName(database.Session()->SessionName());
  table->SetDatabaseName(database.DatabaseName());
  table->SetTableName(name);
  TVEZRebuildAccess::Grant(*table);
  return table;
}

// What an open of the table finds: its id (the order tables were made in),
// its rebuild mark, its stored record count and its table state, which every
// record added, changed or deleted raises by one from 0 at its creation.
struct StoredTable {
  std::int32_t id = 0;
  TVEZRebuildState rebuild = TVEZRebuildState::None;
  std::int64_t records = 0;
  std::int64_t changes = 0;
};

StoredTable StoredTableOf(TVEZTable& table) {
  table.Open();
  StoredTable stored;
  // Counting loads the counters from the file.
  stored.records = table.RecordCount();
  const TVEZTableData* data = table.Handle() != nullptr ? table.Handle()->TableData() : nullptr;
  if (data != nullptr) {
    stored.rebuild = data->RebuildState();
    if (data->RecordManager() != nullptr) stored.changes = data->RecordManager()->TableState;
    if (const auto* disk = dynamic_cast<const TVEZDiskTableData*>(data))
      stored.id = disk->TableID();
  }
  table.Close();
  return stored;
}

// Drops the rebuilt mark of a table no old copy is left of, so its stored
// form is the one every table has. One left (a failed write) is harmless.
void ForgetRebuild(TVEZTable& table) noexcept {
  try {
    SetRebuildMark(table, TVEZRebuildState::None, TVEZRebuildState::Rebuilt);
  } catch (...) {
    // The rebuilt mark only tells an old copy's fate, and none is left.
  }
}

bool HasLeftoverOf(TVEZDatabase& database, const std::string& name) {
  const std::vector<std::string> leftovers = RestructureLeftoverTables(database);
  return std::any_of(leftovers.begin(), leftovers.end(), [&](const std::string& leftover) {
    return platform::AnsiSameText(TableOfLeftover(leftover), name);
  });
}

// Whether the table under the name stands and its old copy goes. The rebuild
// mark, written in the commits that create the new table and that hold its
// last rows, says so; a table without the mark was rebuilt by an earlier
// build, which copied every row in one commit: it stands when it has seen
// as many row changes as the old copy holds rows.
bool RebuiltTableStands(const StoredTable& current, const StoredTable& old_copy) {
  switch (current.rebuild) {
    case TVEZRebuildState::Rebuilt:
      return true;
    case TVEZRebuildState::Rebuilding:
      return false;
    case TVEZRebuildState::None:
      break;
  }
  return std::max(current.records, current.changes) >= old_copy.records;
}

// Puts one table whose restructures were cut short back in order. A copy
// marked as being rebuilt holds part of a table only and goes first; then the
// old copies, newest first: a copy goes when the table under the name stands,
// else it takes the name back (the table under it, partly built, goes).
void SettleTable(TVEZDatabase& database, const std::string& name,
                 const std::vector<std::string>& copies) {
  std::vector<std::pair<StoredTable, std::string>> ordered;
  for (const std::string& copy : copies) {
    std::unique_ptr<TVEZTable> table = SettlingTable(database, copy);
    const StoredTable stored = StoredTableOf(*table);
    if (stored.rebuild == TVEZRebuildState::Rebuilding)
      table->DeleteTable();
    else
      ordered.emplace_back(stored, copy);
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first.id > b.first.id; });
  // Several old copies beside an unmarked table or without one come from an
  // earlier build, whose rows since cannot be told from a copy's: they stay,
  // as that build left them, and the settle says why.
  const auto several_unmarked = [&] {
    throw EVEZException(20253,
                        "Several old copies of table '%s' are left beside a table without a "
                        "rebuild mark, or none: which holds the rows cannot be told, so they stay",
                        {name});
  };
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const auto& [old_stored, copy] = ordered[i];
    const bool others_left = i + 1 < ordered.size();
    std::unique_ptr<TVEZTable> old_copy = SettlingTable(database, copy);
    if (database.TableExists(name)) {
      std::unique_ptr<TVEZTable> current = SettlingTable(database, name);
      const StoredTable stored = StoredTableOf(*current);
      if (others_left && stored.rebuild == TVEZRebuildState::None) several_unmarked();
      if (RebuiltTableStands(stored, old_stored)) {
        old_copy->DeleteTable();
        continue;
      }
      if (TVEZDiskDatabaseData* disk = DiskDataOf(&database)) {
        // Both names change in one commit of the catalogue, so a failure
        // leaves the name to one of the two tables, never to none. The
        // partly built one goes next; one that cannot go stays, reported.
        const std::string aside = MakeUniqueName("OLD_" + name + "_");
        disk->SetAsideAndRenameInList(name, aside, copy, name);
        SettlingTable(database, aside)->DeleteTable();
        continue;
      }
      current->DeleteTable();
    } else if (others_left && old_stored.rebuild == TVEZRebuildState::None) {
      several_unmarked();
    }
    old_copy->RenameTable(name);
  }
  // No old copy is left: the table is an ordinary one again.
  if (database.TableExists(name)) ForgetRebuild(*SettlingTable(database, name));
}

// Names whose undone restructure could not put them back (a lock held past
// the wait, a write refused): this process's next open of such a table puts
// the old copy's name back, as soon as the catalogue can be written.
class PendingNames {
 public:
  static PendingNames& Of() {
    static auto* names = new PendingNames;
    return *names;
  }
  void Note(const std::string& file, const std::string& name, const std::string& old_copy) {
    std::lock_guard<std::mutex> lock(FLock);
    FNames.push_back({file, name, old_copy});
  }
  std::optional<std::string> Take(const std::string& file, const std::string& name) {
    std::lock_guard<std::mutex> lock(FLock);
    const auto it = std::find_if(FNames.begin(), FNames.end(), [&](const Entry& e) {
      return e.file == file && platform::AnsiSameText(e.name, name);
    });
    if (it == FNames.end()) return std::nullopt;
    std::string old_copy = it->old_copy;
    FNames.erase(it);
    return old_copy;
  }

 private:
  struct Entry {
    std::string file;
    std::string name;
    std::string old_copy;
  };
  std::mutex FLock;
  std::vector<Entry> FNames;
};

// Tries of the name's return while a lock or a write refuses it.
constexpr int kNameBackTries = 3;

// Gives the old copy its table's name back in one commit of the catalogue
// alone, the table under the name (partly built, marked as being rebuilt) set
// aside under a leftover name, and then deletes that one; one that cannot go
// stays marked, for the next open that settles the file. A commit refused
// every try is noted for this process's next open of the table and raises;
// the file is then unchanged.
void PutNameBack(TVEZDatabase& database, TVEZDiskDatabaseData& disk, const std::string& name,
                 const std::string& old_copy, std::string& log) {
  const std::string aside = MakeUniqueName("OLD_" + name + "_");
  for (int attempt = 1;; ++attempt) {
    try {
      disk.SetAsideAndRenameInList(name, aside, old_copy, name);
      break;
    } catch (...) {
      // A try again after a commit that may stand would rename the names
      // it put back; the note's open finds the old copy gone then.
      if (attempt < kNameBackTries && !IsAnswerSaidOnce(std::current_exception())) continue;
      PendingNames::Of().Note(disk.CanonicalFileName(), name, old_copy);
      throw;
    }
  }
  try {
    std::unique_ptr<TVEZTable> partial = SettlingTable(database, aside);
    if (partial->Exists()) partial->DeleteTable();
  } catch (...) {
    log += platform::Format(
        "Error restructuring table. Cannot delete the partly built table '%s' due to error: %s",
        {aside, MessageOf(std::current_exception())});
    log += kCrLf;
  }
}

// Rows a table copy writes per commit, fewer when their BLOBs pass the byte
// limit: the changed pages of a commit stay in memory until it is written.
constexpr std::int64_t kCopyBlobBytesPerCommit = 4 << 20;

// The rows a copy writes go in batches of a bounded size, one commit each,
// instead of one commit per row, so a long copy holds a bounded number of
// changed pages in memory. The new table's write lock is held across the
// copy so no other session writes it in between; when another session holds
// it already, rows go one commit each as without the batch.
class RowBatch {
 public:
  // source: the dataset whose rows are copied; its BLOB values count
  // towards the bound.
  // whole: a failed row ends the copy and drops the batch, so rows keep no
  // undo of their own.
  RowBatch(TVEZCursor& cursor, platform::DataSet& source, bool whole = false)
      : FCursor(cursor), FWhole(whole) {
    for (int i = 0; i < source.FieldCount(); ++i)
      if (const auto* blob = dynamic_cast<const platform::BlobField*>(&source.Fields(i)))
        FBlobs.push_back(blob);
    // A read lock on the source held across the copy keeps its rows as they
    // were and lets each read go without lock calls of its own.
    if (auto* engine = dynamic_cast<TVEZDataSet*>(&source)) {
      TVEZCursor* reader = engine->Handle();
      if (reader != nullptr && reader->LockTable(ltS, 1, 0, true)) FSource = reader;
    }
    try {
      if (!FCursor.LockTable(ltRW, 1, 0, true)) return;
      FLocked = true;
      FExclusive = FCursor.LockTable(ltXIRW, 1, 0, true);
    } catch (...) {
      // No destructor runs for a batch never made: its locks go here.
      ReleaseLocks();
      throw;
    }
    FCursor.BeginBatchUpdate();
    FOpen = true;
    // Within a transaction the cursor keeps no batch of its own.
    FBatched = FCursor.InBatchUpdate;
    FCursor.UndoWholeBatch = FWhole && FBatched;
    // Its pages come in larger runs from the start.
    if (FBatched)
      if (TVEZTableData* data = FCursor.TableData())
        if (TVEZPageManager* pages = data->PageManager()) pages->ExpectBulkChange();
  }
  // After each row posted: writes the batch once it reaches the bound.
  void RowCopied() {
    for (const platform::BlobField* blob : FBlobs) {
      try {
        FBlobBytes += blob->BlobSize();
      } catch (...) {
        // An unreadable value was not copied either.
      }
    }
    if (++FRows < CopyRowsPerCommit() && FBlobBytes < kCopyBlobBytesPerCommit) return;
    FRows = 0;
    FBlobBytes = 0;
    if (!FOpen) return;
    Apply();
    FCursor.BeginBatchUpdate();
    FOpen = true;
  }
  // Writes the rows so far and ends the batch; raises when they cannot be
  // written: the batch is then cancelled, so the session keeps none of its
  // pages and the file none of its rows.
  void Apply() {
    if (!FOpen) return;
    FOpen = false;
    try {
      FCursor.EndBatchUpdate();
    } catch (...) {
      Drop();
      throw;
    }
  }
  ~RowBatch() {
    FCursor.UndoWholeBatch = false;
    if (FOpen) Drop();
    ReleaseLocks();
  }
  RowBatch(const RowBatch&) = delete;
  RowBatch& operator=(const RowBatch&) = delete;

 private:
  void ReleaseLocks() noexcept {
    try {
      if (FExclusive) FCursor.UnlockTable(ltXIRW, true);
      if (FLocked) FCursor.UnlockTable(ltRW, true);
    } catch (...) {
      // A session's locks go with its connection.
    }
    try {
      if (FSource != nullptr) FSource->UnlockTable(ltS, true);
    } catch (...) {
      // As above.
    }
  }
  // Drops the batch's changes from the session. A cursor whose failed
  // commit ended its batch may have left them there, so they are cancelled
  // through the table then.
  void Drop() noexcept {
    try {
      if (FCursor.InBatchUpdate) {
        FCursor.CancelBatchUpdate();
      } else if (FBatched) {
        if (TVEZTableData* data = FCursor.TableData())
          data->CancelChanges(FCursor.SessionID(), false);
      }
    } catch (...) {
      // Nothing of the batch was stored; the error that ended it is reported.
    }
  }

  TVEZCursor& FCursor;
  const bool FWhole;
  TVEZCursor* FSource = nullptr;
  std::vector<const platform::BlobField*> FBlobs;
  std::int64_t FRows = 0;
  std::int64_t FBlobBytes = 0;
  bool FLocked = false;
  bool FExclusive = false;
  bool FOpen = false;
  bool FBatched = false;
};

}  // namespace

std::int64_t& CopyRowsPerCommit() {
  static std::int64_t rows = 10000;
  return rows;
}

TVEZDiskDatabaseData* DiskDataOf(const TVEZDatabase* database) {
  auto* local = database != nullptr ? dynamic_cast<TVEZLocalSession*>(database->Handle()) : nullptr;
  return local != nullptr ? dynamic_cast<TVEZDiskDatabaseData*>(local->DatabaseData()) : nullptr;
}

void RefuseIfEarlierChangeStands(TVEZDataSet& rows_dataset) {
  // The dataset's own use of its database for the call, which opens it when
  // no other use has.
  constexpr int kFlag = 13;
  const bool set_here = !rows_dataset.DBFlag(kFlag);
  rows_dataset.SetDBFlag(kFlag, true);
  try {
    if (TVEZDatabase* database = rows_dataset.Database()) database->RefuseIfEarlierChangeStands();
  } catch (...) {
    if (set_here) platform::CleanUpKeepingError([&] { rows_dataset.SetDBFlag(kFlag, false); });
    throw;
  }
  if (set_here) rows_dataset.SetDBFlag(kFlag, false);
}

void RaiseAfterFirstStep(const std::string& done, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // A row's answer said once speaks of that row alone: the table made
    // before it is said with it, under the row's own number.
    const std::int32_t number = NativeErrorOf(e);
    if (number == kChangeNotSettled)
      throw EVEZException(kChangeNotSettled,
                          "%s, but its rows were not all copied: the copy stopped at a commit of "
                          "its rows that is not settled, and the settle before the next "
                          "operation decides whether those rows stand: %s",
                          {done, MessageOf(error)});
    if (number == kChangeMadeAllSame)
      throw EVEZException(kChangeMadeAllSame,
                          "%s, but its rows were not all copied: the copy stopped at a commit of "
                          "its rows that failed and stands all the same: %s",
                          {done, MessageOf(error)});
    if (number != kEarlierChangeMade) throw;
  }
  // The refusal's own text would say that nothing was done.
  throw EVEZException(kChangeMadeAllSame,
                      "%s, but its rows were not all copied: the session's change that failed "
                      "earlier and was not settled was found made (its commit kept after a "
                      "sync), and the copy stopped at the next row; the rows copied before "
                      "stay, and the earlier change must not be made again",
                      {done});
}

bool SameDatabaseFile(const std::string& a, const std::string& b) {
  if (platform::AnsiSameText(a, b)) return true;
  try {
    return platform::SameFile(a, b);
  } catch (...) {
    // A path that cannot be resolved names no file the other one does.
    return false;
  }
}

bool SetRebuildMark(TVEZTable& table, TVEZRebuildState state,
                    std::optional<TVEZRebuildState> when) {
  TVEZRebuildAccess::Grant(table);
  table.Open();
  try {
    TVEZCursor* cursor = table.Handle();
    TVEZTableData* data = cursor != nullptr ? cursor->TableData() : nullptr;
    if (data == nullptr)
      throw EVEZException(20199, "The rebuild mark of table '%s' cannot be set",
                          {table.TableName()});
    const bool set = !when || data->RebuildState() == *when;
    if (set) data->SetRebuildState(*cursor, state);
    table.Close();
    return set;
  } catch (...) {
    platform::CleanUpKeepingError([&table] { table.Close(); });
    throw;
  }
}

// ---------------------------------------------------------------------------
// Copying records

bool IsCopyRefusal(const std::exception& e) noexcept {
  if (IsStorageRefusal(e) || IsAnswerSaidOnce(e)) return true;
  const auto* refused = dynamic_cast<const EVEZEngineError*>(&e);
  return refused != nullptr &&
         (refused->ErrorCode() == cecRecordLocked || refused->ErrorCode() == cecTableLocked);
}

bool CopyDataSetRecords(platform::Component* owner, platform::DataSet& source,
                        platform::DataSet& dest, std::string& log, bool& cont, bool ignore_errors,
                        bool match_by_object_id, const TVEZTable::TVEZProgressEvent& on_progress,
                        int min_progress, int max_progress,
                        const std::function<void()>& after_row) {
  bool result = true;
  const std::string table_name = TableNameOf(owner);
  const std::string source_name = TableNameOf(&source);
  source.CheckBrowseMode();
  std::int64_t r = 1;
  const int span = max_progress - min_progress;
  const std::int64_t step =
      span == 0 ? 1 : static_cast<std::int64_t>(source.RecordCount()) / span + 1;
  // A reversed or huge range must not stop the reports or divide by zero.
  const std::int64_t every = std::clamp<std::int64_t>(step, 1, 30);
  try {
    source.Refresh();
  } catch (...) {
    // A source that cannot refresh is copied as it stands.
  }
  BookmarkReturn back(source);
  // Which field goes where is found once, not by name for every record.
  struct Column {
    platform::Field* source = nullptr;
    platform::Field* dest = nullptr;
    // Set when the values move as record bytes between engine datasets.
    bool as_bytes = false;
    TVEZDataSet::TFieldBytes bytes;
  };
  // Between two engine datasets plain values move as record bytes.
  auto* const engine_source = dynamic_cast<TVEZDataSet*>(&source);
  auto* const engine_dest = dynamic_cast<TVEZDataSet*>(&dest);
  std::vector<Column> columns;
  const auto map_columns = [&] {
    const int def_count = source.FieldDefs().Count();
    const bool by_position = source.FieldCount() == def_count;
    columns.assign(static_cast<std::size_t>(def_count), Column{});
    for (int i = 0; i < def_count; ++i) {
      Column& column = columns[static_cast<std::size_t>(i)];
      column.source =
          by_position ? &source.Fields(i) : source.FindField(source.FieldDefs().Items(i).Name);
      if (column.source == nullptr) continue;
      const int position = by_position ? i : PositionOf(source, *column.source);
      column.dest = DestinationField(source, position, *column.source, dest, match_by_object_id);
      column.as_bytes =
          column.dest != nullptr && engine_source != nullptr && engine_dest != nullptr &&
          engine_dest->PlanFieldBytes(*engine_source, *column.source, *column.dest, column.bytes);
    }
  };
  try {
    source.First();
    while (!source.Eof()) {
      dest.Insert();
      const int def_count = source.FieldDefs().Count();
      if (columns.size() != static_cast<std::size_t>(def_count)) map_columns();
      for (int i = 0; i < def_count; ++i) {
        platform::Field* source_field = columns[static_cast<std::size_t>(i)].source;
        if (source_field == nullptr) {
          const std::string text = platform::Format(
              "Cannot copy field '%s' of table '%s': its data type is not supported",
              {source.FieldDefs().Items(i).Name, source_name});
          log += text;
          if (!ignore_errors) throw EVEZException(10499, text);
          result = false;
          continue;
        }
        const Column& column = columns[static_cast<std::size_t>(i)];
        platform::Field* dest_field = column.dest;
        if (dest_field == nullptr) continue;
        try {
          if (!column.as_bytes || !engine_dest->CopyFieldBytes(*engine_source, *source_field,
                                                               *dest_field, column.bytes))
            AssignFieldValue(*source_field, *dest_field);
        } catch (...) {
          log += platform::Format(
              "Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due "
              "to error: %s",
              {table_name, r, source_field->FieldName(), MessageOf(std::current_exception())});
          log += kCrLf;
          try {
            dest_field->Clear();
          } catch (...) {
            // The field keeps whatever it had; the log tells.
          }
          if (!ignore_errors || IsRefusal(std::current_exception())) throw;
          result = false;
        }
      }
      try {
        dest.Post();
      } catch (...) {
        // A post back in browse put its row in the table (or the batch the
        // rows go in) before what raised (its re-read, a commit that stood
        // all the same): the row is imported, and the log says so.
        const bool imported = dest.State() != platform::TDataSetState::dsInsert;
        log += platform::Format(imported ? "Error copying table \"%s\". Record #%d was imported, "
                                           "but an error followed its post: %s"
                                         : "Error copying table \"%s\". Record #%d was not "
                                           "imported due to error: %s",
                                {table_name, r, MessageOf(std::current_exception())});
        log += kCrLf;
        log += kCrLf;
        try {
          dest.Cancel();
        } catch (...) {
          // Cancelling a failed insert only frees its buffer.
        }
        // An answer said once ends the copy with its own number.
        if (!ignore_errors || IsRefusal(std::current_exception()) ||
            IsAnswerSaidOnce(std::current_exception()))
          throw;
        result = false;
      }
      if (after_row) after_row();
      ++r;
      bool moved = true;
      try {
        source.Next();
      } catch (...) {
        if (IsRefusal(std::current_exception())) throw;
        const std::string error = MessageOf(std::current_exception());
        moved = false;
        // Go on from the next record number that can be reached, the last
        // one included.
        while (source.RecordCount() >= r) {
          try {
            source.SetRecNo(static_cast<int>(r));
            moved = true;
            break;
          } catch (...) {
            log += platform::Format("Record #%d corrupted and skipped.", {r});
            log += kCrLf;
            ++r;
          }
        }
        if (!moved) {
          // Nothing after the failing record can be reached: the copy ends
          // here rather than copying the same record again.
          log += platform::Format(
              "Error copying table \"%s\". Cannot move past record #%d due to error: %s",
              {table_name, r - 1, error});
          log += kCrLf;
          result = false;
        }
      }
      if ((r - 2) % every == 0 && on_progress) {
        const int count = source.RecordCount();
        const int percent =
            count > 0 ? static_cast<int>(std::nearbyint(static_cast<double>(r - 1) * span /
                                                        static_cast<double>(count))) +
                            min_progress
                      : max_progress;
        on_progress(source, percent, cont);
        if (!cont) {
          log += "Terminated by User.";
          log += kCrLf;
          result = false;
          break;
        }
      }
      if (!moved) break;
    }
  } catch (...) {
    if (dest.State() == platform::TDataSetState::dsInsert) {
      try {
        dest.Cancel();
      } catch (...) {
        // The error that ended the copy is the one to report.
      }
    }
    throw;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Leftovers

bool IsRestructureLeftoverName(std::string_view name) {
  if (name.size() < 4 + 1 + 1 + kGuidTextLength) return false;
  if (!platform::AnsiSameText(std::string(name.substr(0, 4)), "OLD_")) return false;
  const std::size_t guid_at = name.size() - kGuidTextLength;
  return name[guid_at - 1] == '_' && IsGuidText(name.substr(guid_at));
}

std::vector<std::string> RestructureLeftoverTables(TVEZDatabase& database) {
  std::vector<std::string> tables;
  database.GetTablesList(tables);
  std::vector<std::string> leftovers;
  for (const std::string& name : tables)
    if (IsRestructureLeftoverName(name)) leftovers.push_back(name);
  return leftovers;
}

std::vector<std::string> SettleRestructureLeftovers(TVEZDatabase& database) {
  std::vector<std::string> leftovers = RestructureLeftoverTables(database);
  std::erase_if(leftovers, IsLiveRestructure);
  if (leftovers.empty()) return {};
  // Another connection may be in the middle of its own restructure (which
  // keeps its database open throughout); only a file nobody else has open
  // is settled.
  if (database.MultiUser() && database.GetDBFileConnectionsCount() != 1) return {};
  std::vector<std::string> errors;
  std::vector<std::string> names;
  for (const std::string& leftover : leftovers) {
    const std::string name = TableOfLeftover(leftover);
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return platform::AnsiSameText(n, name); }))
      names.push_back(name);
  }
  for (const std::string& name : names) {
    std::vector<std::string> copies;
    for (const std::string& leftover : leftovers)
      if (platform::AnsiSameText(TableOfLeftover(leftover), name)) copies.push_back(leftover);
    try {
      SettleTable(database, name, copies);
    } catch (const std::exception& e) {
      // What is left stays, listed; the other tables are settled still.
      errors.push_back(name + ": " + e.what());
    } catch (...) {
      errors.push_back(name + ": Unknown exception");
    }
  }
  return errors;
}

void TVEZTable::ForgetStaleRebuildMark(TVEZCursor& cursor) noexcept {
  try {
    TVEZTableData* data = cursor.TableData();
    TVEZDatabase* database = Database();
    if (data == nullptr || database == nullptr ||
        data->RebuildState() != TVEZRebuildState::Rebuilt || InTransaction())
      return;
    // A table under a leftover name is itself an old copy, whose mark tells
    // the settle which copy holds the rows: only the settle drops it.
    if (IsRestructureLeftoverName(FTableName) || HasLeftoverOf(*database, FTableName)) return;
    data->SetRebuildState(cursor, TVEZRebuildState::None);
  } catch (...) {
    // The mark only tells an old copy's fate; a later open drops it.
  }
}

void TVEZTable::DeleteOldCopiesOfRebuilt() {
  TVEZDatabase* database = Database();
  if (DiskDataOf(database) == nullptr || IsRestructureLeftoverName(FTableName)) return;
  std::vector<std::string> copies = RestructureLeftoverTables(*database);
  std::erase_if(copies, [&](const std::string& copy) {
    return IsLiveRestructure(copy) || !platform::AnsiSameText(TableOfLeftover(copy), FTableName);
  });
  if (copies.empty() || !database->TableExists(FTableName)) return;
  if (StoredTableOf(*SettlingTable(*database, FTableName)).rebuild != TVEZRebuildState::Rebuilt)
    return;
  for (const std::string& copy : copies) {
    std::unique_ptr<TVEZTable> old_copy = SettlingTable(*database, copy);
    if (StoredTableOf(*old_copy).rebuild != TVEZRebuildState::Rebuilding) old_copy->DeleteTable();
  }
}

bool TVEZTable::PutBackPendingName() {
  TVEZDatabase* database = Database();
  TVEZDiskDatabaseData* disk = DiskDataOf(database);
  if (disk == nullptr || InTransaction()) return false;
  const std::optional<std::string> old_copy =
      PendingNames::Of().Take(disk->CanonicalFileName(), FTableName);
  // An old copy gone meanwhile was settled by another open.
  if (!old_copy || !database->TableExists(*old_copy)) return false;
  std::string log;
  try {
    PutNameBack(*database, *disk, FTableName, *old_copy, log);
  } catch (...) {
    // Noted again; the table stays refused as being rebuilt until then.
    return false;
  }
  return true;
}

bool TVEZTable::ForgetOrphanedRebuildMark() {
  TVEZDatabase* database = Database();
  // While a restructure is under way its old copy is listed. A partly built
  // table set aside under a leftover name keeps its mark for the settle.
  if (database == nullptr || InTransaction() || IsRestructureLeftoverName(FTableName) ||
      HasLeftoverOf(*database, FTableName))
    return false;
  return SetRebuildMark(*SettlingTable(*database, FTableName), TVEZRebuildState::None,
                        TVEZRebuildState::Rebuilding);
}

// ---------------------------------------------------------------------------
// Event dispatch

bool TVEZTable::QuietBulkOperation() {
  if (Temporary()) return true;
  TVEZDatabase* database = Database();
  if (database == nullptr) {
    TVEZSession* session = Sessions().FindSession(GetSessionName());
    if (session != nullptr) database = session->DoFindDatabase(DatabaseName(), Owner());
  }
  return database != nullptr && database->SilentMode();
}

void TVEZTable::DefaultBefore(const char* caption) {
  if (QuietBulkOperation()) return;
  // Events pumped while the window is up may not start another operation on
  // this table.
  Operation pumping(*this);
  platform::EngineUi& ui = platform::CurrentEngineUi();
  FWaitWindow = ui.OpenWaitWindow(caption);
  FWaitWindow->SetPercent(0);
  ui.ProcessEvents();
}

void TVEZTable::DefaultProgress(int percent_done, bool& cont) {
  if (QuietBulkOperation()) return;
  Operation pumping(*this);
  platform::EngineUi& ui = platform::CurrentEngineUi();
  if (FWaitWindow) FWaitWindow->SetPercent(percent_done);
  ui.ProcessEvents();
  if (FWaitWindow) cont = !FWaitWindow->AbortRequested();
}

void TVEZTable::DefaultAfter() {
  if (QuietBulkOperation()) return;
  FWaitWindow.reset();
}

// A user's handler runs as a step of the bulk operation: it may look at the
// table's fields but not move or change it.
#define VEZ_TABLE_BULK_EVENTS(Op, Caption)                                              \
  void TVEZTable::InternalBefore##Op(platform::DataSet& sender) {                       \
    if (Before##Op) {                                                                   \
      Operation handler(*this);                                                         \
      Before##Op(sender);                                                               \
    } else {                                                                            \
      DefaultBefore(Caption);                                                           \
    }                                                                                   \
  }                                                                                     \
  void TVEZTable::InternalOn##Op##Progress(platform::DataSet& sender, int percent_done, \
                                           bool& cont) {                                \
    if (On##Op##Progress) {                                                             \
      Operation handler(*this);                                                         \
      On##Op##Progress(sender, percent_done, cont);                                     \
    } else {                                                                            \
      DefaultProgress(percent_done, cont);                                              \
    }                                                                                   \
  }                                                                                     \
  void TVEZTable::InternalAfter##Op(platform::DataSet& sender) {                        \
    if (After##Op) {                                                                    \
      Operation handler(*this);                                                         \
      After##Op(sender);                                                                \
    } else {                                                                            \
      DefaultAfter();                                                                   \
    }                                                                                   \
  }

VEZ_TABLE_BULK_EVENTS(Copy, "Copy Table...")
VEZ_TABLE_BULK_EVENTS(Import, "Import Table...")
VEZ_TABLE_BULK_EVENTS(Export, "Export Table...")
VEZ_TABLE_BULK_EVENTS(Restructure, "Restructure Table...")
VEZ_TABLE_BULK_EVENTS(BatchMove, "Batch Moving...")

#undef VEZ_TABLE_BULK_EVENTS

// ---------------------------------------------------------------------------
// Import and export

bool TVEZTable::ImportTable(platform::DataSet& source_table) {
  std::string log;
  return ImportTable(source_table, log, nullptr);
}

bool TVEZTable::ImportTable(platform::DataSet& source_table, std::string& log,
                            const platform::IndexDefs* index_defs) {
  Operation op(*this);
  Nested nested(*this);
  SetFiltered(false);
  const std::string incoming = log;
  CheckInactive();
  IndexDefs().Clear();
  AdvIndexDefs().Clear();
  FieldDefs().Clear();
  AdvFieldDefs().Clear();
  source_table.FieldDefs().Update();
  if (auto* vez_source = dynamic_cast<TVEZDataSet*>(&source_table)) {
    AdvFieldDefs().Assign(vez_source->AdvFieldDefs());
    AdvIndexDefs().Assign(vez_source->AdvIndexDefs(), true);
  } else {
    FieldDefs().Assign(source_table.FieldDefs());
  }
  if (index_defs != nullptr) {
    for (int i = 0; i < index_defs->Count(); ++i) {
      const platform::IndexDef& def = index_defs->Items(i);
      if (def.Fields.empty()) {
        log += platform::Format(
            "Cannot import index '%s'. Index type is not supported, index "
            "skipped",
            {def.Name});
        continue;
      }
      platform::IndexDef& copy = IndexDefs().Add(def.Name, def.Fields, def.Options);
      copy.DescFields = def.DescFields;
      copy.CaseInsFields = def.CaseInsFields;
    }
    for (int i = 0; i < IndexDefs().Count(); ++i) {
      if (!IndexDefs().Items(i).Name.empty()) continue;
      IndexDefs().Items(i).Name = "idxPrimaryKey";
      break;
    }
  }
  bool replaces = false;
  try {
    // The create (a drop first, over a table of the name) is written by the
    // database's own session, the rows by this table's: that session's
    // earlier change is said before anything is dropped or made.
    RefuseIfEarlierChangeStands(*this);
    replaces = Exists();
    CreateTable();
  } catch (...) {
    // A table made over an old one whose drop stands, or is not settled:
    // said as it is, never as an import that made nothing.
    if (IsAnswerSaidOnce(std::current_exception())) throw;
    log += platform::Format("Error importing table. Cannot create table due to error: %s",
                            {MessageOf(std::current_exception())});
    log += kCrLf;
    return false;
  }
  const std::string done = platform::Format(
      replaces ? "Table '%s' was dropped and made again" : "Table '%s' was made", {TableName()});
  // From here on the table stands made: an answer after it says so.
  try {
    Open();
    // The table opened here is closed on every way out.
    struct CloseAtEnd {
      TVEZTable& table;
      ~CloseAtEnd() {
        try {
          table.Close();
        } catch (...) {
          // The import's own outcome is the one to report.
        }
      }
    } close_at_end{*this};
    TVEZCursor& cursor = CheckHandle(10259);
    cursor.LockTableData();
    std::string local_log;
    try {
      InternalBeforeImport(*this);
      bool cont = true;
      CopyDataSetRecords(
          this, source_table, *this, local_log, cont, true, false,
          [this](platform::DataSet& sender, int percent, bool& c) {
            InternalOnImportProgress(sender, percent, c);
          },
          0, 100);
    } catch (...) {
      try {
        InternalAfterImport(*this);
      } catch (...) {
        // The copy's error is the one to report.
      }
      cursor.UnlockTableData();
      throw;
    }
    if (!local_log.empty()) {
      log +=
          platform::Format("Error importing table. Cannot copy data due to error: %s", {local_log});
      log += kCrLf;
    }
    const bool result = log == incoming;
    try {
      InternalAfterImport(*this);
    } catch (...) {
      cursor.UnlockTableData();
      throw;
    }
    cursor.UnlockTableData();
    return result;
  } catch (...) {
    RaiseAfterFirstStep(done, std::current_exception());
  }
}

bool TVEZTable::ExportTable(platform::DataSet& destination_table,
                            const std::function<void()>& create_table) {
  std::string log;
  return ExportTable(destination_table, create_table, log);
}

bool TVEZTable::ExportTable(platform::DataSet& destination_table,
                            const std::function<void()>& create_table, std::string& log) {
  Operation op(*this);
  Nested nested(*this);
  const std::string incoming = log;
  const bool was_open = Active();
  destination_table.Close();
  platform::TBookmark bookmark;
  if (was_open) bookmark = GetBookmark();
  Close();
  Open();
  CheckHandle(10262);
  // Puts the table back as it was on every way out.
  struct Restore {
    TVEZTable& table;
    bool was_open;
    platform::TBookmark& bookmark;
    ~Restore() {
      try {
        if (!was_open) {
          table.Close();
        } else if (!bookmark.empty() && table.Active() && table.BookmarkValid(bookmark)) {
          table.GotoBookmark(bookmark);
        }
      } catch (...) {
        // Failing to return to the record loses no data.
      }
    }
  } restore{*this, was_open, bookmark};

  auto* vez_dest = dynamic_cast<TVEZDataSet*>(&destination_table);
  if (vez_dest != nullptr)
    vez_dest->AdvFieldDefs().Assign(AdvFieldDefs());
  else
    destination_table.FieldDefs().Assign(FieldDefs());
  auto* dest_table = dynamic_cast<TVEZTable*>(&destination_table);
  bool replaces = false;
  try {
    if (create_table) {
      // The destination made by the engine's own session, its rows posted
      // by the destination's: that session's earlier change is said before
      // it is made.
      if (vez_dest != nullptr) RefuseIfEarlierChangeStands(*vez_dest);
      replaces = dest_table != nullptr && dest_table->Exists();
      create_table();
    }
  } catch (...) {
    if (IsAnswerSaidOnce(std::current_exception())) throw;
    log += platform::Format("Error exporting table. Cannot create table due to error: %s",
                            {MessageOf(std::current_exception())});
    log += kCrLf;
    return false;
  }
  // Once the destination is made, an answer after it says so.
  std::string done;
  if (create_table) {
    done = dest_table == nullptr ? std::string("The table to export into was made")
           : replaces
               ? platform::Format("Table '%s' was dropped and made again for the export",
                                  {dest_table->TableName()})
               : platform::Format("Table '%s' was made for the export", {dest_table->TableName()});
  }
  try {
    try {
      destination_table.Open();
      for (int i = 0; i < destination_table.FieldDefs().Count(); ++i)
        destination_table.FieldDefs().Items(i).Required = false;
      for (int i = 0; i < destination_table.FieldCount(); ++i)
        destination_table.Fields(i).Required = false;
    } catch (...) {
      log +=
          platform::Format("Error exporting table. Cannot open destination table due to error: %s",
                           {MessageOf(std::current_exception())});
      log += kCrLf;
      return false;
    }
    TVEZCursor& cursor = CheckHandle(10262);
    cursor.LockTableData();
    std::string local_log;
    try {
      InternalBeforeExport(*this);
      bool cont = true;
      CopyDataSetRecords(
          this, *this, destination_table, local_log, cont, true, false,
          [this](platform::DataSet& sender, int percent, bool& c) {
            InternalOnExportProgress(sender, percent, c);
          },
          0, 100);
    } catch (...) {
      try {
        InternalAfterExport(*this);
      } catch (...) {
        // The copy's error is the one to report.
      }
      cursor.UnlockTableData();
      throw;
    }
    if (!local_log.empty()) {
      log +=
          platform::Format("Error exporting table. Cannot copy data due to error: %s", {local_log});
      log += kCrLf;
    }
    const bool result = log == incoming;
    try {
      InternalAfterExport(*this);
    } catch (...) {
      cursor.UnlockTableData();
      throw;
    }
    cursor.UnlockTableData();
    return result;
  } catch (...) {
    if (done.empty()) throw;
    RaiseAfterFirstStep(done, std::current_exception());
  }
}

// ---------------------------------------------------------------------------
// Copy

bool TVEZTable::CopyTable(const std::string& new_table_name,
                          const std::string& dest_database_file_name,
                          const std::string& dest_database_password) {
  std::string log;
  bool cont = true;
  return CopyTable(new_table_name, log, cont, dest_database_file_name, dest_database_password,
                   false, false, true, 0, 100);
}

bool TVEZTable::CopyTable(const std::string& new_table_name, std::string& log, bool& cont,
                          const std::string& dest_database_file_name,
                          const std::string& dest_database_password, bool ignore_errors,
                          bool overwrite_existing_table, bool copy_indexes, int min_progress,
                          int max_progress) {
  Operation op(*this);
  Nested nested(*this);
  const bool was_open = Active();
  platform::TBookmark bookmark;
  if (was_open) {
    bookmark = GetBookmark();
    Close();
  }
  Open();

  const bool to_memory = dest_database_file_name == kMemoryDatabase;
  const bool to_own = dest_database_file_name.empty();
  std::unique_ptr<TVEZDatabase> made_database;
  // Declared after the database so it is freed first.
  std::unique_ptr<TVEZTable> new_table;
  bool result = false;
  struct Finish {
    TVEZTable& table;
    bool was_open;
    platform::TBookmark& bookmark;
    std::unique_ptr<TVEZTable>& new_table;
    ~Finish() {
      try {
        table.InternalAfterCopy(table);
      } catch (...) {
        // The copy's own outcome is the one to report.
      }
      try {
        if (new_table) new_table->Close();
        new_table.reset();
        if (!was_open) {
          table.Close();
        } else if (!bookmark.empty() && table.Active() && table.BookmarkValid(bookmark)) {
          table.GotoBookmark(bookmark);
        }
      } catch (...) {
        // Nothing stored depends on it.
      }
    }
  };

  TVEZDatabase* own_database = Database();
  std::string dest_file_text = dest_database_file_name;
  if (!to_own && !to_memory) {
    made_database = std::make_unique<TVEZDatabase>();
    try {
      made_database->SetDatabaseName(MakeUniqueName("TempDb"));
      made_database->SetDatabaseFileName(dest_database_file_name);
      made_database->SetPassword(dest_database_password);
      made_database->Open();
    } catch (...) {
      made_database.reset();
      if (!was_open) {
        Close();
      } else if (!bookmark.empty() && BookmarkValid(bookmark)) {
        GotoBookmark(bookmark);
      }
      // A refused destination says nothing about the source's records.
      if (!ignore_errors || IsRefusal(std::current_exception())) throw;
      log += platform::Format(
          "Cannot open database '%s' to copy table '%s' into it: %s",
          {dest_database_file_name, TableName(), MessageOf(std::current_exception())});
      log += kCrLf;
      return false;
    }
  } else if (to_own && own_database != nullptr) {
    dest_file_text = own_database->DatabaseFileName();
  }
  Finish finish{*this, was_open, bookmark, new_table};
  {
    // A copy onto the table itself would delete or overwrite the source.
    // Within the own database without overwriting, the table is found to
    // exist below, as any other would be.
    const bool in_memory_database = platform::AnsiSameText(DatabaseName(), kMemoryDatabase);
    const bool same_file =
        ((to_own || (to_memory && in_memory_database)) && overwrite_existing_table) ||
        (made_database != nullptr && own_database != nullptr &&
         SameDatabaseFile(made_database->DatabaseFileName(), own_database->DatabaseFileName()));
    if (same_file && platform::AnsiSameText(new_table_name, TableName())) {
      const std::string text =
          platform::Format("Cannot copy table '%s.%s' into it self", {dest_file_text, TableName()});
      if (!ignore_errors) throw EVEZException(30447, text);
      log += text;
      return false;
    }
  }
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    const std::string& name = FieldDefs().Items(i).Name;
    if (FindField(name) == nullptr)
      throw EVEZException(20297,
                          "Cannot copy table \"%s\". Field object for field \"%s\" is not "
                          "created.",
                          {TableName(), name});
  }
  InternalBeforeCopy(*this);
  new_table = std::make_unique<TVEZTable>();
  new_table->SetTableName(new_table_name);
  if (to_own) {
    new_table->SetSessionName(GetSessionName());
    if (Temporary()) new_table->SetTemporary(true);
    new_table->SetDatabaseName(DatabaseName());
    if (InMemory()) new_table->SetInMemory(true);
  } else if (made_database != nullptr) {
    new_table->SetDatabaseName(made_database->DatabaseName());
  } else {
    new_table->SetDatabaseName(kMemoryDatabase);
  }
  new_table->AdvFieldDefs().Assign(RestructureFieldDefs());
  if (copy_indexes) new_table->AdvIndexDefs().Assign(RestructureIndexDefs(), true);
  const std::string dest_text = to_memory ? std::string(kMemoryDatabase) : dest_file_text;
  // The drop and the create are written by the database's own session, the
  // rows by the new table's: that session's earlier change is said before
  // anything is dropped or made.
  RefuseIfEarlierChangeStands(*new_table);
  // What stands once a step is made, for an answer after it.
  std::string done;
  if (new_table->Exists()) {
    if (overwrite_existing_table) {
      new_table->DeleteTable();
      done = platform::Format("Table '%s' was dropped", {new_table_name});
    } else {
      const std::int32_t number = to_memory ? 10515 : 30448;
      const std::string text =
          platform::Format("Table '%s.%s' already exists", {dest_text, new_table_name});
      if (!ignore_errors) throw EVEZException(number, text);
      log += text;
      return false;
    }
  }
  try {
    try {
      new_table->CreateTable();
    } catch (...) {
      // A lock, memory or a closed file refusing the create is no fault of
      // the source's structure: never skipped as one. An answer said once
      // goes out as it is, never under 30450.
      if ((ignore_errors && IsRefusal(std::current_exception())) ||
          IsAnswerSaidOnce(std::current_exception()))
        throw;
      const std::string text =
          platform::Format("Create table '%s.%s' error: '%s'",
                           {dest_text, new_table_name, MessageOf(std::current_exception())});
      if (!ignore_errors) throw EVEZException(30450, text);
      log += text;
      return false;
    }
    done = done.empty() ? platform::Format("Table '%s' was made", {new_table_name})
                        : done + " and made again";
    new_table->Open();
    {
      // Rows go in batches of one commit each rather than one commit per
      // row; rows copied before a failure are kept, as they were row by row.
      RowBatch batch(new_table->CheckHandle(10259), *this);
      try {
        CopyDataSetRecords(
            this, *this, *new_table, log, cont, ignore_errors, false,
            [this](platform::DataSet& sender, int percent, bool& c) {
              InternalOnCopyProgress(sender, percent, c);
            },
            min_progress, max_progress, [&] { batch.RowCopied(); });
      } catch (...) {
        try {
          batch.Apply();
        } catch (...) {
          // The copy's error is the one to report.
        }
        throw;
      }
      batch.Apply();
    }
    new_table->Close();
  } catch (...) {
    if (done.empty()) throw;
    RaiseAfterFirstStep(done, std::current_exception());
  }
  new_table.reset();
  result = true;
  return result;
}

// ---------------------------------------------------------------------------
// Restructure

bool TVEZTable::RestructureTable() {
  std::string log;
  return RestructureTable(log);
}

bool TVEZTable::RestructureTable(std::string& log) {
  Operation op(*this);
  Nested nested(*this);
  CheckInactive();
  bool cont = true;
  const std::string old_name = TableName();
  auto make_new_table = [&](const std::string& name) {
    auto table = std::make_unique<TVEZTable>();
    table->SetTableName(name);
    table->SetSessionName(GetSessionName());
    if (Temporary()) table->SetTemporary(true);
    table->SetDatabaseName(DatabaseName());
    if (InMemory()) table->SetInMemory(true);
    return table;
  };
  const std::string temporary_name = MakeUniqueName("OLD_" + old_name + "_");
  // The name the new table is made under before it takes the table's.
  const std::string building_name = MakeUniqueName("OLD_" + old_name + "_");
  // Until it ends, an open of the database in this process or (through the
  // held connection) in another one leaves the old copy alone.
  const TVEZNameRegistry::TScope live(LiveRestructures(), temporary_name);
  const TVEZNameRegistry::TScope live_new(LiveRestructures(), building_name);
  const HeldDatabase held(*this);
  TVEZDiskDatabaseData* const disk = DiskDataOf(Database());
  std::unique_ptr<TVEZTable> new_table;
  auto make_rebuilt_table = [&](const std::string& name) {
    new_table = make_new_table(name);
    // Marked as being rebuilt from its creation: nobody else opens it, and
    // an open after a crash drops it and gives the old copy its name back.
    new_table->SetRebuildAccess(true);
    new_table->AdvFieldDefs().Assign(RestructureFieldDefs());
    new_table->AdvIndexDefs().Assign(RestructureIndexDefs());
    try {
      new_table->CreateTable();
    } catch (...) {
      log += platform::Format("Error restructuring table. Cannot create table due to error: %s",
                              {MessageOf(std::current_exception())});
      log += kCrLf;
      new_table.reset();
      return false;
    }
    return true;
  };

  // The partly built new table goes and the old one gets its name back. On
  // a file the two names change in one commit of the catalogue alone, which
  // a full disk that refused the restructure lets through; the partly built
  // table, set aside under a leftover name, is then deleted. Should even
  // that commit fail (a lock held past the wait, a write refused), the table
  // under the name stays marked as being rebuilt beside its old copy: other
  // connections are refused it (20251) rather than find it missing, this
  // process puts the name back at its next open of the table, and the next
  // open that settles the file does so in any case.
  auto name_back = [&] {
    if (TableName() == old_name) return;
    if (Active()) Close();
    if (disk == nullptr) {
      std::unique_ptr<TVEZTable> partial = make_new_table(old_name);
      partial->SetRebuildAccess(true);
      if (partial->Exists()) partial->DeleteTable();
      RenameTable(old_name);
      return;
    }
    // The component names the table again even when the name could not be
    // put back yet: that is where the rows are found once it is.
    const auto own_name = [&] {
      SetTableName(old_name);
      FieldDefs().SetUpdated(false);
      IndexDefs().SetUpdated(false);
    };
    try {
      PutNameBack(*Database(), *disk, old_name, temporary_name, log);
    } catch (...) {
      own_name();
      throw;
    }
    own_name();
  };

  if (disk != nullptr) {
    // Refused as the rename that starts it is, before anything is made.
    CheckNotInTransaction(20181, "RenameTable");
    // The new table is made and named by the database's own session, its
    // rows written by this table's: that session's earlier change is said
    // before anything is made.
    RefuseIfEarlierChangeStands(*this);
    // The new table is made aside, then takes the name in the commit that
    // gives the table its old copy's name: at no moment is the name missing.
    if (!make_rebuilt_table(building_name)) return false;
    try {
      // Taken exclusively, as a rename does: refused while another dataset
      // has the table open.
      std::unique_ptr<TVEZTable> current = make_new_table(old_name);
      current->SetExclusive(true);
      current->Open();
      const auto close_current = [&]() noexcept {
        try {
          current->Close();
        } catch (...) {
          // Its cursor goes with the database; the names are as the commit left them.
        }
      };
      try {
        disk->SetAsideAndRenameInList(old_name, temporary_name, building_name, old_name);
      } catch (...) {
        close_current();
        throw;
      }
      close_current();
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      try {
        new_table->DeleteTable();
      } catch (...) {
        // Marked as being rebuilt under a leftover name: the next open that
        // settles the file deletes it. The first error is the one to report.
      }
      new_table.reset();
      std::rethrow_exception(error);
    }
    SetTableName(temporary_name);
    FieldDefs().SetUpdated(false);
    IndexDefs().SetUpdated(false);
    new_table->SetTableName(old_name);
  } else {
    RenameTable(temporary_name);
    if (!make_rebuilt_table(old_name)) {
      name_back();
      return false;
    }
  }

  bool result = false;
  // Set once the commit that marks the new table rebuilt is written: from
  // then on the restructure stands whatever fails later, and nothing here
  // deletes the table under the name.
  bool stands = false;
  bool finished = false;
  // The old copy could not be deleted: the restructure stands, yet reports
  // failure with the cause in the log, and the next open deletes the copy.
  bool old_copy_left = false;
  // The old copy goes through a table of its own name (one that cannot go
  // stays, for the next open to delete) and the table takes its name back;
  // once no old copy of it is known to be left its mark goes too, else the
  // mark stays for the next open to settle. Raises nothing.
  auto finish = [&]() noexcept {
    if (finished) return;
    finished = true;
    try {
      if (new_table && new_table->Active()) new_table->Close();
      if (Active()) Close();
    } catch (...) {
      // A table left open only makes the old copy's delete fail below.
    }
    bool copy_left = true;
    try {
      try {
        make_new_table(temporary_name)->DeleteTable();
      } catch (const EVEZException& e) {
        // Deleted all the same (its commit stood): no copy is left. A delete
        // not settled counts as a copy left, as any delete that raised.
        if (e.NativeError() != kChangeMadeAllSame) throw;
      }
      copy_left = false;
    } catch (...) {
      log += platform::Format("Error restructuring table. Cannot delete table due to error: %s",
                              {MessageOf(std::current_exception())});
      log += kCrLf;
      old_copy_left = true;
    }
    try {
      if (Active()) Close();
      SetTableName(old_name);
      FieldDefs().SetUpdated(false);
      IndexDefs().SetUpdated(false);
      TVEZDatabase* database = Database();
      if (!copy_left && new_table && database != nullptr && !HasLeftoverOf(*database, old_name))
        ForgetRebuild(*new_table);
    } catch (...) {
      // Whether a leftover remains cannot be told: the mark stays and the
      // next open settles it.
    }
    new_table.reset();
  };
  try {
    new_table->Open();
    TVEZAdvFieldDefs requested;
    requested.Assign(RestructureFieldDefs());
    Open();
    RestructureFieldDefs().Assign(requested);

    InternalBeforeRestructure(*this);
    const bool was_filtered = Filtered();
    try {
      SetFiltered(false);
      TVEZCursor& cursor = new_table->CheckHandle(10259);
      // Nobody reads the new table before it closes: a row posted is not
      // read back.
      new_table->SetKeepPostedInserts(true);
      RowBatch batch(cursor, *this, true);
      result = CopyDataSetRecords(
          this, *this, *new_table, log, cont, false, true,
          [this](platform::DataSet& sender, int percent, bool& c) {
            InternalOnRestructureProgress(sender, percent, c);
          },
          0, 99, [&] { batch.RowCopied(); });
      if (result) {
        // The mark goes in the commit that writes the last rows; the
        // restructure stands once that commit is written.
        if (TVEZTableData* data = cursor.TableData()) {
          try {
            data->SetRebuildState(cursor, TVEZRebuildState::Rebuilt);
          } catch (const EVEZException& e) {
            // Its commit failed, and stands all the same.
            if (e.NativeError() == kChangeMadeAllSame) stands = true;
            throw;
          }
        }
        batch.Apply();
        stands = true;
      }
    } catch (...) {
      try {
        SetFiltered(was_filtered);
        InternalAfterRestructure(*this);
      } catch (...) {
        // The copy's error is the one to report.
      }
      throw;
    }
    SetFiltered(was_filtered);
    InternalAfterRestructure(*this);
    new_table->Close();
    Close();

    if (result) {
      finish();
      return !old_copy_left;
    }
    new_table.reset();
    name_back();
    return false;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (stands) {
      // The new table stands: only its old copy may go, and the error says
      // the table was restructured (a caller would else make it again).
      finish();
      throw EVEZException(kChangeMadeAllSame,
                          "Table '%s' was restructured, but a step after it failed: %s",
                          {old_name, MessageOf(error)});
    }
    try {
      if (new_table) new_table->Close();
      new_table.reset();
      name_back();
    } catch (...) {
      // Not even the catalogue could be written: the table under the name
      // stays marked as being rebuilt beside its old copy (see name_back).
      // The first error is the one to report.
    }
    std::rethrow_exception(error);
  }
}

}  // namespace vez
