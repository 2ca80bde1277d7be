// A disk table's counters block (autoincrement values, table state, record
// count, rebuild mark) as other connections, damaged files and the repair
// open meet it; and field definitions a damaged file holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dbengine/foundation/VEZMemoryStream.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "dbengine/storage/VEZInternalDBFile.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "tests/common/AllocationCap.h"
#include "tests/common/FailingReads.h"
#include "tests/common/NativeError.h"
#include "tests/dbengine/storage/DiskTableTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"

namespace vez {
namespace {

using test::FailingReads;
using test::MakeDataRow;
using test::ReadMostUpdated;
using test::ScratchDir;
using test::TDataRow;
using test::TDiskTableEnv;
using test::TTestLocalCursor;
using test::WriteMostUpdated;

// The Data table has 7 fields: the block is 4 + 8 * 7 + 8 bytes, then the
// mark word of a table a rebuild made.
constexpr std::size_t kBlockSize = 4 + 8 * 7 + 8;

// Creates the Data table as a rebuild does (marked as being rebuilt) or as
// any other table, and opens a cursor on it that may see it either way.
TTestLocalCursor& CreateAndOpen(TDiskTableEnv& env, bool by_rebuild) {
  TVEZFieldDefs fields;
  TVEZIndexDefs indexes;
  TVEZConstraintDefs constraints;
  test::AddDataTableDefs(fields, indexes);
  TTestLocalCursor& maker = env.NewCursor("Data");
  maker.RebuildAccess = by_rebuild;
  env.Table("Data").CreateTable(&maker, fields, indexes, constraints);
  env.DropCursor(maker);
  TTestLocalCursor& c = env.NewCursor("Data");
  c.RebuildAccess = true;
  c.Open(env.Table("Data"));
  c.NewRecord();
  return c;
}

// Changes the closed file through a page manager of its own.
void Damage(const std::string& path, const std::function<void(TVEZDiskPageManager&)>& change) {
  TVEZDiskPageManager pm;
  test::Open(pm, path, false, false);
  change(pm);
}

// Sets the two sizes in the head of an internal file's first page.
void SetHeadSizes(TVEZDiskPageManager& pm, std::int32_t page_no, std::int32_t stored,
                  std::int32_t decompressed) {
  std::uint8_t value[4];
  const auto at = [&](int offset) {
    return static_cast<std::uint16_t>(pm.PageHeaderSize() + offset);
  };
  PutLE<std::int32_t>(value, stored);
  pm.WritePageRegion(value, page_no, at(1), 4);
  PutLE<std::int32_t>(value, decompressed);
  pm.WritePageRegion(value, page_no, at(5), 4);
}

class DiskTableCountersTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string path = dir.Path("log.vez");
};

// Clearing the rebuilt mark of a table other connections already use keeps
// what they posted since this connection loaded the counters.
TEST_F(DiskTableCountersTest, ClearingTheMarkKeepsWhatAnotherConnectionPosted) {
  TDiskTableEnv env(path, true, true);
  TTestLocalCursor& c = CreateAndOpen(env, true);
  for (int n = 0; n < 12; ++n)
    ASSERT_EQ(TDiskTableEnv::Append(c, MakeDataRow(1, n)), n + 1);
  TVEZDiskTableData& table = env.Table("Data");
  table.SetRebuildState(c, TVEZRebuildState::Rebuilt);
  {
    // Another program: its own session and file handle.
    TDiskTableEnv other(path, false, true);
    TTestLocalCursor& o = other.Open();
    EXPECT_EQ(TDiskTableEnv::Append(o, MakeDataRow(2, 0)), 13);
  }
  table.SetRebuildState(c, TVEZRebuildState::None);
  EXPECT_EQ(table.RebuildState(), TVEZRebuildState::None);
  EXPECT_EQ(table.RecordManager()->RecordCount, 13);
  {
    TDiskTableEnv other(path, false, true);
    TTestLocalCursor& o = other.Open();
    EXPECT_EQ(other.Table("Data").RecordManager()->RecordCount, 13);
    EXPECT_EQ(ReadMostUpdated(*other.Db().DiskPageManager(), table.MostUpdatedFilePageNo()).size(),
              kBlockSize)
        << "the mark is gone";
    EXPECT_EQ(TDiskTableEnv::Append(o, MakeDataRow(2, 1)), 14);
  }
  EXPECT_EQ(TDiskTableEnv::Append(c, MakeDataRow(1, 12)), 15);
  std::set<std::int64_t> ids;
  for (const TDataRow& row : TDiskTableEnv::ReadAll(c))
    EXPECT_TRUE(ids.insert(row.id).second) << "repeated id " << row.id;
  EXPECT_EQ(ids.size(), 15u);
}

// Only the three states are stored: another value changes nothing.
TEST_F(DiskTableCountersTest, AValueThatIsNoRebuildStateIsRefused) {
  TDiskTableEnv env(path, true, false);
  TTestLocalCursor& c = CreateAndOpen(env, true);
  TDiskTableEnv::Append(c, MakeDataRow(1, 0));
  TVEZDiskTableData& table = env.Table("Data");
  TVEZDiskPageManager& pm = *env.Db().DiskPageManager();
  const std::vector<std::uint8_t> before = ReadMostUpdated(pm, table.MostUpdatedFilePageNo());
  for (const std::int32_t value : {7, -1, 3}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(test::NativeErrorOf(
                  [&] { table.SetRebuildState(c, static_cast<TVEZRebuildState>(value)); }),
              20252);
    EXPECT_EQ(table.RebuildState(), TVEZRebuildState::Rebuilding);
    EXPECT_EQ(ReadMostUpdated(pm, table.MostUpdatedFilePageNo()), before);
  }
  table.SetRebuildState(c, TVEZRebuildState::Rebuilt);
  env.DropCursor(c);
  TTestLocalCursor& plain = env.Open();
  EXPECT_EQ(TDiskTableEnv::ReadAll(plain).size(), 1u);
}

// A repair open of a table whose counters block it cannot read whole never
// opens a table a rebuild left half built: the mark it cannot read counts as
// "being rebuilt"; a mark it can read is kept; a table without one opens.
TEST_F(DiskTableCountersTest, RepairKeepsAHalfBuiltTableClosed) {
  std::int32_t most_updated = 0;
  const struct {
    const char* what;
    TVEZRebuildState made;
    std::function<void(TVEZDiskPageManager&, std::int32_t)> damage;
    TVEZRebuildState after;
  } rows[] = {
      {"mark word 3", TVEZRebuildState::Rebuilding,
       [](TVEZDiskPageManager& pm, std::int32_t page) {
         std::vector<std::uint8_t> b = ReadMostUpdated(pm, page);
         PutLE<std::int32_t>(b.data() + kBlockSize, 3);
         WriteMostUpdated(pm, page, b);
       },
       TVEZRebuildState::Rebuilding},
      {"mark word 0", TVEZRebuildState::Rebuilding,
       [](TVEZDiskPageManager& pm, std::int32_t page) {
         std::vector<std::uint8_t> b = ReadMostUpdated(pm, page);
         PutLE<std::int32_t>(b.data() + kBlockSize, 0);
         WriteMostUpdated(pm, page, b);
       },
       TVEZRebuildState::Rebuilding},
      {"mark word 0 of a rebuilt table", TVEZRebuildState::Rebuilt,
       [](TVEZDiskPageManager& pm, std::int32_t page) {
         std::vector<std::uint8_t> b = ReadMostUpdated(pm, page);
         PutLE<std::int32_t>(b.data() + kBlockSize, 0);
         WriteMostUpdated(pm, page, b);
       },
       TVEZRebuildState::Rebuilding},
      {"mark word 3 of a rebuilt table", TVEZRebuildState::Rebuilt,
       [](TVEZDiskPageManager& pm, std::int32_t page) {
         std::vector<std::uint8_t> b = ReadMostUpdated(pm, page);
         PutLE<std::int32_t>(b.data() + kBlockSize, 3);
         WriteMostUpdated(pm, page, b);
       },
       TVEZRebuildState::Rebuilding},
      {"both head sizes", TVEZRebuildState::Rebuilding,
       [](TVEZDiskPageManager& pm, std::int32_t page) { SetHeadSizes(pm, page, 30583, 30583); },
       TVEZRebuildState::Rebuilding},
      {"head sizes that disagree", TVEZRebuildState::Rebuilding,
       [](TVEZDiskPageManager& pm, std::int32_t page) { SetHeadSizes(pm, page, 68, 3); },
       TVEZRebuildState::Rebuilding},
      {"negative record count", TVEZRebuildState::Rebuilding,
       [](TVEZDiskPageManager& pm, std::int32_t page) {
         std::vector<std::uint8_t> b = ReadMostUpdated(pm, page);
         PutLE<std::int32_t>(b.data() + kBlockSize - 4, -3);
         WriteMostUpdated(pm, page, b);
       },
       TVEZRebuildState::Rebuilding},
      {"head sizes of a rebuilt table", TVEZRebuildState::Rebuilt,
       [](TVEZDiskPageManager& pm, std::int32_t page) { SetHeadSizes(pm, page, 30583, 30583); },
       TVEZRebuildState::Rebuilt},
      {"head sizes of a table never rebuilt", TVEZRebuildState::None,
       [](TVEZDiskPageManager& pm, std::int32_t page) { SetHeadSizes(pm, page, 30583, 30583); },
       TVEZRebuildState::None},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string file = dir.Path(std::string(row.what) + ".vez");
    {
      TDiskTableEnv env(file, true, false);
      TTestLocalCursor& c = CreateAndOpen(env, row.made != TVEZRebuildState::None);
      for (int n = 0; n < 12; ++n)
        TDiskTableEnv::Append(c, MakeDataRow(1, n));
      if (row.made == TVEZRebuildState::Rebuilt)
        env.Table("Data").SetRebuildState(c, TVEZRebuildState::Rebuilt);
      most_updated = env.Table("Data").MostUpdatedFilePageNo();
    }
    Damage(file, [&](TVEZDiskPageManager& pm) { row.damage(pm, most_updated); });
    TDiskTableEnv env(file, false, false);
    TTestLocalCursor& repair = env.NewCursor("Data");
    repair.IsRepairing = true;
    const bool closed = row.after == TVEZRebuildState::Rebuilding;
    EXPECT_EQ(test::NativeErrorOf([&] { repair.Open(env.Table("Data")); }), closed ? 20251 : 0);
    env.DropCursor(repair);
    env.Table("Data").SetIsRepairing(false);
    // What the repair wrote back: the table stays as closed or open as it was.
    TTestLocalCursor& plain = env.NewCursor("Data");
    EXPECT_EQ(test::NativeErrorOf([&] { plain.Open(env.Table("Data")); }), closed ? 20251 : 0);
    env.DropCursor(plain);
    TTestLocalCursor& rebuild = env.NewCursor("Data");
    rebuild.RebuildAccess = true;
    rebuild.Open(env.Table("Data"));
    EXPECT_EQ(env.Table("Data").RebuildState(), row.after);
    EXPECT_EQ(env.Table("Data").RecordManager()->RecordCount, 12);
    std::set<std::int64_t> ids;
    for (const TDataRow& r : TDiskTableEnv::ReadAll(rebuild))
      ids.insert(r.id);
    EXPECT_EQ(ids.size(), 12u);
    EXPECT_EQ(TDiskTableEnv::Append(rebuild, MakeDataRow(1, 12)), 13);
  }
}

// A repair open rebuilds damaged counters and the record page index from
// the pages; a read failing on the way is no damage: the repair stops and
// writes no table state, and a later one without the failure finds every
// row.
TEST_F(DiskTableCountersTest, ARepairOpenStopsAtAFailedReadAndWritesNothing) {
  constexpr int kRows = 400;
  std::int32_t most_updated = 0;
  {
    TDiskTableEnv env(path, true, false);
    env.CreateDataTable();
    TTestLocalCursor& c = env.Open();
    for (int n = 0; n < kRows; ++n)
      TDiskTableEnv::Append(c, MakeDataRow(1 + n % 2, n));
    most_updated = env.Table("Data").MostUpdatedFilePageNo();
  }
  // A negative record count: the repair open rebuilds the counts.
  Damage(path, [&](TVEZDiskPageManager& pm) {
    std::vector<std::uint8_t> b = ReadMostUpdated(pm, most_updated);
    PutLE<std::int32_t>(b.data() + kBlockSize - 4, -3);
    WriteMostUpdated(pm, most_updated, b);
  });
  const std::vector<std::uint8_t> damaged = test::ReadAll(path);
  std::vector<std::uint8_t> damaged_block;
  Damage(path, [&](TVEZDiskPageManager& pm) { damaged_block = ReadMostUpdated(pm, most_updated); });
  // The rows a repair open finds; -1 when it raised.
  const auto repair_open = [&]() -> std::int64_t {
    try {
      TDiskTableEnv env(path, false, false);
      TTestLocalCursor& repair = env.NewCursor("Data");
      repair.IsRepairing = true;
      repair.Open(env.Table("Data"));
      return env.Table("Data").RecordManager()->RecordCount;
    } catch (const std::exception&) {
      return -1;
    }
  };
  std::int64_t reads = 0;
  {
    FailingReads counting(-1);
    platform::ScopedFileSystem installed(counting);
    ASSERT_EQ(repair_open(), kRows);
    reads = counting.Reads();
  }
  ASSERT_GT(reads, 10);
  for (std::int64_t fail_at = 0; fail_at < reads; ++fail_at) {
    SCOPED_TRACE(fail_at);
    test::WriteAll(path, damaged);
    std::int64_t found = 0;
    {
      FailingReads failing(fail_at);
      platform::ScopedFileSystem installed(failing);
      found = repair_open();
    }
    if (found < 0) {
      std::vector<std::uint8_t> block;
      Damage(path, [&](TVEZDiskPageManager& pm) { block = ReadMostUpdated(pm, most_updated); });
      ASSERT_EQ(block, damaged_block) << "a stopped repair wrote the table's state";
    } else {
      ASSERT_EQ(found, kRows);
    }
    ASSERT_EQ(repair_open(), kRows);
  }
}

// A repair of a counters block that fails its checks keeps the stored
// autoincrement values it can read, and never hands out an id a row holds.
TEST_F(DiskTableCountersTest, RepairNeverHandsOutAnIdARowHolds) {
  std::int32_t most_updated = 0;
  const auto with = [](std::int32_t count, std::int32_t fields, std::int64_t last_id) {
    return [=](TVEZDiskPageManager& pm, std::int32_t page) {
      std::vector<std::uint8_t> b = ReadMostUpdated(pm, page);
      if (count != 0) PutLE<std::int32_t>(b.data() + kBlockSize - 4, count);
      if (fields != 0) PutLE<std::int32_t>(b.data(), fields);
      if (last_id != 0) PutLE<std::int64_t>(b.data() + 4, last_id);
      WriteMostUpdated(pm, page, b);
    };
  };
  const struct {
    const char* what;
    std::function<void(TVEZDiskPageManager&, std::int32_t)> damage;
    std::int64_t next_id;
  } rows[] = {
      {"negative record count", with(-3, 0, 0), 61},
      {"another field count", with(0, 6, 0), 61},
      {"head sizes",
       [](TVEZDiskPageManager& pm, std::int32_t page) { SetHeadSizes(pm, page, 30583, 30583); },
       61},
      {"stored id below the rows'", with(-3, 0, 5), 61},
      {"stored id above the rows' (rows deleted)", with(-3, 0, 70), 71},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string file = dir.Path(std::string(row.what) + ".vez");
    {
      TDiskTableEnv env(file, true, false);
      env.CreateDataTable();
      TTestLocalCursor& c = env.Open();
      for (int n = 0; n < 60; ++n)
        TDiskTableEnv::Append(c, MakeDataRow(1 + n % 2, n));
      most_updated = env.Table("Data").MostUpdatedFilePageNo();
    }
    Damage(file, [&](TVEZDiskPageManager& pm) { row.damage(pm, most_updated); });
    {
      TDiskTableEnv env(file, false, false);
      TTestLocalCursor& repair = env.NewCursor("Data");
      repair.IsRepairing = true;
      repair.Open(env.Table("Data"));
      EXPECT_EQ(env.Table("Data").RecordManager()->RecordCount, 60);
    }
    TDiskTableEnv env(file, false, false);
    TTestLocalCursor& c = env.Open();
    EXPECT_EQ(TDiskTableEnv::Append(c, MakeDataRow(3, 0)), row.next_id);
    std::set<std::int64_t> ids;
    for (const TDataRow& r : TDiskTableEnv::ReadAll(c))
      EXPECT_TRUE(ids.insert(r.id).second) << "repeated id " << r.id;
    EXPECT_EQ(ids.size(), 61u);
  }
}

// A field definition whose advanced type is not its base type's is damage:
// the table is refused at open, before a read sizes a value by either.
TEST_F(DiskTableCountersTest, AFieldTypePairNoTableIsMadeWithIsRefusedAtOpen) {
  std::int32_t metadata = 0;
  {
    TDiskTableEnv env(path, true, false);
    TVEZFieldDefs fields;
    TVEZIndexDefs indexes;
    TVEZConstraintDefs constraints;
    test::AddField(fields, "ID", aftAutoInc);
    test::AddField(fields, "Flag", aftByte);
    TTestLocalCursor& maker = env.NewCursor("Flags");
    env.Table("Flags").CreateTable(&maker, fields, indexes, constraints);
    env.DropCursor(maker);
    env.Open("Flags");
    metadata = env.Table("Flags").MetadataFilePageNo();
  }
  Damage(path, [&](TVEZDiskPageManager& pm) {
    TVEZInternalDBTransactedAccessFile file(&pm, kPageTypeTableMetaData);
    file.OpenFile(metadata);
    const std::int32_t size = file.GetCheckedSize(-2);
    TVEZMemoryStream in;
    in.SetSize(size);
    file.ReadFile(-2, in.Buffer(), size, true);
    in.SetPosition(0);
    TVEZFieldDefs defs;
    defs.LoadFromStream(in);
    const auto rest = static_cast<std::int32_t>(in.Position());
    // A one-byte field declared as WIDECHAR(16,790,059).
    defs.GetDef(1)->AdvancedFieldType = aftWideChar;
    defs.GetDef(1)->FieldSize = 16790059;
    TVEZMemoryStream out;
    defs.SaveToStream(out);
    out.Write(in.Buffer() + rest, size - rest);
    file.WriteFile(-2, out.Buffer(), static_cast<std::int32_t>(out.Size()), acaZLIB, 1);
    pm.ApplyChanges(-2);
  });
  TDiskTableEnv env(path, false, false);
  test::AllocationCap cap;
  for (const bool repairing : {false, true}) {
    SCOPED_TRACE(repairing);
    TTestLocalCursor& c = env.NewCursor("Flags");
    c.IsRepairing = repairing;
    EXPECT_EQ(test::NativeErrorOf([&] { c.Open(env.Table("Flags")); }), 10188);
    EXPECT_FALSE(env.Table("Flags").IsOpen());
    env.DropCursor(c);
  }
}

}  // namespace
}  // namespace vez
