// Readings committed in groups: when a group becomes visible to another
// process, which calls commit it first, where error rows go, and what a
// failed commit keeps.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/TextConvert.h"
#include "tests/app/storage/LogDatabaseTestSupport.h"
#include "tests/common/FailingDatabaseSync.h"
#include "tests/common/FailingReads.h"
#include "tests/common/WorkerProcess.h"
#include "tests/common/WrappingFileSystem.h"

namespace rvx::test {
namespace {

using vez::test::WorkerProcess;

using GroupTest = LogDatabaseTest;

double ReadingTime(int i) {
  return 42700.5 + i / 864000.0;
}

void AppendReading(TDM_System& log, const TMeassurement& m, int i) {
  const double t = ReadingTime(i);
  const TDataValue p(t, i, false), q(t, 2.0 * i, false), s(t, i / 10.0, false);
  log.AddDataToDb(m, &p, &q, &s);
}

std::vector<double> PowerValues(TDM_System& log, int measurementId) {
  TRun run;
  auto set = log.GetDataSet(run, TMeassurement(1, 1, measurementId), 0, {}, 5, 5);
  std::vector<double> out;
  for (const TDataValue* v : set->PowerData().Values())
    out.push_back(v->Value());
  return out;
}

TEST_F(GroupTest, GroupBecomesVisibleToAnotherProcessWithinOnePeriod) {
  auto log = OpenLog();
  TMeassurement m(1, 1);
  log->AddMeassurement(m);
  WorkerProcess reader(RVX_LOG_WORKER);
  reader.Ok("open");
  const std::string count = "count " + std::to_string(m.ID);
  AppendReading(*log, m, 0);
  clock_.Advance(TDM_System::kDataGroupMs - 1);
  AppendReading(*log, m, 1);
  EXPECT_TRUE(log->HasPendingData());
  EXPECT_EQ(reader.Ok(count), "0");
  // A meter gone quiet: the recording's tick commits the group when due.
  log->CommitDataIfDue();
  EXPECT_TRUE(log->HasPendingData());
  clock_.Advance(1);
  log->CommitDataIfDue();
  EXPECT_FALSE(log->HasPendingData());
  EXPECT_EQ(reader.Ok(count), "2");
  // While readings flow, the append that finds the group due commits it.
  for (int i = 2; i < 30; ++i) {
    AppendReading(*log, m, i);
    clock_.Advance(10);
  }
  // The group opened by reading 2 is 250 ms old at reading 27.
  EXPECT_EQ(reader.Ok(count), "28");
  log.reset();  // closing commits the rest
  EXPECT_EQ(reader.Ok(count), "30");
}

struct Operation {
  const char* name;
  std::function<void(TDM_System&, const TMeassurement&)> run;
};

// Every call other than an append commits the open group first, so a reader
// never sees a later change without the readings that came before it.
TEST_F(GroupTest, EveryOtherCallCommitsTheOpenGroupFirst) {
  auto log = OpenLog();
  TRun run;
  run.name = "R";
  run.TrialID = 1;
  log->addRun(run);
  TMeassurement m(run.ID, 1), other(run.ID, 2);
  log->AddMeassurement(m);
  log->AddMeassurement(other);
  const std::vector<Operation> operations{
      {"UpdateRun", [&](TDM_System& l, const TMeassurement&) { l.UpdateRun(run); }},
      {"MarkRunStarted", [&](TDM_System& l, const TMeassurement&) { l.MarkRunStarted(run); }},
      {"addRun",
       [&](TDM_System& l, const TMeassurement&) {
         TRun r;
         r.name = "Another";
         r.TrialID = 1;
         l.addRun(r);
       }},
      {"deleteRun", [](TDM_System& l, const TMeassurement&) { l.deleteRun(999); }},
      {"AddMeassurement",
       [](TDM_System& l, const TMeassurement&) {
         TMeassurement x(7, 7);
         l.AddMeassurement(x);
       }},
      {"DeleteMeassurementData",
       [&](TDM_System& l, const TMeassurement&) { l.DeleteMeassurementData(other.ID); }},
      {"GetDataSet", [](TDM_System& l, const TMeassurement& x) { PowerValues(l, x.ID); }},
      {"GetMeassurements",
       [&](TDM_System& l, const TMeassurement&) { l.GetMeassurements(run.ID); }},
      {"addVessel", [](TDM_System& l, const TMeassurement&) { l.addVessel(TVessel{}); }},
      {"addTrial",
       [](TDM_System& l, const TMeassurement&) {
         l.addTrial(TTrial{0, "T", 1});
       }},
      {"SetRunningAverageWindowSize",
       [](TDM_System& l, const TMeassurement&) { l.SetRunningAverageWindowSize(7); }},
      {"setComMode", [](TDM_System& l, const TMeassurement&) { l.setComMode(0, "Demo"); }},
  };
  WorkerProcess reader(RVX_LOG_WORKER);
  reader.Ok("open");
  int appended = 0;
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    AppendReading(*log, m, appended++);
    AppendReading(*log, m, appended++);
    ASSERT_TRUE(log->HasPendingData());
    op.run(*log, m);
    EXPECT_FALSE(log->HasPendingData());
    EXPECT_EQ(reader.Ok("count " + std::to_string(m.ID)), std::to_string(appended));
  }
  EXPECT_EQ(PowerValues(*log, m.ID).size(), static_cast<std::size_t>(appended));
}

// An error row is a change of its own: logged while a group is open, it
// commits the group first and then itself, so another process sees both.
TEST_F(GroupTest, AnErrorRowCommitsTheOpenGroupAndThenItself) {
  auto log = OpenLog();
  TMeassurement m(1, 1);
  log->AddMeassurement(m);
  WorkerProcess reader(RVX_LOG_WORKER);
  reader.Ok("open");
  AppendReading(*log, m, 0);
  const std::uint64_t saved = log->SavedGroups();
  log->newError("Unit", "Function", "damaged sentence", ErrorLog::kLog);
  EXPECT_FALSE(log->HasPendingData());
  EXPECT_EQ(log->SavedGroups(), saved + 1);
  EXPECT_EQ(reader.Ok("errors"), "1");
  EXPECT_EQ(reader.Ok("count " + std::to_string(m.ID)), "1");
  // The next reading opens a new group.
  AppendReading(*log, m, 1);
  EXPECT_TRUE(log->HasPendingData());
  log->newError("Unit", "Function", "alone", ErrorLog::kLog);
  EXPECT_EQ(reader.Ok("errors"), "2");
  EXPECT_EQ(reader.Ok("count " + std::to_string(m.ID)), "2");
}

TEST_F(GroupTest, FailedCommitRaisesDropsItsGroupAndKeepsTheOthers) {
  FailingSyncFileSystem fs;
  platform::ScopedFileSystem scoped(fs);
  auto log = OpenLog();
  TMeassurement m(1, 1);
  log->AddMeassurement(m);
  std::vector<double> expected;
  auto group = [&](int first) {
    for (int i = first; i < first + 5; ++i)
      AppendReading(*log, m, i);
    clock_.Advance(TDM_System::kDataGroupMs);
  };
  group(0);
  log->CommitDataIfDue();
  expected.insert(expected.end(), {0, 1, 2, 3, 4});
  group(10);
  fs.armed = true;
  EXPECT_THROW(log->CommitDataIfDue(), platform::Exception);
  fs.armed = false;
  ASSERT_GT(fs.failures, 0);
  EXPECT_FALSE(log->HasPendingData());
  EXPECT_FALSE(log->Database().InTransaction());
  // Recording goes on into a new group.
  group(20);
  log->CommitDataIfDue();
  expected.insert(expected.end(), {20, 21, 22, 23, 24});
  EXPECT_EQ(PowerValues(*log, m.ID), expected);
  // A failure found by an append raises there, and the next append starts
  // afresh.
  group(30);
  fs.armed = true;
  EXPECT_THROW(AppendReading(*log, m, 35), platform::Exception);
  fs.armed = false;
  EXPECT_FALSE(log->HasPendingData());
  AppendReading(*log, m, 40);
  log.reset();
  expected.push_back(40);
  auto reopened = OpenLog();
  EXPECT_EQ(PowerValues(*reopened, m.ID), expected);
}

// The box a close shows for its last group tells the truth: a group said to
// be saved is in the log, one said not saved is not, whichever read of the
// close's commit fails.
TEST_F(GroupTest, TheCloseSaysWhetherItsLastGroupWasSaved) {
  vez::test::FailingReads fs;
  platform::ScopedFileSystem scoped(fs);
  int saved = 0, not_saved = 0;
  for (int fail_at = 0;; ++fail_at) {
    SCOPED_TRACE("read " + std::to_string(fail_at));
    auto log = OpenLog();
    TMeassurement m(1, 1);
    log->AddMeassurement(m);
    for (int i = 0; i < 5; ++i)
      AppendReading(*log, m, i);
    const std::size_t boxes = box_.Log().size();
    box_.ExpectErrors(1);
    fs.Arm(fail_at);
    log.reset();
    const bool failed = fs.Failed();
    fs.Arm(-1);
    const std::vector<std::string> shown(box_.Log().begin() + static_cast<std::ptrdiff_t>(boxes),
                                         box_.Log().end());
    if (shown.empty()) box_.ExpectErrors(-1);
    auto reopened = OpenLog();
    const std::size_t stored = PowerValues(*reopened, m.ID).size();
    reopened.reset();
    if (!shown.empty() && shown[0].find("Readings not saved") != std::string::npos) {
      ++not_saved;
      EXPECT_EQ(stored, 0u);
    } else {
      if (!shown.empty()) ++saved;
      EXPECT_EQ(stored, 5u) << (shown.empty() ? "" : shown[0]);
    }
    if (!failed) break;
  }
  EXPECT_GT(not_saved, 0);
  EXPECT_GT(saved, 0);
}

// A group whose commit's sync fails, and whose undo the disk refuses as
// well, stands in the log all the same once the disk takes the sync that
// keeps it: the rollback after it finds it so.
// The group is then reported saved (by the tick's error, and by the close's
// box) and stored once.
TEST_F(GroupTest, AGroupItsRollbackFindsCommittedIsReportedSaved) {
  vez::test::FailingDatabaseSync fs;
  platform::ScopedFileSystem scoped(fs);
  auto log = OpenLog();
  TMeassurement m(1, 1);
  log->AddMeassurement(m);
  std::vector<double> expected;
  for (int i = 0; i < 5; ++i)
    AppendReading(*log, m, i);
  clock_.Advance(TDM_System::kDataGroupMs);
  fs.ArmOneSync();
  try {
    log->CommitDataIfDue();
    ADD_FAILURE() << "the commit returned";
  } catch (const platform::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Changes were committed"), std::string::npos) << e.what();
  }
  fs.Disarm();
  ASSERT_GT(fs.Failures(), 1);
  EXPECT_FALSE(log->HasPendingData());
  EXPECT_FALSE(log->Database().InTransaction());
  expected.insert(expected.end(), {0, 1, 2, 3, 4});
  // The close's group.
  for (int i = 10; i < 15; ++i)
    AppendReading(*log, m, i);
  expected.insert(expected.end(), {10, 11, 12, 13, 14});
  const std::size_t boxes = box_.Log().size();
  box_.ExpectErrors(1);
  fs.ArmOneSync();
  log.reset();
  fs.Disarm();
  ASSERT_EQ(box_.Log().size(), boxes + 1);
  EXPECT_NE(box_.Log().back().find("Readings saved"), std::string::npos) << box_.Log().back();
  auto reopened = OpenLog();
  EXPECT_EQ(PowerValues(*reopened, m.ID), expected);
}

// Adds m, then a second measurement whose post answers "not settled" (its
// sync and the undo's writes refused) and which a read then finds standing;
// the disk works again after it.
void LeaveLateMeasurementStanding(TDM_System& log, vez::test::FailingDatabaseSync& fs,
                                  TMeassurement& m) {
  log.AddMeassurement(m);
  TMeassurement late(m.RunId, m.ShaftId + 1);
  fs.Arm();
  EXPECT_ANY_THROW(log.AddMeassurement(late));
  ASSERT_GT(fs.Failures(), 1);
  fs.LetSyncsThrough();
  EXPECT_EQ(log.GetMeassurements(m.RunId).size(), 2u);
  fs.Disarm();
}

// A measurement whose post answered "not settled" (its sync and the undo's
// writes refused), which a read then finds standing; the readings recorded
// next go in their group as ever. The engine refuses the group's first
// reading once, saying the earlier change stands and nothing of the reading
// was done, the transaction still open: the reading goes in again at once,
// and the group is saved and stored once, the measurement with it.
TEST_F(GroupTest, AGroupAfterAnEarlierChangeFoundStandingIsSaved) {
  vez::test::FailingDatabaseSync fs;
  platform::ScopedFileSystem scoped(fs);
  auto log = OpenLog();
  TMeassurement m(1, 1);
  ASSERT_NO_FATAL_FAILURE(LeaveLateMeasurementStanding(*log, fs, m));
  for (int i = 0; i < 5; ++i)
    AppendReading(*log, m, i);
  clock_.Advance(TDM_System::kDataGroupMs);
  try {
    log->CommitDataIfDue();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_FALSE(log->HasPendingData());
  EXPECT_FALSE(log->Database().InTransaction());
  const std::vector<double> expected{0, 1, 2, 3, 4};
  EXPECT_EQ(PowerValues(*log, m.ID), expected);
  log.reset();
  auto reopened = OpenLog();
  EXPECT_EQ(PowerValues(*reopened, m.ID), expected);
  EXPECT_EQ(reopened->GetMeassurements(1).size(), 2u);
}

// The same earlier measurement found standing; the next change is an error
// row logged. Told once that the earlier change stood and nothing of the row
// was done, the log appends it again: the row is logged once, the caller
// hears nothing.
TEST_F(GroupTest, AnErrorLoggedAfterAnEarlierChangeFoundStandingIsLogged) {
  vez::test::FailingDatabaseSync fs;
  platform::ScopedFileSystem scoped(fs);
  auto log = OpenLog();
  WorkerProcess reader(RVX_LOG_WORKER);
  reader.Ok("open");
  TMeassurement m(1, 1);
  ASSERT_NO_FATAL_FAILURE(LeaveLateMeasurementStanding(*log, fs, m));
  const std::string before = reader.Ok("errors");
  try {
    log->newError("Test", "Logged", "after the earlier change", ErrorLog::kLog);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_EQ(reader.Ok("errors"), std::to_string(std::stoi(before) + 1));
  log.reset();
  EXPECT_EQ(reader.Ok("errors"), std::to_string(std::stoi(before) + 1));
  auto reopened = OpenLog();
  EXPECT_EQ(reopened->GetMeassurements(1).size(), 2u);
}

// Refuses every write to the database file while armed (the journal's pass):
// a commit then fails at its first page write, and the undo it tries at
// once, and every rollback after it, fail the same way.
class RefusingDatabaseWrites : public vez::test::WrappingFileSystem {
 public:
  bool armed = false;
  int failures = 0;

 private:
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, RefusingDatabaseWrites& owner)
        : FileWrapper(std::move(target)), owner_(owner) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      if (owner_.armed && !Path().ends_with("-journal")) {
        ++owner_.failures;
        throw platform::EOSError(EIO, "write " + Path());
      }
      FileWrapper::WriteAt(offset, buffer, count);
    }

   private:
    RefusingDatabaseWrites& owner_;
  };
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<File>(std::move(file), *this);
  }
};

// A group whose commit and every rollback of it the disk refuses leaves the
// engine in its transaction. No reading goes into it: each one recorded
// while the rollback is still refused raises, saying which reading was not
// saved, and once the disk works the failed group is rolled back and the
// next group commits. A reopen finds every reading recorded after that.
TEST_F(GroupTest, ReadingsAfterAGroupWhoseRollbackFailedAreSavedOrSaidNotSaved) {
  RefusingDatabaseWrites fs;
  platform::ScopedFileSystem scoped(fs);
  auto log = OpenLog();
  TMeassurement m(1, 1);
  log->AddMeassurement(m);
  std::vector<std::string> messages;
  const auto record = [&](const TMeassurement& x, int first, int count) {
    for (int i = first; i < first + count; ++i) {
      try {
        AppendReading(*log, x, i);
      } catch (const platform::Exception& e) {
        messages.push_back(e.what());
      }
      clock_.Advance(TDM_System::kDataGroupMs / 4);
    }
    try {
      log->CommitDataIfDue();
    } catch (const platform::Exception& e) {
      messages.push_back(e.what());
    }
  };
  record(m, 0, 5);
  // The group of readings 10 to 14 fails, and so does its rollback.
  fs.armed = true;
  record(m, 10, 5);
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_GT(fs.failures, 1) << "the commit and its undo were refused";
  // Two more group periods with the disk still refusing.
  record(m, 20, 5);
  record(m, 25, 5);
  EXPECT_EQ(log->TakeUnsavedReadings().count, 15u);
  fs.armed = false;
  const std::size_t failed = messages.size();
  // The disk works again: these readings, a second measurement and its
  // readings are stored.
  record(m, 30, 5);
  TMeassurement second(1, 2);
  log->AddMeassurement(second);
  record(second, 40, 5);
  EXPECT_EQ(messages.size(), failed) << messages.back();
  // A group fails again, and the close comes while its rollback is still
  // refused: its readings were said not saved, and the close shows no box.
  fs.armed = true;
  record(second, 50, 5);
  ASSERT_EQ(messages.size(), failed + 1);
  log.reset();
  fs.armed = false;
  auto reopened = OpenLog();
  EXPECT_EQ(PowerValues(*reopened, m.ID), (std::vector<double>{0, 1, 2, 3, 4, 30, 31, 32, 33, 34}));
  EXPECT_EQ(PowerValues(*reopened, second.ID), (std::vector<double>{40, 41, 42, 43, 44}));
  // Every reading not stored is named: the failed group by its count and
  // span, each later one by its time.
  std::string said;
  for (const std::string& message : messages) {
    EXPECT_EQ(message.rfind("Readings not saved: ", 0), 0u) << message;
    said += message + "\n";
  }
  EXPECT_NE(
      said.find("5 readings recorded " + platform::FormatDateTime("hh:nn:ss.zzz", ReadingTime(10)) +
                " to " + platform::FormatDateTime("hh:nn:ss.zzz", ReadingTime(14))),
      std::string::npos)
      << said;
  for (int i = 20; i < 30; ++i)
    EXPECT_NE(said.find("1 reading recorded at " +
                        platform::FormatDateTime("hh:nn:ss.zzz", ReadingTime(i))),
              std::string::npos)
        << i << "\n"
        << said;
}

// An append the disk refuses (a full page, its group then failing too)
// names its group and itself in one error, and counts each reading once.
TEST_F(GroupTest, ARefusedAppendNamesItsGroupAndCountsEachReadingOnce) {
  RefusingDatabaseWrites fs;
  platform::ScopedFileSystem scoped(fs);
  auto log = OpenLog();
  TMeassurement m(1, 1);
  log->AddMeassurement(m);
  AppendReading(*log, m, 0);
  log->CommitPendingData();
  fs.armed = true;
  std::string message;
  int count = 0;
  while (message.empty() && count < 100'000) {
    try {
      AppendReading(*log, m, ++count);
    } catch (const platform::Exception& e) {
      message = e.what();
    }
  }
  ASSERT_GT(count, 1) << message;
  EXPECT_EQ(message.rfind("Readings not saved: " + std::to_string(count) + " readings", 0), 0u)
      << message;
  EXPECT_EQ(log->TakeUnsavedReadings().count, static_cast<std::uint64_t>(count));
  fs.armed = false;
}

// The simulated meter reads its settings at every reading while recording:
// a read of a stored row leaves the group open and writes nothing, and
// neither a failing commit nor a rollback still refused raises from it (the
// recording reports those). Making a missing row is a write: it commits
// the group first.
TEST_F(GroupTest, DemoSettingsReadsLeaveTheGroupToTheRecording) {
  RefusingDatabaseWrites fs;
  platform::ScopedFileSystem scoped(fs);
  auto log = OpenLog();
  TMeassurement m(1, 1);
  log->AddMeassurement(m);
  log->GetDemoComInterval(0);
  log->SetDemoComSettings(0, 200, 5000, 90, 0.25);
  const struct {
    const char* name;
    std::function<double(TDM_System&)> read;
    double stored;
  } reads[] = {
      {"interval", [](TDM_System& l) { return l.GetDemoComInterval(0); }, 200},
      {"power", [](TDM_System& l) { return l.GetDemoComPower(0); }, 5000},
      {"speed", [](TDM_System& l) { return l.GetDemoComSpeed(0); }, 90},
      {"spike chance", [](TDM_System& l) { return l.GetDemoComSpikeChance(0); }, 0.25},
  };
  const auto read_all = [&](const char* when) {
    for (const auto& r : reads) {
      SCOPED_TRACE(std::string(when) + ": " + r.name);
      double value = -1;
      EXPECT_NO_THROW(value = r.read(*log));
      EXPECT_EQ(value, r.stored);
    }
  };
  AppendReading(*log, m, 0);
  fs.armed = true;
  read_all("group open, disk refusing");
  EXPECT_TRUE(log->HasPendingData()) << "a settings read committed the group";
  EXPECT_EQ(fs.failures, 0) << "a settings read wrote";
  // The group fails, and its rollback too: the reads still answer.
  EXPECT_THROW(log->CommitPendingData(), platform::Exception);
  ASSERT_GT(fs.failures, 1);
  read_all("rollback refused");
  fs.armed = false;
  AppendReading(*log, m, 1);
  ASSERT_TRUE(log->HasPendingData());
  EXPECT_EQ(log->GetDemoComPower(1), kDefaultDemoPower);
  EXPECT_FALSE(log->HasPendingData()) << "the row was made inside the group";
  // A setting saved while recording is what the next group's reads answer.
  AppendReading(*log, m, 2);
  log->SetDemoComSettings(0, 200, 6000, 95, 0.25);
  AppendReading(*log, m, 3);
  EXPECT_EQ(log->GetDemoComPower(0), 6000);
  EXPECT_TRUE(log->HasPendingData());
  log->CommitPendingData();
  log.reset();
  auto reopened = OpenLog();
  EXPECT_EQ(PowerValues(*reopened, m.ID), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(reopened->GetDemoComSpeed(1), kDefaultDemoSpeed);
}

// A row logged only (a noisy meter's) waits for the open group's commit
// rather than cost a commit of its own; one the disk refused goes with the
// next call once the disk takes writes again and its retry is due.
TEST_F(GroupTest, ALoggedOnlyRowWaitsForTheGroupAndAHeldOneGoesWithTheNextCall) {
  RefusingDatabaseWrites fs;
  platform::ScopedFileSystem scoped(fs);
  auto log = OpenLog();
  TMeassurement m(1, 1);
  log->AddMeassurement(m);
  WorkerProcess reader(RVX_LOG_WORKER);
  reader.Ok("open");
  AppendReading(*log, m, 0);
  log->LogOrHold("Unit", "Function", "noisy sentence");
  EXPECT_TRUE(log->HasPendingData()) << "the row cut the group short";
  EXPECT_EQ(log->HeldErrorRows(), 1u);
  clock_.Advance(TDM_System::kDataGroupMs);
  log->CommitDataIfDue();
  EXPECT_EQ(log->HeldErrorRows(), 0u);
  EXPECT_EQ(reader.Ok("errors"), "1");
  EXPECT_EQ(reader.Ok("count " + std::to_string(m.ID)), "1");
  fs.armed = true;
  log->LogOrHold("Unit", "Function", "refused");
  fs.armed = false;
  ASSERT_GT(fs.failures, 0);
  EXPECT_EQ(log->HeldErrorRows(), 1u);
  log->GetMeassurements(m.RunId);
  EXPECT_EQ(log->HeldErrorRows(), 1u) << "tried again before its time";
  clock_.Advance(TDM_System::kHeldRetryMs);
  log->GetMeassurements(m.RunId);
  EXPECT_EQ(log->HeldErrorRows(), 0u);
  EXPECT_EQ(reader.Ok("errors"), "2");
  log.reset();
  EXPECT_EQ(reader.Ok("errors"), "2");
}

}  // namespace
}  // namespace rvx::test
