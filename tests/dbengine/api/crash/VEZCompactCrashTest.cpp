// An in-place compaction builds "<file>.tmp", syncs it, renames it over the
// file and syncs the folder. Replayed under the crash harness (killed
// process at every prefix and torn write, power cuts before every sync and
// around the rename), the name must hold the old file or the new one byte
// for byte, and either must open without a repair with every row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"
#include "tests/dbengine/api/crash/TableCrashChecks.h"
#include "tests/dbengine/storage/crash/harness/CrashRecorder.h"
#include "tests/dbengine/storage/crash/harness/CrashReplayer.h"
#include "tests/dbengine/storage/crash/harness/CrashVictim.h"

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the scenario uses 60 rows instead of 400 (see RunScenario), which
// shortens every replayed open and read.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace vez::test::crash {
namespace {

using Row = IdNameRow;

// The rows Run leaves after deleting every ID divisible by 4: for n = 8 that is IDs 1, 2, 3, 5, 6
// and 7, each named "reading <id>".
std::vector<Row> Expected(int n) {
  std::vector<Row> rows;
  for (int i = 1; i <= n; ++i)
    if (i % 4 != 0) rows.emplace_back(i, "reading " + std::to_string(i));
  return rows;
}

// Each passing pair counts as old_file or new_file by its bytes; failures are counted, and
// NoteFailure keeps at most five messages for the report.
struct Outcome {
  std::int64_t pairs = 0;
  std::int64_t failures = 0;
  std::int64_t old_file = 0;
  std::int64_t new_file = 0;
  std::vector<std::string> messages;
  std::string Summary() const {
    return std::to_string(pairs) + " pairs, " + std::to_string(failures) + " failures (" +
           std::to_string(old_file) + " old file, " + std::to_string(new_file) + " new file)";
  }
};

class CompactCrash {
 public:
  CompactCrash(TVEZDurability durability, int rows)
      : durability_(durability),
        rows_(rows),
        path_(dir_.Path("victim.vez")),
        check_(dir_.Path("check.vez")) {}

  // The file is built and thinned with durability Off and outside the recorder, so the log holds
  // only the compaction; old_ and new_ are the byte images on either side of it.
  CrashLog Run() {
    FinalizeSessionLayer();
    {
      auto db = MakeDb("Victim", path_, TVEZDurability::Off);
      db->CreateDatabase();
      CreateReadings("Victim", rows_);
      // Deleted rows leave room for the compaction to reclaim.
      TVEZTable t;
      t.SetDatabaseName("Victim");
      t.SetTableName("Data");
      t.Open();
      t.First();
      // Delete leaves the cursor on the following row, so Next runs only after a kept row;
      // stepping after a delete as well would skip the row that follows each deleted one.
      while (!t.Eof()) {
        if (t.FieldByName("ID").AsInteger() % 4 == 0) {
          t.Delete();
        } else {
          t.Next();
        }
      }
      t.Close();
    }
    FinalizeSessionLayer();
    old_ = ReadImage(path_);
    CrashLog log;
    {
      RecordingFileSystem fs(path_);
      fs.Start();
      {
        auto db = MakeDb("Victim", path_, durability_);
        EXPECT_TRUE(db->CompactDatabase());
      }
      FinalizeSessionLayer();
      fs.Stop();
      log = fs.TakeLog();
    }
    new_ = ReadImage(path_);
    // Equal images would make every crash point count as both files, so the compaction must change
    // the bytes.
    EXPECT_NE(old_.bytes, new_.bytes);
    return log;
  }

  void Check(const PairImage& pair, const CrashPoint& point, Outcome& outcome) {
    ++outcome.pairs;
    const FileImage& db_image = pair.files[static_cast<int>(TrackedFile::kDatabase)];
    std::string failure;
    // A missing file at the name matches neither image, even when a snapshot's bytes are empty.
    const bool is_old = db_image.exists && db_image.bytes == old_.bytes;
    const bool is_new = db_image.exists && db_image.bytes == new_.bytes;
    if (!is_old && !is_new) failure = "the name holds neither file";
    // Only a byte-for-byte match is opened; CheckReadings then requires an open without a repair
    // and the expected rows in stored and Primary order.
    if (failure.empty()) {
      WriteImage(check_, db_image);
      WriteImage(check_ + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
      try {
        FinalizeSessionLayer();
        auto db = MakeDb("Check", check_, durability_);
        failure = CheckReadings(*db, Expected(rows_));
      } catch (const std::exception& e) {
        failure = e.what();
      }
      FinalizeAfterCheck();
    }
    if (!failure.empty()) {
      NoteFailure(outcome, point, failure);
      return;
    }
    // A pair equal to both images cannot reach here, since Run expects them to differ.
    ++(is_new ? outcome.new_file : outcome.old_file);
  }

 private:
  CrashScratchDir dir_;
  TVEZDurability durability_;
  int rows_;
  std::string path_;
  std::string check_;
  FileImage old_;
  FileImage new_;
};

void RunScenario(TVEZDurability durability, bool killed, const char* label) {
  const int rows = kSanitized ? 60 : 400;
  CompactCrash scenario(durability, rows);
  const CrashLog log = scenario.Run();
  ASSERT_FALSE(::testing::Test::HasFailure());
  ReplayOptions options;
  // Fixed counts and seed 11 are used here, not CrashScale().
  options.max_cuts_per_write = 2;
  options.subsets_per_cut = 4;
  options.seed = 11;
  const Outcome outcome = ReplayAndReport<Outcome>(log, scenario, options, killed,
                                                   std::string("compact in place, ") + label);
  EXPECT_EQ(log.CountOf(FileOp::Kind::kReplace), 1);
  EXPECT_EQ(outcome.failures, 0) << outcome.Summary();
  // Both counts must be non-zero, so the replay must reach states on both sides of the rename.
  EXPECT_GT(outcome.old_file, 0);
  EXPECT_GT(outcome.new_file, 0);
}

TEST(CompactCrashTest, FullDurabilityKilledProcess) {
  RunScenario(TVEZDurability::Full, true, "durability full, killed");
}

TEST(CompactCrashTest, FullDurabilityPowerCut) {
  RunScenario(TVEZDurability::Full, false, "durability full, power cut");
}

TEST(CompactCrashTest, NormalDurabilityPowerCut) {
  RunScenario(TVEZDurability::Normal, false, "durability normal, power cut");
}

}  // namespace
}  // namespace vez::test::crash
