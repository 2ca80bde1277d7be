// The page reserve of the disk page manager: a bulk change takes its pages in
// runs (one journaled change each) and its commit fills the reserve for the
// next change without a sync of its own; no page is handed out twice, even
// with two managers sharing the file; the reserve is held, never leaked, and
// goes back to the maps at the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "platform/core/Random.h"
#include "tests/dbengine/storage/DiskTestSupport.h"

namespace vez {
namespace {

using test::AddPageWith;
using test::FaultFileSystem;
using test::MakeDatabase;
using test::Open;
using test::ScratchDir;

constexpr std::int32_t kSession = 0;

std::vector<std::int32_t> AddPages(TVEZDiskPageManager& pm, int count) {
  std::vector<std::int32_t> pages;
  for (int i = 0; i < count; ++i)
    pages.push_back(AddPageWith(pm, static_cast<std::uint8_t>(i)));
  return pages;
}

// A new empty file opened at full durability, its file calls counted.
class VEZDiskPageReserveFileTest : public ::testing::Test {
 protected:
  VEZDiskPageReserveFileTest() {
    MakeDatabase(name, 0);
    Open(pm, name);
    pm.SetDurability(TVEZDurability::Full);
  }

  ScratchDir dir;
  const std::string name = dir.Path("reserve.vez");
  FaultFileSystem fs;
  platform::ScopedFileSystem scope{fs};
  TVEZDiskPageManager pm;
};

TEST_F(VEZDiskPageReserveFileTest, BulkChangesTakeTheirPagesWithoutASyncEach) {
  // The first bulk change ramps up: a few single pages, then doubling runs
  // (one page a change, two syncs each, cost 1,200 syncs here).
  fs.plan = {};
  std::vector<std::int32_t> committed = AddPages(pm, 600);
  EXPECT_LE(fs.plan.syncs, 2 * 16);
  fs.plan = {};
  pm.ApplyChanges(kSession);
  // The journal and the file: filling the reserve costs no sync.
  EXPECT_EQ(fs.plan.syncs, 2);
  EXPECT_FALSE(pm.ReservedPages().empty());
  // The next change like it takes at most one run.
  for (int round = 0; round < 3; ++round) {
    fs.plan = {};
    const std::vector<std::int32_t> more = AddPages(pm, 600);
    EXPECT_LE(fs.plan.syncs, 2) << "round " << round;
    pm.ApplyChanges(kSession);
    committed.insert(committed.end(), more.begin(), more.end());
  }
  EXPECT_EQ(std::set<std::int32_t>(committed.begin(), committed.end()).size(), committed.size());
  TVEZFreeSpaceReport report = pm.FreeSpaceManager()->CheckIntegrity(committed);
  EXPECT_TRUE(report.Sound());
  EXPECT_TRUE(report.Leaked.empty()) << report.Leaked.size() << " pages leaked";

  // The close gives the reserve back.
  pm.CloseDatabase();
  Open(pm, name);
  report = pm.FreeSpaceManager()->CheckIntegrity(committed);
  EXPECT_TRUE(report.Sound());
  EXPECT_TRUE(report.Leaked.empty()) << report.Leaked.size() << " pages leaked";
}

TEST_F(VEZDiskPageReserveFileTest, AChangeAnnouncedAsBulkSkipsTheSinglePages) {
  pm.ExpectBulkChange();
  fs.plan = {};
  std::vector<std::int32_t> committed = AddPages(pm, 600);
  // Runs of 32, 32, 64, 128, 256 and 512 pages: six changes of two syncs,
  // where the ramp of single pages takes eight more.
  EXPECT_LE(fs.plan.syncs, 2 * 6);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(std::set<std::int32_t>(committed.begin(), committed.end()).size(), committed.size());
  const TVEZFreeSpaceReport report = pm.FreeSpaceManager()->CheckIntegrity(committed);
  EXPECT_TRUE(report.Sound());
  EXPECT_TRUE(report.Leaked.empty()) << report.Leaked.size() << " pages leaked";
}

TEST(VEZDiskPageReserveTest, TwoManagersSharingTheFileNeverHandOutAPageTwice) {
  ScratchDir dir;
  const std::string name = dir.Path("two.vez");
  MakeDatabase(name, 0);
  TVEZDiskPageManager a, b;
  Open(a, name);
  Open(b, name);
  TVEZDiskPageManager* const managers[] = {&a, &b};
  // Per manager: its committed pages and the pages of its change under way.
  std::vector<std::int32_t> committed[2], pending[2];
  platform::SeededRandom random(77);
  platform::ScopedRandom random_scope(random);
  for (int step = 0; step < 60; ++step) {
    const int m = static_cast<int>(platform::Random(2));
    TVEZDiskPageManager& pm = *managers[m];
    const int action = static_cast<int>(platform::Random(6));
    if (action == 0) {
      pm.CancelChanges(kSession);
      pending[m].clear();
    } else if (action <= 2) {
      pm.ApplyChanges(kSession);
      committed[m].insert(committed[m].end(), pending[m].begin(), pending[m].end());
      pending[m].clear();
    } else {
      const std::vector<std::int32_t> added =
          AddPages(pm, 1 + static_cast<int>(platform::Random(150)));
      pending[m].insert(pending[m].end(), added.begin(), added.end());
    }
    // Every page in use or in hand belongs to one owner, and no reserve
    // holds one of them.
    std::vector<std::int32_t> held;
    for (int i = 0; i < 2; ++i) {
      held.insert(held.end(), committed[i].begin(), committed[i].end());
      held.insert(held.end(), pending[i].begin(), pending[i].end());
      held.insert(held.end(), managers[i]->ReservedPages().begin(),
                  managers[i]->ReservedPages().end());
    }
    ASSERT_EQ(std::set<std::int32_t>(held.begin(), held.end()).size(), held.size())
        << "step " << step;
  }
  for (int m = 0; m < 2; ++m) {
    managers[m]->ApplyChanges(kSession);
    committed[m].insert(committed[m].end(), pending[m].begin(), pending[m].end());
  }
  b.CloseDatabase();
  std::vector<std::int32_t> all = committed[0];
  all.insert(all.end(), committed[1].begin(), committed[1].end());
  const TVEZFreeSpaceReport report = a.FreeSpaceManager()->CheckIntegrity(all);
  EXPECT_TRUE(report.Sound());
  EXPECT_TRUE(report.Leaked.empty()) << report.Leaked.size() << " pages leaked";
}

TEST_F(VEZDiskPageReserveFileTest, PagesAFailedCommitWroteGoBackToTheMapsAtTheCancel) {
  const std::vector<std::int32_t> kept = AddPages(pm, 100);
  pm.ApplyChanges(kSession);
  const std::vector<std::int32_t> lost = AddPages(pm, 100);
  // The file's sync after the commit's writes fails: the commit is undone
  // from its journal, and the reserve keeps nothing its commit took.
  const std::vector<std::int32_t> reserve_before = pm.ReservedPages();
  fs.plan = {};
  fs.plan.only_kind = true;
  fs.plan.kind = test::FaultPlan::Op::kSync;
  fs.plan.fail_at = 1;
  EXPECT_ANY_THROW(pm.ApplyChanges(kSession));
  EXPECT_EQ(pm.ReservedPages(), reserve_before);
  fs.plan = {};
  pm.CancelChanges(kSession);
  for (const std::int32_t page : lost) {
    EXPECT_FALSE(pm.FreeSpaceManager()->GetPageUsageFromPFS(page)) << page;
    EXPECT_EQ(std::count(pm.ReservedPages().begin(), pm.ReservedPages().end(), page), 0) << page;
  }
  const TVEZFreeSpaceReport report = pm.FreeSpaceManager()->CheckIntegrity(kept);
  EXPECT_TRUE(report.Sound());
  EXPECT_TRUE(report.Leaked.empty()) << report.Leaked.size() << " pages leaked";
}

}  // namespace
}  // namespace vez
