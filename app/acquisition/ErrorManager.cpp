/*
 * Turns shaft checksum and torque notifications into level-10 log rows. Create builds the manager
 * as a shared object and hands it to every shaft in the list. Disconnect walks the same list and
 * removes it by address. Each row carries only the shaft's unit name, the fixed function text and
 * the raw sentence.
 */
#include "app/acquisition/ErrorManager.h"

#include "app/util/Utils.h"

namespace rvx {

std::shared_ptr<TErrorManager> TErrorManager::Create(
    DisplaySettings& aConfigurationManager, std::vector<std::shared_ptr<IShaft>>& aShaftList,
    ErrorLog& aDMSystem) {
  // make_shared comes first because RegisterObserver takes a shared_ptr, so each shaft shares
  // ownership of the manager.
  auto manager = std::make_shared<TErrorManager>(aConfigurationManager, aShaftList, aDMSystem);
  for (const std::shared_ptr<IShaft>& shaft : aShaftList)
    shaft->RegisterObserver(manager);
  return manager;
}

TErrorManager::TErrorManager(DisplaySettings& aConfigurationManager,
                             std::vector<std::shared_ptr<IShaft>>& aShaftList, ErrorLog& aDMSystem)
    : FConfigurationManager(aConfigurationManager), FShaftList(aShaftList), FDMSystem(aDMSystem) {}

void TErrorManager::Disconnect() {
  // RemoveObserver matches by raw address, so this finds the entry that Create registered through
  // the shared pointer.
  for (const std::shared_ptr<IShaft>& shaft : FShaftList)
    shaft->RemoveObserver(this);
}

std::string TErrorManager::UnitName(int aShaftIndex) const {
  return "Shaft: " + ShaftName(aShaftIndex, FConfigurationManager.NumberOfShafts());
}

void TErrorManager::Log(int aShaftIndex, const char* aFunction, const std::string& aRawData) {
  // The log shares the readings' file, whose failure the recording reports;
  // the reading still goes on to the graphs and the recording.
  FDMSystem.LogOrHold(UnitName(aShaftIndex), aFunction, aRawData);
}

void TErrorManager::UpdateCheckSumError(int aShaftIndex, const std::string& aRawData,
                                        const TDataValue*, const TDataValue*, const TDataValue*) {
  // The power, torque and speed values are not used; only the raw sentence reaches the log.
  Log(aShaftIndex, "Checksum error", aRawData);
}

void TErrorManager::UpdateTorqueError(int aShaftIndex, const std::string& aRawData,
                                      const TDataValue*, const TDataValue*, const TDataValue*) {
  Log(aShaftIndex, "Torque 0.0 error", aRawData);
}

}  // namespace rvx
