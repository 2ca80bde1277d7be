// A restructure is several commits (rename, create, the copied rows, delete). The
// victim adds one column to a Runs table of a few hundred rows, as the log's
// upgrade does, under the crash harness's recorder; every rebuilt pair
// (killed process at every prefix and torn write, power cuts before every
// sync) must open without a repair and hold Runs alone, under its own name
// and in its old or new form, with every row in stored and in index order,
// and take a new row with the next id: the open settles what the cut-short
// restructure left.
//
// RVX_CRASH_SCALE (a whole number, default 1) multiplies the torn versions
// per write and the power-cut subsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/api/VEZAdvancedDefs.h"
#include "dbengine/api/VEZTable.h"
#include "tests/dbengine/api/crash/TableCrashChecks.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace vez::test::crash {
namespace {

class RestructureCrash : public RunsRebuildCrash {
 public:
  using RunsRebuildCrash::RunsRebuildCrash;

 protected:
  void Change() override {
    TVEZTable runs;
    runs.SetDatabaseName("Victim");
    runs.SetTableName("Runs");
    runs.Open();
    runs.Close();
    runs.RestructureFieldDefs().Add("Comments", aftString, 500, false);
    std::string log;
    EXPECT_TRUE(runs.RestructureTable(log)) << log;
  }
  std::vector<std::string> NewColumns() const override {
    return {"ID", "TrialID", "Name", "Spare", "Comments"};
  }
};

void RunScenario(TVEZDurability durability, bool killed, const char* label, bool shared = false) {
  RunRebuildScenario<RestructureCrash>(durability, killed, kSanitized ? 60 : 300,
                                       std::string("restructure, ") + label, shared);
}

TEST(RestructureCrashTest, FullDurabilityKilledProcess) {
  RunScenario(TVEZDurability::Full, true, "durability full, killed");
}

TEST(RestructureCrashTest, FullDurabilityPowerCut) {
  RunScenario(TVEZDurability::Full, false, "durability full, power cut");
}

TEST(RestructureCrashTest, NormalDurabilityKilledProcess) {
  RunScenario(TVEZDurability::Normal, true, "durability normal, killed");
}

// Killed while another program has the file open: that program's use of
// the table by its name is refused or kept.
TEST(RestructureCrashTest, KilledWhileAnotherConnectionHasTheFileOpen) {
  RunScenario(TVEZDurability::Normal, true, "durability normal, killed, file shared", true);
}

}  // namespace
}  // namespace vez::test::crash
