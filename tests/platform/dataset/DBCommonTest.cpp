// The table and the order read out of a statement's text.
#include "platform/dataset/DBCommon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/dataset/DataSetTestUtil.h"
#include "tests/platform/dataset/FakeDataSet.h"

namespace platform::test {
namespace {

// Each case pairs a statement with the name GetTableNameFromSQL must return for the first FROM at
// the top level. Quoted names lose their quotes: a doubled backtick or closing bracket stands for
// one, and a backslash in backticks keeps only the character after it. A qualified name stays
// whole, and a FROM inside a string, a comment or a parenthesized subquery is passed over.
TEST(DBCommonTest, TableNameIsTheFirstOneReadFrom) {
  struct Case {
    const char* sql;
    const char* table;
  };
  // The answer is empty when the top-level FROM is followed by a subquery, when there is no FROM,
  // when FROM ends the text, and when an unterminated string hides the rest.
  const std::vector<Case> cases = {
      {"SELECT * FROM Runs", "Runs"},
      {"select a from runs where a = 1", "runs"},
      {"SELECT * FROM \"My Table\" t", "My Table"},
      {"SELECT * FROM `odd``name`", "odd`name"},
      {"SELECT * FROM [Run Data], Trials", "Run Data"},
      {"SELECT * FROM db.Runs", "db.Runs"},
      // Names read as the SQL that runs the text reads them.
      {"SELECT * FROM Pr\xFC"
       "fung WHERE a = 1",
       "Pr\xFC"
       "fung"},
      {"SELECT * FROM M\xC3\xA5linger", "M\xC3\xA5linger"},
      {"SELECT * FROM _\xE6\xF8", "_\xE6\xF8"},
      {"SELECT * FROM [a]]b] x", "a]b"},
      {"SELECT * FROM `a\\bc` x", "abc"},
      {"SELECT * FROM `a\\` x", "a"},
      {"DELETE FROM Runs WHERE ID = 1", "Runs"},
      {"SELECT (SELECT MAX(a) FROM Inner1) FROM Outer1", "Outer1"},
      {"SELECT 'FROM x' AS t FROM Real1", "Real1"},
      {"SELECT a -- FROM Comment1\n FROM Real2", "Real2"},
      {"SELECT a /* FROM Comment2 */ FROM Real3", "Real3"},
      {"SELECT * FROM (SELECT * FROM Runs) d", ""},
      {"UPDATE Runs SET a = 1", ""},
      {"SELECT 1", ""},
      {"SELECT * FROM", ""},
      {"", ""},
      {"SELECT 'unterminated FROM x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(GetTableNameFromSQL(c.sql), c.table);
  }
}

// Fill gives the fields ID, Name and V, so the positions 2 and 3 stand for Name and V, and 0 or 4
// give no definition. Names come back joined by semicolons, and those marked DESC or DESCENDING
// are also listed in DescFields. A table prefix and quotes are dropped, and a trailing ROWS clause
// or semicolon is ignored.
TEST(DBCommonTest, OrderByBecomesAnIndexDefinition) {
  FakeDataSet ds;
  Fill(ds, {});  // fields ID, Name, V
  struct Case {
    const char* sql;
    bool found;
    const char* fields;
    const char* desc;
  };
  // Expressions, function calls, an empty or dangling list, an ORDER BY only inside a subquery and
  // one inside a string literal all give no definition.
  const std::vector<Case> cases = {
      {"SELECT * FROM t ORDER BY Name", true, "Name", ""},
      {"SELECT * FROM t order by Name desc, V", true, "Name;V", "Name"},
      {"SELECT * FROM t ORDER BY t.V DESCENDING, ID ASC", true, "V;ID", "V"},
      {"SELECT * FROM t ORDER BY 2, 3 DESC;", true, "Name;V", "V"},
      {"SELECT * FROM t ORDER BY \"Name\" ROWS 5", true, "Name", ""},
      {"SELECT * FROM t ORDER BY Gr\xF6\xDF"
       "e DESC",
       true,
       "Gr\xF6\xDF"
       "e",
       "Gr\xF6\xDF"
       "e"},
      {"SELECT * FROM t ORDER BY 4", false, "", ""},
      {"SELECT * FROM t ORDER BY 0", false, "", ""},
      {"SELECT * FROM t ORDER BY V + 1", false, "", ""},
      {"SELECT * FROM t ORDER BY UPPER(Name)", false, "", ""},
      {"SELECT * FROM t ORDER BY", false, "", ""},
      {"SELECT * FROM t ORDER BY Name,", false, "", ""},
      {"SELECT * FROM (SELECT * FROM u ORDER BY a) d", false, "", ""},
      {"SELECT * FROM t", false, "", ""},
      {"SELECT 'ORDER BY x' FROM t", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::optional<IndexDef> def = GetIndexForOrderBy(c.sql, ds);
    // Asserting first stops the case before def is dereferenced when it is absent.
    ASSERT_EQ(def.has_value(), c.found);
    if (!def) continue;
    EXPECT_EQ(def->Name, "");
    EXPECT_EQ(def->Fields, c.fields);
    EXPECT_EQ(def->DescFields, c.desc);
  }
}

}  // namespace
}  // namespace platform::test
