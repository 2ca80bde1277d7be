// The database component's in-place maintenance beside other users of the
// file: another database component of this process, or another process,
// single- or multi-user. The rebuild needs the file alone; while anyone else
// has it open it is refused and changes nothing, so the other user's later
// rows are kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "platform/core/Variant.h"
#include "platform/os/File.h"
#include "tests/common/WorkerProcess.h"
#include "tests/dbengine/api/SessionTestSupport.h"

namespace vez::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 5;

struct Operation {
  const char* name;
  std::function<void(TVEZDatabase&)> run;
};

const Operation kOperations[] = {
    {"CompactDatabase", [](TVEZDatabase& d) { EXPECT_TRUE(d.CompactDatabase()); }},
    {"RepairDatabase", [](TVEZDatabase& d) { EXPECT_EQ(d.RepairDatabase(), ""); }},
    {"ChangePassword", [](TVEZDatabase& d) { EXPECT_EQ(d.ChangePassword("secret"), ""); }},
    {"ChangeDatabaseSettings",
     [](TVEZDatabase& d) {
       std::string log;
       EXPECT_TRUE(d.ChangeDatabaseSettings(log, false, "", craRijndael_128, 8192, 16, 20)) << log;
     }},
};

// Someone else who has the file open: commits a row, lets go.
class Holder {
 public:
  virtual ~Holder() = default;
  virtual void AppendRow() = 0;
  virtual void Release() = 0;
};

// Another database component of this process, with the Data table open.
class ComponentHolder : public Holder {
 public:
  ComponentHolder(const std::string& file, bool multi_user)
      : database_(MakeDatabase("Holder", file)) {
    database_->SetMultiUser(multi_user);
    database_->SetSilentMode(true);
    database_->Open();
    table_.SetDatabaseName("Holder");
    table_.SetTableName("Data");
    table_.Open();
  }
  void AppendRow() override {
    table_.Append();
    table_.FieldByName("MeasurementID").SetAsFloat(2);
    table_.Post();
  }
  void Release() override {
    table_.Close();
    database_->Close();
  }

 private:
  std::unique_ptr<TVEZDatabase> database_;
  TVEZTable table_;
};

// Another process.
class ProcessHolder : public Holder {
 public:
  ProcessHolder(const std::string& file, bool multi_user) : worker_(VEZ_TEST_WORKER) {
    worker_.Ok("dbopen " + file + (multi_user ? " 1" : " 0"));
  }
  void AppendRow() override { worker_.Ok("insert 1 2"); }
  void Release() override { worker_.Ok("dbclose"); }

 private:
  WorkerProcess worker_;
};

struct HolderCase {
  const char* name;
  bool multi_user;
  std::function<std::unique_ptr<Holder>(const std::string& file, bool multi_user)> make;
};

std::unique_ptr<Holder> MakeComponent(const std::string& file, bool multi_user) {
  return std::make_unique<ComponentHolder>(file, multi_user);
}

std::unique_ptr<Holder> MakeProcess(const std::string& file, bool multi_user) {
  return std::make_unique<ProcessHolder>(file, multi_user);
}

const HolderCase kHolders[] = {
    {"ComponentSingleUser", false, MakeComponent},
    {"ComponentMultiUser", true, MakeComponent},
    {"ProcessSingleUser", false, MakeProcess},
    {"ProcessMultiUser", true, MakeProcess},
};

// The rows of Data a database component sees.
int RowsOf(TVEZDatabase& database) {
  database.Open();
  TVEZTable data;
  data.SetDatabaseName(database.DatabaseName());
  data.SetTableName("Data");
  data.Open();
  int rows = 0;
  for (data.First(); !data.Eof(); data.Next())
    ++rows;
  data.Close();
  database.Close();
  return rows;
}

class MaintenanceSharingTest
    : public SessionLayerTest,
      public ::testing::WithParamInterface<std::tuple<HolderCase, Operation>> {};

TEST_P(MaintenanceSharingTest, IsRefusedWhileAnotherUserHasTheFileOpenAndLosesNoRowOfHis) {
  const HolderCase& holder_case = std::get<0>(GetParam());
  const Operation& operation = std::get<1>(GetParam());
  const std::string file = Path("RVX_Log.vez");
  {
    WorkerProcess maker(VEZ_TEST_WORKER);
    maker.Ok("dbcreate " + file + " 16");
    maker.Ok("dbopen " + file + " 1");
    maker.Ok("createdata");
    maker.Ok("insert " + std::to_string(kRows));
    maker.Ok("dbclose");
  }
  auto database = MakeDatabase("Maintained", file);
  database->SetMultiUser(holder_case.multi_user);
  database->SetSilentMode(true);
  std::unique_ptr<Holder> holder = holder_case.make(file, holder_case.multi_user);
  const auto bytes = ReadAll(file);

  EXPECT_EQ(NativeErrorOf([&] { operation.run(*database); }), 30364);
  EXPECT_FALSE(database->Connected());
  EXPECT_FALSE(database->Exclusive());
  EXPECT_EQ(ReadAll(file), bytes);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_EQ(database->Password(), "");

  // The other user's next row stays.
  holder->AppendRow();
  holder->Release();
  EXPECT_EQ(RowsOf(*database), kRows + 1);

  // Once the file is free the operation runs.
  operation.run(*database);
  EXPECT_FALSE(fs::exists(file + ".tmp"));
  EXPECT_EQ(RowsOf(*database), kRows + 1);
}

INSTANTIATE_TEST_SUITE_P(
    HoldersAndOperations, MaintenanceSharingTest,
    ::testing::Combine(::testing::ValuesIn(kHolders), ::testing::ValuesIn(kOperations)),
    [](const ::testing::TestParamInfo<std::tuple<HolderCase, Operation>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// While the rebuild holds the file, another component of this process does
// not get in either: its rows would go with the old file.
TEST_F(SessionLayerTest, NoOtherComponentOpensTheFileWhileARebuildHoldsIt) {
  const std::string file = Path("RVX_Log.vez");
  {
    WorkerProcess maker(VEZ_TEST_WORKER);
    maker.Ok("dbcreate " + file + " 16");
    maker.Ok("dbopen " + file + " 1");
    maker.Ok("createdata");
    maker.Ok("insert " + std::to_string(kRows));
    maker.Ok("dbclose");
  }
  for (const bool multi_user : {false, true}) {
    SCOPED_TRACE(multi_user);
    auto database = MakeDatabase("Maintained", file);
    database->SetMultiUser(multi_user);
    database->SetSilentMode(true);
    auto other = MakeDatabase("Other", file);
    other->SetMultiUser(multi_user);
    other->SetSilentMode(true);
    int refused = 0;
    database->OnCompactProgress = [&](TVEZDatabase&, int, bool&) {
      if (other->Connected()) return;
      if (NativeErrorOf([&] { other->Open(); }) == 30364) ++refused;
    };
    EXPECT_TRUE(database->CompactDatabase());
    EXPECT_GT(refused, 0);
    EXPECT_FALSE(other->Connected());
    EXPECT_EQ(RowsOf(*database), kRows);
  }
}

// Runs a visitor at the first open or creation of any file after the
// rebuild's exclusive handle on the database file has gone: the moment
// between the rebuild letting go of the old file and the hold taking it.
class AfterExclusiveClose : public platform::FileSystemWrapper {
 public:
  AfterExclusiveClose(std::string db_path, std::function<void()> visitor)
      : FileSystemWrapper(platform::PosixFileSystem()),
        db_path_(std::move(db_path)),
        visitor_(std::move(visitor)) {}

  std::unique_ptr<platform::File> CreateFile(const std::string& path,
                                             platform::FileShare share) override {
    Visit();
    return FileSystemWrapper::CreateFile(path, share);
  }
  std::unique_ptr<platform::File> OpenFile(const std::string& path, platform::FileAccess access,
                                           platform::FileShare share) override {
    Visit();
    auto file = FileSystemWrapper::OpenFile(path, access, share);
    if (path != db_path_ || share != platform::FileShare::kExclusive || visited_) return file;
    return std::make_unique<Watched>(std::move(file), armed_);
  }
  bool Visited() const { return visited_; }

 private:
  class Watched : public platform::FileWrapper {
   public:
    Watched(std::unique_ptr<platform::File> target, bool& armed)
        : FileWrapper(std::move(target)), armed_(armed) {}
    ~Watched() override { armed_ = true; }
    void Close() override {
      FileWrapper::Close();
      armed_ = true;
    }

   private:
    bool& armed_;
  };

  void Visit() {
    if (!armed_ || visited_) return;
    visited_ = true;
    visitor_();
  }

  std::string db_path_;
  std::function<void()> visitor_;
  bool armed_ = false;
  bool visited_ = false;
};

class MaintenanceHandOverTest : public SessionLayerTest,
                                public ::testing::WithParamInterface<Operation> {};

// Another component that opens the file the moment the rebuild closes it
// is refused; a row it could commit there would go with the old file.
TEST_P(MaintenanceHandOverTest, NobodyGetsInBetweenTheRebuildClosingTheFileAndReplacingIt) {
  for (const bool multi_user : {false, true}) {
    SCOPED_TRACE(multi_user);
    const std::string file = Path(multi_user ? "MultiUser.vez" : "SingleUser.vez");
    {
      WorkerProcess maker(VEZ_TEST_WORKER);
      maker.Ok("dbcreate " + file + " 16");
      maker.Ok("dbopen " + file + " 1");
      maker.Ok("createdata");
      maker.Ok("insert " + std::to_string(kRows));
      maker.Ok("dbclose");
    }
    auto database = MakeDatabase("Maintained", file);
    database->SetMultiUser(multi_user);
    database->SetSilentMode(true);
    const int before = RowsOf(*database);
    int committed = 0;
    int refused = 0;
    AfterExclusiveClose seam(file, [&] {
      auto other = MakeDatabase("Other", file);
      other->SetMultiUser(multi_user);
      other->SetSilentMode(true);
      try {
        other->Open();
      } catch (const EVEZException& e) {
        if (e.NativeError() == 30364) ++refused;
        return;
      }
      TVEZTable data;
      data.SetDatabaseName("Other");
      data.SetTableName("Data");
      data.Open();
      data.Append();
      data.FieldByName("MeasurementID").SetAsFloat(2);
      data.Post();
      ++committed;
      data.Close();
      other->Close();
    });
    {
      platform::ScopedFileSystem installed(seam);
      GetParam().run(*database);
    }
    EXPECT_TRUE(seam.Visited());
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(RowsOf(*database), before + committed);
    EXPECT_FALSE(fs::exists(file + ".tmp"));
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, MaintenanceHandOverTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vez::test
