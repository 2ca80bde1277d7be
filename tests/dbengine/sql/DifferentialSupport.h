// What the tests that run queries beside SQLite share: each engine's rows
// as text cells ("NULL" for a NULL), a row's cells joined by '|', and the
// run over generated queries with its tally. VEZ_DIFF_SEED and
// VEZ_DIFF_COUNT vary a generated run.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/api/VEZQuery.h"
#include "dbengine/foundation/VEZException.h"
#include "tests/dbengine/sql/SQLiteOracle.h"

namespace vez::test {

using RowCells = std::vector<std::string>;
using RowTexts = std::vector<std::string>;

inline std::string JoinCells(const RowCells& cells) {
  std::string row;
  for (std::size_t i = 0; i < cells.size(); ++i)
    row += (i ? "|" : "") + cells[i];
  return row;
}

// The rows of an open query, from its first.
inline std::vector<RowCells> QueryRows(TVEZQuery& query) {
  std::vector<RowCells> rows;
  for (query.First(); !query.Eof(); query.Next()) {
    RowCells cells;
    for (int i = 0; i < query.FieldCount(); ++i) {
      const platform::Field& f = query.Fields(i);
      cells.push_back(f.IsNull() ? std::string("NULL") : f.AsString());
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// The rows of sql run through a new query on the database.
inline std::vector<RowCells> QueryRows(const std::string& sql,
                                       const std::string& database = "RVX_Database") {
  TVEZQuery query;
  query.SetDatabaseName(database);
  query.SetSQL(sql);
  query.Open();
  return QueryRows(query);
}

// The rows SQLite gives for sql; nullopt when it refuses the query (outside
// what both dialects accept).
inline std::optional<std::vector<RowCells>> SqliteRows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::nullopt;
  }
  std::vector<RowCells> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    RowCells cells;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i)
      cells.push_back(sqlite3_column_type(stmt, i) == SQLITE_NULL
                          ? std::string("NULL")
                          : oracle::detail::TextOf(sqlite3_column_value(stmt, i)));
    rows.push_back(std::move(cells));
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

// Each row as one text: the cells (mapped through cell) joined by '|'.
inline RowTexts RowsAsTexts(const std::vector<RowCells>& rows,
                            const std::function<std::string(const std::string&)>& cell = {}) {
  RowTexts texts;
  for (RowCells row : rows) {
    if (cell)
      for (std::string& c : row)
        c = cell(c);
    texts.push_back(JoinCells(row));
  }
  return texts;
}

// SQLite's rows for sql as RowsAsTexts gives them; nullopt when it refuses.
inline std::optional<RowTexts> SqliteRowTexts(
    sqlite3* db, const std::string& sql,
    const std::function<std::string(const std::string&)>& cell = {}) {
  std::optional<std::vector<RowCells>> rows = SqliteRows(db, sql);
  if (!rows) return std::nullopt;
  return RowsAsTexts(*rows, cell);
}

// Makes each table (a INTEGER, b INTEGER, c INTEGER) through exec (which
// runs a statement in both engines) with rows of small values, so they
// repeat for groups and join matches; pick(n) draws 0..n-1, and a value is
// NULL where pick(null_one_in) gives 0.
inline void MakeSmallIntegerTables(const std::function<void(const std::string&)>& exec,
                                   const std::vector<std::pair<std::string, int>>& tables,
                                   int null_one_in, const std::function<int(int)>& pick) {
  for (const auto& [name, rows] : tables) {
    exec("CREATE TABLE " + name + " (a INTEGER, b INTEGER, c INTEGER)");
    for (int r = 0; r < rows; ++r) {
      std::string values;
      for (int c = 0; c < 3; ++c) {
        const std::string v = pick(null_one_in) == 0 ? "NULL" : std::to_string(pick(5));
        values += (c ? ", " : "") + v;
      }
      exec("INSERT INTO " + name + " VALUES (" + values + ")");
    }
  }
}

inline std::uint32_t DifferentialSeed(std::uint32_t fallback) {
  if (const char* s = std::getenv("VEZ_DIFF_SEED")) return static_cast<std::uint32_t>(std::atol(s));
  return fallback;
}

inline int DifferentialCount(int fallback) {
  if (const char* s = std::getenv("VEZ_DIFF_COUNT")) return std::atoi(s);
  return fallback;
}

struct DifferentialQuery {
  std::string sql;
  bool ordered = false;  // ORDER BY names every result column
};

// Runs count generated queries through SQLite (oracle: nullopt when it
// refuses one, which is then skipped) and the engine, and fails on each
// disagreement (the first 40 are shown). Rows compare as multisets unless
// the query is ordered. Prints the tally under name.
inline void ExpectAgreement(
    const char* name, int count, const std::function<DifferentialQuery()>& generate,
    const std::function<std::optional<RowTexts>(const std::string&)>& oracle,
    const std::function<RowTexts(const std::string&)>& engine) {
  int run = 0;
  int agreed = 0;
  int reported = 0;
  for (int n = 0; n < count; ++n) {
    const DifferentialQuery q = generate();
    std::optional<RowTexts> expected = oracle(q.sql);
    if (!expected) continue;
    ++run;
    std::string failure;
    try {
      RowTexts got = engine(q.sql);
      if (!q.ordered) {
        std::sort(got.begin(), got.end());
        std::sort(expected->begin(), expected->end());
      }
      if (got != *expected) {
        failure = "rows differ: engine";
        for (const std::string& r : got)
          failure += " [" + r + "]";
        failure += ", SQLite";
        for (const std::string& r : *expected)
          failure += " [" + r + "]";
      }
    } catch (const EVEZException& e) {
      failure = "engine raised " + std::to_string(e.NativeError()) + ": " + e.what();
    } catch (const std::exception& e) {
      failure = std::string("engine raised: ") + e.what();
    }
    if (failure.empty()) {
      ++agreed;
    } else if (reported++ < 40) {
      ADD_FAILURE() << q.sql << "\n  " << failure;
    }
  }
  std::printf("%s: %d of %d queries agree with SQLite (%.2f %%)\n", name, agreed, run,
              run == 0 ? 0.0 : 100.0 * agreed / run);
  EXPECT_GT(run, count * 9 / 10);
  EXPECT_EQ(agreed, run);
}

}  // namespace vez::test
