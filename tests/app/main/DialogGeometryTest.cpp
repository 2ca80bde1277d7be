// Every dialog of the program at the default font, in the main window's two
// layouts (whose glow buttons differ in height): each shown control lies
// whole inside the dialog, and the dialog with room for a window manager's
// frame lies on the screen.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main/VesselSelect.h"
#include "app/reports/DMReportCatalog.h"
#include "app/reports/ReportManager.h"
#include "app/run/NewRunForm.h"
#include "app/storage/ConfigurationManager.h"
#include "app/ui/AutoComSetup.h"
#include "app/ui/DemoComSetup.h"
#include "app/ui/ErrorLogWindow.h"
#include "app/ui/SettingsForms.h"
#include "app/ui/SetupComPorts.h"
#include "tests/app/main/MainTestSupport.h"

namespace rvx::test {
namespace {

// The parameter is the main window's size; MainWindowFixture supplies the window, the data helpers
// and the message box.
class DialogGeometryTest : public ::testing::TestWithParam<QSize>, public MainWindowFixture {};

TEST_P(DialogGeometryTest, EveryDialogShowsItsControlsWholeOnTheScreen) {
  AddVesselAndTrial(2);
  // The window sets the layout's glow buttons, which the dialogs take.
  std::unique_ptr<TFrm_Main> window = NewWindow(GetParam());
  ModalAnswerer answer;
  // Start shows vessel selection as a modal dialog. The answerer clicks OK so that Start can
  // finish with srStarted.
  answer.On<TFrm_VesselSelect>([](TFrm_VesselSelect& d) { d.Btn_OK->click(); });
  ASSERT_EQ(window->Start(), TStartResult::srStarted);
  TDM_System& log = *window->DMSystem();
  TConfigurationManager& config = *window->ConfigurationManager();

  using Make = std::function<std::unique_ptr<QDialog>()>;
  // Pairs a name for the trace with a factory. The optional then step changes the dialog before it
  // is measured.
  struct Case {
    const char* name;
    Make make;
    // What the user changes once the dialog shows.
    std::function<void(QDialog&)> then = [](QDialog&) {};
  };
  const std::vector<Case> dialogs = {
      {"New Run", [&] { return std::make_unique<TFrm_NewRun>(nullptr, config, log, box_); }},
      {"Moving average settings",
       [&] { return std::make_unique<TFrm_Settings>(nullptr, config, box_); }},
      {"New Vessel, switched to Metric",
       [&] { return std::make_unique<TFrm_NewVessel>(nullptr, log, box_); },
       [](QDialog& d) {
         auto& dialog = static_cast<TFrm_NewVessel&>(d);
         dialog.CB_Units->setCurrentText(QStringLiteral("Metric"));
         // Switching to Metric rewrites a label, and its new width is what gets measured.
         EXPECT_EQ(dialog.Lbl_PowerUnit->text(), QStringLiteral("SHp"));
       }},
      {"New Trial", [&] { return std::make_unique<TFrm_NewTrial>(nullptr, log, box_); }},
      {"Select Vessel",
       [&] {
         return std::make_unique<TFrm_VesselSelect>(nullptr, config, *window->ReportManager(), log,
                                                    box_);
       }},
      {"Comport Setup",
       [&] {
         return std::make_unique<TFrm_SetupComPorts>(nullptr, config, log, window->Shafts());
       }},
      {"Demo setup", [] { return std::make_unique<TFrm_DemoComSetup>(nullptr); }},
      {"Serial setup", [] { return std::make_unique<TFrm_AutoComSetup>(nullptr); }},
      {"Error Log",
       [&] { return std::make_unique<TFrm_Errorlog>(nullptr, log.getErrorLogDataSource()); }},
      {"Trial Summary",
       [&] {
         return std::make_unique<TFrm_TrialSummary>(nullptr, *window->ReportManager(),
                                                    *window->RunManager(), log, box_);
       }},
      {"About", [] { return std::make_unique<TFrm_About>(nullptr); }},
      {"Busy", [] { return std::make_unique<TBusyForm>(nullptr); }},
  };
  for (const Case& c : dialogs) {
    SCOPED_TRACE(c.name);
    // Each dialog is built fresh, shown and waited on until exposed so its geometry has settled;
    // unique_ptr destroys it at the end of the pass.
    std::unique_ptr<QDialog> dialog = c.make();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // The change happens before the checks, so controls resized by it are measured in their new
    // state.
    c.then(*dialog);
    // CutControls returns the names of shown controls not wholly inside the dialog; an empty list
    // passes.
    EXPECT_EQ(CutControls(*dialog), std::vector<std::string>{});
    const QRect screen = dialog->screen()->availableGeometry();
    // The dialog rectangle, grown by the frame allowance, must fit the screen's available area.
    EXPECT_TRUE(screen.contains(QRect(dialog->pos(), dialog->size() + kFrameAllowance)))
        << dialog->x() << "," << dialog->y() << " " << dialog->width() << "x" << dialog->height();
  }
}

// A window of 1366×768 and one of 1920×1200, the two layouts.
INSTANTIATE_TEST_SUITE_P(Layouts, DialogGeometryTest,
                         ::testing::Values(QSize(1366, 768), QSize(1920, 1200)));

}  // namespace
}  // namespace rvx::test
