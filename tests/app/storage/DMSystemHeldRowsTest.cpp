// Error rows the log holds while the disk refuses them (LogOrHold), and what
// writing them later does to the rows and changes around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/acquisition/DataValue.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "tests/app/storage/LogDatabaseTestSupport.h"

namespace rvx::test {
namespace {

// A disk that refuses (EIO) each write and sync for which refuse, while set,
// says true.
class ScriptedDisk : public vez::test::PathWrappingFileSystem {
 public:
  enum class Call { kWrite, kSync };
  std::function<bool(Call, const std::string&)> refuse;

 private:
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, ScriptedDisk& disk)
        : FileWrapper(std::move(target)), disk_(disk) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      disk_.Check(Call::kWrite, Path());
      FileWrapper::WriteAt(offset, buffer, count);
    }
    void Sync() override {
      disk_.Check(Call::kSync, Path());
      FileWrapper::Sync();
    }

   private:
    ScriptedDisk& disk_;
  };
  std::unique_ptr<platform::File> Wrap(const std::string&,
                                       std::unique_ptr<platform::File> file) override {
    return std::make_unique<File>(std::move(file), *this);
  }
  void Check(Call call, const std::string& path) {
    if (refuse && refuse(call, path)) throw platform::EOSError(EIO, "refused by the test");
  }
};

// The Error Log's messages in ID order.
std::vector<std::string> Messages(TDM_System& log) {
  vez::TVEZTable& t = log.getErrorLogDataSource();
  t.SetFiltered(false);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (t.First(); !t.Eof(); t.Next())
    rows.emplace_back(t.FieldByName("ID").AsLargeInt(), t.FieldByName("Message").AsString());
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> out;
  for (auto& row : rows)
    out.push_back(std::move(row.second));
  return out;
}

class HeldRowsTest : public LogDatabaseTest {
 protected:
  ScriptedDisk disk_;
  platform::ScopedFileSystem scoped_{disk_};
};

// A row newError logs goes after the rows held before it, never ahead of
// them: when they cannot be written, neither is it.
TEST_F(HeldRowsTest, NewErrorNeverLogsAheadOfHeldRows) {
  auto log = OpenLog();
  disk_.refuse = [](ScriptedDisk::Call, const std::string&) { return true; };
  log->LogOrHold("Test", "Hold", "held 1");
  log->LogOrHold("Test", "Hold", "held 2");
  ASSERT_EQ(log->HeldErrorRows(), 2u);
  // The disk refuses one more write, then takes them.
  disk_.refuse = [once = true](ScriptedDisk::Call call, const std::string&) mutable {
    return call == ScriptedDisk::Call::kWrite && std::exchange(once, false);
  };
  bool logged = true;
  try {
    log->newError("Test", "Log", "newer", ErrorLog::kLog);
  } catch (const std::exception&) {
    logged = false;
  }
  disk_.refuse = nullptr;
  log->LogOrHold("Test", "Hold", "later");
  const std::vector<std::string> rows = Messages(*log);
  if (logged) {
    EXPECT_EQ(rows, (std::vector<std::string>{"held 1", "held 2", "newer", "later"}));
  } else {
    EXPECT_EQ(rows, (std::vector<std::string>{"held 1", "held 2", "later"}));
  }
  EXPECT_EQ(log->HeldErrorRows(), 0u);
}

// The held rows are written after a group's commit that another call makes
// first; when their commit fails and the disk refuses its undo for a while,
// that call's own change never joins their transaction (which a settle
// would undo): it is made and stays, or the call raises.
TEST_F(HeldRowsTest, ACallsChangeNeverJoinsTheHeldRowsFailedTransaction) {
  int added = 0, joined_failed = 0;
  for (int at = 0; at < 4; ++at) {
    for (int refused = 1; refused <= 6; ++refused) {
      SCOPED_TRACE("write " + std::to_string(at) + " refused, and " + std::to_string(refused) +
                   " calls from it");
      std::filesystem::remove(LogPath());
      std::filesystem::remove(LogPath() + "-journal");
      const std::string name = "V" + std::to_string(at) + "-" + std::to_string(refused);
      bool made = false;
      {
        auto log = OpenLog();
        TMeassurement m(1, 1);
        log->AddMeassurement(m);
        disk_.refuse = [](ScriptedDisk::Call, const std::string&) { return true; };
        log->LogOrHold("Test", "Hold", "held");
        ASSERT_EQ(log->HeldErrorRows(), 1u);
        disk_.refuse = nullptr;
        const TDataValue p(42700.5, 1, false);
        log->AddDataToDb(m, &p, nullptr, nullptr);
        ASSERT_TRUE(log->HasPendingData());
        // The group's commit (two database syncs) goes through; from the
        // held rows' database write numbered at, the next refused writes and
        // syncs of the database are refused.
        disk_.refuse = [at, refused, syncs = 0, writes = 0, left = -1](
                           ScriptedDisk::Call call, const std::string& path) mutable {
          if (path.ends_with("-journal")) return false;
          if (syncs < 2) {
            syncs += call == ScriptedDisk::Call::kSync;
            return false;
          }
          if (left < 0 && call == ScriptedDisk::Call::kWrite && writes++ == at) left = refused;
          if (left <= 0) return false;
          --left;
          return true;
        };
        TVessel v;
        v.name = name;
        v.Units = "SI";
        try {
          log->addVessel(v);
          made = true;
        } catch (const std::exception&) {
        }
        joined_failed += made && log->Database().InTransaction();
        disk_.refuse = nullptr;
      }
      if (!made) continue;
      ++added;
      auto log = OpenLog();
      EXPECT_TRUE(log->vesselExist(name)) << "addVessel returned; its row is gone";
    }
  }
  EXPECT_GT(added, 0);
  EXPECT_EQ(joined_failed, 0);
}

// newError while rows are held, with the disk refusing some of the calls
// of their common write: its answer holds at the next start (returned:
// there once; raised: not there, unless the raise says it was made or not
// settled), no row is there twice, and none comes ahead of an older one.
TEST_F(HeldRowsTest, NewErrorBehindHeldRowsKeepsItsAnswer) {
  std::map<std::string, int> answers;
  // Their first database call is refused too (a write of them alone
  // fails first), or not.
  for (const bool first : {false, true}) {
    for (int at = 1; at < 14; ++at) {
      for (const int count : {1, 100}) {
        SCOPED_TRACE(std::string(first ? "the first call and " : "") + "call " +
                     std::to_string(at) + " refused, and " + std::to_string(count) + " from it");
        std::filesystem::remove(LogPath());
        std::filesystem::remove(LogPath() + "-journal");
        std::string answer = "logged";
        {
          auto log = OpenLog();
          disk_.refuse = [](ScriptedDisk::Call, const std::string&) { return true; };
          log->LogOrHold("Test", "Hold", "held 1");
          log->LogOrHold("Test", "Hold", "held 2");
          disk_.refuse = [first, at, count, calls = 0](ScriptedDisk::Call,
                                                       const std::string& path) mutable {
            if (path.ends_with("-journal")) return false;
            const int n = calls++;
            return (first && n == 0) || (n >= at && n < at + count);
          };
          try {
            log->newError("Test", "Log", "newer", ErrorLog::kLog);
          } catch (const std::exception& e) {
            const std::int32_t number = vez::NativeErrorOf(e);
            answer = vez::SaysChangeMade(e) || number == vez::kCommittedAtRollback ? "made"
                     : number == vez::kChangeNotSettled                            ? "not settled"
                                                                                   : "not logged";
          }
          disk_.refuse = nullptr;
        }
        ++answers[answer];
        auto log = OpenLog();
        const std::vector<std::string> rows = Messages(*log);
        const auto times = [&rows](const std::string& m) {
          return std::count(rows.begin(), rows.end(), m);
        };
        EXPECT_LE(times("held 1"), 1);
        EXPECT_LE(times("held 2"), 1);
        const int newer = static_cast<int>(times("newer"));
        if (answer == "logged" || answer == "made") {
          EXPECT_EQ(newer, 1) << answer;
        } else if (answer == "not settled") {
          EXPECT_LE(newer, 1);
        } else {
          EXPECT_EQ(newer, 0);
        }
        // Oldest first: nothing stored ahead of a row handed before it.
        std::vector<std::string> order = {"held 1", "held 2", "newer"};
        std::erase_if(order, [&](const std::string& m) { return times(m) == 0; });
        EXPECT_EQ(rows, order);
      }
    }
  }
  EXPECT_GT(answers["logged"], 0);
  EXPECT_GT(answers["not logged"], 0);
  EXPECT_GT(answers["not settled"], 0);
}

}  // namespace
}  // namespace rvx::test
