// A commit that releases more pages than one change holds (a table dropped
// whole) crashed at every step: its journal carries the old state of every
// page whose freed state it stores, so each rebuilt pair, once opened and
// recovered, holds the pages as before the commit (in use, each state as it
// was) or as after it (the ones it released free, every other one freed and
// only held, for a later sweep), never a mix.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZPageHeader.h"
#include "tests/dbengine/storage/DiskTestSupport.h"
#include "tests/dbengine/storage/crash/harness/CrashRecorder.h"
#include "tests/dbengine/storage/crash/harness/CrashReplayer.h"
#include "tests/dbengine/storage/crash/harness/CrashVictim.h"

namespace vez::test::crash {
namespace {

constexpr std::int32_t kSession = 0;

struct DropRun {
  CrashLog log;
  // The pages dropped, in the order removed, with their states before; a
  // page kept beside them.
  std::vector<std::int32_t> pages;
  std::vector<std::int32_t> states;
  std::int32_t kept = -1;
  std::vector<std::int64_t> offsets;
};

std::int32_t StoredState(const std::vector<std::uint8_t>& file, std::int64_t page_offset) {
  const std::int64_t at = page_offset + TVEZDiskPageHeaderLayout::kState;
  if (at + 4 > static_cast<std::int64_t>(file.size())) return 0;
  return GetLE<std::int32_t>(file.data() + at);
}

DropRun RecordDrop(const std::string& path) {
  DropRun run;
  RecordingFileSystem fs(path);
  TVEZDiskPageManager pm;
  pm.CreateAndOpenDatabase(path, {}, 512, 8);
  pm.SetDurability(TVEZDurability::Full);
  const int count = static_cast<int>(TVEZDiskPageManager::kReleasesPerChange) + 300;
  for (int i = 0; i < count; ++i)
    run.pages.push_back(AddPageWith(pm, static_cast<std::uint8_t>(i)));
  run.kept = AddPageWith(pm, 0x5A);
  pm.ApplyChanges(kSession);
  // A second commit leaves the pages with states of their own.
  for (int i = 0; i < count; i += 3)
    ChangePage(pm, run.pages[static_cast<std::size_t>(i)], 0x11);
  pm.ApplyChanges(kSession);
  const std::vector<std::uint8_t> before = ReadAll(path);
  for (const std::int32_t page : run.pages) {
    run.offsets.push_back(pm.GetPageOffset(page));
    run.states.push_back(StoredState(before, run.offsets.back()));
  }
  fs.Start();
  for (const std::int32_t page : run.pages)
    pm.RemovePage(kSession, page);
  fs.Mark(FileOp::Kind::kCommitApply, 1);
  pm.ApplyChanges(kSession);
  fs.Stop();
  pm.CloseDatabase();
  run.log = fs.TakeLog();
  return run;
}

struct Outcome {
  int undone = 0, done = 0, held = 0;
};

// Empty when the pair, opened, holds the pages as before or after the drop.
std::string CheckPair(const DropRun& run, const std::string& path, const PairImage& pair,
                      Outcome& outcome) {
  WriteImage(path, pair.files[static_cast<int>(TrackedFile::kDatabase)]);
  WriteImage(path + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
  try {
    TVEZDiskPageManager pm;
    const Opened o = Open(pm, path);
    if (o.repair_needed) return "repair needed";
    if (PageFill(pm, run.kept) != std::make_pair(std::uint8_t{0x5A}, true))
      return "the kept page changed";
    const std::vector<std::uint8_t> file = ReadAll(path);
    const std::size_t in_commit = TVEZDiskPageManager::kReleasesPerChange;
    bool as_before = true, as_after = true;
    int held = 0;
    std::vector<std::int32_t> referenced{run.kept};
    for (std::size_t i = 0; i < run.pages.size(); ++i) {
      const bool used = pm.FreeSpaceManager()->GetPageUsageFromPFS(run.pages[i]);
      const std::int32_t state = StoredState(file, run.offsets[i]);
      if (used) referenced.push_back(run.pages[i]);
      as_before = as_before && used && state == run.states[i];
      const bool freed = state == kFreedPageState;
      as_after = as_after && freed && (i >= in_commit || !used);
      held += used && freed;
    }
    if (as_before == as_after) return as_before ? "both before and after" : "a mix";
    const TVEZFreeSpaceReport report = pm.FreeSpaceManager()->CheckIntegrity(referenced);
    if (!report.Sound()) return "the maps are not sound";
    ++(as_before ? outcome.undone : outcome.done);
    outcome.held += held > 0;
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(DropCrashTest, ALargeReleaseIsWholeOrUndoneAfterAKillOrAPowerCut) {
  CrashScratchDir dir;
  const DropRun run = RecordDrop(dir.Path("victim.vez"));
  const std::string path = dir.Path("check.vez");
  for (const bool power_cut : {false, true}) {
    SCOPED_TRACE(power_cut ? "power cut" : "killed");
    Outcome outcome;
    int failures = 0;
    const auto visit = [&](const PairImage& pair, const CrashPoint& point) {
      const std::string wrong = CheckPair(run, path, pair, outcome);
      if (!wrong.empty() && ++failures <= 5) ADD_FAILURE() << point.Describe() << ": " << wrong;
    };
    const std::int64_t pairs =
        power_cut ? ReplayPowerCut(run.log, {}, visit) : ReplayKilledProcess(run.log, {}, visit);
    RecordProperty(power_cut ? "power cut pairs" : "killed pairs", static_cast<int>(pairs));
    EXPECT_EQ(failures, 0);
    EXPECT_GT(outcome.undone, 0);
    EXPECT_GT(outcome.done, 0);
    // Some pairs hold pages freed by the commit that no release after it
    // reached.
    EXPECT_GT(outcome.held, 0);
  }
}

// The drop killed one call before its database sync (every write of its
// commit issued, none synced), then an open that finds it finished and keeps
// it: a power cut anywhere in that open (at every sync, random subsets of the
// unsynced sectors of both processes) leaves the pages as before or after the
// drop, never a mix.
TEST(DropCrashTest, APowerCutInTheOpenThatKeepsAKilledDropLeavesNoMix) {
  CrashScratchDir dir;
  const DropRun run = RecordDrop(dir.Path("victim.vez"));
  const std::vector<std::size_t> syncs = CommitDatabaseSyncs(run.log);
  ASSERT_FALSE(syncs.empty());
  const std::size_t killed_at = syncs.front();
  const std::string opened = dir.Path("open.vez");
  const PairImage killed = PairBefore(run.log, killed_at);
  WriteImage(opened, killed.files[static_cast<int>(TrackedFile::kDatabase)]);
  WriteImage(opened + "-journal", killed.files[static_cast<int>(TrackedFile::kJournal)]);
  CrashLog open_log;
  {
    RecordingFileSystem fs(opened);
    fs.Start();
    TVEZDiskPageManager pm;
    Open(pm, opened);
    EXPECT_EQ(pm.FinishedJournalsSeen(), 1) << "the open did not keep the drop";
    pm.CloseDatabase();
    fs.Stop();
    open_log = fs.TakeLog();
  }
  const std::string path = dir.Path("check.vez");
  Outcome outcome;
  int failures = 0, pairs = 0;
  ReplayOptions options;
  options.subsets_per_cut = 16;
  ReplayPowerCut(JoinLogs(run.log, killed_at, open_log), options,
                 [&](const PairImage& pair, const CrashPoint& point) {
                   if (point.op_index < killed_at) return;
                   ++pairs;
                   const std::string wrong = CheckPair(run, path, pair, outcome);
                   if (!wrong.empty() && ++failures <= 5)
                     ADD_FAILURE() << point.Describe() << ": " << wrong;
                 });
  RecordProperty("pairs", pairs);
  EXPECT_GT(pairs, 0);
  EXPECT_EQ(failures, 0) << "of " << pairs;
}

}  // namespace
}  // namespace vez::test::crash
