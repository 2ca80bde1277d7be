/*
 * Drives a database through a seeded series of commits while RecordingFileSystem logs its file
 * operations, and later checks rebuilt crash pairs against what those commits left.
 * CrashVictim::Run creates table T, then commits random inserts, deletes and updates, bulk batches
 * (one of them rolled back), and one new index. After each commit it notes a CommittedState of
 * rows, index names and used pages, and the commit marks tie log positions to these states.
 * TChangeFailure can fail a change at a chosen page access. CrashChecker::Check opens each pair,
 * walks its indexes and rows, compares them with the states the crash point allows, and tallies
 * CheckStats.
 */
#include "tests/dbengine/storage/crash/harness/CrashVictim.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <utility>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/storage/VEZBTreePage.h"
#include "dbengine/storage/VEZBTreeRecordIndex.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskBlobManager.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZDiskRecordManager.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "dbengine/storage/VEZIndexManager.h"
#include "dbengine/storage/VEZKeyPath.h"
#include "platform/core/Exceptions.h"
#include "tests/dbengine/storage/DiskTableTestSupport.h"

namespace vez::test::crash {

namespace {

// Field positions follow the order CreateTable adds them: ID, then V, then B.
constexpr std::int32_t kIDField = 0;
constexpr std::int32_t kVField = 1;
constexpr std::int32_t kBlobField = 2;
constexpr const char* kTable = "T";
// Caps the stored messages, both in CheckStats::Add and in CrashChecker::Fail.
constexpr std::size_t kMaxMessages = 8;

// The cast is unchecked; every cursor here is opened on table T of a disk environment.
TVEZDiskTableData& TableOf(TTestLocalCursor& c) {
  return static_cast<TVEZDiskTableData&>(*c.table_data);
}

void AddFieldDef(TVEZFieldDefs& fields, const char* name, TVEZAdvancedFieldType type) {
  TVEZFieldDef* def = fields.AddCreated();
  def->Name = name;
  def->SetFieldDefDataType(type, 0);
}

// Adds a one-field index and returns the def, which stays owned by indexes.
TVEZIndexDef* AddIndex(TVEZIndexDefs& indexes, const char* name, const char* field, bool unique) {
  TVEZIndexDef* def = indexes.AddCreated();
  def->Name = name;
  def->AssignByNames({field}, std::vector<std::string>(1), std::vector<std::string>(1));
  def->Unique = unique;
  return def;
}

// Only BY_V is created here; BY_ID is added later in Run, so states before that commit list one
// index name.
void CreateTable(TDiskTableEnv& conn) {
  TVEZFieldDefs fields;
  AddFieldDef(fields, "ID", aftInteger);
  AddFieldDef(fields, "V", aftInteger);
  AddFieldDef(fields, "B", aftBlob);
  TVEZIndexDefs indexes;
  AddIndex(indexes, "BY_V", "V", false);
  TVEZConstraintDefs constraints;
  TTestLocalCursor& c = conn.NewCursor(kTable);
  conn.Db().FindOrCreateTableData(c)->CreateTable(&c, fields, indexes, constraints);
}

// Sorted so that comparing names with a state does not depend on the order of the defs.
std::vector<std::string> IndexNames(TTestLocalCursor& c) {
  std::vector<std::string> names;
  const TVEZIndexDefs& defs = TableOf(c).IndexManager()->IndexDefs();
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    names.push_back(defs.GetDef(i)->Name);
  std::sort(names.begin(), names.end());
  return names;
}

// Pages the maps mark in use, less the process's reserve: those are held for
// its next changes, used by nothing.
std::vector<bool> UsedPages(TVEZDiskPageManager& pm) {
  // One entry per page, read from the free-space map; reserved page numbers outside that range are
  // ignored.
  std::vector<bool> used(static_cast<std::size_t>(pm.GetPageCount()));
  for (std::size_t p = 0; p < used.size(); ++p)
    used[p] = pm.FreeSpaceManager()->GetPageUsageFromPFS(static_cast<std::int32_t>(p));
  for (const std::int32_t p : pm.ReservedPages())
    if (p >= 0 && static_cast<std::size_t>(p) < used.size())
      used[static_cast<std::size_t>(p)] = false;
  return used;
}

// Dice 0 to 3 give an empty BLOB (40%), 4 to 7 give 1 to 1500 bytes, and 8 or 9 give page_size up
// to three page sizes less one; a page_size of 4096 gives 4096 to 12287 bytes.
std::vector<std::uint8_t> RandomBlob(std::mt19937& rng, std::int32_t page_size) {
  std::size_t n = 0;
  const std::uint32_t dice = rng() % 10;
  if (dice >= 4 && dice < 8)
    n = 1 + rng() % 1500;  // shares a BLOB page
  else if (dice >= 8)
    n = static_cast<std::size_t>(page_size) + rng() % (2 * static_cast<std::size_t>(page_size));
  std::vector<std::uint8_t> b(n);
  for (auto& x : b)
    x = static_cast<std::uint8_t>(rng());
  return b;
}

// The cursor's current record: its ID, and V and B as a row.
RowValue ReadRow(TTestLocalCursor& c, std::int32_t& id) {
  // The BLOB is read directly from the record buffer; with no data or a zero CompressedSize the
  // row's BLOB stays empty.
  const TVEZFieldDefs& defs = c.FieldDefs();
  RowValue row;
  id = 0;
  GetRecordFieldData(kIDField, defs, &id, c.CurrentRecordBuffer);
  GetRecordFieldData(kVField, defs, &row.v, c.CurrentRecordBuffer);
  TVEZPartialTemporaryBLOBDescriptor d;
  std::uint8_t* data = nullptr;
  TableOf(c).GetDirectBlobData(c, kBlobField, c.CurrentRecordBuffer, d, data);
  if (data != nullptr && d.CompressedSize > 0) row.blob.assign(data, data + d.CompressedSize);
  return row;
}

// Writes V and B (B null when empty) into the cursor's current record.
void WriteRow(TTestLocalCursor& c, const RowValue& row) {
  // ID is not written here; inserts set it themselves before calling.
  SetRecordFieldData(kVField, c.FieldDefs(), &row.v, c.CurrentRecordBuffer);
  const auto n = static_cast<std::int64_t>(row.blob.size());
  TVEZPartialTemporaryBLOBDescriptor d{1, n, n};
  auto* data = const_cast<std::uint8_t*>(row.blob.data());
  TableOf(c).SetDirectBlobData(c, kBlobField, c.CurrentRecordBuffer, d, data);
}

// Reads the record at id into the cursor.
void GoTo(TTestLocalCursor& c, TVEZPageItemID id) {
  // The BLOB cache of the previous record is cleared first so its data is not reused. IndexID -1
  // makes the read go by record ID.
  TableOf(c).ClearBlobsCacheInRecordBuffer(c.CurrentRecordBuffer);
  c.IndexID = -1;
  c.CurrentRecordID = id;
  c.FirstPosition = c.LastPosition = false;
  if (c.GetRecordBuffer(grmCurrent) != grrOK) throw platform::Exception("victim: row not found");
}

// A nonzero error code is turned into an exception, so a refused post stops the run instead of
// going unnoticed.
void Post(TTestLocalCursor& c, bool to_insert) {
  c.InternalPost(to_insert);
  if (c.ErrorCode != cecOK)
    throw platform::Exception("victim: post refused (" + std::to_string(c.ErrorCode) + ")");
}

// Adds to the counters without resetting them. With want {1, 2} and have {2 changed, 3}, lost
// grows by 2 and extra by 1.
void CountDifferences(const Rows& want, const Rows& have, std::int64_t& lost, std::int64_t& extra) {
  for (const auto& [id, row] : want) {
    auto it = have.find(id);
    if (it == have.end() || !(it->second == row)) ++lost;
  }
  for (const auto& [id, row] : have)
    if (!want.contains(id)) ++extra;
}

// Fails the fail_at-th page a change gets or adds, once armed.
class TChangeFailure {
 public:
  // The hook is set on every manager and the counter is shared, so fail_at counts accesses across
  // all of them.
  explicit TChangeFailure(std::vector<TVEZPageManager*> managers) : managers_(std::move(managers)) {
    for (TVEZPageManager* pm : managers_) {
      pm->SetBeforePageAccess([this](std::int32_t) {
        // count_ advances only while armed because of the short circuit: with fail_at 3, the
        // fourth access while armed throws.
        if (fail_at_ >= 0 && count_++ == fail_at_) {
          fired_ = true;
          throw EVEZException(kInjectedFailure, "Injected failure");
        }
      });
    }
  }
  // Removes the hooks so the managers no longer call into this object; it must therefore go before
  // they do.
  ~TChangeFailure() {
    for (TVEZPageManager* pm : managers_)
      pm->SetBeforePageAccess({});
  }
  TChangeFailure(const TChangeFailure&) = delete;
  TChangeFailure& operator=(const TChangeFailure&) = delete;

  // Runs change failing its fail_at-th page (-1: none); false when that
  // failure stopped it (any other error passes on). A failure after the
  // change's last page is never reached, and the change stands.
  template <typename F>
  bool Run(std::int32_t fail_at, F&& change) {
    fail_at_ = fail_at;
    count_ = 0;
    fired_ = false;
    try {
      change();
    } catch (const EVEZException& e) {
      // Rethrown unless the injected throw fired and carries its own code, so a different error
      // raised after it still passes on.
      if (!fired_ || e.NativeError() != kInjectedFailure) throw;
      // Disarmed before returning, so accesses made during later cleanup are not failed.
      fail_at_ = -1;
      return false;
    }
    fail_at_ = -1;
    return true;
  }

 private:
  // The native error code that marks the injected throw.
  static constexpr std::int32_t kInjectedFailure = 99;
  std::vector<TVEZPageManager*> managers_;
  std::int32_t fail_at_ = -1;
  std::int32_t count_ = 0;
  bool fired_ = false;
};

// Engine errors are grouped by native code, others by the first 40 characters of their message,
// for the failure_kinds tally.
std::string KindOf(const std::exception& e) {
  if (const auto* v = dynamic_cast<const EVEZException*>(&e))
    return "native error " + std::to_string(v->NativeError());
  return std::string(e.what()).substr(0, 40);
}

}  // namespace

CrashVictim::CrashVictim(std::string directory, VictimOptions options)
    : path_(std::move(directory) + "/victim.vez"), options_(options) {}

// The table is created in a setup environment that uses durability Off whatever the options say.
// That environment is closed at the end of the block, before the recorded run opens its own.
CrashLog CrashVictim::Run() {
  RecordingFileSystem fs(path_);
  {
    TDiskTableEnv conn(path_, true, true, TVEZDurability::Off, 8, options_.password);
    CreateTable(conn);
  }
  auto conn = std::make_unique<TDiskTableEnv>(path_, false, true, options_.durability, 8,
                                              options_.password);
  TTestLocalCursor& c = conn->Open(kTable);
  TVEZDiskPageManager& pm = *conn->Db().DiskPageManager();
  TestSession& session = conn->Session();
  Rows rows;
  std::map<std::int32_t, TVEZPageItemID> ids;
  auto note_state = [&](std::int64_t pages_taken) {
    // Copies rows, sorted index names and used pages as they are at this moment.
    states_.push_back({rows, IndexNames(c), UsedPages(pm), pages_taken});
  };
  // Pages in use now beyond those of the last state.
  auto pages_taken = [&] {
    // Counts pages used now but not used at the last state: before {1, 0, 1} and now {1, 1, 1, 1}
    // give 2.
    const std::vector<bool> now = UsedPages(pm);
    const std::vector<bool>& before = states_.back().used_pages;
    std::int64_t n = 0;
    for (std::size_t p = 0; p < now.size(); ++p)
      n += now[p] && (p >= before.size() || !before[p]) ? 1 : 0;
    return n;
  };
  // State 0 is the table before any commit, so states[k] is the state after k commits, rolled-back
  // ones included.
  note_state(0);
  auto failure = std::make_unique<TChangeFailure>(
      std::vector<TVEZPageManager*>{&pm, TableOf(c).TemporaryPageManager()});
  // Recording starts after setup and state 0, so the log's initial images match state 0.
  fs.Start();

  std::mt19937 rng(options_.seed);
  std::int32_t next_id = 1;
  // With 10 commits the index is added at commit 5; the bulk branch is tested first and wins if
  // both fall on the same commit.
  const std::int32_t index_at = std::max(1, options_.commits / 2);
  const bool bulk = options_.bulk_rows > 0;
  for (std::int32_t commit = 1; commit <= options_.commits; ++commit) {
    fs.Mark(FileOp::Kind::kCommitBegin, commit);
    std::int64_t taken = 0;
    // With bulk rows and 10 commits, batches run at commits 2, 8 and 9, and commit 8 is rolled
    // back.
    const bool rolled_back = bulk && commit == options_.commits - 2;
    if (bulk && (commit == 2 || commit == options_.commits - 1 || rolled_back)) {
      // A batch: many appends in one transaction, every fiftieth row with a
      // BLOB of its own pages.
      session.StartTransaction();
      Rows added;
      std::map<std::int32_t, TVEZPageItemID> added_ids;
      for (std::int32_t i = 0; i < options_.bulk_rows; ++i) {
        const std::int32_t id = next_id++;
        RowValue row{static_cast<std::int32_t>(rng() % 1000), {}};
        if (i % 50 == 0) {
          row.blob.resize(static_cast<std::size_t>(options_.page_size) + rng() % 1000);
          for (auto& x : row.blob)
            x = static_cast<std::uint8_t>(rng());
        }
        TableOf(c).ClearBlobsCacheInRecordBuffer(c.CurrentRecordBuffer);
        c.NewRecord();
        SetRecordFieldData(kIDField, c.FieldDefs(), &id, c.CurrentRecordBuffer);
        WriteRow(c, row);
        Post(c, true);
        added_ids[id] = c.CurrentRecordID;
        added[id] = std::move(row);
      }
      // Measured before commit or rollback. It is used as the leak allowance for a crash inside
      // this commit.
      taken = pages_taken();
      if (rolled_back) {
        // The apply mark is set even before a rollback, so syncs of the rollback count as syncs
        // within a commit.
        fs.Mark(FileOp::Kind::kCommitApply, commit);
        conn->Db().Rollback(session.SessionID);
      } else {
        rows.merge(added);
        ids.merge(added_ids);
        fs.Mark(FileOp::Kind::kCommitApply, commit);
        conn->Db().Commit(session.SessionID, false);
      }
      // The flag is reset here because commit and rollback go through Db rather than through the
      // session.
      session.InTransaction = false;
    } else if (commit == index_at) {
      // A new index over the stored rows; outside a transaction it is
      // written whole by itself.
      TVEZIndexDefs defs;
      // taken stays 0 for this commit, so a crash inside it is allowed only kPageReserveBound
      // leaked pages.
      fs.Mark(FileOp::Kind::kCommitApply, commit);
      c.AddIndex(*AddIndex(defs, "BY_ID", "ID", true));
    } else {
      session.StartTransaction();
      const std::int32_t operations = 1 + static_cast<std::int32_t>(rng() % 50);
      for (std::int32_t i = 0; i < operations; ++i) {
        const std::uint32_t dice = rng() % 100;
        // Some changes fail midway (at a page they get or add); they must
        // leave nothing of themselves in the transaction.
        const bool to_fail =
            options_.fail_one_change_in > 0 && rng() % options_.fail_one_change_in == 0;
        // A failure at access 0 to 23; a change that touches fewer pages succeeds, and then its
        // result is kept.
        const std::int32_t fail_at = to_fail ? static_cast<std::int32_t>(rng() % 24) : -1;
        // Dice below 55 insert, 55 to 69 delete, 70 to 84 change V, and 85 to 99 replace the BLOB;
        // an empty table always inserts.
        if (ids.empty() || dice < 55) {
          const std::int32_t id = next_id++;
          RowValue row{static_cast<std::int32_t>(rng() % 1000),
                       RandomBlob(rng, options_.page_size)};
          TableOf(c).ClearBlobsCacheInRecordBuffer(c.CurrentRecordBuffer);
          c.NewRecord();
          SetRecordFieldData(kIDField, c.FieldDefs(), &id, c.CurrentRecordBuffer);
          WriteRow(c, row);
          if (!failure->Run(fail_at, [&] { Post(c, true); })) {
            // A failed insert still used up its ID. Clearing the modified BLOB fields keeps them
            // out of the next record.
            TableOf(c).ClearModifiedBLOBFieldsInRecordBuffer(c.CurrentRecordBuffer);
            ++failed_changes_;
            continue;
          }
          ids[id] = c.CurrentRecordID;
          rows[id] = std::move(row);
          continue;
        }
        auto it = ids.begin();
        std::advance(it, static_cast<long>(rng() % ids.size()));
        const std::int32_t id = it->first;
        GoTo(c, it->second);
        if (dice < 70) {
          if (!failure->Run(fail_at, [&] {
                c.InternalDelete();
                if (c.ErrorCode != cecOK) throw platform::Exception("victim: delete refused");
              })) {
            ++failed_changes_;
            continue;
          }
          ids.erase(it);
          rows.erase(id);
          continue;
        }
        // A copy of the expected row, edited and stored only if the post succeeds.
        RowValue row = rows[id];
        c.BeginEdit();
        if (dice < 85)
          row.v = static_cast<std::int32_t>(rng() % 1000);  // moves in BY_V
        else
          row.blob = RandomBlob(rng, options_.page_size);  // the old value goes
        WriteRow(c, row);
        if (!failure->Run(fail_at, [&] { Post(c, false); })) {
          TableOf(c).ClearModifiedBLOBFieldsInRecordBuffer(c.CurrentRecordBuffer);
          // The failed edit is cancelled, so the cursor leaves edit mode before the next
          // operation.
          c.InternalCancel(false);
          ++failed_changes_;
          continue;
        }
        rows[id] = std::move(row);
        // An update may move the record, so the stored record ID is refreshed.
        it->second = c.CurrentRecordID;
      }
      taken = pages_taken();
      // The apply mark directly before Commit lets SyncsInCommits count the commit's own syncs
      // apart from earlier ones.
      fs.Mark(FileOp::Kind::kCommitApply, commit);
      conn->Db().Commit(session.SessionID, false);
      session.InTransaction = false;
    }
    fs.Mark(FileOp::Kind::kCommitEnd, commit);
    // Pushed after every commit, so the new state's index equals this commit's number.
    note_state(taken);
  }
  fs.Stop();
  final_image_.files[0] = ReadImage(path_);
  final_image_.files[1] = ReadImage(path_ + "-journal");
  CrashLog log = fs.TakeLog();
  // Reset before the connection so its destructor clears hooks on managers that still exist.
  failure.reset();
  conn.reset();
  return log;
}

// Counts are summed and the maximum kept, while messages keep the earliest ones up to
// kMaxMessages.
void CheckStats::Add(const CheckStats& other) {
  pairs += other.pairs;
  rows_checked += other.rows_checked;
  leaked_pages += other.leaked_pages;
  max_leaked_pages = std::max(max_leaked_pages, other.max_leaked_pages);
  failures += other.failures;
  repair_needed += other.repair_needed;
  lost_rows += other.lost_rows;
  uncommitted_rows += other.uncommitted_rows;
  integrity_failures += other.integrity_failures;
  for (const auto& [kind, n] : other.failure_kinds)
    failure_kinds[kind] += n;
  for (const auto& m : other.messages)
    if (messages.size() < kMaxMessages) messages.push_back(m);
}

std::string CheckStats::Summary() const {
  std::ostringstream s;
  s << "pairs " << pairs << ", rows checked " << rows_checked << ", leaked pages " << leaked_pages
    << " (at most " << max_leaked_pages << " in one pair)"
    << ", failures " << failures << " (repair needed " << repair_needed << ", committed rows lost "
    << lost_rows << ", uncommitted rows visible " << uncommitted_rows << ", integrity "
    << integrity_failures << ")";
  for (const auto& [kind, n] : failure_kinds)
    s << "\n  " << n << " x " << kind;
  for (const auto& m : messages)
    s << "\n  " << m;
  return s.str();
}

// Pairs are rebuilt under their own file name in the given directory, apart from the victim's
// file.
CrashChecker::CrashChecker(const CrashVictim& victim, std::string directory)
    : victim_(victim), path_(std::move(directory) + "/check.vez") {}

// pair_failed_ makes each pair count once among failures and failure kinds, although more than one
// message may be kept for it.
void CrashChecker::Fail(const CrashPoint& point, const std::string& what, const std::string& kind) {
  if (!pair_failed_) {
    ++stats_.failures;
    ++stats_.failure_kinds[kind];
  }
  pair_failed_ = true;
  if (stats_.messages.size() < kMaxMessages)
    stats_.messages.push_back(point.Describe() + ": " + what);
}

struct CrashChecker::Verdict {
  // kind stays kHolds until a check fails; rows, leaked, lost and extra carry the counts behind
  // the verdict.
  enum class Kind : std::uint8_t { kHolds, kIntegrity, kRows, kFreeSpace, kLeaked };
  Kind kind = Kind::kHolds;
  std::string what;
  std::string failure_kind;
  std::int64_t rows = 0, leaked = 0, lost = 0, extra = 0;
};

namespace {

// Every row in storage order with its identity; raises on a row stored twice.
Rows ReadStored(TTestLocalCursor& c, std::map<std::int32_t, TVEZPageItemID>& ids) {
  // Walks in storage order from the start; ids receives each row's record ID so that CheckIndex
  // can match index entries to it.
  Rows rows;
  c.IndexID = -1;
  c.FirstPosition = true;
  c.LastPosition = false;
  for (;;) {
    TableOf(c).ClearBlobsCacheInRecordBuffer(c.CurrentRecordBuffer);
    const TVEZGetRecordResult r = c.GetRecordBuffer(grmNext);
    if (r == grrEOF) break;
    if (r != grrOK)
      throw platform::Exception("record walk answered " + std::to_string(static_cast<int>(r)));
    std::int32_t id = 0;
    RowValue row = ReadRow(c, id);
    if (!rows.emplace(id, std::move(row)).second)
      throw platform::Exception("row " + std::to_string(id) + " stored twice");
    ids[id] = c.CurrentRecordID;
  }
  return rows;
}

// The index's B-tree walk, then its entries: exactly the stored rows, in key
// order.
void CheckIndex(TTestLocalCursor& c, const TVEZIndexDef& def, const Rows& rows,
                const std::map<std::int32_t, TVEZPageItemID>& ids) {
  // First checks the B-tree structure from its root page, then walks the entries. Each must name
  // the same record ID the table walk found, keys must not decrease (V for BY_V, ID otherwise),
  // and the count must equal the rows.
  TVEZDiskTableData& table = TableOf(c);
  const std::int32_t session = TVEZTableData::SessionIDOf(&c);
  auto& index = static_cast<TVEZBTreeRecordIndex&>(*table.IndexManager()->OpenIndex(def.ObjectID));
  {
    TVEZKeyPath path;
    TVEZBTreePage::GetIndexPage(table.PageManager(), &index.KeyRef(), session, def.RootPageNo)
        ->CheckIntegrity(session, path);
  }
  const bool by_v = def.Name == "BY_V";
  c.IndexID = def.ObjectID;
  c.FirstPosition = true;
  c.LastPosition = false;
  std::size_t seen = 0;
  std::int64_t last_key = 0;
  for (;;) {
    table.ClearBlobsCacheInRecordBuffer(c.CurrentRecordBuffer);
    const TVEZGetRecordResult r = c.GetRecordBuffer(grmNext);
    if (r == grrEOF) break;
    if (r != grrOK)
      throw platform::Exception(def.Name + " walk answered " + std::to_string(static_cast<int>(r)));
    std::int32_t id = 0;
    GetRecordFieldData(kIDField, c.FieldDefs(), &id, c.CurrentRecordBuffer);
    auto it = ids.find(id);
    if (it == ids.end() || !(it->second == c.CurrentRecordID))
      throw platform::Exception(def.Name + " lists a row the table lacks");
    const std::int64_t key = by_v ? rows.at(id).v : id;
    // Equal keys are allowed because BY_V is not unique.
    if (seen > 0 && key < last_key) throw platform::Exception(def.Name + " is out of order");
    last_key = key;
    // Throwing as soon as the count passes the rows also ends a walk whose entries repeat.
    if (++seen > rows.size()) throw platform::Exception(def.Name + " lists more entries than rows");
  }
  c.IndexID = -1;
  if (seen != rows.size())
    throw platform::Exception(def.Name + " lists " + std::to_string(seen) + " of " +
                              std::to_string(rows.size()) + " rows");
}

}  // namespace

void CrashChecker::Check(const PairImage& pair, const CrashPoint& point) {
  ++stats_.pairs;
  pair_failed_ = false;
  WriteImage(path_, pair.files[0]);
  WriteImage(path_ + "-journal", pair.files[1]);
  const auto& states = victim_.States();
  const auto done = static_cast<std::size_t>(point.commits_done);
  std::vector<std::size_t> allowed{done};
  // With commits_done 3 and the next commit begun, states 3 and 4 are allowed, provided state 4
  // exists.
  if (point.commit_begun && done + 1 < states.size()) allowed.push_back(done + 1);
  try {
    TDiskTableEnv conn(path_, false, false, victim_.Options().durability, 16,
                       victim_.Options().password);
    // When the flag is heeded, a pair marked for repair fails without further checks.
    if (conn.Session().RepairNeeded && heed_repair_flag_) {
      ++stats_.repair_needed;
      Fail(point, "the file says a repair is needed", "repair needed");
      return;
    }
    TTestLocalCursor& c = conn.Open(kTable);
    TVEZDiskTableData& table = TableOf(c);
    const std::int32_t session = TVEZTableData::SessionIDOf(&c);
    Verdict v;
    Rows rows;
    try {
      // Any exception in the integrity walk gives a kIntegrity verdict, which skips every state
      // comparison below.
      table.DiskRecordManager()->RecordPageIndex().CheckIntegrity(session);
      table.BlobManager()->BlobPageIndex().CheckIntegrity(session);
      std::map<std::int32_t, TVEZPageItemID> ids;
      rows = ReadStored(c, ids);
      v.rows = static_cast<std::int64_t>(rows.size());
      table.DiskRecordManager()->ValidateRecordPageIndex(session);
      const TVEZIndexDefs& defs = table.IndexManager()->IndexDefs();
      for (std::int32_t i = 0; i < defs.GetCount(); ++i)
        CheckIndex(c, *defs.GetDef(i), rows, ids);
    } catch (const std::exception& e) {
      v.kind = Verdict::Kind::kIntegrity;
      v.what = e.what();
      v.failure_kind = KindOf(e);
    }
    const std::vector<std::string> names = IndexNames(c);
    TVEZDatabaseFreeSpaceManager& fsm = *conn.Db().DiskPageManager()->FreeSpaceManager();
    // Each allowed state is compared starting from the same walk result.
    const Verdict walked = v;
    for (std::size_t k = 0; k < allowed.size() && walked.kind != Verdict::Kind::kIntegrity; ++k) {
      const CommittedState& state = states[allowed[k]];
      Verdict s = walked;
      // Rows must match exactly, values included, and so must the sorted index names.
      if (rows != state.rows || names != state.indexes) {
        CountDifferences(state.rows, rows, s.lost, s.extra);
        s.kind = Verdict::Kind::kRows;
        s.failure_kind = "rows";
        s.what = std::to_string(s.lost) + " committed rows lost or changed, " +
                 std::to_string(s.extra) + " uncommitted rows visible" +
                 (names != state.indexes ? ", other indexes" : "");
      } else {
        // The pages used in that state, minus system pages, are the referenced set handed to the
        // free-space check.
        std::vector<std::int32_t> referenced;
        for (std::size_t p = 0; p < state.used_pages.size(); ++p) {
          const auto page = static_cast<std::int32_t>(p);
          if (state.used_pages[p] && !fsm.IsSystemPage(page)) referenced.push_back(page);
        }
        const TVEZFreeSpaceReport report = fsm.CheckIntegrity(referenced);
        s.leaked = static_cast<std::int64_t>(report.Leaked.size());
        // A crash may leave taken what the transaction under way had taken,
        // and what the process held in reserve.
        const std::int64_t leak_bound =
            (point.commit_begun && done + 1 < states.size() ? states[done + 1].pages_taken : 0) +
            kPageReserveBound;
        // The allowance is the next state's pages_taken, when the crash came inside a begun
        // commit, plus kPageReserveBound: with 5 pages taken by that commit, up to 5 plus
        // kPageReserveBound leaked pages pass.
        if (!report.Sound()) {
          s.kind = Verdict::Kind::kFreeSpace;
          s.failure_kind = "free space";
          s.what = "free space: " + std::to_string(report.FreeButReferenced.size()) +
                   " pages in use marked free, " + std::to_string(report.ReferencedOutside.size()) +
                   " beyond the file or system pages, " +
                   std::to_string(report.SystemPagesFree.size()) + " system pages free";
        } else if (s.leaked > leak_bound) {
          s.kind = Verdict::Kind::kLeaked;
          s.failure_kind = "leaked pages";
          s.what =
              std::to_string(s.leaked) + " pages leaked, more than " + std::to_string(leak_bound);
        }
      }
      // The first allowed state that holds ends the check, and its counts are added.
      if (s.kind == Verdict::Kind::kHolds) {
        stats_.rows_checked += s.rows;
        stats_.leaked_pages += s.leaked;
        stats_.max_leaked_pages = std::max(stats_.max_leaked_pages, s.leaked);
        return;
      }
      // Only the verdict against states[done] is kept for reporting.
      if (k == 0) v = std::move(s);
    }
    // Reported against the last returned commit.
    stats_.rows_checked += v.rows;
    stats_.max_leaked_pages = std::max(stats_.max_leaked_pages, v.leaked);
    if (v.kind == Verdict::Kind::kRows) {
      stats_.lost_rows += v.lost;
      stats_.uncommitted_rows += v.extra;
    } else {
      // Free-space and leak failures are counted here too, along with integrity failures.
      ++stats_.integrity_failures;
    }
    Fail(point, v.what, v.failure_kind);
  } catch (const std::exception& e) {
    ++stats_.integrity_failures;
    Fail(point, std::string("open: ") + e.what(), "open: " + KindOf(e));
  }
}

CrashScratchDir::CrashScratchDir() {
  // Thousands of rebuilt pairs are written and read back: memory-backed
  // /dev/shm keeps them off the disk; $RVX_CRASH_DIR names another place.
  std::string base;
  if (const char* dir = std::getenv("RVX_CRASH_DIR"); dir && *dir) {
    base = dir;
  } else if (::access("/dev/shm", W_OK | X_OK) == 0) {
    base = "/dev/shm";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  // mkdtemp replaces the trailing XXXXXX in place, so it works on the string's own buffer; on
  // failure it throws.
  std::string pattern = base + "/vezcrashXXXXXX";
  if (!mkdtemp(pattern.data())) throw platform::EOSError(errno, "mkdtemp " + pattern);
  dir_ = pattern;
}

CrashScratchDir::~CrashScratchDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; removal errors are ignored.
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace vez::test::crash
