/*
 * Builds the program's main window and its welcome, about and trial-summary dialogs, and runs the
 * window from start to shutdown. Start shows the welcome, opens DM_System, then creates the
 * configuration manager, report catalog and report manager, and asks for a vessel; after that
 * CreateShafts builds the shafts, their live panels, the run manager and the error manager, and
 * the one-second run clock starts. Each glow button triggers a QAction and follows that action's
 * enabled state. Action handlers run under Guard, which turns a std::exception into an error box.
 * Work that reads runs back runs inside a DisabledScope. FailStart and ShutDownChain free the
 * owned objects in a fixed order, with DM_System and the configuration manager last.
 */
#include "app/main/MainWindow.h"

#include <cmath>
#include <exception>
#include <new>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>

#include "app/acquisition/ErrorManager.h"
#include "app/main/VesselSelect.h"
#include "app/reports/DMReportCatalog.h"
#include "app/reports/ReportManager.h"
#include "app/run/RunDataSet.h"
#include "app/run/RunManager.h"
#include "app/storage/ConfigurationManager.h"
#include "app/storage/DMSystem.h"
#include "app/ui/ErrorLogWindow.h"
#include "app/ui/SettingsForms.h"
#include "app/ui/SetupComPorts.h"
#include "app/ui/ShaftPanel.h"
#include "app/util/GuardedConnect.h"
#include "app/util/MessageBox.h"
#include "app/util/Printer.h"
#include "app/util/ProgramInfo.h"
#include "app/util/QtText.h"
#include "app/util/Shell.h"
#include "app/util/Utils.h"
#include "platform/core/TextConvert.h"
#include "platform/os/File.h"

namespace rvx {

namespace {

// Background of the selected run's row in the runs list; PaintRunsGrid uses the recording colour
// in its place while a run is in progress.
const QColor kSelectedRunColour(0, 176, 240);
const QColor kRecordingRunColour(0, 170, 0);
const QColor kBrandBlue(0, 84, 166);
// Shown in the start and stop time labels when there is no run or no time to show.
constexpr const char* kNoData = "No data...";
// The left column's x and width, shared by Panel_Runs and by the run panels inside it, which all
// start at x 0 of the column.
constexpr int kPanelRunsLeft = 8;
constexpr int kPanelRunsWidth = 180;
// Below the left column, above the window's bottom edge.
constexpr int kColumnBottomMargin = 8;

// Our own picture: the program's initials on the brand colour.
QPixmap Logo(int width, int height) {
  QPixmap picture(width, height);
  picture.fill(kBrandBlue);
  QPainter painter(&picture);
  painter.setPen(Qt::white);
  QFont font(QStringLiteral("Arial"));
  font.setBold(true);
  // The initials are a third of the picture's height but never under 10 pixels: a 72-pixel logo
  // gets 24-pixel letters and an 80-pixel logo gets 26-pixel letters.
  font.setPixelSize(std::max(10, height / 3));
  painter.setFont(font);
  painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("RVX"));
  return picture;
}

QPixmap WelcomePicture(int width, int height) {
  QPixmap picture(width, height);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  // The title sits on a brand-coloured band across the middle third of the picture. The tagline
  // sits in a 60-pixel strip just below that band.
  painter.fillRect(QRect(0, height / 3, width, height / 3), kBrandBlue);
  painter.setPen(Qt::white);
  QFont font(QStringLiteral("Arial"));
  font.setBold(true);
  font.setPixelSize(48);
  painter.setFont(font);
  painter.drawText(QRect(0, height / 3, width, height / 3), Qt::AlignCenter,
                   QStringLiteral("RVX Log"));
  painter.setPen(kBrandBlue);
  font.setPixelSize(20);
  painter.setFont(font);
  painter.drawText(QRect(0, 2 * height / 3, width, 60), Qt::AlignCenter,
                   QStringLiteral("Shaft power logging for sea trials"));
  return picture;
}

// Places a label at a fixed spot, 160 x 16 by default. The text is read as Latin-1, so callers
// pass plain ASCII.
QLabel* Label(const char* text, QWidget* parent, int x, int y, int w = 160, int h = 16) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setGeometry(x, y, w, h);
  return label;
}

QPushButton* GlowButton(const char* text, QWidget* parent, QRect place) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  // Without this, a button in a dialog can become the default button when it takes focus, and
  // Return would then click it.
  button->setAutoDefault(false);
  button->setGeometry(place);
  return button;
}

// The bottom of the panel's lowest control, in the panel.
int LowestControlBottom(const QWidget* panel) {
  // The result is the height a panel needs to show all its direct children. bottom() is the last
  // pixel row, hence the + 1. Hidden children count too, and nested controls count only through
  // their container's geometry.
  int lowest = 0;
  for (const QWidget* control : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    lowest = std::max(lowest, control->geometry().bottom() + 1);
  return lowest;
}

int NearestEven(double value) {
  // std::nearbyint rounds in the current rounding mode; in the default mode, 233.33 becomes 233
  // and a tie such as 2.5 becomes the even 2.
  return static_cast<int>(std::nearbyint(value));
}

std::string FormatRunTime(platform::TDateTime value) {
  return platform::FormatDateTime("dd.mmm.yyyy hh:nn:ss", value);
}

}  // namespace

// ---- Welcome window

TFrm_Welcome::TFrm_Welcome(QWidget* AOwner, int closeAfterMs) : TFormAC(AOwner) {
  setWindowTitle(QStringLiteral("Trelmar Rovex - Log"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  Image1 = new QLabel(this);
  Image1->setGeometry(0, 0, 705, 556);
  Image1->setPixmap(WelcomePicture(705, 556));
  // The filter lets a click on the picture reach eventFilter below, so the user can dismiss the
  // window before the timer runs out.
  Image1->installEventFilter(this);
  Image_Logo = new QLabel(this);
  Image_Logo->setGeometry(8, 8, 85, 72);
  Image_Logo->setPixmap(Logo(85, 72));
  Timer1 = new QTimer(this);
  Timer1->setSingleShot(true);
  // The single-shot timer calls CloseWelcome once closeAfterMs has passed. StartSteps goes on only
  // when exec then returns Accepted.
  GuardedConnect(Timer1, &QTimer::timeout, this, &TFrm_Welcome::CloseWelcome);
  Timer1->start(closeAfterMs);
  setFixedSize(705, 556);
}

bool TFrm_Welcome::eventFilter(QObject* watched, QEvent* event) {
  // Only the release counts, so one click closes the window exactly once. Returning true keeps the
  // label from handling the event as well.
  if (watched == Image1 && event->type() == QEvent::MouseButtonRelease) {
    CloseWelcome();
    return true;
  }
  return TFormAC::eventFilter(watched, event);
}

// ---- About box

TFrm_About::TFrm_About(QWidget* AOwner) : TFormAC(AOwner) {
  setWindowTitle(QStringLiteral("RVX - About"));
  auto* logo = new QLabel(this);
  logo->setGeometry(16, 16, 85, 72);
  logo->setPixmap(Logo(85, 72));
  QFont bold(QStringLiteral("Arial"));
  bold.setBold(true);
  bold.setPixelSize(18);
  auto* heading1 = Label("Trelmar Rovex", this, 120, 20, 220, 24);
  heading1->setFont(bold);
  auto* heading2 = Label("Logging program", this, 120, 48, 220, 24);
  heading2->setFont(bold);
  // The placeholder text stays only until the version is written in below.
  Lbl_Version = Label("Version : N/A", this, 120, 84, 220, 18);
  auto* line = new QFrame(this);
  line->setGeometry(16, 112, 324, 2);
  line->setStyleSheet(QStringLiteral("background-color: rgb(0, 0, 255);"));
  Btn_OK = GlowButton("OK", this, QRect(240, 124, 100, 38));
  StyleGlowButton(Btn_OK);
  Btn_OK->setFixedHeight(38);
  SetGlowButtonLayout(Btn_OK, TButtonLayout::blGlyphLeft);
  // OK only accepts; the dialog holds no state to save.
  GuardedConnect(Btn_OK, &QPushButton::clicked, this, &QDialog::accept);
  // FormCreate: the version read at start.
  Lbl_Version->setText(QStringLiteral("Version : ") + QString::fromStdString(ProgramVersion));
  setFixedSize(356, 172);
}

// ---- Trial summary dialog

TFrm_TrialSummary::TFrm_TrialSummary(QWidget* AOwner, TReportManager& aReportManager,
                                     TRunManager& aRunManager, TDM_System& aDMSystem,
                                     MessageBox& aMessageBox)
    : TFormAC(AOwner),
      FReportManager(aReportManager),
      FRunManager(aRunManager),
      FDMSystem(aDMSystem),
      FMessageBox(aMessageBox) {
  // The dialog picks the trial summary's outputs (view as PDF, print, XLSX, CSV). The choices are
  // restored from DM_System, and they are saved back only after a summary has been made with them.
  setWindowTitle(QStringLiteral("RVX - Trial Summary"));
  Panel1 = new QWidget(this);
  Panel1->setGeometry(8, 8, 127, 185);
  Panel1->setAutoFillBackground(true);
  QPalette dark = Panel1->palette();
  dark.setColor(QPalette::Window, QColor(0x44, 0x44, 0x44));
  Panel1->setPalette(dark);
  // Builds one output toggle in the dark panel. Every click re-runs Btn_Click, so Continue follows
  // the set of checked outputs.
  auto toggle = [this](const char* text, int top, const char* hint) {
    QPushButton* button = GlowButton(text, Panel1, QRect(7, top, 112, 38));
    button->setToolTip(QString::fromLatin1(hint));
    StyleGlowButton(button);
    button->setFixedSize(112, 38);
    SetGlowButtonLayout(button, TButtonLayout::blGlyphLeft);
    StyleToggleButton(button);
    button->setChecked(false);
    GuardedConnect(button, &QPushButton::clicked, this, &TFrm_TrialSummary::Btn_Click);
    return button;
  };
  Btn_PDF = toggle("View\nreport", 8, "View the Trial Summary report");
  Btn_Print = toggle("Print\nreport", 48, "Print a Trial Summary Report to the default printer");
  Btn_XLS = toggle("Excel\xC2\xAE\n(.XLSX)", 92,
                   "make a speadsheet of the Trial Summary to import into MS Excel\xC2\xAE");
  // The caption and hint are set again from Unicode literals. The helper reads its text as
  // Latin-1, which would turn the two UTF-8 bytes of the registered sign into two separate
  // characters.
  Btn_XLS->setText(QStringLiteral("Excel\u00AE\n(.XLSX)"));
  Btn_XLS->setToolTip(
      QStringLiteral("make a speadsheet of the Trial Summary to import into MS Excel\u00AE"));
  Btn_CSV = toggle("Text\n (.CSV)", 136,
                   "Save the Trial Summary as a comma separated text file, for importing to other "
                   "applications");
  Btn_Continue = GlowButton("Continue", this, QRect(219, 199, 112, 38));
  Btn_Cancel = GlowButton("Cancel", this, QRect(15, 199, 112, 38));
  for (QPushButton* button : {Btn_Continue, Btn_Cancel}) {
    StyleGlowButton(button);
    button->setFixedSize(112, 38);
  }
  // The memo only shows instructions: it is read-only and disabled, so it never takes focus or
  // input.
  Memo_text = new QPlainTextEdit(this);
  Memo_text->setGeometry(152, 8, 179, 161);
  Memo_text->setPlainText(QStringLiteral(
      "Select the required output \ntype(s)  and press 'Continue'.\n\n'View Report'  "
      "will also \ngenerate a .PDF file"));
  Memo_text->setReadOnly(true);
  Memo_text->setEnabled(false);
  Memo_text->setFrameShape(QFrame::NoFrame);
  GuardedConnect(Btn_Continue, &QPushButton::clicked, this, &TFrm_TrialSummary::Btn_ContinueClick);
  GuardedConnect(Btn_Cancel, &QPushButton::clicked, this, &QDialog::reject);
  setFixedSize(347, 248);

  // Continue starts off. The stored choices are checked, and then Btn_Click enables Continue only
  // if at least one of them is set.
  Btn_Continue->setEnabled(false);
  bool csv = false, xls = false, pdf = false, print = false;
  FDMSystem.GetSummarySelections(csv, xls, pdf, print);
  Btn_CSV->setChecked(csv);
  Btn_XLS->setChecked(xls);
  Btn_PDF->setChecked(pdf);
  Btn_Print->setChecked(print);
  Btn_Click();
}

void TFrm_TrialSummary::Btn_Click() {
  // Continue is enabled while at least one output is checked, so an empty request can never be
  // sent.
  Btn_Continue->setEnabled(Btn_CSV->isChecked() || Btn_XLS->isChecked() || Btn_PDF->isChecked() ||
                           Btn_Print->isChecked());
}

void TFrm_TrialSummary::Btn_ContinueClick() {
  // The choices are read once, so the report and the saved selections use the same set.
  const bool csv = Btn_CSV->isChecked(), xls = Btn_XLS->isChecked(), pdf = Btn_PDF->isChecked(),
             print = Btn_Print->isChecked();
  // This runs from the button's signal: what the report raises must end
  // here, not in the event loop.
  try {
    {
      // The vector owns the data sets, and the raw pointers in data are valid only inside this
      // block. The block ends, and frees the data sets, before the selections are saved.
      const std::vector<std::unique_ptr<TRunDataSet>> runs = FRunManager.GetRunDataSetsForAllRuns();
      std::vector<RunData*> data;
      for (const std::unique_ptr<TRunDataSet>& run : runs)
        data.push_back(run.get());
      FReportManager.GenerateTrialSummary(data, csv, xls, pdf, print);
    }
    // Reached only when the summary returned normally. If it fails, the old selections stay
    // stored, the dialog stays open after the error box, and the user can try again.
    FDMSystem.SetSummarySelections(csv, xls, pdf, print);
  } catch (const std::exception& e) {
    FMessageBox.ShowError(e.what());
    return;
  }
  // The dialog closes as accepted only after a summary succeeded.
  done(QDialog::Accepted);
}

// ---- Main window

// Disables the window's controls and commands for the life of the scope;
// they come back also when the work raises.
class TFrm_Main::DisabledScope {
 public:
  // Only actions that are enabled now are turned off and remembered. The destructor turns back on
  // just those, so an action that was already off (such as New while a run records) stays off.
  // Client and the menu bar are re-enabled in any case.
  explicit DisabledScope(TFrm_Main& window) : window_(window) {
    window_.Client->setEnabled(false);
    window_.MainMenu->setEnabled(false);
    for (QAction* action : window_.actions())
      if (action->isEnabled()) {
        action->setEnabled(false);
        disabled_.push_back(action);
      }
  }
  ~DisabledScope() {
    window_.Client->setEnabled(true);
    window_.MainMenu->setEnabled(true);
    for (QAction* action : disabled_)
      action->setEnabled(true);
  }
  DisabledScope(const DisabledScope&) = delete;
  DisabledScope& operator=(const DisabledScope&) = delete;

 private:
  TFrm_Main& window_;
  std::vector<QAction*> disabled_;
};

// The controls are first built at the large layout. The compact layout is chosen when the screen's
// available area, less the window frame, is smaller than the large layout's minimum in either
// direction. FSeams.ScreenArea overrides the screen, and without a primary screen the designed
// size plus the frame is assumed.
TFrm_Main::TFrm_Main(QWidget* parent, TMainSeams seams) : TFormAC(parent), FSeams(seams) {
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  BuildControls();
  QRect area(0, 0, kClientWidth + kFrameAllowance.width(),
             kClientHeight + kFrameAllowance.height());
  if (FSeams.ScreenArea)
    area = *FSeams.ScreenArea;
  else if (QGuiApplication::primaryScreen() != nullptr)
    area = QGuiApplication::primaryScreen()->availableGeometry();
  // The window manager's frame comes on top of the window: the large layout
  // only where its smallest window fits with the frame.
  const QSize room = area.size() - kFrameAllowance;
  const QSize large = LayoutMinimum();
  FCompact = room.height() < large.height() || room.width() < large.width();
  QSize designed(kClientWidth, kClientHeight);
  if (FCompact) {
    ApplyCompactLayout();
    designed = QSize(800, 600);
    // FormResize reads these values. The runs list gets the column's height minus RunsGridReserve:
    // in the compact layout the 442-pixel column gives 442 - 370 = 72, and in the large layout 700
    // - 510 = 190.
    GlowButtonHeight = 36;
    GlowButtonLayout = TButtonLayout::blGlyphLeftAdjusted;
    RunsGridReserve = 370;
    RunsGridGap = 4;
  } else {
    GlowButtonHeight = 60;
    GlowButtonLayout = TButtonLayout::blGlyphTop;
    RunsGridReserve = 510;
    RunsGridGap = 8;
  }
  for (QPushButton* button : {Btn_NewRun, Btn_Delete, btn_Restart, Btn_Stop, Btn_View, Btn_Print,
                              Btn_TrialRpt, Btn_RawData})
    StyleGlowButton(button);
  // The summary and export buttons are 36 pixels high in both layouts, with the glyph to the left
  // of the caption.
  for (QPushButton* button : {Btn_TrialRpt, Btn_RawData}) {
    button->setFixedHeight(36);
    SetGlowButtonLayout(button, TButtonLayout::blGlyphLeftAdjusted);
  }
  // The compact layout's run buttons are as low as its other glow buttons,
  // so the run's panel fits below them.
  if (FCompact)
    for (QPushButton* button : {Btn_NewRun, Btn_Delete, btn_Restart, Btn_Stop, Btn_View, Btn_Print})
      button->resize(button->width(), GlowButtonHeight);
  // No caption is cut at either layout's size.
  for (QPushButton* button : {Btn_NewRun, Btn_Delete, btn_Restart, Btn_Stop, Btn_View, Btn_Print,
                              Btn_TrialRpt, Btn_RawData, Btn_ToggleMemoEdit, Btn_SaveMemo})
    FitButtonCaption(button);
  // The run's panel is as tall as its controls, so it ends inside the column.
  Panel_Run->resize(Panel_Run->width(), LowestControlBottom(Panel_Run));
  // The window is never smaller than its layout needs, nor larger than the
  // screen leaves beside the frame.
  const QSize minimum = LayoutMinimum();
  setMinimumSize(minimum);
  // The designed size is clipped to the room the screen leaves and then grown to the minimum, so
  // the minimum wins when the screen is too small for it.
  resize(designed.boundedTo(room).expandedTo(minimum));
  // shutDown stays false until Start ends, fails or is cancelled. While it is true, FormResize
  // does nothing and ShutDownChain takes its short path.
  shutDown = false;
  setWindowTitle(QString::fromLatin1(kCaption));
}

TFrm_Main::~TFrm_Main() {
  // ShutDownChain sets FShutDownDone, so this call does nothing if teardown has already run.
  ShutDownChain();
}

template <class Work>
void TFrm_Main::Guard(Work&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    FSeams.Box.ShowError(e.what());
  }
}

QAction* TFrm_Main::NewAction(QMenu* menu, const char* caption, void (TFrm_Main::*handler)()) {
  auto* action = new QAction(QString::fromLatin1(caption), this);
  if (menu != nullptr) menu->addAction(action);
  // The action is also added to the window, so its shortcut (Delete for the delete command) works
  // whether or not a menu holds the action.
  addAction(action);
  // A null handler leaves the action unconnected; the caller connects it itself or leaves it idle.
  if (handler != nullptr)
    GuardedConnect(action, &QAction::triggered, this,
                   [this, handler] { Guard([&] { (this->*handler)(); }); });
  return action;
}

// Run actions live in no menu. Their tooltip is copied onto the glow button that triggers them.
QAction* TFrm_Main::RunAction(const char* caption, const char* hint, void (TFrm_Main::*handler)()) {
  QAction* action = NewAction(nullptr, caption, handler);
  action->setToolTip(QString::fromLatin1(hint));
  return action;
}

void TFrm_Main::BuildControls() {
  MainMenu = new QMenuBar(this);
  QMenu* file = MainMenu->addMenu(QStringLiteral("&File"));
  Action_FilePrinterSettings =
      NewAction(file, "P&rinter settings", &TFrm_Main::Action_FilePrinterSettingsExecute);
  file->addSeparator();
  Action_FileExit = NewAction(file, "&Exit", nullptr);
  GuardedConnect(Action_FileExit, &QAction::triggered, this, [this] {
    // Exit is turned off before close(), so a second trigger while the window closes does not
    // close it again.
    Action_FileExit->setEnabled(false);
    close();
  });
  QMenu* view = MainMenu->addMenu(QStringLiteral("&View"));
  Action_ViewCom = NewAction(view, "&Communication", nullptr);
  // The Communication command is created hidden and has no handler.
  Action_ViewCom->setVisible(false);
  Action_ViewErrors = NewAction(view, "&Error Log", &TFrm_Main::Action_ViewErrorsExecute);
  Action_ViewReportsDirectory =
      NewAction(view, "Reports Directory", &TFrm_Main::OpenReportsDirectory);
  QMenu* tools = MainMenu->addMenu(QStringLiteral("&Tools"));
  Action_ToolsSetup = NewAction(tools, "&Setup com", &TFrm_Main::Action_ToolsSetupExecute);
  Action_Settings = NewAction(tools, "Moving average settings", &TFrm_Main::Action_SettingsExecute);
  QMenu* help = MainMenu->addMenu(QStringLiteral("&Help"));
  Action_HelpManual = NewAction(help, "&Manual", &TFrm_Main::Action_HelpManualExecute);
  Action_HelpAbout = NewAction(help, "&About", &TFrm_Main::Action_HelpAboutExecute);

  Action_RunNew = RunAction("New...", "Start a new run", &TFrm_Main::Action_RunNewExecute);
  Action_RunDelete =
      RunAction("&Delete...", "Delete selected run", &TFrm_Main::Action_RunDeleteExecute);
  Action_RunDelete->setShortcut(QKeySequence(Qt::Key_Delete));
  Action_RunRestart =
      RunAction("&Restart...", "Restart the run", &TFrm_Main::Action_RunRestartExecute);
  Action_RunStop = RunAction("&Stop", "Stop current run", &TFrm_Main::Action_RunStopExecute);
  Action_RunViewReport = RunAction("&View report", "Opens a pdf version of the run report",
                                   &TFrm_Main::Action_RunViewReportExecute);
  Action_RunPrintReport = RunAction("&Print report", "Prints a report for the run",
                                    &TFrm_Main::Action_RunPrintReportExecute);
  Action_RunPrintTrialSummary = RunAction(" &Generate Trial Summary Report",
                                          "Make a summary report for all runs in this trial",
                                          &TFrm_Main::Action_RunPrintTrialSummaryExecute);

  // Client holds everything but the menu bar. resizeEvent places it just below the menu and lets
  // it fill the rest of the window.
  Client = new QWidget(this);
  Image_Logo = new QLabel(Client);
  Image_Logo->setGeometry(8, 4, 100, 80);
  Image_Logo->setPixmap(Logo(100, 80));
  Image_Logo->setScaledContents(true);
  Panel_Title = new QWidget(Client);
  Panel_Title->setGeometry(120, 4, 737, 80);
  Lbl_VesselName = new QLabel(Panel_Title);
  Lbl_VesselName->setGeometry(0, 0, 737, 48);
  Lbl_VesselName->setAlignment(Qt::AlignCenter);
  QFont vessel_font(QStringLiteral("Arial"));
  vessel_font.setPixelSize(40);
  Lbl_VesselName->setFont(vessel_font);
  Lbl_TrialName = new QLabel(Panel_Title);
  Lbl_TrialName->setGeometry(0, 48, 737, 32);
  Lbl_TrialName->setAlignment(Qt::AlignCenter);
  QFont trial_font(QStringLiteral("Arial"));
  trial_font.setPixelSize(27);
  Lbl_TrialName->setFont(trial_font);

  Panel_Runs = new QWidget(Client);
  Panel_Runs->setGeometry(kPanelRunsLeft, 92, kPanelRunsWidth, 700);
  RadioBtn_RealTime = new QRadioButton(QStringLiteral("Real Time"), Panel_Runs);
  RadioBtn_RealTime->setGeometry(8, 4, 160, 18);
  RadioBtn_Runs = new QRadioButton(QStringLiteral("Saved Runs"), Panel_Runs);
  RadioBtn_Runs->setGeometry(8, 24, 160, 18);
  // Column 0 is hidden and holds each run's ID; PaintRunsGrid and the click handler read that ID
  // through GridRowId. Column 1 shows the name.
  Grid_Runs = new QTableWidget(1, 2, Panel_Runs);
  Grid_Runs->setGeometry(8, 48, 164, 200);
  Grid_Runs->horizontalHeader()->hide();
  Grid_Runs->verticalHeader()->hide();
  Grid_Runs->setColumnHidden(0, true);
  Grid_Runs->setColumnWidth(1, 146);
  Grid_Runs->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The list keeps no selection of its own: PaintRunsGrid marks the selected run by painting its
  // row's background.
  Grid_Runs->setSelectionMode(QAbstractItemView::NoSelection);
  Grid_Runs->setFocusPolicy(Qt::NoFocus);
  // Rows as low as their text allows, so a short list still shows several.
  Grid_Runs->verticalHeader()->setMinimumSectionSize(1);
  Grid_Runs->verticalHeader()->setDefaultSectionSize(Grid_Runs->fontMetrics().height() + 6);
  Btn_NewRun = GlowButton("&New Run...", Panel_Runs, QRect(8, 256, 78, 60));
  Btn_NewRun->setToolTip(Action_RunNew->toolTip());
  Btn_Delete = GlowButton("&Delete Run...", Panel_Runs, QRect(94, 256, 78, 60));
  Btn_Delete->setToolTip(Action_RunDelete->toolTip());
  // This panel takes the same spot as the New and Delete buttons. ShowRunInProgress shows it in
  // their place while a run records.
  Panel_UnfinishedRun = new QWidget(Panel_Runs);
  Panel_UnfinishedRun->setGeometry(0, 256, kPanelRunsWidth, 100);
  Lbl_RunInProgress = Label("Run in progress...", Panel_UnfinishedRun, 8, 0);
  btn_Restart = GlowButton("&Restart...", Panel_UnfinishedRun, QRect(8, 18, 78, 60));
  btn_Restart->setToolTip(Action_RunRestart->toolTip());
  Btn_Stop = GlowButton("&Stop", Panel_UnfinishedRun, QRect(94, 18, 78, 60));
  Btn_Stop->setToolTip(Action_RunStop->toolTip());
  Lbl_RunTime = Label("", Panel_UnfinishedRun, 8, 82, 170, 16);
  Panel_UnfinishedRun->hide();

  Panel_Run = new QWidget(Panel_Runs);
  // Its top is only a starting point: FormResize moves the panel below the New and Delete buttons.
  Panel_Run->setGeometry(0, 330, kPanelRunsWidth, 380);
  Lbl_StartTimeStatic = Label("Start Time:", Panel_Run, 8, 0);
  Lbl_StartTime = Label(kNoData, Panel_Run, 8, 16, 170);
  Lbl_StopTimeStatic = Label("Stop Time:", Panel_Run, 8, 36);
  Lbl_StopTime = Label(kNoData, Panel_Run, 8, 52, 170);
  Lbl_DurationStatic = Label("Duration:", Panel_Run, 8, 72);
  Lbl_Duration = Label("", Panel_Run, 8, 88, 170);
  // The label has room for its whole text; the two buttons share the rest.
  Lbl_Comments_Static = Label("Comments:", Panel_Run, 8, 108, 78);
  Btn_ToggleMemoEdit = GlowButton("Edit", Panel_Run, QRect(86, 104, 42, 22));
  Btn_SaveMemo = GlowButton("Save", Panel_Run, QRect(130, 104, 42, 22));
  Btn_SaveMemo->hide();
  Memo_Comments = new QPlainTextEdit(Panel_Run);
  Memo_Comments->setGeometry(8, 128, 164, 70);
  Memo_Comments->setReadOnly(true);
  Btn_View = GlowButton("&View Report", Panel_Run, QRect(8, 204, 78, 60));
  Btn_View->setToolTip(Action_RunViewReport->toolTip());
  Btn_Print = GlowButton("&Print Report", Panel_Run, QRect(94, 204, 78, 60));
  Btn_Print->setToolTip(Action_RunPrintReport->toolTip());
  Btn_TrialRpt = GlowButton(" &Generate Trial Summary Report", Panel_Run, QRect(8, 270, 164, 36));
  Btn_TrialRpt->setToolTip(Action_RunPrintTrialSummary->toolTip());
  Btn_RawData = GlowButton(" &Export raw data files", Panel_Run, QRect(8, 312, 164, 36));
  Btn_RawData->setToolTip(
      QStringLiteral("Export selected run's data to CSV files; filtered and unfiltered."));
  Panel_Run->hide();
  // The size label is shown only when DebuggerAttached is set (see FormResize).
  Lbl_Size = Label("debug Window size", Client, 8, 0);
  Lbl_Size->hide();

  // The memo's text is cut at its limit as it is typed.
  GuardedConnect(Memo_Comments, &QPlainTextEdit::textChanged, this, [this] {
    const QString text = Memo_Comments->toPlainText();
    // Cutting the text calls this handler again, but the text is then exactly 500 characters long,
    // so the handler changes nothing more. The cursor is put back at the end, where typing goes
    // on.
    if (text.size() > 500) {
      Memo_Comments->setPlainText(text.left(500));
      Memo_Comments->moveCursor(QTextCursor::End);
    }
  });
  // A click triggers the action, and the action's enabled state is copied onto the button.
  // Enabling or disabling a run action therefore also updates its button.
  auto button = [](QPushButton* b, QAction* action) {
    GuardedConnect(b, &QPushButton::clicked, action, &QAction::trigger);
    GuardedConnect(action, &QAction::enabledChanged, b, &QPushButton::setEnabled);
  };
  button(Btn_NewRun, Action_RunNew);
  button(Btn_Delete, Action_RunDelete);
  button(btn_Restart, Action_RunRestart);
  button(Btn_Stop, Action_RunStop);
  button(Btn_View, Action_RunViewReport);
  button(Btn_Print, Action_RunPrintReport);
  button(Btn_TrialRpt, Action_RunPrintTrialSummary);
  // The export button has no action of its own; its handler runs under Guard directly.
  GuardedConnect(Btn_RawData, &QPushButton::clicked, this,
                 [this] { Guard([&] { Btn_RawDataClick(); }); });
  GuardedConnect(Btn_ToggleMemoEdit, &QPushButton::clicked, this,
                 [this] { Guard([&] { Btn_ToggleMemoEditClick(); }); });
  GuardedConnect(Btn_SaveMemo, &QPushButton::clicked, this,
                 [this] { Guard([&] { Btn_SaveMemoClick(); }); });
  GuardedConnect(Grid_Runs, &QTableWidget::cellClicked, this,
                 [this](int row, int) { Guard([&] { Grid_RunsSelectCell(row); }); });
  // toggled fires for the button being unchecked as well as checked. Handling only the checked one
  // runs exactly one view handler per switch.
  GuardedConnect(RadioBtn_RealTime, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Guard([&] { RadioBtn_RealTimeClick(); });
  });
  GuardedConnect(RadioBtn_Runs, &QRadioButton::toggled, this, [this](bool on) {
    if (on) Guard([&] { RadioBtn_RunsClick(); });
  });
  Run_Timer = new QTimer(this);
  // The clock ticks once a second. It starts only when StartSteps has finished, and Run_TimerTimer
  // does nothing while there is no run manager.
  Run_Timer->setInterval(1000);
  GuardedConnect(Run_Timer, &QTimer::timeout, this, [this] { Guard([&] { Run_TimerTimer(); }); });
}

void TFrm_Main::ApplyCompactLayout() {
  // The layout of screens down to 800 x 600: everything fits a window of
  // about 784 x 550, which leaves room for the window manager's frame.
  FPanelRunTop = 160;
  FMinimumWidth = 784;
  Image_Logo->setGeometry(8, 4, 85, 72);
  Panel_Runs->setGeometry(kPanelRunsLeft, 80, kPanelRunsWidth, 442);
  Panel_Run->setGeometry(0, FPanelRunTop, kPanelRunsWidth, 282);
  Lbl_StartTimeStatic->setGeometry(8, 3, 160, 16);
  Lbl_StartTime->setGeometry(8, 16, 170, 16);
  Lbl_StopTimeStatic->setGeometry(8, 34, 160, 16);
  Lbl_StopTime->setGeometry(8, 48, 170, 16);
  Lbl_DurationStatic->setGeometry(8, 66, 160, 16);
  Lbl_Duration->setGeometry(8, 80, 170, 16);
  Lbl_Comments_Static->move(8, 98);
  Btn_ToggleMemoEdit->move(86, 94);
  Btn_SaveMemo->move(130, 94);
  Memo_Comments->setGeometry(8, 118, 164, 44);
  Btn_View->move(8, 166);
  Btn_Print->move(94, 166);
  // The summary and export buttons are as wide as in the large layout, so
  // their captions keep the window's font.
  Btn_TrialRpt->setGeometry(8, 206, 164, 36);
  Btn_RawData->setGeometry(8, 246, 164, 36);
  RadioBtn_RealTime->move(8, 4);
  RadioBtn_Runs->move(8, 22);
  // The list's height here is what FormResize gives it in the compact column: 442 - 370 = 72.
  Grid_Runs->setGeometry(8, 44, 164, 72);
  Lbl_RunTime->move(8, 71);
  btn_Restart->move(8, 18);
  Btn_Stop->move(94, 18);
  Btn_NewRun->move(8, 120);
  Btn_Delete->move(94, 120);
  Panel_Title->setGeometry(92, 4, 684, 76);
  Lbl_VesselName->setGeometry(0, 0, 684, 42);
  QFont vessel_font = Lbl_VesselName->font();
  vessel_font.setPixelSize(35);
  Lbl_VesselName->setFont(vessel_font);
  Lbl_TrialName->setGeometry(0, 42, 684, 34);
}

QSize TFrm_Main::LayoutMinimum() const {
  // Height: the menu bar, the column's top, the run panel's top and its content, plus the bottom
  // margin. In the compact layout, the panel's lowest control ends at 246 + 36 = 282, so the
  // height is the menu's height plus 80 + 160 + 282 + 8.
  return {FMinimumWidth, MainMenu->sizeHint().height() + Panel_Runs->y() + FPanelRunTop +
                             LowestControlBottom(Panel_Run) + kColumnBottomMargin};
}

TStartResult TFrm_Main::Start() {
  // Nothing may leave here: main runs it before the event loop, where an
  // escaping error would end the program without a word.
  try {
    // A start the user cancels returns srEnded from inside StartSteps, without going through
    // FailStart.
    return StartSteps();
  } catch (const std::exception& e) {
    FailStart(e.what());
  } catch (...) {
    FailStart("Unknown exception");
  }
  return TStartResult::srFailed;
}

void TFrm_Main::FailStart(const std::string& message) {
  // The objects are freed in the order ShutDownChain uses: the clock first, then the run manager
  // and the panels, then the error manager, the shafts, the report objects and the configuration.
  // Setting shutDown makes the later teardown take its short path.
  shutDown = true;
  Run_Timer->stop();
  FreeRunManager();
  FreeShaftPanels();
  FreeRunShaftPanels();
  if (FErrorManager) FErrorManager->Disconnect();
  FErrorManager.reset();
  FreeShafts();
  FReportManager.reset();
  FReportCatalog.reset();
  FConfigurationManager.reset();
  // The log is closed before the box waits for the user, so another start
  // or program finds it free.
  DM_System.reset();
  // The message is kept after the box closes.
  FStartError = message;
  FSeams.Box.ShowError(message);
}

TStartResult TFrm_Main::StartSteps() {
  {
    // The welcome window lives in its own scope, so it is gone before DM_System is opened.
    TFrm_Welcome welcome(nullptr, FSeams.WelcomeMs);
    if (welcome.exec() != QDialog::Accepted) {
      shutDown = true;
      return TStartResult::srEnded;
    }
  }
  // DM_System comes first because each object made after it holds a reference to it. The report
  // manager also needs the configuration manager and the catalog.
  DM_System = std::make_unique<TDM_System>(kDatabaseName, FSeams.Box);
  FConfigurationManager = std::make_unique<TConfigurationManager>(*DM_System);
  FReportCatalog = std::make_unique<TDMReportCatalog>(*DM_System);
  FReportManager =
      std::make_unique<TReportManager>(*FConfigurationManager, *FReportCatalog, *DM_System,
                                       FSeams.Box, FSeams.DesktopShell, FSeams.CurrentPrinter);
  if (ShowVesselSelect() != QDialog::Accepted) {
    // A cancelled vessel choice frees the objects in the reverse order of their creation and ends
    // the start.
    FReportManager.reset();
    FReportCatalog.reset();
    FConfigurationManager.reset();
    DM_System.reset();
    shutDown = true;
    return TStartResult::srEnded;
  }
  CreateShafts();
  FillRunsGrid();
  // -1 asks for no run, which is the real-time view.
  SelectRun(-1);
  Lbl_VesselName->setText(ToQString(FConfigurationManager->VesselName()));
  Lbl_TrialName->setText(ToQString(FConfigurationManager->TrialName()));
  // A long name in wide letters is shown smaller, never cut.
  FitLabelFont(Lbl_VesselName);
  FitLabelFont(Lbl_TrialName);
  // Until now FormResize returned early because there was no configuration; this call is the first
  // that places the shaft panels.
  FormResize();
  Run_Timer->start();
  return TStartResult::srStarted;
}

int TFrm_Main::ShowVesselSelect() {
  TFrm_VesselSelect dialog(this, *FConfigurationManager, *FReportManager, *DM_System, FSeams.Box);
  return dialog.exec();
}

void TFrm_Main::CreateShafts() {
  // The run manager and the live panels hold references to the shafts, so they are freed before
  // the shafts. This lets the method be called again after the settings change.
  FreeRunManager();
  FreeShaftPanels();
  FreeShafts();
  const int n = FConfigurationManager->NumberOfShafts();
  for (int i = 0; i < n; ++i) {
    // One shaft and one live panel are made for each configured shaft, with indexes from 0 to n -
    // 1. With no configured shafts, none are made.
    auto shaft = std::make_shared<TShaft>(i, LinkServices{*DM_System, *DM_System, FSeams.Box},
                                          *FConfigurationManager);
    ShaftList.push_back(shaft);
    ShaftPanels.push_back(
        std::make_unique<TShaftPanel>(Client, *shaft, ShaftName(i, n), *FConfigurationManager));
  }
  ResetRunShaftPanels();
  FRunManager = std::make_unique<TRunManager>(this, *FConfigurationManager, ShaftList, *DM_System,
                                              FSeams.Box);
  // The error manager is made last, over the shaft list just built.
  FErrorManager = TErrorManager::Create(*FConfigurationManager, ShaftList, *DM_System);
}

void TFrm_Main::FreeShafts() {
  // Each shaft is disconnected first. The list holds shared pointers, so clearing it alone could
  // leave a shaft alive and connected elsewhere.
  for (const std::shared_ptr<IShaft>& shaft : ShaftList)
    shaft->Disconnect();
  ShaftList.clear();
}

void TFrm_Main::FreeShaftPanels() {
  ShaftPanels.clear();
}

void TFrm_Main::FreeRunManager() {
  FRunManager.reset();
}

void TFrm_Main::FreeRunShaftPanels() {
  RunShafts.clear();
}

void TFrm_Main::ResetRunShaftPanels() {
  FreeRunShaftPanels();
}

void TFrm_Main::resizeEvent(QResizeEvent* event) {
  TFormAC::resizeEvent(event);
  const int menu_height = MainMenu->sizeHint().height();
  // The menu bar spans the window's full width at its preferred height, and Client fills the rest
  // below it.
  MainMenu->setGeometry(0, 0, width(), menu_height);
  Client->setGeometry(0, menu_height, width(), height() - menu_height);
  // The left column reaches the bottom of the window.
  Panel_Runs->resize(Panel_Runs->width(),
                     std::max(100, Client->height() - Panel_Runs->y() - kColumnBottomMargin));
  FormResize();
}

void TFrm_Main::FormResize() {
  // Before the start has finished, or once shutDown is set, there is nothing to lay out.
  if (!DM_System || shutDown || !FConfigurationManager) return;
  // At least 1, so the panel height below never divides by zero.
  const int n = std::max(1, FConfigurationManager->NumberOfShafts());
  Grid_Runs->resize(Grid_Runs->width(), std::max(24, Panel_Runs->height() - RunsGridReserve));
  // The selected run stays in view in a list made shorter.
  PaintRunsGrid();
  // In the compact layout, 44 + 72 + 4 = 120. The run's panel then goes at max(160, 120 + 36 + 4)
  // = 160, just below the buttons.
  const int buttons_top = Grid_Runs->y() + Grid_Runs->height() + RunsGridGap;
  Btn_NewRun->move(Btn_NewRun->x(), buttons_top);
  Btn_Delete->move(Btn_Delete->x(), buttons_top);
  Panel_UnfinishedRun->move(Panel_UnfinishedRun->x(), buttons_top);
  // A taller runs list pushes the buttons down: the run's panel goes below
  // them rather than under them.
  Panel_Run->move(Panel_Run->x(),
                  std::max(FPanelRunTop, buttons_top + Btn_NewRun->height() + RunsGridGap));
  const int left = Panel_Runs->x() + Panel_Runs->width();
  const int panel_width = width() - Panel_Runs->x() - Panel_Runs->width() - 13;
  // The shafts share the column's height. For a 442-pixel column and 3 shafts, each panel is 147
  // high, and their tops are at 0, 147 and 295 below the column's top.
  const int panel_height = NearestEven(static_cast<double>(Panel_Runs->height()) / n);
  auto place = [&](std::vector<std::unique_ptr<TShaftPanel>>& panels, bool show) {
    for (std::size_t i = 0; i < panels.size(); ++i) {
      panels[i]->setPosition(
          left, Panel_Runs->y() + NearestEven(static_cast<double>(i) * Panel_Runs->height() / n));
      panels[i]->setSize(panel_width, panel_height);
      if (show) panels[i]->setVisible(true);
    }
  };
  // Live panels are placed but keep their visibility, which ShowRunShaftPanels decides. A saved
  // run's panels are shown as they are placed.
  place(ShaftPanels, false);
  place(RunShafts, true);
  if (DebuggerAttached) {
    Lbl_Size->setText(QStringLiteral("(%1,%2)").arg(width()).arg(height()));
    Lbl_Size->show();
  }
}

// ---- Runs list and views

void TFrm_Main::FillRunsGrid() {
  const auto& runs = FRunManager->AllRuns();
  Grid_Runs->clearContents();
  // The list keeps at least one row, an empty one when there are no runs.
  Grid_Runs->setRowCount(std::max<int>(1, static_cast<int>(runs.size())));
  for (std::size_t r = 0; r < runs.size(); ++r) {
    Grid_Runs->setItem(static_cast<int>(r), 0, new QTableWidgetItem(QString::number(runs[r]->ID)));
    Grid_Runs->setItem(static_cast<int>(r), 1, new QTableWidgetItem(ToQString(runs[r]->name)));
  }
  // With no saved runs, the Saved Runs view is off and the real-time view is chosen.
  RadioBtn_Runs->setEnabled(!runs.empty());
  if (runs.empty()) RadioBtn_RealTime->setChecked(true);
  PaintRunsGrid();
}

void TFrm_Main::PaintRunsGrid() {
  const TRun* selected = FRunManager ? FRunManager->SelectedRun() : nullptr;
  // The highlighted row is green while a run records and blue otherwise.
  const QColor colour =
      FRunManager && FRunManager->IsRunInProgress() ? kRecordingRunColour : kSelectedRunColour;
  for (int r = 0; r < Grid_Runs->rowCount(); ++r) {
    QTableWidgetItem* cell = Grid_Runs->item(r, 1);
    // The empty placeholder row has no name cell and is skipped.
    if (cell == nullptr) continue;
    const bool on = selected != nullptr && GridRowId(Grid_Runs, r) == selected->ID;
    cell->setBackground(on ? QBrush(colour) : QBrush());
    // The selected run is in view, also in a short list.
    if (on) Grid_Runs->scrollToItem(cell);
  }
}

void TFrm_Main::SelectRun(int aRunId) {
  // A read-back pumps events: no command may start meanwhile.
  DisabledScope disabled(*this);
  // While a run records, the run manager's selection is not changed.
  if (!FRunManager->IsRunInProgress()) FRunManager->SelectRun(aRunId);
  PaintRunsGrid();
  QRadioButton* view = aRunId == -1 ? RadioBtn_RealTime : RadioBtn_Runs;
  // The radio button is checked only when it is not already checked. Checking it runs the view's
  // handler, which may call SelectRun again; by then the button is checked, so the chain stops
  // there.
  if (!view->isChecked()) view->setChecked(true);
  ShowSelectedRun();
}

void TFrm_Main::SelectLastRun() {
  // The run in the last row is selected and scrolled into view. When the last row has no name
  // cell, the first row's cell is the one scrolled to.
  const int last = Grid_Runs->rowCount() - 1;
  Grid_Runs->scrollToItem(Grid_Runs->item(last, 1) != nullptr ? Grid_Runs->item(last, 1)
                                                              : Grid_Runs->item(0, 1));
  SelectRun(GridRowId(Grid_Runs, last));
}

void TFrm_Main::ShowSelectedRun() {
  // The times and the shaft panels come first; the memo and the in-progress panel follow for the
  // same run.
  ShowStartTime();
  ShowStopTimeAndDuration();
  ShowRunShaftPanels();
  const TRun* run = FRunManager->SelectedRun();
  // Edits belong to the run they were started on: another selection drops
  // them, so Save never writes them into a different run.
  if (FMemoEditing && (run == nullptr || run->ID != FMemoRunId)) LeaveMemoEdit();
  // A memo that is being edited keeps its text; otherwise it shows the selected run's comments, or
  // nothing.
  if (!FMemoEditing) Memo_Comments->setPlainText(run ? ToQString(run->Comments) : QString());
  ShowRunInProgress(FRunManager->IsRunInProgress());
  PaintRunsGrid();
}

void TFrm_Main::ShowStartTime() {
  const TRun* run = FRunManager->SelectedRun();
  // A start time of 0 or below counts as no start time.
  Lbl_StartTime->setText(run != nullptr && run->StartTime > 0
                             ? ToQString(FormatRunTime(run->StartTime))
                             : QString::fromLatin1(kNoData));
}

void TFrm_Main::ShowStopTimeAndDuration() {
  const TRun* run = FRunManager->SelectedRun();
  if (run == nullptr) {
    Lbl_StopTime->setText(QString::fromLatin1(kNoData));
    return;
  }
  const TMeassurementManagerList* managers = FRunManager->MeassurementManagers();
  // There are three cases: a stored stop time; an interrupted run, whose stop is read back from
  // its data; and a run still recording, which shows no stop and a zero duration.
  if (run->StopTime > 0) {
    Lbl_StopTime->setText(ToQString(FormatRunTime(run->StopTime)));
    Lbl_Duration->setText(ToQString(FormatDuration(run->StopTime - run->StartTime)));
  } else if (!FRunManager->IsRunInProgress() && managers != nullptr) {
    // An interrupted run ends where its reports end it: at its last sample,
    // else at its start.
    const platform::TDateTime stop = TRunDataSet(*run, *managers).StopTime();
    Lbl_StopTime->setText(ToQString(FormatRunTime(stop)));
    Lbl_Duration->setText(ToQString(FormatDuration(stop - run->StartTime)));
  } else {
    Lbl_StopTime->setText(QString::fromLatin1(kNoData));
    Lbl_Duration->setText(ToQString(FormatDuration(0)));
  }
}

void TFrm_Main::ShowRunShaftPanels() {
  const TMeassurementManagerList* managers = FRunManager->MeassurementManagers();
  // Live panels are shown when no saved run can be shown: there is no selection, a run is
  // recording, or there are no measurement managers.
  if (FRunManager->SelectedRun() == nullptr || FRunManager->IsRunInProgress() ||
      managers == nullptr) {
    ResetRunShaftPanels();
    for (const auto& panel : ShaftPanels)
      panel->setVisible(true);
    return;
  }
  for (const auto& panel : ShaftPanels)
    panel->setVisible(false);
  ResetRunShaftPanels();
  const int n = FConfigurationManager->NumberOfShafts();
  // One panel is made for each measurement manager. The ShaftId is lowered by 1 to match the
  // 0-based index CreateShafts passes to ShaftName.
  for (const std::shared_ptr<IMeassurementManager>& manager : *managers)
    RunShafts.push_back(
        std::make_unique<TShaftPanel>(Client, ShaftName(manager->GetMeassurement().ShaftId - 1, n),
                                      *FConfigurationManager, manager->GetShaftDataSet()));
  FormResize();
}

void TFrm_Main::ShowRunInProgress(bool flag) {
  Panel_UnfinishedRun->setVisible(flag);
  Btn_NewRun->setVisible(!flag);
  Btn_Delete->setVisible(!flag);
}

void TFrm_Main::UpdateRunButtons() {
  // New and Delete are allowed only while no run records; their buttons follow the actions.
  const bool idle = !FRunManager->IsRunInProgress();
  Action_RunNew->setEnabled(idle);
  Action_RunDelete->setEnabled(idle);
}

void TFrm_Main::MarkRunStart() {
  // Settings stay off while a run records; AfterRunStopped turns them on again.
  Action_Settings->setEnabled(false);
  const TRun* run = FRunManager->SelectedRun();
  if (run == nullptr) return;
  for (const auto& panel : ShaftPanels)
    panel->addStart(run->StartTime, run->name);
}

void TFrm_Main::AfterRunStopped() {
  // The last run is selected first, so the stop marks go to that run's name and time.
  SelectLastRun();
  if (const TRun* run = FRunManager->SelectedRun())
    for (const auto& panel : ShaftPanels)
      panel->addStop(run->StopTime, run->name);
  ShowSelectedRun();
  UpdateRunButtons();
  Action_Settings->setEnabled(true);
}

void TFrm_Main::StopRunAndCreateReport() {
  // The stop runs inside its own DisabledScope and ends it before AfterRunStopped, which makes its
  // own DisabledScope through SelectRun. A second scope then covers writing the PDF.
  ShowRunInProgress(false);
  {
    DisabledScope disabled(*this);
    FRunManager->StopRun();
  }
  AfterRunStopped();
  DisabledScope disabled(*this);
  if (TRun* run = FRunManager->SelectedRun()) {
    TRunDataSet data(*run, *FRunManager->MeassurementManagers());
    // The report is made for the selected run, which AfterRunStopped has made the last run in the
    // list.
    FReportManager->GenerateRunPdfFile(data, false, false);
  }
}

void TFrm_Main::RadioBtn_RealTimeClick() {
  Panel_Run->hide();
  SelectRun(-1);
  ResetRunShaftPanels();
  for (const auto& panel : ShaftPanels)
    panel->setVisible(true);
}

void TFrm_Main::RadioBtn_RunsClick() {
  // A saved run cannot be viewed while a run records, so the view goes back to real time.
  if (FRunManager->IsRunInProgress()) {
    RadioBtn_RealTime->setChecked(true);
    return;
  }
  Panel_Run->show();
  // When no run is selected yet, switching to Saved Runs shows the last run in the list.
  if (FRunManager->SelectedRun() == nullptr) SelectLastRun();
}

void TFrm_Main::Grid_RunsSelectCell(int row) {
  const int id = GridRowId(Grid_Runs, row);
  // A row without an ID (-1) does nothing.
  if (id != -1) SelectRun(id);
}

// ---- Run commands

void TFrm_Main::Action_RunNewExecute() {
  // A null result means no run was started; the window is left as it was.
  if (FRunManager->StartNewRun() == nullptr) return;
  MarkRunStart();
  FillRunsGrid();
  RadioBtn_RealTime->setChecked(true);
  // The run now records, so SelectRun keeps the selection. Checking Saved Runs there is refused by
  // RadioBtn_RunsClick, which puts the view back to real time.
  SelectLastRun();
  UpdateRunButtons();
}

void TFrm_Main::Action_RunStopExecute() {
  if (!FRunManager->IsRunInProgress()) return;
  StopRunAndCreateReport();
}

void TFrm_Main::Action_RunRestartExecute() {
  if (!FRunManager->IsRunInProgress()) return;
  if (!FSeams.Box.Confirm("Are you sure you want to restart the current run?")) return;
  // The run may have stopped by itself while the question was open.
  if (!FRunManager->IsRunInProgress()) return;
  FRunManager->RestartRun();
  // The panels' last start mark is replaced by the new start.
  for (const auto& panel : ShaftPanels)
    panel->deleteLastStart();
  MarkRunStart();
  ShowSelectedRun();
}

void TFrm_Main::Action_RunDeleteExecute() {
  TRun* run = FRunManager->SelectedRun();
  if (run == nullptr || FRunManager->IsRunInProgress()) {
    FSeams.Box.ShowError("Select Run first.");
    return;
  }
  if (!FSeams.Box.Confirm("Are you sure you want to delete " + run->name)) return;
  // The question pumps events: the run may be gone or a run started.
  if (FRunManager->SelectedRun() != run || FRunManager->IsRunInProgress()) return;
  // The run's PDF is removed before the run itself.
  FReportManager->DeleteRunPdf(
      {run->ID, FConfigurationManager->VesselName(), FConfigurationManager->TrialName(), run->name},
      true);
  FRunManager->DeleteSelectedRun();
  FillRunsGrid();
  SelectLastRun();
}

std::unique_ptr<TRunDataSet> TFrm_Main::SelectedRunData() {
  TRun* run = FRunManager->SelectedRun();
  const TMeassurementManagerList* managers = FRunManager->MeassurementManagers();
  // Commands that need run data show one error and get null when there is no run to read.
  if (run == nullptr || managers == nullptr) {
    FSeams.Box.ShowError("Select Run first.");
    return nullptr;
  }
  return std::make_unique<TRunDataSet>(*run, *managers);
}

void TFrm_Main::Action_RunViewReportExecute() {
  const std::unique_ptr<TRunDataSet> data = SelectedRunData();
  if (!data) return;
  DisabledScope disabled(*this);
  FReportManager->OpenRunPdf(*data);
}

void TFrm_Main::Action_RunPrintReportExecute() {
  const std::unique_ptr<TRunDataSet> data = SelectedRunData();
  if (!data) return;
  DisabledScope disabled(*this);
  FReportManager->PrintRunPdf(*data);
}

void TFrm_Main::Btn_RawDataClick() {
  const std::unique_ptr<TRunDataSet> data = SelectedRunData();
  if (!data) return;
  {
    DisabledScope disabled(*this);
    // A failure has had its one box; the folder is not shown after it.
    if (!FReportManager->GenerateRunRawDataCsvFiles(*data)) return;
  }
  // The files are written: a desktop that cannot show their folder is told
  // as such, not as a failed export.
  const std::string folder = DM_System->getReportPath();
  if (!FSeams.DesktopShell.Open(folder))
    FSeams.Box.ShowInformation("The raw data files were written to " + FileNameText(folder) +
                               "\nThe folder could not be shown.");
}

void TFrm_Main::Action_RunPrintTrialSummaryExecute() {
  TFrm_TrialSummary dialog(nullptr, *FReportManager, *FRunManager, *DM_System, FSeams.Box);
  // The window is off while the summary reads the runs back, and on again
  // when the dialog's work ends, also after a failure that leaves it open.
  auto enable = [this](bool on) {
    Client->setEnabled(on);
    MainMenu->setEnabled(on);
  };
  GuardedConnect(dialog.Btn_Continue, &QPushButton::pressed, this, [enable] { enable(false); });
  GuardedConnect(dialog.Btn_Continue, &QPushButton::clicked, this, [enable] { enable(true); });
  dialog.exec();
  enable(true);
}

// ---- Comments

void TFrm_Main::SetRunActionsActive(bool active) {
  // The run actions turn off all together while the memo is being edited.
  for (QAction* action : {Action_RunNew, Action_RunDelete, Action_RunRestart, Action_RunStop,
                          Action_RunViewReport, Action_RunPrintReport, Action_RunPrintTrialSummary})
    action->setEnabled(active);
  // Turning them back on lets UpdateRunButtons switch New and Delete off again if a run records.
  if (active) UpdateRunButtons();
}

void TFrm_Main::LeaveMemoEdit() {
  FMemoEditing = false;
  Btn_ToggleMemoEdit->setText(QStringLiteral("Edit"));
  Memo_Comments->setReadOnly(true);
  SetRunActionsActive(true);
  const TRun* run = FRunManager->SelectedRun();
  // Leaving the edit reloads the stored comments, so unsaved edits are dropped.
  Memo_Comments->setPlainText(run ? ToQString(run->Comments) : QString());
  Btn_SaveMemo->hide();
}

void TFrm_Main::Btn_ToggleMemoEditClick() {
  if (FMemoEditing) {
    LeaveMemoEdit();
    return;
  }
  FMemoEditing = true;
  // -1 stands for no run; ShowSelectedRun then ends the edit when a run is selected.
  FMemoRunId = FRunManager->SelectedRun() ? FRunManager->SelectedRun()->ID : -1;
  Btn_ToggleMemoEdit->setText(QStringLiteral("Cancel"));
  Memo_Comments->setReadOnly(false);
  SetRunActionsActive(false);
  Memo_Comments->setFocus();
  Btn_SaveMemo->show();
}

void TFrm_Main::Btn_SaveMemoClick() {
  if (FRunManager->SelectedRun() == nullptr) {
    LeaveMemoEdit();
    return;
  }
  // The comment is stored, and the memo is reloaded with it. The run's PDF is then rebuilt.
  FRunManager->UpdateSelectedRunComment(FromQString(Memo_Comments->toPlainText()));
  LeaveMemoEdit();
  TRunDataSet data(*FRunManager->SelectedRun(), *FRunManager->MeassurementManagers());
  DisabledScope disabled(*this);
  FReportManager->GenerateRunPdfFile(data, false, false);
}

// ---- Run clock

void TFrm_Main::Run_TimerTimer() {
  // With no run recording, the in-progress label is hidden and the clock's text is cleared.
  if (!FRunManager || !FRunManager->IsRunInProgress()) {
    Lbl_RunInProgress->hide();
    Lbl_RunTime->clear();
    return;
  }
  // A busy run manager is left alone until a later tick.
  if (FRunManager->IsBusy()) return;
  if (FRunManager->RunTimeLeft() > 0) {
    Lbl_RunInProgress->show();
    Lbl_RunTime->setText(ToQString(FRunManager->RunTimeCaption()));
    return;
  }
  // When no run time is left, the run ends by itself and its report is written.
  StopRunAndCreateReport();
}

// ---- Menu commands

void TFrm_Main::Action_FilePrinterSettingsExecute() {
  FSeams.CurrentPrinter.ChoosePrinter();
}

void TFrm_Main::Action_ViewErrorsExecute() {
  try {
    // Only memory errors are caught here; other errors go on to Guard, which wraps every menu
    // handler.
    TFrm_Errorlog dialog(this, DM_System->getErrorLogDataSource());
    dialog.exec();
  } catch (const std::bad_alloc& e) {
    DM_System->newError("Main", "ErrorLog", e.what(), ErrorLog::kLogAndShow);
  }
}

void TFrm_Main::Action_ToolsSetupExecute() {
  try {
    TFrm_SetupComPorts dialog(this, *FConfigurationManager, *DM_System, ShaftList);
    dialog.exec();
  } catch (const std::bad_alloc& e) {
    DM_System->newError("Main", "Action_ToolsSetupExecute", e.what(), ErrorLog::kLogAndShow);
  }
}

void TFrm_Main::Action_SettingsExecute() {
  // The settings can change the shafts, so they are not offered while a run records.
  if (FRunManager->IsRunInProgress()) return;
  TFrm_Settings dialog(nullptr, *FConfigurationManager, FSeams.Box);
  if (dialog.exec() != QDialog::Accepted) return;
  // The shafts, their panels and the run manager are rebuilt from the new settings.
  CreateShafts();
  FormResize();
  FillRunsGrid();
  // If the real-time view is already checked, setChecked(true) would emit no toggled signal, so
  // its handler is called directly.
  if (RadioBtn_RealTime->isChecked())
    RadioBtn_RealTimeClick();
  else
    RadioBtn_RealTime->setChecked(true);
}

void TFrm_Main::Action_HelpManualExecute() {
  try {
    std::string folder = FSeams.ProgramFolder;
    if (folder.empty()) {
      const std::string program = ProgramFilePath();
      // With no folder given, the program's folder is its path up to the last '/'; a path with no
      // '/' is kept whole.
      folder = program.substr(0, program.find_last_of('/'));
    }
    const std::string manual = folder + "/" + kManualName;
    // A missing manual and a desktop that cannot open it give the same error.
    if (!platform::DefaultFileSystem().FileExists(manual) || !FSeams.DesktopShell.Open(manual))
      DM_System->newError("Main", "HelpManualExecute", "Unable to open manual",
                          ErrorLog::kLogAndShow);
  } catch (const std::exception&) {
    DM_System->newError("Main", "HelpManualExecute", "Unable to open manual",
                        ErrorLog::kLogAndShow);
  }
}

void TFrm_Main::Action_HelpAboutExecute() {
  try {
    TFrm_About dialog(this);
    dialog.exec();
  } catch (const std::bad_alloc& e) {
    DM_System->newError("Main", "AboutExecute", e.what(), ErrorLog::kLogAndShow);
  }
}

void TFrm_Main::OpenReportsDirectory() {
  std::string folder;
  try {
    // If getReportPath throws, the folder stays empty and the message gives no path.
    folder = DM_System->getReportPath();
    if (FSeams.DesktopShell.Open(folder)) return;
  } catch (const std::exception&) {
  }
  // The folder is named, so the user can open it by hand.
  DM_System->newError("Main", "Action_ViewReportsDirectoryExecute",
                      folder.empty() ? std::string("Unable to open report directory.")
                                     : "Unable to open report directory " + FileNameText(folder),
                      ErrorLog::kLogAndShow);
}

// ---- Shutdown

void TFrm_Main::closeEvent(QCloseEvent* event) {
  event->accept();
  TFormAC::closeEvent(event);
}

void TFrm_Main::keyPressEvent(QKeyEvent* event) {
  // Escape would reject the window like a dialog, and Return would click a
  // default button (starting a run); the main window does neither.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
      event->key() == Qt::Key_Enter) {
    // Ignoring the key keeps it from reaching TFormAC's own handling.
    event->ignore();
    return;
  }
  TFormAC::keyPressEvent(event);
}

void TFrm_Main::ShutDownChain() {
  if (FShutDownDone) return;
  FShutDownDone = true;
  // The clock is stopped first, so no tick runs the stop path again while teardown goes on.
  Run_Timer->stop();
  // The run is stopped and its report written before the log closes.
  if (FRunManager && FRunManager->IsRunInProgress()) {
    try {
      StopRunAndCreateReport();
    } catch (const std::exception& e) {
      FSeams.Box.ShowError(e.what());
    }
  }
  // The error manager is disconnected before the report objects are freed.
  if (FErrorManager) FErrorManager->Disconnect();
  FReportManager.reset();
  FReportCatalog.reset();
  // After a start that ended or failed, the rest is already freed, and only the configuration
  // manager is left to free.
  if (shutDown) {
    FConfigurationManager.reset();
    return;
  }
  // The run manager and the panels go before the shafts they use. The shafts go before DM_System,
  // which each of them was given through LinkServices.
  FreeRunManager();
  FreeShaftPanels();
  FreeRunShaftPanels();
  FErrorManager.reset();
  FreeShafts();
  // The configuration manager goes after the shafts and panels that read it.
  DM_System.reset();
  FConfigurationManager.reset();
}

}  // namespace rvx
