// Test helper: a second process on the Runs table of a database file while
// the test holds the same file open. Arguments: the file, then a mode:
//   table | sql       adds a column to Runs (the table component's
//                     restructure, or ALTER TABLE through a query), so the
//                     test can kill it at any moment of the restructure;
//   stop-after-mark   the table component's restructure, the process ending
//                     at once when the new table is marked rebuilt (its old
//                     copy not yet deleted);
//   stop-mid-copy     the same, ending at the copy's first progress report;
//   hold              opens the file and answers commands (below).
// The restructuring modes take the column's name as an optional third
// argument (Comments). They write "@started" just before the restructure and
// "ok" (or "err <text>") after it, then wait for "exit" on the input.
// Commands of hold, one a line, each answered by one line:
//   locktables / lockheader   one try at the database's tables lock or header
//                             lock, held until unlock: "ok 1" or "ok 0"
//   unlock                    gives the held lock back: "ok"
//   look                      opens Runs: "ok <rows>" or "err <native> <text>"
//   exit
#include <unistd.h>

#include <iostream>
#include <string>

#include "dbengine/api/VEZAdvancedDefs.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZLocalSession.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "tests/common/VEZTestSQLEngine.h"

namespace {

vez::TVEZDiskPageManager& PageManagerOf(vez::TVEZDatabase& db) {
  auto* local = dynamic_cast<vez::TVEZLocalSession*>(db.Handle());
  auto* data =
      local != nullptr ? dynamic_cast<vez::TVEZDiskDatabaseData*>(local->DatabaseData()) : nullptr;
  if (data == nullptr || data->DiskPageManager() == nullptr)
    throw std::runtime_error("the database is not open on a file");
  return *data->DiskPageManager();
}

std::string Look(const std::string& database) {
  try {
    vez::TVEZTable runs;
    runs.SetDatabaseName(database);
    runs.SetTableName("Runs");
    runs.Open();
    const int rows = runs.RecordCount();
    runs.Close();
    return "ok " + std::to_string(rows);
  } catch (const vez::EVEZException& e) {
    return "err " + std::to_string(e.NativeError()) + " " + e.what();
  } catch (const std::exception& e) {
    return std::string("err 0 ") + e.what();
  }
}

void Hold(vez::TVEZDatabase& db) {
  vez::TVEZDiskPageManager& pages = PageManagerOf(db);
  enum class Held { kNone, kTables, kHeader } held = Held::kNone;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "exit") break;
    std::string answer = "ok";
    if (line == "locktables" || line == "lockheader") {
      const bool tables = line == "locktables";
      const bool got = held == Held::kNone && (tables ? pages.LockTables() : pages.LockDBHeader());
      if (got) held = tables ? Held::kTables : Held::kHeader;
      answer = got ? "ok 1" : "ok 0";
    } else if (line == "unlock") {
      if (held == Held::kTables) pages.UnlockTables();
      if (held == Held::kHeader) pages.UnlockDBHeader();
      held = Held::kNone;
    } else if (line == "look") {
      answer = Look(db.DatabaseName());
    } else {
      answer = "err 0 unknown command " + line;
    }
    std::cout << answer << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: " << argv[0]
              << " <database file> table|sql|stop-after-mark|stop-mid-copy|hold [column]\n";
    return 2;
  }
  const std::string mode = argv[2];
  const std::string column = argc == 4 ? argv[3] : "Comments";
  try {
    vez::test::UseSQLEngine();
    vez::TVEZDatabase db;
    db.SetDatabaseName("Victim");
    db.SetDatabaseFileName(argv[1]);
    db.SetMultiUser(true);
    db.SetKeepConnection(true);
    db.SetSilentMode(true);
    // A killed process keeps what it wrote; syncs would only slow the test.
    db.SetDurability(vez::TVEZDurability::Normal);
    db.Open();
    if (mode == "hold") {
      std::cout << "@started" << std::endl;
      Hold(db);
      db.Close();
      return 0;
    }
    std::cout << "@started" << std::endl;
    if (mode == "sql") {
      vez::TVEZQuery alter;
      alter.SetDatabaseName("Victim");
      alter.SetSQL("ALTER TABLE Runs ADD (" + column + " VARCHAR(100))");
      alter.ExecSQL();
    } else {
      vez::TVEZTable runs;
      runs.SetDatabaseName("Victim");
      runs.SetTableName("Runs");
      runs.Open();
      runs.Close();
      runs.RestructureFieldDefs().Add(column, vez::aftString, 100, false);
      // Ends the process as a kill there would, with nothing flushed.
      if (mode == "stop-after-mark") runs.AfterRestructure = [](platform::DataSet&) { _exit(0); };
      if (mode == "stop-mid-copy")
        runs.OnRestructureProgress = [](platform::DataSet&, int, bool&) { _exit(0); };
      std::string log;
      if (!runs.RestructureTable(log)) throw std::runtime_error(log);
    }
    std::cout << "ok" << std::endl;
    db.Close();
  } catch (const std::exception& e) {
    std::cout << "err " << e.what() << std::endl;
  }
  for (std::string line; std::getline(std::cin, line);)
    if (line == "exit") break;
  return 0;
}
