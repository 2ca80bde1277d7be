// Select lists over grouping, DISTINCT and joins where an alias meets a column
// name: DISTINCT over grouped rows, aliases equal to grouped or joined
// columns, columns whose names repeat, and a column read beside an alias
// that repeats its name. Each statement's rows are compared as a multiset
// unless it sorts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/api/VEZQuery.h"
#include "dbengine/foundation/VEZException.h"
#include "tests/dbengine/sql/StatementTestSupport.h"

namespace vez::test {
namespace {

using Texts = std::vector<std::string>;

class SelectListNamingTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    Exec("CREATE TABLE t (a INTEGER, b INTEGER)");
    Exec("INSERT INTO t VALUES (1, 10)");
    Exec("INSERT INTO t VALUES (2, 20)");
    Exec("INSERT INTO t VALUES (3, 30)");
    Exec("CREATE TABLE u (a INTEGER, b INTEGER)");
    Exec("INSERT INTO u VALUES (1, 10)");
    Exec("CREATE TABLE w (a INTEGER, a_1 INTEGER)");
    Exec("INSERT INTO w VALUES (5, 6)");
  }

  struct Result {
    Texts columns;
    Texts rows;
  };

  Result Open(const std::string& sql, bool live = false) {
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetRequestLive(live);
    query.SetSQL(sql);
    query.Open();
    Result r;
    for (int i = 0; i < query.FieldCount(); ++i)
      r.columns.push_back(query.Fields(i).FieldName());
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (int i = 0; i < query.FieldCount(); ++i) {
        const platform::Field& f = query.Fields(i);
        row += (i ? "|" : "") + (f.IsNull() ? std::string("NULL") : f.AsString());
      }
      r.rows.push_back(row);
    }
    return r;
  }
};

struct Case {
  const char* sql;
  Texts rows;
};

TEST_F(SelectListNamingTest, StatementsGiveTheirRows) {
  const Case cases[] = {
      // DISTINCT over grouped rows.
      {"SELECT DISTINCT COUNT(*) FROM t GROUP BY a", {"1"}},
      {"SELECT DISTINCT COUNT(*) FROM t, u GROUP BY t.a", {"1"}},
      {"SELECT DISTINCT b / b FROM t GROUP BY b", {"1"}},
      {"SELECT DISTINCT a - a AS z, COUNT(*) FROM t GROUP BY a", {"0|1"}},
      // An alias equal to a grouped column.
      {"SELECT - a AS a FROM t GROUP BY a", {"-1", "-2", "-3"}},
      {"SELECT a + 1 AS a, COUNT(*) FROM t GROUP BY a", {"2|1", "3|1", "4|1"}},
      // A join that renamed the grouped column.
      {"SELECT - y.a FROM u, t y GROUP BY y.a", {"-1", "-2", "-3"}},
      {"SELECT - y.a FROM t y, u GROUP BY y.a", {"-1", "-2", "-3"}},
      {"SELECT 14 AS a FROM u, t y GROUP BY y.a", {"14", "14", "14"}},
      {"SELECT y.b AS a FROM u, t y GROUP BY y.a, y.b", {"10", "20", "30"}},
      // DISTINCT over a join where the alias matches a column name.
      {"SELECT DISTINCT - y.a AS b FROM u, t AS y", {"-1", "-2", "-3"}},
      {"SELECT DISTINCT y.a AS b FROM u, t AS y", {"1", "2", "3"}},
      // A column beside an alias that repeats its name.
      {"SELECT b, a AS b FROM t", {"10|1", "20|2", "30|3"}},
      {"SELECT a AS b, b FROM t", {"1|10", "2|20", "3|30"}},
      // An alias naming another listed column.
      {"SELECT a AS b, b AS c FROM t", {"1|10", "2|20", "3|30"}},
      {"SELECT a AS b, b AS a FROM t", {"1|10", "2|20", "3|30"}},
      // A constant over a three-table join.
      {"SELECT DISTINCT 0 AS b FROM u, t, t AS y", {"0"}},
      // Repeated result column names.
      {"SELECT 1 AS a, 2 AS a FROM u", {"1|2"}},
      {"SELECT a, a FROM u", {"1|1"}},
      {"SELECT a, b AS a FROM u", {"1|10"}},
      // One column named with and without its table.
      {"SELECT a, u.a FROM u", {"1|1"}},
      {"SELECT u.b AS x, b AS y, b FROM u", {"10|10|10"}},
      {"SELECT a, w.a, a_1 FROM w", {"5|5|6"}},
      // A grouped column listed twice.
      {"SELECT a, t.a, COUNT(*) FROM t GROUP BY a", {"1|1|1", "2|2|1", "3|3|1"}},
      // Grouped by an item's alias beside other computed items.
      {"SELECT a * 2 AS g, 3 AS a, COUNT(*) FROM t GROUP BY g", {"2|3|1", "4|3|1", "6|3|1"}},
      {"SELECT DISTINCT 0 * a AS g, 7, MAX(b) FROM t GROUP BY g", {"0|7|30"}},
      // A condition over the first and the last table of a comma list, and
      // COUNT(*) over joins of which no column is read.
      {"SELECT y.a FROM t x, t y, u z WHERE x.a = y.a AND y.b = z.b AND (x.b > 1 OR z.a < 5)",
       {"1"}},
      {"SELECT COUNT(*) FROM u, t AS x, t AS y WHERE (x.a < 2 OR y.a > 2) AND u.b = 10", {"5"}},
      {"SELECT COUNT(*) FROM u, t AS x, t AS y WHERE u.a = x.a AND x.b = y.b", {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Texts rows;
    try {
      rows = Open(c.sql).rows;
    } catch (const EVEZException& e) {
      ADD_FAILURE() << e.NativeError() << " " << e.what();
      continue;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    Texts expected = c.rows;
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
}

TEST_F(SelectListNamingTest, RepeatedResultNamesTakeASuffix) {
  const std::pair<const char*, Texts> cases[] = {
      {"SELECT 1 AS a, 2 AS a FROM u", {"a", "a_1"}},
      {"SELECT 1 AS a, 2 AS a, 3 AS a FROM u", {"a", "a_1", "a_2"}},
      {"SELECT a, b AS a FROM u", {"a", "a_1"}},
      {"SELECT b, a AS b FROM t", {"b", "b_1"}},
      {"SELECT a AS b, b FROM t", {"b", "b_1"}},
      {"SELECT a AS b, b AS c FROM t", {"b", "c"}},
      {"SELECT - a AS a FROM t GROUP BY a", {"a"}},
      {"SELECT DISTINCT - y.a AS b FROM u, t AS y", {"b"}},
      {"SELECT DISTINCT COUNT(*) AS n, a AS n FROM t GROUP BY a", {"n", "n_1"}},
      // A suffix no other column of the list is named by.
      {"SELECT a, w.a, a_1 FROM w", {"a", "a_2", "a_1"}},
  };
  for (const auto& [sql, columns] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Open(sql).columns, columns);
  }
  // A live query over one table names its columns the same way.
  EXPECT_EQ(Open("SELECT b, a AS b FROM t", true).columns, (Texts{"b", "b_1"}));
  EXPECT_EQ(Open("SELECT a, t.a FROM t", true).columns, (Texts{"a", "a_1"}));
  EXPECT_EQ(Open("SELECT a, t.a FROM t", true).rows, (Texts{"1|1", "2|2", "3|3"}));
  EXPECT_EQ(Open("SELECT a, w.a, a_1 FROM w", true).columns, (Texts{"a", "a_2", "a_1"}));
  // DISTINCT over a column listed twice on a live table.
  EXPECT_EQ(Open("SELECT DISTINCT a, t.a FROM t", true).rows, (Texts{"1|1", "2|2", "3|3"}));
  EXPECT_EQ(Open("SELECT x FROM (SELECT DISTINCT t.a AS a, a AS x FROM t) s").rows,
            (Texts{"1", "2", "3"}));
}

TEST_F(SelectListNamingTest, AColumnListedTwiceSortsByTheTableColumn) {
  // By either of its positions, in either direction; the second key on the
  // same column decides nothing.
  const Case cases[] = {
      {"SELECT a, t.a FROM t ORDER BY 2 DESC", {"3|3", "2|2", "1|1"}},
      {"SELECT a, t.a FROM t ORDER BY 1, 2 DESC", {"1|1", "2|2", "3|3"}},
      {"SELECT a, t.a FROM t ORDER BY 2 DESC, 1", {"3|3", "2|2", "1|1"}},
  };
  for (const bool live : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.sql) + (live ? " (live)" : ""));
      try {
        EXPECT_EQ(Open(c.sql, live).rows, c.rows);
      } catch (const EVEZException& e) {
        ADD_FAILURE() << e.NativeError() << " " << e.what();
      }
    }
  }
}

TEST_F(SelectListNamingTest, ASubqueryAnswersToTheNamesItShows) {
  // The query around a sub-query names its columns as the sub-query's
  // result shows them; an inner name given to a renamed column never stands
  // for another column.
  const Case cases[] = {
      {"SELECT x FROM (SELECT a AS x, - b AS x FROM t) s", {"1", "2", "3"}},
      {"SELECT x_1 FROM (SELECT a AS x, - b AS x FROM t) s", {"-10", "-20", "-30"}},
      {"SELECT a_1 FROM (SELECT 1 AS a, 2 AS a FROM u) s", {"2"}},
      {"SELECT a, a_1 FROM (SELECT 1 AS a, 2 AS a FROM u) s", {"1|2"}},
      {"SELECT a_1 FROM (SELECT a, b AS a FROM t) s", {"10", "20", "30"}},
      {"SELECT a_1 FROM (SELECT a, - b AS a FROM t) s", {"-10", "-20", "-30"}},
      {"SELECT n_1 FROM (SELECT COUNT(*) AS n, a AS n FROM t GROUP BY a) s", {"1", "2", "3"}},
      // A shown name that is also a column of the sub-query's FROM means the
      // shown column outside, in the select list as in WHERE and joins; the
      // sub-query's own WHERE still means its FROM column.
      {"SELECT b FROM (SELECT - a AS b, b FROM t) s", {"-1", "-2", "-3"}},
      {"SELECT s.a FROM (SELECT - a AS a FROM t) s", {"-1", "-2", "-3"}},
      {"SELECT a FROM (SELECT b AS a, a AS c FROM t) s", {"10", "20", "30"}},
      {"SELECT b FROM (SELECT - a AS a, b FROM t) s WHERE a = -1", {"10"}},
      {"SELECT COUNT(*) FROM (SELECT - a AS a, b FROM t) s WHERE a < -1", {"2"}},
      {"SELECT b FROM (SELECT - a AS a, b FROM t WHERE a > 1) s", {"20", "30"}},
      {"SELECT s.a, u.b FROM (SELECT b AS a, a AS c FROM t) s, u WHERE s.a = u.b", {"10|10"}},
      {"SELECT a FROM (SELECT - a AS a FROM t) s WHERE a IN (SELECT - a FROM u)", {"-1"}},
      // A name the list gives a column itself is that column's.
      {"SELECT a_1 FROM (SELECT a, a + b AS a, b AS a_1 FROM t) s", {"10", "20", "30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Texts rows;
    try {
      rows = Open(c.sql).rows;
    } catch (const EVEZException& e) {
      ADD_FAILURE() << e.NativeError() << " " << e.what();
      continue;
    }
    Texts expected = c.rows;
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
  EXPECT_EQ(Open("SELECT * FROM (SELECT - a AS b, b FROM t) s").columns, (Texts{"b", "b_1"}));
  // The shown names are the names ORDER BY finds too.
  EXPECT_EQ(Open("SELECT a AS x, - b AS x FROM t ORDER BY x_1").rows,
            (Texts{"3|-30", "2|-20", "1|-10"}));
}

TEST_F(SelectListNamingTest, OrderByMeansTheAliasOrThePosition) {
  // An alias names its result column before a column of the same name does;
  // a position names its own column even when another one has its name.
  EXPECT_EQ(Open("SELECT a AS b, - b AS c FROM t ORDER BY b DESC").rows,
            (Texts{"3|-30", "2|-20", "1|-10"}));
  EXPECT_EQ(Open("SELECT 0 - b AS a, a FROM t ORDER BY a").rows,
            (Texts{"-30|3", "-20|2", "-10|1"}));
  EXPECT_EQ(Open("SELECT a, 0 - b AS a FROM t ORDER BY a").rows,
            (Texts{"3|-30", "2|-20", "1|-10"}));
  EXPECT_EQ(Open("SELECT a, b + 1 AS a FROM t ORDER BY a DESC").rows,
            (Texts{"3|31", "2|21", "1|11"}));
  EXPECT_EQ(Open("SELECT 1 AS a, 0 - b AS a FROM t ORDER BY 2").rows,
            (Texts{"1|-30", "1|-20", "1|-10"}));
}

}  // namespace
}  // namespace vez::test
