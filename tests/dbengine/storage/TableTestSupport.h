// Test vehicle for the table core: a database data that hands out object ids,
// a table data over a vector-backed record manager, and an index kept as a
// sorted vector of (full key, record id) entries built with the table's real
// record keys. The engines' own classes come later; these do the least the
// base classes need, so the tests exercise the base behaviour.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/storage/VEZBTreeKey.h"
#include "dbengine/storage/VEZBTreePage.h"
#include "dbengine/storage/VEZBTreeRecordIndex.h"
#include "dbengine/storage/VEZDatabaseData.h"
#include "dbengine/storage/VEZKeyPath.h"
#include "dbengine/storage/VEZTableData.h"
#include "tests/dbengine/storage/MemoryPageStorage.h"
#include "tests/dbengine/storage/StorageTestDoubles.h"

namespace vez::test {

// The B-tree integrity walk of every index of the table, as session sees
// it; the caller holds the table's lock.
inline void CheckIndexIntegrity(TVEZTableData& table, std::int32_t session) {
  // Assumes the table's indexes are TVEZBTreeRecordIndex, as after UseBTreeIndexes. Each index is
  // opened by its def's ObjectID.
  const TVEZIndexDefs& defs = table.IndexManager()->IndexDefs();
  for (std::int32_t i = 0; i < defs.GetCount(); ++i) {
    auto& index = static_cast<TVEZBTreeRecordIndex&>(
        *table.IndexManager()->OpenIndex(defs.GetDef(i)->ObjectID));
    TVEZKeyPath path;
    // The walk starts at the root page recorded in the def, using a fresh key path for each index.
    TVEZBTreePage::GetIndexPage(table.IndexManager()->GetPageManager(index), &index.KeyRef(),
                                session, defs.GetDef(i)->RootPageNo)
        ->CheckIntegrity(session, path);
  }
}

// Records in slots of a vector; a deleted slot is empty. Identity (slot, 0).
class TVectorRecordManager : public TVEZBaseRecordManager {
 public:
  // Each stored record copies exactly this many bytes.
  explicit TVectorRecordManager(std::int32_t record_size) { RecordBufferSize = record_size; }

  // AddRecord always appends, so a slot is never reused while the vector lives. A deleted record
  // leaves an empty optional in its slot.
  std::vector<std::optional<Bytes>> slots;
  // When set, AddRecord fails and changes nothing: no slot, count or table state.
  bool refuse_add = false;

  // Dropping every slot makes record ids start again at slot 0.
  void Empty(std::int32_t) override {
    slots.clear();
    RecordCount = 0;
    IncTableState();
  }
  // The new id is the index of the appended slot. After three adds and one delete, the next add
  // gets slot 3.
  bool AddRecord(std::int32_t, const std::uint8_t* record, TVEZPageItemID& id) override {
    if (refuse_add) return false;
    slots.emplace_back(Bytes(record, record + RecordBufferSize));
    id = {static_cast<std::int32_t>(slots.size() - 1), 0};
    ++RecordCount;
    IncTableState();
    return true;
  }
  // Fails only if the id names a deleted or out-of-range slot; the slot keeps its position either
  // way.
  bool UpdateRecord(std::int32_t, const std::uint8_t* record, TVEZPageItemID id) override {
    if (!Live(id.PageNo)) return false;
    slots[static_cast<std::size_t>(id.PageNo)] = Bytes(record, record + RecordBufferSize);
    IncTableState();
    return true;
  }
  // Leaves a hole rather than shifting later slots, so other records keep their ids.
  bool DeleteRecord(std::int32_t, TVEZPageItemID& id) override {
    if (!Live(id.PageNo)) return false;
    slots[static_cast<std::size_t>(id.PageNo)].reset();
    --RecordCount;
    IncTableState();
    return true;
  }
  // Positions are slot indexes. FirstPosition and LastPosition mark the points before the first
  // and after the last record.
  void GetRecordBuffer(std::int32_t, TVEZNavigationInfo& info) override {
    const auto n = static_cast<std::int32_t>(slots.size());
    // An empty table answers grrEOF in every mode and leaves the position flags as they were.
    if (RecordCount == 0) {
      info.GetRecordResult = grrEOF;
      return;
    }
    std::int32_t s = info.RecordID.PageNo;
    // A re-read of a deleted or out-of-range slot gives grrError, not EOF.
    if (info.GetRecordMode == grmCurrent) {
      info.GetRecordResult = Live(s) ? grrOK : grrError;
    } else if (info.GetRecordMode == grmNext) {
      // Moving next from past the end stays at EOF without scanning.
      if (info.LastPosition) {
        info.GetRecordResult = grrEOF;
        return;
      }
      // Starts at slot 0 from the beginning, otherwise at the slot after the current one, then
      // skips holes. With slot 1 deleted, next from slot 0 lands on slot 2.
      s = info.FirstPosition ? 0 : s + 1;
      while (s < n && !Live(s))
        ++s;
      info.GetRecordResult = s < n ? grrOK : grrEOF;
    } else {
      if (info.FirstPosition) {
        info.GetRecordResult = grrBOF;
        return;
      }
      // Any mode other than current or next is treated as prior. From the end it starts at the
      // last slot, then skips holes backwards.
      s = info.LastPosition ? n - 1 : s - 1;
      while (s >= 0 && !Live(s))
        --s;
      info.GetRecordResult = s >= 0 ? grrOK : grrBOF;
    }
    // Only a grrOK result moves the id, clears both position flags and copies the record bytes.
    // EOF and BOF set their flag and leave RecordID as it was.
    if (info.GetRecordResult == grrOK) {
      info.RecordID = {s, 0};
      info.FirstPosition = info.LastPosition = false;
      std::memcpy(info.RecordBuffer, slots[static_cast<std::size_t>(s)]->data(),
                  static_cast<std::size_t>(RecordBufferSize));
    } else if (info.GetRecordResult == grrEOF) {
      info.LastPosition = true;
    } else if (info.GetRecordResult == grrBOF) {
      info.FirstPosition = true;
    }
  }
  // Orders records by slot alone and returns -1, 0 or 1.
  std::int32_t CompareRecordID(const TVEZPageItemID& a, const TVEZPageItemID& b) override {
    return (a.PageNo > b.PageNo) - (a.PageNo < b.PageNo);
  }
  // Deleted slots still count, so slot 4 gives 5 even when earlier slots are empty.
  std::int64_t GetApproximateRecNo(std::int32_t, TVEZPageItemID id) override {
    return id.PageNo + 1;
  }

  bool Live(std::int32_t s) const {
    return s >= 0 && static_cast<std::size_t>(s) < slots.size() &&
           slots[static_cast<std::size_t>(s)].has_value();
  }
};

struct TFakeIndexEntry {
  // The record's full key as the index's key ref builds it, compared with CompareFullKeys.
  Bytes key;  // full key
  TVEZPageItemID id;
};

// Entries of every index of one table, kept by index id so that they outlive
// the index objects (which the manager opens and closes at will).
struct TFakeIndexStore {
  // Index id to its sorted entries. Index objects are reopened and closed freely, so entries must
  // live here. rebuilds counts RebuildTemporaryIndex calls.
  std::map<std::int32_t, std::vector<TFakeIndexEntry>> entries;
  int rebuilds = 0;
};

// An index as a sorted vector over the table's real record keys.
class TFakeIndex : public TVEZIndex {
 public:
  TFakeIndex(TVEZBaseIndexManager* manager, TFakeIndexStore& store)
      : TVEZIndex(manager), store_(store) {}

  // Base setup comes first, so IndexDef() is set before the key layout. The entries are then
  // rebuilt from the records already stored. The root page number is a made-up 100 + ObjectID, so
  // ObjectID 3 gives 103.
  void CreateIndex(TVEZCursor* cursor, TVEZIndexDef& def) override {
    TVEZIndex::CreateIndex(cursor, def);
    Layout();
    Entries().clear();
    Fill();
    def.RootPageNo = 100 + def.ObjectID;
  }
  // Opening only lays out the key again, because the entries already live in the store.
  void OpenIndex(const TVEZIndexDef& def) override {
    TVEZIndex::OpenIndex(def);
    Layout();
  }
  // Dropping removes the index's entry list from the store. Empty and AbandonTree below only clear
  // it.
  void DropIndex(std::int32_t) override { store_.entries.erase(IndexDef()->ObjectID); }
  void EmptyIndex(std::int32_t) override { Entries().clear(); }
  void AbandonTree() override { Entries().clear(); }
  void RebuildTemporaryIndex(TVEZCursor*, bool) override {
    ++store_.rebuilds;
    Entries().clear();
    Fill();
  }
  // Walks the entries vector in key order and then reads the record itself from the table.
  void GetRecordBuffer(std::int32_t session_id, TVEZNavigationInfo& info, TVEZIndexPositionCache*,
                       std::int32_t) override {
    auto& e = Entries();
    const auto n = static_cast<std::int32_t>(e.size());
    std::int32_t p;
    // Next from the start gives 0, and prior from the end gives n-1. The other two cases fall off
    // the ends. Otherwise the step is one from the current id's position. An id missing from the
    // index has position -1, so next gives 0 and prior gives BOF.
    if (info.FirstPosition)
      p = info.GetRecordMode == grmNext ? 0 : -1;
    else if (info.LastPosition)
      p = info.GetRecordMode == grmPrior ? n - 1 : n;
    else
      p = Find(info.RecordID) + (info.GetRecordMode == grmNext ? 1 : -1);
    if (p < 0) {
      info.GetRecordResult = grrBOF;
      info.FirstPosition = true;
      return;
    }
    if (p >= n) {
      info.GetRecordResult = grrEOF;
      info.LastPosition = true;
      return;
    }
    info.RecordID = e[static_cast<std::size_t>(p)].id;
    info.FirstPosition = info.LastPosition = false;
    // The table read decides the result, so an entry whose record is gone can still report an
    // error.
    info.GetRecordResult = Table().ReadRecord(session_id, info.RecordID, info.RecordBuffer);
  }
  void GetClosestRecordBuffer(std::int32_t, TVEZNavigationInfo& info, TVEZIndexPositionCache*,
                              std::int32_t) override {
    // Closest-key search is not supported; it always fails.
    info.GetRecordResult = grrError;
  }
  std::unique_ptr<TVEZKeyPath> CreateIndexPosition() override { return nullptr; }
  bool GetIndexPosition(std::int32_t, TVEZPageItemID, const std::uint8_t*, TVEZKeyPath&) override {
    return false;
  }
  std::int32_t CompareRecordPositionsInIndex(const TVEZKeyPath&, const TVEZKeyPath&) override {
    return 0;
  }
  // Record numbers are 1-based positions in key order, and -1 means the id is not indexed.
  std::int64_t GetRecNoByRecordID(std::int32_t, TVEZPageItemID id, const std::uint8_t*) override {
    const std::int32_t p = Find(id);
    return p < 0 ? -1 : p + 1;
  }
  // rec_no is 1-based. Out of range, at() throws std::out_of_range.
  TVEZPageItemID GetRecordIDByRecNo(std::int32_t, std::int64_t rec_no) override {
    return Entries().at(static_cast<std::size_t>(rec_no - 1)).id;
  }
  void ApplyDistinctToRecordBitmap(std::int32_t, TVEZRecordBitmap&, std::int32_t) override {}
  std::unique_ptr<TVEZIndexSearchInfo> CreateSearchInfo() override { return nullptr; }
  bool FindRecord(std::int32_t, bool, bool, const TVEZScanSearchCondition*,
                  const TVEZScanSearchCondition*, std::uint8_t*, TVEZPageItemID&,
                  TVEZIndexSearchInfo*) override {
    return false;
  }
  std::int32_t CompareRecordBuffersByIndex(const std::uint8_t*, const std::uint8_t*,
                                           std::int32_t) override {
    return 0;
  }
  std::int32_t CompareConditions(const TVEZScanSearchCondition&,
                                 const TVEZScanSearchCondition&) override {
    return 0;
  }
  std::int64_t GetApproxRangeRecordCount(std::int32_t, std::int64_t, const TVEZScanSearchCondition*,
                                         const TVEZScanSearchCondition*) override {
    return 0;
  }
  bool CanInsertRecord(std::int32_t, const std::uint8_t* record) override {
    // Indexes that are neither unique nor primary accept every record. The others scan all entries
    // for an equal full key.
    if (!IndexDef()->Unique && !IndexDef()->Primary) return true;
    const Bytes key = KeyOf(record);
    return std::none_of(Entries().begin(), Entries().end(),
                        [&](const TFakeIndexEntry& e) { return Compare(e.key, key) == 0; });
  }
  bool CanUpdateRecord(std::int32_t s, const std::uint8_t* old_record,
                       const std::uint8_t* new_record) override {
    // An update that keeps the key passes, even if an equal key already exists elsewhere.
    if (Compare(KeyOf(old_record), KeyOf(new_record)) == 0) return true;
    return CanInsertRecord(s, new_record);
  }
  // Uses the cursor's current buffer and id, so the record must already be stored and have its id.
  void InsertRecord(TVEZCursor& cursor) override {
    Add(KeyOf(cursor.CurrentRecordBuffer), cursor.CurrentRecordID);
  }
  void DeleteRecord(TVEZCursor& cursor) override { Remove(cursor.CurrentRecordID); }
  // The before call removes the old entry and the after call adds the new key. Both calls are
  // needed, in that order, or the entry is lost or doubled.
  void UpdateRecord(TVEZCursor& cursor, bool before) override {
    if (before)
      Remove(cursor.CurrentRecordID);
    else
      Add(KeyOf(cursor.CurrentRecordBuffer), cursor.CurrentRecordID);
  }
  // A fixed answer; no pages exist behind these entries.
  std::int32_t GetMaxEntriesPerPage() override { return 10; }
  void GetRecordIDByIndexPosition(std::int32_t, const TVEZKeyPath&, TVEZPageItemID&) override {}

  // Reached through operator[], so the first access makes an empty list for the index id.
  std::vector<TFakeIndexEntry>& Entries() { return store_.entries[IndexDef()->ObjectID]; }

 private:
  TVEZTableData& Table() { return *IndexManager()->TableData(); }
  // Must run before KeyOf or Compare, since both use key_ref_.
  void Layout() { key_ref_.Assign(*IndexDef(), &Table()); }
  Bytes KeyOf(const std::uint8_t* record) const {
    // Sized by the key ref, so the whole full key fits.
    Bytes key(static_cast<std::size_t>(key_ref_.FullKeySize()));
    key_ref_.MakeFullKeyFromRecordBuffer(record, key.data());
    return key;
  }
  std::int32_t Compare(const Bytes& a, const Bytes& b) {
    return key_ref_.CompareFullKeys(a.data(), b.data());
  }
  void Add(Bytes key, TVEZPageItemID id) {
    auto& e = Entries();
    // upper_bound places a new key after every equal one, so equal keys keep insertion order.
    auto it = std::upper_bound(
        e.begin(), e.end(), key,
        [&](const Bytes& k, const TFakeIndexEntry& x) { return Compare(k, x.key) < 0; });
    e.insert(it, {std::move(key), id});
  }
  void Remove(TVEZPageItemID id) {
    // Removes every entry with that id.
    std::erase_if(Entries(), [&](const TFakeIndexEntry& x) { return x.id == id; });
  }
  // Linear search by id, which ignores the key; returns -1 when absent.
  std::int32_t Find(TVEZPageItemID id) {
    auto& e = Entries();
    for (std::size_t i = 0; i < e.size(); ++i)
      if (e[i].id == id) return static_cast<std::int32_t>(i);
    return -1;
  }
  void Fill() {
    TVEZBaseRecordManager* records = Table().RecordManager();
    // Before a record manager exists there is nothing to index.
    if (records == nullptr) return;
    Bytes buffer(static_cast<std::size_t>(records->RecordBufferSize));
    TVEZNavigationInfo info;
    info.GetRecordMode = grmNext;
    info.FirstPosition = true;
    info.RecordBuffer = buffer.data();
    for (;;) {
      // Scans every live record from the start with grmNext. Any result other than grrOK ends the
      // fill.
      records->GetRecordBuffer(-2, info);
      if (info.GetRecordResult != grrOK) break;
      Add(KeyOf(buffer.data()), info.RecordID);
    }
  }

  TFakeIndexStore& store_;
  TVEZRecordKeyRef key_ref_;
};

class TFakeIndexManager : public TVEZBaseIndexManager {
 public:
  TFakeIndexManager(TVEZTableData* table, TFakeIndexStore& store)
      : TVEZBaseIndexManager(table, nullptr), store_(store) {}

 protected:
  std::unique_ptr<TVEZIndex> NewIndex() override {
    return std::make_unique<TFakeIndex>(this, store_);
  }

 private:
  TFakeIndexStore& store_;
};

class TTestTableData : public TVEZTableData {
 public:
  using TVEZTableData::TVEZTableData;

  TFakeIndexStore index_store;
  std::vector<std::int32_t> cleared_blob_fields;
  bool fake_indexes = true;
  std::unique_ptr<TMemoryPageStorage> own_pages;

  // Real B-tree indexes on pages of page_size bytes. Call before CreateTable.
  void UseBTreeIndexes(std::uint16_t page_size) {
    // Must come before CreateTable, because NewIndexManager reads fake_indexes when the index
    // manager is made.
    fake_indexes = false;
    own_pages = std::make_unique<TMemoryPageStorage>(page_size, 40);
    own_pages->SetCacheCapacity(4000);
    SetPageManager(own_pages.get());
  }
  // As the memory engine: changed pages are applied after every operation.
  void Apply(TVEZCursor* cursor) {
    // A null cursor or session counts as outside a transaction.
    const bool in_transaction =
        cursor != nullptr && cursor->Session != nullptr && cursor->Session->InTransaction;
    ApplyChanges(SessionIDOf(cursor), in_transaction);
  }
  void AddIndex(TVEZIndexDef& index_def, TVEZCursor* cursor) override {
    TVEZTableData::AddIndex(index_def, cursor);
    Apply(cursor);
  }

  // Valid because CreateRecordManager always makes a TVectorRecordManager.
  TVectorRecordManager& Records() { return static_cast<TVectorRecordManager&>(*RecordManager()); }

  void CreateRecordManager() override {
    FRecordManager = std::make_unique<TVectorRecordManager>(GetRecordBufferSize());
  }
  void CreateTable(TVEZCursor* cursor, TVEZFieldDefs& fields, TVEZIndexDefs& indexes,
                   TVEZConstraintDefs& constraints) override {
    // Order matters here. The field manager comes before the record manager, which takes its
    // buffer size from the fields. The indexes are built only after the cursor has the record
    // layout. Apply runs last.
    if (cursor != nullptr) SetTableName(cursor->TableName);
    CreateFieldManager(fields);
    CreateIndexManager(indexes);
    CreateConstraintManager(constraints);
    CreateRecordManager();
    if (cursor != nullptr) InitCursorRecordLayout(*cursor);
    IndexManager()->CreateIndexesByIndexDefs(cursor);
    Apply(cursor);
  }
  std::int64_t GetApproximateRecordCount(std::int32_t) override {
    return RecordManager()->RecordCount;
  }
  // Here the approximate number is the 0-based slot, and the next method is its inverse.
  std::int64_t RecordIDToApproximateRecNo(TVEZPageItemID id) override { return id.PageNo; }
  TVEZPageItemID ApproximateRecNoToRecordID(std::int64_t v) override {
    return {static_cast<std::int32_t>(v), 0};
  }
  // BLOB writes are dropped. Clears are only recorded, in call order, in cleared_blob_fields.
  void WriteBLOBFieldToRecordBuffer(TVEZCursor&, std::int32_t, TVEZStream&) override {}
  void ClearBLOBFieldInRecordBuffer(std::uint8_t*, std::int32_t field_no) override {
    cleared_blob_fields.push_back(field_no);
  }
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
  // rec_no counts live slots from 1. With slots live, deleted, live, rec_no 2 gives slot 2. A
  // number past the last record leaves CurrentRecordID unchanged.
  void InternalSetRecNo(TVEZCursor& cursor, std::int64_t rec_no) override {
    std::int64_t seen = 0;
    for (std::size_t s = 0; s < Records().slots.size(); ++s) {
      if (Records().slots[s] && ++seen == rec_no) {
        cursor.CurrentRecordID = {static_cast<std::int32_t>(s), 0};
        return;
      }
    }
  }
  // Counts live slots up to and including the current one. Slot 2 in the layout above gives 2. A
  // deleted current slot counts only the live ones before it.
  std::int64_t InternalGetRecNo(TVEZCursor& cursor) override {
    std::int64_t seen = 0;
    for (std::int32_t s = 0; s <= cursor.CurrentRecordID.PageNo; ++s)
      if (Records().Live(s)) ++seen;
    return seen;
  }
  std::int64_t InternalGetRecordCount(TVEZCursor&) override { return RecordManager()->RecordCount; }

 protected:
  std::unique_ptr<TVEZBaseIndexManager> NewIndexManager() override {
    // Real indexes use the base manager over the page storage set by UseBTreeIndexes.
    if (!fake_indexes) return TVEZTableData::NewIndexManager();
    return std::make_unique<TFakeIndexManager>(this, index_store);
  }
};

class TTestDatabaseData : public TVEZDatabaseData {
 public:
  // Highest id handed out so far. GetNewObjectIds returns the first of count consecutive new ids.
  // From 4, a count of 3 returns 5 and moves last_id to 7.
  std::int32_t last_id = 0;
  TVEZTableData* CreateTableData(TVEZCursor& cursor) override {
    auto table = std::make_unique<TTestTableData>(this);
    table->SetTableName(cursor.TableName);
    return AddTableData(std::move(table));
  }
  std::int32_t GetNewObjectIds(std::int32_t count) override {
    const std::int32_t first = last_id + 1;
    last_id += count;
    return first;
  }
};

// Field defs built by a short description.
inline TVEZFieldDef* AddField(TVEZFieldDefs& defs, const std::string& name,
                              TVEZAdvancedFieldType type, std::int32_t size = 0) {
  // The size matters only for types that take one, such as a string length.
  TVEZFieldDef* def = defs.AddCreated();
  def->Name = name;
  def->SetFieldDefDataType(type, size);
  return def;
}

inline TVEZIndexDef* AddIndexDef(TVEZIndexDefs& defs, const std::string& name,
                                 const std::vector<std::string>& fields, bool unique = false,
                                 bool primary = false) {
  TVEZIndexDef* def = defs.AddCreated();
  def->Name = name;
  // The other two per-field lists are empty strings, one per field.
  def->AssignByNames(fields, std::vector<std::string>(fields.size()),
                     std::vector<std::string>(fields.size()));
  def->Unique = unique;
  def->Primary = primary;
  return def;
}

// A cursor opened on a table data of the test database: its defs and layout
// follow the table's, with one record buffer.
class TTableCursor : public TestCursor {
 public:
  // Frees the single record buffer that Attach allocated.
  ~TTableCursor() override { FreeRecordBuffer(CurrentRecordBuffer); }
  // Copies the table's current defs, so a later index or field change needs a new Attach. The old
  // buffer is freed before a new one of the new size is made.
  void Attach(TVEZTableData& table) {
    FieldDefs().Assign(table.FieldManager()->FieldDefs());
    IndexDefs().Assign(table.IndexManager()->IndexDefs());
    SetUpLayout();
    FreeRecordBuffer(CurrentRecordBuffer);
    CurrentRecordBuffer = AllocateRecordBuffer();
    FirstPosition = true;
    LastPosition = false;
  }
  // An empty record in CurrentRecordBuffer.
  void NewRecord() { InternalInitRecord(CurrentRecordBuffer, true); }
  // SetInt and SetText write one field of the current buffer through the base class's
  // SetFieldValue.
  void SetInt(std::int32_t field_no, std::int32_t v) {
    TVEZVariant value(bftSignedInt32);
    value.SetAsInteger(v);
    SetFieldValue(value, field_no, true);
  }
  void SetText(std::int32_t field_no, const std::string& v) {
    TVEZVariant value(bftVarchar);
    value.SetAsAnsiString(v);
    SetFieldValue(value, field_no, true);
  }
  std::int32_t GetInt(std::int32_t field_no) {
    TVEZVariant value;
    GetFieldValue(value, field_no, true);
    // A null field reads as -999.
    return value.GetIsNull() ? -999 : value.GetAsInteger();
  }
};

}  // namespace vez::test
