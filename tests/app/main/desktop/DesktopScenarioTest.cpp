// The real program under Xvfb: one instance at a time, the layout chosen by
// the screen, the windows framed by a window manager, and closing during a
// run. Each scenario has its own server, documents folder and runtime
// folder.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QProcess>
#include <QStringDecoder>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/storage/DMSystem.h"
#include "tests/app/main/desktop/DesktopTestKit.h"
#include "tests/app/support/QtTestApplication.h"
#include "tests/app/support/ScopedDocumentsFolder.h"
#include "tests/app/support/ScriptedMessageBox.h"

namespace rvx::test {
namespace {

const QString kWelcome = QStringLiteral("Trelmar Rovex - Log");
const QString kSelect = QStringLiteral("RVX - Select Vessel");
const QString kMain = QStringLiteral("Trelmar Rovex - Logging Program");
const QString kNewRun = QStringLiteral("RVX - New Run");
const QString kBox = QStringLiteral("RVX Log Program");
// The selection dialog's OK button and the new-run dialog's Start button,
// in their windows.
const QPoint kSelectOk(378, 349);
const QPoint kNewRunStart(196, 248);
// The first row of the runs list in the main window, below the menu bar.
const QPoint kFirstRunRow(80, 180);

// A one-shaft vessel on a simulated meter, and a trial.
void PrepareLog() {
  EnsureQtApplication();
  ScriptedMessageBox box;
  TDM_System log("RVX_Log.vez", box);
  TVessel v;
  v.name = "Vessel";
  v.MCRPower = 1000;
  v.MCRSpeed = 100;
  v.MCRTorque = 95;
  v.Shafts = 1;
  v.Units = "SI";
  log.addVessel(v);
  log.addTrial(TTrial{0, "Trial", log.getVessels()->Item(0).ID});
  log.EnsureComIndexExists(0, "Demo");
  log.setComMode(0, "Demo");
  log.SetDemoComSettings(0, 100, 500, 60, 0.0);
}

// Through the welcome window and the selection, to the main window.
unsigned long OpenMainWindow(VirtualDesktop& desk) {
  const unsigned long select = desk.FindWindow(kSelect);
  if (select == 0) return 0;
  desk.Click(select, kSelectOk.x(), kSelectOk.y());
  return desk.FindWindow(kMain);
}

void Stop(QProcess& program) {
  if (program.state() == QProcess::NotRunning) return;
  program.terminate();
  if (!program.waitForFinished(10'000)) program.kill();
  program.waitForFinished(5000);
}

struct ScreenCase {
  int width;
  int height;
  QSize window;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height;
}

class DesktopScreenTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(DesktopScreenTest, OneInstanceAndTheLayoutOfTheScreen) {
  const ScreenCase& c = GetParam();
  ScopedDocumentsFolder docs;
  PrepareLog();
  VirtualDesktop desk(c.width, c.height, QString::fromStdString(docs.Path()));
  ASSERT_TRUE(desk.Ready());
  std::unique_ptr<QProcess> first = desk.StartProgram();
  EXPECT_NE(desk.FindWindow(kWelcome), 0u);
  const unsigned long main = OpenMainWindow(desk);
  ASSERT_NE(main, 0u);
  const QRect geometry = desk.Geometry(main);
  EXPECT_EQ(geometry.size(), c.window);

  // The logo at the top left of the window is on the screen.
  const QImage screen = desk.Screenshot();
  ASSERT_FALSE(screen.isNull());
  const QColor logo = screen.pixelColor(geometry.x() + 12, geometry.y() + 70);
  EXPECT_EQ(logo, QColor(0, 84, 166));

  // A second start ends at once with 0 and shows nothing.
  std::unique_ptr<QProcess> second = desk.StartProgram();
  ASSERT_TRUE(second->waitForFinished(VirtualDesktop::kPatienceMs));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  QThread::msleep(500);
  EXPECT_EQ(desk.CountWindows(kWelcome), 0);
  EXPECT_EQ(desk.CountWindows(kMain), 1);
  EXPECT_EQ(first->state(), QProcess::Running);
  Stop(*first);
}

INSTANTIATE_TEST_SUITE_P(Screens, DesktopScreenTest,
                         ::testing::Values(ScreenCase{1280, 768, QSize(800, 600)},
                                           ScreenCase{1920, 1200, QSize(865, 841)}));

// The program framed by a real window manager, on screens from 800 x 600
// up: as it opens, at its minimum (which the manager holds it to) and
// maximized by a double click on its title bar, the main window with its
// frame lies on the screen with its logo drawn; its minimum with the frame
// fits the screen; the New Run dialog opens on the screen and its Start
// button starts the run.
class FramedDesktopTest : public ::testing::TestWithParam<QSize> {};

// Whether done() comes true: the window manager answers in its own time.
bool Within(const std::function<bool()>& done) {
  return Eventually(done, VirtualDesktop::kPatienceMs);
}

TEST_P(FramedDesktopTest, TheFramedWindowsFitTheScreen) {
  const QRect screen(QPoint(), GetParam());
  ScopedDocumentsFolder docs;
  PrepareLog();
  VirtualDesktop desk(screen.width(), screen.height(), QString::fromStdString(docs.Path()));
  ASSERT_TRUE(desk.Ready());
  ASSERT_TRUE(desk.StartWindowManager());
  std::unique_ptr<QProcess> program = desk.StartProgram();
  const unsigned long main = OpenMainWindow(desk);
  ASSERT_NE(main, 0u);
  EXPECT_TRUE(Within([&] { return desk.FrameExtents(main).top() > 0; }))
      << "framed by the window manager";
  const QMargins frame = desk.FrameExtents(main);
  const QSize minimum = desk.MinimumSize(main);
  ASSERT_TRUE(minimum.isValid());
  EXPECT_TRUE(screen.contains(
      QRect(QPoint(), minimum).marginsAdded(frame).translated(frame.left(), frame.top())));
  const auto on_screen_with_logo = [&](const char* when) {
    SCOPED_TRACE(when);
    const QRect framed = desk.FrameGeometry(main);
    EXPECT_TRUE(screen.contains(framed))
        << framed.x() << "," << framed.y() << " " << framed.width() << "x" << framed.height();
    const QRect client = desk.Geometry(main);
    const QImage shot = desk.Screenshot();
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixelColor(client.x() + 12, client.y() + 70), QColor(0, 84, 166));
  };
  on_screen_with_logo("as opened");

  desk.Run(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), QString::number(main),
                                       QStringLiteral("100"), QStringLiteral("100")});
  Within([&] { return desk.Geometry(main).size() == minimum; });
  EXPECT_EQ(desk.Geometry(main).size(), minimum);
  on_screen_with_logo("at the minimum");

  const QRect title = desk.FrameGeometry(main);
  desk.Run(QStringLiteral("xdotool"),
           {QStringLiteral("mousemove"), QString::number(title.center().x()),
            QString::number(title.y() + frame.top() / 2), QStringLiteral("click"),
            QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
            QStringLiteral("100"), QStringLiteral("1")});
  EXPECT_TRUE(Within([&] { return desk.Geometry(main).height() > minimum.height(); }))
      << "maximized";
  on_screen_with_logo("maximized");

  desk.Keys(main, {QStringLiteral("alt+n")});
  const unsigned long dialog = desk.FindWindow(kNewRun);
  ASSERT_NE(dialog, 0u);
  const QRect dialog_frame = desk.FrameGeometry(dialog);
  EXPECT_TRUE(screen.contains(dialog_frame));
  desk.Click(dialog, kNewRunStart.x(), kNewRunStart.y());
  EXPECT_TRUE(desk.WaitGone(kNewRun));
  Stop(*program);
}

INSTANTIATE_TEST_SUITE_P(Screens, FramedDesktopTest,
                         ::testing::Values(QSize(800, 600), QSize(1366, 768), QSize(1920, 1200)),
                         [](const auto& info) {
                           return std::to_string(info.param.width()) + "x" +
                                  std::to_string(info.param.height());
                         });

TEST(DesktopRunTest, ClosingDuringARunStoresItsStopAndReport) {
  ScopedDocumentsFolder docs;
  PrepareLog();
  VirtualDesktop desk(1920, 1200, QString::fromStdString(docs.Path()));
  ASSERT_TRUE(desk.Ready());
  std::unique_ptr<QProcess> program = desk.StartProgram();
  const unsigned long main = OpenMainWindow(desk);
  ASSERT_NE(main, 0u);
  QThread::msleep(1500);  // the simulated meter's first readings
  desk.Keys(main, {QStringLiteral("alt+n")});
  const unsigned long dialog = desk.FindWindow(kNewRun);
  ASSERT_NE(dialog, 0u);
  desk.Click(dialog, kNewRunStart.x(), kNewRunStart.y());
  ASSERT_TRUE(desk.WaitGone(kNewRun));
  QThread::msleep(2000);
  // File > Exit from the keyboard.
  desk.Keys(main, {QStringLiteral("alt+f")});
  QThread::msleep(500);
  desk.Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("e")});
  ASSERT_TRUE(program->waitForFinished(VirtualDesktop::kPatienceMs));
  EXPECT_EQ(program->exitCode(), 0);

  EXPECT_TRUE(std::filesystem::exists(docs.ReportFolder() + "Vessel-Trial-Run.pdf"));
  ScriptedMessageBox box;
  TDM_System log("RVX_Log.vez", box);
  const int trial = log.getTrialsByVesselId(log.getVessels()->Item(0).ID).back()->ID;
  const auto runs = log.GetTrialRuns(trial);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]->name, "Run");
  EXPECT_GT(runs[0]->StopTime, runs[0]->StartTime);

  // The next start lists the run: a click on its row paints it light blue.
  std::unique_ptr<QProcess> again = desk.StartProgram();
  const unsigned long main_again = OpenMainWindow(desk);
  ASSERT_NE(main_again, 0u);
  int blue = 0;
  Within([&] {
    desk.Click(main_again, kFirstRunRow.x(), kFirstRunRow.y());
    QThread::msleep(1000);
    const QImage screen = desk.Screenshot();
    blue = 0;
    for (int y = 0; y < screen.height(); ++y)
      for (int x = 0; x < screen.width(); ++x)
        blue += screen.pixelColor(x, y) == QColor(0, 176, 240);
    return blue > 200;
  });
  EXPECT_GT(blue, 200);
  Stop(*again);
}

// A start that fails in a documents folder named with letters outside
// ASCII: once the error box is closed the program exits with 1 and
// standard error holds what the box said, in UTF-8, naming the folder as
// the file system holds it.
TEST(DesktopStartTest, AFailedStartWritesItsErrorToStandardErrorInUtf8) {
  ScopedDocumentsFolder docs;
  const std::string documents = docs.Path() + "/Dokumenter \xC3\x86\xC3\x98\xC3\x85";
  VirtualDesktop desk(1280, 1024, QString::fromUtf8(documents));
  ASSERT_TRUE(desk.Ready());
  ASSERT_TRUE(desk.StartWindowManager());
  struct Case {
    const char* name;
    std::function<void()> make;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"the data folder is a file",
       [&] {
         std::filesystem::create_directories(documents + "/RVX");
         std::ofstream(documents + "/RVX/data") << "not a folder";
       },
       {"Cannot create the folder " + documents + "/RVX/data/"}},
      {"the log is a folder",
       [&] { std::filesystem::create_directories(documents + "/RVX/data/RVX_Log.vez"); },
       {"'" + documents + "/RVX/data/RVX_Log.vez'", "is a folder, not a file",
        "Native error: 30364"}},
  };
  // The desktop's runtime folder, which holds the program's instance lock,
  // lies in the documents folder: made again after each clearing, or the
  // program would share the lock of the system's fallback folder with
  // whatever else runs beside the test and might quit without a box.
  const std::filesystem::path runtime =
      desk.Environment().value(QStringLiteral("XDG_RUNTIME_DIR")).toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(documents);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    c.make();
    QProcess program;
    program.setProcessEnvironment(desk.Environment());
    program.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    program.start(QStringLiteral(RVX_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(VirtualDesktop::kPatienceMs));
    const unsigned long box = desk.FindWindow(kBox);
    ASSERT_NE(box, 0u);
    // A key sent while the box is still being mapped can be lost on a busy
    // machine: Return again, while the box stands, until the program ends.
    bool finished = false;
    for (int waited = 0; !finished && waited < VirtualDesktop::kPatienceMs; waited += 10'000) {
      if (desk.CountWindows(kBox) > 0) desk.Keys(box, {QStringLiteral("Return")});
      finished = program.waitForFinished(10'000);
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const QByteArray said = program.readAllStandardError();
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(said);
    EXPECT_FALSE(utf8.hasError()) << said.toHex(' ').toStdString();
    for (const std::string& says : c.says)
      EXPECT_NE(said.toStdString().find(says), std::string::npos) << said.toStdString();
    EXPECT_EQ(said.toStdString().find("does not exist"), std::string::npos) << said.toStdString();
  }
}

}  // namespace
}  // namespace rvx::test
