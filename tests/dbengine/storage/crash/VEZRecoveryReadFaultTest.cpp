// Recovery at open under failed reads: a 500-row transaction's commit is cut
// off at several points of its writes to the database file, with its journal
// whole, and the file is then opened with each read of the open failing in
// turn (the connection and the table's open). Every such open either raises, leaving the journal
// for the next one, or recovers; the next clean open must then find exactly the rows committed
// before the transaction, with every index whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "dbengine/storage/VEZBTreePage.h"
#include "dbengine/storage/VEZBTreeRecordIndex.h"
#include "dbengine/storage/VEZDiskRecordManager.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "dbengine/storage/VEZIndexManager.h"
#include "dbengine/storage/VEZKeyPath.h"
#include "platform/os/File.h"
#include "tests/dbengine/storage/DiskTableTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"
#include "tests/dbengine/storage/crash/harness/CrashRecorder.h"
#include "tests/dbengine/storage/crash/harness/CrashReplayer.h"
#include "tests/dbengine/storage/crash/harness/CrashVictim.h"

namespace vez::test::crash {
namespace {

constexpr int kCommittedRows = 100;
constexpr int kTransactionRows = 500;
constexpr TVEZDurability kDurability = TVEZDurability::Normal;

void CreateTable(TDiskTableEnv& env) {
  TVEZFieldDefs fields;
  TVEZIndexDefs indexes;
  TVEZConstraintDefs constraints;
  AddDataTableDefs(fields, indexes);
  AddIndexDef(indexes, "IX_ID", {"ID"}, true);
  TTestLocalCursor& c = env.NewCursor("Data");
  env.Table("Data").CreateTable(&c, fields, indexes, constraints);
  env.DropCursor(c);
}

// The database after kCommittedRows rows, and the log of a transaction of
// kTransactionRows more whose commit is marked by kCommitApply.
CrashLog RecordTransaction(const std::string& path) {
  RecordingFileSystem fs(path);
  {
    TDiskTableEnv env(path, true, false, kDurability);
    CreateTable(env);
    TTestLocalCursor& c = env.Open();
    for (int i = 0; i < kCommittedRows; ++i)
      EXPECT_GT(TDiskTableEnv::Append(c, MakeDataRow(1, i)), 0);
    fs.Start();
    env.Session().StartTransaction();
    for (int i = 0; i < kTransactionRows; ++i)
      EXPECT_GT(TDiskTableEnv::Append(c, MakeDataRow(2, i)), 0);
    fs.Mark(FileOp::Kind::kCommitApply, 1);
    env.Db().Commit(env.Session().SessionID, false);
    env.Session().InTransaction = false;
    fs.Stop();
  }
  return fs.TakeLog();
}

void PutPair(const std::string& path, const PairImage& pair) {
  WriteImage(path, pair.files[static_cast<int>(TrackedFile::kDatabase)]);
  WriteImage(path + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
}

// Empty when the open file holds exactly the committed rows, its record page
// index and every B-tree index walk soundly and each index lists every row;
// else what is wrong.
std::string CheckCommittedRows(const std::string& path) {
  try {
    TDiskTableEnv env(path, false, false, kDurability);
    if (env.Session().RepairNeeded) return "repair needed";
    TTestLocalCursor& c = env.Open();
    auto& table = static_cast<TVEZDiskTableData&>(*c.table_data);
    const std::int32_t session = TVEZTableData::SessionIDOf(&c);
    table.DiskRecordManager()->RecordPageIndex().CheckIntegrity(session);
    table.DiskRecordManager()->ValidateRecordPageIndex(session);
    std::vector<TDataRow> expected;
    for (int i = 0; i < kCommittedRows; ++i) {
      expected.push_back(MakeDataRow(1, i));
      expected.back().id = i + 1;
    }
    if (TDiskTableEnv::ReadAll(c) != expected) return "the rows differ";
    const TVEZIndexDefs& defs = table.IndexManager()->IndexDefs();
    for (std::int32_t i = 0; i < defs.GetCount(); ++i) {
      const TVEZIndexDef& def = *defs.GetDef(i);
      auto& index =
          static_cast<TVEZBTreeRecordIndex&>(*table.IndexManager()->OpenIndex(def.ObjectID));
      TVEZKeyPath key_path;
      TVEZBTreePage::GetIndexPage(table.PageManager(), &index.KeyRef(), session, def.RootPageNo)
          ->CheckIntegrity(session, key_path);
      // Both keys grow with the ID here.
      if (TDiskTableEnv::ReadAll(c, def.ObjectID) != expected)
        return def.Name + " lists other rows";
    }
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(RecoveryReadFaultTest, AFailedReadOfTheOpenNeverDropsAHotJournal) {
  CrashScratchDir dir;
  const CrashLog log = RecordTransaction(dir.Path("victim.vez"));
  // The commit's writes to the database file; its journal is whole before
  // the first of them.
  std::vector<std::size_t> writes;
  bool applying = false;
  for (std::size_t i = 0; i < log.ops.size(); ++i) {
    const FileOp& op = log.ops[i];
    if (op.kind == FileOp::Kind::kCommitApply) applying = true;
    if (applying && op.kind == FileOp::Kind::kWrite && op.file == TrackedFile::kDatabase)
      writes.push_back(i);
  }
  ASSERT_GE(writes.size(), 20u);
  const std::string path = dir.Path("check.vez");
  int raised = 0, recovered = 0;
  for (const int percent : {5, 25, 50, 75, 99}) {
    const PairImage pair = PairBefore(log, writes[writes.size() * percent / 100]);
    FaultFileSystem fs;
    platform::ScopedFileSystem scope(fs);
    // How many reads a clean open makes.
    PutPair(path, pair);
    {
      TDiskTableEnv env(path, false, false, kDurability);
      env.Open();
    }
    const int reads = fs.plan.reads;
    ASSERT_GT(reads, 10);
    for (int n = 0; n < reads; ++n) {
      SCOPED_TRACE(testing::Message()
                   << "cut at " << percent << "%, read " << n << " of " << reads);
      PutPair(path, pair);
      fs.plan = {};
      fs.plan.fail_read_at = n;
      try {
        TDiskTableEnv env(path, false, false, kDurability);
        env.Open();
        ++recovered;
      } catch (const std::exception&) {
        ++raised;
      }
      fs.plan.fail_read_at = -1;
      const std::string wrong = CheckCommittedRows(path);
      ASSERT_TRUE(wrong.empty()) << wrong;
    }
  }
  RecordProperty("raised", raised);
  RecordProperty("recovered", recovered);
  EXPECT_GT(raised, 0);
}

}  // namespace
}  // namespace vez::test::crash
