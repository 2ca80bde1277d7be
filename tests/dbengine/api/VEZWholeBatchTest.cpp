// A batch that goes whole (a table rebuild's row copy): its rows keep no undo
// of their own and its counters are written once, at its commit. Another
// session reading in the middle neither sees the batch nor loses any of it,
// and a row that fails drops the whole batch.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZSession.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "tests/dbengine/api/LocalCursorTestSupport.h"
#include "tests/dbengine/api/SessionTestSupport.h"

namespace vez::test {
namespace {

class WholeBatchTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    file_ = Path("whole.vez");
    CreateDatabaseFile(file_);
    // Two connections of one session component share the file's tables in
    // memory, each with its own engine session.
    one_ = std::make_unique<TVEZSession>();
    one_->SetSessionName("One");
    a_ = MakeDatabase("Log", file_, one_.get());
    b_ = MakeDatabase("Log2", file_, one_.get());
    for (TVEZDatabase* d : {a_.get(), b_.get()}) {
      d->SetMultiUser(true);
      d->Open();
    }
    CreateRunsTable(LocalHandle(*a_));
    ua_ = std::make_unique<TCursorUser>(LocalHandle(*a_), "Runs");
    ub_ = std::make_unique<TCursorUser>(LocalHandle(*b_), "Runs");
    ua_->Open();
    ub_->Open();
    ASSERT_EQ(ub_->Insert({0, 1, "committed 1", 1.0}), cecOK);
    ASSERT_EQ(ub_->Insert({0, 1, "committed 2", 2.0}), cecOK);
  }
  void TearDown() override {
    uc_.reset();
    c_.reset();
    CloseAll();
    SessionLayerTest::TearDown();
  }
  void CloseAll() {
    ua_.reset();
    ub_.reset();
    a_.reset();
    b_.reset();
    one_.reset();
  }
  // As a new process finds the file: uc_ reads Runs.
  void Reopen() {
    CloseAll();
    FinalizeSessionLayer();
    c_ = MakeDatabase("Log", file_);
    c_->SetMultiUser(true);
    c_->Open();
    uc_ = std::make_unique<TCursorUser>(LocalHandle(*c_), "Runs");
    uc_->Open();
  }

  void BeginWholeBatch() {
    ua_->c.UndoWholeBatch = true;
    ua_->c.BeginBatchUpdate();
    ASSERT_TRUE(ua_->c.InBatchUpdate);
  }
  void InsertRows(int from, int count) {
    for (int i = from; i < from + count; ++i)
      ASSERT_EQ(ua_->Insert({0, i, "batch " + std::to_string(i), i * 0.5}), cecOK) << i;
  }
  std::int32_t DirtyPagesOfOne() const {
    const auto* dirty =
        DiskData(*a_).DiskPageManager()->SessionDirtyPages(TVEZTableData::SessionIDOf(&ua_->c));
    return dirty == nullptr ? 0 : dirty->Count();
  }
  static std::set<std::int64_t> Ids(const std::vector<TRun>& rows) {
    std::set<std::int64_t> ids;
    for (const TRun& r : rows)
      ids.insert(r.id);
    return ids;
  }

  std::string file_;
  std::unique_ptr<TVEZSession> one_;
  std::unique_ptr<TVEZDatabase> a_, b_, c_;
  std::unique_ptr<TCursorUser> ua_, ub_, uc_;
};

TEST_F(WholeBatchTest, AnotherSessionsReadsNeitherSeeNorLoseTheBatch) {
  ASSERT_EQ(ua_->c.TableData(), ub_->c.TableData());
  ASSERT_NE(TVEZTableData::SessionIDOf(&ua_->c), TVEZTableData::SessionIDOf(&ub_->c));
  BeginWholeBatch();
  InsertRows(100, 300);
  // The other session loads the counters from the file: the batch's must not be
  // overwritten by the committed ones.
  EXPECT_EQ(ub_->All().size(), 2u);
  EXPECT_EQ(ub_->c.GetRecordCount(), 2);
  InsertRows(400, 300);
  EXPECT_EQ(ub_->All().size(), 2u);
  ua_->c.EndBatchUpdate();
  ua_->c.UndoWholeBatch = false;

  const std::vector<TRun> rows = ub_->All();
  ASSERT_EQ(rows.size(), 602u);
  EXPECT_EQ(ub_->c.GetRecordCount(), 602);
  // Every row got its own autoincrement value, none handed out twice.
  const std::set<std::int64_t> ids = Ids(rows);
  EXPECT_EQ(ids.size(), 602u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 602);
  Reopen();
  TCursorUser& uc = *uc_;
  EXPECT_EQ(uc.c.GetRecordCount(), 602);
  EXPECT_EQ(uc.Insert({0, 9, "after", 9.0}), cecOK);
  EXPECT_EQ(uc.Get().id, 603);
}

TEST_F(WholeBatchTest, TheBatchsCommitWritesItsCounters) {
  BeginWholeBatch();
  InsertRows(100, 250);
  ua_->c.EndBatchUpdate();
  ua_->c.UndoWholeBatch = false;
  Reopen();
  TCursorUser& uc = *uc_;
  EXPECT_EQ(uc.c.GetRecordCount(), 252);
  EXPECT_EQ(uc.All().size(), 252u);
  ASSERT_EQ(uc.Insert({0, 9, "after", 9.0}), cecOK);
  EXPECT_EQ(uc.Get().id, 253);
}

// Another table's commit in the session writes every page the session
// changed, the batch's too: their counters go with them.
TEST_F(WholeBatchTest, ACommitOfAnotherTableWritesTheBatchsCountersWithItsRows) {
  CreateRunsTable(LocalHandle(*a_), "Other");
  auto other = std::make_unique<TCursorUser>(LocalHandle(*a_), "Other");
  other->Open();
  // One database component, so one engine session for both cursors.
  ASSERT_EQ(TVEZTableData::SessionIDOf(&other->c), TVEZTableData::SessionIDOf(&ua_->c));
  BeginWholeBatch();
  InsertRows(100, 120);
  ASSERT_EQ(other->Insert({0, 1, "other", 1.0}), cecOK);
  // The process ends before the batch's own commit.
  ua_->c.UndoWholeBatch = false;
  ua_->c.InBatchUpdate = false;
  other.reset();
  Reopen();
  TCursorUser& uc = *uc_;
  const std::int64_t rows = static_cast<std::int64_t>(uc.All().size());
  EXPECT_EQ(uc.c.GetRecordCount(), rows);
  ASSERT_EQ(uc.Insert({0, 9, "after", 9.0}), cecOK);
  EXPECT_EQ(uc.Get().id, rows + 1);
}

TEST_F(WholeBatchTest, AFailedRowDropsTheWholeBatch) {
  BeginWholeBatch();
  InsertRows(100, 200);
  ASSERT_GT(DirtyPagesOfOne(), 0);
  // TrialID is NOT NULL.
  EXPECT_EQ(ua_->Insert({0, 0, "refused", 0.0}, true), cecErrorMessage);
  // Nothing of the batch stays in the session, and the counters are the
  // committed ones again.
  EXPECT_EQ(DirtyPagesOfOne(), 0);
  EXPECT_EQ(ua_->c.GetRecordCount(), 2);
  ua_->c.EndBatchUpdate();
  ua_->c.UndoWholeBatch = false;
  EXPECT_EQ(ub_->All().size(), 2u);
  // The next row continues from the committed autoincrement value.
  ASSERT_EQ(ua_->Insert({0, 5, "next", 5.0}), cecOK);
  const std::vector<TRun> rows = ub_->All();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Ids(rows), (std::set<std::int64_t>{1, 2, 3}));
}

}  // namespace
}  // namespace vez::test
