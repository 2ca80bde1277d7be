#include "app/run/MeassurementManager.h"

#include <QTimer>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "app/storage/ConfigurationManager.h"
#include "app/storage/DMSystem.h"
#include "app/storage/GroupCommitTimer.h"
#include "app/ui/SettingsForms.h"
#include "app/util/GuardedConnect.h"
#include "platform/core/CodePage.h"

namespace rvx {

namespace {
constexpr int kReplaySteps = 100;

// A failing save while recording is shown in one box at a time, for every
// shaft's recording together (the group timers and the readings alike): a
// box per failure would pile up and keep Stop and the window's close out of
// reach. Once the user has closed that box, knowing readings are not being
// saved, the same failure is only logged until readings are saved again (a
// few groups in a row, see kResumedGroups) or the recording stops.
struct SaveFailureNotice {
  bool box_open = false;
  bool acknowledged = false;
  // TDM_System::SavedGroups() when the box was closed, or at the last failure
  // since.
  std::uint64_t saved_groups = 0;
};
SaveFailureNotice gSaveFailure;

// Held by the log while the disk refuses, and logged once it takes writes
// again: the notice's "logged" stays true.
void LogOnly(TDM_System& log, const char* function, const std::string& message) {
  log.LogOrHold("MeassurementManager", function, message);
}

// A timer's or a reading's error never crosses the event loop: log it and
// show it (see SaveFailureNotice), shown also when the log itself fails.
void ReportSaveError(TDM_System& log, const char* function, const std::string& message) {
  if (gSaveFailure.acknowledged) {
    if (log.SavedGroups() - gSaveFailure.saved_groups >= TMeassurementManager::kResumedGroups)
      gSaveFailure.acknowledged = false;
    else
      gSaveFailure.saved_groups = log.SavedGroups();
  }
  if (gSaveFailure.box_open || gSaveFailure.acknowledged) {
    LogOnly(log, function, message);
    return;
  }
  gSaveFailure.box_open = true;
  struct BoxClosed {
    TDM_System& log;
    ~BoxClosed() {
      gSaveFailure.box_open = false;
      gSaveFailure.acknowledged = true;
      gSaveFailure.saved_groups = log.SavedGroups();
    }
  } box_closed{log};
  LogOnly(log, function, message);
  // The note survives the box's cut of long texts.
  static constexpr std::string_view kNote =
      "\n\nFurther failures to save readings are logged, not shown, until readings are saved "
      "again or the run stops.";
  static_assert(kNote.size() + 3 < ErrorLog::kTextLimit);
  constexpr std::size_t kRoom = ErrorLog::kTextLimit - kNote.size();
  const std::string shown =
      (message.size() > kRoom ? message.substr(0, kRoom - 3) + "..." : message) +
      std::string(kNote);
  // Not through the log, whose trim the same failure may refuse.
  try {
    log.ShowWithoutLog(shown);
  } catch (...) {
    qWarning("RVX: an error could not be shown: %s", platform::AnsiToUtf8(message).c_str());
  }
}

}  // namespace

TMeassurementManager::TMeassurementManager(const TRun& aRun, std::shared_ptr<IShaft> aShaft,
                                           TDM_System& aDMSystem,
                                           TConfigurationManager& aConfigurationManager)
    : FShaft(std::move(aShaft)),
      FDMSystem(aDMSystem),
      FConfigurationManager(aConfigurationManager) {
  assert(FShaft);
  FMeassurement = std::make_unique<TMeassurement>(aRun.ID, FShaft->GetID());
  FDMSystem.AddMeassurement(*FMeassurement);
  FShaftDataSet = std::make_unique<TShaftDataSet>(
      FConfigurationManager.DataWindowSize(), FConfigurationManager.MinimumDataSamplesInWindow());
}

TMeassurementManager::TMeassurementManager(const TRun& aRun, TDM_System& aDMSystem,
                                           TConfigurationManager& aConfigurationManager,
                                           std::unique_ptr<TMeassurement> aMeassurement)
    : FMeassurement(std::move(aMeassurement)),
      FDMSystem(aDMSystem),
      FConfigurationManager(aConfigurationManager) {
  assert(FMeassurement);
  TBusyForm busy;
  busy.show();
  busy.setup("Run", "Reading run data...", kReplaySteps);
  FShaftDataSet = FDMSystem.GetDataSet(
      aRun, *FMeassurement, kReplaySteps, [&busy] { busy.step(); },
      FConfigurationManager.DataWindowSize(), FConfigurationManager.MinimumDataSamplesInWindow());
}

TMeassurementManager::~TMeassurementManager() {
  DetachRecordingNotice(*this);
}

void TMeassurementManager::StartRecording() {
  assert(FShaft);
  FIsRecording = true;
  gSaveFailure.acknowledged = false;
  FShaft->RegisterObserver(shared_from_this());
  AttachRecordingNotice(*this);
  if (!FGroupTimer) {
    FGroupTimer = std::make_unique<QTimer>();
    FGroupTimer->setInterval(kGroupTickMs);
    GuardedConnect(FGroupTimer.get(), &QTimer::timeout, [this] {
      try {
        FDMSystem.CommitDataIfDue();
      } catch (const std::exception& e) {
        ReportSaveError(FDMSystem, "CommitData", e.what());
      } catch (...) {
        ReportSaveError(FDMSystem, "CommitData", "Unknown exception");
      }
    });
  }
  FGroupTimer->start();
  if (!FGroupDeadline)
    FGroupDeadline = std::make_unique<TGroupCommitTimer>(
        FDMSystem,
        [this](const std::string& message) { ReportSaveError(FDMSystem, "CommitData", message); });
}

void TMeassurementManager::StopRecording() {
  if (FShaft) FShaft->RemoveObserver(this);
  DetachRecordingNotice(*this);
  if (FGroupTimer) FGroupTimer->stop();
  if (FGroupDeadline) FGroupDeadline->Stop();
  FIsRecording = false;
  // A failure to save after the stop is news again.
  gSaveFailure.acknowledged = false;
}

void TMeassurementManager::Shutdown() {
  if (FIsRecording) StopRecording();
}

void TMeassurementManager::UpdateValues(const TDataValue* aPower, const TDataValue* aTorque,
                                        const TDataValue* aSpeed) {
  try {
    FDMSystem.AddDataToDb(*FMeassurement, aPower, aTorque, aSpeed);
  } catch (const std::exception& e) {
    ReportSaveError(FDMSystem, "AddData", e.what());
  } catch (...) {
    ReportSaveError(FDMSystem, "AddData", "Unknown exception");
  }
  if (FGroupDeadline && FIsRecording) FGroupDeadline->Arm();
}

void TMeassurementManager::ReportRecordingFailure(std::string_view aFunction,
                                                  const std::string& aMessage) noexcept {
  try {
    ReportSaveError(FDMSystem, std::string(aFunction).c_str(), aMessage);
  } catch (...) {
    // Out of memory for the function's name: the failure is lost.
  }
}

}  // namespace rvx
