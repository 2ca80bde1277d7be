// A simulated sea trial through the real program, started as the README
// says (bash scripts/run.sh, only the environment set): a two-shaft vessel
// and a trial made in the selection dialog, shaft 2 switched to the
// simulated meter in "Setup com", shaft 1 on a pseudo-terminal fed with
// good sentences, a checksum error, a zero torque and a garbled line; a run
// recorded and stopped, its report, raw data and the trial summary. Then a
// Metric vessel with a small torque MCR entered in the selection dialog, its
// live graph showing all three curves.
#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "app/storage/DMSystem.h"
#include "dbengine/api/VEZTable.h"
#include "tests/app/main/desktop/DesktopTestKit.h"
#include "tests/app/support/LinkTestKit.h"
#include "tests/app/support/QtTestApplication.h"
#include "tests/app/support/ScopedDocumentsFolder.h"
#include "tests/app/support/ScriptedMessageBox.h"
#include "tests/app/support/SocatPair.h"

namespace rvx::test {
namespace {

std::string GoodSentence(double torque, double speed, double power) {
  char body[96];
  std::snprintf(body, sizeof body, "SPS1,1,%.1f,0,%.1f,%.0f,0,0", torque, speed, power);
  return MeterSentence(body);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

QString Text(const char* s) {
  return QString::fromLatin1(s);
}

// What the selection dialog is given for a new vessel and its first trial;
// setting_keys move from the name to the power field, choosing units and
// shafts on the way.
struct NewVessel {
  const char* name;
  QStringList setting_keys;
  const char* power;
  const char* speed;
  const char* trial;
};

// Makes the vessel and the trial in the selection dialog and opens the main
// window; its id, or 0 (with the failure recorded) when a window is missing.
unsigned long NewVesselAndTrial(VirtualDesktop& desk, const NewVessel& v) {
  const unsigned long select = desk.FindWindow(Text("RVX - Select Vessel"));
  EXPECT_NE(select, 0u) << "no vessel selection";
  if (select == 0) return 0;
  desk.Click(select, 70, 295);
  const unsigned long vessel = desk.FindWindow(Text("RVX - New Vessel"));
  EXPECT_NE(vessel, 0u) << "no new-vessel dialog";
  if (vessel == 0) return 0;
  desk.Keys(vessel, {Text("ctrl+a")});
  desk.Type(vessel, Text(v.name));
  desk.Keys(vessel, v.setting_keys);
  desk.Type(vessel, Text(v.power));
  desk.Keys(vessel, {Text("Tab")});
  desk.Type(vessel, Text(v.speed));
  desk.Click(vessel, 186, 297);  // OK
  if (!desk.WaitGone(Text("RVX - New Vessel"))) {
    ADD_FAILURE() << "the new-vessel dialog stayed";
    return 0;
  }
  desk.Click(select, 342, 295);
  const unsigned long trial = desk.FindWindow(Text("RVX - New Trial"));
  EXPECT_NE(trial, 0u) << "no new-trial dialog";
  if (trial == 0) return 0;
  desk.Keys(trial, {Text("ctrl+a")});
  desk.Type(trial, Text(v.trial));
  desk.Click(trial, 178, 75);  // OK
  if (!desk.WaitGone(Text("RVX - New Trial"))) {
    ADD_FAILURE() << "the new-trial dialog stayed";
    return 0;
  }
  desk.Click(select, 378, 349);
  return desk.FindWindow(Text("Trelmar Rovex - Logging Program"));
}

TEST(SeaTrialScenarioTest, RecordsATrialEndToEnd) {
#ifdef RVX_SANITIZED_BUILD
  GTEST_SKIP() << "scripts/run.sh builds and starts the default preset's program";
#endif
  EnsureQtApplication();
  ScopedDocumentsFolder docs;
  const std::string root = docs.Path();
  SocatPair port(root + "/meter1", root + "/feed1");
  SocatPair starboard(root + "/meter2", root + "/feed2");
  // A stand-in for the desktop's opener that records what it was asked.
  std::filesystem::create_directories(root + "/bin");
  const std::string opened = root + "/opened.txt";
  {
    std::ofstream script(root + "/bin/xdg-open");
    script << "#!/bin/sh\necho \"$@\" >> '" << opened << "'\n";
  }
  std::filesystem::permissions(root + "/bin/xdg-open", std::filesystem::perms::owner_all);

  VirtualDesktop desk(1920, 1200, QString::fromStdString(root));
  ASSERT_TRUE(desk.Ready());
  desk.SetEnv(Text("RVX_PORT_1"), QString::fromStdString(port.Meter()));
  desk.SetEnv(Text("RVX_PORT_2"), QString::fromStdString(starboard.Meter()));
  desk.SetEnv(Text("PATH"),
              QString::fromStdString(root + "/bin:") + desk.Environment().value(Text("PATH")));
  std::unique_ptr<QProcess> program =
      desk.Start(Text("bash"), {Text("scripts/run.sh")}, Text(RVX_SOURCE_DIR));
  ProgramGuard guard{*program};

  // Vessel (two shafts) and trial through the selection dialog.
  const unsigned long main = NewVesselAndTrial(
      desk,
      {"Ship", {Text("Tab"), Text("Tab"), Text("Down"), Text("Tab")}, "1000", "100", "Trial 1"});
  ASSERT_NE(main, 0u);

  // Shaft 2 on the simulated meter.
  desk.Keys(main, {Text("alt+t")});
  QThread::msleep(500);
  desk.Run(Text("xdotool"), {Text("key"), Text("s")});
  const unsigned long setup = desk.FindWindow(Text("RVX - Comport Setup"));
  ASSERT_NE(setup, 0u);
  desk.Click(setup, 469, 60);
  QThread::msleep(500);
  desk.Run(Text("xdotool"), {Text("key"), Text("Down"), Text("Return")});
  QThread::msleep(500);
  desk.Keys(setup, {Text("Return")});
  ASSERT_TRUE(desk.WaitGone(Text("RVX - Comport Setup")));

  // Shaft 1 hears its meter; a run is started, fed and stopped.
  port.Write(GoodSentence(95, 100, 1000));
  QThread::msleep(1500);
  // The communication lights are updated every five seconds: until then a
  // start is refused with a box, which is closed before trying again.
  unsigned long run = 0;
  for (int attempt = 0; attempt < 4 && run == 0; ++attempt) {
    port.Write(GoodSentence(95, 100, 1000));
    desk.Keys(main, {Text("alt+n")});
    // The dialog or the refusal's box, whichever the program shows.
    if (!Eventually(
            [&] {
              return desk.CountWindows(Text("RVX - New Run")) > 0 ||
                     desk.CountWindows(Text("RVX Log Program")) > 0;
            },
            VirtualDesktop::kPatienceMs))
      break;
    if (desk.CountWindows(Text("RVX - New Run")) > 0) {
      run = desk.FindWindow(Text("RVX - New Run"));
      break;
    }
    const unsigned long box = desk.FindWindow(Text("RVX Log Program"));
    desk.Keys(box, {Text("Return")});
    desk.WaitGone(Text("RVX Log Program"));
    QThread::msleep(2000);
  }
  ASSERT_NE(run, 0u);
  desk.Keys(run, {Text("ctrl+a")});
  desk.Type(run, Text("Run A"));
  desk.Click(run, 196, 248);
  QThread::msleep(1000);
  int good = 0;
  for (int i = 0; i < 20; ++i, ++good)
    port.Write(GoodSentence(95 + i, 100, 1000 + i));
  port.Write("$SPS1,1,90.0,0,100.0,990,0,0*00\r\n");  // checksum error
  port.Write(GoodSentence(0, 100, 1000));             // zero torque
  port.Write("$SPS1,garbled\r\n");
  QThread::msleep(2500);
  const std::string reports = docs.ReportFolder();
  const std::string base = reports + "Ship-Trial 1-Run A";
  const auto exists = [](const std::string& path) {
    return [path] { return std::filesystem::exists(path); };
  };
  // A key that went astray is pressed again, as a person would.
  for (int attempt = 0; attempt < 3 && !std::filesystem::exists(base + ".pdf"); ++attempt) {
    desk.Keys(main, {Text("alt+s")});
    Eventually(exists(base + ".pdf"), VirtualDesktop::kPatienceMs / 3);
  }
  ASSERT_TRUE(std::filesystem::exists(base + ".pdf"));
  int blue = 0;
  Eventually(
      [&] {
        const QImage screen = desk.Screenshot();
        blue = 0;
        for (int y = 0; y < screen.height(); ++y)
          for (int x = 0; x < screen.width(); ++x)
            blue += screen.pixelColor(x, y) == QColor(0, 176, 240);
        return blue > 200;
      },
      VirtualDesktop::kPatienceMs);
  EXPECT_GT(blue, 200);
  QString pdf_text;
  desk.Run(Text("pdftotext"), {QString::fromStdString(base + ".pdf"), Text("-")}, &pdf_text);
  EXPECT_TRUE(pdf_text.contains(Text("Shaft data (Port):"))) << pdf_text.toStdString();
  EXPECT_TRUE(pdf_text.contains(Text("Shaft data (Stbd):")));

  // Raw data: four files; shaft 1's unfiltered file holds the good readings.
  desk.Keys(main, {Text("alt+e")});
  const auto raw_file = [&](const char* kind, int shaft) {
    return base + " - Raw data (" + kind + ") - Shaft " + std::to_string(shaft) + ".csv";
  };
  // The last of the four files, and the folder shown after them.
  Eventually(exists(raw_file("Chauvenet", 2)), VirtualDesktop::kPatienceMs);
  Eventually(exists(opened), VirtualDesktop::kPatienceMs);
  for (const char* kind : {"No filter", "Chauvenet"})
    for (int shaft : {1, 2})
      EXPECT_TRUE(std::filesystem::exists(base + " - Raw data (" + kind + ") - Shaft " +
                                          std::to_string(shaft) + ".csv"))
          << kind << shaft;
  const std::string raw = ReadFile(base + " - Raw data (No filter) - Shaft 1.csv");
  EXPECT_NE(raw.find("1019"), std::string::npos);
  EXPECT_NE(ReadFile(opened).find(reports.substr(0, reports.size() - 1)), std::string::npos);

  // The trial summary as text, spreadsheet and report.
  desk.Keys(main, {Text("alt+g")});
  const unsigned long summary = desk.FindWindow(Text("RVX - Trial Summary"));
  ASSERT_NE(summary, 0u);
  for (int y : {163, 119, 35})
    desk.Click(summary, 71, y);
  // On the screen the three chosen toggles wear the highlight, the report
  // printer's stays plain: a user sees what the next click will write.
  QThread::msleep(500);
  const QImage shown = desk.Screenshot();
  const QPoint origin = desk.Geometry(summary).topLeft();
  for (const auto& [y, chosen] : {std::pair{35, true}, {76, false}, {119, true}, {163, true}}) {
    const QColor face = shown.pixelColor(origin + QPoint(20, y));
    EXPECT_EQ(face.hslSaturation() > 100, chosen)
        << "toggle at " << y << ": " << face.name().toStdString();
  }
  desk.Click(summary, 275, 218);
  for (const char* extension : {".csv", ".xlsx", ".pdf"})
    Eventually(exists(reports + "Ship-Trial 1-Summary" + extension), VirtualDesktop::kPatienceMs);
  for (const char* extension : {".csv", ".xlsx", ".pdf"})
    EXPECT_TRUE(std::filesystem::exists(reports + "Ship-Trial 1-Summary" + extension)) << extension;

  // View > Error Log opens the error-log window; Escape closes it. Alt+V
  // belongs to the View Report button as well, so the menu is reached from
  // File.
  desk.Keys(main, {Text("alt+f")});
  QThread::msleep(500);
  desk.Run(Text("xdotool"), {Text("key"), Text("Right")});
  QThread::msleep(500);
  desk.Run(Text("xdotool"), {Text("key"), Text("e")});
  const unsigned long errors = desk.FindWindow(Text("RVX - Error Log"));
  ASSERT_NE(errors, 0u);
  desk.Keys(errors, {Text("Escape")});
  ASSERT_TRUE(desk.WaitGone(Text("RVX - Error Log")));

  // File > Exit.
  desk.Keys(main, {Text("alt+f")});
  QThread::msleep(500);
  desk.Run(Text("xdotool"), {Text("key"), Text("e")});
  ASSERT_TRUE(program->waitForFinished(VirtualDesktop::kPatienceMs));
  EXPECT_EQ(program->exitCode(), 0);

  // The error log holds the checksum and torque rows of shaft 1.
  ScriptedMessageBox box;
  TDM_System log("RVX_Log.vez", box);
  vez::TVEZTable& rows = log.getErrorLogDataSource();
  std::string messages;
  for (rows.First(); !rows.Eof(); rows.Next())
    messages += rows.FieldByName("FunctionName").AsString() + ": " +
                rows.FieldByName("Message").AsString() + "\n";
  EXPECT_NE(messages.find("Checksum error: $SPS1,1,90.0"), std::string::npos) << messages;
  EXPECT_NE(messages.find("Torque 0.0 error: $SPS1,1,0.0"), std::string::npos) << messages;
}

// A Metric vessel entered as 1000 SHp at 30 rpm has an MCR torque of 24 Tm
// (interval 4.8): its live graph shows the torque curve beside power and
// speed while its meter sends readings.
TEST(SeaTrialScenarioTest, AMetricVesselWithASmallTorqueMcrShowsItsTorqueCurve) {
  EnsureQtApplication();
  ScopedDocumentsFolder docs;
  const std::string root = docs.Path();
  SocatPair port(root + "/meter1", root + "/feed1");
  VirtualDesktop desk(1920, 1200, QString::fromStdString(root));
  ASSERT_TRUE(desk.Ready());
  desk.SetEnv(Text("RVX_PORT_1"), QString::fromStdString(port.Meter()));
  std::unique_ptr<QProcess> program = desk.StartProgram();
  ProgramGuard guard{*program};

  // Units "Metric", one shaft, 1000 SHp at 30 rpm.
  const unsigned long main =
      NewVesselAndTrial(desk, {"Metric Ship",
                               {Text("Tab"), Text("Down"), Text("Tab"), Text("Tab")},
                               "1000",
                               "30",
                               "Trial M"});
  ASSERT_NE(main, 0u);

  // About 600 kW at 28 rpm: 203 kNm, 20.7 Tm (where whole steps of 10 put
  // both ends of the torque axis on 20.96), for eight seconds.
  for (int i = 0; i < 80; ++i) {
    port.Write(GoodSentence(200 + i % 7, 28 + (i % 3) * 0.1, 600 + i % 5));
    QThread::msleep(100);
  }
  const QRect window = desk.Geometry(main);
  QImage screen;
  int axis = 0, maroon = 0, blue = 0, green = 0;
  // The program draws in its own time: the screen is looked at until the
  // curves show, or minutes pass.
  Eventually(
      [&] {
        screen = desk.Screenshot();
        if (screen.isNull()) return false;
        // The newest readings sit at the right end of the 15-minute window:
        // a strip of the plot left of the torque axis, below the figures and
        // clear of the axes' ticks and labels.
        const int top = window.y() + 250, bottom = window.y() + window.height() - 90;
        // The torque axis: the first tall black line right of the middle.
        axis = 0;
        for (int x = window.x() + window.width() / 2; x < window.x() + window.width() && axis == 0;
             ++x) {
          int black = 0;
          for (int y = top; y < bottom; ++y)
            black += screen.pixelColor(x, y) == QColor(0, 0, 0);
          if (black > (bottom - top) / 2) axis = x;
        }
        maroon = blue = green = 0;
        for (int y = top; axis > 0 && y < bottom; ++y)
          for (int x = axis - 60; x < axis; ++x) {
            const QColor c = screen.pixelColor(x, y);
            maroon += c == QColor(128, 0, 0);
            blue += c == QColor(0, 0, 255);
            green += c == QColor(0, 128, 0);
          }
        return maroon > 3 && blue > 3 && green > 3;
      },
      VirtualDesktop::kPatienceMs);
  ASSERT_FALSE(screen.isNull());
  ASSERT_GT(axis, 0);
  EXPECT_GT(maroon, 3) << "torque curve";
  EXPECT_GT(blue, 3) << "power curve";
  EXPECT_GT(green, 3) << "speed curve";
  if (::testing::Test::HasFailure())
    screen.save(QString::fromStdString(root + "/../metric-vessel-screen.png"));

  // The vessel's MCRs as stored: 1000 SHp at 30 rpm is 736 kW and 234 kNm.
  program->terminate();
  ASSERT_TRUE(program->waitForFinished(VirtualDesktop::kPatienceMs));
  ScriptedMessageBox box;
  TDM_System log("RVX_Log.vez", box);
  const auto vessels = log.getVessels();
  ASSERT_EQ(vessels->Count(), 1u);
  const auto stored = log.GetVesselById(vessels->Item(0).ID);
  EXPECT_EQ(stored->Units, "Metric");
  EXPECT_EQ(stored->MCRTorque, 234);
}

}  // namespace
}  // namespace rvx::test
