// Whole-file rebuilds (repair, compaction, password change) with each read,
// write, sync, growth or lock of either file failing in turn, a full disk,
// and temporary files refused: a failure of the storage is not damage in
// the file, so the rebuild stops and the old file stays as it was, every
// table, row and BLOB in it; only damage read from the old file is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Variant.h"
#include "platform/os/File.h"
#include "platform/ui/EngineUi.h"
#include "tests/common/FailingReads.h"
#include "tests/common/ScriptedEngineUi.h"
#include "tests/common/WrappingFileSystem.h"
#include "tests/dbengine/api/SessionTestSupport.h"
#include "tests/dbengine/storage/DiskTestSupport.h"

namespace vez {
namespace {

namespace fs = std::filesystem;
using platform::Variant;
using test::FailingReads;
using test::MakeDatabase;

// Every table's rows, each field as text ("<null>" for none), in stored order.
using Contents = std::map<std::string, std::vector<std::vector<std::string>>>;

Contents ContentsOf(TVEZDatabase& database) {
  Contents contents;
  std::vector<std::string> tables;
  database.GetTablesList(tables);
  for (const std::string& name : tables) {
    TVEZTable t;
    t.SetDatabaseName(database.DatabaseName());
    t.SetTableName(name);
    t.Open();
    std::vector<std::vector<std::string>>& rows = contents[name];
    for (t.First(); !t.Eof(); t.Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < t.FieldCount(); ++i)
        row.push_back(t.Fields(i).IsNull() ? "<null>" : t.Fields(i).AsString());
      rows.push_back(std::move(row));
    }
    t.Close();
  }
  return contents;
}

std::string BlobOf(int table, int row, std::size_t size) {
  std::string value(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    value[i] = static_cast<char>('a' + (i * 31 + static_cast<std::size_t>(row * 7 + table)) % 26);
  return value;
}

struct RebuildCase {
  const char* name;
  // Runs the operation (writing to target when it writes another file);
  // true when it reported the file rebuilt, false when it reported that
  // nothing was replaced. It may raise instead.
  std::function<bool(TVEZDatabase&, const std::string& target)> run;
  // Whether it writes another file rather than replacing its own.
  bool to_another_file = false;
  // Whether it answers only a log, which a rebuilt file may have too: one
  // that rebuilt nothing must raise.
  bool answers_log_only = false;
};

class RebuildReadFaultTest : public test::SessionLayerTest,
                             public ::testing::WithParamInterface<RebuildCase> {
 protected:
  // Four tables, three with BLOBs (several of more than one page), one of
  // many rows; a file of max_connections sessions.
  std::unique_ptr<TVEZDatabase> MakeFilled(
      const std::string& file,
      std::int32_t max_connections = TVEZDatabase::kDefaultMaxConnections) {
    auto database = MakeDatabase("Log", file);
    database->SetSilentMode(true);
    database->SetMaxConnections(max_connections);
    database->CreateDatabase();
    const auto make = [&](const char* name, int rows, std::size_t blob_size, int table_no) {
      TVEZTable t;
      t.SetDatabaseName("Log");
      t.SetTableName(name);
      t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
      t.FieldDefs().Add("Value", platform::ftInteger);
      t.FieldDefs().Add("Name", platform::ftString, 40);
      if (blob_size > 0) t.FieldDefs().Add("Data", platform::ftBlob);
      t.IndexDefs().Add("Primary", "ID", platform::ixPrimary);
      t.IndexDefs().Add("ByValue", "Value", 0);
      t.CreateTable();
      t.Open();
      for (int i = 1; i <= rows; ++i) {
        std::vector<Variant> values{
            Variant::Null(), Variant::FromInteger((i * 7919) % 1000),
            Variant::FromString(std::string(name) + " row " + std::to_string(i))};
        if (blob_size > 0)
          values.push_back(
              i % 5 == 0 ? Variant::Null()
                         : Variant::FromString(BlobOf(table_no, i, blob_size + (i % 3) * 700)));
        t.AppendRecord(values);
      }
      t.Close();
    };
    make("Trials", 12, 300, 1);
    make("Runs", 900, 0, 2);
    make("Shots", 10, 9000, 3);
    make("Notes", 30, 1500, 4);
    database->Close();
    return database;
  }

  // The filled file, as it is before the operation; the operation's result
  // goes to target with a case that writes another file, else in place.
  void MakeScene(std::int32_t max_connections = TVEZDatabase::kDefaultMaxConnections) {
    file_ = Path("log.vez");
    database_ = MakeFilled(file_, max_connections);
    database_->Open();
    before_ = ContentsOf(*database_);
    database_->Close();
    bytes_ = test::ReadAll(file_);
    target_ = Path("repaired.vez");
  }
  bool Run() { return GetParam().run(*database_, target_); }
  // The contents of the file the operation made.
  Contents ResultContents() {
    auto made = MakeDatabase("Made", GetParam().to_another_file ? target_ : file_);
    made->SetPassword(database_->Password());
    made->Open();
    Contents contents = ContentsOf(*made);
    made->Close();
    return contents;
  }
  // The old file, and its password (it had none), are put back; another
  // file made is deleted.
  void Restore() {
    test::WriteAll(file_, bytes_);
    database_->SetPassword("");
    fs::remove(target_);
    fs::remove(target_ + "-journal");
  }
  // After a run with a fault: one that did not rebuild left the old file as
  // it was and no partial file; one that did (a call it could do without
  // failed) made a whole result, which is undone for the next run.
  void CheckAfterFault(bool rebuilt) {
    ASSERT_FALSE(database_->Connected());
    ASSERT_FALSE(fs::exists(file_ + ".tmp")) << "a partial file was kept";
    ASSERT_FALSE(fs::exists(file_ + ".tmp-journal"));
    if (!rebuilt || GetParam().to_another_file) {
      ASSERT_TRUE(test::ReadAll(file_) == bytes_) << "the old file was changed";
    }
    if (!rebuilt) {
      ASSERT_FALSE(fs::exists(target_)) << "a partial file was kept";
      ASSERT_FALSE(fs::exists(target_ + "-journal"));
      return;
    }
    ASSERT_TRUE(ResultContents() == before_) << "the result lost rows or values";
    Restore();
  }
  // Runs the operation with the faulted file system installed (raising
  // says it did not rebuild) and checks what it left.
  void RunFaulted(platform::FileSystem& faulted) {
    bool rebuilt = false;
    bool raised = false;
    {
      platform::ScopedFileSystem installed(faulted);
      try {
        rebuilt = Run();
      } catch (const std::exception&) {
        // Raising is the expected answer: the rebuild did not happen.
        raised = true;
      }
    }
    ASSERT_TRUE(rebuilt || raised || !GetParam().answers_log_only)
        << "a repair that replaced nothing answered only its log";
    CheckAfterFault(rebuilt);
  }

  std::string file_, target_;
  std::unique_ptr<TVEZDatabase> database_;
  Contents before_;
  std::vector<std::uint8_t> bytes_;
};

std::vector<RebuildCase> RebuildCases() {
  return {
      RebuildCase{"RepairInPlace",
                  [](TVEZDatabase& d, const std::string&) { return d.RepairDatabase().empty(); },
                  false, true},
      RebuildCase{"RepairToAnotherFile",
                  [](TVEZDatabase& d, const std::string& target) {
                    std::string log;
                    return d.RepairDatabase(target, log) && log.empty();
                  },
                  true},
      RebuildCase{"CompactInPlace",
                  [](TVEZDatabase& d, const std::string&) { return d.CompactDatabase(); }},
      RebuildCase{
          "CompactToAnotherFile",
          [](TVEZDatabase& d, const std::string& target) { return d.CompactDatabase(target); },
          true},
      RebuildCase{"ChangePassword", [](TVEZDatabase& d, const std::string&) {
                    return d.ChangePassword("secret").empty();
                  }}};
}

TEST_P(RebuildReadFaultTest, AFailedReadStopsTheRebuildAndKeepsTheOldFileWhole) {
  MakeScene();
  ASSERT_EQ(before_.size(), 4u);
  ASSERT_EQ(before_.at("Runs").size(), 900u);

  // How many reads the whole operation makes.
  std::int64_t reads = 0;
  {
    FailingReads counting(-1);
    platform::ScopedFileSystem installed(counting);
    ASSERT_TRUE(Run());
    reads = counting.Reads();
  }
  Restore();
  ASSERT_GT(reads, 20);

  for (std::int64_t fail_at = 0; fail_at < reads; ++fail_at) {
    SCOPED_TRACE(fail_at);
    FailingReads failing(fail_at);
    RunFaulted(failing);
    if (HasFatalFailure()) return;
  }

  // With every read let through, the operation does its work.
  EXPECT_TRUE(Run());
  EXPECT_EQ(ResultContents(), before_);
}

INSTANTIATE_TEST_SUITE_P(Operations, RebuildReadFaultTest, ::testing::ValuesIn(RebuildCases()),
                         [](const ::testing::TestParamInfo<RebuildCase>& info) {
                           return std::string(info.param.name);
                         });

// A failed write, sync or growth of either file, or a full disk, at each
// call in turn.
enum class CallFault { Failed, FullDisk };

class RebuildCallFaultTest : public RebuildReadFaultTest {};

TEST_P(RebuildCallFaultTest, AFailedWriteOrSyncStopsTheRebuildAndKeepsTheOldFileWhole) {
  MakeScene();

  // How many writes, syncs and growths the whole operation makes.
  int mutations = 0;
  {
    test::FaultFileSystem counting;
    platform::ScopedFileSystem installed(counting);
    ASSERT_TRUE(Run());
    mutations = counting.plan.mutations;
  }
  Restore();
  ASSERT_GT(mutations, 20);

  for (const CallFault fault : {CallFault::Failed, CallFault::FullDisk}) {
    // Every call, or about 50 spread over them.
    const int step = std::max(1, mutations / 50);
    for (int n = 0; n < mutations; n += step) {
      SCOPED_TRACE(std::to_string(static_cast<int>(fault)) + " at " + std::to_string(n));
      test::FaultFileSystem failing;
      failing.plan.fail_at = n;
      if (fault == CallFault::FullDisk) {
        failing.plan.error = ENOSPC;
        failing.plan.sticky = true;
      }
      RunFaulted(failing);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, RebuildCallFaultTest, ::testing::ValuesIn(RebuildCases()),
                         [](const ::testing::TestParamInfo<RebuildCase>& info) {
                           return std::string(info.param.name);
                         });

// A file system that counts the byte-range lock calls on one database file
// (under its name or the temporary name it is made under) and refuses the
// one numbered fail_at (from 0; none for a negative number) and every later
// call on bytes of its range, as when another program takes that lock then
// and holds it past the engine's waits.
class RefusedLocks : public test::WrappingFileSystem {
 public:
  RefusedLocks(std::string path, int fail_at) : path_(std::move(path)), fail_at_(fail_at) {}
  int Locks() const { return locks_; }

 private:
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, RefusedLocks& owner)
        : FileWrapper(std::move(target)), owner_(owner) {}
    bool LockRange(std::int64_t offset, std::int64_t count) override {
      if (owner_.Refuses(Path(), offset, offset + count)) return false;
      return FileWrapper::LockRange(offset, count);
    }

   private:
    RefusedLocks& owner_;
  };

  bool Refuses(const std::string& path, std::int64_t begin, std::int64_t end) {
    if (path != path_ && path.rfind(path_ + ".new-", 0) != 0) return false;
    if (locks_++ == fail_at_) held_ = {begin, end};
    return begin < held_.second && held_.first < end;
  }
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<File>(std::move(file), *this);
  }

  std::string path_;
  int fail_at_;
  int locks_ = 0;
  // The range the other program holds; empty before it takes it.
  std::pair<std::int64_t, std::int64_t> held_{0, 0};
};

// Each byte-range lock call of the old file, then of the new one, refused
// in turn with every later call on its bytes: a lock another program holds
// is no damage, so the rebuild stops and keeps the old file as it was. The
// engine's waits take no time on the fake clock.
class RebuildLockFaultTest : public RebuildReadFaultTest {};

TEST_P(RebuildLockFaultTest, ARefusedLockStopsTheRebuildAndKeepsTheOldFileWhole) {
  // Few sessions: each open tries the lock of every session's slot.
  constexpr std::int32_t kSessions = 8;
  platform::FakeClock clock;
  const platform::ScopedClock scoped_clock(clock);
  MakeScene(kSessions);
  const std::string new_file = GetParam().to_another_file ? target_ : file_ + ".tmp";

  for (const std::string& locked : {file_, new_file}) {
    int locks = 0;
    {
      RefusedLocks counting(locked, -1);
      platform::ScopedFileSystem installed(counting);
      ASSERT_TRUE(Run());
      locks = counting.Locks();
    }
    Restore();
    ASSERT_GT(locks, 0) << locked;

    for (int n = 0; n < locks; ++n) {
      SCOPED_TRACE(locked + ": locks refused from call " + std::to_string(n));
      RefusedLocks refusing(locked, n);
      RunFaulted(refusing);
      if (HasFatalFailure()) return;
    }
  }

  EXPECT_TRUE(Run());
  EXPECT_EQ(ResultContents(), before_);
}

// A file system on which another user seems connected to one database file
// (under its name or the temporary name it is made under): the check of
// its connection bytes (all of them at once) finds one held, so an open of
// it gets no single-user mark and reads only.
class HeldConnection : public test::WrappingFileSystem {
 public:
  HeldConnection(std::string path, std::int64_t connections)
      : path_(std::move(path)), connections_(connections) {}

 private:
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, const HeldConnection& owner)
        : FileWrapper(std::move(target)), owner_(owner) {}
    bool IsRangeLocked(std::int64_t offset, std::int64_t count) override {
      if (count == owner_.connections_ &&
          (Path() == owner_.path_ || Path().rfind(owner_.path_ + ".new-", 0) == 0))
        return true;
      return FileWrapper::IsRangeLocked(offset, count);
    }

   private:
    const HeldConnection& owner_;
  };

  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<File>(std::move(file), *this);
  }

  std::string path_;
  std::int64_t connections_;
};

// Another connection to either file: the rebuild's open of it reads only,
// which the rebuild never takes for a file it has alone. It stops before
// copying a table (a new file it cannot make says so), keeping the old file.
TEST_P(RebuildLockFaultTest, AnotherConnectionToEitherFileStopsTheRebuild) {
  constexpr std::int32_t kSessions = 8;
  MakeScene(kSessions);
  const std::string new_file = GetParam().to_another_file ? target_ : file_ + ".tmp";
  for (const std::string& held : {file_, new_file}) {
    SCOPED_TRACE(held);
    HeldConnection other(held, kSessions);
    bool rebuilt = false;
    std::string error;
    {
      platform::ScopedFileSystem installed(other);
      try {
        rebuilt = Run();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    EXPECT_FALSE(rebuilt);
    if (held == new_file && !error.empty()) {
      EXPECT_NE(error.find("Create database error"), std::string::npos) << error;
    }
    EXPECT_TRUE(!error.empty() || GetParam().to_another_file)
        << "a rebuild that replaced nothing did not raise";
    CheckAfterFault(false);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(Run());
  EXPECT_EQ(ResultContents(), before_);
}

INSTANTIATE_TEST_SUITE_P(Operations, RebuildLockFaultTest, ::testing::ValuesIn(RebuildCases()),
                         [](const ::testing::TestParamInfo<RebuildCase>& info) {
                           return std::string(info.param.name);
                         });

// The repair a user agrees to as the file opens, with each read in turn
// failing: the open raises or opens the whole file; no repair replaces it
// with tables, rows or BLOBs missing.
class RepairAtOpenTest : public RebuildReadFaultTest {};

TEST_F(RepairAtOpenTest, AFailedReadNeverReplacesTheFileWithLess) {
  const std::string file = Path("log.vez");
  auto database = MakeFilled(file);
  database->Open();
  const Contents before = ContentsOf(*database);
  database->Close();
  // Left as a cut commit leaves it: the next open offers the repair.
  test::EditHeader(file, [](TVEZDBHeader& h) { h.WriteChangesState = kWriteChangesInProgress; });
  const auto bytes = test::ReadAll(file);

  platform::test::ScriptedEngineUi ui;
  platform::ScopedEngineUi ui_installed(ui);
  ui.ExpectInform(1 << 20);
  ui.ExpectReport(1 << 20);
  // Opens with the user's yes; true when it opened.
  const auto open = [&] {
    ui.QueueConfirm(true);
    auto opening = MakeDatabase("Opening", file);
    try {
      opening->Open();
    } catch (const std::exception&) {
      return false;
    }
    opening->Close();
    return true;
  };
  // What the file holds now, read without a repair.
  const auto contents = [&] {
    auto made = MakeDatabase("Made", file);
    made->SetSilentMode(true);
    made->Open();
    Contents c = ContentsOf(*made);
    made->Close();
    return c;
  };

  std::int64_t reads = 0;
  {
    FailingReads counting(-1);
    platform::ScopedFileSystem installed(counting);
    ASSERT_TRUE(open());
    reads = counting.Reads();
  }
  ASSERT_FALSE(test::ReadAll(file) == bytes) << "no repair ran";
  ASSERT_TRUE(contents() == before);
  ASSERT_GT(reads, 20);

  const std::int64_t step = std::max<std::int64_t>(1, reads / 60);
  for (std::int64_t fail_at = 0; fail_at < reads; fail_at += step) {
    SCOPED_TRACE(fail_at);
    test::WriteAll(file, bytes);
    {
      FailingReads failing(fail_at);
      platform::ScopedFileSystem installed(failing);
      open();
    }
    ASSERT_FALSE(fs::exists(file + ".tmp"));
    ASSERT_TRUE(contents() == before) << "the file lost tables, rows or values";
  }
}

// A file system whose temporary files (the BLOB streams and sort files that
// spill from memory) refuse to be made, or fail every write or read.
class FailingTempFiles : public platform::FileSystemWrapper {
 public:
  enum class Fault { None, Create, Write, Read };

  explicit FailingTempFiles(Fault fault)
      : FileSystemWrapper(platform::PosixFileSystem()), fault_(fault) {}
  int Made() const { return made_; }

  std::unique_ptr<platform::File> CreateTempFile(std::string* path) override {
    Make();
    return Wrap(FileSystemWrapper::CreateTempFile(path));
  }
  std::unique_ptr<platform::File> CreateDeleteOnCloseFile(const std::string& path) override {
    Make();
    return Wrap(FileSystemWrapper::CreateDeleteOnCloseFile(path));
  }
  std::unique_ptr<platform::File> CreateUniqueFile(const std::string& prefix,
                                                   std::string* path) override {
    Make();
    return Wrap(FileSystemWrapper::CreateUniqueFile(prefix, path));
  }

 private:
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, Fault fault)
        : FileWrapper(std::move(target)), fault_(fault) {}
    void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
      if (fault_ == Fault::Read) throw platform::EOSError(EIO, "Read refused by the test");
      FileWrapper::ReadAt(offset, buffer, count);
    }
    std::size_t ReadPartialAt(std::int64_t offset, void* buffer, std::size_t count) override {
      if (fault_ == Fault::Read) throw platform::EOSError(EIO, "Read refused by the test");
      return FileWrapper::ReadPartialAt(offset, buffer, count);
    }
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      if (fault_ == Fault::Write) throw platform::EOSError(ENOSPC, "Write refused by the test");
      FileWrapper::WriteAt(offset, buffer, count);
    }

   private:
    Fault fault_;
  };

  void Make() {
    ++made_;
    if (fault_ == Fault::Create) throw platform::EOSError(EMFILE, "Too many open files (test)");
  }
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) {
    return std::make_unique<File>(std::move(file), fault_);
  }

  Fault fault_;
  int made_ = 0;
};

struct TempFileCase {
  const char* name;
  FailingTempFiles::Fault fault;
};

class RebuildTempFileFaultTest : public test::SessionLayerTest,
                                 public ::testing::WithParamInterface<TempFileCase> {};

// A temporary file that fails is the system failing, not damage in the old
// file: no rebuild takes a BLOB it could not carry for damage and replaces
// the file without it.
TEST_P(RebuildTempFileFaultTest, AFailingTemporaryFileStopsTheRebuildAndKeepsTheOldFile) {
  const std::string file = Path("log.vez");
  {
    auto database = MakeDatabase("Log", file);
    database->SetSilentMode(true);
    database->CreateDatabase();
    TVEZTable t;
    t.SetDatabaseName("Log");
    t.SetTableName("Shots");
    t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    t.FieldDefs().Add("Data", platform::ftBlob);
    t.IndexDefs().Add("Primary", "ID", platform::ixPrimary);
    t.CreateTable();
    t.Open();
    // Past the size a BLOB stream keeps in memory.
    for (int i = 1; i <= 3; ++i)
      t.AppendRecord({Variant::Null(), Variant::FromString(BlobOf(9, i, 1536 * 1024 + i))});
    t.Close();
    database->Close();
  }
  auto database = MakeDatabase("Log", file);
  database->SetSilentMode(true);
  database->Open();
  const Contents before = ContentsOf(*database);
  database->Close();
  ASSERT_EQ(before.at("Shots").size(), 3u);
  const auto bytes = test::ReadAll(file);

  const std::vector<std::pair<const char*, std::function<void()>>> operations{
      {"RepairInPlace", [&] { database->RepairDatabase(); }},
      {"CompactInPlace", [&] { database->CompactDatabase(); }},
      {"ChangePassword", [&] { database->ChangePassword("secret"); }},
  };
  for (const auto& [operation, run] : operations) {
    SCOPED_TRACE(operation);
    FailingTempFiles failing(GetParam().fault);
    {
      platform::ScopedFileSystem installed(failing);
      try {
        run();
      } catch (const std::exception&) {
        // Raising says the file was not rebuilt.
      }
    }
    ASSERT_FALSE(database->Connected());
    ASSERT_FALSE(fs::exists(file + ".tmp"));
    ASSERT_GT(failing.Made(), 0) << "the rebuild made no temporary file";
    if (test::ReadAll(file) == bytes) continue;
    // Replaced: then with every row and BLOB.
    auto made = MakeDatabase("Made", file);
    made->SetPassword(database->Password());
    made->Open();
    EXPECT_TRUE(ContentsOf(*made) == before) << "the file was replaced with values lost";
    made->Close();
    test::WriteAll(file, bytes);
    database->SetPassword("");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RebuildTempFileFaultTest,
    ::testing::Values(TempFileCase{"CreateRefused", FailingTempFiles::Fault::Create},
                      TempFileCase{"WritesFail", FailingTempFiles::Fault::Write},
                      TempFileCase{"ReadsFail", FailingTempFiles::Fault::Read}),
    [](const ::testing::TestParamInfo<TempFileCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace vez
