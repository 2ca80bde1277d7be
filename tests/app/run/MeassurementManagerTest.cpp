// Measurement managers on a real log file: live managers store their row
// and one Data row per reading while registered; replay managers read the
// rows back in recording order behind a progress window.
#include "app/run/MeassurementManager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/acquisition/Communication.h"
#include "app/acquisition/DemoCommunication.h"
#include "app/storage/ConfigurationManager.h"
#include "app/ui/SettingsForms.h"
#include "dbengine/api/VEZTable.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Random.h"
#include "tests/app/run/RunTestSupport.h"
#include "tests/app/support/InMemoryLinkSettingsStore.h"
#include "tests/app/support/LinkTestKit.h"
#include "tests/app/support/QtTestApplication.h"
#include "tests/common/FailingDatabaseSync.h"
#include "tests/common/PathWrappingFileSystem.h"

namespace rvx::test {
namespace {

struct Sample {
  double time, value;
  bool error;
  bool operator==(const Sample&) const = default;
};

std::vector<Sample> Samples(const TShaftData& data) {
  std::vector<Sample> out;
  for (const TDataValue* v : data.Values())
    if (v) out.push_back({v->Time(), v->Value(), v->IsError()});
  return out;
}

// Milliseconds since the date-time origin, as the log rounds a time.
std::int64_t Ms(platform::TDateTime time) {
  return std::llround(time * 86400000.0);
}

// "hh:nn:ss.zzz" of a time in Ms, and the same after its date.
std::string ClockText(std::int64_t ms) {
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms % 86400000))
      .toString("hh:mm:ss.zzz")
      .toStdString();
}
std::string StampText(std::int64_t ms) {
  return QDate(1899, 12, 30).addDays(ms / 86400000).toString("yyyy-MM-dd").toStdString() + " " +
         ClockText(ms);
}

// An error row as the log stores it: its time and its texts cut to their
// columns.
struct ErrorRow {
  std::int64_t ms = 0;
  std::string unit, function, message;
  bool operator==(const ErrorRow&) const = default;
};

void PrintTo(const ErrorRow& row, std::ostream* os) {
  *os << StampText(row.ms) << " " << row.unit << " " << row.function << ": " << row.message;
}

// The log database, noting every error row handed to it to log or hold, and
// its whole message (the recording's failures among them).
class NotingLog : public TDM_System {
 public:
  using TDM_System::TDM_System;
  std::vector<ErrorRow> handed;
  std::vector<std::string> messages;

  void LogOrHold(std::string_view unit, std::string_view function,
                 std::string_view message) noexcept override {
    handed.push_back({Ms(platform::Now()), std::string(unit.substr(0, kUnitNameSize)),
                      std::string(function.substr(0, kFunctionNameSize)),
                      std::string(message.substr(0, kMessageSize))});
    messages.emplace_back(message);
    TDM_System::LogOrHold(unit, function, message);
  }
};

// Per shaft: its measurement and the times (Ms) of the readings its meter
// made.
using MadeReadings = std::vector<std::pair<TMeassurement, std::vector<std::int64_t>>>;

// The Error Log's rows whose ID is above after, oldest first.
std::vector<ErrorRow> ErrorRowsAfter(TDM_System& log, std::int64_t after) {
  vez::TVEZTable& t = log.getErrorLogDataSource();
  t.SetFiltered(false);
  std::vector<std::pair<std::int64_t, ErrorRow>> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    const std::int64_t id = t.FieldByName("ID").AsLargeInt();
    if (id > after)
      rows.push_back(
          {id,
           {Ms(t.FieldByName("Time").AsDateTime()), t.FieldByName("UnitName").AsString(),
            t.FieldByName("FunctionName").AsString(), t.FieldByName("Message").AsString()}});
  }
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ErrorRow> out;
  for (auto& row : rows)
    out.push_back(std::move(row.second));
  return out;
}

std::int64_t LastErrorId(TDM_System& log) {
  vez::TVEZTable& t = log.getErrorLogDataSource();
  t.SetFiltered(false);
  std::int64_t last = 0;
  for (t.First(); !t.Eof(); t.Next())
    last = std::max(last, t.FieldByName("ID").AsLargeInt());
  return last;
}

class MeassurementManagerTest : public LogDatabaseTest {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    log_ = OpenLog();
    config_ = std::make_unique<TConfigurationManager>(*log_);
    run_.name = "Run A";
    run_.TrialID = 1;
    log_->addRun(run_);
    ASSERT_GT(run_.ID, 0);
  }

  std::shared_ptr<TMeassurementManager> Replay(const TMeassurement& m) {
    return std::make_shared<TMeassurementManager>(
        run_, *log_, *config_, std::make_unique<TMeassurement>(m.RunId, m.ShaftId, m.ID));
  }

  // Opens the log again (through a file system installed meanwhile), its
  // boxes shown in box.
  void Reopen(MessageBox& box) {
    config_.reset();
    log_.reset();
    log_ = std::make_unique<TDM_System>(kLogFileName, box);
    config_ = std::make_unique<TConfigurationManager>(*log_);
  }

  // Hands each reading the meter delivers to shaft, a group period apart on
  // the installed clock, keeping its power in powers.
  void FeedReadingsTo(HandFedShaft& shaft, RecordingLinkObserver& observer,
                      std::vector<double>& powers) {
    observer.on_reading = [this, &shaft, &powers](DataSet::TDataSet& reading) {
      powers.push_back(reading.Power->Value());
      shaft.Feed(&*reading.Power, nullptr, nullptr);
      clock_.Advance(TDM_System::kDataGroupMs);
    };
  }

  // Opens the log again as a NotingLog (see Reopen).
  NotingLog& ReopenNoting(MessageBox& box) {
    config_.reset();
    log_.reset();
    auto log = std::make_unique<NotingLog>(kLogFileName, box);
    NotingLog& noting = *log;
    log_ = std::move(log);
    config_ = std::make_unique<TConfigurationManager>(*log_);
    return noting;
  }

  // The times (Ms) of the readings the log holds for each measurement.
  std::vector<std::vector<std::int64_t>> StoredReadings(const MadeReadings& made) {
    std::vector<std::vector<std::int64_t>> out;
    for (const auto& [m, times] : made) {
      std::vector<std::int64_t> stored;
      for (const Sample& sample : Samples(Replay(m)->GetShaftDataSet().PowerData()))
        stored.push_back(Ms(sample.time));
      out.push_back(std::move(stored));
    }
    return out;
  }

  void CloseLog() {
    config_.reset();
    log_.reset();
  }

  // Two shafts record the simulated meter's readings on a disk that refuses
  // writes after refuse_from more, from a few readings in until the log is
  // closed, but for writes_back writes a little later (none when negative);
  // then the log opens again on the working disk.
  struct RefusedUntilTheClose {
    // The error rows handed to the log, and every text the user was given:
    // their messages, the stop's cause, the boxes.
    std::vector<ErrorRow> handed;
    std::vector<std::string> said;
    std::vector<std::string> shown;
    std::size_t shown_before_close = 0;
    // What the close wrote to standard error of the rows it could not
    // write, after "RVX: not in the Error Log: ".
    std::vector<std::string> not_logged;
    std::vector<ErrorRow> logged_at_next_start;
    MadeReadings made;
    std::vector<std::vector<std::int64_t>> stored;
    TDM_System::ReadingSpan unsaved;
  };
  RefusedUntilTheClose RecordUntilTheClose(int refuse_from, int writes_back);

  // Two shafts recording the simulated meter on a disk of the test's own,
  // into the log opened again there, noting the rows handed to it.
  struct TwoShaftBench;
  std::unique_ptr<TwoShaftBench> StartTwoShaftBench();

  std::unique_ptr<TDM_System> log_;
  std::unique_ptr<TConfigurationManager> config_;
  TRun run_;
};

// The texts of the boxes shown, one after another.
std::string Joined(const std::vector<std::string>& shown) {
  std::string joined;
  for (const std::string& text : shown)
    joined += text + "\n---\n";
  return joined;
}

TEST_F(MeassurementManagerTest, LiveManagerStoresRowAndOnlyReadingsWhileRecording) {
  auto shaft = std::make_shared<HandFedShaft>(1);
  auto manager = std::make_shared<TMeassurementManager>(run_, shaft, *log_, *config_);
  EXPECT_GT(manager->GetMeassurement().ID, 0);
  EXPECT_EQ(manager->GetMeassurement().ShaftId, 2);
  auto stored = log_->GetMeassurements(run_.ID);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->ID, manager->GetMeassurement().ID);

  const TDataValue early(42700.50, 1.0, false);
  shaft->Feed(&early, &early, &early);  // not recording yet
  manager->StartRecording();
  EXPECT_EQ(shaft->ObserverCount(), 1u);
  const TDataValue p1(42700.51, 8000, false), t1(42700.51, 700, true), s1(42700.51, 100, false);
  shaft->Feed(&p1, &t1, &s1);
  // Power and torque absent: stored as absent, the speed's mark alone.
  const TDataValue s2(42700.52, 101, true);
  shaft->Feed(nullptr, nullptr, &s2);
  shaft->Feed(nullptr, nullptr, nullptr);  // nothing at all: no row
  EXPECT_EQ(manager->GetShaftDataSet().SampleCount(), 0u);

  manager->Shutdown();
  manager->Shutdown();
  EXPECT_FALSE(manager->IsRecording());
  EXPECT_EQ(shaft->ObserverCount(), 0u);
  const TDataValue late(42700.53, 2.0, false);
  shaft->Feed(&late, &late, &late);

  auto replay = Replay(manager->GetMeassurement());
  TShaftDataSet& set = replay->GetShaftDataSet();
  EXPECT_EQ(Samples(set.PowerData()), (std::vector<Sample>{{42700.51, 8000, true}}));
  EXPECT_EQ(Samples(set.TorqueData()), (std::vector<Sample>{{42700.51, 700, true}}));
  EXPECT_EQ(Samples(set.SpeedData()),
            (std::vector<Sample>{{42700.51, 100, true}, {42700.52, 101, true}}));
}

// Runs the event loop until done() holds or minutes pass (a busy machine
// runs the recording's timers late).
bool PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer waited;
  waited.start();
  while (!done() && waited.elapsed() < 5 * 60 * 1000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Pumps events for a few of the recording's ticks.
void PumpTicks(int ticks) {
  QEventLoop loop;
  QTimer::singleShot(ticks * TMeassurementManager::kGroupTickMs, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST_F(MeassurementManagerTest, RecordingTimerCommitsAGroupThatStoppedGrowing) {
  auto shaft = std::make_shared<HandFedShaft>(1);
  auto manager = std::make_shared<TMeassurementManager>(run_, shaft, *log_, *config_);
  manager->StartRecording();
  const TDataValue p(42700.51, 8000, false);
  shaft->Feed(&p, &p, &p);
  ASSERT_TRUE(log_->HasPendingData());
  PumpTicks(3);
  EXPECT_TRUE(log_->HasPendingData()) << "the group is not due yet";
  clock_.Advance(TDM_System::kDataGroupMs);
  EXPECT_TRUE(PumpUntil([&] { return !log_->HasPendingData(); }));
  // Stopped: no timer commits any more; the next call to the log does.
  manager->StopRecording();
  log_->AddDataToDb(manager->GetMeassurement(), &p, nullptr, nullptr);
  clock_.Advance(TDM_System::kDataGroupMs);
  PumpTicks(3);
  EXPECT_TRUE(log_->HasPendingData());
  log_->GetMeassurements(run_.ID);
  EXPECT_FALSE(log_->HasPendingData());
}

TEST_F(MeassurementManagerTest, RecordingTimerLogsAndShowsAFailedCommit) {
  FailingSyncFileSystem fs;
  platform::ScopedFileSystem scoped(fs);
  Reopen(box_);
  auto shaft = std::make_shared<HandFedShaft>(1);
  auto manager = std::make_shared<TMeassurementManager>(run_, shaft, *log_, *config_);
  manager->StartRecording();
  const TDataValue kept(42700.51, 1, false), lost(42700.52, 2, false);
  shaft->Feed(&kept, nullptr, nullptr);
  clock_.Advance(TDM_System::kDataGroupMs);
  ASSERT_TRUE(PumpUntil([&] { return !log_->HasPendingData(); }));
  shaft->Feed(&lost, nullptr, nullptr);
  clock_.Advance(TDM_System::kDataGroupMs);
  box_.ExpectErrors();
  fs.once = true;  // the error row after it is stored
  fs.armed = true;
  EXPECT_TRUE(PumpUntil([&] { return !box_.Log().empty(); }));
  fs.armed = false;
  manager->StopRecording();
  ASSERT_EQ(box_.Log().size(), 1u);
  EXPECT_NE(box_.Log()[0].find("sync"), std::string::npos) << box_.Log()[0];
  EXPECT_FALSE(log_->HasPendingData());
  // The error row is stored, and of the readings only the committed group.
  vez::TVEZTable& errors = log_->getErrorLogDataSource();
  errors.SetFiltered(false);
  errors.Last();
  EXPECT_EQ(errors.FieldByName("FunctionName").AsString(), "CommitData");
  auto replay = Replay(manager->GetMeassurement());
  EXPECT_EQ(Samples(replay->GetShaftDataSet().PowerData()),
            (std::vector<Sample>{{42700.51, 1, false}}));
  replay.reset();
  manager.reset();
  config_.reset();
  log_.reset();
}

// A log full of rows, whose trim the failing disk refuses as well: the
// failing save is shown all the same.
TEST_F(MeassurementManagerTest, AFailingSaveIsShownWhenTheLogCannotBeTrimmed) {
  FailingSyncFileSystem fs;
  platform::ScopedFileSystem scoped(fs);
  Reopen(box_);
  auto shaft = std::make_shared<HandFedShaft>(1);
  auto manager = std::make_shared<TMeassurementManager>(run_, shaft, *log_, *config_);
  manager->StartRecording();
  const TDataValue p(42700.51, 1, false);
  // The rows in one commit of a caller's own transaction.
  log_->Database().StartTransaction();
  for (std::size_t i = 0; i <= ErrorLog::kMaxRows; ++i)
    log_->newError("Test", "Fill", "row", ErrorLog::kLog);
  log_->Database().Commit();
  shaft->Feed(&p, nullptr, nullptr);
  clock_.Advance(TDM_System::kDataGroupMs);
  box_.ExpectErrors();
  fs.armed = true;
  EXPECT_TRUE(PumpUntil([&] { return !box_.Log().empty(); }));
  fs.armed = false;
  manager->StopRecording();
  ASSERT_EQ(box_.Log().size(), 1u);
  EXPECT_EQ(box_.Log()[0].rfind("error:Readings not saved: 1 reading", 0), 0u) << box_.Log()[0];
  manager.reset();
  config_.reset();
  log_.reset();
}

// A modal box as the program's: while it is open the event loop runs
// (timers fire, readings come) until the test's user closes it, which
// happens once while_open() says so.
class ModalBox : public MessageBox {
 public:
  std::function<bool()> while_open;
  std::vector<std::string> shown;
  int open = 0;
  int most_open = 0;

  void ShowError(const std::string& text) override {
    shown.push_back(text);
    most_open = std::max(most_open, ++open);
    PumpUntil([this] { return !while_open(); });
    --open;
  }
  void ShowInformation(const std::string& text) override { shown.push_back(text); }
  bool Confirm(const std::string&) override { return false; }
};

// Saves that keep failing while recording (as on a full disk) show one box
// at a time; once it is closed the same failure is only logged, until
// groups are saved again, a few in a row; a failure after that is shown
// again.
TEST_F(MeassurementManagerTest, AFailingSaveShowsOneBoxAndThenIsLoggedUntilSavingResumes) {
  FailingSyncFileSystem fs;
  platform::ScopedFileSystem scoped(fs);
  ModalBox box;
  Reopen(box);
  auto shaft = std::make_shared<HandFedShaft>(1);
  auto manager = std::make_shared<TMeassurementManager>(run_, shaft, *log_, *config_);
  manager->StartRecording();
  int fed = 0;
  // One reading, then a group period on the installed clock: the group is
  // due, and the recording's timers commit it.
  const auto feed = [&] {
    if (log_->HasPendingData()) return;
    const TDataValue p(42700.51 + fed / 864000.0, fed, false);
    ++fed;
    try {
      shaft->Feed(&p, nullptr, nullptr);
    } catch (...) {
      // Where the meter link's handler would report it.
      LinkServices services{*log_, *log_, box};
      ReportHandlerError(services, "Test", "Feed", CurrentExceptionMessage());
    }
    clock_.Advance(TDM_System::kDataGroupMs);
  };
  // Feeds until more failures than failures_then were met.
  const auto fail_more = [&](int failures_then) {
    return PumpUntil([&] {
      feed();
      return fs.failures > failures_then + 3;
    });
  };
  // The box stays open over several failed groups.
  box.while_open = [&] {
    feed();
    return fs.failures < 6;
  };
  fs.armed = true;
  EXPECT_TRUE(PumpUntil([&] {
    feed();
    return fs.failures >= 6;
  }));
  EXPECT_EQ(box.most_open, 1) << "a box on a box";
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].rfind("Readings not saved: ", 0), 0u) << box.shown[0];
  EXPECT_NE(box.shown[0].find("Further failures to save readings are logged"), std::string::npos)
      << box.shown[0];
  // Closed: the same failure goes on and is not shown.
  box.while_open = [] { return false; };
  EXPECT_TRUE(fail_more(fs.failures));
  EXPECT_EQ(box.shown.size(), 1u);
  // One group saved between failures (a full disk takes a small one now and
  // then) is not saving resumed: still logged only.
  fs.armed = false;
  feed();
  log_->CommitPendingData();
  fs.armed = true;
  EXPECT_TRUE(fail_more(fs.failures));
  EXPECT_EQ(box.shown.size(), 1u);
  // Groups saved in a row: the next failure is shown again.
  fs.armed = false;
  for (std::uint64_t i = 0; i < TMeassurementManager::kResumedGroups; ++i) {
    feed();
    log_->CommitPendingData();
  }
  fs.armed = true;
  EXPECT_TRUE(PumpUntil([&] {
    feed();
    return box.shown.size() == 2;
  }));
  fs.armed = false;
  manager->StopRecording();
  manager.reset();
  config_.reset();
  log_.reset();
}

// The simulated meter reads its base power and speed from the log at every
// reading. Recording on a disk that starts refusing every write (EIO) at
// some point of the log's work, and in a second round every read as well:
// those reads meet the failed group too, and their failure is the
// recording's, shown in its one notice (one box, then logged), never in a
// box of the meter's own at every tick. The meter goes on with the settings
// it read last.
TEST_F(MeassurementManagerTest, DemoSettingsReadsOnARefusingDiskShowOnlyTheRecordingsNotice) {
  constexpr int kTicks = 12;
  int settings_reads_failed = 0;
  for (const bool refuse_reads : {false, true}) {
    for (int refuse_from = 0; refuse_from < 12; ++refuse_from) {
      SCOPED_TRACE(std::string(refuse_reads ? "reads refused too, " : "") + "writes refused from " +
                   std::to_string(refuse_from));
      RefusingDisk disk;
      platform::ScopedFileSystem scoped(disk);
      ModalBox box;
      box.while_open = [] { return false; };
      Reopen(box);
      log_->GetDemoComInterval(0);
      log_->SetDemoComSettings(0, 1000, 6000, 90, 0);
      auto shaft = std::make_shared<HandFedShaft>(0);
      auto manager = std::make_shared<TMeassurementManager>(run_, shaft, *log_, *config_);
      LinkServices services{*log_, *log_, box};
      TDemoCommunication meter(services, 0);
      std::vector<double> powers;
      RecordingLinkObserver to_shaft;
      FeedReadingsTo(*shaft, to_shaft, powers);
      meter.RegisterObserver(&to_shaft);
      manager->StartRecording();
      disk.refuse_from = refuse_from;
      disk.refuse_reads = refuse_reads;
      disk.armed = true;
      for (int i = 0; i < kTicks; ++i) {
        meter.OnDemoTimer();
        try {
          log_->GetDemoComPower(0);
        } catch (...) {
          ++settings_reads_failed;
        }
      }
      disk.armed = false;
      manager->StopRecording();
      EXPECT_GT(disk.failures, 0);
      EXPECT_EQ(powers.size(), static_cast<std::size_t>(kTicks)) << "a tick made no reading";
      for (const double power : powers)
        EXPECT_NEAR(power, 6000, 100);
      const std::string shown = Joined(box.shown);
      ASSERT_EQ(box.shown.size(), 1u) << shown;
      EXPECT_NE(box.shown[0].find("Further failures to save readings are logged"),
                std::string::npos)
          << shown;
      meter.RemoveObserver(&to_shaft);
      manager.reset();
      config_.reset();
      log_.reset();
    }
  }
  EXPECT_GT(settings_reads_failed, 0) << "no state in which the settings reads fail";
}

// The simulated meter's settings, whose base power reads can be refused
// (as by a bad sector under the Demo table) while the log saves readings.
class RefusingDemoSettings : public InMemoryLinkSettingsStore {
 public:
  bool refuse = false;
  int GetDemoComPower(int aIndex) override {
    if (refuse) throw platform::EOSError(EIO, "Cannot read the Demo table");
    return InMemoryLinkSettingsStore::GetDemoComPower(aIndex);
  }
};

// Counts the numbers drawn: a tick draws three for its spikes.
class CountingRandom : public platform::RandomSource {
 public:
  int draws = 0;
  std::uint64_t Next64() override {
    ++draws;
    return 0;
  }
};

// The recording's box runs the message loop, where the meter may be freed
// (its shaft reconnecting). The tick that showed the box then touches
// nothing of it: no reading is made. The meter's storage outlives it, so a
// tick that went on would be seen in the numbers drawn, not as a crash.
TEST_F(MeassurementManagerTest, AMeterFreedWhileItsSettingsFailureIsShownMakesNoReading) {
  ModalBox box;
  Reopen(box);
  RefusingDemoSettings settings;
  LinkServices services{settings, *log_, box};
  alignas(TDemoCommunication) std::byte storage[sizeof(TDemoCommunication)];
  TDemoCommunication* meter = new (storage) TDemoCommunication(services, 0);
  CountingRandom random;
  bool freed = false;
  int draws_when_freed = 0;
  box.while_open = [&] {
    if (!freed) meter->~TDemoCommunication();
    freed = true;
    draws_when_freed = random.draws;
    return false;
  };
  auto shaft = std::make_shared<HandFedShaft>(0);
  auto manager = std::make_shared<TMeassurementManager>(run_, shaft, *log_, *config_);
  manager->StartRecording();
  settings.refuse = true;
  {
    platform::ScopedRandom scoped(random);
    meter->OnDemoTimer();
  }
  manager->StopRecording();
  if (!freed) meter->~TDemoCommunication();
  ASSERT_TRUE(freed) << "no box was shown";
  EXPECT_EQ(random.draws, draws_when_freed) << "the tick went on with the freed meter";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Settings reads that keep failing while readings are saved (the log works
// but for the Demo table): one box, then nothing more while they fail, not
// a box again after every saved group.
TEST_F(MeassurementManagerTest, DemoSettingsReadsFailingWhileReadingsAreSavedShowOneBox) {
  ModalBox box;
  box.while_open = [] { return false; };
  Reopen(box);
  RefusingDemoSettings settings;
  settings.GetDemoComInterval(0);
  settings.SetDemoComSettings(0, 1000, 6000, 90, 0);
  LinkServices services{settings, *log_, box};
  TDemoCommunication meter(services, 0);
  auto shaft = std::make_shared<HandFedShaft>(0);
  auto manager = std::make_shared<TMeassurementManager>(run_, shaft, *log_, *config_);
  std::vector<double> powers;
  RecordingLinkObserver to_shaft;
  FeedReadingsTo(*shaft, to_shaft, powers);
  meter.RegisterObserver(&to_shaft);
  manager->StartRecording();
  settings.refuse = true;
  const std::uint64_t saved_before = log_->SavedGroups();
  constexpr int kTicks = 8;
  for (int i = 0; i < kTicks; ++i)
    meter.OnDemoTimer();
  EXPECT_GT(log_->SavedGroups(), saved_before + 2) << "the readings were not saved";
  EXPECT_EQ(powers.size(), static_cast<std::size_t>(kTicks));
  for (const double power : powers)
    EXPECT_NEAR(power, 6000, 100);
  const std::string shown = Joined(box.shown);
  EXPECT_EQ(box.shown.size(), 1u) << shown;
  // Read again: the next failure is shown again.
  settings.refuse = false;
  meter.OnDemoTimer();
  settings.refuse = true;
  meter.OnDemoTimer();
  EXPECT_EQ(box.shown.size(), 2u) << shown;
  // With no recording, the failure is the tick's again, shown by its handler.
  manager->StopRecording();
  meter.OnDemoTimer();
  ASSERT_EQ(box.shown.size(), 3u) << shown;
  EXPECT_EQ(box.shown[2].find("The simulated meter's settings"), std::string::npos);
  EXPECT_NE(box.shown[2].find("Cannot read the Demo table"), std::string::npos) << box.shown[2];
  EXPECT_EQ(powers.size(), static_cast<std::size_t>(kTicks + 2));
  meter.RemoveObserver(&to_shaft);
}

// Two shafts recording the simulated meter's readings into the log, as run
// control records them (it takes the readings not saved at the start); each
// reading comes half a group period after the one before on the installed
// clock, so a group holds a few readings of both shafts.
class DemoRecording {
 public:
  DemoRecording(TDM_System& log, const TRun& run, TConfigurationManager& config, MessageBox& box,
                platform::FakeClock& clock) {
    for (const int index : {0, 1}) {
      log.GetDemoComInterval(index);
      log.SetDemoComSettings(index, 1000, 6000, 90, 0);
      auto s = std::make_unique<Shaft>();
      s->shaft = std::make_shared<HandFedShaft>(index);
      s->manager = std::make_shared<TMeassurementManager>(run, s->shaft, log, config);
      s->meter = std::make_unique<TDemoCommunication>(LinkServices{log, log, box}, index);
      // The clock first: a reading made while this one's box is open is a
      // later one.
      s->made.on_reading = [&clock, shaft = s->shaft.get()](DataSet::TDataSet& reading) {
        clock.Advance(TDM_System::kDataGroupMs / 2);
        shaft->Feed(&*reading.Power, nullptr, nullptr);
      };
      s->meter->RegisterObserver(&s->made);
      shafts_.push_back(std::move(s));
    }
    log.TakeUnsavedReadings();
    for (auto& s : shafts_)
      s->manager->StartRecording();
  }
  ~DemoRecording() {
    for (auto& s : shafts_) {
      s->meter->RemoveObserver(&s->made);
      s->manager->Shutdown();
    }
  }

  // One reading of each shaft, ticks times.
  void Tick(int ticks = 1) {
    for (int i = 0; i < ticks; ++i)
      for (auto& s : shafts_)
        s->meter->OnDemoTimer();
  }

  // What a stop says of the readings: run control's stop commits the open
  // group and takes the readings not saved.
  struct Stopped {
    std::string cause;
    TDM_System::ReadingSpan unsaved;
  };
  Stopped Stop(TDM_System& log) {
    for (auto& s : shafts_)
      s->manager->StopRecording();
    Stopped stopped;
    try {
      log.CommitPendingData();
    } catch (...) {
      stopped.cause = CurrentExceptionMessage();
    }
    stopped.unsaved = log.TakeUnsavedReadings();
    return stopped;
  }

  // Per shaft: its measurement and the times (Ms) of the readings its meter
  // made.
  MadeReadings Made() const {
    MadeReadings out;
    for (const auto& s : shafts_) {
      std::vector<std::int64_t> times;
      for (const DataSet::TDataSet& reading : s->made.readings)
        times.push_back(Ms(reading.Time));
      out.emplace_back(s->manager->GetMeassurement(), std::move(times));
    }
    return out;
  }

 private:
  struct Shaft {
    std::shared_ptr<HandFedShaft> shaft;
    std::shared_ptr<TMeassurementManager> manager;
    std::unique_ptr<TDemoCommunication> meter;
    RecordingLinkObserver made;
  };
  std::vector<std::unique_ptr<Shaft>> shafts_;
};

// A modal box that lets the meters make a couple of readings while it is
// open, as the program's box runs the timers; none once rig is gone.
void ReadingsWhileABoxIsOpen(ModalBox& box, std::unique_ptr<DemoRecording>& rig) {
  box.while_open = [&box, &rig, seen = std::size_t{0}, ticks = 0]() mutable {
    if (box.shown.size() != seen) {
      seen = box.shown.size();
      ticks = 0;
    }
    if (!rig || ticks == 2) return false;
    ++ticks;
    rig->Tick();
    return true;
  };
}

struct MeassurementManagerTest::TwoShaftBench {
  RefusingDisk disk;
  platform::ScopedFileSystem scoped{disk};
  ModalBox box;
  std::unique_ptr<DemoRecording> rig;
  NotingLog* log = nullptr;
  // The last Error Log row's ID before the recording.
  std::int64_t before = 0;
};

std::unique_ptr<MeassurementManagerTest::TwoShaftBench>
MeassurementManagerTest::StartTwoShaftBench() {
  auto bench = std::make_unique<TwoShaftBench>();
  ReadingsWhileABoxIsOpen(bench->box, bench->rig);
  bench->log = &ReopenNoting(bench->box);
  bench->before = LastErrorId(*bench->log);
  bench->rig = std::make_unique<DemoRecording>(*bench->log, run_, *config_, bench->box, clock_);
  bench->rig->Tick(2);
  return bench;
}

// Whether the recording's box shows message: whole, or cut with "..." to
// leave room for its note.
bool BoxShows(const std::string& box, const std::string& message) {
  const std::string shown = box.substr(0, box.find("\n\nFurther failures to save readings"));
  return shown == message ||
         (shown.ends_with("...") && message.starts_with(shown.substr(0, shown.size() - 3)));
}

// Readings a text names not saved ("Readings not saved: 3 readings recorded
// 12:00:00.125 to 12:00:00.375. ..."), or not settled (the same, when the
// cause says the commit is not settled: the next open keeps or drops it
// whole): how many, and the first and last times of day in ms.
struct NamedReadings {
  bool not_saved;
  std::uint64_t count;
  std::int64_t first, last;
};
std::vector<NamedReadings> NamedIn(const std::vector<std::string>& said) {
  static const std::regex named(
      R"(Readings not saved: (\d+) readings? recorded (?:at )?(\d\d):(\d\d):(\d\d)\.(\d{3})(?: to (\d\d):(\d\d):(\d\d)\.(\d{3}))?)");
  const auto ms = [](const std::smatch& m, int at) {
    return ((std::stoll(m[at]) * 60 + std::stoll(m[at + 1])) * 60 + std::stoll(m[at + 2])) * 1000 +
           std::stoll(m[at + 3]);
  };
  std::vector<NamedReadings> out;
  for (const std::string& text : said) {
    const bool settled = text.find("not settled") == std::string::npos;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), named);
         it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      const std::int64_t first = ms(m, 2);
      out.push_back({settled, std::stoull(m[1]), first, m[6].matched ? ms(m, 6) : first});
    }
  }
  return out;
}

bool Names(const NamedReadings& n, std::int64_t time) {
  const std::int64_t of_day = time % 86400000;
  return n.first <= of_day && of_day <= n.last;
}

// What the texts said of a reading: not settled when any whole text said
// so (a box may cut the cause off).
enum class Said { kNothing, kNotSaved, kNotSettled };
Said SaidOf(const std::vector<NamedReadings>& named, std::int64_t time) {
  Said said = Said::kNothing;
  for (const NamedReadings& n : named)
    if (Names(n, time)) said = std::max(said, n.not_saved ? Said::kNotSaved : Said::kNotSettled);
  return said;
}

// The readings made on a shaft that it does not hold.
std::vector<std::int64_t> NotStored(const std::vector<std::int64_t>& made,
                                    const std::vector<std::int64_t>& stored) {
  std::vector<std::int64_t> out;
  for (const std::int64_t time : made)
    if (std::find(stored.begin(), stored.end(), time) == stored.end()) out.push_back(time);
  return out;
}

// Each reading made is stored once, or said not saved (or not settled):
// named in a text the user was given (a box, a logged row, the stop's
// cause), and counted in the stop's readings not saved. A text names as
// many readings as were made in its span.
void ExpectEveryReadingStoredOnceOrSaidNotSaved(
    const MadeReadings& made, const std::vector<std::vector<std::int64_t>>& stored,
    const std::vector<std::string>& said, const TDM_System::ReadingSpan& unsaved) {
  const std::vector<NamedReadings> named = NamedIn(said);
  std::vector<std::int64_t> not_saved;
  for (std::size_t shaft = 0; shaft < made.size(); ++shaft) {
    SCOPED_TRACE("shaft " + std::to_string(shaft));
    const std::vector<std::int64_t>& times = made[shaft].second;
    std::vector<std::int64_t> kept = stored[shaft];
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end()) << "a reading stored twice";
    for (const std::int64_t time : kept)
      EXPECT_NE(std::find(times.begin(), times.end(), time), times.end())
          << "stored, never made: " << StampText(time);
    for (const std::int64_t time : NotStored(times, kept)) {
      const Said answer = SaidOf(named, time);
      EXPECT_NE(answer, Said::kNothing) << "not stored, never said: " << StampText(time);
      if (answer == Said::kNotSaved) not_saved.push_back(time);
    }
  }
  for (const NamedReadings& n : named) {
    std::uint64_t within = 0;
    for (const auto& [m, times] : made)
      within += std::count_if(times.begin(), times.end(),
                              [&](std::int64_t time) { return Names(n, time); });
    EXPECT_EQ(within, n.count) << "named " << ClockText(n.first) << " to " << ClockText(n.last);
  }
  EXPECT_GE(unsaved.count, not_saved.size()) << "the stop's readings not saved";
  if (!not_saved.empty() && unsaved.count > 0) {
    EXPECT_LE(Ms(unsaved.first), *std::min_element(not_saved.begin(), not_saved.end()));
    EXPECT_GE(Ms(unsaved.last), *std::max_element(not_saved.begin(), not_saved.end()));
  }
}

// No reading said not saved is stored, unless its commit was said not
// settled; the stop counts every reading said either way.
void ExpectNoReadingSaidNotSavedIsStored(const MadeReadings& made,
                                         const std::vector<std::vector<std::int64_t>>& stored,
                                         const std::vector<std::string>& said,
                                         const TDM_System::ReadingSpan& unsaved) {
  const std::vector<NamedReadings> named = NamedIn(said);
  std::uint64_t counted = 0;
  for (std::size_t shaft = 0; shaft < made.size(); ++shaft) {
    for (const std::int64_t time : stored[shaft]) {
      const Said answer = SaidOf(named, time);
      EXPECT_NE(answer, Said::kNotSaved) << "said not saved, stored: " << StampText(time);
      counted += answer == Said::kNotSettled;
    }
    counted += NotStored(made[shaft].second, stored[shaft]).size();
  }
  EXPECT_EQ(unsaved.count, counted) << "the stop's readings not saved";
}

// Stretches of refused writes while two shafts record, each met as a user
// meets it: one box, then the same failure only logged. Once the disk takes
// writes again, every failure the recording met (the one its box showed and
// every one it only logged) is in the Error Log once, in the order it came,
// with its own time and text: in the live log and at the next start.
TEST_F(MeassurementManagerTest, SavesRefusedWhileRecordingAreInTheErrorLogOnceTheDiskTakesWrites) {
  constexpr int kRefusedTicks = 4;
  for (int refuse_from = 0; refuse_from < 16; ++refuse_from) {
    SCOPED_TRACE("writes refused after " + std::to_string(refuse_from));
    const std::unique_ptr<TwoShaftBench> bench = StartTwoShaftBench();
    auto& [disk, scoped, box, rig, noting, before] = *bench;
    NotingLog& log = *noting;
    for (std::size_t stretch = 1; stretch <= 2; ++stretch) {
      SCOPED_TRACE("stretch " + std::to_string(stretch));
      const std::size_t handed_before = log.handed.size();
      disk.RefuseFrom(refuse_from);
      rig->Tick(kRefusedTicks);
      // A group left open goes at the recording's timers.
      clock_.Advance(TDM_System::kDataGroupMs);
      ASSERT_TRUE(PumpUntil([&] { return !log.HasPendingData(); }));
      disk.armed = false;
      // Saving resumes: the next stretch is news again.
      rig->Tick(static_cast<int>(TMeassurementManager::kResumedGroups) + 2);
      ASSERT_EQ(box.shown.size(), stretch) << Joined(box.shown);
      const std::string& shown = box.shown.back();
      EXPECT_NE(shown.find("Further failures to save readings are logged"), std::string::npos)
          << shown;
      ASSERT_GT(log.handed.size(), handed_before + 1) << "no failure only logged";
      // The box showed the first failure of the stretch.
      EXPECT_TRUE(BoxShows(shown, log.messages[handed_before])) << shown;
      EXPECT_EQ(log.HeldErrorRows(), 0u);
      EXPECT_EQ(ErrorRowsAfter(log, before), log.handed);
    }
    const DemoRecording::Stopped stopped = rig->Stop(log);
    EXPECT_EQ(stopped.cause, "");
    const MadeReadings made = rig->Made();
    rig.reset();
    const std::vector<ErrorRow> handed = log.handed;
    std::vector<std::string> said = log.messages;
    for (const auto& row : handed)
      EXPECT_EQ(row.unit, "MeassurementManager") << ::testing::PrintToString(row);
    CloseLog();
    Reopen(box);
    EXPECT_EQ(box.shown.size(), 2u) << Joined(box.shown);
    EXPECT_EQ(ErrorRowsAfter(*log_, before), handed);
    said.insert(said.end(), box.shown.begin(), box.shown.end());
    const std::vector<std::vector<std::int64_t>> stored = StoredReadings(made);
    ExpectEveryReadingStoredOnceOrSaidNotSaved(made, stored, said, stopped.unsaved);
    ExpectNoReadingSaidNotSavedIsStored(made, stored, said, stopped.unsaved);
    CloseLog();
  }
}

// Where Qt's warnings go while a WarningCapture lives.
std::vector<std::string>* gWarnings = nullptr;
void CollectWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (gWarnings && type == QtWarningMsg) gWarnings->push_back(text.toStdString());
}

// The warnings Qt is handed while it lives.
class WarningCapture {
 public:
  WarningCapture() : previous_(qInstallMessageHandler(CollectWarning)) { gWarnings = &lines; }
  ~WarningCapture() {
    gWarnings = nullptr;
    qInstallMessageHandler(previous_);
  }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;
  std::vector<std::string> lines;

 private:
  QtMessageHandler previous_;
};

MeassurementManagerTest::RefusedUntilTheClose MeassurementManagerTest::RecordUntilTheClose(
    int refuse_from, int writes_back) {
  constexpr std::string_view kNotLogged = "RVX: not in the Error Log: ";
  RefusedUntilTheClose out;
  const std::unique_ptr<TwoShaftBench> bench = StartTwoShaftBench();
  auto& [disk, scoped, box, rig, noting, before] = *bench;
  NotingLog& log = *noting;
  disk.RefuseFrom(refuse_from);
  rig->Tick(4);
  if (writes_back >= 0) {
    // The held rows' own commit may be what the disk cuts now.
    disk.RefuseFrom(writes_back);
    rig->Tick(3);
  }
  const DemoRecording::Stopped stopped = rig->Stop(log);
  out.made = rig->Made();
  out.unsaved = stopped.unsaved;
  rig.reset();
  out.handed = log.handed;
  out.said = log.messages;
  out.said.push_back(stopped.cause);
  out.shown_before_close = box.shown.size();
  {
    WarningCapture warnings;
    CloseLog();
    for (const std::string& line : warnings.lines)
      if (line.starts_with(kNotLogged)) out.not_logged.push_back(line.substr(kNotLogged.size()));
  }
  disk.armed = false;
  Reopen(box);
  out.logged_at_next_start = ErrorRowsAfter(*log_, before);
  out.stored = StoredReadings(out.made);
  CloseLog();
  out.shown = box.shown;
  out.said.insert(out.said.end(), box.shown.begin(), box.shown.end());
  return out;
}

// A disk that refuses writes from some point of the recording until the log
// is closed (but for a few writes a little later): no failure is lost in
// silence. The close shows one box naming how many error rows could not be
// written (the last ones handed, with the times of the first and the last),
// and writes each of them to standard error. At the next start, with the
// disk working, the Error Log holds every row before them once and none of
// them, or, when the box said some may be there, the first of them, each
// once.
TEST_F(MeassurementManagerTest,
       ErrorsTheDiskRefusesUntilTheCloseAreShownAndWrittenToStandardError) {
  static const std::regex kHeldBox(
      R"(^(\d+) errors? \((\d\d:\d\d:\d\d\.\d{3})(?: to (\d\d:\d\d:\d\d\.\d{3}))?\) could not be written to the Error Log(.*); they were written to standard error\.$)");
  int may_be_there = 0;
  for (const int writes_back : {-1, 16, 20, 24}) {
    for (int refuse_from = 0; refuse_from < 16; ++refuse_from) {
      SCOPED_TRACE("writes refused after " + std::to_string(refuse_from) + ", then " +
                   std::to_string(writes_back) + " taken");
      const RefusedUntilTheClose run = RecordUntilTheClose(refuse_from, writes_back);
      const std::vector<ErrorRow>& handed = run.handed;
      ASSERT_GE(run.shown_before_close, 1u);
      ASSERT_FALSE(handed.empty());
      EXPECT_TRUE(BoxShows(run.shown[0], run.said[0])) << run.shown[0];
      std::smatch held_box;
      std::size_t held_boxes = 0;
      for (std::size_t i = run.shown_before_close; i < run.shown.size(); ++i) {
        if (run.shown[i].find("could not be written to the Error Log") == std::string::npos)
          continue;
        ++held_boxes;
        ASSERT_TRUE(std::regex_match(run.shown[i], held_box, kHeldBox)) << run.shown[i];
      }
      ASSERT_LE(held_boxes, 1u) << Joined(run.shown);
      if (writes_back < 0) {
        ASSERT_EQ(held_boxes, 1u) << "nothing said of the rows not written: " << Joined(run.shown);
      }
      // No box when every row was written after all.
      const std::size_t held = held_boxes == 0 ? 0 : std::stoul(held_box[1]);
      ASSERT_LE(held, handed.size());
      const std::size_t first_held = handed.size() - held;
      if (writes_back < 0) {
        EXPECT_EQ(first_held, 0u) << "a row written while the disk refused";
      }
      if (held > 0) {
        EXPECT_EQ(held_box[2], ClockText(handed[first_held].ms));
      }
      if (held > 1) {
        EXPECT_EQ(held_box[3], ClockText(handed.back().ms));
      }
      std::vector<std::string> lines;
      for (std::size_t i = first_held; i < handed.size(); ++i)
        lines.push_back(StampText(handed[i].ms) + " " + handed[i].unit + " " + handed[i].function +
                        ": " + handed[i].message);
      EXPECT_EQ(run.not_logged, lines);
      const std::vector<ErrorRow>& logged = run.logged_at_next_start;
      if (held == 0 || held_box[4].str().find("may") == std::string::npos) {
        EXPECT_EQ(logged, std::vector<ErrorRow>(handed.begin(), handed.begin() + first_held));
      } else {
        ++may_be_there;
        EXPECT_GE(logged.size(), first_held);
        ASSERT_LE(logged.size(), handed.size());
        EXPECT_TRUE(std::equal(logged.begin(), logged.end(), handed.begin()))
            << ::testing::PrintToString(logged);
      }
      ExpectEveryReadingStoredOnceOrSaidNotSaved(run.made, run.stored, run.said, run.unsaved);
      ExpectNoReadingSaidNotSavedIsStored(run.made, run.stored, run.said, run.unsaved);
    }
  }
  EXPECT_GT(may_be_there, 0) << "no run in which held rows may be found at the next start";
}

TEST_F(MeassurementManagerTest, ReplayReadsManyRowsInRecordingOrder) {
  auto shaft = std::make_shared<HandFedShaft>(0);
  auto manager = std::make_shared<TMeassurementManager>(run_, shaft, *log_, *config_);
  manager->StartRecording();
  std::vector<Sample> expected;
  for (int i = 0; i < 250; ++i) {
    const double time = 42700.5 + i / 86400.0;
    const TDataValue p(time, 1000 + i, i % 7 == 0);
    shaft->Feed(&p, nullptr, nullptr);
    expected.push_back({time, 1000.0 + i, i % 7 == 0});
  }
  manager->StopRecording();
  auto replay = Replay(manager->GetMeassurement());
  EXPECT_EQ(Samples(replay->GetShaftDataSet().PowerData()), expected);
}

// The progress window shows while the rows are read and ends at 100 %,
// also for a measurement without samples; two replays show two windows.
TEST_F(MeassurementManagerTest, ReplayShowsProgressWindowToTheEnd) {
  auto shaft = std::make_shared<HandFedShaft>(0);
  auto empty = std::make_shared<TMeassurementManager>(run_, shaft, *log_, *config_);
  auto fed = std::make_shared<TMeassurementManager>(run_, shaft, *log_, *config_);
  fed->StartRecording();
  for (int i = 0; i < 30; ++i) {
    const TDataValue p(42700.5 + i / 86400.0, i, false);
    shaft->Feed(&p, &p, &p);
  }
  fed->StopRecording();

  struct Seen {
    QString title, text, percent;
    int value = -1, maximum = -1;
  };
  std::vector<Seen> seen;
  int windows = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* busy = qobject_cast<TBusyForm*>(w);
      if (!busy || !busy->isVisible()) continue;
      Seen s{busy->windowTitle(), busy->Lbl_text->text(), busy->Lbl_PercentFinished->text(),
             busy->ProgressBar->value(), busy->ProgressBar->maximum()};
      seen.push_back(s);
    }
  });
  poll.start(0);
  for (auto& m : {empty, fed}) {
    const std::size_t before = seen.size();
    auto replay = Replay(m->GetMeassurement());
    ++windows;
    ASSERT_GT(seen.size(), before) << "no progress window seen, replay " << windows;
    EXPECT_EQ(seen.back().title, "Run");
    EXPECT_EQ(seen.back().text, "Reading run data...");
    EXPECT_EQ(seen.back().maximum, 100);
    EXPECT_EQ(seen.back().value, 100);
    EXPECT_EQ(seen.back().percent, "100% finished");
  }
  poll.stop();
  // Each window is gone when its replay ends.
  for (QWidget* w : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<TBusyForm*>(w) && w->isVisible());
}

}  // namespace
}  // namespace rvx::test
