// Helpers of the log database tests: a fresh documents folder and fake clock
// per test, the adapter opened on the real file, and direct access to the
// file through the engine's components (to read back what the adapter
// stored, or to make an older file before the adapter opens it).
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "app/storage/DMSystem.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZTable.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"
#include "tests/app/support/ScopedDocumentsFolder.h"
#include "tests/app/support/ScriptedMessageBox.h"
#include "tests/common/PathWrappingFileSystem.h"

namespace rvx::test {

inline constexpr const char* kLogFileName = "RVX_Log.vez";

// The engine's own view of the log file, under another alias, for tests
// that look behind the adapter. Open it only while no adapter holds the
// file, or read-only alongside one (multi-user).
class EngineFile {
 public:
  explicit EngineFile(const std::string& path, bool create = false) {
    db_ = std::make_unique<vez::TVEZDatabase>();
    db_->SetDatabaseName("RVX_Test_Engine");
    db_->SetDatabaseFileName(path);
    db_->SetMultiUser(true);
    db_->SetKeepConnection(false);
    if (create) db_->CreateDatabase();
  }
  ~EngineFile() {
    tables_.clear();
    db_->Close();
  }
  vez::TVEZTable& Table(const std::string& name) {
    tables_.push_back(std::make_unique<vez::TVEZTable>());
    vez::TVEZTable& t = *tables_.back();
    t.SetDatabaseName("RVX_Test_Engine");
    t.SetTableName(name);
    return t;
  }
  // "Name:Type:Size:Required" per column of the stored table, in order.
  std::vector<std::string> Columns(const std::string& name) {
    vez::TVEZTable& t = Table(name);
    t.Open();
    std::vector<std::string> out;
    for (int i = 0; i < t.FieldDefs().Count(); ++i) {
      const platform::FieldDef& d = t.FieldDefs().Items(i);
      out.push_back(d.Name + ":" + platform::FieldTypeName(d.DataType) + ":" +
                    std::to_string(d.Size) + ":" + (d.Required ? "R" : "-"));
    }
    t.Close();
    return out;
  }
  // "Name:Fields:Options" per stored index.
  std::vector<std::string> Indexes(const std::string& name) {
    vez::TVEZTable& t = Table(name);
    t.Open();
    t.IndexDefs().Update();
    std::vector<std::string> out;
    for (int i = 0; i < t.IndexDefs().Count(); ++i) {
      const platform::IndexDef& d = t.IndexDefs().Items(i);
      out.push_back(d.Name + ":" + d.Fields + ":" + std::to_string(d.Options));
    }
    t.Close();
    return out;
  }
  vez::TVEZDatabase& Db() { return *db_; }

 private:
  std::unique_ptr<vez::TVEZDatabase> db_;
  std::vector<std::unique_ptr<vez::TVEZTable>> tables_;
};

class LogDatabaseTest : public ::testing::Test {
 protected:
  LogDatabaseTest() : scoped_clock_(clock_) { clock_.SetNow(42700.5); }

  std::unique_ptr<TDM_System> OpenLog() { return std::make_unique<TDM_System>(kLogFileName, box_); }
  std::string LogPath() const { return docs_.Path() + "/RVX/data/" + kLogFileName; }

  // The power readings of a measurement as the program shows them, by the
  // adapter's own read over the day the older log's readings lie in.
  static std::vector<double> ShownPower(TDM_System& log, int measurement_id) {
    TRun run;
    run.ID = 1;
    run.StartTime = 42700;
    run.StopTime = 42701;
    TMeassurement m(1, 1);
    m.ID = measurement_id;
    auto set = log.GetDataSet(run, m, 0, {}, 5, 5);
    std::vector<double> values;
    const auto list = set->PowerData().Values();
    for (std::size_t i = 0; i < list.Count(); ++i)
      values.push_back(list[i] != nullptr ? list[i]->Value() : -1);
    return values;
  }

  // A current log holding readings power readings of one measurement,
  // step_days apart, then Data without IsError, as an older program left it.
  // The measurement's ID.
  int MakeOlderLog(int readings, double step_days) {
    int id = 0;
    {
      auto log = OpenLog();
      TMeassurement m(1, 1);
      log->AddMeassurement(m);
      id = m.ID;
      for (int i = 0; i < readings; ++i) {
        const TDataValue p(42700.0 + i * step_days, 1000 + i, false);
        log->AddDataToDb(m, &p, nullptr, nullptr);
      }
    }
    EngineFile file(LogPath());
    vez::TVEZQuery drop;
    drop.SetDatabaseName("RVX_Test_Engine");
    drop.SetSQL("ALTER TABLE Data DROP IsError");
    drop.Prepare();
    drop.ExecSQL();
    return id;
  }

  ScopedDocumentsFolder docs_;
  ScriptedMessageBox box_;
  platform::FakeClock clock_;
  platform::ScopedClock scoped_clock_;
};

// Fails every sync while armed: a commit then fails before its first byte
// reaches the database file.
class FailingSyncFileSystem : public platform::FileSystemWrapper {
 public:
  FailingSyncFileSystem() : FileSystemWrapper(platform::PosixFileSystem()) {}
  bool armed = false;
  // Disarms after the first failure (a passing fault).
  bool once = false;
  int failures = 0;

  std::unique_ptr<platform::File> CreateFile(const std::string& path,
                                             platform::FileShare share) override {
    return Wrap(FileSystemWrapper::CreateFile(path, share));
  }
  std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::FileAccess access,
                                           platform::FileShare share) override {
    return Wrap(FileSystemWrapper::OpenFile(path, access, share));
  }

 private:
  class FailingFile : public platform::FileWrapper {
   public:
    FailingFile(std::unique_ptr<platform::File> target, FailingSyncFileSystem& fs)
        : FileWrapper(std::move(target)), fs_(fs) {}
    void Sync() override {
      if (fs_.armed) {
        ++fs_.failures;
        if (fs_.once) fs_.armed = false;
        throw platform::EOSError(EIO, "sync " + Path());
      }
      FileWrapper::Sync();
    }

   private:
    FailingSyncFileSystem& fs_;
  };
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> f) {
    return std::make_unique<FailingFile>(std::move(f), *this);
  }
};

// A disk that goes bad part-way through the log's work: once armed, the
// write numbered refuse_from (counted from 0 while armed) and every write and
// sync after it fail with EIO, on the database and its journal alike (a
// commit is cut wherever that falls, and its undo is refused); with
// refuse_reads, every read fails as well from then on.
class RefusingDisk : public vez::test::PathWrappingFileSystem {
 public:
  bool armed = false;
  int refuse_from = 0;
  bool refuse_reads = false;
  int failures = 0;
  // Arms afresh (a second stretch): the write numbered from, counted from
  // now, and everything after it are refused.
  void RefuseFrom(int from) {
    armed = true;
    refuse_from = from;
    writes_ = 0;
  }

 private:
  std::unique_ptr<platform::File> Wrap(const std::string&,
                                       std::unique_ptr<platform::File> file) override {
    return std::make_unique<RefusingFile>(std::move(file), *this);
  }
  class RefusingFile : public platform::FileWrapper {
   public:
    RefusingFile(std::unique_ptr<platform::File> target, RefusingDisk& disk)
        : FileWrapper(std::move(target)), disk_(disk) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      if (disk_.armed && disk_.writes_++ >= disk_.refuse_from) disk_.Refuse("write " + Path());
      FileWrapper::WriteAt(offset, buffer, count);
    }
    void Sync() override {
      if (disk_.Refusing()) disk_.Refuse("sync " + Path());
      FileWrapper::Sync();
    }
    void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
      if (disk_.refuse_reads && disk_.Refusing()) disk_.Refuse("read " + Path());
      FileWrapper::ReadAt(offset, buffer, count);
    }
    std::size_t ReadPartialAt(std::int64_t offset, void* buffer, std::size_t count) override {
      if (disk_.refuse_reads && disk_.Refusing()) disk_.Refuse("read " + Path());
      return FileWrapper::ReadPartialAt(offset, buffer, count);
    }

   private:
    RefusingDisk& disk_;
  };

  bool Refusing() const { return armed && writes_ > refuse_from; }
  [[noreturn]] void Refuse(const std::string& what) {
    ++failures;
    throw platform::EOSError(EIO, what);
  }

  int writes_ = 0;
};

}  // namespace rvx::test
