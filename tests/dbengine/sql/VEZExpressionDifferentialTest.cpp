// Generated queries built around expressions, run by the engine and by SQLite
// 3 on the same rows: searched and simple CASE, COALESCE, ABS, unary minus,
// division by a constant, nested parentheses, scalar subqueries (correlated
// or not, also in their aggregates and beside them) as values, queries in
// queries reading the outermost query, and conditions made of comparisons
// between columns and values, IS [NOT] NULL, NOT, AND, OR, [NOT] BETWEEN,
// [NOT] IN over a list or a query, [NOT] EXISTS; in the select list, WHERE,
// ON of inner, left, right, full and cross joins, GROUP BY with HAVING and
// aggregates (AVG too) over such expressions, DISTINCT, ORDER BY positions
// and the set operations (three queries chained too); queries in FROM whose
// columns are named like a table's (a, b, c), alone or joined.
// Rows are compared as multisets (in order under an ORDER BY of every
// column), numbers by value. VEZ_DIFF_SEED and VEZ_DIFF_COUNT vary the run;
// the test prints how many queries agreed.
//
// Only queries on which the two dialects agree are made. The dialect's own
// rules kept out of the generator:
// - a comparison is never NULL here (a NULL operand makes it False), so NOT
//   stands only over conditions whose NULLs both engines give alike, and no
//   comparison is a result column;
// - a NULL in an IN list never matches and leaves False, not NULL, so NOT IN
//   has no NULL in its list; IN over a query is never NULL, so NOT IN over a
//   query tests a value that cannot be NULL and a query without NULLs;
// - a searched CASE raises on a NULL condition, so its conditions are never
//   NULL; a simple CASE takes two NULLs as equal, so its WHEN values are
//   constants;
// - numeric functions other than ABS refuse NULL, and division by zero
//   raises, so only ABS is used and division is by a constant;
// - a scalar query as an operand must give one row, so scalar queries are
//   aggregates without GROUP BY;
// - a table answers to its own name as well as its alias, so a table listed
//   twice, also in a query inside an expression, is read only by its aliases,
//   and aliases are never table names;
// - an alias names a column of its item's table in WHERE as well (w.b in
//   WHERE is the item `w.c AS b`), so a query in FROM with a WHERE never
//   shows a bare column under another column's name;
// - INTERSECT binds tighter than UNION and EXCEPT here, while SQLite takes
//   them from the left, so INTERSECT is never chained with a third query;
// - DISTINCT inside an aggregate, NULL as a comparison operand and signs
//   after signs are not generated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/api/VEZQuery.h"
#include "dbengine/foundation/VEZException.h"
#include "tests/dbengine/sql/DifferentialSupport.h"
#include "tests/dbengine/sql/SQLiteOracle.h"
#include "tests/dbengine/sql/StatementTestSupport.h"

namespace vez::test {
namespace {

const char* const kTables[] = {"t0", "t1", "t2"};
const int kRowCounts[] = {7, 5, 4};
const char* const kColumns[] = {"a", "b", "c"};

// A number written alike for both engines (AVG gives 2.0 there, 2 here).
std::string NormalCell(const std::string& cell) {
  if (cell.empty() || cell == "NULL") return cell;
  char* end = nullptr;
  const double d = std::strtod(cell.c_str(), &end);
  if (end == nullptr || *end != '\0') return cell;
  if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g", d);
  return buffer;
}

// A value expression and whether it can be NULL.
struct Value {
  std::string sql;
  bool nullable = true;
};

// A condition: exact when its NULLs are SQLite's too (so NOT may stand over
// it), never_null when the engine never makes it NULL (a CASE condition).
struct Condition {
  std::string sql;
  bool exact = true;
  bool never_null = true;
};

// A table visible to an expression, by the name its columns are qualified
// with.
struct Source {
  int table = 0;
  std::string name;
};

using GeneratedQuery = DifferentialQuery;

class ExpressionDifferentialTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    std::vector<std::pair<std::string, int>> tables;
    for (int t = 0; t < 3; ++t)
      tables.emplace_back(kTables[t], kRowCounts[t]);
    MakeSmallIntegerTables(
        [&](const std::string& sql) {
          Exec(sql);
          oracle_.Exec(sql);
        },
        tables, 6, [&](int n) { return Pick(n); });
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool OneIn(int n) { return Pick(n) == 0; }
  std::string Constant() { return std::to_string(Pick(6)); }

  std::string ColumnOf(const std::vector<Source>& scope) {
    const Source& s = scope[static_cast<std::size_t>(Pick(static_cast<int>(scope.size())))];
    return (s.name.empty() ? std::string() : s.name + ".") + kColumns[Pick(3)];
  }

  // A fresh alias for a table read inside an expression.
  std::string InnerAlias() { return "s" + std::to_string(inner_aliases_++); }

  // A table for a query inside an expression: never one that the scope reads
  // by its own name, which the inner table would answer to as well.
  int InnerTable(const std::vector<Source>& scope) {
    for (;;) {
      const int table = Pick(3);
      bool clash = false;
      for (const Source& s : scope)
        clash = clash || (s.table == table && (s.name.empty() || s.name == kTables[table]));
      if (!clash) return table;
    }
  }

  // An operand after a binary operator: a leading sign goes in parentheses.
  static std::string Operand(const std::string& sql) {
    return sql.rfind("-", 0) == 0 ? "(" + sql + ")" : sql;
  }

  // An aggregate query over one table, correlated with the scope or not.
  std::string ScalarQuery(const std::vector<Source>& scope, int depth) {
    const int table = InnerTable(scope);
    const std::vector<Source> inner = {{table, InnerAlias()}};
    const char* const aggregates[] = {"MAX", "MIN", "SUM", "COUNT"};
    std::string sql = "(SELECT ";
    if (OneIn(5)) {
      sql += "COUNT(*)";
    } else if (!scope.empty() && OneIn(3)) {
      // The aggregate reads the query around beside its own column.
      std::vector<Source> both = inner;
      both.insert(both.end(), scope.begin(), scope.end());
      sql += std::string(aggregates[Pick(4)]) + "(" + ColumnOf(inner) + " + " +
             Operand(Expr(both, depth + 1).sql) + ")";
    } else {
      sql += std::string(aggregates[Pick(4)]) + "(" + Expr(inner, depth + 1).sql + ")";
    }
    // A value of the query around beside the aggregate, named by its alias
    // (a bare name would mean the inner table's column).
    std::vector<Source> named;
    for (const Source& s : scope)
      if (!s.name.empty()) named.push_back(s);
    if (!named.empty() && OneIn(4)) sql += " - " + ColumnOf(named);
    sql += " FROM " + std::string(kTables[table]) + " " + inner[0].name;
    if (!scope.empty() && Pick(3) != 0)
      sql += " WHERE " + ColumnOf(inner) + " = " + ColumnOf(scope);
    else if (OneIn(2))
      sql += " WHERE " + Cond(inner, depth + 1).sql;
    return sql + ")";
  }

  // A value expression over the scope's columns.
  Value Expr(const std::vector<Source>& scope, int depth) {
    if (depth >= 3) return Pick(3) ? Value{ColumnOf(scope), true} : Value{Constant(), false};
    switch (Pick(14)) {
      case 0:
      case 1:
        return {ColumnOf(scope), true};
      case 2:
        return {Constant(), false};
      case 3: {
        const Value l = Expr(scope, depth + 1);
        const Value r = Expr(scope, depth + 1);
        const char* const ops[] = {" + ", " - ", " * "};
        return {"(" + l.sql + ops[Pick(3)] + Operand(r.sql) + ")", l.nullable || r.nullable};
      }
      case 4: {
        const Value v = Expr(scope, depth + 1);
        return {"- (" + v.sql + ")", v.nullable};
      }
      case 5: {
        const Value v = Expr(scope, depth + 1);
        return {"(" + v.sql + ") / " + std::to_string(1 + Pick(3)), v.nullable};
      }
      case 6: {
        const Value v = Expr(scope, depth + 1);
        return {"ABS(" + v.sql + ")", v.nullable};
      }
      case 7: {
        Value v{"COALESCE(", true};
        for (int n = 2 + Pick(2), i = 0; i < n; ++i) {
          const Value arg =
              i + 1 == n && OneIn(2) ? Value{Constant(), false} : Expr(scope, depth + 1);
          v.sql += (i ? ", " : "") + arg.sql;
          v.nullable = v.nullable && arg.nullable;
        }
        v.sql += ")";
        return v;
      }
      case 8:
      case 9: {
        Value v{"CASE", false};
        for (int n = 1 + Pick(2); n > 0; --n) {
          const Value result = Result(scope, depth);
          v.sql += " WHEN " + Cond(scope, depth + 1, false, true).sql + " THEN " + result.sql;
          v.nullable = v.nullable || result.nullable;
        }
        return EndCase(v, scope, depth);
      }
      case 10: {
        Value v{"CASE " + Expr(scope, depth + 1).sql, false};
        for (int n = 1 + Pick(3); n > 0; --n) {
          const Value result = Result(scope, depth);
          v.sql += " WHEN " + Constant() + " THEN " + result.sql;
          v.nullable = v.nullable || result.nullable;
        }
        return EndCase(v, scope, depth);
      }
      case 11:
        if (depth <= 1 && subquery_ban_ == 0) return {ScalarQuery(scope, depth), true};
        return {ColumnOf(scope), true};
      default: {
        const Value v = Expr(scope, depth + 1);
        return {"(" + v.sql + ")", v.nullable};
      }
    }
  }

  // A CASE result: a value, now and then NULL.
  Value Result(const std::vector<Source>& scope, int depth) {
    if (OneIn(6)) return {"NULL", true};
    return Expr(scope, depth + 1);
  }

  // A CASE's optional ELSE and its END; without ELSE it may give NULL.
  Value EndCase(Value v, const std::vector<Source>& scope, int depth) {
    if (Pick(3) != 0) {
      const Value other = Result(scope, depth);
      v.sql += " ELSE " + other.sql;
      v.nullable = v.nullable || other.nullable;
    } else {
      v.nullable = true;
    }
    v.sql += " END";
    return v;
  }

  // A condition; exact or never_null asked for are made so.
  Condition Cond(const std::vector<Source>& scope, int depth, bool need_exact = false,
                 bool need_never_null = false) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const Condition c = AnyCond(scope, depth);
      if ((!need_exact || c.exact) && (!need_never_null || c.never_null)) return c;
    }
    return {ColumnOf(scope) + " IS NULL", true, true};
  }

  Condition AnyCond(const std::vector<Source>& scope, int depth) {
    const char* const ops[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
    int kind = depth >= 3 ? Pick(3) : Pick(12);
    if (subquery_ban_ > 0 && (kind == 5 || kind == 6 || kind == 10)) kind = 11;
    switch (kind) {
      case 0:
      case 1: {
        // A comparison: False here where SQLite has NULL.
        const Value l =
            depth >= 3 || OneIn(2) ? Value{ColumnOf(scope), true} : Expr(scope, depth + 1);
        const Value r = OneIn(2)
                            ? Value{Constant(), false}
                            : (OneIn(2) ? Value{ColumnOf(scope), true} : Expr(scope, depth + 1));
        return {l.sql + ops[Pick(6)] + r.sql, !l.nullable && !r.nullable, true};
      }
      case 2: {
        const Value v = depth >= 3 ? Value{ColumnOf(scope), true} : Expr(scope, depth + 1);
        return {v.sql + (OneIn(2) ? " IS NULL" : " IS NOT NULL"), true, true};
      }
      case 3: {
        const Value v = Expr(scope, depth + 1);
        int low = Pick(5);
        int high = low + Pick(4) - 1;
        return {v.sql + (OneIn(3) ? " NOT" : "") + " BETWEEN " + std::to_string(low) + " AND " +
                    std::to_string(high),
                true, !v.nullable};
      }
      case 4: {
        const Value v = Expr(scope, depth + 1);
        const bool negated = OneIn(2);
        // NOT IN with a NULL in its list is True here, NULL in SQLite.
        const bool with_null = !negated && OneIn(3);
        std::string list;
        bool list_nullable = false;  // a list value can be NULL itself
        for (int n = 1 + Pick(3), i = 0; i < n; ++i) {
          const Value item = OneIn(4) ? Expr(scope, depth + 2) : Value{Constant(), false};
          list += (i ? ", " : "") + item.sql;
          list_nullable = list_nullable || item.nullable;
        }
        if (with_null) list += ", NULL";
        if (negated && list_nullable) return {v.sql + " IS NULL", true, true};
        return {v.sql + (negated ? " NOT IN (" : " IN (") + list + ")",
                !with_null && !list_nullable, !v.nullable};
      }
      case 5: {
        // IN over a query without NULLs; never NULL here.
        const Value v = OneIn(2) ? Value{ColumnOf(scope), true} : Expr(scope, depth + 1);
        const bool negated = !v.nullable && OneIn(2);
        const int table = InnerTable(scope);
        const std::vector<Source> inner = {{table, InnerAlias()}};
        const std::string column = ColumnOf(inner);
        std::string sql = v.sql + (negated ? " NOT IN " : " IN ") + "(SELECT " + column + " FROM " +
                          kTables[table] + " " + inner[0].name + " WHERE " + column +
                          " IS NOT NULL";
        if (OneIn(2)) {
          sql +=
              " AND " + ColumnOf(inner) + ops[Pick(6)] + (OneIn(2) ? ColumnOf(scope) : Constant());
        }
        return {sql + ")", !v.nullable, true};
      }
      case 6: {
        const int table = InnerTable(scope);
        const std::vector<Source> inner = {{table, InnerAlias()}};
        std::vector<Source> both = inner;
        both.insert(both.end(), scope.begin(), scope.end());
        std::string sql = std::string(OneIn(3) ? "NOT " : "") + "EXISTS (SELECT * FROM " +
                          kTables[table] + " " + inner[0].name;
        if (Pick(4) != 0) sql += " WHERE " + ColumnOf(inner) + ops[Pick(6)] + ColumnOf(scope);
        // A condition over both queries, which may hold a query further in
        // that reads the outermost query's columns.
        if (OneIn(2))
          sql += (sql.find(" WHERE ") == std::string::npos ? " WHERE " : " AND ") +
                 Cond(both, depth + 1).sql;
        return {sql + ")", true, true};
      }
      case 7: {
        const Condition c = Cond(scope, depth + 1, true);
        return {"NOT (" + c.sql + ")", true, c.never_null};
      }
      case 8:
      case 9: {
        const Condition l = Cond(scope, depth + 1);
        const Condition r = Cond(scope, depth + 1);
        return {"(" + l.sql + (kind == 8 ? " AND " : " OR ") + r.sql + ")", l.exact && r.exact,
                l.never_null && r.never_null};
      }
      case 10: {
        // A value against a scalar query.
        const Value v = Expr(scope, depth + 1);
        return {v.sql + ops[Pick(6)] + ScalarQuery(scope, depth + 1), false, true};
      }
      default: {
        const Value l = Expr(scope, depth + 1);
        const Value r = Expr(scope, depth + 1);
        return {l.sql + ops[Pick(6)] + r.sql, !l.nullable && !r.nullable, true};
      }
    }
  }

  std::string Aggregate(const std::vector<Source>& scope) {
    const char* const aggregates[] = {"SUM", "MIN", "MAX", "COUNT", "AVG"};
    if (OneIn(6)) return "COUNT(*)";
    return std::string(aggregates[Pick(5)]) + "(" + Expr(scope, 1).sql + ")";
  }

  // A bare column reference (in parentheses or not): its column letter.
  static char BareColumn(std::string sql) {
    while (sql.size() >= 2 && sql.front() == '(' && sql.back() == ')')
      sql = sql.substr(1, sql.size() - 2);
    return sql.size() == 3 && sql[0] == 'w' && sql[1] == '.' ? sql[2] : '\0';
  }

  // A query in FROM over one table whose columns are named like a table's
  // (a, b, c): computed, or another column of its table.
  std::string Derived(int table) {
    const std::vector<Source> inner = {{table, "w"}};
    const bool where = OneIn(3);
    std::string sql = std::string("(SELECT ") + (OneIn(4) ? "DISTINCT " : "");
    for (int c = 0; c < 3; ++c) {
      std::string v = OneIn(3) ? std::string("w.") + kColumns[Pick(3)] : Expr(inner, 1).sql;
      // An alias here names a column of the same table in WHERE too (w.b
      // in WHERE is the item `w.c AS b`): such an item is computed.
      const char bare = BareColumn(v);
      if (where && bare != '\0' && bare != kColumns[c][0]) v += " + 0";
      sql += (c ? ", " : "") + v + " AS " + kColumns[c];
    }
    sql += std::string(" FROM ") + kTables[table] + " w";
    if (where) sql += " WHERE " + Cond(inner, 1).sql;
    return sql + ")";
  }

  // FROM of one or two tables or queries; the scope gets the names they
  // answer to (a query in FROM answers to its alias only).
  std::string From(std::vector<Source>& scope, bool allow_join) {
    const char* const aliases[] = {"x", "y"};
    const int first = Pick(3);
    const bool first_derived = OneIn(5);
    if (!allow_join || OneIn(2)) {
      if (first_derived) {
        scope = {{-1, "x"}};
        return Derived(first) + " x";
      }
      const bool aliased = OneIn(2);
      scope = {{first, aliased ? aliases[0] : (OneIn(2) ? std::string(kTables[first]) : "")}};
      return std::string(kTables[first]) + (aliased ? " x" : "");
    }
    const int second = Pick(3);
    const bool second_derived = OneIn(5);
    // A table listed twice is read by its aliases only; a query always is.
    const bool alias = first == second || first_derived || second_derived || OneIn(2);
    scope = {{first_derived ? -1 : first, alias ? aliases[0] : kTables[first]},
             {second_derived ? -1 : second, alias ? aliases[1] : kTables[second]}};
    std::string from =
        (first_derived ? Derived(first) : std::string(kTables[first])) + (alias ? " x" : "");
    const std::string right =
        (second_derived ? Derived(second) : std::string(kTables[second])) + (alias ? " y" : "");
    switch (Pick(6)) {
      case 0:
        return from + ", " + right;
      case 1:
        return from + " CROSS JOIN " + right;
      default: {
        const char* const joins[] = {" JOIN ",      " LEFT JOIN ",  " RIGHT JOIN ",
                                     " FULL JOIN ", " INNER JOIN ", " LEFT OUTER JOIN "};
        std::string on = scope[0].name + "." + kColumns[Pick(3)] + " = " + scope[1].name + "." +
                         kColumns[Pick(3)];
        if (OneIn(2)) on = OneIn(2) ? on + " AND " + Cond(scope, 2).sql : Cond(scope, 1).sql;
        return from + joins[Pick(6)] + right + " ON " + on;
      }
    }
  }

  // One SELECT of plain rows: expressions of the scope.
  std::string PlainSelect(int items, bool allow_join) {
    std::vector<Source> scope;
    const std::string from = From(scope, allow_join);
    std::string sql = std::string("SELECT ") + (OneIn(4) ? "DISTINCT " : "");
    for (int i = 0; i < items; ++i) {
      sql += (i ? ", " : "") + Expr(scope, 0).sql;
      if (OneIn(2)) sql += " AS e" + std::to_string(i);
    }
    sql += " FROM " + from;
    if (Pick(3) != 0) sql += " WHERE " + Cond(scope, 0).sql;
    return sql;
  }

  GeneratedQuery Generate() {
    GeneratedQuery q;
    inner_aliases_ = 0;
    const int shape = Pick(10);
    const int items = 1 + Pick(3);
    if (shape <= 4) {
      q.sql = PlainSelect(items, true);
    } else if (shape <= 7) {
      // Grouping: grouped columns, expressions over them, and aggregates.
      std::vector<Source> scope;
      const std::string from = From(scope, true);
      std::vector<std::string> grouped;
      if (shape != 7)
        for (int n = 1 + Pick(2); n > 0; --n) {
          const std::string c = ColumnOf(scope);
          if (std::find(grouped.begin(), grouped.end(), c) == grouped.end()) grouped.push_back(c);
        }
      // Expressions over the grouped columns read them through a scope of
      // their own: only grouped columns are chosen.
      std::string sql = std::string("SELECT ") + (OneIn(5) ? "DISTINCT " : "");
      for (int i = 0; i < items; ++i) {
        std::string item;
        if (!grouped.empty() && OneIn(3))
          item = grouped[static_cast<std::size_t>(Pick(static_cast<int>(grouped.size())))];
        else if (OneIn(4))
          item = "CASE WHEN " + Aggregate(scope) + ops_[Pick(6)] + Constant() + " THEN " +
                 Constant() + " ELSE " + Aggregate(scope) + " END";
        else
          item = Aggregate(scope) + (OneIn(3) ? " + " + Constant() : "");
        sql += (i ? ", " : "") + item;
        if (OneIn(2)) sql += " AS e" + std::to_string(i);
      }
      sql += " FROM " + from;
      if (OneIn(2)) sql += " WHERE " + Cond(scope, 0).sql;
      if (!grouped.empty()) {
        sql += " GROUP BY ";
        for (std::size_t i = 0; i < grouped.size(); ++i)
          sql += (i ? ", " : "") + grouped[i];
        if (OneIn(3)) sql += " HAVING " + Aggregate(scope) + ops_[Pick(6)] + Constant();
      }
      q.sql = sql;
    } else {
      const char* const set_ops[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
      q.sql = PlainSelect(items, false) + set_ops[Pick(4)] + PlainSelect(items, false);
      // INTERSECT binds tighter than UNION and EXCEPT here, SQLite takes
      // them all from the left: a third query joins by UNION or EXCEPT only.
      if (q.sql.find(" INTERSECT ") == std::string::npos && OneIn(3))
        q.sql += set_ops[Pick(3)] + PlainSelect(items, false);
      if (OneIn(3)) {
        std::string order;
        for (int i = 0; i < items; ++i)
          order += (i ? ", " : "") + std::to_string(i + 1) + (OneIn(2) ? " DESC" : "");
        q.sql += " ORDER BY " + order;
        q.ordered = true;
      }
    }
    if (shape <= 4 && OneIn(3)) {
      std::string order;
      for (int i = 0; i < items; ++i)
        order += (i ? ", " : "") + std::to_string(i + 1) + (OneIn(2) ? " DESC" : "");
      q.sql += " ORDER BY " + order;
      q.ordered = true;
    }
    return q;
  }

  static std::uint32_t Seed() { return DifferentialSeed(20261215); }

  const char* const ops_[6] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
  std::mt19937 rng_{Seed()};
  oracle::TSQLiteOracle oracle_;
  int inner_aliases_ = 0;
  int subquery_ban_ = 0;
};

TEST_F(ExpressionDifferentialTest, GeneratedExpressionsAgreeWithSQLite) {
  SCOPED_TRACE("seed " + std::to_string(Seed()) + " (VEZ_DIFF_SEED)");
  ExpectAgreement(
      "expression differential", DifferentialCount(1500), [&] { return Generate(); },
      [&](const std::string& sql) { return SqliteRowTexts(oracle_.Db(), sql, NormalCell); },
      [](const std::string& sql) { return RowsAsTexts(QueryRows(sql), NormalCell); });
}

}  // namespace
}  // namespace vez::test
