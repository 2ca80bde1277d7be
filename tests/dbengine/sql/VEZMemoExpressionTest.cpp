// Memo columns read inside expressions: a WHERE clause, a dataset filter and
// Locate test the text of ANSI and wide memos on a disk table, where each
// evaluation reads the value through a BLOB stream of the table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZTable.h"
#include "tests/dbengine/sql/StatementTestSupport.h"

namespace vez::test {
namespace {

using Texts = std::vector<std::string>;

class MemoExpressionTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    Exec("CREATE TABLE M (ID INTEGER, NOTE MEMO, WNOTE WIDEMEMO)");
    TVEZTable& t = NewTable("M");
    t.Open();
    const std::vector<std::pair<int, std::optional<std::string>>> rows = {
        {1, "calm sea"},
        {2, "rough sea, spray over the bow"},
        {3, std::nullopt},
        {4, "-"},
        {5, std::string(70000, 'x')}};
    for (const auto& [id, note] : rows) {
      t.Append();
      t.Fields(0).SetAsInteger(id);
      if (note) {
        t.Fields(1).SetAsString(*note);
        t.Fields(2).SetAsString(*note);
      }
      t.Post();
    }
    t.Close();
  }

  Texts Ids(const std::string& sql) {
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetSQL(sql);
    query.Open();
    Texts ids;
    for (query.First(); !query.Eof(); query.Next())
      ids.push_back(query.Fields(0).AsString());
    query.Close();
    return ids;
  }
};

TEST_F(MemoExpressionTest, WhereClausesTestTheMemoText) {
  const std::vector<std::pair<std::string, Texts>> cases = {
      {"NOTE = 'calm sea'", {"1"}},        {"NOTE LIKE '%spray%'", {"2"}},
      {"UPPER(NOTE) = 'CALM SEA'", {"1"}}, {"NOTE IS NULL", {"3"}},
      {"LENGTH(NOTE) = 70000", {"5"}},     {"WNOTE = 'calm sea'", {"1"}},
      {"WNOTE LIKE 'rough%'", {"2"}},
  };
  for (const auto& [where, ids] : cases) {
    SCOPED_TRACE(where);
    EXPECT_EQ(Ids("SELECT ID FROM M WHERE " + where + " ORDER BY ID"), ids);
  }
}

TEST_F(MemoExpressionTest, FilterAndLocateReadTheMemo) {
  TVEZTable& t = NewTable("M");
  t.Open();
  t.SetFilterText("NOTE = 'rough sea, spray over the bow'");
  t.SetFiltered(true);
  t.First();
  ASSERT_FALSE(t.Eof());
  EXPECT_EQ(t.Fields(0).AsInteger(), 2);
  t.Next();
  EXPECT_TRUE(t.Eof());
  t.SetFiltered(false);

  EXPECT_TRUE(t.Locate("NOTE", platform::Variant::FromString("calm sea"), 0));
  EXPECT_EQ(t.Fields(0).AsInteger(), 1);
  EXPECT_TRUE(
      t.Locate("WNOTE", platform::Variant::FromString("CALM SEA"), platform::loCaseInsensitive));
  EXPECT_EQ(t.Fields(0).AsInteger(), 1);
  EXPECT_FALSE(t.Locate("NOTE", platform::Variant::FromString("no such note"), 0));
  // The memo the record shows is still whole after the expressions read it.
  EXPECT_EQ(t.Fields(1).AsString(), "calm sea");
  t.Close();
}

}  // namespace
}  // namespace vez::test
