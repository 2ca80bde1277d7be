// Whole-file rebuilds (repair, compaction, password change) with each read
// of either file failing in turn: a failure of the storage is not damage in
// the file, so the rebuild stops and the old file stays as it was, every
// table, row and BLOB in it; only damage read from the old file is skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Variant.h"
#include "platform/os/File.h"
#include "tests/common/FailingReads.h"
#include "tests/dbengine/api/SessionTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"

namespace vez {
namespace {

namespace fs = std::filesystem;
using platform::Variant;
using test::FailingReads;
using test::MakeDatabase;

// Every table's rows, each field as text ("<null>" for none), in stored order.
using Contents = std::map<std::string, std::vector<std::vector<std::string>>>;

Contents ContentsOf(TVEZDatabase& database) {
  Contents contents;
  std::vector<std::string> tables;
  database.GetTablesList(tables);
  for (const std::string& name : tables) {
    TVEZTable t;
    t.SetDatabaseName(database.DatabaseName());
    t.SetTableName(name);
    t.Open();
    std::vector<std::vector<std::string>>& rows = contents[name];
    for (t.First(); !t.Eof(); t.Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < t.FieldCount(); ++i)
        row.push_back(t.Fields(i).IsNull() ? "<null>" : t.Fields(i).AsString());
      rows.push_back(std::move(row));
    }
    t.Close();
  }
  return contents;
}

std::string BlobOf(int table, int row, std::size_t size) {
  std::string value(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    value[i] = static_cast<char>('a' + (i * 31 + static_cast<std::size_t>(row * 7 + table)) % 26);
  return value;
}

struct RebuildCase {
  const char* name;
  // Runs the operation (writing to target when it writes another file);
  // true when it reported the file rebuilt, false when it reported that
  // nothing was replaced. It may raise instead.
  std::function<bool(TVEZDatabase&, const std::string& target)> run;
  // Whether it writes another file rather than replacing its own.
  bool to_another_file = false;
};

class RebuildReadFaultTest : public test::SessionLayerTest,
                             public ::testing::WithParamInterface<RebuildCase> {
 protected:
  // Four tables, three with BLOBs (several of more than one page), one of
  // many rows.
  std::unique_ptr<TVEZDatabase> MakeFilled(const std::string& file) {
    auto database = MakeDatabase("Log", file);
    database->SetSilentMode(true);
    database->CreateDatabase();
    const auto make = [&](const char* name, int rows, std::size_t blob_size, int table_no) {
      TVEZTable t;
      t.SetDatabaseName("Log");
      t.SetTableName(name);
      t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
      t.FieldDefs().Add("Value", platform::ftInteger);
      t.FieldDefs().Add("Name", platform::ftString, 40);
      if (blob_size > 0) t.FieldDefs().Add("Data", platform::ftBlob);
      t.IndexDefs().Add("Primary", "ID", platform::ixPrimary);
      t.IndexDefs().Add("ByValue", "Value", 0);
      t.CreateTable();
      t.Open();
      for (int i = 1; i <= rows; ++i) {
        std::vector<Variant> values{
            Variant::Null(), Variant::FromInteger((i * 7919) % 1000),
            Variant::FromString(std::string(name) + " row " + std::to_string(i))};
        if (blob_size > 0)
          values.push_back(
              i % 5 == 0 ? Variant::Null()
                         : Variant::FromString(BlobOf(table_no, i, blob_size + (i % 3) * 700)));
        t.AppendRecord(values);
      }
      t.Close();
    };
    make("Trials", 12, 300, 1);
    make("Runs", 900, 0, 2);
    make("Shots", 10, 9000, 3);
    make("Notes", 30, 1500, 4);
    database->Close();
    return database;
  }
};

TEST_P(RebuildReadFaultTest, AFailedReadStopsTheRebuildAndKeepsTheOldFileWhole) {
  const std::string file = Path("log.vez");
  auto database = MakeFilled(file);
  database->Open();
  const Contents before = ContentsOf(*database);
  database->Close();
  ASSERT_EQ(before.size(), 4u);
  ASSERT_EQ(before.at("Runs").size(), 900u);
  const auto bytes = test::ReadAll(file);

  const std::string target = Path("repaired.vez");
  const std::string result = GetParam().to_another_file ? target : file;
  const auto run = [&] { return GetParam().run(*database, target); };
  // The contents of the file the operation made.
  const auto result_contents = [&] {
    auto made = MakeDatabase("Made", result);
    made->SetPassword(database->Password());
    made->Open();
    Contents contents = ContentsOf(*made);
    made->Close();
    return contents;
  };
  // The old file, and its password (it had none), are put back; another
  // file made is deleted.
  const auto restore = [&] {
    test::WriteAll(file, bytes);
    database->SetPassword("");
    fs::remove(target);
    fs::remove(target + "-journal");
  };

  // How many reads the whole operation makes.
  std::int64_t reads = 0;
  {
    FailingReads counting(-1);
    platform::ScopedFileSystem installed(counting);
    ASSERT_TRUE(run());
    reads = counting.Reads();
  }
  restore();
  ASSERT_GT(reads, 20);

  for (std::int64_t fail_at = 0; fail_at < reads; ++fail_at) {
    SCOPED_TRACE(fail_at);
    bool rebuilt = false;
    {
      FailingReads failing(fail_at);
      platform::ScopedFileSystem installed(failing);
      try {
        rebuilt = run();
      } catch (const std::exception&) {
        // Raising is the expected answer: the rebuild did not happen.
      }
    }
    ASSERT_FALSE(database->Connected());
    ASSERT_FALSE(fs::exists(file + ".tmp"));
    ASSERT_FALSE(fs::exists(file + ".tmp-journal"));
    if (!rebuilt) {
      ASSERT_TRUE(test::ReadAll(file) == bytes) << "the old file was changed";
      ASSERT_FALSE(fs::exists(target)) << "a partial file was kept";
      ASSERT_FALSE(fs::exists(target + "-journal"));
      continue;
    }
    if (GetParam().to_another_file) {
      ASSERT_TRUE(test::ReadAll(file) == bytes) << "the old file was changed";
    }
    // A read the rebuild could do without (a retry, a probe) may fail
    // without stopping it; then its result holds everything.
    ASSERT_EQ(result_contents(), before);
    restore();
  }

  // With every read let through, the operation does its work.
  EXPECT_TRUE(run());
  EXPECT_EQ(result_contents(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RebuildReadFaultTest,
    ::testing::Values(
        RebuildCase{"RepairInPlace",
                    [](TVEZDatabase& d, const std::string&) { return d.RepairDatabase().empty(); }},
        RebuildCase{"RepairToAnotherFile",
                    [](TVEZDatabase& d, const std::string& target) {
                      std::string log;
                      return d.RepairDatabase(target, log) && log.empty();
                    },
                    true},
        RebuildCase{"CompactInPlace",
                    [](TVEZDatabase& d, const std::string&) { return d.CompactDatabase(); }},
        RebuildCase{
            "CompactToAnotherFile",
            [](TVEZDatabase& d, const std::string& target) { return d.CompactDatabase(target); },
            true},
        RebuildCase{"ChangePassword",
                    [](TVEZDatabase& d, const std::string&) {
                      return d.ChangePassword("secret").empty();
                    }}),
    [](const ::testing::TestParamInfo<RebuildCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vez
