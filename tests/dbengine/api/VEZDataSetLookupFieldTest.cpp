// Lookup fields of the table component: the run's trial name taken from the
// Trials table by TrialID, kept in the calculated-field area of each record
// buffer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZTable.h"
#include "platform/dataset/DatabaseError.h"
#include "tests/common/VEZTestSQLEngine.h"
#include "tests/dbengine/api/LogSchemaTestSupport.h"
#include "tests/dbengine/api/SessionTestSupport.h"

namespace vez::test {
namespace {

using platform::Variant;

// Trials 1 "sea", 2 "harbour"; runs of trials 2, 1, 5 (no such trial), 2
// and one without a trial.
class DataSetLookupFieldTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    db_ = MakeDatabase("RVX_Database", Path("RVX_Log.vez"));
    db_->SetKeepConnection(true);
    db_->CreateDatabase();
    TVEZTable& trials = Create("Trials");
    for (const char* name : {"sea", "harbour"})
      trials.AppendRecord({Variant::Null(), Variant::FromString(name), Variant::FromInteger(1)});
    trials.Close();
    TVEZTable& runs = Create("Runs");
    // A 0 is stored as a null TrialID, and 5 matches no trial, so the lookups read harbour, sea,
    // null, harbour, null.
    for (int trial : {2, 1, 5, 2, 0})
      runs.AppendRecord({Variant::Null(),
                         trial != 0 ? Variant::FromInteger(trial) : Variant::Null(),
                         Variant::FromString("run")});
    runs.Close();
  }
  void TearDown() override {
    tables_.clear();
    db_.reset();
    SessionLayerTest::TearDown();
  }
  TVEZTable& NewTable(const std::string& name) {
    // Each table sits behind its own unique_ptr, so references handed out stay valid as the vector
    // grows, until TearDown clears it.
    tables_.push_back(std::make_unique<TVEZTable>());
    TVEZTable& t = *tables_.back();
    t.SetDatabaseName("RVX_Database");
    t.SetTableName(name);
    return t;
  }
  TVEZTable& Create(const std::string& name) {
    TVEZTable& t = NewTable(name);
    // Declares the columns of the log schema of that name, then creates the table and leaves it
    // open for appending.
    DeclareLogTable(t, LogTableNamed(name));
    t.CreateTable();
    t.Open();
    return t;
  }
  // Runs with the lookup field "TrialName" over trials.
  TVEZTable& RunsWithTrialName(TVEZTable& trials, platform::TFieldType type = platform::ftString) {
    // Only configures the lookup field: runs' TrialID is matched to the trials' ID and the trials'
    // Name is taken; neither table is opened here.
    TVEZTable& runs = NewTable("Runs");
    platform::Field& f = runs.AddLookupField("TrialName", type, 50);
    f.SetLookupDataSet(&trials);
    f.SetKeyFields("TrialID");
    f.SetLookupKeyFields("ID");
    f.SetLookupResultField("Name");
    return runs;
  }
  static std::vector<std::string> TrialNames(TVEZTable& runs) {
    std::vector<std::string> names;
    platform::Field& f = runs.FieldByName("TrialName");
    runs.First();
    while (!runs.Eof()) {
      // A null lookup value is written as "<null>", so runs without a matching trial show up in
      // the list.
      names.push_back(f.IsNull() ? "<null>" : f.AsString());
      runs.Next();
    }
    return names;
  }

  // Declared first, so it is built before the database and tables and destroyed after them.
  TScopedSQLEngine sql_;
  std::unique_ptr<TVEZDatabase> db_;
  std::vector<std::unique_ptr<TVEZTable>> tables_;
};

TEST_F(DataSetLookupFieldTest, EachRunShowsItsTrialsName) {
  for (platform::TFieldType type : {platform::ftString, platform::ftWideString}) {
    SCOPED_TRACE(static_cast<int>(type));
    TVEZTable& trials = NewTable("Trials");
    TVEZTable& runs = RunsWithTrialName(trials, type);
    // Opening the runs opens the trials.
    runs.Open();
    EXPECT_TRUE(trials.Active());
    EXPECT_EQ(TrialNames(runs),
              (std::vector<std::string>{"harbour", "sea", "<null>", "harbour", "<null>"}));
    // The value is computed for every read, also the one behind Lookup.
    EXPECT_EQ(platform::VariantToText(runs.Lookup("ID", Variant::FromInteger(2), "TrialName")),
              "sea");
    // Several result fields give an array, the lookup field among them.
    const Variant both = runs.Lookup("ID", Variant::FromInteger(2), "TrialID; TrialName");
    ASSERT_TRUE(both.IsArray());
    ASSERT_EQ(both.Items().size(), 2u);
    // The first item is the TrialID, 1, of run 2.
    EXPECT_EQ(both.Items()[0].ToInt64(), 1);
    EXPECT_EQ(platform::VariantToText(both.Items()[1]), "sea");
    // One unknown name in the list makes the whole Lookup throw.
    EXPECT_THROW(runs.Lookup("ID", Variant::FromInteger(2), "TrialID;Nope"),
                 platform::EDatabaseError);
    runs.Close();
    trials.Close();
  }
}

TEST_F(DataSetLookupFieldTest, AnEditedKeyIsLookedUpAndThePostKeepsOnlyTheKey) {
  TVEZTable& trials = NewTable("Trials");
  TVEZTable& runs = RunsWithTrialName(trials);
  runs.Open();
  platform::Field& name = runs.FieldByName("TrialName");
  EXPECT_EQ(name.AsString(), "harbour");
  runs.Edit();
  // Changing the key while editing updates the lookup value at once, before the post.
  runs.FieldByName("TrialID").SetAsInteger(1);
  EXPECT_EQ(name.AsString(), "sea");
  runs.Post();
  EXPECT_EQ(name.AsString(), "sea");
  // A new trial name shows at the next read of the run.
  trials.First();
  trials.Edit();
  trials.FieldByName("Name").SetAsString("open sea");
  trials.Post();
  runs.Refresh();
  EXPECT_EQ(name.AsString(), "open sea");
  // Closed trials: nothing to look up.
  trials.Close();
  runs.Refresh();
  // With trials closed the lookup is null; reopening runs opens the trials again, and the name
  // comes back.
  EXPECT_TRUE(name.IsNull());
  runs.Close();
  runs.Open();
  EXPECT_EQ(name.AsString(), "open sea");
  // The stored row has its columns only.
  EXPECT_EQ(runs.FieldDefs().Count(), 6);
}

TEST_F(DataSetLookupFieldTest, IncompleteSettingsAreRefusedAtOpen) {
  TVEZTable& trials = NewTable("Trials");
  TVEZTable& runs = RunsWithTrialName(trials);
  runs.FieldByName("TrialName").SetLookupResultField("Title");
  // A result field missing from Trials fails the open, leaving runs inactive with no DB flags set.
  EXPECT_EQ(DatabaseErrorOf([&] { runs.Open(); }), "Field 'Title' not found");
  EXPECT_FALSE(runs.Active());
  EXPECT_EQ(runs.DBFlags(), 0);
  runs.FieldByName("TrialName").SetLookupResultField("");
  // An empty result field is refused as incomplete lookup information.
  EXPECT_EQ(DatabaseErrorOf([&] { runs.Open(); }),
            "Lookup information for field 'TrialName' is incomplete");
  runs.FieldByName("TrialName").SetLookupResultField("Name");
  runs.Open();
  EXPECT_EQ(runs.FieldByName("TrialName").AsString(), "harbour");
}

TEST_F(DataSetLookupFieldTest, AFreedTrialsTableIsForgotten) {
  auto trials = std::make_unique<TVEZTable>();
  trials->SetDatabaseName("RVX_Database");
  trials->SetTableName("Trials");
  TVEZTable& runs = RunsWithTrialName(*trials);
  runs.Open();
  EXPECT_EQ(runs.FieldByName("TrialName").AsString(), "harbour");
  // Freeing the trials table clears the field's lookup data set, and the next row reads null.
  trials.reset();
  EXPECT_EQ(runs.FieldByName("TrialName").LookupDataSet(), nullptr);
  runs.Next();
  EXPECT_TRUE(runs.FieldByName("TrialName").IsNull());
}

}  // namespace
}  // namespace vez::test
