// Record index throughput on a table of 1,000,000 rows (ID Int32 random,
// VAL Int32) with a B-tree index on ID: point seeks (find the key through
// the index, read the record) and range scans of 100 rows (each record read),
// through TVEZBTreeRecordIndex::FindRecord as the search engine drives it.
// Pages of 4096 bytes behind the page cache (1000 cached pages), as in
// bench_btree.cpp, whose bare B-tree figures these stand beside.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include <cstring>
#include <string>

#include "bench/BenchMemoryPages.h"
#include "dbengine/storage/VEZBTreeRecordIndex.h"
#include "dbengine/storage/VEZBaseSession.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDatabaseData.h"
#include "dbengine/storage/VEZKeyPath.h"
#include "dbengine/storage/VEZPageManager.h"
#include "dbengine/storage/VEZScanSearchCondition.h"
#include "dbengine/storage/VEZTableData.h"
#include "tests/dbengine/storage/StorageTestDoubles.h"

namespace {

using namespace vez;

using bench::MemoryPages;

// Records in slots of one vector, never deleted here. Identity (slot, 0).
class Records : public TVEZBaseRecordManager {
 public:
  // Every record occupies exactly size bytes in data_.
  explicit Records(std::int32_t size) { RecordBufferSize = size; }
  void Empty(std::int32_t) override { data_.clear(); }
  // The new record's slot is the count before the increment, so the first record is (0, 0) and the
  // nth is (n-1, 0). The bytes are appended at offset slot × RecordBufferSize, and the table state
  // is bumped.
  bool AddRecord(std::int32_t, const std::uint8_t* record, TVEZPageItemID& id) override {
    id = {static_cast<std::int32_t>(RecordCount), 0};
    data_.insert(data_.end(), record, record + RecordBufferSize);
    ++RecordCount;
    IncTableState();
    return true;
  }
  // Update and delete always fail, so stored records never change.
  bool UpdateRecord(std::int32_t, const std::uint8_t*, TVEZPageItemID) override { return false; }
  bool DeleteRecord(std::int32_t, TVEZPageItemID&) override { return false; }
  // PageNo is the slot. grmNext from FirstPosition goes to slot 0, otherwise to s + 1; grmPrior
  // from LastPosition goes to the last slot, otherwise to s - 1; any other mode reads slot s. E.g.
  // at slot 5, grmPrior reads slot 4.
  void GetRecordBuffer(std::int32_t, TVEZNavigationInfo& info) override {
    std::int64_t s = info.RecordID.PageNo;
    if (info.GetRecordMode == grmNext) s = info.FirstPosition ? 0 : s + 1;
    if (info.GetRecordMode == grmPrior) s = info.LastPosition ? RecordCount - 1 : s - 1;
    // Out of range: grmCurrent reports grrError, grmNext reports grrEOF and every other mode
    // reports grrBOF; the buffer is left untouched.
    if (s < 0 || s >= RecordCount) {
      info.GetRecordResult = info.GetRecordMode == grmCurrent ? grrError
                             : info.GetRecordMode == grmNext  ? grrEOF
                                                              : grrBOF;
      return;
    }
    // The new position is stored and both end flags are cleared, so a later grmNext or grmPrior
    // steps from this slot.
    info.RecordID = {static_cast<std::int32_t>(s), 0};
    info.FirstPosition = info.LastPosition = false;
    info.GetRecordResult = grrOK;
    std::memcpy(info.RecordBuffer, data_.data() + s * RecordBufferSize,
                static_cast<std::size_t>(RecordBufferSize));
  }
  // Orders by slot alone, giving -1, 0 or 1 without a subtraction that could overflow.
  std::int32_t CompareRecordID(const TVEZPageItemID& a, const TVEZPageItemID& b) override {
    return (a.PageNo > b.PageNo) - (a.PageNo < b.PageNo);
  }
  // One-based: slot 0 is record 1.
  std::int64_t GetApproximateRecNo(std::int32_t, TVEZPageItemID id) override {
    return id.PageNo + 1;
  }

 private:
  std::vector<std::uint8_t> data_;
};

class Table : public TVEZTableData {
 public:
  // The pages member is constructed before the body runs, so its address is valid to hand over
  // here.
  explicit Table(TVEZDatabaseData* db) : TVEZTableData(db) { SetPageManager(&pages); }
  MemoryPages pages;
  // The record manager takes its size from GetRecordBufferSize, which is why CreateTable builds
  // the field manager before it.
  void CreateRecordManager() override {
    FRecordManager = std::make_unique<Records>(GetRecordBufferSize());
  }
  void CreateTable(TVEZCursor*, TVEZFieldDefs& f, TVEZIndexDefs& i,
                   TVEZConstraintDefs& c) override {
    CreateFieldManager(f);
    CreateIndexManager(i);
    CreateConstraintManager(c);
    CreateRecordManager();
  }
  // Exact here: the record manager's count.
  std::int64_t GetApproximateRecordCount(std::int32_t) override {
    return RecordManager()->RecordCount;
  }
  std::int64_t RecordIDToApproximateRecNo(TVEZPageItemID id) override { return id.PageNo; }
  TVEZPageItemID ApproximateRecNoToRecordID(std::int64_t v) override {
    return {static_cast<std::int32_t>(v), 0};
  }
  // The table has only two integer fields, so the blob hooks are empty and the blob stream is
  // null.
  void WriteBLOBFieldToRecordBuffer(TVEZCursor&, std::int32_t, TVEZStream&) override {}
  std::unique_ptr<TVEZStream> InternalCreateBlobStream(TVEZCursor&, bool, std::int32_t,
                                                       TVEZBLOBOpenMode) override {
    return nullptr;
  }
  void GetDirectBlobData(TVEZCursor&, std::int32_t, std::uint8_t*,
                         TVEZPartialTemporaryBLOBDescriptor&, std::uint8_t*&) override {}
  void SetDirectBlobData(TVEZCursor&, std::int32_t, std::uint8_t*,
                         TVEZPartialTemporaryBLOBDescriptor&, std::uint8_t*&) override {}
  void FreeDirectBlobData(TVEZCursor&, std::int32_t, std::uint8_t*,
                          TVEZPartialTemporaryBLOBDescriptor&, std::uint8_t*&) override {}
  void InternalSetRecNo(TVEZCursor&, std::int64_t) override {}
  std::int64_t InternalGetRecNo(TVEZCursor&) override { return 0; }
  std::int64_t InternalGetRecordCount(TVEZCursor&) override { return RecordManager()->RecordCount; }
};

class Database : public TVEZDatabaseData {
 public:
  std::int32_t last_id = 0;
  // Builds a Table named after the cursor's table and registers it through AddTableData, which
  // returns the pointer used from then on.
  TVEZTableData* CreateTableData(TVEZCursor& cursor) override {
    auto table = std::make_unique<Table>(this);
    table->SetTableName(cursor.TableName);
    return AddTableData(std::move(table));
  }
  // Hands out consecutive ids and returns the first. With last_id 0, count 3 returns 1 and leaves
  // last_id at 3; the next call with count 1 returns 4.
  std::int32_t GetNewObjectIds(std::int32_t count) override {
    const std::int32_t first = last_id + 1;
    last_id += count;
    return first;
  }
};

using Session = test::TestSession;

// The test cursor, with record reads going straight to the table.
class Cursor : public test::TestCursor {
 public:
  TVEZTableData* table = nullptr;
  TVEZIndexPositionCache cache;
  // The cursor's position cache points at its own member, which lives as long as the cursor.
  Cursor() { FIndexPositionCache = &cache; }
  TVEZGetRecordResult GetRecordBuffer(TVEZGetRecordMode mode) override {
    return table->GetRecordBuffer(*this, mode);
  }
};

constexpr int kRows = 1000000;
constexpr int kScanLength = 100;

struct Fixture {
  Session session;
  Database db;
  Table* table = nullptr;
  std::unique_ptr<Cursor> cursor;
  std::vector<std::int32_t> ids;
  std::int32_t index_id = -1;

  Fixture() {
    session.SessionID = 1;
    session.connected = true;
    cursor = std::make_unique<Cursor>();
    cursor->Session = &session;
    cursor->TableName = "T";
    // FindOrCreateTableData ends up in Database::CreateTableData here, so the table is a Table and
    // the static_cast holds.
    table = static_cast<Table*>(db.FindOrCreateTableData(*cursor));
    TVEZFieldDefs fields;
    // Two integer fields, ID and VAL.
    for (const char* name : {"ID", "VAL"}) {
      TVEZFieldDef* def = fields.AddCreated();
      def->Name = name;
      def->SetFieldDefDataType(aftInteger, 0);
    }
    TVEZIndexDefs no_indexes;
    TVEZConstraintDefs constraints;
    // Created without indexes; BY_ID is added only after the rows are in.
    table->CreateTable(cursor.get(), fields, no_indexes, constraints);
    cursor->table = table;
    // The cursor gets the table's field definitions and recomputes offsets, so its record layout
    // matches the stored records.
    cursor->FieldDefs().Assign(table->FieldManager()->FieldDefs());
    cursor->FieldDefs().RecalcFieldOffsets();
    cursor->RecordSize = table->GetRecordBufferSize();
    // The buffer holds a record plus room for one TVEZPageItemID.
    cursor->RecordBufferSize = cursor->RecordSize + TVEZPageItemID::kSize;
    cursor->CurrentRecordBuffer = cursor->AllocateRecordBuffer();
    // The fixed seed gives the same keys every run. The raw 32-bit draws are cast to int32, so
    // keys can be negative, and among 1,000,000 draws a few duplicates are likely.
    std::mt19937 rng(42);
    ids.resize(kRows);
    for (auto& id : ids)
      id = static_cast<std::int32_t>(rng());
    for (int i = 0; i < kRows; ++i) {
      // Record layout: byte 0 cleared, ID little-endian at offset 1, VAL at offset 5. VAL is i, so
      // it equals the record's slot.
      PutLE<std::int32_t>(cursor->CurrentRecordBuffer + 1, ids[static_cast<std::size_t>(i)]);
      PutLE<std::int32_t>(cursor->CurrentRecordBuffer + 5, i);
      cursor->CurrentRecordBuffer[0] = 0;
      TVEZPageItemID id;
      // Rows go straight into the record manager, not through the index; BY_ID is built afterwards
      // over all of them.
      table->RecordManager()->AddRecord(1, cursor->CurrentRecordBuffer, id);
    }
    // The index is built over the stored rows.
    TVEZIndexDef def;
    def.Name = "BY_ID";
    def.AssignByNames({"ID"}, {""}, {""});
    table->AddIndex(def, cursor.get());
    table->ApplyChanges(1, false);
    // ObjectID is read only after AddIndex and ApplyChanges have run.
    index_id = def.ObjectID;
  }
  TVEZBTreeRecordIndex& Index() {
    // Assumes the index opened for index_id is the B-tree kind.
    return static_cast<TVEZBTreeRecordIndex&>(*table->IndexManager()->OpenIndex(index_id));
  }
  // The key sits in a record-shaped buffer at offset 1, the same place as ID in a record. Only
  // that one key field is compared.
  std::unique_ptr<TVEZScanSearchCondition> Condition(TVEZSearchCondition op) {
    auto c = std::make_unique<TVEZScanSearchCondition>();
    c->Condition = op;
    c->KeyRecordBufferSize = cursor->RecordBufferSize;
    c->KeyRecordBuffer = cursor->AllocateRecordBuffer();
    c->KeyFieldCount = 1;
    c->IndexID = index_id;
    return c;
  }
};

Fixture& Filled() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_IndexPointSeek(benchmark::State& state) {
  Fixture& f = Filled();
  TVEZBTreeRecordIndex& index = f.Index();
  auto condition = f.Condition(scEqual);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(f.cursor->RecordBufferSize));
  std::size_t i = 0;
  for (auto _ : state) {
    // Keys are taken in insertion order and wrap after 1,000,000, so every seek asks for a key
    // that exists.
    PutLE<std::int32_t>(condition->KeyRecordBuffer + 1, f.ids[i++ % f.ids.size()]);
    // A fresh search info for each seek, so no state carries over from the previous search.
    std::unique_ptr<TVEZIndexSearchInfo> info = index.CreateSearchInfo();
    TVEZPageItemID id;
    // The record is read only when the index finds the key.
    if (index.FindRecord(1, true, true, condition.get(), nullptr, record.data(), id, info.get()))
      benchmark::DoNotOptimize(f.table->ReadRecord(1, id, record.data()));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_IndexRangeScan100(benchmark::State& state) {
  Fixture& f = Filled();
  TVEZBTreeRecordIndex& index = f.Index();
  auto condition = f.Condition(scGreaterEqual);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(f.cursor->RecordBufferSize));
  std::size_t i = 0;
  for (auto _ : state) {
    // Starts each scan at a stored key with greater-or-equal.
    PutLE<std::int32_t>(condition->KeyRecordBuffer + 1, f.ids[i++ % f.ids.size()]);
    std::unique_ptr<TVEZIndexSearchInfo> info = index.CreateSearchInfo();
    TVEZPageItemID id;
    // The first FindRecord restarts from the key; later calls pass false and continue from the
    // search info, giving the next index entry.
    bool restart = true;
    for (int n = 0; n < kScanLength; ++n) {
      // The scan ends early when fewer than 100 entries lie at or above the key, e.g. from the
      // largest key.
      if (!index.FindRecord(1, restart, true, condition.get(), nullptr, record.data(), id,
                            info.get()))
        break;
      restart = false;
      benchmark::DoNotOptimize(f.table->ReadRecord(1, id, record.data()));
    }
  }
  state.SetItemsProcessed(state.iterations());
  // rows/s is iterations × 100 as a rate over the elapsed time.
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kScanLength, benchmark::Counter::kIsRate);
}

// A seek, then 100 steps of an unfiltered cursor on the index through the
// table data (each step reads its record; the cursor's position cache saves
// a descent per step).
void BM_IndexCursorWalk100(benchmark::State& state) {
  Fixture& f = Filled();
  TVEZBTreeRecordIndex& index = f.Index();
  auto condition = f.Condition(scEqual);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(f.cursor->RecordBufferSize));
  // The cursor steps along BY_ID rather than by slot.
  f.cursor->IndexID = f.index_id;
  std::size_t i = 0;
  for (auto _ : state) {
    PutLE<std::int32_t>(condition->KeyRecordBuffer + 1, f.ids[i++ % f.ids.size()]);
    std::unique_ptr<TVEZIndexSearchInfo> info = index.CreateSearchInfo();
    TVEZPageItemID id;
    // A key that isn't found skips the walk for this iteration.
    if (!index.FindRecord(1, true, true, condition.get(), nullptr, record.data(), id, info.get()))
      continue;
    // Parks the cursor on the found record with both end flags cleared, so grmNext steps to the
    // following index entry.
    f.cursor->CurrentRecordID = id;
    f.cursor->FirstPosition = f.cursor->LastPosition = false;
    for (int n = 0; n < kScanLength; ++n)
      if (f.cursor->GetRecordBuffer(grmNext) != grrOK) break;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kScanLength, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_IndexPointSeek);
BENCHMARK(BM_IndexRangeScan100);
BENCHMARK(BM_IndexCursorWalk100);

}  // namespace
