// Two processes on one log file: a reader beside a recording program, and a
// recording program killed mid-run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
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
    recorder.Ok("append " + std::to_string(id) + " 1000000 " + progress + " 1");
    // Wait (real time: the child syncs, a group every quarter second) until
    // it has committed a few hundred; more than it could write meanwhile on
    // any machine (a millisecond each) are asked for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (ReadProgress(progress) < 300 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    recorder.Kill();
    reported = ReadProgress(progress);
  }
  ASSERT_GE(reported, 300);
  ASSERT_LT(reported, 1000000) << "the recorder finished before it was killed";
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

// Lines of the file the worker's "record" writes, as they stand now.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::size_t StoredReadings(const std::vector<std::string>& lines) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("r ", 0) == 0; }));
}

// Killed while recording readings that come slower than a group lasts (a
// meter gone quiet): a kill loses at most the group open or in commit then.
// The bound the program keeps is checked against what it saw itself, not
// against this test's clock (a busy machine runs any timer late): after
// every reading an open group has its deadline set, no later than the group
// is kDataGroupMs old by the log's clock; a group due when its deadline
// fires is committed then; and no reading of a commit that finished is lost.
TEST_F(ProcessTest, AKilledRecordingLosesNoReadingOlderThanAGroupAndACommit) {
  constexpr int kPeriodMs = 600;
  constexpr std::int64_t kGroupMs = TDM_System::kDataGroupMs;
  const std::string record = docs_.Path() + "/record";
  std::int64_t latest_deadline = 0;
  int kills_with_loss = 0, deadline_commits = 0;
  for (int kill = 0; kill < 8; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    int id = 0;
    {
      WorkerProcess recorder(RVX_LOG_WORKER);
      recorder.Ok("open");
      id = std::stoi(recorder.Ok("measure 1 " + std::to_string(kill + 1)));
      recorder.Ok("record " + std::to_string(id) + " " + std::to_string(kPeriodMs) + " " + record);
      // Readings come every 600 ms; an append commits a due group with
      // itself, so the third reading opens a group alone. The kills spread
      // over its period: within its quarter second and well past its deadline.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
      while (StoredReadings(Lines(record)) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + kill * 70));
      recorder.Kill();
    }
    std::size_t readings = 0, before_commit = 0, committed = 0;
    std::int64_t armed_at_age = -1, age_at_deadline = 0;
    for (const std::string& line : Lines(record)) {
      SCOPED_TRACE(line);
      std::istringstream in(line);
      char kind = 0;
      in >> kind;
      if (kind == 'r') {
        int i = 0, pending = 0, armed = 0;
        std::int64_t t = 0;
        in >> i >> t >> pending >> armed;
        ++readings;
        EXPECT_TRUE(!pending || armed) << "an open group without its deadline";
      } else if (kind == 'a') {
        in >> armed_at_age;
      } else if (kind == 'b') {
        std::int64_t t = 0, interval = 0;
        in >> t >> age_at_deadline >> interval;
        EXPECT_GE(armed_at_age, 0) << "a deadline fired that was never set";
        EXPECT_LE(armed_at_age + interval, kGroupMs) << "the deadline was set past the group's age";
        latest_deadline = std::max(latest_deadline, age_at_deadline - kGroupMs);
        before_commit = readings;
      } else if (kind == 'e') {
        std::int64_t t = 0;
        int pending = 1;
        in >> t >> pending;
        if (!pending) {
          committed = before_commit;
          ++deadline_commits;
        } else {
          EXPECT_LT(age_at_deadline, kGroupMs) << "a due group stayed open at its deadline";
        }
      }
    }
    ASSERT_GE(readings, 3u);
    auto log = OpenLog();
    TRun run;
    const std::size_t stored = log->GetDataSet(run, TMeassurement(1, kill + 1, id), 0, {}, 5, 5)
                                   ->PowerData()
                                   .Values()
                                   .Count();
    // A reading may be stored without its line (killed in between); what a
    // finished commit held, always.
    EXPECT_GE(stored, committed) << "of " << readings << " readings";
    kills_with_loss += stored < readings;
  }
  // How late the deadlines ran on this machine: a figure, not a bound.
  RecordProperty("latest_deadline_ms", std::to_string(latest_deadline));
  RecordProperty("kills_with_loss", std::to_string(kills_with_loss));
  RecordProperty("deadline_commits", std::to_string(deadline_commits));
}

}  // namespace
}  // namespace rvx::test
