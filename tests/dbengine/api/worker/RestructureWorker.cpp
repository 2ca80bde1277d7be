// Test helper: a second process that adds a column to the Runs table of a
// database file while the test holds the same file open, so the test can
// kill it at any moment of the restructure. Arguments: the file, then
// "table" (the table component's restructure) or "sql" (ALTER TABLE through
// a query). Writes "@started" just before the restructure and "ok" (or
// "err <text>") after it, then waits for "exit" on its input.
#include <iostream>
#include <string>

#include "dbengine/api/VEZAdvancedDefs.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZTable.h"
#include "tests/common/VEZTestSQLEngine.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " <database file> table|sql\n";
    return 2;
  }
  const std::string mode = argv[2];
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
    std::cout << "@started" << std::endl;
    if (mode == "sql") {
      vez::TVEZQuery alter;
      alter.SetDatabaseName("Victim");
      alter.SetSQL("ALTER TABLE Runs ADD (Comments VARCHAR(100))");
      alter.ExecSQL();
    } else {
      vez::TVEZTable runs;
      runs.SetDatabaseName("Victim");
      runs.SetTableName("Runs");
      runs.Open();
      runs.Close();
      runs.RestructureFieldDefs().Add("Comments", vez::aftString, 100, false);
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
