// The database's truncation cuts the pages after its last used one: the
// header that counts only the pages left is written first, then the file is
// cut. Replayed under the crash harness (a killed process at every prefix and
// torn write, power cuts before every sync and at the end), every rebuilt
// file must open without a repair and hold every row, in stored and in index
// order, and take a new row under the next id.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/storage/VEZDBFileFormat.h"
#include "platform/core/Variant.h"
#include "tests/dbengine/api/crash/TableCrashChecks.h"
#include "tests/dbengine/storage/crash/harness/CrashRecorder.h"
#include "tests/dbengine/storage/crash/harness/CrashReplayer.h"
#include "tests/dbengine/storage/crash/harness/CrashVictim.h"

namespace vez::test::crash {
namespace {

using platform::Variant;

constexpr int kRows = 300;
constexpr std::int32_t kFreeAtEnd = 5;

struct Outcome {
  std::int64_t pairs = 0;
  std::int64_t failures = 0;
  std::int64_t cut = 0;
  std::vector<std::string> messages;
  std::string Summary() const {
    return std::to_string(pairs) + " pairs, " + std::to_string(failures) + " failures (" +
           std::to_string(cut) + " with the pages cut)";
  }
};

class TruncateCrash {
 public:
  explicit TruncateCrash(TVEZDurability durability)
      : durability_(durability), path_(dir_.Path("victim.vez")), check_(dir_.Path("check.vez")) {}

  CrashLog Run() {
    FinalizeSessionLayer();
    {
      auto db = MakeDb("Victim", path_, TVEZDurability::Off);
      db->CreateDatabase();
      CreateReadings("Victim", kRows);
    }
    FinalizeSessionLayer();
    // Pages a growth took and nothing used since: zeros after the last used
    // page, counted by the header.
    FileImage image = ReadImage(path_);
    TVEZDBHeader header = TVEZDBHeader::Decode(image.bytes.data());
    const std::int32_t free_now = header.TotalPageCount - 1 - header.LastUsedPageNo;
    EXPECT_LE(free_now, kFreeAtEnd);
    header.TotalPageCount += kFreeAtEnd - free_now;
    header.Encode(image.bytes.data());
    page_size_ = header.PageSize;
    image.bytes.resize(image.bytes.size() +
                       static_cast<std::size_t>((kFreeAtEnd - free_now) * page_size_));
    WriteImage(path_, image);
    before_size_ = static_cast<std::int64_t>(image.bytes.size());
    RecordingFileSystem fs(path_);
    fs.Start();
    {
      auto db = MakeDb("Victim", path_, durability_);
      db->TruncateDatabase();
    }
    FinalizeSessionLayer();
    fs.Stop();
    EXPECT_EQ(static_cast<std::int64_t>(ReadImage(path_).bytes.size()),
              before_size_ - kFreeAtEnd * page_size_);
    return fs.TakeLog();
  }

  void Check(const PairImage& pair, const CrashPoint& point, Outcome& outcome) {
    ++outcome.pairs;
    const FileImage& db_image = pair.files[static_cast<int>(TrackedFile::kDatabase)];
    WriteImage(check_, db_image);
    WriteImage(check_ + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
    std::string failure;
    try {
      FinalizeSessionLayer();
      auto db = MakeDb("Check", check_, durability_);
      failure = CheckReadings(*db, ExpectedReadings(kRows));
      if (failure.empty()) {
        TVEZTable t;
        t.SetDatabaseName("Check");
        t.SetTableName("Data");
        t.SetIndexName("Primary");
        t.Open();
        t.AppendRecord({Variant::Null(), Variant::FromString("after")});
        if (!t.FindKey({Variant::FromInteger(kRows + 1)}) ||
            t.FieldByName("Name").AsString() != "after")
          failure = "a row added afterwards does not get the next id";
        t.Close();
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    FinalizeAfterCheck();
    if (!failure.empty()) {
      NoteFailure(outcome, point, failure);
      return;
    }
    if (static_cast<std::int64_t>(db_image.bytes.size()) < before_size_) ++outcome.cut;
  }

 private:
  CrashScratchDir dir_;
  TVEZDurability durability_;
  std::string path_;
  std::string check_;
  std::int64_t before_size_ = 0;
  std::int64_t page_size_ = 0;
};

TEST(TruncateCrashTest, EveryStateOfACutOpensWithItsRows) {
  struct Case {
    const char* name;
    TVEZDurability durability;
    bool killed;
  };
  const Case cases[] = {
      {"durability full, power cut", TVEZDurability::Full, false},
      {"durability full, killed", TVEZDurability::Full, true},
      {"durability normal, killed", TVEZDurability::Normal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TruncateCrash scenario(c.durability);
    const CrashLog log = scenario.Run();
    ASSERT_FALSE(log.ops.empty());
    ReplayOptions options;
    options.max_cuts_per_write = 2 * CrashScale();
    options.subsets_per_cut = 8 * CrashScale();
    options.seed = 13;
    const Outcome outcome = ReplayAndReport<Outcome>(log, scenario, options, c.killed,
                                                     std::string("truncate, ") + c.name);
    EXPECT_EQ(outcome.failures, 0) << outcome.Summary();
    EXPECT_GT(outcome.cut, 0);
  }
}

}  // namespace
}  // namespace vez::test::crash
