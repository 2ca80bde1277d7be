// Two processes on one log file: a reader beside a recording program, and a
// recording program killed mid-run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/storage/LogDatabaseTestSupport.h"
#include "tests/common/WorkerProcess.h"

namespace rvx::test {
namespace {

using vez::test::WorkerProcess;

using ProcessTest = LogDatabaseTest;

void AppendReading(TDM_System& log, const TMeassurement& m, int i) {
  const double t = 42700.5 + i / 864000.0;
  const TDataValue p(t, i, false), q(t, 2.0 * i, false), s(t, i / 10.0, false);
  log.AddDataToDb(m, &p, &q, &s);
}

TEST_F(ProcessTest, SecondProcessReadsWhileTheFirstAppends) {
  auto log = OpenLog();
  TMeassurement m(1, 1);
  log->AddMeassurement(m);
  WorkerProcess reader(RVX_LOG_WORKER);
  reader.Ok("open");
  EXPECT_EQ(reader.Ok("count " + std::to_string(m.ID)), "0");
  // Readings are committed in groups: the reader sees a group once it is
  // one period old, and nothing of the group still open.
  int appended = 0;
  int committed = 0;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 40 * round; ++i) {
      AppendReading(*log, m, appended++);
      clock_.Advance(1);
    }
    EXPECT_TRUE(log->HasPendingData());
    EXPECT_EQ(reader.Ok("count " + std::to_string(m.ID)), std::to_string(committed));
    clock_.Advance(TDM_System::kDataGroupMs);
    AppendReading(*log, m, appended++);  // the group is due: this append commits it
    committed = appended;
    EXPECT_FALSE(log->HasPendingData());
    EXPECT_EQ(reader.Ok("count " + std::to_string(m.ID)), std::to_string(committed));
  }
  // And the other way round: the worker records, this process reads.
  const std::string other = reader.Ok("measure 1 2");
  const int otherId = std::stoi(other);
  const std::string progress = docs_.Path() + "/progress";
  reader.Ok("append " + std::to_string(otherId) + " 25 " + progress);
  EXPECT_EQ(reader.Ok("count " + std::to_string(otherId)), "25");
  TRun run;
  EXPECT_EQ(
      log->GetDataSet(run, TMeassurement(1, 2, otherId), 0, {}, 5, 5)->PowerData().Values().Count(),
      25u);
}

int ReadProgress(const std::string& path) {
  std::ifstream in(path);
  int n = 0;
  in >> n;
  return n;
}

TEST_F(ProcessTest, KilledRecorderLeavesEveryReportedRowAndAFileThatOpens) {
  int id = 0;
  {
    auto log = OpenLog();
    TMeassurement m(1, 1);
    log->AddMeassurement(m);
    id = m.ID;
  }
  const std::string progress = docs_.Path() + "/progress";
  int reported = 0;
  {
    WorkerProcess recorder(RVX_LOG_WORKER);
    recorder.Ok("open");
    recorder.Ok("append " + std::to_string(id) + " 10000 " + progress + " 1");
    // Wait (real time: the child syncs, a group every quarter second) until
    // it has committed a few hundred.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadProgress(progress) < 300 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    recorder.Kill();
    reported = ReadProgress(progress);
  }
  ASSERT_GE(reported, 300);
  ASSERT_LT(reported, 10000) << "the recorder finished before it was killed";
  auto log = OpenLog();
  TRun run;
  auto set = log->GetDataSet(run, TMeassurement(1, 1, id), 0, {}, 5, 5);
  const auto values = set->PowerData().Values();
  // Every row of a committed group is there, in order; of the group in
  // flight, all or nothing.
  ASSERT_GE(values.Count(), static_cast<std::size_t>(reported));
  for (std::size_t i = 0; i < values.Count(); ++i) {
    ASSERT_EQ(values[i]->Value(), static_cast<double>(i)) << i;
    ASSERT_EQ(set->TorqueData().Values()[i]->Value(), 2.0 * static_cast<double>(i)) << i;
  }
  // The file takes new rows afterwards.
  AppendReading(*log, TMeassurement(1, 1, id), static_cast<int>(values.Count()));
  EXPECT_EQ(
      log->GetDataSet(run, TMeassurement(1, 1, id), 0, {}, 5, 5)->PowerData().Values().Count(),
      values.Count() + 1);
}

std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Killed while recording readings that come slower than a group lasts (a
// meter gone quiet): the oldest reading lost at each kill is at most a
// group's age plus one commit, with a small allowance for the timer.
TEST_F(ProcessTest, AKilledRecordingLosesNoReadingOlderThanAGroupAndACommit) {
  constexpr int kPeriodMs = 600;
  constexpr std::int64_t kTimerAllowanceMs = 40;
  const std::string readings = docs_.Path() + "/readings";
  std::int64_t oldest_lost = 0, longest_commit = 0;
  int kills_with_loss = 0;
  for (int kill = 0; kill < 8; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    std::int64_t killed_at = 0, commit_ms = 0;
    int id = 0;
    {
      WorkerProcess recorder(RVX_LOG_WORKER);
      recorder.Ok("open");
      id = std::stoi(recorder.Ok("measure 1 " + std::to_string(kill + 1)));
      commit_ms = std::stoll(recorder.Ok("record " + std::to_string(id) + " " +
                                         std::to_string(kPeriodMs) + " " + readings));
      // Readings come at 600, 1200, 1800, ... ms; an append commits a due
      // group with itself, so the third reading opens a group alone. The
      // kills spread over its period: within its quarter second and well
      // past its deadline.
      std::this_thread::sleep_for(std::chrono::milliseconds(1800 + 20 + kill * 70));
      killed_at = MonotonicMs();
      recorder.Kill();
    }
    std::vector<std::int64_t> times;
    {
      std::ifstream in(readings);
      int i = 0;
      std::int64_t t = 0;
      while (in >> i >> t)
        times.push_back(t);
    }
    ASSERT_GE(times.size(), 2u);
    longest_commit = std::max(longest_commit, commit_ms);
    auto log = OpenLog();
    TRun run;
    const std::size_t stored = log->GetDataSet(run, TMeassurement(1, kill + 1, id), 0, {}, 5, 5)
                                   ->PowerData()
                                   .Values()
                                   .Count();
    // A reading may be stored without its line (killed in between), never
    // the other way round beyond the open group.
    if (stored >= times.size()) continue;
    ++kills_with_loss;
    const std::int64_t age = killed_at - times[stored];
    oldest_lost = std::max(oldest_lost, age);
    EXPECT_LE(age,
              static_cast<std::int64_t>(TDM_System::kDataGroupMs) + commit_ms + kTimerAllowanceMs)
        << "reading " << stored << " of " << times.size() << ", commit " << commit_ms << " ms";
  }
  RecordProperty("oldest_lost_ms", std::to_string(oldest_lost));
  RecordProperty("kills_with_loss", std::to_string(kills_with_loss));
  RecordProperty("longest_commit_ms", std::to_string(longest_commit));
}

}  // namespace
}  // namespace rvx::test
