/*
 * A shaft owns its communication link and three sample lists. It observes the link and fans each
 * reading out to its own observers. A repeating timer re-evaluates whether communication is still
 * live. A reading goes from the link to OnDataReceived, then to the status update, the error
 * flags, the lists, and finally the observers. Observers are held as shared pointers and notified
 * over a snapshot of the list.
 */
#include "app/acquisition/Shaft.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/acquisition/AutoCommunication.h"
#include "app/acquisition/DemoCommunication.h"
#include "app/util/GuardedConnect.h"
#include "platform/core/Clock.h"

namespace rvx {

namespace {

// A date-time on the millisecond grid the program stamps readings with.
long long WholeMilliseconds(TDateTime t) {
  // Day fractions times milliseconds per day, rounded to the nearest whole value; for example, 0.5
  // day gives 43200000.
  return std::llround(t * platform::MSecsPerDay);
}

void FlagPresent(DataSet::TDataSet& aDataSet) {
  // Only the values present are flagged; absent ones stay empty.
  for (std::optional<TDataValue>* value : {&aDataSet.Power, &aDataSet.Torque, &aDataSet.Speed})
    if (*value) (*value)->SetIsError(true);
}

const TDataValue* Present(const std::optional<TDataValue>& value) {
  // The pointer points into the optional, so it is valid only while aDataSet lives.
  return value ? &*value : nullptr;
}

}  // namespace

TShaft::TShaft(int aShaftIndex, LinkServices aDMSystem, DisplaySettings& aConfigurationManager)
    : FConfigurationManager(aConfigurationManager),
      FShaftIndex(aShaftIndex),
      FPowerData(aConfigurationManager.DataWindowSize(),
                 aConfigurationManager.MinimumDataSamplesInWindow()),
      FTorqueData(aConfigurationManager.DataWindowSize(),
                  aConfigurationManager.MinimumDataSamplesInWindow()),
      FSpeedData(aConfigurationManager.DataWindowSize(),
                 aConfigurationManager.MinimumDataSamplesInWindow()),
      FCommunicationStatusTimer(std::make_unique<QTimer>()),
      FDMSystem(aDMSystem) {
  FCommunicationStatusTimer->setInterval(kCommunicationStatusIntervalMs);
  GuardedConnect(FCommunicationStatusTimer.get(), &QTimer::timeout, FCommunicationStatusTimer.get(),
                 [this] { OnCommunicationStatusTimer(); });
  // The status timer starts before the link exists, so the first ticks may report no
  // communication.
  FCommunicationStatusTimer->start();
  Connect();
}

TShaft::~TShaft() {
  Disconnect();
  FCommunicationStatusTimer->stop();
  // Released for the last time at the end of one of its own ticks.
  DisposeQtObject(FCommunicationStatusTimer.release(), in_tick_ > 0);
}

void TShaft::Connect() {
  const std::vector<std::string>& modes = FConfigurationManager.ComModes();
  // Creates the shaft's settings entry with the first configured mode, or kComModeAuto when no
  // modes are configured, and then reads back whatever mode is stored.
  FDMSystem.Settings.EnsureComIndexExists(FShaftIndex, modes.empty() ? kComModeAuto : modes[0]);
  FComMode = FDMSystem.Settings.getComMode(FShaftIndex);
  // Only "Demo" exactly selects the simulated meter.
  if (FComMode == kComModeDemo)
    FCommunication = std::make_unique<TDemoCommunication>(FDMSystem, FShaftIndex);
  else
    FCommunication = std::make_unique<TAutoCommunication>(FDMSystem, FShaftIndex);
  // Registering before Connect means the shaft is already listening when the link starts.
  FCommunication->RegisterObserver(this);
  FCommunication->Connect();
  // The flag makes Disconnect do nothing the second time, as when the destructor follows an
  // explicit Disconnect.
  FIsConnected = true;
}

void TShaft::Disconnect() {
  // Disconnect removes the observer before the link is released, so the link never calls back into
  // a shaft it no longer belongs to.
  if (!FIsConnected) return;
  FCommunication->RemoveObserver(this);
  FCommunication.reset();
  FIsConnected = false;
}

void TShaft::OnDataReceived(DataSet::TDataSet& aDataSet) {
  // An observer may drop the last reference to the shaft while being notified; the lock keeps it
  // alive until return. lock yields empty when the shaft is not owned by a shared_ptr.
  const std::shared_ptr<TShaft> keep_alive = weak_from_this().lock();
  FLastCommunicationTimeStamp = aDataSet.Time;
  UpdateCommunicationStatus();
  // This notice is unconditional, so a reading that also changes the status sends observers two
  // communication notices.
  NotifyObserversOfCommunication();
  // The two checks are independent. A checksum failure with zero torque flags the values and sends
  // both error notices, checksum first.
  if (aDataSet.HasCheckSumError) {
    FlagPresent(aDataSet);
    NotifyObserversOfCheckSumError(aDataSet.RawData, Present(aDataSet.Power),
                                   Present(aDataSet.Torque), Present(aDataSet.Speed));
  }
  // A missing torque counts the same as an exact 0.
  if (!aDataSet.Torque || aDataSet.Torque->Value() == 0) {
    FlagPresent(aDataSet);
    NotifyObserversOfTorqueError(aDataSet.RawData, Present(aDataSet.Power),
                                 Present(aDataSet.Torque), Present(aDataSet.Speed));
  }
  // The lists receive the values as flagged, so the moving averages skip them.
  FPowerData.Add(aDataSet.Power);
  FTorqueData.Add(aDataSet.Torque);
  FSpeedData.Add(aDataSet.Speed);
  NotifyObserversOfValues();
}

void TShaft::RegisterObserver(std::shared_ptr<IShaftObserver> aObserver) {
  // There is no duplicate check: an observer registered twice is called twice, and RemoveObserver
  // removes only its first entry.
  FObserverList.push_back(std::move(aObserver));
}

void TShaft::RemoveObserver(const IShaftObserver* aObserver) {
  const auto it = std::find_if(FObserverList.begin(), FObserverList.end(),
                               [&](const auto& entry) { return entry.get() == aObserver; });
  if (it != FObserverList.end()) FObserverList.erase(it);
}

template <typename Call>
void TShaft::ForEachObserver(Call call) {
  // Iterates over a copy, so observers that register or remove themselves during a call do not
  // disturb the loop. The copy also keeps each observer alive through its call.
  const std::vector<std::shared_ptr<IShaftObserver>> observers = FObserverList;
  for (const std::shared_ptr<IShaftObserver>& observer : observers) {
    const bool registered = std::any_of(FObserverList.begin(), FObserverList.end(),
                                        [&](const auto& entry) { return entry == observer; });
    // An observer removed by an earlier observer in this round is skipped. One added during the
    // round waits for the next notification.
    if (registered) call(*observer);
  }
}

void TShaft::NotifyObserversOfValues() {
  ForEachObserver([this](IShaftObserver& observer) {
    // Either pointer may be nullptr: an absent last entry, or no average from the last Add.
    observer.UpdateValues(FPowerData.LastValue(), FTorqueData.LastValue(), FSpeedData.LastValue());
    observer.UpdateRunningAverageValues(FPowerData.LastRunningAverageValue(),
                                        FTorqueData.LastRunningAverageValue(),
                                        FSpeedData.LastRunningAverageValue());
  });
}

void TShaft::NotifyObserversOfCommunication() {
  ForEachObserver(
      [this](IShaftObserver& observer) { observer.UpdateHasCommunication(FHasCommunication); });
}

void TShaft::NotifyObserversOfCheckSumError(const std::string& aRawData, const TDataValue* aPower,
                                            const TDataValue* aTorque, const TDataValue* aSpeed) {
  ForEachObserver([&](IShaftObserver& observer) {
    observer.UpdateCheckSumError(FShaftIndex, aRawData, aPower, aTorque, aSpeed);
  });
}

void TShaft::NotifyObserversOfTorqueError(const std::string& aRawData, const TDataValue* aPower,
                                          const TDataValue* aTorque, const TDataValue* aSpeed) {
  ForEachObserver([&](IShaftObserver& observer) {
    observer.UpdateTorqueError(FShaftIndex, aRawData, aPower, aTorque, aSpeed);
  });
}

void TShaft::UpdateCommunicationStatus() {
  // The comparison is strict, so a reading exactly kCommunicationTimeOutMs old already counts as
  // lost. llabs also treats a stamp ahead of the clock by that much as lost.
  const bool has_communication =
      FLastCommunicationTimeStamp != kNeverCommunicated &&
      std::llabs(WholeMilliseconds(platform::Now()) -
                 WholeMilliseconds(FLastCommunicationTimeStamp)) < kCommunicationTimeOutMs;
  // Observers hear only of changes from here.
  if (has_communication == FHasCommunication) return;
  FHasCommunication = has_communication;
  NotifyObserversOfCommunication();
}

void TShaft::OnCommunicationStatusTimer() {
  const std::shared_ptr<TShaft> keep_alive = weak_from_this().lock();
  ++in_tick_;
  try {
    UpdateCommunicationStatus();
  } catch (...) {
    // Exceptions are reported instead of leaving the Qt slot.
    ReportHandlerError(FDMSystem, "Shaft", "CommunicationStatus", CurrentExceptionMessage());
  }
  // Holding the last reference, the shaft is freed when this returns, still
  // inside its timer's signal: the tick stays counted for the destructor.
  if (keep_alive && keep_alive.use_count() == 1) return;
  --in_tick_;
}

}  // namespace rvx
