// A table shaped like the log's readings (an AUTOINC ID with its primary
// index, a DATETIME, 7 FLOAT, an INTEGER), filled the same way in the engine
// and in SQLite, and the file helpers around the copies a benchmark starts
// each iteration from.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSqliteFile.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZTable.h"
#include "platform/core/Variant.h"

namespace vez::bench {

// The columns after ID, as each engine declares them.
struct ReadingColumn {
  const char* name;
  platform::TFieldType vez_type;
  const char* sqlite_type;
};
inline constexpr ReadingColumn kReadingColumns[] = {
    {"Time", platform::ftDateTime, "REAL"},     {"Power", platform::ftFloat, "REAL"},
    {"Speed", platform::ftFloat, "REAL"},       {"Torque", platform::ftFloat, "REAL"},
    {"Thrust", platform::ftFloat, "REAL"},      {"FuelFlow", platform::ftFloat, "REAL"},
    {"Temperature", platform::ftFloat, "REAL"}, {"Pressure", platform::ftFloat, "REAL"},
    {"ShaftNo", platform::ftInteger, "INTEGER"}};
inline constexpr int kFloatColumns = 7;
inline constexpr int kReadingsFillPerCommit = 50000;

// Row i: readings 100 ms apart from 1 June 2026, two shafts alternating.
inline double ReadingTime(int i) {
  return 46174.0 + i / 864000.0;
}
inline double ReadingFloat(int i, int column) {
  return 1000.0 * (column + 1) + (i % 97) * 0.25 + (i % 2) * 3.5;
}
inline int ReadingShaft(int i) {
  return i % 2 + 1;
}

// The row counts the environment variable lists (separated by commas), or
// the defaults when it is unset or empty.
inline std::vector<int> RowCountsFromEnv(const char* variable, std::vector<int> defaults) {
  const char* env = std::getenv(variable);
  if (env == nullptr || *env == '\0') return defaults;
  std::vector<int> rows;
  std::istringstream list(env);
  for (std::string item; std::getline(list, item, ',');)
    if (std::atoi(item.c_str()) > 0) rows.push_back(std::atoi(item.c_str()));
  return rows;
}

// Written back to the disk, so that the first sync of a timed stretch does not
// pay for the copy or fill before it.
inline void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) throw std::runtime_error("cannot sync " + path);
}

inline void CopyDatabaseFile(const std::string& from, const std::string& to) {
  RemoveDatabaseFiles(to);
  std::filesystem::copy_file(from, to);
  SyncFile(to);
}

// "Time, Power, ..., ShaftNo", or with each column's type after its name.
inline std::string ReadingColumnList(bool with_types) {
  std::string list;
  for (const ReadingColumn& c : kReadingColumns) {
    if (!list.empty()) list += ", ";
    list += c.name;
    if (with_types) list += std::string(" ") + c.sqlite_type;
  }
  return list;
}

// "?, ?, ..." for the columns after ID.
inline std::string ReadingPlaceholders() {
  std::string list = "?";
  for (std::size_t i = 1; i < std::size(kReadingColumns); ++i)
    list += ", ?";
  return list;
}

// Creates the table in the open database of that name and appends rows, in
// large transactions: the fill is not what is measured.
inline void FillVezReadings(const std::string& database, const std::string& table, int rows) {
  vez::TVEZTable t;
  t.SetDatabaseName(database);
  t.SetTableName(table);
  t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
  for (const ReadingColumn& c : kReadingColumns)
    t.FieldDefs().Add(c.name, c.vez_type);
  t.IndexDefs().Add("Primary", "ID", 0);
  t.CreateTable();
  t.Open();
  std::vector<platform::Variant> values(1 + std::size(kReadingColumns));
  for (int i = 0; i < rows; ++i) {
    if (i % kReadingsFillPerCommit == 0) t.Database()->StartTransaction();
    values[1] = platform::Variant::FromDate(ReadingTime(i));
    for (int c = 0; c < kFloatColumns; ++c)
      values[2 + c] = platform::Variant::FromDouble(ReadingFloat(i, c));
    values.back() = platform::Variant::FromInteger(ReadingShaft(i));
    t.AppendRecord(values);
    if (i % kReadingsFillPerCommit == kReadingsFillPerCommit - 1 || i == rows - 1)
      t.Database()->Commit();
  }
  t.Close();
}

// The same rows in SQLite, in one transaction; ID is the rowid alias (no
// AUTOINCREMENT table), as in bench_append.
inline void FillSqliteReadings(SqliteConnection& db, const std::string& table, int rows) {
  db.Exec("CREATE TABLE " + table + " (ID INTEGER PRIMARY KEY, " + ReadingColumnList(true) + ")");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO " + table + " (" + ReadingColumnList(false) +
                                    ") VALUES (" + ReadingPlaceholders() + ")");
  db.Exec("BEGIN");
  for (int i = 0; i < rows; ++i) {
    sqlite3_bind_double(insert, 1, ReadingTime(i));
    for (int c = 0; c < kFloatColumns; ++c)
      sqlite3_bind_double(insert, 2 + c, ReadingFloat(i, c));
    sqlite3_bind_int(insert, 2 + kFloatColumns, ReadingShaft(i));
    if (sqlite3_step(insert) != SQLITE_DONE) db.Fail("insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  db.Exec("COMMIT");
}

}  // namespace vez::bench
