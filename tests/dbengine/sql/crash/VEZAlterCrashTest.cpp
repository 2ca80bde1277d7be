// The log's upgrade statement, ALTER TABLE Runs ADD (Comments VARCHAR(500)),
// and a DROP of a column, run through the query component, are several
// commits each (rename, create, row copies, delete). The victim runs one on
// a Runs table of a few hundred rows under the crash harness's recorder;
// every rebuilt pair (killed process at every prefix and torn write, power
// cuts before every sync) must open without a repair and hold Runs alone,
// under its own name and in its old or new form, with every row in stored
// and in index order, and take a new row with the next id.
//
// RVX_CRASH_SCALE (a whole number, default 1) multiplies the torn versions
// per write and the power-cut subsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/api/VEZQuery.h"
#include "dbengine/sql/VEZSQLEngine.h"
#include "tests/dbengine/api/crash/TableCrashChecks.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace vez::test::crash {
namespace {

class AlterCrash : public RunsRebuildCrash {
 public:
  using RunsRebuildCrash::RunsRebuildCrash;

 protected:
  void Prepare() override { RegisterSQLEngine(); }

  void Change() override {
    TVEZQuery query;
    query.SetDatabaseName("Victim");
    query.SetSQL(Statement());
    query.Prepare();
    EXPECT_NO_THROW(query.ExecSQL());
  }
  virtual std::string Statement() const = 0;
};

class AddColumnCrash : public AlterCrash {
 public:
  using AlterCrash::AlterCrash;

 protected:
  std::string Statement() const override { return "ALTER TABLE Runs ADD (Comments VARCHAR(500))"; }
  std::vector<std::string> NewColumns() const override {
    return {"ID", "TrialID", "Name", "Spare", "Comments"};
  }
};

class DropColumnCrash : public AlterCrash {
 public:
  using AlterCrash::AlterCrash;

 protected:
  std::string Statement() const override { return "ALTER TABLE Runs DROP Spare"; }
  std::vector<std::string> NewColumns() const override { return {"ID", "TrialID", "Name"}; }
};

template <class Scenario>
void RunScenario(TVEZDurability durability, bool killed, const std::string& label) {
  RunRebuildScenario<Scenario>(durability, killed, kSanitized ? 60 : 300,
                               "alter statement, " + label);
}

TEST(AlterCrashTest, FullDurabilityKilledProcess) {
  RunScenario<AddColumnCrash>(TVEZDurability::Full, true, "add, durability full, killed");
}

TEST(AlterCrashTest, FullDurabilityPowerCut) {
  RunScenario<AddColumnCrash>(TVEZDurability::Full, false, "add, durability full, power cut");
}

TEST(AlterCrashTest, DropColumnFullDurabilityKilledProcess) {
  RunScenario<DropColumnCrash>(TVEZDurability::Full, true, "drop, durability full, killed");
}

TEST(AlterCrashTest, DropColumnNormalDurabilityKilledProcess) {
  RunScenario<DropColumnCrash>(TVEZDurability::Normal, true, "drop, durability normal, killed");
}

}  // namespace
}  // namespace vez::test::crash
