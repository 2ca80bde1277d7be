// Measurement managers on a real log file: live managers store their row
// and one Data row per reading while registered; replay managers read the
// rows back in recording order behind a progress window.
#include "app/run/MeassurementManager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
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
// at a time; once it is closed the same failure is only logged, until a
// group is saved again; a failure after that is shown again.
TEST_F(MeassurementManagerTest, AFailingSaveShowsOneBoxAndThenIsLoggedUntilAGroupIsSaved) {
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
  // A group is saved; the next failure is shown again.
  fs.armed = false;
  feed();
  log_->CommitPendingData();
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
