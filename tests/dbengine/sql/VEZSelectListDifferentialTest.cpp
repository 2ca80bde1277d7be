// Generated select lists run by the engine and by SQLite 3 on the same rows:
// SELECT [DISTINCT] with signed and arithmetic expressions over columns,
// constants and aggregates, aliases that repeat column names or each other,
// GROUP BY and HAVING, over one table or a comma list of two or three tables
// joined through WHERE. Only queries on which the two dialects agree are
// made: one sign per factor, every column of a join qualified by the name its
// table answers to, a plain column's alias never one of the column names when
// WHERE or HAVING could mean that name, no DISTINCT inside an aggregate, no
// division. Rows are compared as multisets, or in order when ORDER BY names
// every result column. VEZ_DIFF_SEED and VEZ_DIFF_COUNT vary the run; the
// test prints how many queries agreed.
#include <gtest/gtest.h>

#include <algorithm>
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
const int kRowCounts[] = {7, 4, 3};
const char* const kColumns[] = {"a", "b", "c"};

// One table of FROM and the name its columns are qualified with.
struct FromItem {
  int table = 0;
  std::string alias;
  std::string Qualifier() const { return alias.empty() ? kTables[table] : alias; }
};

// A column of FROM: the item it comes from and the column's number.
struct ColumnRef {
  int item = 0;
  int column = 0;
};

using GeneratedQuery = DifferentialQuery;

class SelectListDifferentialTest : public StatementTest {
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
        tables, 8, [&](int n) { return Pick(n); });
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string Column(const ColumnRef& ref) const {
    std::string name = kColumns[ref.column];
    if (qualify_) name = from_[static_cast<std::size_t>(ref.item)].Qualifier() + "." + name;
    return name;
  }

  ColumnRef AnyColumn() { return {Pick(static_cast<int>(from_.size())), Pick(3)}; }

  // A factor: a column, or a positive constant; at most one sign in front.
  std::string Factor(const std::vector<ColumnRef>& columns, bool allow_constant) {
    std::string f;
    if (columns.empty() || (allow_constant && Pick(4) == 0))
      f = std::to_string(Pick(20));
    else
      f = Column(columns[static_cast<std::size_t>(Pick(static_cast<int>(columns.size())))]);
    return f;
  }

  // An expression over the given columns that is not a bare column.
  std::string Expression(const std::vector<ColumnRef>& columns) {
    last_was_column_ = false;
    const char* const signs[] = {"- ", "+ "};
    switch (Pick(5)) {
      case 0: {
        // `+ a` reads as the column itself (a plain column item).
        const int sign = Pick(2);
        last_was_column_ = sign == 1;
        return signs[sign] + Factor(columns, false);
      }
      case 1:
        return Factor(columns, false) + " * " + std::to_string(1 + Pick(3));
      case 2:
        return Factor(columns, false) + (Pick(2) ? " + " : " - ") + Factor(columns, true);
      case 3:
        return signs[Pick(2)] + Factor(columns, false) + " * " + Factor(columns, true);
      default:
        return (Pick(2) ? "- " : "") + std::to_string(Pick(30));
    }
  }

  std::string Aggregate() {
    std::vector<ColumnRef> any = {AnyColumn(), AnyColumn()};
    std::string inner = Pick(2) ? Column(any[0]) : Expression(any);
    std::string call;
    switch (Pick(5)) {
      case 0:
        call = "COUNT(*)";
        break;
      case 1:
        call = "COUNT(" + Column(any[0]) + ")";
        break;
      case 2:
        call = "SUM(" + inner + ")";
        break;
      case 3:
        call = "MIN(" + inner + ")";
        break;
      default:
        call = "MAX(" + inner + ")";
        break;
    }
    switch (Pick(4)) {
      case 0:
        return "- " + call;
      case 1:
        return call + " + " + std::to_string(Pick(10));
      default:
        return call;
    }
  }

  GeneratedQuery Generate() {
    GeneratedQuery q;
    // ---- FROM: one to three tables; a table listed twice is aliased each time.
    from_.clear();
    const int tables = 1 + Pick(3);
    for (int i = 0; i < tables; ++i) {
      FromItem item;
      item.table = Pick(3);
      from_.push_back(item);
    }
    for (std::size_t i = 0; i < from_.size(); ++i) {
      bool repeated = false;
      for (std::size_t j = 0; j < from_.size(); ++j)
        repeated = repeated || (i != j && from_[i].table == from_[j].table);
      if (repeated || Pick(3) == 0) {
        const char* const aliases[] = {"x", "y", "z"};
        from_[i].alias = std::string(aliases[i]) + (Pick(2) ? "" : std::to_string(i));
      }
    }
    qualify_ = from_.size() > 1 || Pick(2) == 0;
    std::string from;
    for (std::size_t i = 0; i < from_.size(); ++i) {
      from += (i ? ", " : "") + std::string(kTables[from_[i].table]);
      if (!from_[i].alias.empty()) from += (Pick(2) ? " AS " : " ") + from_[i].alias;
    }
    // ---- WHERE: join equalities and filters.
    std::vector<std::string> parts;
    for (std::size_t i = 1; i < from_.size(); ++i) {
      if (Pick(4) == 0) continue;  // sometimes a cross join
      const ColumnRef left{Pick(static_cast<int>(i)), Pick(3)};
      const ColumnRef right{static_cast<int>(i), Pick(3)};
      parts.push_back(Column(left) + " = " + Column(right));
    }
    const char* const ops[] = {"=", "<>", "<", ">", "<=", ">="};
    for (int n = Pick(3); n > 0; --n) {
      std::string part = Column(AnyColumn()) + " " + ops[Pick(6)] + " " + std::to_string(Pick(5));
      if (Pick(3) == 0)
        part = "(" + part + " OR " + Column(AnyColumn()) + " " + ops[Pick(6)] + " " +
               std::to_string(Pick(5)) + ")";
      parts.push_back(part);
    }
    std::string where;
    for (std::size_t i = 0; i < parts.size(); ++i)
      where += (i ? " AND " : "") + parts[i];
    // ---- grouping
    // 0-3 GROUP BY columns, 4 aggregates only, 5 GROUP BY an item's alias,
    // 6 `*`, else plain.
    const int mode = Pick(12);
    std::vector<ColumnRef> grouped;
    if (mode <= 3) {
      for (int n = 1 + Pick(2); n > 0; --n) {
        const ColumnRef c = AnyColumn();
        bool seen = false;
        for (const ColumnRef& g : grouped)
          seen = seen || (g.item == c.item && g.column == c.column);
        if (!seen) grouped.push_back(c);
      }
    }
    const bool having = mode <= 3 && Pick(4) == 0;
    // ---- select list
    std::vector<std::string> items;
    std::vector<std::string> names;  // the alias, or empty
    const int count = 1 + Pick(3);
    for (int i = 0; i < count; ++i) {
      std::string item;
      bool plain_column = false;
      if (mode <= 3) {
        const int kind = Pick(4);
        if (kind == 0) {
          item = Column(grouped[static_cast<std::size_t>(Pick(static_cast<int>(grouped.size())))]);
          plain_column = true;
        } else if (kind == 1) {
          item = Expression(grouped);
          plain_column = last_was_column_;
        } else {
          item = Aggregate();
        }
      } else if (mode == 4 || (mode == 5 && i > 0)) {
        item = Pick(4) == 0 ? Expression({}) : Aggregate();
      } else if (mode == 5) {
        // The grouped item, under an alias no column has.
        item = Expression({AnyColumn(), AnyColumn()}) + " AS g";
        items.push_back(item);
        names.push_back("g");
        continue;
      } else if (mode == 6) {
        items = {"*"};
        names = {""};
        break;
      } else if (from_.size() == 1 && Pick(4) == 0) {
        // A column spelled with and without its table's name: two items.
        const ColumnRef c = AnyColumn();
        qualify_ = !qualify_;
        item = Column(c);
        qualify_ = !qualify_;
        items.push_back(item);
        names.push_back("");
        item = Column(c);
        plain_column = true;
      } else if (Pick(3) == 0) {
        item = Column(AnyColumn());
        plain_column = true;
      } else {
        item = Expression({AnyColumn(), AnyColumn()});
        plain_column = last_was_column_;
      }
      std::string alias;
      if (Pick(2) == 0) {
        const char* const column_names[] = {"a", "b", "c"};
        const char* const other_names[] = {"x", "z", "n"};
        // A plain column's alias would stand for it in WHERE and HAVING.
        const bool column_name_ok = !plain_column || (where.empty() && !having);
        alias = column_name_ok && Pick(3) != 0 ? column_names[Pick(3)] : other_names[Pick(3)];
        item += Pick(2) ? " AS " + alias : " " + alias;
      }
      items.push_back(item);
      names.push_back(alias);
    }
    const bool distinct = Pick(5) < 2;
    q.sql = std::string("SELECT ") + (distinct ? "DISTINCT " : (Pick(4) == 0 ? "ALL " : ""));
    for (std::size_t i = 0; i < items.size(); ++i)
      q.sql += (i ? ", " : "") + items[i];
    q.sql += " FROM " + from;
    if (!where.empty()) q.sql += " WHERE " + where;
    if (!grouped.empty()) {
      q.sql += " GROUP BY ";
      for (std::size_t i = 0; i < grouped.size(); ++i)
        q.sql += (i ? ", " : "") + Column(grouped[i]);
    }
    if (mode == 5) q.sql += " GROUP BY g";
    if (having)
      q.sql += " HAVING " + Aggregate() + " " + ops[Pick(6)] + " " + std::to_string(Pick(4));
    // ---- ORDER BY every result column, by position or by an alias that no
    // other result column repeats.
    if (mode != 6 && Pick(4) == 0) {
      std::string order;
      for (std::size_t i = 0; i < items.size(); ++i) {
        std::string key = std::to_string(i + 1);
        if (!names[i].empty() && std::count(names.begin(), names.end(), names[i]) == 1 &&
            Pick(2) == 0)
          key = names[i];
        order += (i ? ", " : "") + key + (Pick(2) ? " DESC" : "");
      }
      q.sql += " ORDER BY " + order;
      q.ordered = true;
    }
    return q;
  }

  static std::uint32_t Seed() { return DifferentialSeed(20261214); }

  std::mt19937 rng_{Seed()};
  oracle::TSQLiteOracle oracle_;
  std::vector<FromItem> from_;
  bool qualify_ = false;
  bool last_was_column_ = false;
};

TEST_F(SelectListDifferentialTest, GeneratedSelectListsAgreeWithSQLite) {
  SCOPED_TRACE("seed " + std::to_string(Seed()) + " (VEZ_DIFF_SEED)");
  ExpectAgreement(
      "select-list differential", DifferentialCount(1500), [&] { return Generate(); },
      [&](const std::string& sql) { return SqliteRowTexts(oracle_.Db(), sql); },
      [](const std::string& sql) { return RowsAsTexts(QueryRows(sql)); });
}

}  // namespace
}  // namespace vez::test
