// The log's upgrade of an older file (Data without IsError) killed ten times,
// at moments spread over it, in a second program (the log worker); then a
// start that finishes it shows every reading, and the pages the file marks in
// use are within one page reserve of what a compact keeps: nothing a killed
// upgrade had taken (its reserve, a partly dropped old copy) stays taken.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/acquisition/DataValue.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "tests/app/storage/LogDatabaseTestSupport.h"
#include "tests/common/WorkerProcess.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr int kReadings = 16384;
#else
// An upgrade of this many readings takes some seconds; the test under a minute.
constexpr int kReadings = 2097152;
#endif
constexpr int kKills = 10;

namespace rvx::test {
namespace {

using vez::test::WorkerProcess;

class UpgradeKillTest : public LogDatabaseTest {
 protected:
  void MakeOlderLog() { measurement_id_ = LogDatabaseTest::MakeOlderLog(kReadings, 1 / 864000.0); }

  std::size_t Shown(TDM_System& log) const { return ShownPower(log, measurement_id_).size(); }

  int measurement_id_ = 0;
};

// Pages the maps of the file mark in use.
std::int32_t PagesInUse(const std::string& path) {
  vez::TVEZDiskPageManager pm;
  bool read_only = true, repair = false, multi_user = true;
  pm.OpenDatabase(path, {}, read_only, repair, false, multi_user);
  std::int32_t used = 0;
  for (std::int32_t p = 0; p < pm.DBHeader().TotalPageCount; ++p)
    if (pm.FreeSpaceManager()->GetPageUsageFromPFS(p)) ++used;
  pm.CloseDatabase();
  return used;
}

TEST_F(UpgradeKillTest, KillsInsideTheUpgradeLeaveNoPagesTakenForGood) {
  MakeOlderLog();
  vez::FinalizeSessionLayer();
  // How long a whole upgrade takes, on a copy.
  const std::string older = docs_.Path() + "/older.vez";
  std::filesystem::copy_file(LogPath(), older);
  double upgrade_ms = 0;
  {
    WorkerProcess worker(RVX_LOG_WORKER);
    const auto start = std::chrono::steady_clock::now();
    worker.Ok("open");
    upgrade_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worker.Exit();
  }
  std::filesystem::remove(LogPath());
  std::filesystem::remove(LogPath() + "-journal");
  std::filesystem::copy_file(older, LogPath());
  for (int k = 0; k < kKills; ++k) {
    WorkerProcess worker(RVX_LOG_WORKER);
    worker.Send("open");
    std::this_thread::sleep_for(std::chrono::microseconds(
        static_cast<std::int64_t>(upgrade_ms * 1000 * (k + 0.5) / kKills)));
    worker.Kill();
  }
  RecordProperty("upgrade ms", static_cast<int>(upgrade_ms));
  {
    auto log = OpenLog();
    EXPECT_EQ(Shown(*log), static_cast<std::size_t>(kReadings));
  }
  vez::FinalizeSessionLayer();
  const std::int32_t in_use = PagesInUse(LogPath());
  const std::string compacted = docs_.Path() + "/compacted.vez";
  {
    EngineFile file(LogPath());
    ASSERT_TRUE(file.Db().CompactDatabase(compacted));
  }
  vez::FinalizeSessionLayer();
  const std::int32_t kept = PagesInUse(compacted);
  RecordProperty("pages in use", in_use);
  RecordProperty("pages a compact keeps", kept);
  EXPECT_LE(in_use - kept, static_cast<std::int32_t>(vez::TVEZDiskPageManager::kMaxReservedPages));
}

}  // namespace
}  // namespace rvx::test
