// Generated single-table queries against SQLite 3 on the same generated rows:
// WHERE through the vez_cmp shim, projections with aliases, ORDER BY over
// every output column, DISTINCT, TOP n [, m] as LIMIT n OFFSET m - 1, live and
// non-live results, and INTO compared as table contents. Results are compared
// in order when ORDER BY covers every output column, else as multisets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZTable.h"
#include "tests/dbengine/sql/DifferentialSupport.h"
#include "tests/dbengine/sql/SQLiteOracle.h"
#include "tests/dbengine/sql/StatementTestSupport.h"

namespace vez::test {
namespace {

using Texts = std::vector<std::string>;

// Pairs a column of D with whether it holds text; text decides how a constant is quoted and the
// last argument passed to vez_cmp.
struct Column {
  const char* name;
  bool text;
};
const Column kColumns[] = {{"I", false}, {"J", false}, {"S", true}};
// Text values that differ only in case or by a prefix, so WHERE comparisons and sorting on S meet
// close cases.
const char* const kTexts[] = {"a", "B", "ab", "Ab", "b", "zz"};

// One generated query in both dialects.
struct GeneratedQuery {
  std::string vez;
  std::string sqlite;
  bool ordered = false;  // the order of the rows is defined
  // Makes EngineRows request a live result; Generate never sets it for INTO queries.
  bool live = false;
};

class SelectDifferentialTest : public StatementTest {
 protected:
  // Fills table D in the engine and in SQLite with the same 60 rows, each value drawn from rng_ in
  // a fixed order, so one seed always yields the same data.
  void SetUp() override {
    StatementTest::SetUp();
    Exec("CREATE TABLE D (I INTEGER, J INTEGER, S VARCHAR(8))");
    oracle_.Exec("CREATE TABLE D (I INTEGER, J INTEGER, S TEXT COLLATE VEZ)");
    TVEZTable& t = NewTable("D");
    t.Open();
    for (int r = 0; r < 60; ++r) {
      std::vector<oracle::TSQLiteOracle::TBind> binds(3);
      t.Append();
      // About one value in six is left unset, giving NULLs in the engine; the matching bind keeps
      // its constructed state.
      auto maybe = [&](int n) -> std::optional<int> {
        if (Pick(6) == 0) return std::nullopt;
        return Pick(n);
      };
      const std::optional<int> i = maybe(10), j = maybe(5);
      if (i) {
        t.Fields(0).SetAsInteger(*i);
        binds[0] = {oracle::TSQLiteOracle::TBind::Type::Integer, *i, 0, {}};
      }
      if (j) {
        t.Fields(1).SetAsInteger(*j);
        binds[1] = {oracle::TSQLiteOracle::TBind::Type::Integer, *j, 0, {}};
      }
      if (Pick(6) != 0) {
        const std::string s = kTexts[Pick(6)];
        t.Fields(2).SetAsString(s);
        binds[2] = {oracle::TSQLiteOracle::TBind::Type::Text, 0, 0, s};
      }
      t.Post();
      oracle_.Run("INSERT INTO D VALUES (?, ?, ?)", binds);
    }
    t.Close();
  }

  // Uniform pick in [0, n-1]; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Returns the engine's form of one comparison and writes the SQLite form into sqlite. Example:
  // column I, op "<", constant 3 gives "I < 3" and "vez_cmp(I, '<', 3, 1)".
  std::string Condition(std::string& sqlite) {
    const Column& c = kColumns[Pick(3)];
    const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    const std::string op = ops[Pick(6)];
    const std::string value =
        c.text ? "'" + std::string(kTexts[Pick(6)]) + "'" : std::to_string(Pick(10));
    // The parser compares a column with a text constant without three-valued
    // logic (NULL orders lowest); with a number it uses it.
    sqlite =
        std::string("vez_cmp(") + c.name + ", '" + op + "', " + value + (c.text ? ", 0)" : ", 1)");
    return std::string(c.name) + " " + op + " " + value;
  }

  // Builds one query in both dialects; with into set it adds INTO into_name and never makes the
  // query live or adds TOP.
  GeneratedQuery Generate(bool into, const std::string& into_name) {
    GeneratedQuery q;
    q.live = !into && Pick(2) == 0;
    const bool distinct = Pick(3) == 0;
    // The output columns: a lone `*` or a subset, some under aliases.
    std::vector<std::string> out_names, vez_items, sqlite_items;
    // One query in five selects `*`, whose output names are all three columns.
    if (Pick(5) == 0) {
      for (const Column& c : kColumns)
        out_names.push_back(c.name);
      vez_items.push_back("*");
      sqlite_items.push_back("*");
    } else {
      std::vector<int> cols = {0, 1, 2};
      std::shuffle(cols.begin(), cols.end(), rng_);
      // Keeps one to three distinct columns in shuffled order.
      cols.resize(static_cast<std::size_t>(1 + Pick(3)));
      for (int c : cols) {
        std::string item = kColumns[c].name;
        std::string name = item;
        // An alias is the column name with an X in front, for example J AS XJ, so it never matches
        // a column name.
        if (Pick(3) == 0) {
          name = std::string("X") + kColumns[c].name;
          item += " AS " + name;
        }
        out_names.push_back(name);
        vez_items.push_back(item);
        sqlite_items.push_back(item);
      }
    }
    auto join = [](const std::vector<std::string>& v, const char* sep) {
      std::string s;
      for (std::size_t i = 0; i < v.size(); ++i)
        s += (i ? sep : "") + v[i];
      return s;
    };
    std::string where_vez, where_sqlite;
    // Zero to two conditions joined by mixed AND and OR with no parentheses, so both dialects must
    // apply the same precedence.
    const int parts = Pick(3);
    for (int p = 0; p < parts; ++p) {
      std::string sq;
      const std::string v = Condition(sq);
      const char* conj = Pick(2) == 0 ? " AND " : " OR ";
      where_vez += (p ? conj : "") + v;
      where_sqlite += (p ? conj : "") + sq;
    }
    const bool order = Pick(2) == 0;
    std::string order_vez, order_sqlite;
    if (order) {
      // Every output column becomes a sort key, which makes the row order fully defined.
      std::vector<std::string> keys = out_names;
      std::shuffle(keys.begin(), keys.end(), rng_);
      std::vector<std::string> v, s;
      for (std::size_t k = 0; k < keys.size(); ++k) {
        // Sometimes by position, which both dialects read as the n-th column.
        std::string key = keys[k];
        if (Pick(4) == 0) {
          // Positions are 1-based: with out_names {S, XI}, the key XI becomes "2".
          const auto pos =
              std::find(out_names.begin(), out_names.end(), keys[k]) - out_names.begin();
          key = std::to_string(pos + 1);
        }
        const std::string dir = Pick(2) == 0 ? " DESC" : "";
        v.push_back(key + dir);
        s.push_back(key + dir);
      }
      order_vez = " ORDER BY " + join(v, ", ");
      order_sqlite = " ORDER BY " + join(s, ", ");
    }
    // TOP only where the rows it takes are defined: a full order, or table
    // order (no DISTINCT, no sort).
    std::string top_vez, limit_sqlite;
    // TOP n, m maps to LIMIT n OFFSET m - 1; for example TOP 3, 2 becomes LIMIT 3 OFFSET 1. n may
    // be 0.
    if (!into && (order || !distinct) && Pick(3) == 0) {
      const int n = Pick(8);
      top_vez = "TOP " + std::to_string(n) + " ";
      limit_sqlite = " LIMIT " + std::to_string(n);
      if (Pick(2) == 0) {
        const int m = 1 + Pick(6);
        top_vez = "TOP " + std::to_string(n) + ", " + std::to_string(m) + " ";
        limit_sqlite += " OFFSET " + std::to_string(m - 1);
      }
    }
    const std::string dist = distinct ? "DISTINCT " : "";
    q.vez = "SELECT " + dist + top_vez + join(vez_items, ", ") +
            (into ? " INTO " + into_name : "") + " FROM D" + (parts ? " WHERE " + where_vez : "") +
            order_vez;
    q.sqlite = "SELECT " + dist + join(sqlite_items, ", ") + " FROM D" +
               (parts ? " WHERE " + where_sqlite : "") + order_sqlite + limit_sqlite;
    // Rows are compared in sequence when sorted, or when TOP takes rows in table order without
    // DISTINCT.
    q.ordered = order || (!top_vez.empty() && !distinct);
    return q;
  }

  Texts EngineRows(const GeneratedQuery& q) {
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetRequestLive(q.live);
    query.SetSQL(q.vez);
    // Runs q.vez against the "RVX_Database" database and turns the result rows into texts.
    query.Open();
    return RowsAsTexts(QueryRows(query));
  }

  Texts OracleRows(const std::string& sql) {
    std::optional<RowTexts> rows = SqliteRowTexts(oracle_.Db(), sql);
    // A query SQLite rejects throws with SQLite's own message attached, failing the test.
    if (!rows) throw std::runtime_error(sql + ": " + sqlite3_errmsg(oracle_.Db()));
    return *rows;
  }

  static std::uint32_t Seed() { return DifferentialSeed(20261211); }
  // rng_ is seeded before SetUp runs, so the rows and then the queries all come from one stream
  // for a given seed.
  std::mt19937 rng_{Seed()};
  oracle::TSQLiteOracle oracle_;
};

// Runs 300 generated queries; unordered results are sorted on both sides before comparing, ordered
// ones are compared as they come.
TEST_F(SelectDifferentialTest, GeneratedQueriesAgreeWithSQLite) {
  SCOPED_TRACE("seed " + std::to_string(Seed()) + " (VEZ_DIFF_SEED)");
  int ordered = 0;
  for (int n = 0; n < 300; ++n) {
    const GeneratedQuery q = Generate(false, "");
    SCOPED_TRACE(q.vez + (q.live ? " [live]" : "") + "  /  " + q.sqlite);
    Texts engine = EngineRows(q);
    Texts expected = OracleRows(q.sqlite);
    if (q.ordered) {
      ++ordered;
    } else {
      std::sort(engine.begin(), engine.end());
      std::sort(expected.begin(), expected.end());
    }
    ASSERT_EQ(engine, expected);
  }
  // Requires over 100 ordered queries so row order is actually checked.
  EXPECT_GT(ordered, 100);
}

// Each query writes into a new table R0 to R39; its contents are compared with SQLite's rows as
// multisets.
TEST_F(SelectDifferentialTest, IntoTablesHoldTheQueryRows) {
  for (int n = 0; n < 40; ++n) {
    const std::string name = "R" + std::to_string(n);
    const GeneratedQuery q = Generate(true, name);
    SCOPED_TRACE(q.vez + "  /  " + q.sqlite);
    Exec(q.vez);
    Texts engine = Rows(name);
    Texts expected = OracleRows(q.sqlite);
    std::sort(engine.begin(), engine.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(engine, expected);
  }
}

}  // namespace
}  // namespace vez::test
