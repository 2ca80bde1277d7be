// The stand-ins behave as the seams promise, so that tests of the meter,
// panel and report code can rely on them; the error routine's rule lives in
// the seam itself and is tested here through the in-memory log.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/core/Clock.h"
#include "tests/app/support/InMemoryDisplaySettings.h"
#include "tests/app/support/InMemoryErrorLog.h"
#include "tests/app/support/InMemoryLinkSettingsStore.h"
#include "tests/app/support/InMemoryRunData.h"
#include "tests/app/support/ScriptedMessageBox.h"

namespace rvx {
namespace {

// Each row gives a level, whether newError stores a row and whether it shows a box. Level 10 only
// logs, 5 only shows and 20 does both, while 0, 1 and a negative level do neither.
TEST(ErrorLogTest, LevelsLogShowOrDoNothing) {
  struct Row {
    int level;
    bool logged;
    bool shown;
  };
  const Row rows[] = {{10, true, false}, {5, false, true},  {20, true, true},
                      {0, false, false}, {1, false, false}, {-20, false, false}};
  platform::FakeClock clock;
  // A fake clock is installed so that the logged row's time can be compared exactly.
  clock.SetNow(45123.5);
  platform::ScopedClock installed(clock);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    test::ScriptedMessageBox box;
    // The box is told to expect an error only for levels that show one; ExpectDone fails on an
    // unexpected text.
    if (r.shown) box.ExpectErrors();
    test::InMemoryErrorLog log(box);
    log.newError("RunManager", "StartNewRun", "Not ready", r.level);
    ASSERT_EQ(log.Rows().size(), r.logged ? 1u : 0u);
    if (r.logged) {
      EXPECT_EQ(log.Rows()[0].UnitName, "RunManager");
      EXPECT_EQ(log.Rows()[0].FunctionName, "StartNewRun");
      EXPECT_EQ(log.Rows()[0].Message, "Not ready");
      EXPECT_EQ(log.Rows()[0].Time, 45123.5);
    }
    box.ExpectDone();
    EXPECT_EQ(box.Log().size(), r.shown ? 1u : 0u);
  }
}

TEST(ErrorLogTest, TextsAreCutToTheirColumnsButShownWhole) {
  test::ScriptedMessageBox box;
  box.ExpectErrors(2);
  test::InMemoryErrorLog log(box);
  const std::string message(80, 'm');
  // Stored texts are cut to their columns: 30 unit characters become 20, 25 function characters
  // become 20 and 80 message characters become 60. The box still gets all 80.
  log.newError(std::string(30, 'u'), std::string(25, 'f'), message, 20);
  ASSERT_EQ(log.Rows().size(), 1u);
  EXPECT_EQ(log.Rows()[0].UnitName, std::string(20, 'u'));
  EXPECT_EQ(log.Rows()[0].FunctionName, std::string(20, 'f'));
  EXPECT_EQ(log.Rows()[0].Message, std::string(60, 'm'));
  EXPECT_EQ(box.Log()[0], "error:" + message);
  // A caller's text is at most 255 characters.
  log.newError("u", "f", std::string(300, 'x'), 5);
  EXPECT_EQ(box.Log()[1], "error:" + std::string(255, 'x'));
  box.ExpectDone();
}

TEST(ErrorLogTest, LogStaysAtOneThousandAndOneRows) {
  test::ScriptedMessageBox box;
  test::InMemoryErrorLog log(box);
  // With 1000 rows present, a new one makes 1001 without trimming. After that each new row pushes
  // out the oldest, so five more move the first ID from 1 to 6.
  log.Prefill(1000);
  log.newError("Shaft: Port Shaft", "Checksum error", "$SPS1,...", 10);
  ASSERT_EQ(log.Rows().size(), 1001u);
  EXPECT_EQ(log.Rows().front().ID, 1);
  for (int i = 0; i < 5; ++i)
    log.newError("u", "f", "again " + std::to_string(i), 10);
  EXPECT_EQ(log.Rows().size(), 1001u);
  EXPECT_EQ(log.Rows().front().ID, 6);  // the oldest went first
  EXPECT_EQ(log.Rows().back().Message, "again 4");
  // Level 0 logs nothing but still trims.
  log.Prefill(3);
  log.newError("u", "f", "nothing", 0);
  EXPECT_EQ(log.Rows().size(), 1003u);
}

TEST(ErrorLogTest, StoreErrorsPassToTheCaller) {
  test::ScriptedMessageBox box;
  test::RefusingErrorLog<std::runtime_error> log(box, "disk full");
  // newError does not catch its store's exception.
  EXPECT_THROW(log.newError("u", "f", "m", 20), std::runtime_error);
  EXPECT_TRUE(box.Log().empty());  // the box comes after the row
}

TEST(LinkSettingsStoreTest, RowsAreCreatedWithTheirDefaultsOnFirstRead) {
  test::InMemoryLinkSettingsStore store;
  // Before any row exists, the mode reads as the empty string.
  EXPECT_EQ(store.getComMode(0), "");
  store.EnsureComIndexExists(0, kComModeAuto);
  store.EnsureComIndexExists(0, kComModeDemo);  // an existing row stays
  EXPECT_EQ(store.getComMode(0), kComModeAuto);
  store.setComMode(0, kComModeDemo);
  EXPECT_EQ(store.getComMode(0), kComModeDemo);
  store.setComMode(7, kComModeDemo);  // no row: nothing written
  EXPECT_EQ(store.getComMode(7), "");

  // Reading an Auto row makes it with port 2 and baud 4800.
  EXPECT_EQ(store.GetAutoComPort(1), 2);
  EXPECT_EQ(store.GetAutoComBaud(1), 4800);
  // The arguments are baud first, then port.
  store.SetAutoComSettings(1, 9600, 5);
  EXPECT_EQ(store.GetAutoComBaud(1), 9600);
  EXPECT_EQ(store.GetAutoComPort(1), 5);
  store.SetAutoComSettings(3, 19200, 9);  // never read: the write makes the row
  ASSERT_EQ(store.AutoRows().count(3), 1u);
  EXPECT_EQ(store.AutoRows().at(3).Baud, 19200);
  EXPECT_EQ(store.AutoRows().at(3).Port, 9);

  // Demo defaults are 1000 ms, power 8000, speed 100 and spike chance 0. Unlike Auto, a Demo write
  // to a shaft that was never read is dropped.
  EXPECT_EQ(store.GetDemoComInterval(0), 1000);
  EXPECT_EQ(store.GetDemoComPower(0), 8000);
  EXPECT_EQ(store.GetDemoComSpeed(0), 100);
  EXPECT_EQ(store.GetDemoComSpikeChance(0), 0);
  store.SetDemoComSettings(0, 500, 9000, 110, 0.125);
  EXPECT_EQ(store.GetDemoComSpikeChance(0), 0.125);
  store.SetDemoComSettings(1, 500, 9000, 110, 0.125);  // never read: no row
  EXPECT_EQ(store.DemoRows().count(1), 0u);
}

TEST(DisplaySettingsTest, StandInDefaultsAndStores) {
  test::InMemoryDisplaySettings settings;
  // Reads go through the DisplaySettings interface that app code sees.
  const DisplaySettings& seen = settings;
  EXPECT_EQ(seen.DataWindowSize(), 5);
  EXPECT_EQ(seen.MinimumDataSamplesInWindow(), 5);
  ASSERT_EQ(seen.ComModes().size(), 2u);
  EXPECT_EQ(seen.ComModes()[0], "RVS Auto-send");
  EXPECT_EQ(seen.ComModes()[1], "Demo");
  settings.SetDataWindowSize(8);
  EXPECT_EQ(seen.DataWindowSize(), 8);
  // stores counts writes, here the single SetDataWindowSize.
  EXPECT_EQ(settings.stores, 1);
}

TEST(RunDataTest, TextsOfARun) {
  // 14/03/2024 09:05:07, stopped 25 h 1 min 5 s later.
  const platform::TDateTime start = platform::EncodeDateTime(2024, 3, 14, 9, 5, 7, 0);
  // TDateTime counts days, so 25 h 1 min 5 s is added as (25 × 3600 + 65) / 86400 of a day.
  test::InMemoryRunData run("Run 1", start, start + (25 * 3600 + 65) / 86400.0);
  EXPECT_EQ(run.RunStartDate(), "14/03/2024");
  EXPECT_EQ(run.RunStartTime(), "09:05:07");
  // The hours of a duration do not wrap at 24.
  EXPECT_EQ(run.RunDurationText(), "25:01:05");
  // The new shaft's series get window 5 and minimum 3, which the speed series reports back below.
  TShaftDataSet& shaft = run.AddShaft(5, 3);
  shaft.AddPower(start, 8000, false);
  RunData& seen = run;
  ASSERT_EQ(seen.ShaftCount(), 1u);
  EXPECT_EQ(seen.ShaftDataSet(0).PowerData().Values().Count(), 1u);
  EXPECT_EQ(seen.ShaftDataSet(0).SpeedData().MinimumSamplesInWindow(), 3);
}

}  // namespace
}  // namespace rvx
