/*
 * Stores one quantity's samples with moving averages that are worked out lazily. Add computes the
 * new entry's average at once. AddStored defers it, so FAveragedCount lags FValues.
 * CatchUpAverages closes that gap before any new Add and before any average is read, which keeps
 * FRunningAverageValues in entry order. The statistics are built from the list as it stands at
 * first request.
 */
#include "app/acquisition/ShaftData.h"

#include <algorithm>

#include "platform/core/CheckedMath.h"

namespace rvx {

TShaftData::TShaftData(int WindowSize, int MinimumSamplesInWindow)
    : FWindowSize(WindowSize), FMinimumSamplesInWindow(MinimumSamplesInWindow) {}

TShaftData::~TShaftData() = default;

void TShaftData::Add(const std::optional<TDataValue>& aDataValue) {
  // An entry index must fit an ordinal; so does every later index.
  Add(aDataValue, platform::CheckedCast<std::uint32_t>(FValues.size()));
}

void TShaftData::Add(const std::optional<TDataValue>& aDataValue, std::uint32_t aOrdinal) {
  // Entry indexes of the statistics' selections are 32-bit.
  (void)platform::CheckedCast<std::uint32_t>(FValues.size());
  // Stored entries get their averages first, so a live average never lands ahead of theirs.
  CatchUpAverages();
  // An absent entry is stored as a zero placeholder marked absent, so it still takes a window
  // position.
  TDataValue entry = aDataValue.value_or(TDataValue(0, 0, false));
  entry.FIsAbsent = !aDataValue.has_value();
  entry.FOrdinal = aOrdinal;
  FValues.push_back(entry);
  // Set before AverageAt because this entry's average is worked out right here.
  FAveragedCount = FValues.size();
  const std::optional<TDataValue> average = AverageAt(FValues.size() - 1);
  FIsLastRunningAverageValueValid = average.has_value();
  if (average) FRunningAverageValues.push_back(*average);
}

void TShaftData::AddStored(const TDataValue& aDataValue, std::uint32_t aOrdinal) {
  (void)platform::CheckedCast<std::uint32_t>(FValues.size());
  TDataValue entry = aDataValue;
  entry.FIsAbsent = false;
  // FAveragedCount is untouched, so the new entry waits for CatchUpAverages.
  entry.FOrdinal = aOrdinal;
  FValues.push_back(entry);
}

std::optional<TDataValue> TShaftData::AverageAt(std::size_t i) const {
  const TDataValue& entry = FValues[i];
  if (entry.FIsAbsent || FWindowSize <= 0) return std::nullopt;
  const std::size_t window = static_cast<std::size_t>(FWindowSize);
  // The first index of the window. For example, window 5 at i=2 gives first 0 (only three entries
  // exist); at i=9 it gives first 5, covering entries 5 to 9.
  const std::size_t first = i + 1 > window ? i + 1 - window : 0;
  double sum = 0;
  int count = 0;
  // Counts down from i to first inclusive; testing j-- > first avoids wrapping the unsigned index
  // below 0.
  for (std::size_t j = i + 1; j-- > first;) {
    const TDataValue& v = FValues[j];
    if (v.FIsAbsent || v.FIsError) continue;
    sum += v.FValue;
    ++count;
  }
  // The minimum is raised to 1, so count is never 0 at the division. For example, with window 5
  // and minimum 3, the entries good, error, good, good give count 3 and an average.
  if (count < std::max(FMinimumSamplesInWindow, 1)) return std::nullopt;
  TDataValue average(entry.FTime, sum / count, false);
  average.FOrdinal = entry.FOrdinal;
  return average;
}

void TShaftData::CatchUpAverages() const {
  if (FAveragedCount == FValues.size()) return;
  for (; FAveragedCount < FValues.size(); ++FAveragedCount) {
    const std::optional<TDataValue> average = AverageAt(FAveragedCount);
    // After the loop, the flag reflects the last entry only.
    FIsLastRunningAverageValueValid = average.has_value();
    if (average) FRunningAverageValues.push_back(*average);
  }
}

void TShaftData::Reserve(std::size_t count) {
  FValues.reserve(count);
}

const TDataValue* TShaftData::LastValue() const {
  // A trailing absent placeholder yields nullptr even though an entry exists.
  if (FValues.empty() || FValues.back().FIsAbsent) return nullptr;
  return &FValues.back();
}

const TDataValue* TShaftData::LastRunningAverageValue() const {
  CatchUpAverages();
  // back() is reached only when the flag is set, and the flag is set only after a push.
  return FIsLastRunningAverageValueValid ? &FRunningAverageValues.back() : nullptr;
}

TStatisticalShaftData& TShaftData::StatisticalShaftData() {
  if (!FStatisticalShaftData)
    FStatisticalShaftData = std::make_unique<TStatisticalShaftData>(Values());
  return *FStatisticalShaftData;
}

TShaftDataSet::TShaftDataSet(int aDataWindowSize, int aMinimumDataSamplesInWindow)
    : FPowerData(aDataWindowSize, aMinimumDataSamplesInWindow),
      FTorqueData(aDataWindowSize, aMinimumDataSamplesInWindow),
      FSpeedData(aDataWindowSize, aMinimumDataSamplesInWindow) {}

void TShaftDataSet::AddPower(TDateTime aTime, double aValue, bool aIsError) {
  FPowerData.Add(TDataValue(aTime, aValue, aIsError));
}
void TShaftDataSet::AddTorque(TDateTime aTime, double aValue, bool aIsError) {
  FTorqueData.Add(TDataValue(aTime, aValue, aIsError));
}
void TShaftDataSet::AddSpeed(TDateTime aTime, double aValue, bool aIsError) {
  FSpeedData.Add(TDataValue(aTime, aValue, aIsError));
}
void TShaftDataSet::AddPower(TDateTime aTime, double aValue, bool aIsError,
                             std::uint32_t aOrdinal) {
  FPowerData.AddStored(TDataValue(aTime, aValue, aIsError), aOrdinal);
}
void TShaftDataSet::AddTorque(TDateTime aTime, double aValue, bool aIsError,
                              std::uint32_t aOrdinal) {
  FTorqueData.AddStored(TDataValue(aTime, aValue, aIsError), aOrdinal);
}
void TShaftDataSet::AddSpeed(TDateTime aTime, double aValue, bool aIsError,
                             std::uint32_t aOrdinal) {
  FSpeedData.AddStored(TDataValue(aTime, aValue, aIsError), aOrdinal);
}

std::size_t TShaftDataSet::ErrorCount() {
  // Each call builds any of the three statistics not yet built.
  return FPowerData.StatisticalShaftData().ErrorCount() +
         FTorqueData.StatisticalShaftData().ErrorCount() +
         FSpeedData.StatisticalShaftData().ErrorCount();
}

std::size_t TShaftDataSet::SampleCount() {
  return FPowerData.StatisticalShaftData().SampleCount() +
         FTorqueData.StatisticalShaftData().SampleCount() +
         FSpeedData.StatisticalShaftData().SampleCount();
}

}  // namespace rvx
