// Queries that once gave wrong rows or were refused, each with the rows it
// must give (as a multiset). Set-up: p(k, v) holds (2, 1), (2, 0), (3, 5);
// q(k, w) holds (2, 1), (2, 3).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbengine/api/VEZQuery.h"
#include "tests/dbengine/sql/StatementTestSupport.h"

namespace vez::test {
namespace {

struct ResultCase {
  const char* sql;
  std::vector<std::string> rows;
};

class QueryResultCasesTest : public StatementTest,
                             public ::testing::WithParamInterface<ResultCase> {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    for (const char* sql :
         {"CREATE TABLE p (k INTEGER, v INTEGER)", "INSERT INTO p VALUES (2, 1), (2, 0), (3, 5)",
          "CREATE TABLE q (k INTEGER, w INTEGER)", "INSERT INTO q VALUES (2, 1), (2, 3)"})
      Exec(sql);
  }

  std::vector<std::string> Rows(const std::string& sql) {
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetSQL(sql);
    query.Open();
    std::vector<std::string> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (int i = 0; i < query.FieldCount(); ++i) {
        const platform::Field& f = query.Fields(i);
        row += (i ? "|" : "") + (f.IsNull() ? std::string("NULL") : f.AsString());
      }
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_P(QueryResultCasesTest, GivesItsRows) {
  const ResultCase& c = GetParam();
  SCOPED_TRACE(c.sql);
  std::vector<std::string> expected = c.rows;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Rows(c.sql), expected);
}

// An outer join whose ON adds a condition to the key equality: a right row
// of the key that the condition refused for one driving row is still tried
// with the next driving row of the same key.
const ResultCase kOuterJoinCondition[] = {
    {"SELECT p.v, q.w FROM p LEFT JOIN q ON p.k = q.k AND q.w > p.v",
     {"1|3", "0|1", "0|3", "5|NULL"}},
    {"SELECT p.v, q.w FROM q RIGHT JOIN p ON p.k = q.k AND q.w > p.v",
     {"1|3", "0|1", "0|3", "5|NULL"}},
    {"SELECT p.v, q.w FROM p FULL JOIN q ON p.k = q.k AND q.w > p.v",
     {"1|3", "0|1", "0|3", "5|NULL"}},
    {"SELECT p.v, COUNT(q.w) FROM p LEFT JOIN q ON p.k = q.k AND q.w > p.v GROUP BY p.v",
     {"0|2", "1|1", "5|0"}},
};
INSTANTIATE_TEST_SUITE_P(OuterJoinCondition, QueryResultCasesTest,
                         ::testing::ValuesIn(kOuterJoinCondition));

}  // namespace
}  // namespace vez::test
