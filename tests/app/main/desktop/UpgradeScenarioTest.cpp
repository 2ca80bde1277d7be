// The real program under a window manager on a log an older version wrote
// (Data without its newest column): the upgrade's wait window is stopped
// (Abort, Escape), the error box says so in plain words, the program exits
// with 1 once the box is closed, and the log keeps every reading, not
// upgraded and without an old copy left.
#include <gtest/gtest.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/storage/DMSystem.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/api/VEZTableCopy.h"
#include "tests/app/main/desktop/DesktopTestKit.h"
#include "tests/app/support/QtTestApplication.h"
#include "tests/app/support/ScopedDocumentsFolder.h"
#include "tests/app/support/ScriptedMessageBox.h"

namespace rvx::test {
namespace {

const QString kWait = QStringLiteral("Please Wait...");
const QString kBox = QStringLiteral("RVX Log Program");
// Readings of the older log: 2^kDoublings. Enough for the upgrade's wait
// window to stay up some seconds on an idle machine, where it goes fastest;
// the sanitizer build runs the engine some forty times slower, and would
// spend minutes making so large a log.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDoublings = 18;
#else
constexpr int kDoublings = 21;
#endif
constexpr const char* kAlias = "RVX_Upgrade_Scenario";

// What the log holds of its readings, read by the engine alone (the
// program's adapter would upgrade it).
struct Readings {
  std::int64_t count = 0;
  double power = 0;
  bool upgraded = false;
  int leftovers = 0;
  bool operator==(const Readings&) const = default;
};

class EngineLog {
 public:
  explicit EngineLog(const std::string& path) {
    db_.SetDatabaseName(kAlias);
    db_.SetDatabaseFileName(path);
    db_.SetMultiUser(true);
    db_.Open();
  }
  ~EngineLog() {
    try {
      db_.Close();
    } catch (...) {
    }
  }
  void Exec(const std::string& sql) {
    vez::TVEZQuery query;
    query.SetDatabaseName(kAlias);
    query.SetSQL(sql);
    query.Prepare();
    query.ExecSQL();
  }
  Readings Read() {
    Readings r;
    vez::TVEZQuery query;
    query.SetDatabaseName(kAlias);
    query.SetSQL("SELECT COUNT(*), SUM([Power]) FROM Data");
    query.Open();
    r.count = query.Fields(0).AsInteger();
    r.power = query.Fields(1).AsFloat();
    query.Close();
    vez::TVEZTable data;
    data.SetDatabaseName(kAlias);
    data.SetTableName("Data");
    data.Open();
    r.upgraded = data.FindField("IsError") != nullptr;
    data.Close();
    r.leftovers = static_cast<int>(vez::RestructureLeftoverTables(db_).size());
    return r;
  }

 private:
  vez::TVEZDatabase db_;
};

// A log whose Data lacks IsError, as an older program left it, holding
// 2^kDoublings readings of one measurement.
Readings MakeOlderLog(const std::string& path) {
  EnsureQtApplication();
  {
    ScriptedMessageBox box;
    TDM_System log("RVX_Log.vez", box);
    TMeassurement m(1, 1);
    log.AddMeassurement(m);
    const TDataValue power(42700.0, 1000, false);
    log.AddDataToDb(m, &power, nullptr, nullptr);
  }
  vez::FinalizeSessionLayer();
  Readings made;
  {
    EngineLog log(path);
    log.Exec("ALTER TABLE Data DROP IsError");
    // Each round copies every row: a large log in few statements.
    for (int i = 0; i < kDoublings; ++i)
      log.Exec(
          "INSERT INTO Data (MeasurementID, [Time], [Power], Speed, Torque) SELECT MeasurementID, "
          "[Time], [Power] + " +
          std::to_string(1 << i) + ", Speed, Torque FROM Data");
    made = log.Read();
  }
  vez::FinalizeSessionLayer();
  return made;
}

struct StopCase {
  const char* name;
  // Stops the wait through the window.
  void (*stop)(VirtualDesktop& desk, unsigned long wait);
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class UpgradeScenarioTest : public ::testing::TestWithParam<StopCase> {
 protected:
  // The older log at path: made by the first case, a copy of its file for
  // the others.
  static Readings OlderLogAt(const std::string& path) {
    static std::optional<std::pair<std::string, Readings>> made;
    if (!made) {
      const auto began = std::chrono::steady_clock::now();
      const Readings readings = MakeOlderLog(path);
      std::cout << "[older log] " << readings.count << " readings in "
                << std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - began)
                       .count()
                << " ms\n";
      std::ifstream in(path, std::ios::binary);
      made.emplace(std::string(std::istreambuf_iterator<char>(in), {}), readings);
      return readings;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(made->first.data(), static_cast<std::streamsize>(made->first.size()));
    return made->second;
  }
};

TEST_P(UpgradeScenarioTest, StoppedUpgradeEndsWithTheBoxAndKeepsEveryReading) {
  ScopedDocumentsFolder docs;
  const std::string path = docs.Path() + "/RVX/data/RVX_Log.vez";
  const Readings before = OlderLogAt(path);
  ASSERT_EQ(before.count, std::int64_t{1} << kDoublings);
  ASSERT_FALSE(before.upgraded);

  VirtualDesktop desk(1280, 1024, QString::fromStdString(docs.Path()));
  ASSERT_TRUE(desk.Ready());
  ASSERT_TRUE(desk.StartWindowManager());
  QProcess program;
  program.setProcessEnvironment(desk.Environment());
  // Standard error is read: the program writes there what its box said.
  program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  program.start(QStringLiteral(RVX_PROGRAM), {});
  ASSERT_TRUE(program.waitForStarted(VirtualDesktop::kPatienceMs));
  const unsigned long wait = desk.FindWindow(kWait);
  ASSERT_NE(wait, 0u);
  // The box comes within a second of the stop; on a loaded machine the key or
  // click can go astray, and a person would stop again while the wait shows.
  unsigned long box = 0;
  for (int tries = 0; box == 0 && tries < 6; ++tries) {
    if (tries == 0 || desk.CountWindows(kWait) > 0) GetParam().stop(desk, wait);
    box = desk.FindWindow(kBox, 20'000);
  }
  ASSERT_NE(box, 0u);
  EXPECT_EQ(program.state(), QProcess::Running) << "the box waits for the user";
  EXPECT_EQ(desk.CountWindows(kWait), 0);
  desk.Keys(box, {QStringLiteral("Return")});
  ASSERT_TRUE(program.waitForFinished(VirtualDesktop::kPatienceMs));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 1);
  const std::string said = QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
  for (const char* says :
       {"was not upgraded", "No reading was lost", "runs again the next time the program starts"})
    EXPECT_NE(said.find(says), std::string::npos) << said;
  EXPECT_EQ(said.find("terminate called"), std::string::npos) << said;

  Readings after;
  {
    EngineLog log(path);
    after = log.Read();
  }
  vez::FinalizeSessionLayer();
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Stops, UpgradeScenarioTest,
                         ::testing::Values(StopCase{"Abort",
                                                    [](VirtualDesktop& desk, unsigned long wait) {
                                                      // The Abort button, left of Background Mode.
                                                      desk.Click(wait, 95, 94);
                                                    }},
                                           StopCase{"Escape",
                                                    [](VirtualDesktop& desk, unsigned long wait) {
                                                      desk.Keys(wait, {QStringLiteral("Escape")});
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rvx::test
