#include "app/acquisition/StatisticalShaftData.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>

#include "app/util/NormalDistribution.h"

namespace rvx {

TChauvenetCriterion::TChauvenetCriterion(double N) : twice_n_(2 * N) {
  // Bisection between a passing and a failing z until they are neighbours.
  double pass = 0;
  double fail = 64;  // the upper tail is 0 in single precision long before
  assert(PassesByRule(pass, N) && !PassesByRule(fail, N));
  while (true) {
    const double mid = pass + (fail - pass) / 2;
    if (mid <= pass || mid >= fail) break;
    (PassesByRule(mid, N) ? pass : fail) = mid;
  }
  bound_ = pass;
  // Rounding in the rule's steps could only blur the decision within a few
  // units of the last place of the bound; a much wider margin costs nothing.
  near_low_ = bound_ * (1 - 1e-9);
  near_high_ = bound_ * (1 + 1e-9);
}

bool TChauvenetCriterion::PassesByRule(double z, double N) {
  return 2 * N * NormalUpperTail(0, 1, z) >= 0.5;
}

bool TChauvenetCriterion::Passes(double z) const {
  if (z < near_low_) return true;
  if (z > near_high_) return false;
  // Not a number (a sample that is not one) never passes, as by the rule.
  return PassesByRule(z, twice_n_ / 2);
}

namespace {

// ComputeFigures over the values visit gives (visit(f) calls f for each value
// in order): the same operations in the same order, so the same figures to
// the last bit, without the values copied side by side first.
template <typename Visit>
TStatisticalShaftData::TFigures FiguresOf(std::size_t n, const Visit& visit) {
  TStatisticalShaftData::TFigures f;
  if (n == 0) return f;
  long double sum = 0;
  double lo = 0;
  double hi = 0;
  bool first = true;
  visit([&](double v) {
    if (first) {
      lo = hi = v;
      first = false;
    }
    sum += v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  });
  f.Min = lo;
  f.Max = hi;
  // Rounding must not move the mean outside the values, and equal values
  // have exactly their value as mean and no spread at all.
  const long double mean = std::clamp(sum / static_cast<long double>(n),
                                      static_cast<long double>(lo), static_cast<long double>(hi));
  f.Average = lo == hi ? lo : static_cast<double>(mean);
  if (n < 2 || lo == hi) return f;
  // Second pass over the deviations; the first-order term corrects what
  // rounding left in the mean.
  long double s1 = 0;
  long double s2 = 0;
  visit([&](double v) {
    const long double d = v - mean;
    s1 += d;
    s2 += d * d;
  });
  const long double nn = static_cast<long double>(n);
  const long double variance = std::max((s2 - s1 * s1 / nn) / (nn - 1), 0.0L);
  f.StdDev = static_cast<double>(std::sqrt(variance));
  return f;
}

}  // namespace

TStatisticalShaftData::TStatisticalShaftData(TDataValueEntries aRawValues)
    : FRawValues(aRawValues), FEntryCount(aRawValues.Count()) {
  const TDataValueArray& entries = *FRawValues.entries_;
  for (std::size_t i = 0; i < FEntryCount; ++i) {
    const TDataValue& v = entries[i];
    if (v.FIsAbsent) continue;
    if (v.FIsError)
      ++FErrorCount;
    else
      ++FRawGoodCount;
  }
  FRaw = FiguresOf(FRawGoodCount, [&](const auto& take) {
    for (std::size_t i = 0; i < FEntryCount; ++i) {
      const TDataValue& v = entries[i];
      if (!v.FIsAbsent && !v.FIsError) take(v.FValue);
    }
  });
  ApplyChauvenetFilter();
}

TStatisticalShaftData::TFigures TStatisticalShaftData::ComputeFigures(
    std::span<const double> values) {
  return FiguresOf(values.size(), [&](const auto& take) {
    for (double v : values)
      take(v);
  });
}

const TStatisticalShaftData::TValueArray& TStatisticalShaftData::RawGoodValuesArray() const {
  if (!FRawGoodValuesArray) {
    const TDataValueArray& entries = *FRawValues.entries_;
    TValueArray values;
    values.reserve(FRawGoodCount);
    for (std::size_t i = 0; i < FEntryCount; ++i) {
      const TDataValue& v = entries[i];
      if (!v.FIsAbsent && !v.FIsError) values.push_back(v.FValue);
    }
    FRawGoodValuesArray = std::move(values);
  }
  return *FRawGoodValuesArray;
}

const TStatisticalShaftData::TValueArray& TStatisticalShaftData::GoodValuesArray() const {
  if (!FGoodValuesArray) {
    const TDataValueArray& entries = *FRawValues.entries_;
    TValueArray values;
    values.reserve(FGoodValues.size());
    for (std::uint32_t i : FGoodValues)
      values.push_back(entries[i].FValue);
    FGoodValuesArray = std::move(values);
  }
  return *FGoodValuesArray;
}

void TStatisticalShaftData::ApplyChauvenetFilter() {
  FGoodValues.clear();
  FOutlierValues.clear();
  const TDataValueArray& entries = *FRawValues.entries_;
  const double mean = FRaw.Average;
  const double sd = FRaw.StdDev;
  const double n = static_cast<double>(FRawGoodCount);
  // With no spread every sample passes; without samples there is no bound.
  std::optional<TChauvenetCriterion> criterion;
  if (sd != 0 && n >= 1) criterion.emplace(n);
  FGoodValues.reserve(FRawGoodCount);
  for (std::size_t i = 0; i < FEntryCount; ++i) {
    const TDataValue& v = entries[i];
    if (v.FIsAbsent || v.FIsError) continue;
    const bool passes = !criterion || criterion->Passes(std::fabs(v.FValue - mean) / sd);
    // Entry indexes fit: a list holds at most 2^32 entries.
    const auto index = static_cast<std::uint32_t>(i);
    if (passes)
      FGoodValues.push_back(index);
    else
      FOutlierValues.push_back(index);
  }
  FFiltered = FiguresOf(FGoodValues.size(), [&](const auto& take) {
    for (std::uint32_t i : FGoodValues)
      take(entries[i].FValue);
  });
}

}  // namespace rvx
