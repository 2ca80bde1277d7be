// Killed appenders: a worker process appends rows to the Data table with
// durability normal, committing 1 to 50 rows at a time, and is killed with
// SIGKILL at a random moment. A second process then opens the file, which
// recovers it, and must find every committed row and nothing else, with the
// index listing exactly the stored rows. A commit that had begun but not
// returned may be wholly there or wholly absent.
//
// Two appenders at once, killed one shortly after the other, leave each ID
// once, the record count of a scan and every row each had committed.
//
// A bulk appender (commits of thousands of rows) killed at full durability
// beside a process that keeps committing single rows: the survivor goes on,
// and each reopen finds every row either committed, none other, no page
// reached twice by the tables' trees or marked free while reached, and the
// pages left taken bounded by what the killed transactions had taken plus a
// reserve per process.
//
// RVX_KILL_SEED (a whole number) varies the moments and the commit sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/common/WorkerProcess.h"
#include "tests/dbengine/storage/DiskTestSupport.h"

// The sanitizer build runs the engine many times slower and starts each
// process slowly: it kills fewer appenders and lets each run longer.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kKills = 30;
constexpr int kPairKills = 10;
constexpr std::uint32_t kMaxRunUs = 100000;
constexpr int kBulkKills = 4;
constexpr std::uint32_t kMaxBulkRunUs = 2000000;
#else
constexpr int kKills = 100;
constexpr int kPairKills = 30;
constexpr std::uint32_t kMaxRunUs = 25000;
constexpr int kBulkKills = 12;
constexpr std::uint32_t kMaxBulkRunUs = 400000;
#endif

namespace vez {
namespace {

constexpr int kWriteDelayUs = 300;
// Two appenders pause this long after each commit, so that they take turns.
constexpr int kPairGapUs = 2000;

using test::ScratchDir;
using test::WorkerProcess;

std::unique_ptr<WorkerProcess> StartWorker(std::vector<std::string> args = {}) {
  return std::make_unique<WorkerProcess>(VEZ_TEST_WORKER, std::move(args));
}

std::uint32_t Seed() {
  const char* s = std::getenv("RVX_KILL_SEED");
  return s != nullptr && *s != '\0' ? static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10))
                                    : 22u;
}

// What the appender noted: rows whose commit returned, and the rows there
// will be when the commit under way (if any) returns.
struct Progress {
  std::int64_t committed = -1;
  std::int64_t pending = -1;
};

// A missing or empty file: the appender died before it began.
Progress ReadProgress(const std::string& path, std::int64_t rows_before) {
  std::ifstream in(path);
  Progress p;
  if (!in || !(in >> p.committed >> p.pending)) return {rows_before, rows_before};
  return p;
}

// Waits (minutes at most) until the appender's progress file shows a commit
// past rows_before. The last kill of each loop waits for one, so the run has
// committed rows to check however slowly a busy machine let it start.
void AwaitCommit(const std::string& path, std::int64_t rows_before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (ReadProgress(path, rows_before).committed <= rows_before &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(VEZDiskKillTest, KilledAppenderKeepsEveryCommittedRowAndNoOther) {
  ScratchDir dir;
  const std::string name = dir.Path("kill.vez");
  const std::string progress = dir.Path("progress");
  auto checker = StartWorker();
  checker->Ok("dbcreate " + name + " 8");
  checker->Ok("dbopen " + name + " 1 normal");
  checker->Ok("createdata");
  checker->Ok("dbclose");

  std::mt19937 rng(Seed());
  std::int64_t rows = 0;
  int killed_in_open = 0, torn_kept = 0, torn_dropped = 0;
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k) + ", seed " + std::to_string(Seed()));
    std::remove(progress.c_str());
    {
      auto appender = StartWorker();
      // Most kills land among the commits; some while the appender opens the
      // file, before its first commit.
      const bool last = k == kKills - 1;
      const bool in_open = rng() % 10 == 0 && !last;
      // Writes made slow, as on a slow disk, so that many kills land among
      // a commit's writes rather than between commits.
      appender->Send("slowwrites " + std::to_string(kWriteDelayUs));
      appender->Send("dbopen " + name + " 1 normal");
      appender->Send("appendloop " + progress + " " + std::to_string(rng()) + " " +
                     std::to_string(rows));
      if (in_open) {
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      } else {
        ASSERT_EQ(appender->ReadLine(), "ok");
        ASSERT_EQ(appender->ReadLine().substr(0, 2), "ok");
        appender->AwaitEvent("appending");
        if (last) AwaitCommit(progress, rows);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % kMaxRunUs));
      }
      appender->Kill();
      killed_in_open += in_open ? 1 : 0;
    }
    const Progress p = ReadProgress(progress, rows);
    ASSERT_GE(p.committed, rows);
    ASSERT_GE(p.pending, p.committed);

    checker->Ok("dbopen " + name + " 1 normal");
    const std::string answer = checker->Call("checkrows");
    checker->Ok("dbclose");
    ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
    const std::int64_t found = std::stoll(answer.substr(3));
    if (found != p.committed) {
      ASSERT_EQ(found, p.pending) << "committed " << p.committed << ", pending " << p.pending;
      ++torn_kept;
    } else if (p.pending != p.committed) {
      ++torn_dropped;
    }
    rows = found;
  }
  std::cout << "[kill] " << kKills << " kills (" << killed_in_open << " while opening), " << rows
            << " rows at the end; commits under way at the kill: " << torn_kept << " kept whole, "
            << torn_dropped << " dropped whole\n";
  EXPECT_GT(rows, 0);
  // Proof that the kills reach commits: with slow writes many land inside one.
  EXPECT_GT(torn_kept + torn_dropped, kKills / 10);
}

TEST(VEZDiskKillTest, TwoKilledAppendersLeaveUniqueIdsAndTheCountOfTheScan) {
  ScratchDir dir;
  const std::string name = dir.Path("pair.vez");
  auto checker = StartWorker();
  checker->Ok("dbcreate " + name + " 8");
  checker->Ok("dbopen " + name + " 1 normal");
  checker->Ok("createdata");
  checker->Ok("dbclose");

  std::mt19937 rng(Seed());
  // Rows of measurement 1 and 2, each appender's own.
  std::int64_t rows[2] = {0, 0};
  int torn = 0;
  for (int k = 0; k < kPairKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k) + ", seed " + std::to_string(Seed()));
    std::string progress[2];
    {
      std::unique_ptr<WorkerProcess> appenders[2];
      for (int w = 0; w < 2; ++w) {
        progress[w] = dir.Path("progress" + std::to_string(w + 1));
        std::remove(progress[w].c_str());
        // Lock waits (one appender waits for the other's transaction) run fast.
        appenders[w] = StartWorker({"--clock-scale", "40"});
        appenders[w]->Send("slowwrites " + std::to_string(kWriteDelayUs));
        appenders[w]->Send("dbopen " + name + " 1 normal");
        appenders[w]->Send("appendloop " + progress[w] + " " + std::to_string(rng()) + " " +
                           std::to_string(rows[w]) + " " + std::to_string(w + 1) + " " +
                           std::to_string(kPairGapUs));
      }
      for (auto& appender : appenders) {
        ASSERT_EQ(appender->ReadLine(), "ok");
        ASSERT_EQ(appender->ReadLine().substr(0, 2), "ok");
        appender->AwaitEvent("appending");
      }
      if (k == kPairKills - 1)
        for (int w = 0; w < 2; ++w)
          AwaitCommit(progress[w], rows[w]);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % kMaxRunUs));
      const int first = static_cast<int>(rng() % 2);
      appenders[first]->Kill();
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
      appenders[1 - first]->Kill();
    }
    checker->Ok("dbopen " + name + " 1 normal");
    const std::string answer = checker->Call("checkwriters 2");
    checker->Ok("dbclose");
    ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
    std::istringstream in(answer.substr(3));
    std::int64_t found[2] = {-1, -1};
    in >> found[0] >> found[1];
    for (int w = 0; w < 2; ++w) {
      SCOPED_TRACE("appender " + std::to_string(w + 1));
      const Progress p = ReadProgress(progress[w], rows[w]);
      ASSERT_GE(p.committed, rows[w]);
      if (found[w] != p.committed) {
        ASSERT_EQ(found[w], p.pending) << "committed " << p.committed << ", pending " << p.pending;
        ++torn;
      }
      rows[w] = found[w];
    }
  }
  std::cout << "[kill] " << kPairKills << " kills of two appenders, " << rows[0] << " + " << rows[1]
            << " rows at the end, " << torn << " commits under way kept whole\n";
  EXPECT_GT(rows[0], 0);
  EXPECT_GT(rows[1], 0);
}

// Pages a process may hold taken beyond those its transactions use.
constexpr std::int64_t kPageReserveBound = 1024;
constexpr int kMinBatch = 1000;
constexpr int kMaxBatch = 3000;

struct PageCheck {
  std::int64_t leaked = 0;
  std::int64_t reached = 0;
};

// The worker's pagecheck of both tables; fails the test when it raises.
PageCheck CheckPages(WorkerProcess& worker) {
  std::istringstream in(worker.Ok("pagecheck Data Bulk"));
  PageCheck c;
  in >> c.leaked >> c.reached;
  return c;
}

TEST(VEZDiskKillTest, KilledBulkAppenderBesideACommittingProcessLeavesBothTablesSound) {
  ScratchDir dir;
  const std::string name = dir.Path("bulk.vez");
  const std::string progress = dir.Path("progress");
  auto checker = StartWorker();
  checker->Ok("dbcreate " + name + " 8");
  checker->Ok("dbopen " + name + " 1 full");
  checker->Ok("createdata");
  checker->Ok("createdata Bulk");
  // The pages one batch of the most rows takes, in the single-row table.
  const PageCheck empty = CheckPages(*checker);
  std::int64_t data_rows = kMaxBatch;
  checker->Ok("insert " + std::to_string(kMaxBatch) + " 1 0 " + std::to_string(kMaxBatch));
  // Measured afresh: a process gives back what it holds taken when it closes.
  checker->Ok("dbclose");
  checker->Ok("dbopen " + name + " 1 full");
  const PageCheck start = CheckPages(*checker);
  const std::int64_t batch_pages = start.reached - empty.reached;
  checker->Ok("dbclose");
  ASSERT_GT(batch_pages, 10);

  // The engine's own lock waits, not scaled down: a batch's commit that a
  // busy disk slows for seconds must not make the survivor's posts give up.
  auto survivor = StartWorker();
  survivor->Ok("dbopen " + name + " 1 full");
  const auto insert = [&](std::int64_t n) {
    return "insert " + std::to_string(n) + " 1 " + std::to_string(data_rows) + " 1";
  };

  std::mt19937 rng(Seed());
  std::int64_t bulk_rows = 0, last_leaked = 0, most_leaked_by_one = 0;
  int torn_kept = 0, torn_dropped = 0;
  for (int k = 0; k < kBulkKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k) + ", seed " + std::to_string(Seed()));
    std::remove(progress.c_str());
    {
      WorkerProcess bulk(VEZ_TEST_WORKER, {"--clock-scale", "40"});
      // Slow writes: some kills land inside a batch's commit.
      bulk.Send("slowwrites " + std::to_string(kWriteDelayUs));
      bulk.Send("dbopen " + name + " 1 full");
      bulk.Send("bulkloop " + progress + " " + std::to_string(rng()) + " " +
                std::to_string(bulk_rows) + " Bulk " + std::to_string(kMinBatch) + " " +
                std::to_string(kMaxBatch));
      ASSERT_EQ(bulk.ReadLine(), "ok");
      ASSERT_EQ(bulk.ReadLine().substr(0, 2), "ok");
      bulk.AwaitEvent("appending");
      // Single rows, each its own commit, spread over the batches' run, so
      // that the kill lands among them.
      const std::int64_t n = 10 + rng() % 20;
      survivor->Send(insert(n) + " " + std::to_string(kMaxBulkRunUs / n));
      if (k == kBulkKills - 1) AwaitCommit(progress, bulk_rows);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % kMaxBulkRunUs));
      bulk.Kill();
      const std::string answer = survivor->ReadLine();
      ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
      data_rows += n;
    }
    // The survivor goes on after the kill, past the killed process's journal.
    survivor->Ok(insert(5));
    data_rows += 5;

    const Progress p = ReadProgress(progress, bulk_rows);
    ASSERT_GE(p.committed, bulk_rows);
    ASSERT_GE(p.pending, p.committed);
    checker->Ok("dbopen " + name + " 1 full");
    EXPECT_EQ(checker->Ok("checkrows"), std::to_string(data_rows));
    const std::int64_t found = std::stoll(checker->Ok("checkrows Bulk"));
    const PageCheck pages = CheckPages(*checker);
    checker->Ok("dbclose");
    if (found != p.committed) {
      ASSERT_EQ(found, p.pending) << "committed " << p.committed << ", pending " << p.pending;
      ++torn_kept;
    } else if (p.pending != p.committed) {
      ++torn_dropped;
    }
    bulk_rows = found;
    // Each killed process leaves at most its batch under way and its
    // reserve; the survivor holds a reserve of its own.
    const std::int64_t leaked = pages.leaked - start.leaked;
    most_leaked_by_one = std::max(most_leaked_by_one, leaked - last_leaked);
    last_leaked = leaked;
    EXPECT_LE(leaked, (k + 1) * (2 * batch_pages + kPageReserveBound) + kPageReserveBound);
  }
  EXPECT_EQ(survivor->Exit(), 0);
  checker->Ok("dbopen " + name + " 1 full");
  const PageCheck end = CheckPages(*checker);
  checker->Ok("dbclose");
  std::cout << "[kill] " << kBulkKills << " kills of a bulk appender, " << bulk_rows << " + "
            << data_rows << " rows at the end; batches under way at the kill: " << torn_kept
            << " kept whole, " << torn_dropped << " dropped whole; a batch of " << kMaxBatch
            << " rows takes " << batch_pages << " pages; pages leaked: at most "
            << most_leaked_by_one << " by one kill, " << end.leaked - start.leaked
            << " at the end\n";
  EXPECT_LE(end.leaked - start.leaked, kBulkKills * (2 * batch_pages + kPageReserveBound));
  EXPECT_GT(bulk_rows, 0);
}

}  // namespace
}  // namespace vez
