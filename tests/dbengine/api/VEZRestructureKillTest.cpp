// A restructure killed at a random moment by another process while this one
// has the file open: whatever this process then does with the table by its
// name is either refused or kept, and the next open of the file shows every
// row it ever held, under its own name, with no old copy beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/api/VEZTableCopy.h"
#include "platform/core/Variant.h"
#include "tests/common/WorkerProcess.h"
#include "tests/dbengine/api/SessionTestSupport.h"

namespace vez::test {
namespace {

using platform::Variant;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRows = 4000;
constexpr int kRounds = 8;
#else
constexpr int kRows = 20000;
constexpr int kRounds = 16;
#endif
constexpr int kAppended = 5;

struct Outcome {
  int appended = 0;  // rows this process got into Runs after the kill
  std::string failure;
};

class RestructureKillTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    template_ = Path("template.vez");
    auto db = Database("Maker", template_);
    db->CreateDatabase();
    TVEZTable runs;
    runs.SetDatabaseName("Maker");
    runs.SetTableName("Runs");
    runs.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    runs.FieldDefs().Add("Name", platform::ftString, 30);
    runs.IndexDefs().Add("Primary", "ID", 0);
    runs.CreateTable();
    runs.Open();
    for (int i = 1; i <= kRows; ++i)
      runs.AppendRecord({Variant::Null(), Variant::FromString(Name(i))});
    runs.Close();
    db->Close();
    FinalizeSessionLayer();
  }

  static std::string Name(int i) { return "run " + std::to_string(i); }

  static std::unique_ptr<TVEZDatabase> Database(const std::string& name, const std::string& file) {
    auto db = MakeDatabase(name, file);
    db->SetMultiUser(true);
    db->SetKeepConnection(true);
    db->SetSilentMode(true);
    return db;
  }

  // One round: the worker restructures a fresh copy of the table while this
  // process holds the file; it is killed after kill_after (never when
  // negative). Returns how long the restructure ran when it was not killed.
  Outcome Round(const std::string& mode, std::chrono::microseconds kill_after,
                std::chrono::microseconds* ran = nullptr) {
    const std::string file = Path("victim.vez");
    std::filesystem::copy_file(template_, file, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(file + "-journal");
    Outcome outcome;
    {
      auto held = Database("Held", file);
      held->Open();
      WorkerProcess worker(VEZ_RESTRUCTURE_WORKER, {file, mode});
      worker.AwaitEvent("started");
      const auto started = std::chrono::steady_clock::now();
      if (kill_after.count() >= 0) {
        std::this_thread::sleep_for(kill_after);
        worker.Kill();
      } else {
        const std::string answer = worker.ReadLine();
        if (ran != nullptr)
          *ran = std::chrono::duration_cast<std::chrono::microseconds>(
              std::chrono::steady_clock::now() - started);
        if (answer != "ok") outcome.failure = "the restructure answered " + answer;
        worker.Exit();
      }
      // This process goes on with the table by its name.
      TVEZTable runs;
      runs.SetDatabaseName("Held");
      runs.SetTableName("Runs");
      try {
        runs.Open();
        for (int i = 1; i <= kAppended; ++i) {
          runs.Append();
          runs.FieldByName("Name").SetAsString("after " + std::to_string(i));
          runs.Post();
          ++outcome.appended;
        }
        runs.Close();
      } catch (const std::exception&) {
        // Refused (the table is missing or being rebuilt): the rows posted
        // before are counted, and the next open must show exactly those.
      }
      held->Close();
    }
    FinalizeSessionLayer();
    if (outcome.failure.empty()) outcome.failure = CheckReopened(file, outcome.appended);
    FinalizeSessionLayer();
    return outcome;
  }

  // The next open: Runs alone, every original row and every row appended.
  static std::string CheckReopened(const std::string& file, int appended) {
    auto db = Database("Check", file);
    db->Open();
    std::vector<std::string> tables;
    db->GetTablesList(tables);
    if (tables != std::vector<std::string>{"Runs"}) {
      std::string names;
      for (const std::string& t : tables)
        names += " " + t;
      return "tables after the next open:" + names;
    }
    TVEZTable runs;
    runs.SetDatabaseName("Check");
    runs.SetTableName("Runs");
    runs.SetIndexName("Primary");
    runs.Open();
    int original = 0;
    int after = 0;
    for (runs.First(); !runs.Eof(); runs.Next()) {
      const std::string name = runs.FieldByName("Name").AsString();
      if (name.rfind("after ", 0) == 0)
        ++after;
      else if (name == Name(original + 1))
        ++original;
    }
    runs.Close();
    db->Close();
    if (original != kRows)
      return "original rows kept: " + std::to_string(original) + " of " + std::to_string(kRows);
    if (after != appended)
      return "rows appended afterwards kept: " + std::to_string(after) + " of " +
             std::to_string(appended);
    return "";
  }

  void KillLoop(const std::string& mode) {
    std::chrono::microseconds whole{0};
    const Outcome full = Round(mode, std::chrono::microseconds(-1), &whole);
    ASSERT_EQ(full.failure, "");
    EXPECT_EQ(full.appended, kAppended);
    std::mt19937 random(20261212);
    std::uniform_int_distribution<std::int64_t> moment(0, whole.count() * 13 / 10);
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
      const std::chrono::microseconds kill_after(moment(random));
      const Outcome outcome = Round(mode, kill_after);
      EXPECT_EQ(outcome.failure, "")
          << "killed after " << kill_after.count() << " us of " << whole.count();
      if (outcome.appended == 0) ++refused;
    }
    std::cout << "[" << mode << "] restructure of " << kRows << " rows: " << whole.count()
              << " us; " << refused << " of " << kRounds << " kills left the table refused\n";
  }

  std::string template_;
};

// Three restructures of the table by other programs while this one holds
// the file (so no open settles in between): two end once their new table is
// marked rebuilt, before their old copy goes; the third ends mid-copy. The
// next open alone settles all of it: Runs alone, with every row and both
// finished restructures' columns.
TEST_F(RestructureKillTest, ThreeRestructuresCutShortAreSettledByTheNextOpen) {
  const std::string file = Path("victim.vez");
  std::filesystem::copy_file(template_, file, std::filesystem::copy_options::overwrite_existing);
  {
    auto held = Database("Held", file);
    held->Open();
    const std::vector<std::vector<std::string>> runs = {
        {file, "stop-after-mark", "First"},
        {file, "stop-after-mark", "Second"},
        {file, "stop-mid-copy", "Third"},
    };
    for (const std::vector<std::string>& args : runs) {
      WorkerProcess worker(VEZ_RESTRUCTURE_WORKER, args);
      worker.AwaitEvent("started");
      std::string answer;
      try {
        answer = worker.ReadLine();
      } catch (const std::runtime_error&) {
        // Ended where it was told to, without an answer.
      }
      EXPECT_EQ(answer, "") << args[1] << " " << args[2];
    }
    std::vector<std::string> tables;
    held->GetTablesList(tables);
    EXPECT_EQ(tables.size(), 4u) << "Runs and three old copies";
    held->Close();
  }
  FinalizeSessionLayer();
  EXPECT_EQ(CheckReopened(file, 0), "");
  auto db = Database("Check", file);
  db->Open();
  TVEZTable check;
  check.SetDatabaseName("Check");
  check.SetTableName("Runs");
  check.Open();
  EXPECT_NE(check.FindField("First"), nullptr);
  EXPECT_NE(check.FindField("Second"), nullptr);
  EXPECT_EQ(check.FindField("Third"), nullptr);
  check.Close();
  db->Close();
  FinalizeSessionLayer();
}

TEST_F(RestructureKillTest, TableRestructureKilledWhileTheFileIsShared) {
  KillLoop("table");
}

TEST_F(RestructureKillTest, AlterTableKilledWhileTheFileIsShared) {
  KillLoop("sql");
}

}  // namespace
}  // namespace vez::test
