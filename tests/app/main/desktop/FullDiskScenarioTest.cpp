// The real program recording while its documents folder, a small tmpfs,
// fills up: one error box at a time, not shown again once closed while the
// disk stays full; recording goes on by itself when space returns; Alt+S
// (Stop) and File > Exit work with the disk full, the stop saying in one box
// which readings were not saved. The meter is a pseudo-terminal fed from a
// thread of the test, or the simulated meter, which reads its settings from
// the log at every reading.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/storage/DMSystem.h"
#include "platform/core/Clock.h"
#include "tests/app/main/desktop/DesktopTestKit.h"
#include "tests/app/support/LinkTestKit.h"
#include "tests/app/support/QtTestApplication.h"
#include "tests/app/support/ScopedDocumentsFolder.h"
#include "tests/app/support/ScriptedMessageBox.h"
#include "tests/app/support/SocatPair.h"

namespace rvx::test {
namespace {

const QString kBox = QStringLiteral("RVX Log Program");
const QString kSelect = QStringLiteral("RVX - Select Vessel");
const QString kMain = QStringLiteral("Trelmar Rovex - Logging Program");
const QString kNewRun = QStringLiteral("RVX - New Run");
const QPoint kSelectOk(378, 349);
const QPoint kNewRunStart(196, 248);
// Waits for a window: minutes, whatever the machine's load.
constexpr int kWindowWaitMs = 120'000;

// A tmpfs of the given size over folder, in a mount namespace of this test
// process (the X server and the program, started later, share it), which
// goes back to its own namespace at the end; Fill takes every free byte with
// a file of its own, Free gives them back.
class SmallDisk {
 public:
  SmallDisk(std::string folder, std::int64_t bytes)
      : folder_(std::move(folder)),
        own_namespace_(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)) {
    const std::string options = "size=" + std::to_string(bytes);
    if (own_namespace_ < 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    if (own_namespace_ < 0) return;
    EXPECT_EQ(setns(own_namespace_, CLONE_NEWNS), 0) << std::strerror(errno);
    close(own_namespace_);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

  void Fill() {
    const int fd = open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> zeros(1 << 20, 0);
    for (std::size_t chunk = zeros.size(); chunk >= 512; chunk /= 2)
      while (write(fd, zeros.data(), chunk) == static_cast<ssize_t>(chunk)) {
      }
    close(fd);
  }
  void Free() { std::filesystem::remove(Filler()); }

 private:
  std::string Filler() const { return folder_ + "/filler"; }

  std::string folder_;
  int own_namespace_;
  std::string error_;
  bool mounted_ = false;
};

// Feeds the meter a good sentence every 100 ms until destroyed.
class MeterFeeder {
 public:
  explicit MeterFeeder(SocatPair& meter)
      : thread_([this, &meter] {
          for (int i = 0; !stop_; ++i) {
            char body[96];
            std::snprintf(body, sizeof body, "SPS1,1,%.1f,0,%.1f,%.0f,0,0", 95.0 + i % 5, 100.0,
                          1000.0 + i % 7);
            meter.Write(MeterSentence(body));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~MeterFeeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Answers OK on every box that shows within a few seconds of the last one.
void CloseBoxes(VirtualDesktop& desk) {
  for (int boxes = 0; boxes < 10; ++boxes) {
    const unsigned long box = desk.FindWindow(kBox, 5000);
    if (box == 0) return;
    desk.Keys(box, {QStringLiteral("Return")});
    desk.WaitGone(kBox, 5000);
  }
}

// A vessel of the given shafts and a trial in the log; with demo, every
// shaft on the simulated meter, a reading every tenth of a second (the disk
// fills within seconds).
void MakeLog(int shafts, bool demo) {
  ScriptedMessageBox box;
  TDM_System log("RVX_Log.vez", box);
  TVessel v;
  v.name = "Vessel";
  v.MCRPower = 2000;
  v.MCRSpeed = 150;
  v.MCRTorque = 200;
  v.Shafts = shafts;
  v.Units = "SI";
  log.addVessel(v);
  log.addTrial(TTrial{0, "Trial", log.getVessels()->Item(0).ID});
  if (!demo) return;
  for (int shaft = 0; shaft < shafts; ++shaft) {
    log.EnsureComIndexExists(shaft, kComModeDemo);
    log.setComMode(shaft, kComModeDemo);
    log.GetDemoComInterval(shaft);  // makes the row the setter expects
    log.SetDemoComSettings(shaft, 100, kDefaultDemoPower, kDefaultDemoSpeed, 0);
  }
}

// Selects the one vessel and trial: the main window, 0 when it did not come.
unsigned long OpenMainWindow(VirtualDesktop& desk) {
  const unsigned long select = desk.FindWindow(kSelect, kWindowWaitMs);
  if (select == 0) return 0;
  desk.Click(select, kSelectOk.x(), kSelectOk.y());
  return desk.FindWindow(kMain, kWindowWaitMs);
}

// Starts a run; false when the new run's dialog did not come and go.
bool StartRun(VirtualDesktop& desk, unsigned long main) {
  // The communication light comes within five seconds: until then a start
  // is refused with a box.
  unsigned long dialog = 0;
  for (int attempt = 0; attempt < 10 && dialog == 0; ++attempt) {
    desk.Keys(main, {QStringLiteral("alt+n")});
    dialog = desk.FindWindow(kNewRun, 15'000);
    if (dialog == 0) CloseBoxes(desk);
  }
  if (dialog == 0) return false;
  desk.Click(dialog, kNewRunStart.x(), kNewRunStart.y());
  return desk.WaitGone(kNewRun, kWindowWaitMs);
}

// File > Exit, answering OK on the boxes on the way; the program ends well.
void ExitProgram(VirtualDesktop& desk, unsigned long main, QProcess& program) {
  desk.Keys(main, {QStringLiteral("alt+f")});
  QThread::msleep(500);
  desk.Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("e")});
  for (int i = 0; i < 60 && program.state() != QProcess::NotRunning; ++i) {
    CloseBoxes(desk);
    program.waitForFinished(2000);
  }
  if (program.state() != QProcess::NotRunning) {
    ASSERT_TRUE(program.waitForFinished(kWindowWaitMs));
  }
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

// The times of the power readings the log holds for its last trial's one
// run of measurement_count measurements, up to a second after stopped.
void ReadLoggedTimes(platform::TDateTime stopped, std::size_t measurement_count,
                     std::vector<platform::TDateTime>& times) {
  ScriptedMessageBox box;
  TDM_System log("RVX_Log.vez", box);
  const int trial = log.getTrialsByVesselId(log.getVessels()->Item(0).ID).back()->ID;
  const auto runs = log.GetTrialRuns(trial);
  ASSERT_EQ(runs.size(), 1u);
  const auto measurements = log.GetMeassurements(runs[0]->ID);
  ASSERT_EQ(measurements.size(), measurement_count);
  TRun span = *runs[0];
  span.StartTime = runs[0]->StartTime - 1;
  span.StopTime = stopped + 1;
  for (const auto& measurement : measurements) {
    auto set = log.GetDataSet(span, *measurement, 0, {}, 5, 5);
    for (const TDataValue* v : set->PowerData().Values())
      if (v != nullptr) times.push_back(v->Time());
  }
}

TEST(FullDiskScenarioTest, OneBoxAtATimeAndStopAndExitWorkWithTheDiskFull) {
  EnsureQtApplication();
  ScopedDocumentsFolder docs;
  const std::string root = docs.Path();
  SmallDisk disk(root, 32 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted: " << disk.Error();
  // A one-shaft vessel on the serial meter, and a trial.
  MakeLog(1, false);
  SocatPair meter(root + "/meter1", root + "/feed1");
  VirtualDesktop desk(1920, 1200, QString::fromStdString(root));
  ASSERT_TRUE(desk.Ready());
  desk.SetEnv(QStringLiteral("RVX_PORT_1"), QString::fromStdString(meter.Meter()));
  std::unique_ptr<QProcess> program = desk.StartProgram();
  ProgramGuard guard{*program};
  const unsigned long main = OpenMainWindow(desk);
  ASSERT_NE(main, 0u);
  MeterFeeder feeder(meter);
  ASSERT_TRUE(StartRun(desk, main));
  QThread::msleep(2000);

  // The disk fills: one box, however many groups fail while it is open.
  disk.Fill();
  unsigned long box = desk.FindWindow(kBox, kWindowWaitMs);
  ASSERT_NE(box, 0u);
  QThread::msleep(3000);
  EXPECT_EQ(desk.CountWindows(kBox), 1) << "boxes stacked on the failing saves";
  desk.Keys(box, {QStringLiteral("Return")});
  ASSERT_TRUE(desk.WaitGone(kBox, kWindowWaitMs));
  // Closed: the same failure is logged, not shown again.
  QThread::msleep(3000);
  EXPECT_EQ(desk.CountWindows(kBox), 0) << "the failure was shown again";

  // Space returns: recording goes on by itself (a group stored changes the
  // log's file).
  const std::string log_file = root + "/RVX/data/RVX_Log.vez";
  const auto written = std::filesystem::last_write_time(log_file);
  disk.Free();
  const platform::TDateTime freed = platform::Now();
  QThread::msleep(3000);
  for (int waited = 0;
       std::filesystem::last_write_time(log_file) == written && waited < kWindowWaitMs;
       waited += 100)
    QThread::msleep(100);
  const platform::TDateTime refilled = platform::Now();

  // Full again (the log may still have room inside its file for a while):
  // a second later Alt+S stops the run, which says in one box what was not
  // saved.
  disk.Fill();
  QThread::msleep(1000);
  desk.Keys(main, {QStringLiteral("alt+s")});
  box = desk.FindWindow(kBox, kWindowWaitMs);
  ASSERT_NE(box, 0u) << "the stop said nothing of the readings not saved";
  EXPECT_EQ(desk.CountWindows(kBox), 1);
  desk.Keys(box, {QStringLiteral("Return")});
  // The run's report cannot be written either.
  CloseBoxes(desk);
  if (!desk.WaitGone(kBox, kWindowWaitMs)) {
    desk.Screenshot().save(QString::fromStdString(root + "/../full-disk-screen.png"));
    FAIL() << "boxes after the stop";
  }
  const platform::TDateTime stopped = platform::Now();
  // Were it still recording, this space would take its readings.
  disk.Free();
  QThread::msleep(3000);

  // File > Exit with the disk full.
  disk.Fill();
  ASSERT_NO_FATAL_FAILURE(ExitProgram(desk, main, *program));
  disk.Free();

  // What the log holds: readings from when space returned, none after the
  // stop.
  std::vector<platform::TDateTime> times;
  ASSERT_NO_FATAL_FAILURE(ReadLoggedTimes(stopped, 1, times));
  int resumed = 0, after_stop = 0;
  for (const platform::TDateTime time : times) {
    resumed += time > freed && time < refilled;
    after_stop += time > stopped;
  }
  EXPECT_GT(resumed, 0) << "recording did not go on when space returned";
  EXPECT_EQ(after_stop, 0) << "recording went on after the stop";
}

// The simulated meter reads its base power and speed from the log at each
// reading: with the disk full that read neither commits the group of
// readings nor shows a box of its own, so the failure comes in the
// recording's one box, nothing follows its OK and Stop a second later
// reaches the window.
TEST(FullDiskScenarioTest, DemoMeterOnTwoShaftsShowsOneBoxAndLetsStopThrough) {
  EnsureQtApplication();
  ScopedDocumentsFolder docs;
  const std::string root = docs.Path();
  SmallDisk disk(root, 4 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted: " << disk.Error();
  MakeLog(2, true);
  VirtualDesktop desk(1920, 1200, QString::fromStdString(root));
  ASSERT_TRUE(desk.Ready());
  std::unique_ptr<QProcess> program = desk.StartProgram();
  ProgramGuard guard{*program};
  const unsigned long main = OpenMainWindow(desk);
  ASSERT_NE(main, 0u);
  ASSERT_TRUE(StartRun(desk, main));
  // Readings are being stored: the log is written two seconds into the run
  // (its own rows come as it starts), however long that takes to come.
  const std::string log_file = root + "/RVX/data/RVX_Log.vez";
  const auto started = std::filesystem::file_time_type::clock::now();
  ASSERT_TRUE(Eventually(
      [&] {
        return std::filesystem::last_write_time(log_file) > started + std::chrono::seconds(2);
      },
      kWindowWaitMs))
      << "no readings were stored";

  disk.Fill();
  const unsigned long box = desk.FindWindow(kBox, kWindowWaitMs);
  ASSERT_NE(box, 0u);
  QThread::msleep(3000);
  EXPECT_EQ(desk.CountWindows(kBox), 1) << "boxes stacked on the failing saves";
  desk.Keys(box, {QStringLiteral("Return")});
  // Any box that came with it gets its OK too, and only those.
  for (int i = 0; i < 20 && desk.CountWindows(kBox) > 0; ++i) {
    const unsigned long other = desk.FindWindow(kBox, 500);
    if (other != 0 && other != box) desk.Keys(other, {QStringLiteral("Return")});
    QThread::msleep(100);
  }
  ASSERT_TRUE(desk.WaitGone(kBox, kWindowWaitMs));
  QThread::msleep(1000);
  EXPECT_EQ(desk.CountWindows(kBox), 0) << "the failure was shown again";

  // Stop a second after OK, the disk still full: its box says what was not
  // saved (the report cannot be written either).
  desk.Keys(main, {QStringLiteral("alt+s")});
  ASSERT_NE(desk.FindWindow(kBox, kWindowWaitMs), 0u) << "the stop said nothing";
  CloseBoxes(desk);
  ASSERT_TRUE(desk.WaitGone(kBox, kWindowWaitMs)) << "boxes kept coming: the run went on";
  const platform::TDateTime stopped = platform::Now();
  // Were it still recording, this space would take its readings.
  disk.Free();
  QThread::msleep(3000);
  ASSERT_NO_FATAL_FAILURE(ExitProgram(desk, main, *program));

  std::vector<platform::TDateTime> times;
  ASSERT_NO_FATAL_FAILURE(ReadLoggedTimes(stopped, 2, times));
  int after_stop = 0;
  for (const platform::TDateTime time : times)
    after_stop += time > stopped;
  EXPECT_GT(times.size(), 0u) << "nothing was recorded before the disk filled";
  EXPECT_EQ(after_stop, 0) << "recording went on after the stop";
}

}  // namespace
}  // namespace rvx::test
