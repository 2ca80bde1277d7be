// The log's upgrade of an older file (Data without its newest column, IsError)
// killed at every write: the crash harness records the adapter's start on
// such a file, rebuilds the file and its journal as of every prefix and torn
// write, and starts the adapter on each. Every start must show every reading
// the older file held, with the Data table upgraded and no old copy left.
// And when another program keeps the file open so the cut-short upgrade
// cannot be put back, the start refuses instead of showing an empty log;
// when the engine fails at putting it back, the refusal says why. An upgrade
// the user stops in its wait window says so and leaves the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/acquisition/DataValue.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTableCopy.h"
#include "dbengine/foundation/VEZTypes.h"
#include "tests/app/storage/LogDatabaseTestSupport.h"
#include "tests/common/ScriptedEngineUi.h"
#include "tests/dbengine/storage/crash/harness/CrashRecorder.h"
#include "tests/dbengine/storage/crash/harness/CrashReplayer.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr int kReadings = 40;
#else
constexpr int kReadings = 200;
#endif

namespace rvx::test {
namespace {

namespace crash = vez::test::crash;

class UpgradeCrashTest : public LogDatabaseTest {
 protected:
  // A current log with kReadings readings of one measurement, then Data
  // without IsError, as an older program left it.
  void MakeOlderLog() {
    measurement_id_ = LogDatabaseTest::MakeOlderLog(kReadings, 1 / 86400.0);
    EngineFile file(LogPath());
    const std::vector<std::string> columns = file.Columns("Data");
    ASSERT_EQ(std::count(columns.begin(), columns.end(), "IsError:Boolean:0:-"), 0);
  }

  // The readings as the program shows them, by the adapter's own read.
  std::vector<double> Shown(TDM_System& log) const { return ShownPower(log, measurement_id_); }

  static std::vector<double> Expected() {
    std::vector<double> values;
    for (int i = 0; i < kReadings; ++i)
      values.push_back(1000 + i);
    return values;
  }

  int measurement_id_ = 0;
};

TEST_F(UpgradeCrashTest, KilledAtEveryWriteTheNextStartShowsEveryReading) {
  MakeOlderLog();
  vez::FinalizeSessionLayer();
  crash::CrashLog recorded;
  {
    crash::RecordingFileSystem fs(LogPath());
    fs.Start();
    { auto log = OpenLog(); }
    vez::FinalizeSessionLayer();
    fs.Stop();
    recorded = fs.TakeLog();
  }
  crash::ReplayOptions options;
  options.max_cuts_per_write = 2;
  options.seed = 11;
  std::int64_t pairs = 0;
  std::int64_t failures = 0;
  crash::ReplayKilledProcess(
      recorded, options, [&](const crash::PairImage& pair, const crash::CrashPoint& point) {
        ++pairs;
        crash::WriteImage(LogPath(), pair.files[static_cast<int>(crash::TrackedFile::kDatabase)]);
        crash::WriteImage(LogPath() + "-journal",
                          pair.files[static_cast<int>(crash::TrackedFile::kJournal)]);
        std::string failure;
        try {
          // Without syncs: the checks are many, and what they write is not kept.
          auto log = std::make_unique<TDM_System>(kLogFileName, box_, vez::TVEZDurability::Normal);
          if (!vez::RestructureLeftoverTables(log->Database()).empty())
            failure = "an old copy is left";
          else if (Shown(*log) != Expected())
            failure = "the log shows " + std::to_string(Shown(*log).size()) + " readings";
          log.reset();
          if (failure.empty()) {
            EngineFile file(LogPath());
            const std::vector<std::string> columns = file.Columns("Data");
            if (columns.empty() || columns.back() != "IsError:Boolean:0:-")
              failure = "Data is not upgraded";
          }
        } catch (const std::exception& e) {
          failure = e.what();
        }
        vez::FinalizeSessionLayer();
        if (!failure.empty() && ++failures <= 5)
          ADD_FAILURE() << point.Describe() << ": " << failure;
      });
  std::cout << "[upgrade of an older log, killed] " << recorded.ops.size() << " file operations, "
            << pairs << " pairs, " << failures << " failures\n";
  EXPECT_GT(pairs, 50);
  EXPECT_EQ(failures, 0);
}

TEST_F(UpgradeCrashTest, OldCopyThatCannotBePutBackStopsTheStart) {
  MakeOlderLog();
  const std::string old = vez::MakeUniqueName("OLD_Data_");
  {
    // Another program has the file open while the upgrade's old copy is
    // there and Data is not.
    EngineFile other(LogPath());
    vez::TVEZTable& system = other.Table("System");
    system.Open();
    other.Table("Data").RenameTable(old);
    try {
      auto log = OpenLog();
      ADD_FAILURE() << "the start went on";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(old), std::string::npos) << e.what();
    }
    EXPECT_FALSE(other.Db().TableExists("Data"));
    system.Close();
  }
  vez::FinalizeSessionLayer();
  // Alone on the file, the next start puts Data back and upgrades it.
  auto log = OpenLog();
  EXPECT_TRUE(vez::RestructureLeftoverTables(log->Database()).empty());
  EXPECT_EQ(Shown(*log), Expected());
}

// Notes the offsets read from one file while recording, and fails reads
// there at the refused offsets (EIO).
class FileReads : public platform::FileSystemWrapper {
 public:
  explicit FileReads(std::string path)
      : FileSystemWrapper(platform::PosixFileSystem()), path_(std::move(path)) {}
  bool recording = false;
  std::set<std::int64_t> read;
  std::set<std::int64_t> refused;
  int failures = 0;

  std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::FileAccess access,
                                           platform::FileShare share) override {
    std::unique_ptr<platform::File> file = FileSystemWrapper::OpenFile(path, access, share);
    if (path != path_) return file;
    return std::make_unique<Watched>(std::move(file), *this);
  }

 private:
  class Watched : public platform::FileWrapper {
   public:
    Watched(std::unique_ptr<platform::File> target, FileReads& fs)
        : FileWrapper(std::move(target)), fs_(fs) {}
    void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
      Check(offset);
      FileWrapper::ReadAt(offset, buffer, count);
    }
    std::size_t ReadPartialAt(std::int64_t offset, void* buffer, std::size_t count) override {
      Check(offset);
      return FileWrapper::ReadPartialAt(offset, buffer, count);
    }

   private:
    void Check(std::int64_t offset) {
      if (fs_.recording) fs_.read.insert(offset);
      if (fs_.refused.count(offset) != 0) {
        ++fs_.failures;
        throw platform::EOSError(EIO, "read " + Path());
      }
    }
    FileReads& fs_;
  };
  std::string path_;
};

TEST_F(UpgradeCrashTest, OldCopyTheEngineCannotPutBackStopsTheStartWithItsError) {
  MakeOlderLog();
  vez::FinalizeSessionLayer();
  FileReads fs(LogPath());
  {
    // The parts of the file only Data's own open reads.
    platform::ScopedFileSystem installed(fs);
    EngineFile file(LogPath());
    file.Db().Open();
    const std::set<std::int64_t> opening = fs.read;
    fs.read.clear();
    fs.recording = true;
    vez::TVEZTable& data = file.Table("Data");
    data.Open();
    data.Close();
    fs.recording = false;
    for (const std::int64_t offset : fs.read)
      if (opening.count(offset) == 0) fs.refused.insert(offset);
  }
  vez::FinalizeSessionLayer();
  ASSERT_FALSE(fs.refused.empty());
  const std::string old = vez::MakeUniqueName("OLD_Data_");
  {
    EngineFile file(LogPath());
    file.Table("Data").RenameTable(old);
  }
  vez::FinalizeSessionLayer();
  {
    // Alone on the file, but the old copy cannot be read: it cannot take
    // its name back.
    platform::ScopedFileSystem installed(fs);
    try {
      auto log = OpenLog();
      ADD_FAILURE() << "the start went on";
    } catch (const std::exception& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(old), std::string::npos) << message;
      EXPECT_NE(message.find("could not put back in order: Data: "), std::string::npos) << message;
      EXPECT_NE(message.find("Input/output error"), std::string::npos) << message;
      EXPECT_EQ(message.find("Close every other program"), std::string::npos) << message;
    }
    EXPECT_GT(fs.failures, 0);
    vez::FinalizeSessionLayer();
  }
  auto log = OpenLog();
  EXPECT_TRUE(vez::RestructureLeftoverTables(log->Database()).empty());
  EXPECT_EQ(Shown(*log), Expected());
}

// Several old copies an earlier version left beside a table: the engine
// cannot tell which holds the rows, so a restart alone never clears them;
// the message says the copies were kept and what the user does then.
TEST_F(UpgradeCrashTest, OldCopiesNoOpenCanSettleStopTheStartAndSayWhatToDo) {
  MakeOlderLog();
  vez::FinalizeSessionLayer();
  std::vector<std::string> copies;
  {
    EngineFile file(LogPath());
    // Held open, so the file is not settled between the two copies.
    vez::TVEZTable& held = file.Table("System");
    held.Open();
    for (int i = 0; i < 2; ++i) {
      copies.push_back(vez::MakeUniqueName("OLD_Data_"));
      file.Table("Data").CopyTable(copies.back(), "", "");
    }
    held.Close();
  }
  vez::FinalizeSessionLayer();
  for (int start = 0; start < 2; ++start) {
    try {
      auto log = OpenLog();
      ADD_FAILURE() << "the start went on";
    } catch (const std::exception& e) {
      const std::string message = e.what();
      for (const std::string& copy : copies)
        EXPECT_NE(message.find(copy), std::string::npos) << message;
      EXPECT_NE(message.find("Several old copies of table 'Data'"), std::string::npos) << message;
      EXPECT_NE(message.find("old copies were kept, with their rows"), std::string::npos)
          << message;
      EXPECT_NE(message.find("keep the log database file as it is"), std::string::npos) << message;
    }
    vez::FinalizeSessionLayer();
  }
  EngineFile file(LogPath());
  std::vector<std::string> tables;
  file.Db().GetTablesList(tables);
  for (const std::string& copy : copies)
    EXPECT_EQ(std::count(tables.begin(), tables.end(), copy), 1) << copy;
}

TEST_F(UpgradeCrashTest, UpgradeStoppedInItsWaitWindowSaysSoAndLeavesTheLog) {
  MakeOlderLog();
  vez::FinalizeSessionLayer();
  {
    platform::test::ScriptedEngineUi ui;
    ui.AbortAtPercent(0);
    platform::ScopedEngineUi installed(ui);
    try {
      auto log = OpenLog();
      ADD_FAILURE() << "the upgrade was not stopped";
    } catch (const ELogUpgradeCancelled& e) {
      const std::string message = e.what();
      for (const char* says : {"was not upgraded", "No reading was lost",
                               "runs again the next time the program starts"})
        EXPECT_NE(message.find(says), std::string::npos) << message;
    }
    vez::FinalizeSessionLayer();
  }
  {
    EngineFile file(LogPath());
    file.Db().Open();
    EXPECT_TRUE(vez::RestructureLeftoverTables(file.Db()).empty());
    const std::vector<std::string> columns = file.Columns("Data");
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "IsError:Boolean:0:-"), 0);
  }
  vez::FinalizeSessionLayer();
  auto log = OpenLog();
  EXPECT_EQ(Shown(*log), Expected());
}

}  // namespace
}  // namespace rvx::test
