// A record change of the log that fails, and the Cancel after it that fails
// too: the change's own answer goes out, the Cancel's failure noted beside.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "platform/core/Exceptions.h"
#include "tests/app/storage/LogDatabaseTestSupport.h"
#include "tests/common/FailingDatabaseSync.h"

namespace rvx::test {
namespace {

using CleanupTest = LogDatabaseTest;

// The native error number a message ends with; -1 for none.
int NumberOf(const std::string& message) {
  const std::size_t at = message.rfind("Native error: ");
  return at == std::string::npos ? -1 : std::stoi(message.substr(at + 14));
}

// Each change's post has its sync, the undo's writes and every read after
// them refused: the post answers "not made" (30379, the refused sync) or
// "not settled" (30548), the record left in insert or edit mode, and the
// Cancel after it cannot read the record back. The answer is the post's own,
// the Cancel's failure noted in its text, never in its place. The caller
// makes the change again once the disk works (its settle goes first), and
// the log holds it once.
TEST_F(CleanupTest, AChangesOwnAnswerGoesOutWhateverItsCancelRaises) {
  struct Case {
    const char* name;
    std::function<void(TDM_System&)> change;
    std::function<int(TDM_System&)> made;
  };
  const Case cases[] = {
      {"a new vessel (insert)",
       [](TDM_System& log) {
         TVessel v;
         v.name = "Ship";
         v.Units = "SI";
         log.addVessel(v);
       },
       [](TDM_System& log) { return log.getVessels()->Count(); }},
      {"a run's times (edit)",
       [](TDM_System& log) {
         TRun run;
         run.ID = 1;
         run.StartTime = 42700.25;
         run.StopTime = 42700.5;
         run.Comments = "changed";
         log.UpdateRun(run);
       },
       [](TDM_System& log) {
         const auto runs = log.GetTrialRuns(1);
         return runs.size() == 1 && runs[0]->Comments == "changed" ? 1 : 0;
       }},
      {"a setting (edit)", [](TDM_System& log) { log.SetRunningAverageWindowSize(17); },
       [](TDM_System& log) { return log.GetRunningAverageWindowSize() == 17 ? 1 : 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(LogPath());
    std::filesystem::remove(LogPath() + "-journal");
    vez::test::FailingDatabaseSync fs;
    platform::ScopedFileSystem scoped(fs);
    auto log = OpenLog();
    TRun run;
    run.name = "Run";
    run.TrialID = 1;
    log->addRun(run);
    ASSERT_EQ(run.ID, 1);
    fs.Arm();
    fs.FailReadsAfterSync();
    std::string said;
    try {
      c.change(*log);
    } catch (const std::exception& e) {
      said = e.what();
    }
    fs.Disarm();
    EXPECT_GT(fs.ReadFailures(), 0);
    const int number = NumberOf(said);
    EXPECT_TRUE(number == 30379 || number == vez::kChangeNotSettled) << said;
    EXPECT_NE(said.find("(the cleanup after it failed too: "), std::string::npos) << said;
    // Heard "not settled", the caller makes the change again.
    EXPECT_NO_THROW(c.change(*log));
    EXPECT_EQ(c.made(*log), 1);
    log.reset();
    log = OpenLog();
    EXPECT_EQ(c.made(*log), 1);
  }
}

}  // namespace
}  // namespace rvx::test
