// Comma-separated FROM lists whose WHERE links a table only to a later one:
// the tables join on their key pairs in whatever order the list is written,
// the result is that of SQLite on the same rows (compared as multisets), and
// the columns keep the FROM order and names.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZLexer.h"
#include "dbengine/sql/VEZAO.h"
#include "dbengine/sql/VEZAOJoin.h"
#include "dbengine/sql/VEZSQLSelect.h"
#include "tests/dbengine/sql/SQLiteOracle.h"
#include "tests/dbengine/sql/StatementTestSupport.h"

namespace vez::test {
namespace {

using TRows = std::vector<std::string>;

std::string Cell(const platform::Field& f) {
  return f.IsNull() ? "NULL" : f.AsString();
}

class JoinOrderTest : public StatementTest {
 protected:
  struct TResult {
    TRows columns;
    TRows rows;  // sorted
  };

  TResult Engine(const std::string& sql) {
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetSQL(sql);
    query.Open();
    TResult result;
    for (int i = 0; i < query.FieldCount(); ++i)
      result.columns.push_back(query.Fields(i).FieldName());
    for (query.First(); !query.Eof(); query.Next()) {
      std::string row;
      for (int i = 0; i < query.FieldCount(); ++i)
        row += (i > 0 ? "|" : "") + Cell(query.Fields(i));
      result.rows.push_back(row);
    }
    query.Close();
    std::sort(result.rows.begin(), result.rows.end());
    return result;
  }

  TRows Oracle(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(oracle_.Db(), sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(oracle_.Db()));
    TRows rows;
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (i > 0) row += "|";
        row += sqlite3_column_type(s, i) == SQLITE_NULL
                   ? std::string("NULL")
                   : reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Table name (k, r, v): k NULL or 1..keys, r NULL or 1..keys, v 0..9, in
  // both engines.
  void MakeTable(const std::string& name, int rows, int keys, std::mt19937& random) {
    Exec("CREATE TABLE " + name + " (k INTEGER, r INTEGER, v INTEGER)");
    oracle_.Exec("CREATE TABLE " + name + " (k INTEGER, r INTEGER, v INTEGER)");
    TVEZTable& t = NewTable(name);
    t.Open();
    for (int i = 0; i < rows; ++i) {
      const int k = static_cast<int>(random() % (keys + 1));
      const int r = static_cast<int>(random() % (keys + 1));
      const int v = static_cast<int>(random() % 10);
      t.Append();
      if (k != 0) t.Fields(0).SetAsInteger(k);
      if (r != 0) t.Fields(1).SetAsInteger(r);
      t.Fields(2).SetAsInteger(v);
      t.Post();
      auto text = [](int n) { return n == 0 ? std::string("NULL") : std::to_string(n); };
      oracle_.Exec("INSERT INTO " + name + " VALUES (" + text(k) + ", " + text(r) + ", " +
                   std::to_string(v) + ")");
    }
    t.Close();
  }

  // The join operators of the statement's tree, built as an open builds it
  // (not executed, so every join still has its inputs as built).
  std::vector<TVEZJoinType> JoinTypes(const std::string& sql) {
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    TVEZLexer lexer(sql, nullptr, false);
    if (!lexer.GetNextCommand()) throw std::runtime_error("no command");
    TVEZSQLUnion statement(&lexer, &query);
    std::unique_ptr<TVEZAO> root(statement.BuildAOTree(&query, false, nullptr, nullptr, false));
    std::vector<TVEZJoinType> types;
    std::function<void(TVEZAO*)> walk = [&](TVEZAO* ao) {
      if (ao == nullptr) return;
      if (ao->FIsAOJoin) types.push_back(static_cast<TVEZAOJoin*>(ao)->JoinType());
      walk(ao->LeftAO());
      walk(ao->RightAO());
    };
    walk(root.get());
    return types;
  }

  oracle::TSQLiteOracle oracle_;
};

// Each table's only link is to a later one; every join is keyed, none a
// cross product, and the same list in a linked order builds as many joins.
TEST_F(JoinOrderTest, EveryTableJoinsOnItsKeysWhateverTheListOrder) {
  std::mt19937 random(5);
  for (const char* name : {"t1", "t2", "t3", "t4", "t5"})
    MakeTable(name, 6, 3, random);
  const std::vector<std::string> queries = {
      // chain t1 - t5 - t2 - t4 - t3 written from the left
      "SELECT t1.v FROM t1, t2, t3, t4, t5 WHERE t1.k = t5.k AND t2.r = t5.k AND t2.k = t4.r "
      "AND t3.k = t4.k",
      // star around the last table
      "SELECT t1.v FROM t1, t2, t3, t4, t5 WHERE t1.k = t5.k AND t2.k = t5.r AND t3.r = t5.k "
      "AND t4.k = t5.k",
      // two conditions on one pair, and a further filter on one table
      "SELECT t1.v FROM t1, t2, t3 WHERE t1.k = t3.k AND t1.r = t3.r AND t2.k = t3.r AND "
      "t2.v > 3",
  };
  for (const std::string& sql : queries) {
    SCOPED_TRACE(sql);
    const std::vector<TVEZJoinType> types = JoinTypes(sql);
    EXPECT_FALSE(types.empty());
    for (TVEZJoinType type : types)
      EXPECT_EQ(type, ajtInner);
  }
  // A table the WHERE links to none still meets the others as a cross join.
  EXPECT_EQ(JoinTypes("SELECT t1.v FROM t1, t2, t3 WHERE t1.k = t3.k"),
            (std::vector<TVEZJoinType>{ajtCross, ajtInner}));
}

// SELECT * keeps the columns in FROM order (the rows read as SQLite's, column
// by column), the first table's under their own names.
TEST_F(JoinOrderTest, ColumnsKeepTheFromOrderAndNames) {
  std::mt19937 random(11);
  for (const char* name : {"t1", "t2", "t3", "t4"})
    MakeTable(name, 5, 2, random);
  const std::string where = " WHERE t1.k = t4.k AND t2.k = t4.r AND t3.r = t2.k";
  const TResult keyed = Engine("SELECT * FROM t1, t2, t3, t4" + where);
  // Each column named after its own (k, r, v, k_..., ...), no two alike.
  ASSERT_EQ(keyed.columns.size(), 12u);
  for (std::size_t i = 0; i < keyed.columns.size(); ++i) {
    const std::string base = std::string(1, "krv"[i % 3]);
    EXPECT_EQ(keyed.columns[i].substr(0, 1), base) << i;
    EXPECT_EQ(keyed.columns[i] == base, i < 3) << i;
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_NE(keyed.columns[i], keyed.columns[j]);
  }
  EXPECT_EQ(keyed.rows, Oracle("SELECT * FROM t1, t2, t3, t4" + where));
  EXPECT_FALSE(keyed.rows.empty());
  // Table-qualified stars and columns read the table they name.
  const std::string sql = "SELECT t3.*, t1.v, t4.* FROM t1, t2, t3, t4" + where;
  const TResult some = Engine(sql);
  EXPECT_EQ(some.rows, Oracle(sql));
  EXPECT_EQ(some.columns.size(), 7u);
}

// Generated chains and stars over five tables, the FROM list in every
// rotation and reversed, agree with SQLite (ordering-insensitive).
class JoinOrderDifferential : public JoinOrderTest,
                              public ::testing::WithParamInterface<unsigned> {};

TEST_P(JoinOrderDifferential, AgreesWithSQLite) {
  std::mt19937 random(GetParam());
  std::vector<std::string> tables = {"t1", "t2", "t3", "t4", "t5"};
  for (const std::string& name : tables)
    MakeTable(name, 4 + static_cast<int>(random() % 6), 3, random);
  const std::vector<std::string> columns = {"k", "r"};
  const std::vector<std::string> comparisons = {"<", ">", "<>", "<="};
  auto pick = [&random](const std::vector<std::string>& list) {
    return list[random() % list.size()];
  };
  int answered = 0;
  int compared = 0;
  for (int round = 0; round < 8; ++round) {
    // A random spanning tree: each table after the first links to one
    // before it in a shuffled order, so the list order is awkward.
    std::vector<std::string> order = tables;
    std::shuffle(order.begin(), order.end(), random);
    std::string where;
    for (std::size_t i = 1; i < order.size(); ++i) {
      const std::string& partner = round % 2 == 0 ? order[random() % i] : order[0];  // chain/star
      if (!where.empty()) where += " AND ";
      where += order[i] + "." + pick(columns) + " = " + partner + "." + pick(columns);
    }
    // A further condition across two tables and one on a single table.
    where += " AND " + order[1] + ".v " + pick(comparisons) + " " + order[3] + ".v";
    where += " AND " + order[4] + ".v " + pick(comparisons) + " " + std::to_string(random() % 10);
    std::vector<std::vector<std::string>> lists;
    for (std::size_t shift = 0; shift < tables.size(); ++shift) {
      std::vector<std::string> list = tables;
      std::rotate(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(shift), list.end());
      lists.push_back(list);
      std::reverse(list.begin(), list.end());
      lists.push_back(list);
    }
    for (const std::vector<std::string>& list : lists) {
      std::string from;
      for (const std::string& name : list)
        from += (from.empty() ? "" : ", ") + name;
      for (const std::string& select :
           {std::string("*"), std::string("t2.v, t5.k, t1.r, t3.v, t4.v"),
            std::string("COUNT(*), SUM(t1.v)")}) {
        const std::string sql = "SELECT " + select + " FROM " + from + " WHERE " + where;
        SCOPED_TRACE(sql);
        try {
          const TRows expected = Oracle(sql);
          EXPECT_EQ(Engine(sql).rows, expected);
          ++compared;
          if (!expected.empty() && expected.front() != "0|NULL") ++answered;
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      }
    }
  }
  // Not so thin a data set that most queries answer nothing.
  EXPECT_GT(answered, compared / 4);
}

INSTANTIATE_TEST_SUITE_P(Seeds, JoinOrderDifferential, ::testing::Values(3u, 17u, 404u, 2718u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "seed" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace vez::test
