// What a data provider asks of the dataset, table and query components:
// statements run on the dataset's database, provider transactions, reset,
// the update-record event, and the query's table, order and parameters.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "platform/core/Exceptions.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/dataset/Params.h"
#include "tests/common/VEZTestSQLEngine.h"
#include "tests/dbengine/api/LogSchemaTestSupport.h"
#include "tests/dbengine/api/SessionTestSupport.h"

namespace vez::test {
namespace {

using platform::Variant;

// A log file "RVX_Log.vez" under the application's alias, not kept open,
// with a Runs table of six rows: trials 1, 1, 1, 2, 2, 2.
class DataSetProviderTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    db_ = MakeDatabase("RVX_Database", Path("RVX_Log.vez"));
    db_->SetKeepConnection(false);
    db_->CreateDatabase();
    TVEZTable& runs = NewTable();
    DeclareLogTable(runs, LogTableNamed("Runs"));
    runs.CreateTable();
    runs.Open();
    for (int i = 1; i <= 6; ++i)
      runs.AppendRecord({Variant::Null(), Variant::FromInteger((i - 1) / 3 + 1),
                         Variant::FromString("run " + std::to_string(i))});
    runs.Close();
  }
  void TearDown() override {
    tables_.clear();
    db_.reset();
    SessionLayerTest::TearDown();
  }
  TVEZTable& NewTable(const std::string& name = {}) {
    tables_.push_back(std::make_unique<TVEZTable>());
    TVEZTable& t = *tables_.back();
    t.SetDatabaseName("RVX_Database");
    if (!name.empty()) t.SetTableName(name);
    return t;
  }
  static std::vector<std::string> Names(TVEZTable& t) {
    std::vector<std::string> names;
    t.First();
    while (!t.Eof()) {
      names.push_back(t.FieldByName("Name").AsString());
      t.Next();
    }
    return names;
  }
  // One integer parameter (a parameter list is not copied).
  static std::unique_ptr<platform::Params> IntParam(const std::string& name, int value) {
    auto params = std::make_unique<platform::Params>();
    params->CreateParam(platform::ftInteger, name, platform::TParamType::ptInput)
        .SetAsInteger(value);
    return params;
  }

  TScopedSQLEngine sql_;
  std::unique_ptr<TVEZDatabase> db_;
  std::vector<std::unique_ptr<TVEZTable>> tables_;
};

// ---- statements

TEST_F(DataSetProviderTest, StatementsRunOnTheDatasetsDatabaseAndCountTheRows) {
  TVEZTable& runs = NewTable("Runs");
  // Closed: the statement attaches the database for itself only.
  EXPECT_EQ(
      runs.PSExecuteStatement("UPDATE Runs SET Name = 'two' WHERE TrialID = :T", *IntParam("T", 2)),
      3);
  EXPECT_EQ(runs.DBFlags(), 0);
  EXPECT_FALSE(db_->Connected());
  // The result-set form names the running query only while it runs.
  runs.Open();
  platform::DataSet* result_set = &runs;
  EXPECT_EQ(
      runs.PSExecuteStatement("DELETE FROM Runs WHERE ID > :T", *IntParam("T", 5), result_set), 1);
  EXPECT_EQ(result_set, nullptr);
  runs.Refresh();
  EXPECT_EQ(Names(runs), (std::vector<std::string>{"run 1", "run 2", "run 3", "two", "two"}));
  // A failing statement passes its error on and clears the result set too.
  result_set = &runs;
  EXPECT_ANY_THROW(runs.PSExecuteStatement("UPDATE Nowhere SET a = 1", {}, result_set));
  EXPECT_EQ(result_set, nullptr);
  EXPECT_TRUE(runs.Active());
}

TEST_F(DataSetProviderTest, TheDatasetsFixedAnswers) {
  TVEZTable& runs = NewTable("Runs");
  TVEZQuery query;
  struct Row {
    const char* what;
    platform::DataSet* dataset;
  };
  // The plain platform dataset offers none of it.
  platform::DataSet& base = runs;
  for (const Row& row : {Row{"table", &runs}, Row{"query", &query}}) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.dataset->PSGetQuoteChar(), "`");
    EXPECT_TRUE(row.dataset->PSIsSQLBased());
    EXPECT_TRUE(row.dataset->PSIsSQLSupported());
    EXPECT_FALSE(row.dataset->PSInTransaction());
    std::vector<platform::TPacketAttribute> attributes;
    row.dataset->PSGetAttributes(attributes);
    EXPECT_TRUE(attributes.empty());
    const platform::EUpdateError first =
        row.dataset->PSGetUpdateException(platform::EConvertError("bad value"), nullptr);
    EXPECT_EQ(first.Message(), "bad value");
    EXPECT_EQ(first.PreviousError(), 0);
    const platform::EUpdateError earlier("earlier", "", 17, 0);
    EXPECT_EQ(row.dataset->PSGetUpdateException(first, &earlier).PreviousError(), 17);
  }
  EXPECT_EQ(base.platform::DataSet::PSGetQuoteChar(), "\"");
  EXPECT_EQ(DatabaseErrorOf([&] { base.platform::DataSet::PSExecute(); }),
            "Executing commands is not supported by this dataset");
}

// ---- transactions

TEST_F(DataSetProviderTest, ATransactionHoldsTheDatabaseAndEndsWithCommitOrRollback) {
  TVEZTable& runs = NewTable("Runs");
  struct Case {
    bool open;
    bool commit;
    int rows_after;
  };
  for (const Case& c :
       {Case{true, false, 6}, Case{true, true, 7}, Case{false, false, 7}, Case{false, true, 8}}) {
    SCOPED_TRACE(std::string(c.open ? "open" : "closed") + (c.commit ? " commit" : " rollback"));
    if (c.open) runs.Open();
    runs.PSStartTransaction();
    EXPECT_TRUE(runs.DBFlag(TVEZDataSet::kProviderTransactionFlag));
    EXPECT_TRUE(db_->Connected());
    EXPECT_TRUE(db_->InTransaction());
    // The transaction is seen through the cursor once there is one.
    EXPECT_EQ(runs.PSInTransaction(), c.open);
    EXPECT_EQ(runs.PSExecuteStatement("INSERT INTO Runs (TrialID, Name) VALUES (9, 'new')", {}), 1);
    runs.PSEndTransaction(c.commit);
    EXPECT_FALSE(runs.DBFlag(TVEZDataSet::kProviderTransactionFlag));
    EXPECT_FALSE(db_->InTransaction());
    EXPECT_FALSE(runs.PSInTransaction());
    // A closed table lets go of the database, which is not kept open.
    EXPECT_EQ(db_->Connected(), c.open);
    runs.Open();
    EXPECT_EQ(runs.RecordCount(), c.rows_after);
    runs.Close();
  }
}

TEST_F(DataSetProviderTest, AFailedStartOrEndLetsGoOfTheDatabase) {
  TVEZTable& holder = NewTable("Runs");
  holder.Open();
  db_->StartTransaction();
  TVEZTable& runs = NewTable("Runs");
  EXPECT_EQ(DatabaseErrorOf([&] { runs.PSStartTransaction(); }),
            "Database is already within a transaction");
  EXPECT_EQ(runs.DBFlags(), 0);
  EXPECT_EQ(runs.Database(), nullptr);
  db_->Rollback();
  holder.Close();
  // Ending without a database attached is refused, not a crash.
  EXPECT_EQ(DatabaseErrorOf([&] { runs.PSEndTransaction(true); }),
            "Cannot perform this operation on a closed database");
  // A commit outside a transaction fails; the flag goes all the same.
  runs.Open();
  runs.SetDBFlag(TVEZDataSet::kProviderTransactionFlag, true);
  EXPECT_ANY_THROW(runs.PSEndTransaction(true));
  EXPECT_FALSE(runs.DBFlag(TVEZDataSet::kProviderTransactionFlag));
}

TEST_F(DataSetProviderTest, ARefusedSecondStartKeepsTheRunningTransaction) {
  // The database is not kept open: letting go of it would end the first
  // transaction and lose its row.
  TVEZTable& runs = NewTable("Runs");
  runs.PSStartTransaction();
  EXPECT_EQ(runs.PSExecuteStatement("INSERT INTO Runs (TrialID, Name) VALUES (9, 'new')", {}), 1);
  EXPECT_EQ(DatabaseErrorOf([&] { runs.PSStartTransaction(); }),
            "Database is already within a transaction");
  EXPECT_TRUE(runs.DBFlag(TVEZDataSet::kProviderTransactionFlag));
  EXPECT_TRUE(db_->InTransaction());
  runs.PSEndTransaction(true);
  EXPECT_EQ(runs.DBFlags(), 0);
  EXPECT_FALSE(db_->Connected());
  runs.Open();
  EXPECT_EQ(runs.RecordCount(), 7);
}

// ---- reset and update record

TEST_F(DataSetProviderTest, ResetReopensAnActiveDataset) {
  TVEZTable& runs = NewTable("Runs");
  int opens = 0;
  runs.AfterOpen = [&](platform::DataSet&) { ++opens; };
  runs.PSReset();
  EXPECT_FALSE(runs.Active());
  EXPECT_EQ(opens, 0);
  runs.Open();
  runs.Last();
  runs.PSReset();
  EXPECT_TRUE(runs.Active());
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(runs.FieldByName("Name").AsString(), "run 1");
}

TEST_F(DataSetProviderTest, UpdateRecordAsksTheEvent) {
  TVEZTable& runs = NewTable("Runs");
  TVEZTable& delta = NewTable("Runs");
  EXPECT_FALSE(runs.PSUpdateRecord(platform::TUpdateKind::ukModify, delta));
  using platform::TUpdateAction;
  struct Case {
    TUpdateAction answer;
    bool applied;
  };
  for (const Case& c : {Case{TUpdateAction::uaFail, false}, Case{TUpdateAction::uaAbort, false},
                        Case{TUpdateAction::uaSkip, false}, Case{TUpdateAction::uaRetry, false},
                        Case{TUpdateAction::uaApplied, true}}) {
    for (platform::TUpdateKind kind :
         {platform::TUpdateKind::ukModify, platform::TUpdateKind::ukInsert,
          platform::TUpdateKind::ukDelete}) {
      SCOPED_TRACE(static_cast<int>(c.answer) * 10 + static_cast<int>(kind));
      std::optional<platform::TUpdateKind> seen;
      runs.OnUpdateRecord = [&](platform::DataSet& sender, platform::TUpdateKind k,
                                TUpdateAction& action) {
        EXPECT_EQ(&sender, &runs);
        EXPECT_EQ(action, TUpdateAction::uaFail);
        seen = k;
        action = c.answer;
      };
      EXPECT_EQ(runs.PSUpdateRecord(kind, delta), c.applied);
      EXPECT_EQ(seen, kind);
    }
  }
}

// ---- the query's provider support

TEST_F(DataSetProviderTest, QueryExecutesItsTextWithItsParameters) {
  TVEZQuery query;
  query.SetDatabaseName("RVX_Database");
  query.PSSetCommandText("");
  EXPECT_EQ(query.SQL(), "");
  query.PSSetCommandText("UPDATE Runs SET Name = 'x' WHERE TrialID = :T");
  EXPECT_EQ(query.SQL(), "UPDATE Runs SET Name = 'x' WHERE TrialID = :T");
  ASSERT_EQ(query.PSGetParams(), &query.Params());
  ASSERT_EQ(query.ParamCount(), 1);
  query.PSSetParams(*IntParam("T", 1));
  query.PSExecute();
  EXPECT_EQ(query.RowsAffected(), 3);
  EXPECT_EQ(query.PSGetTableName(), "");
  // Without parameters the old ones stay; the query is closed either way.
  query.SetSQL("SELECT ID, Name FROM Runs WHERE TrialID = :T ORDER BY Name DESC, 1");
  query.ParamByName("T").SetAsInteger(2);
  query.Open();
  EXPECT_EQ(query.PSGetTableName(), "Runs");
  std::optional<platform::IndexDef> order = query.PSGetDefaultOrder();
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->Fields, "Name;ID");
  EXPECT_EQ(order->DescFields, "Name");
  query.PSSetParams(platform::Params());
  EXPECT_FALSE(query.Active());
  query.Open();
  EXPECT_EQ(query.RecordCount(), 3);
  query.PSSetParams(*IntParam("T", 1));
  EXPECT_FALSE(query.Active());
  query.Open();
  EXPECT_EQ(query.FieldByName("Name").AsString(), "x");
  // A text without ORDER BY gives no order.
  query.PSSetCommandText("SELECT * FROM Runs");
  EXPECT_FALSE(query.PSGetDefaultOrder().has_value());
}

}  // namespace
}  // namespace vez::test
