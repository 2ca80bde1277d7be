// Queries that once gave wrong rows or were refused, each with the rows it
// must give (as a multiset). Set-up: p(k, v) holds (2, 1), (2, 0), (3, 5);
// q(k, w) holds (2, 1), (2, 3); t(a, b) holds (1, 10), (2, 20), (3, 30);
// u(a, b) holds (1, 10), (3, 7); t1(a, b, c) holds (1, 2, 0), (2, NULL, 1),
// (3, 4, 5), (NULL, 1, 1); r(a, v) holds (1, 0), (2, 5), (3, 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "dbengine/api/VEZQuery.h"
#include "tests/common/NativeError.h"
#include "tests/dbengine/sql/DifferentialSupport.h"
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
          "CREATE TABLE q (k INTEGER, w INTEGER)", "INSERT INTO q VALUES (2, 1), (2, 3)",
          "CREATE TABLE t (a INTEGER, b INTEGER)", "INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)",
          "CREATE TABLE u (a INTEGER, b INTEGER)", "INSERT INTO u VALUES (1, 10), (3, 7)",
          "CREATE TABLE t1 (a INTEGER, b INTEGER, c INTEGER)",
          "INSERT INTO t1 VALUES (1, 2, 0), (2, NULL, 1), (3, 4, 5), (NULL, 1, 1)",
          "CREATE TABLE r (a INTEGER, v INTEGER)", "INSERT INTO r VALUES (1, 0), (2, 5), (3, 1)"})
      Exec(sql);
  }

  std::vector<std::string> Rows(const std::string& sql) {
    RowTexts rows = RowsAsTexts(QueryRows(sql));
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

void PrintTo(const ResultCase& c, std::ostream* os) {
  *os << c.sql;
}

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

// A query two or three levels down reads the outermost query's columns
// (and the middle query's beside them). A name resolves at the nearest
// query around that has it: a middle query's alias hides the same alias
// further out, and an unqualified name is the middle query's column before
// the outermost one's.
const ResultCase kOuterReferenceChain[] = {
    {"SELECT t.a FROM t WHERE EXISTS (SELECT * FROM u s WHERE EXISTS "
     "(SELECT * FROM u s2 WHERE s2.a = t.a))",
     {"1", "3"}},
    {"SELECT t.a, (SELECT MAX(s.b) FROM u s WHERE s.a IN "
     "(SELECT s2.a FROM u s2 WHERE s2.a = t.a)) FROM t",
     {"1|10", "2|NULL", "3|7"}},
    {"SELECT t.a FROM t WHERE EXISTS (SELECT * FROM u s WHERE EXISTS (SELECT * FROM u s2 WHERE "
     "EXISTS (SELECT * FROM u s3 WHERE s3.a = t.a AND s2.a = s.a)))",
     {"1", "3"}},
    {"SELECT t.a FROM t WHERE EXISTS (SELECT * FROM u s WHERE EXISTS "
     "(SELECT * FROM u s2 WHERE s2.a = t.a AND s2.b = s.b))",
     {"1", "3"}},
    {"SELECT x.a FROM t x JOIN u y ON x.a = y.a WHERE EXISTS (SELECT * FROM u s WHERE EXISTS "
     "(SELECT * FROM t s2 WHERE s2.a = x.a AND s2.b > y.b + s.b))",
     {"3"}},
    {"SELECT x.a FROM t x WHERE EXISTS (SELECT * FROM u x WHERE x.a = 3 AND EXISTS "
     "(SELECT * FROM t s2 WHERE s2.a = x.a))",
     {"1", "2", "3"}},
    {"SELECT t.a FROM t WHERE EXISTS (SELECT * FROM u WHERE EXISTS "
     "(SELECT * FROM p WHERE p.k = a))",
     {"1", "2", "3"}},
    {"SELECT t.a FROM t WHERE EXISTS (SELECT * FROM q WHERE EXISTS "
     "(SELECT * FROM p WHERE p.k = q.k AND v + 1 < a))",
     {"2", "3"}},
    {"SELECT t.a FROM t WHERE t.a IN (SELECT s.a FROM u s WHERE s.b IN "
     "(SELECT s2.b FROM u s2 WHERE s2.b < t.b))",
     {"3"}},
    {"SELECT t.a, (SELECT COUNT(*) FROM u s WHERE EXISTS "
     "(SELECT * FROM t1 s2 WHERE s2.b = s.a + t.a)) FROM t",
     {"1|2", "2|0", "3|1"}},
    // In a query in FROM, whose table takes the query's alias afterwards.
    {"SELECT x.a FROM (SELECT w.a AS a, w.b AS b FROM t w WHERE NOT EXISTS "
     "(SELECT * FROM u s0 WHERE s0.a = w.a)) x GROUP BY x.b, x.a",
     {"2"}},
    {"SELECT x.a FROM (SELECT w.a AS a FROM t w WHERE EXISTS (SELECT * FROM u s WHERE EXISTS "
     "(SELECT * FROM u s2 WHERE s2.a = w.a AND s2.b >= s.b))) x",
     {"1", "3"}},
    // The middle query holds nothing of the outermost in its conditions:
    // the query inside its aggregate does, so it runs again for each row.
    {"SELECT x.a, (SELECT SUM(s.b + (SELECT SUM(s1.b) FROM u s1 WHERE s1.a = x.a)) FROM u s) "
     "FROM t x",
     {"1|37", "2|NULL", "3|31"}},
};
INSTANTIATE_TEST_SUITE_P(OuterReferenceChain, QueryResultCasesTest,
                         ::testing::ValuesIn(kOuterReferenceChain));

// A name the middle query's other table has (u, p: p.v) is that table's
// column, though the condition is first tried beside the table without it
// and the outermost query (r.v) has the name too.
const ResultCase kOuterReferenceSiblingTable[] = {
    {"SELECT r.a FROM r WHERE EXISTS (SELECT * FROM u, p WHERE u.a = p.k AND EXISTS "
     "(SELECT * FROM q WHERE q.w = v))",
     {}},
    {"SELECT r.a FROM r WHERE EXISTS (SELECT * FROM u, p WHERE u.a = p.k AND EXISTS "
     "(SELECT * FROM q WHERE q.w + 4 = v))",
     {"1", "2", "3"}},
    {"SELECT r.a, (SELECT COUNT(*) FROM u, p WHERE u.a = p.k AND EXISTS "
     "(SELECT * FROM q WHERE q.w + 4 = v)) FROM r",
     {"1|1", "2|1", "3|1"}},
};
INSTANTIATE_TEST_SUITE_P(OuterReferenceSiblingTable, QueryResultCasesTest,
                         ::testing::ValuesIn(kOuterReferenceSiblingTable));

// A query's select list reads the query around it, inside an aggregate or
// not.
const ResultCase kOuterReferenceInSelectList[] = {
    {"SELECT (SELECT MAX(s.b + x.a) FROM u s) FROM t x", {"11", "12", "13"}},
    {"SELECT x.a, (SELECT s.b * x.a FROM u s WHERE s.a = 3) FROM t x", {"1|7", "2|14", "3|21"}},
    {"SELECT (SELECT MIN(x.b - s.a) FROM u s WHERE s.a > 1) FROM t x JOIN u y ON x.a = y.a",
     {"7", "27"}},
    {"SELECT x.a, (SELECT COUNT(*) + x.a FROM u s) FROM t x", {"1|3", "2|4", "3|5"}},
    {"SELECT x.a FROM t x WHERE x.b > (SELECT MAX(s.b) - x.a FROM u s)", {"1", "2", "3"}},
    // The column is the join's other side: the query goes to the join.
    {"SELECT x.a FROM t x JOIN u y ON x.a = y.a WHERE (SELECT MAX(s.b + y.b) FROM u s WHERE "
     "s.a = x.a) > 15",
     {"1"}},
    {"SELECT y.a, (SELECT MAX(s.b) + y.a FROM u s) FROM u y GROUP BY y.a", {"1|11", "3|13"}},
    {"SELECT x.a, (SELECT MAX(s.b + x.b) FROM u s WHERE EXISTS "
     "(SELECT * FROM t s2 WHERE s2.a = s.a AND s2.b > x.a)) FROM t x",
     {"1|20", "2|30", "3|40"}},
};
INSTANTIATE_TEST_SUITE_P(OuterReferenceInSelectList, QueryResultCasesTest,
                         ::testing::ValuesIn(kOuterReferenceInSelectList));

// An UPDATE's condition reads the updated row two queries down.
TEST_F(QueryResultCasesTest, UpdateReadsItsRowTwoQueriesDown) {
  Exec(
      "UPDATE t SET b = 0 WHERE EXISTS (SELECT * FROM u s WHERE EXISTS "
      "(SELECT * FROM u s2 WHERE s2.a = t.a AND s2.b = s.b))");
  EXPECT_EQ(Rows("SELECT a, b FROM t"), (std::vector<std::string>{"1|0", "2|20", "3|0"}));
}

// A name two tables of a query around have is ambiguous there: it is not
// read from one of them, nor from a query further out.
TEST_F(QueryResultCasesTest, NameOfTwoTablesAroundIsRefused) {
  EXPECT_NE(NativeErrorOf([&] {
              Rows(
                  "SELECT r.a FROM r, p WHERE r.a = p.k AND EXISTS (SELECT * FROM u WHERE EXISTS "
                  "(SELECT * FROM q WHERE q.w + 4 = v))");
            }),
            0);
}

// A column that no query has stays an error, in a select list too.
TEST_F(QueryResultCasesTest, UnknownOuterColumnInSelectListIsRefused) {
  for (const char* sql : {"SELECT (SELECT MAX(s.b + zz.a) FROM u s) FROM t x",
                          "SELECT x.a FROM t x WHERE EXISTS (SELECT s.b + x.q FROM u s)",
                          "SELECT (SELECT MAX(s.b + s2.a) FROM u s) FROM t x WHERE EXISTS "
                          "(SELECT * FROM u s2)"}) {
    SCOPED_TRACE(sql);
    EXPECT_NE(NativeErrorOf([&] { Rows(sql); }), 0);
  }
}

// A correlated query inside an aggregate over a join reads the joined row.
const ResultCase kCorrelatedInAggregateOverJoin[] = {
    {"SELECT SUM((SELECT MAX(s.b) FROM u s WHERE s.a = x.a)) FROM t x, u y", {"34"}},
    {"SELECT y.a, COUNT((SELECT MAX(s.b) FROM u s WHERE s.a = x.a)) FROM t x, u y GROUP BY y.a",
     {"1|2", "3|2"}},
    {"SELECT MAX((SELECT MIN(s.a) FROM u s WHERE s.b > x.b - 25)) FROM t x JOIN u y ON x.a = y.a",
     {"1"}},
    {"SELECT x.a, SUM((SELECT COUNT(*) FROM u s WHERE s.a = y.a)) "
     "FROM t x LEFT JOIN u y ON x.a = y.a GROUP BY x.a",
     {"1|1", "2|0", "3|1"}},
    {"SELECT SUM((SELECT MAX(s.b) FROM u s WHERE s.a = x.b)) "
     "FROM (SELECT w.b AS a, w.c AS b FROM t1 w) x, u y",
     {"40"}},
};
INSTANTIATE_TEST_SUITE_P(CorrelatedInAggregateOverJoin, QueryResultCasesTest,
                         ::testing::ValuesIn(kCorrelatedInAggregateOverJoin));

// A query in FROM whose computed columns are named like its table's columns.
const ResultCase kDerivedColumnNamedLikeTableColumn[] = {
    {"SELECT d.c AS e1 FROM (SELECT x.c + 0 AS c FROM t1 x) d WHERE d.c < 2", {"0", "1", "1"}},
    {"SELECT d.c FROM (SELECT x.c + 0 AS c FROM t1 x) d", {"0", "1", "5", "1"}},
    {"SELECT d.c, d.a FROM (SELECT x.c + 1 AS c, x.a + 1 AS a FROM t1 x) d",
     {"1|2", "2|3", "6|4", "2|NULL"}},
    {"SELECT DISTINCT d.c FROM (SELECT x.c + 0 AS c FROM t1 x) d", {"0", "1", "5"}},
    {"SELECT DISTINCT d.a FROM (SELECT x.c + 0 AS a, x.a AS c FROM t1 x) d", {"0", "1", "5"}},
    {"SELECT d.b FROM (SELECT t1.a * 2 AS b FROM t1) d WHERE d.b > 2", {"4", "6"}},
    // The query around gives the column an alias of its own, then reads it
    // again by the query's name for it.
    {"SELECT d.a AS e0, d.a + 3 AS e1 FROM (SELECT x.c + 1 AS a, x.a AS c FROM t1 x) d",
     {"1|4", "2|5", "6|9", "2|5"}},
    {"SELECT DISTINCT d.c AS e0, d.c * 2 FROM (SELECT x.c + 0 AS c FROM t1 x) d",
     {"0|0", "1|2", "5|10"}},
    {"SELECT d.c AS e0, (SELECT COUNT(*) FROM u s WHERE s.a = d.c) "
     "FROM (SELECT x.a + 0 AS c FROM t1 x) d",
     {"1|1", "2|0", "3|1", "NULL|0"}},
};
INSTANTIATE_TEST_SUITE_P(DerivedColumnNamedLikeTableColumn, QueryResultCasesTest,
                         ::testing::ValuesIn(kDerivedColumnNamedLikeTableColumn));

// A query whose only reading of the query around it is in a join's ON runs
// again for each outer row.
const ResultCase kOuterReferenceInJoinCondition[] = {
    {"SELECT x.a, (SELECT COUNT(p.v) FROM u s LEFT JOIN p ON p.k = s.a + x.a) FROM t x",
     {"1|2", "2|1", "3|0"}},
    {"SELECT x.a, (SELECT COUNT(*) FROM u s LEFT JOIN p ON p.k = s.a + x.a) FROM t x",
     {"1|3", "2|2", "3|2"}},
    {"SELECT x.a, (SELECT COUNT(p.v) FROM p RIGHT JOIN u s ON p.k = s.a + x.a) FROM t x",
     {"1|2", "2|1", "3|0"}},
    {"SELECT x.a, (SELECT COUNT(p.v) FROM u s JOIN p ON p.k = s.a + x.a) FROM t x",
     {"1|2", "2|1", "3|0"}},
    {"SELECT x.a FROM t x WHERE 2 IN (SELECT COUNT(p.v) FROM u s LEFT JOIN p ON p.k = s.a + x.a)",
     {"1"}},
    {"SELECT x.a FROM t x WHERE EXISTS (SELECT * FROM u s JOIN p ON p.k = s.a + x.a)", {"1", "2"}},
    {"SELECT x.a FROM t x WHERE EXISTS "
     "(SELECT * FROM u s LEFT JOIN p ON p.k = s.a + x.a WHERE p.v > 0)",
     {"1", "2"}},
};
INSTANTIATE_TEST_SUITE_P(OuterReferenceInJoinCondition, QueryResultCasesTest,
                         ::testing::ValuesIn(kOuterReferenceInJoinCondition));

// A query in FROM answers only by the names it shows: a column of its FROM
// that it does not show is not its column, and the name binds further out.
const ResultCase kDerivedColumnNotShown[] = {
    {"SELECT t.a FROM t WHERE EXISTS (SELECT * FROM (SELECT b AS x FROM u) d WHERE EXISTS "
     "(SELECT * FROM p WHERE p.k = a))",
     {"2", "3"}},
    {"SELECT t.a FROM t WHERE EXISTS (SELECT * FROM (SELECT b AS x FROM u) d WHERE a = 3)", {"3"}},
    {"SELECT t.a, d.x FROM t, (SELECT b AS x FROM u WHERE a = 3) d WHERE a < 3", {"1|7", "2|7"}},
};
INSTANTIATE_TEST_SUITE_P(DerivedColumnNotShown, QueryResultCasesTest,
                         ::testing::ValuesIn(kDerivedColumnNotShown));

}  // namespace
}  // namespace vez::test
