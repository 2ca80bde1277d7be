// The main window on a real log file with simulated meters and the fake
// clock: start-up, layouts, the run commands, comments, reports and the
// menu commands. Modal dialogs are answered by polling the active modal
// widget; boxes go through the scripted message box.
#include "app/main/MainWindow.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontInfo>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/main/VesselSelect.h"
#include "app/run/NewRunForm.h"
#include "app/run/RunDataSet.h"
#include "app/run/RunManager.h"
#include "app/storage/ConfigurationManager.h"
#include "app/ui/GraphPanel.h"
#include "app/ui/SettingsForms.h"
#include "app/ui/ShaftPanel.h"
#include "dbengine/api/VEZTable.h"
#include "tests/app/main/MainTestSupport.h"
#include "tests/app/support/RecordingShaftObserver.h"
#include "tests/dbengine/storage/DiskTestSupport.h"

namespace rvx::test {
namespace {

constexpr std::uint64_t kMinuteMs = 60'000;
// A wait for what will come (the meters' first readings, a layout after a
// resize) allows minutes: a busy machine runs the event loop late.
constexpr int kPatienceMs = 5 * 60 * 1000;
// The readings from each shaft that a recording waits for.
constexpr std::size_t kRecordedReadings = 5;

class MainWindowTest : public ::testing::Test, public MainWindowFixture {
 protected:
  void TearDown() override { window_.reset(); }

  // Starts the window through the welcome window and the selection (OK).
  void StartWindow(QSize screen = {1920, 1200}) {
    window_ = NewWindow(screen);
    ModalAnswerer answer;
    answer.On<TFrm_VesselSelect>([](TFrm_VesselSelect& d) { d.Btn_OK->click(); });
    ASSERT_EQ(window_->Start(), TStartResult::srStarted);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  void WaitForCommunication() {
    for (const auto& shaft : window_->Shafts())
      ASSERT_TRUE(QTest::qWaitFor([&] { return shaft->GetHasCommunication(); }, kPatienceMs));
  }

  // A new run through the dialog; minutes > 0 gives a fixed duration.
  void NewRun(const std::string& name, int minutes = 0) {
    ModalAnswerer answer;
    answer.On<TFrm_NewRun>([&](TFrm_NewRun& d) {
      d.Edit_Name->setText(QString::fromStdString(name));
      d.Memo_Comments->setPlainText(QStringLiteral("abc"));
      if (minutes > 0) {
        d.CB_AutoStop->click();
        d.DateTimePicker_AutoStopHours->setValue(0);
        d.DateTimePicker_AutoStopMinutes->setValue(minutes);
      }
      d.Btn_OK->click();
    });
    window_->Action_RunNewExecute();
    ASSERT_TRUE(window_->RunManager()->IsRunInProgress());
  }

  // Lets the simulated meters send a few readings to every shaft: waits for
  // them, however late a busy machine runs the meters' timers.
  void Record() {
    std::vector<std::shared_ptr<RecordingShaftObserver>> counters;
    for (const auto& shaft : window_->Shafts()) {
      counters.push_back(std::make_shared<RecordingShaftObserver>());
      shaft->RegisterObserver(counters.back());
    }
    const bool came = QTest::qWaitFor(
        [&] {
          return std::all_of(counters.begin(), counters.end(),
                             [](const auto& c) { return c->values.size() >= kRecordedReadings; });
        },
        kPatienceMs);
    for (std::size_t i = 0; i < counters.size(); ++i)
      window_->Shafts()[i]->RemoveObserver(counters[i].get());
    ASSERT_TRUE(came) << "no readings from the simulated meters";
  }

  // A trial of the given shafts whose run "Run A" is recorded and stopped.
  void RecordAndStopRunA(int shafts) {
    AddVesselAndTrial(shafts);
    StartWindow();
    WaitForCommunication();
    NewRun("Run A");
    Record();
    window_->Action_RunStopExecute();
  }

  std::string RunPdf(const std::string& run) const {
    return docs_.ReportFolder() + "Vessel-Trial-" + run + ".pdf";
  }

  QColor RunCellColour(int row) const {
    return window_->Grid_Runs->item(row, 1)->background().color();
  }

  // Pixels of the grabbed runs list that have colour.
  int PixelsOf(QColor colour) const {
    const QImage picture = window_->Grid_Runs->grab().toImage();
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        count += QColor(picture.pixel(x, y)) == colour;
    return count;
  }

  std::unique_ptr<TFrm_Main> window_;
};

TEST_F(MainWindowTest, CancellingTheSelectionEndsWithNothingBuilt) {
  window_ = NewWindow();
  ModalAnswerer answer;
  answer.On<TFrm_VesselSelect>([](TFrm_VesselSelect& d) { d.Btn_Cancel->click(); });
  EXPECT_EQ(window_->Start(), TStartResult::srEnded);
  EXPECT_TRUE(window_->shutDown);
  EXPECT_TRUE(window_->Shafts().empty());
  EXPECT_EQ(window_->DMSystem(), nullptr);
  EXPECT_EQ(window_->RunManager(), nullptr);
  // The file was closed: another adapter opens it.
  TDM_System again(TFrm_Main::kDatabaseName, box_);
  EXPECT_EQ(again.getVessels()->Count(), 0u);
}

TEST_F(MainWindowTest, ClosingTheWelcomeWindowEndsTheProgram) {
  window_ = std::make_unique<TFrm_Main>(
      nullptr, TMainSeams{box_, shell_, printer_, 60'000, QRect(0, 0, 1920, 1200), {}});
  ModalAnswerer answer;
  answer.On<TFrm_Welcome>([](TFrm_Welcome& d) { d.reject(); });
  EXPECT_EQ(window_->Start(), TStartResult::srEnded);
  EXPECT_EQ(window_->DMSystem(), nullptr);
}

// An error raised while the log opens (a write the disk refuses) reaches the
// error box once the log is closed again, and the start reports failure;
// the log is left as it was.
TEST_F(MainWindowTest, ARefusedWriteWhileTheLogOpensIsShownAndFailsTheStart) {
  AddVesselAndTrial(1);
  for (const int refused : {0, 1, 2}) {
    SCOPED_TRACE("refused write " + std::to_string(refused));
    vez::test::FaultFileSystem fs;
    fs.plan.only_kind = true;
    fs.plan.fail_at = refused;
    const std::size_t boxes = box_.Log().size();
    box_.ExpectErrors(1);
    {
      platform::ScopedFileSystem installed(fs);
      window_ = NewWindow();
      EXPECT_EQ(window_->Start(), TStartResult::srFailed);
    }
    EXPECT_GT(fs.plan.writes, refused);
    ASSERT_EQ(box_.Log().size(), boxes + 1);
    EXPECT_EQ(box_.Log().back(), "error:" + window_->StartError());
    EXPECT_NE(window_->StartError().find("injected failure"), std::string::npos)
        << window_->StartError();
    EXPECT_TRUE(window_->shutDown);
    EXPECT_EQ(window_->DMSystem(), nullptr);
    window_.reset();
    TDM_System again(TFrm_Main::kDatabaseName, box_);
    ASSERT_EQ(again.getVessels()->Count(), 1u);
    EXPECT_EQ(again.getVessels()->Item(0).name, "Vessel");
  }
  box_.ExpectDone();
}

struct LayoutCase {
  QSize screen;
  int shafts;
  QSize window;
  int grid_reserve;
  bool compact;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << "screen " << c.screen.width() << "x" << c.screen.height() << ", " << c.shafts << " shafts";
}

class MainWindowLayoutTest : public MainWindowTest,
                             public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(MainWindowLayoutTest, ScreenPicksTheLayoutAndPanelsShareTheColumn) {
  const LayoutCase& c = GetParam();
  AddVesselAndTrial(c.shafts);
  StartWindow(c.screen);
  EXPECT_EQ(window_->size(), c.window);
  EXPECT_EQ(window_->IsCompactLayout(), c.compact);
  EXPECT_EQ(window_->Panel_Runs->height() - window_->Grid_Runs->height(), c.grid_reserve);
  ASSERT_EQ(window_->LivePanels().size(), static_cast<std::size_t>(c.shafts));
  const int column_top = window_->Panel_Runs->y();
  const int half = static_cast<int>(std::nearbyint(window_->Panel_Runs->height() / 2.0));
  EXPECT_EQ(window_->LivePanels()[0]->Panel->y(), column_top);
  if (c.shafts == 2) {
    EXPECT_EQ(window_->LivePanels()[1]->Panel->y(), column_top + half);
  }
  EXPECT_EQ(window_->Lbl_VesselName->text(), QStringLiteral("Vessel"));
  EXPECT_EQ(window_->Lbl_TrialName->text(), QStringLiteral("Trial"));
  // A trial without runs: one empty row, "Saved Runs" off, real time.
  EXPECT_EQ(window_->Grid_Runs->rowCount(), 1);
  EXPECT_FALSE(window_->RadioBtn_Runs->isEnabled());
  EXPECT_TRUE(window_->RadioBtn_RealTime->isChecked());
}

// At the smallest window and on a large screen: no caption is cut, no
// control covers another, the marker texts of a short run cover neither
// each other nor the axis titles, and a 30-character name in wide letters
// stays inside the title. Checked on the controls' geometry and on grabbed
// pictures.
TEST_P(MainWindowLayoutTest, NothingIsCutOrCoveredAtEitherLayout) {
  const LayoutCase& c = GetParam();
  const std::string name(30, 'W');
  AddVesselAndTrial(2, name, "Trial");
  StartWindow(c.screen);
  WaitForCommunication();
  NewRun("Run A");
  Record();
  clock_.Advance(20'000);
  window_->Action_RunStopExecute();
  clock_.Advance(60'000);
  window_->RadioBtn_RealTime->setChecked(true);
  for (const auto& panel : window_->LivePanels())
    panel->GraphPanel->setTimeLine(platform::Now() - 300.0 / 86400, platform::Now());
  QTest::qWait(300);
  // The marker texts are placed at a refresh, which a timer runs: run it
  // here, however late a busy machine would have run the timer.
  for (const auto& panel : window_->LivePanels())
    if (auto* graph = dynamic_cast<TGraphPanel*>(panel->GraphPanel.get())) graph->Refresh();

  // The title: the whole name, nothing drawn at its label's edges.
  QLabel* title = window_->Lbl_VesselName;
  EXPECT_EQ(title->text().toStdString(), name);
  EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->width());
  const QImage title_picture = title->grab().toImage();
  int dark_at_edges = 0;
  for (int y = 0; y < title_picture.height(); ++y)
    for (int x : {0, 1, title_picture.width() - 2, title_picture.width() - 1})
      dark_at_edges += QColor(title_picture.pixel(x, y)).lightness() < 128;
  EXPECT_EQ(dark_at_edges, 0);

  // Marker texts: apart from each other and from the axis titles.
  for (const auto& shaft : window_->LivePanels()) {
    auto* graph = dynamic_cast<TGraphPanel*>(shaft->GraphPanel.get());
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(graph->Markers.size(), 2u);
    std::vector<QRectF> boxes;
    for (const auto& m : graph->Markers) {
      EXPECT_TRUE(m.Text->isVisible()) << m.Text->text().toStdString();
      boxes.push_back(m.Text->sceneBoundingRect());
    }
    for (QGraphicsSimpleTextItem* axis_title : graph->AxisTitles)
      boxes.push_back(axis_title->sceneBoundingRect());
    for (std::size_t i = 0; i < boxes.size(); ++i)
      for (std::size_t j = i + 1; j < boxes.size(); ++j)
        EXPECT_FALSE(boxes[i].intersects(boxes[j])) << i << " and " << j;
    // The stop text shows in red on the picture, clear of the start line.
    const QImage chart = graph->ChartView->grab().toImage();
    const QRect stop = boxes[1].toRect();
    int red = 0;
    for (int y = stop.top(); y <= stop.bottom(); ++y)
      for (int x = stop.left(); x <= stop.right(); ++x)
        red += chart.rect().contains(x, y) && QColor(chart.pixel(x, y)).red() > 180 &&
               QColor(chart.pixel(x, y)).green() < 120;
    EXPECT_GT(red, 10);
  }

  // The saved-runs view: every caption inside its button, the run's panel
  // below the run buttons and inside the column.
  window_->RadioBtn_Runs->setChecked(true);
  QTest::qWait(100);
  for (QPushButton* button : {window_->Btn_NewRun, window_->Btn_Delete, window_->Btn_View,
                              window_->Btn_Print, window_->Btn_TrialRpt, window_->Btn_RawData}) {
    const QRect text = QFontMetrics(button->font())
                           .boundingRect(QRect(0, 0, 10000, 10000),
                                         Qt::AlignCenter | Qt::TextShowMnemonic, button->text());
    EXPECT_LE(text.width(), button->width() - 8) << button->text().toStdString();
    EXPECT_LE(text.height(), button->height() - 4) << button->text().toStdString();
    EXPECT_TRUE(button->isVisible());
  }
  EXPECT_GE(window_->Panel_Run->y(), window_->Btn_NewRun->geometry().bottom() + 1);
  EXPECT_LE(window_->Panel_Run->geometry().bottom(), window_->Panel_Runs->height());
}

// At the window's first size and at its minimum, in the saved-runs view of
// the fourth of four runs: the window and its frame fit the screen, no
// control is cut (geometry) and each run button shows its caption where it
// lies in the window's picture, the list shows three rows with the selected
// run among them, and the summary button has its neighbours' font.
TEST_P(MainWindowLayoutTest, EveryControlIsWholeAtTheFirstSizeAndTheMinimum) {
  const LayoutCase& c = GetParam();
  AddVesselAndTrial(c.shafts);
  StartWindow(c.screen);
  WaitForCommunication();
  for (const char* run : {"Run 1", "Run 2", "Run 3", "Run 4"}) {
    NewRun(run);
    Record();
    window_->Action_RunStopExecute();
  }
  window_->RadioBtn_Runs->setChecked(true);
  ASSERT_EQ(window_->RunManager()->SelectedRun()->name, "Run 4");
  const QSize frame = window_->minimumSize() + kFrameAllowance;
  EXPECT_LE(frame.width(), c.screen.width());
  EXPECT_LE(frame.height(), c.screen.height());
  for (const QSize size : {window_->size(), window_->minimumSize()}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    window_->resize(size);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->Client->height() > size.height() - 40; },
                                kPatienceMs));
    EXPECT_LE(size.width() + kFrameAllowance.width(), c.screen.width());
    EXPECT_LE(size.height() + kFrameAllowance.height(), c.screen.height());
    EXPECT_EQ(CutControls(*window_), std::vector<std::string>{});
    QTableWidget* grid = window_->Grid_Runs;
    EXPECT_GE(grid->viewport()->height(), 3 * grid->rowHeight(0));
    EXPECT_TRUE(grid->viewport()->rect().contains(grid->visualItemRect(grid->item(3, 1))));
    EXPECT_EQ(QFontInfo(window_->Btn_TrialRpt->font()).pixelSize(),
              QFontInfo(window_->Btn_View->font()).pixelSize());
    const QImage picture = window_->grab().toImage();
    for (QPushButton* button :
         {window_->Btn_View, window_->Btn_Print, window_->Btn_TrialRpt, window_->Btn_RawData}) {
      const QRect place(button->mapTo(window_.get(), QPoint()), button->size());
      int dark = 0;
      for (int y = place.top(); y <= place.bottom(); ++y)
        for (int x = place.left(); x <= place.right(); ++x)
          dark += picture.rect().contains(x, y) && qGray(picture.pixel(x, y)) < 80;
      EXPECT_GT(dark, 30) << button->text().toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, MainWindowLayoutTest,
    ::testing::Values(LayoutCase{QSize(800, 600), 2, QSize(784, 560), 370, true},
                      LayoutCase{QSize(1366, 768), 1, QSize(800, 600), 370, true},
                      LayoutCase{QSize(1920, 1200), 2, QSize(865, 841), 510, false}));

TEST_F(MainWindowTest, FixedDurationRunStopsAtTheFirstTickAfterItsPlan) {
  AddVesselAndTrial(1);
  StartWindow();
  WaitForCommunication();
  NewRun("Run A", 1);
  EXPECT_TRUE(window_->Panel_UnfinishedRun->isVisibleTo(window_.get()));
  EXPECT_FALSE(window_->Btn_NewRun->isVisibleTo(window_.get()));
  EXPECT_EQ(RunCellColour(0), QColor(0, 170, 0));
  EXPECT_FALSE(window_->Action_Settings->isEnabled());
  Record();
  clock_.Advance(30'000);
  window_->Run_TimerTimer();
  EXPECT_EQ(window_->Lbl_RunTime->text(), QStringLiteral("Time left: 00:00:30"));
  clock_.Advance(30'000);
  window_->Run_TimerTimer();
  EXPECT_FALSE(window_->RunManager()->IsRunInProgress());
  EXPECT_TRUE(std::filesystem::exists(RunPdf("Run A")));
  EXPECT_TRUE(window_->RadioBtn_Runs->isChecked());
  EXPECT_TRUE(window_->Panel_Run->isVisibleTo(window_.get()));
  EXPECT_EQ(window_->Lbl_Duration->text(), QStringLiteral("00:01:00"));
  EXPECT_EQ(window_->StoredRunPanels().size(), 1u);
  EXPECT_TRUE(window_->Action_Settings->isEnabled());
  EXPECT_TRUE(window_->Client->isEnabled());
  EXPECT_EQ(RunCellColour(0), QColor(0, 176, 240));
  EXPECT_GT(PixelsOf(QColor(0, 176, 240)), 100);
  // Stored: the stop time is in the log.
  const auto runs = window_->DMSystem()->GetTrialRuns(window_->ConfigurationManager()->TrialId());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_GT(runs[0]->StopTime, runs[0]->StartTime);
}

TEST_F(MainWindowTest, DeletingTheOnlyRunFallsBackToRealTime) {
  RecordAndStopRunA(1);
  ASSERT_TRUE(std::filesystem::exists(RunPdf("Run A")));
  box_.QueueConfirm(true);  // the run
  box_.QueueConfirm(true);  // its report
  window_->Action_RunDeleteExecute();
  EXPECT_EQ(box_.Log()[0], "confirm:Are you sure you want to delete Run A");
  EXPECT_FALSE(std::filesystem::exists(RunPdf("Run A")));
  EXPECT_EQ(window_->RunManager()->SelectedRun(), nullptr);
  EXPECT_TRUE(window_->RunManager()->AllRuns().empty());
  EXPECT_TRUE(window_->RadioBtn_RealTime->isChecked());
  EXPECT_FALSE(window_->RadioBtn_Runs->isEnabled());
  EXPECT_EQ(GridRowId(window_->Grid_Runs, 0), -1);
  // Nothing selected any more: the command refuses.
  box_.ExpectErrors(1);
  window_->Action_RunDeleteExecute();
  EXPECT_EQ(box_.Log().back(), "error:Select Run first.");
  box_.ExpectDone();
}

TEST_F(MainWindowTest, ReturnAndEscapeInTheWindowDoNothing) {
  AddVesselAndTrial(1);
  StartWindow();
  WaitForCommunication();
  ModalAnswerer answer;
  bool dialog_shown = false;
  answer.On<TFrm_NewRun>([&](TFrm_NewRun& d) {
    dialog_shown = true;
    d.Btn_Cancel->click();
  });
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    QTest::keyClick(window_.get(), key);
    QTest::qWait(50);
  }
  EXPECT_FALSE(dialog_shown);
  EXPECT_FALSE(window_->RunManager()->IsRunInProgress());
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(MainWindowTest, SavedRunsDuringARunFallsBackToRealTime) {
  AddVesselAndTrial(1);
  StartWindow();
  WaitForCommunication();
  NewRun("Run A");
  window_->RadioBtn_Runs->click();
  EXPECT_TRUE(window_->RadioBtn_RealTime->isChecked());
  EXPECT_FALSE(window_->Panel_Run->isVisibleTo(window_.get()));
  // Deleting during a run is refused.
  box_.ExpectErrors(1);
  window_->Action_RunDeleteExecute();
  EXPECT_EQ(box_.Log().back(), "error:Select Run first.");
}

TEST_F(MainWindowTest, AutomaticStopWhileTheRestartQuestionIsOpenRestartsNothing) {
  AddVesselAndTrial(1);
  StartWindow();
  WaitForCommunication();
  NewRun("Run A", 1);
  Record();
  box_.on_confirm = [&] {
    clock_.Advance(kMinuteMs + 1000);
    window_->Run_TimerTimer();
  };
  box_.QueueConfirm(true);
  window_->Action_RunRestartExecute();
  EXPECT_FALSE(window_->RunManager()->IsRunInProgress());
  const auto runs = window_->DMSystem()->GetTrialRuns(window_->ConfigurationManager()->TrialId());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_GT(runs[0]->StopTime, runs[0]->StartTime);
  EXPECT_TRUE(window_->Btn_NewRun->isVisibleTo(window_.get()));
  box_.ExpectDone();
}

TEST_F(MainWindowTest, ListScrollsToANewRun) {
  AddVesselAndTrial(1);
  StartWindow({1366, 768});
  WaitForCommunication();
  for (int i = 1; i <= 6; ++i) {
    NewRun("R" + std::to_string(i));
    window_->Action_RunStopExecute();
  }
  NewRun("R7");
  QTest::qWait(50);
  const QRect last = window_->Grid_Runs->visualItemRect(window_->Grid_Runs->item(6, 1));
  EXPECT_TRUE(window_->Grid_Runs->viewport()->rect().intersects(last));
  EXPECT_EQ(RunCellColour(6), QColor(0, 170, 0));
  window_->Action_RunStopExecute();
}

TEST_F(MainWindowTest, CommentsEditKeysCancelAndSave) {
  AddVesselAndTrial(1);
  StartWindow();
  WaitForCommunication();
  NewRun("Run A");
  window_->Action_RunStopExecute();
  ASSERT_EQ(window_->Memo_Comments->toPlainText(), QStringLiteral("abc"));
  window_->Btn_ToggleMemoEdit->click();
  EXPECT_EQ(window_->Btn_ToggleMemoEdit->text(), QStringLiteral("Cancel"));
  EXPECT_FALSE(window_->Action_RunDelete->isEnabled());
  window_->activateWindow();
  window_->Memo_Comments->setFocus();
  window_->Memo_Comments->moveCursor(QTextCursor::Start);
  QTest::keyClick(window_->Memo_Comments, Qt::Key_Delete);
  EXPECT_EQ(window_->Memo_Comments->toPlainText(), QStringLiteral("bc"));
  EXPECT_EQ(window_->RunManager()->AllRuns().size(), 1u);
  // Cancel restores the stored text.
  window_->Btn_ToggleMemoEdit->click();
  EXPECT_EQ(window_->Memo_Comments->toPlainText(), QStringLiteral("abc"));
  EXPECT_TRUE(window_->Action_RunDelete->isEnabled());
  // Save stores the text and writes the report again.
  std::filesystem::remove(RunPdf("Run A"));
  window_->Btn_ToggleMemoEdit->click();
  window_->Memo_Comments->setPlainText(QStringLiteral("calm sea"));
  window_->Btn_SaveMemo->click();
  EXPECT_TRUE(std::filesystem::exists(RunPdf("Run A")));
  EXPECT_FALSE(window_->Btn_SaveMemo->isVisibleTo(window_.get()));
  const auto runs = window_->DMSystem()->GetTrialRuns(window_->ConfigurationManager()->TrialId());
  EXPECT_EQ(runs[0]->Comments, "calm sea");
}

TEST_F(MainWindowTest, SelectingAnotherRunDropsTheCommentEdits) {
  AddVesselAndTrial(1);
  StartWindow();
  WaitForCommunication();
  NewRun("Run A");
  window_->Action_RunStopExecute();
  NewRun("Run B");
  window_->Action_RunStopExecute();
  window_->Btn_ToggleMemoEdit->click();
  window_->Memo_Comments->setPlainText(QStringLiteral("meant for Run B"));
  window_->Grid_RunsSelectCell(0);
  EXPECT_EQ(window_->RunManager()->SelectedRun()->name, "Run A");
  EXPECT_EQ(window_->Btn_ToggleMemoEdit->text(), QStringLiteral("Edit"));
  EXPECT_FALSE(window_->Btn_SaveMemo->isVisibleTo(window_.get()));
  EXPECT_EQ(window_->Memo_Comments->toPlainText(), QStringLiteral("abc"));
  EXPECT_TRUE(window_->Action_RunDelete->isEnabled());
}

TEST_F(MainWindowTest, ReportCommandsGoThroughTheShellAndThePrinter) {
  RecordAndStopRunA(2);
  // An empty report, as a full disk left one before reports were written
  // whole: View Report writes it again and hands the desktop a whole PDF.
  std::ofstream(RunPdf("Run A"), std::ios::trunc);
  window_->Action_RunViewReportExecute();
  ASSERT_EQ(shell_.Opened().size(), 1u);
  EXPECT_EQ(shell_.Opened()[0], RunPdf("Run A"));
  std::ifstream in(RunPdf("Run A"), std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(pdf.starts_with("%PDF-") && pdf.find("%%EOF", pdf.size() - 16) != std::string::npos)
      << pdf.size() << " bytes";
  EXPECT_TRUE(box_.Log().empty());
  window_->Action_RunPrintReportExecute();
  EXPECT_EQ(printer_.Documents().size(), 1u);
  window_->Btn_RawDataClick();
  for (const char* kind : {"No filter", "Chauvenet"})
    for (int shaft : {1, 2})
      EXPECT_TRUE(std::filesystem::exists(docs_.ReportFolder() + "Vessel-Trial-Run A - Raw data (" +
                                          kind + ") - Shaft " + std::to_string(shaft) + ".csv"))
          << kind << shaft;
  EXPECT_EQ(shell_.Opened().back(), docs_.ReportFolder());
  window_->Action_FilePrinterSettingsExecute();
  EXPECT_EQ(printer_.Dialogs(), 1);
  EXPECT_TRUE(window_->Client->isEnabled());
}

// A desktop that cannot show files: the export and the report are written,
// and the boxes say so (where, and that they could not be shown), not that
// something failed. A reports folder that cannot be written: one export,
// one error box.
TEST_F(MainWindowTest, ExportsSayWhereTheyWroteAndFailOnceEach) {
  RecordAndStopRunA(2);
  shell_.SetAnswer(false);
  window_->Btn_RawData->click();
  const std::string raw =
      docs_.ReportFolder() + "Vessel-Trial-Run A - Raw data (No filter) - Shaft 1.csv";
  EXPECT_TRUE(std::filesystem::exists(raw));
  ASSERT_EQ(box_.Log().size(), 1u);
  EXPECT_EQ(box_.Log()[0], "info:The raw data files were written to " + docs_.ReportFolder() +
                               "\nThe folder could not be shown.");
  window_->Action_RunViewReportExecute();
  ASSERT_EQ(box_.Log().size(), 2u);
  EXPECT_EQ(box_.Log()[1],
            "info:The report was written to " + RunPdf("Run A") + "\nIt could not be shown.");
  const auto rows = [&] {
    vez::TVEZTable& log = window_->DMSystem()->getErrorLogDataSource();
    int n = 0;
    for (log.First(); !log.Eof(); log.Next())
      ++n;
    return n;
  };
  const int rows_before = rows();

  // The reports folder becomes a plain file: nothing can be written there.
  shell_.SetAnswer(true);
  const std::string folder = docs_.ReportFolder();
  std::filesystem::remove_all(folder);
  std::ofstream(folder.substr(0, folder.size() - 1)) << "not a folder";
  const std::size_t opened = shell_.Opened().size();
  box_.ExpectErrors(1);
  window_->Btn_RawData->click();
  ASSERT_EQ(box_.Log().size(), 3u);
  EXPECT_EQ(box_.Log()[2].rfind("error:4 files could not be written:", 0), 0u) << box_.Log()[2];
  EXPECT_EQ(shell_.Opened().size(), opened) << "no folder shown after a failed export";
  EXPECT_EQ(rows(), rows_before + 4) << "each file's failure is logged";
  EXPECT_TRUE(window_->Client->isEnabled());
  box_.ExpectDone();
}

// View > Reports Directory on a desktop that cannot show folders: the box
// names the folder, as the exports do.
TEST_F(MainWindowTest, AReportsDirectoryThatCannotBeShownIsNamed) {
  AddVesselAndTrial(1);
  StartWindow();
  shell_.SetAnswer(false);
  box_.ExpectErrors(1);
  window_->Action_ViewReportsDirectory->trigger();
  ASSERT_EQ(box_.Log().size(), 1u);
  EXPECT_NE(box_.Log()[0].find(docs_.ReportFolder()), std::string::npos) << box_.Log()[0];
  box_.ExpectDone();
}

// A documents folder named with letters outside ASCII: the boxes of the
// exports, the report and the reports directory name it as the file system
// holds it (UTF-8), in the boxes' code page.
TEST_F(MainWindowTest, BoxesNameAFolderAsTheFileSystemHoldsIt) {
  const std::string documents = docs_.Path() + "/\xC3\x86\xC3\x98\xC3\x85";  // UTF-8
  const std::string shown = docs_.Path() + "/\xC6\xD8\xC5/RVX/reports/";     // the box's
  std::filesystem::create_directories(documents);
  qputenv("RVX_DOCUMENTS", QByteArray::fromStdString(documents));
  RecordAndStopRunA(1);
  shell_.SetAnswer(false);
  window_->Btn_RawData->click();
  EXPECT_TRUE(std::filesystem::exists(documents + "/RVX/reports/Vessel-Trial-Run A.pdf"));
  window_->Action_RunViewReportExecute();
  box_.ExpectErrors(1);
  window_->Action_ViewReportsDirectory->trigger();
  ASSERT_EQ(box_.Log().size(), 3u);
  EXPECT_EQ(box_.Log()[0], "info:The raw data files were written to " + shown +
                               "\nThe folder could not be shown.");
  EXPECT_EQ(box_.Log()[1], "info:The report was written to " + shown +
                               "Vessel-Trial-Run A.pdf\nIt could not be shown.");
  EXPECT_EQ(box_.Log()[2], "error:Unable to open report directory " + shown);
  box_.ExpectDone();
}

// A start that fails on a documents folder named with letters outside
// ASCII: the box names the log or its folder as the file system holds it,
// the engine's error text with its error number included; a log path that
// is a folder is said to be one.
TEST_F(MainWindowTest, AFailedStartNamesTheLogAsTheFileSystemHoldsIt) {
  const std::string documents = docs_.Path() + "/Dokumenter \xC3\x86\xC3\x98\xC3\x85";
  const std::string shown = docs_.Path() + "/Dokumenter \xC6\xD8\xC5";
  qputenv("RVX_DOCUMENTS", QByteArray::fromStdString(documents));
  struct Case {
    const char* name;
    // What stands in the log's place, and what the box says of it.
    std::function<void()> make;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"the log is a folder",
       [&] { std::filesystem::create_directories(documents + "/RVX/data/RVX_Log.vez"); },
       {"'" + shown + "/RVX/data/RVX_Log.vez'", "is a folder, not a file", "Native error: 30364"}},
      {"the data folder is a file",
       [&] {
         std::filesystem::create_directories(documents + "/RVX");
         std::ofstream(documents + "/RVX/data") << "not a folder";
       },
       {"Cannot create the folder " + shown + "/RVX/data/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(documents);
    c.make();
    box_.ExpectErrors(1);
    window_ = NewWindow();
    EXPECT_EQ(window_->Start(), TStartResult::srFailed);
    ASSERT_FALSE(box_.Log().empty());
    const std::string said = box_.Log().back();
    EXPECT_EQ(said, "error:" + window_->StartError());
    for (const std::string& says : c.says)
      EXPECT_NE(said.find(says), std::string::npos) << said;
    EXPECT_EQ(said.find("\xC3"), std::string::npos) << said;
    EXPECT_EQ(said.find("does not exist"), std::string::npos) << said;
    window_.reset();
  }
  box_.ExpectDone();
}

TEST_F(MainWindowTest, TrialSummaryDialogRemembersTheChoice) {
  RecordAndStopRunA(1);
  {
    TFrm_TrialSummary dialog(nullptr, *window_->ReportManager(), *window_->RunManager(),
                             *window_->DMSystem(), box_);
    EXPECT_FALSE(dialog.Btn_Continue->isEnabled());
    dialog.Btn_CSV->click();
    EXPECT_TRUE(dialog.Btn_Continue->isEnabled());
    dialog.Btn_XLS->click();
    dialog.Btn_ContinueClick();
  }
  EXPECT_TRUE(std::filesystem::exists(docs_.ReportFolder() + "Vessel-Trial-Summary.csv"));
  EXPECT_TRUE(std::filesystem::exists(docs_.ReportFolder() + "Vessel-Trial-Summary.xlsx"));
  EXPECT_FALSE(std::filesystem::exists(docs_.ReportFolder() + "Vessel-Trial-Summary.pdf"));
  TFrm_TrialSummary again(nullptr, *window_->ReportManager(), *window_->RunManager(),
                          *window_->DMSystem(), box_);
  EXPECT_TRUE(again.Btn_CSV->isChecked());
  EXPECT_TRUE(again.Btn_XLS->isChecked());
  EXPECT_FALSE(again.Btn_PDF->isChecked());
  EXPECT_TRUE(again.Btn_Continue->isEnabled());
}

TEST_F(MainWindowTest, AFailingSummaryShowsTheBoxKeepsTheDialogAndTheWindowUsable) {
  RecordAndStopRunA(1);
  // The report folder cannot be made, so the summary report fails.
  std::filesystem::remove_all(docs_.ReportFolder());
  std::ofstream(docs_.Path() + "/RVX/reports") << "not a folder";
  box_.ExpectErrors(1);
  bool disabled_while_working = false, open_after_failure = false, enabled_after_failure = false;
  ModalAnswerer answer;
  answer.On<TFrm_TrialSummary>([&](TFrm_TrialSummary& d) {
    d.Btn_CSV->setChecked(false);
    d.Btn_XLS->setChecked(false);
    d.Btn_PDF->setChecked(true);
    d.Btn_Click();
    QObject::connect(d.Btn_Continue, &QPushButton::pressed, &d,
                     [&] { disabled_while_working = !window_->Client->isEnabled(); });
    // A real click: the failure comes through the button's signal.
    QTest::mouseClick(d.Btn_Continue, Qt::LeftButton);
    open_after_failure = d.isVisible();
    enabled_after_failure = window_->Client->isEnabled() && window_->MainMenu->isEnabled();
    d.Btn_Cancel->click();
  });
  window_->Action_RunPrintTrialSummary->trigger();
  EXPECT_TRUE(answer.Done());
  ASSERT_EQ(box_.Log().size(), 1u);
  EXPECT_NE(box_.Log()[0].find("Not a directory"), std::string::npos) << box_.Log()[0];
  EXPECT_TRUE(disabled_while_working);
  EXPECT_TRUE(open_after_failure);
  EXPECT_TRUE(enabled_after_failure);
  EXPECT_TRUE(shell_.Opened().empty());
  // The failed choice was not stored.
  bool csv = false, xls = false, pdf = false, print = false;
  window_->DMSystem()->GetSummarySelections(csv, xls, pdf, print);
  EXPECT_FALSE(pdf);
  EXPECT_TRUE(window_->Client->isEnabled());
}

TEST_F(MainWindowTest, WindowIsDisabledWhileRunsAreReadBackAndEnabledAfterAFailure) {
  AddVesselAndTrial(1);
  StartWindow();
  WaitForCommunication();
  NewRun("Run A");
  Record();
  // Whenever a progress window shows, the window's commands must be off.
  int seen = 0, enabled_meanwhile = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TBusyForm*>(w) != nullptr && w->isVisible()) {
        ++seen;
        enabled_meanwhile += window_->Client->isEnabled() || window_->Action_RunNew->isEnabled();
      }
  });
  watch.start(0);
  window_->Action_RunStopExecute();
  window_->SelectRun(-1);
  window_->SelectLastRun();
  watch.stop();
  EXPECT_GT(seen, 0);
  EXPECT_EQ(enabled_meanwhile, 0);
  EXPECT_TRUE(window_->Client->isEnabled());
  EXPECT_TRUE(window_->Action_RunNew->isEnabled());

  // The report folder cannot be made: the command fails with the box and
  // leaves the window usable.
  std::filesystem::remove_all(docs_.ReportFolder());
  std::ofstream(docs_.Path() + "/RVX/reports") << "not a folder";
  box_.ExpectErrors(1);
  window_->Action_RunViewReport->trigger();
  ASSERT_EQ(box_.Log().size(), 1u);
  EXPECT_NE(box_.Log()[0].find("Not a directory"), std::string::npos) << box_.Log()[0];
  EXPECT_TRUE(window_->Client->isEnabled());
  EXPECT_TRUE(window_->MainMenu->isEnabled());
  EXPECT_TRUE(window_->Action_RunViewReport->isEnabled());
  EXPECT_TRUE(shell_.Opened().empty());
}

TEST_F(MainWindowTest, MissingManualGivesTheBoxAndALogRow) {
  AddVesselAndTrial(1);
  StartWindow();
  box_.ExpectErrors(1);
  window_->Action_HelpManualExecute();
  EXPECT_EQ(box_.Log().back(), "error:Unable to open manual");
  EXPECT_TRUE(shell_.Opened().empty());
  vez::TVEZTable& rows = window_->DMSystem()->getErrorLogDataSource();
  EXPECT_GE(rows.RecordCount(), 1);
}

// A run the program never stopped (killed while recording): the window
// ends it at its last sample, as its report and the trial summary do.
TEST_F(MainWindowTest, AnInterruptedRunShowsTheEndOfItsReports) {
  AddVesselAndTrial(1);
  const platform::TDateTime start = platform::EncodeDateTime(2016, 11, 25, 10, 0, 0, 0);
  {
    TDM_System log(TFrm_Main::kDatabaseName, box_);
    const int trial = log.getTrialsByVesselId(log.getVessels()->Item(0).ID).back()->ID;
    TRun run;
    run.name = "Run K";
    run.TrialID = trial;
    run.StartTime = start;
    log.addRun(run);
    log.MarkRunStarted(run);
    TMeassurement m(run.ID, 1);
    log.AddMeassurement(m);
    for (int i = 0; i <= 25; ++i) {
      const TDataValue v(start + i / 86400.0, 500, false);
      log.AddDataToDb(m, &v, &v, &v);
    }
    log.CommitPendingData();
  }
  StartWindow();
  const int id = window_->RunManager()->AllRuns().front()->ID;
  window_->SelectRun(id);
  EXPECT_EQ(window_->Lbl_StopTime->text(), QStringLiteral("25.Nov.2016 10:00:25"));
  EXPECT_EQ(window_->Lbl_Duration->text(), QStringLiteral("00:00:25"));
  TRunDataSet data(*window_->RunManager()->SelectedRun(),
                   *window_->RunManager()->MeassurementManagers());
  EXPECT_EQ(data.RunDurationText(), "00:00:25") << "the reports' end";
}

TEST_F(MainWindowTest, ClosingDuringARunStoresTheStopAndTheReport) {
  AddVesselAndTrial(1);
  StartWindow();
  WaitForCommunication();
  NewRun("Run A");
  Record();
  window_.reset();
  EXPECT_TRUE(std::filesystem::exists(RunPdf("Run A")));
  TDM_System log(TFrm_Main::kDatabaseName, box_);
  const auto vessels = log.getVessels();
  const int trial = log.getTrialsByVesselId(vessels->Item(0).ID).back()->ID;
  const auto runs = log.GetTrialRuns(trial);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_GT(runs[0]->StopTime, 0);
}

}  // namespace
}  // namespace rvx::test
