/*
 * Keeps the runs of one trial for the user interface. FAllRuns owns every run loaded or started,
 * FSelectedRun points into it, and FMeassurementManagers holds the managers for the selection:
 * live managers, one per shaft, while recording, and replay managers read from storage otherwise.
 * StartNewRun stores the run, builds the live managers and starts recording. StopRun stops them,
 * stores the stop time and reads the run back. FBusy, set by BusyScope around read-backs, and
 * FIsRunInProgress make commands arriving through pumped events return without effect.
 */
#include "app/run/RunManager.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/acquisition/Communication.h"
#include "app/run/NewRunForm.h"
#include "app/storage/ConfigurationManager.h"
#include "app/storage/DMSystem.h"
#include "app/util/MessageBox.h"
#include "app/util/Utils.h"
#include "platform/core/Clock.h"

namespace rvx {

// Marks the manager busy for the length of a read-back; nests.
class TRunManager::BusyScope {
 public:
  // The earlier flag is kept so that an inner scope's end restores true instead of clearing an
  // outer scope's busy state.
  explicit BusyScope(TRunManager& m) : m_(m), was_(m.FBusy) { m_.FBusy = true; }
  ~BusyScope() { m_.FBusy = was_; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  TRunManager& m_;
  bool was_;
};

TRunManager::TRunManager(QWidget* aOwner, TConfigurationManager& aConfigurationManager,
                         std::vector<std::shared_ptr<IShaft>>& aShaftList, TDM_System& aDMSystem,
                         MessageBox& aMessageBox)
    : FOwner(aOwner),
      FConfigurationManager(aConfigurationManager),
      FShaftList(aShaftList),
      FDMSystem(aDMSystem),
      FMessageBox(aMessageBox) {
  LoadAllRuns();
}

TRunManager::~TRunManager() {
  // StopRun refuses while busy, so the flag is cleared first to let the destructor stop a
  // recording run.
  if (FIsRunInProgress) {
    FBusy = false;
    StopRun();
  }
  ShutdownMeassurementManagers();
}

void TRunManager::LoadAllRuns() {
  // Reloading frees the runs: not while one records or is being read back.
  if (FBusy || FIsRunInProgress) return;
  FSelectedRun = nullptr;
  FAllRuns = FDMSystem.GetTrialRuns(FConfigurationManager.TrialId());
}

void TRunManager::SelectRun(int aRunId) {
  if (FBusy || FIsRunInProgress) return;
  auto it = std::find_if(FAllRuns.begin(), FAllRuns.end(),
                         [&](const auto& r) { return r->ID == aRunId; });
  TRun* found = it == FAllRuns.end() ? nullptr : it->get();
  // Reselecting the current run keeps its managers. An unknown ID clears the selection but leaves
  // the loaded managers in place.
  if (FSelectedRun && found && FSelectedRun->ID == found->ID) return;
  FSelectedRun = found;
  if (found) {
    // The read-back pumps events, so SelectRun, StartNewRun and the other commands are refused
    // until it returns.
    BusyScope busy(*this);
    LoadMeassurementManagers(*found);
  }
}

TRun* TRunManager::StartNewRun() {
  if (FBusy) return nullptr;
  if (!IsReadyToStartRun()) {
    FDMSystem.newError("RunManager", "StartNewRun",
                       "Not ready to start a run, RVX must be connected and activated.", 5);
    return nullptr;
  }
  std::unique_ptr<TRun> run;
  {
    TFrm_NewRun dialog(nullptr, FConfigurationManager, FDMSystem, FMessageBox);
    dialog.setTrialID(FConfigurationManager.TrialId());
    // A cancelled dialog leaves nothing stored and nothing changed.
    if (dialog.exec() != QDialog::Accepted) return nullptr;
    run = dialog.GetNewRun();
  }
  // The dialog pumped events; a stop or another start may have come first.
  if (FBusy || FIsRunInProgress) return nullptr;
  // The run is stored before any manager is built from it.
  FDMSystem.addRun(*run);
  ResetMeassurementManagers();
  for (auto& shaft : FShaftList)
    FMeassurementManagers->push_back(
        std::make_shared<TMeassurementManager>(*run, shaft, FDMSystem, FConfigurationManager));
  FAllRuns.push_back(std::move(run));
  // The pointer stays valid until the run is erased or the list is reloaded, and LoadAllRuns
  // refuses to reload while a run is in progress.
  FSelectedRun = FAllRuns.back().get();
  FIsRunInProgress = true;
  StartRecordingAll();
  return FSelectedRun;
}

void TRunManager::StopRun() {
  if (FBusy || !FIsRunInProgress || !FSelectedRun) return;
  BusyScope busy(*this);
  StopRecordingAll();
  // This replaces the planned stop (start + StopAfter) with the actual stop time.
  FSelectedRun->StopTime = platform::Now();
  // The run stops whatever the disk says (a full one included); what could
  // not be stored is said in one box.
  FIsRunInProgress = false;
  std::string cause;
  // Only the first failure's message is kept. For example, if the commit fails with a disk error
  // and UpdateRun then fails too, the box shows the disk error once.
  const auto failed = [&cause] {
    if (cause.empty()) cause = CurrentExceptionMessage();
  };
  try {
    FDMSystem.CommitPendingData();
  } catch (...) {
    failed();
  }
  bool stop_saved = true;
  try {
    FDMSystem.UpdateRun(*FSelectedRun);
  } catch (...) {
    stop_saved = false;
    failed();
  }
  bool read_back = true;
  try {
    LoadMeassurementManagers(*FSelectedRun);
  } catch (...) {
    // An empty list rather than null is left here, so MeassurementManagers() still returns a list
    // after a failed read-back.
    FMeassurementManagers = std::make_unique<TMeassurementManagerList>();
    read_back = false;
    failed();
  }
  std::vector<std::string> lines;
  // This takes the readings that were not stored since StartRecordingAll's own call to
  // TakeUnsavedReadings at this run's start or restart.
  const TDM_System::ReadingSpan unsaved = FDMSystem.TakeUnsavedReadings();
  if (unsaved.count > 0) lines.push_back("Readings not saved: " + unsaved.Describe() + ".");
  if (!stop_saved) lines.push_back("The stop time of the run was not saved.");
  if (!read_back) lines.push_back("The readings of the run could not be read back.");
  // No box is shown when nothing was lost; a cause with no loss to report is not shown on its own.
  if (lines.empty()) return;
  if (!cause.empty()) lines.push_back(cause);
  std::string text;
  for (const std::string& line : lines)
    text += (text.empty() ? "" : "\n") + line;
  FMessageBox.ShowError(text);
}

void TRunManager::RestartRun() {
  // The automatic stop may have come while the confirmation was open.
  if (FBusy || !FIsRunInProgress || !FSelectedRun) return;
  StopRecordingAll();
  // The samples stored so far under the current managers' measurement IDs are deleted.
  // StartRecordingAll then sets and stores a new start time for the same run.
  DeleteRunMeassurementData();
  StartRecordingAll();
}

void TRunManager::DeleteSelectedRun() {
  if (FBusy || FIsRunInProgress || !FSelectedRun) return;
  // Only the manager list's samples are deleted. These belong to the selected run only when its
  // managers are the ones loaded.
  FDMSystem.deleteRun(FSelectedRun->ID);
  DeleteRunMeassurementData();
  TRun* gone = FSelectedRun;
  FSelectedRun = nullptr;
  // The pointer is cleared before the owning entry is erased, so FSelectedRun never refers to a
  // freed run.
  std::erase_if(FAllRuns, [gone](const auto& r) { return r.get() == gone; });
}

void TRunManager::UpdateSelectedRunComment(const std::string& aComments) {
  if (!FSelectedRun) return;
  FSelectedRun->Comments = aComments;
  if (FIsRunInProgress)
    FDMSystem.MarkRunStarted(*FSelectedRun);  // the stop time stays null until the stop
  else
    FDMSystem.UpdateRun(*FSelectedRun);
}

std::vector<std::unique_ptr<TRunDataSet>> TRunManager::GetRunDataSetsForAllRuns() {
  std::vector<std::unique_ptr<TRunDataSet>> out;
  if (FBusy) return out;
  BusyScope busy(*this);
  for (const auto& run : FAllRuns) {
    // Each run gets fresh managers, and FMeassurementManagers is left untouched. The busy scope
    // covers the whole read because reading pumps events.
    auto managers = CreateMeassurementManagersForRun(*run);
    out.push_back(std::make_unique<TRunDataSet>(*run, std::move(*managers)));
  }
  return out;
}

void TRunManager::ConnectShafts() {
  for (auto& shaft : FShaftList)
    shaft->Connect();
}

void TRunManager::DisconnectShafts() {
  for (auto& shaft : FShaftList)
    shaft->Disconnect();
}

bool TRunManager::IsReadyToStartRun() const {
  return !FIsRunInProgress && std::any_of(FShaftList.begin(), FShaftList.end(),
                                          [](const auto& s) { return s->GetHasCommunication(); });
}

platform::TDateTime TRunManager::RunTimeLeft() const {
  // While recording, StopTime holds the planned stop; after the stop it holds the real one. With
  // no selection the result is 0.
  return FSelectedRun ? FSelectedRun->StopTime - platform::Now() : 0;
}

platform::TDateTime TRunManager::RunTimeElapsed() const {
  return FSelectedRun ? platform::Now() - FSelectedRun->StartTime : 0;
}

std::string TRunManager::RunTimeCaption() const {
  if (FSelectedRun && FSelectedRun->IsAutoStop)
    return "Time left: " + FormatDuration(RunTimeLeft());
  return "Time elapsed: " + FormatDuration(RunTimeElapsed());
}

void TRunManager::ShutdownMeassurementManagers() {
  if (!FMeassurementManagers) return;
  for (auto& m : *FMeassurementManagers)
    m->Shutdown();
  // Every manager is shut down before the list is freed. A null list afterwards marks that no
  // managers are loaded.
  FMeassurementManagers.reset();
}

void TRunManager::ResetMeassurementManagers() {
  ShutdownMeassurementManagers();
  FMeassurementManagers = std::make_unique<TMeassurementManagerList>();
}

void TRunManager::SetStartAndStopTime() {
  FSelectedRun->StartTime = platform::Now();
  // The planned stop is computed here; StopRun later overwrites it with the actual stop time.
  FSelectedRun->StopTime = FSelectedRun->StartTime + FSelectedRun->StopAfter;
}

void TRunManager::StartRecordingAll() {
  SetStartAndStopTime();
  FDMSystem.MarkRunStarted(*FSelectedRun);
  // The stop names the readings of this recording that were not saved.
  FDMSystem.TakeUnsavedReadings();
  for (auto& m : *FMeassurementManagers)
    m->StartRecording();
}

void TRunManager::StopRecordingAll() {
  if (!FMeassurementManagers) return;
  for (auto& m : *FMeassurementManagers)
    m->StopRecording();
}

void TRunManager::DeleteRunMeassurementData() {
  if (!FMeassurementManagers) return;
  for (auto& m : *FMeassurementManagers)
    FDMSystem.DeleteMeassurementData(m->GetMeassurement().ID);
}

void TRunManager::LoadMeassurementManagers(const TRun& aRun) {
  ShutdownMeassurementManagers();
  // If creating the new list throws, the list stays null after the shutdown, and StopRun replaces
  // it with an empty list.
  FMeassurementManagers = CreateMeassurementManagersForRun(aRun);
}

std::unique_ptr<TMeassurementManagerList> TRunManager::CreateMeassurementManagersForRun(
    const TRun& aRun) {
  auto list = std::make_unique<TMeassurementManagerList>();
  // Each stored measurement of the run gets one replay manager, which takes ownership of that
  // measurement.
  for (auto& m : FDMSystem.GetMeassurements(aRun.ID))
    list->push_back(std::make_shared<TMeassurementManager>(aRun, FDMSystem, FConfigurationManager,
                                                           std::move(m)));
  return list;
}

}  // namespace rvx
