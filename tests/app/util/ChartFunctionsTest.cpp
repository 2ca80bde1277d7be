#include "app/util/ChartFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <string>

namespace rvx {
namespace {

constexpr double kSecond = 1.0 / 86400;

TEST(ChartFunctionsTest, AxisRangesAroundAValue) {
  struct Row {
    const char* name;
    int kind;
    bool flag;
    double value;
    double range;
    double minimum;
    double maximum;
  };
  const Row rows[] = {
      // Power, MCR 10000 kW: interval 2000, step 100, shifted down by 400.
      {"power mean 8500", 0, true, 8500, 2000, 7100, 9100},
      // At least the interval (2000 - 400), never below 0.
      {"power at 0", 0, true, 0, 2000, 0, 1600},
      // Torque, interval 300 (step 10), shifted up by 60.
      {"torque 450", 2, false, 450, 300, 360, 660},
      // Speed: no shift; (10 + 85) / 10 = 9.5 and 7.5 go to the even 10 and 8.
      {"speed halves to even", 1, false, 85, 20, 80, 100},
      {"speed 87", 1, false, 87, 20, 80, 100},
      // Step 1000 from an interval of 4000; an unknown kind is not shifted.
      {"large interval", 7, false, 20000, 5000, 18000, 22000},
      // The flag of the maximum only matters when the range beats the value.
      {"power flag off", 0, false, 0, 2000, -1400, 600},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_DOUBLE_EQ(AxisMinimum(r.kind, r.flag, r.value, r.range), r.minimum);
    EXPECT_DOUBLE_EQ(AxisMaximum(r.kind, r.flag, r.value, r.range), r.maximum);
  }
}

TEST(ChartFunctionsTest, StepsChangeAt500And4000) {
  // |range| below 500: step 10; below 4000: 100; else 1000.
  EXPECT_DOUBLE_EQ(AxisMaximum(1, false, 1234, 499.9), 1480);
  EXPECT_DOUBLE_EQ(AxisMaximum(1, false, 1234, 500), 1500);
  EXPECT_DOUBLE_EQ(AxisMaximum(1, false, 1234, 3999), 3200);
  EXPECT_DOUBLE_EQ(AxisMaximum(1, false, 1234, 4000), 3000);
}

// The MCR values in display units as the configuration manager gives them:
// factor x stored value, to the nearest whole number, halves to even.
int DisplayMcr(double factor, int stored) {
  const double x = factor * stored;
  const double r = std::round(x);
  return std::fabs(x - std::trunc(x)) == 0.5 ? static_cast<int>(2 * std::round(x / 2))
                                             : static_cast<int>(r);
}

TEST(ChartFunctionsTest, EveryAxisSpansItsDataForSmallAndLargeMcrs) {
  struct Vessel {
    const char* name;
    bool metric;
    int powerKw, speedRpm, torqueKnm;
  };
  // Stored MCRs (kW, rpm, kNm); metric vessels show SHp and Tm.
  const Vessel vessels[] = {
      {"metric 24 Tm torque", true, 1000, 40, 235},
      {"metric 6800 SHp / 100 rpm", true, 5001, 100, 478},
      {"metric large", true, 40000, 80, 4775},
      {"metric torque below one Tm", true, 10, 2000, 4},
      {"SI 10000 kW / 100 rpm", false, 10000, 100, 955},
      {"SI small", false, 50, 1000, 1},
      {"SI slow speed", false, 700, 60, 111},
      {"SI large", false, 60000, 70, 8186},
  };
  for (const Vessel& v : vessels) {
    const int mcr[3] = {DisplayMcr(v.metric ? 1.3596 : 1.0, v.powerKw), v.speedRpm,
                        DisplayMcr(v.metric ? 0.10197 : 1.0, v.torqueKnm)};
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(std::string(v.name) + " kind " + std::to_string(kind) + " MCR " +
                   std::to_string(mcr[kind]));
      const double interval = 0.2 * mcr[kind];
      const bool flag = kind == 0;
      const double top = std::max(1.0, 1.2 * mcr[kind]);
      for (int i = 0; i <= 240; ++i) {
        const double value = top * i / 240;
        // One value (the live graph) and a spread of data (a stored run).
        const double low = value * 0.97, high = value;
        const double minimum = AxisMinimum(kind, flag, low, interval);
        const double maximum = AxisMaximum(kind, flag, high, interval);
        ASSERT_LT(minimum, maximum) << "value " << value;
        ASSERT_LE(minimum, low) << "value " << value;
        ASSERT_GE(maximum, high) << "value " << value;
        ASSERT_LE(AxisMinimum(kind, flag, value, interval), value);
        ASSERT_GE(AxisMaximum(kind, flag, value, interval), value);
      }
    }
  }
}

TEST(ChartFunctionsTest, SmallIntervalsRoundToSmallerSteps) {
  // 24 Tm: interval 4.8, step 1 (10 would put both ends on 20 + 0.96).
  EXPECT_DOUBLE_EQ(AxisMinimum(2, false, 20, 4.8), 18.96);
  EXPECT_DOUBLE_EQ(AxisMaximum(2, false, 20, 4.8), 22.96);
  // Interval 9.8 (49 Tm): still step 1; 16.6 too; from 50/3 on step 10.
  EXPECT_DOUBLE_EQ(AxisMaximum(1, false, 40, 9.8), 45);
  // Interval 16.6 on speed 40: whole steps already hold it (30 .. 50).
  EXPECT_DOUBLE_EQ(AxisMaximum(1, false, 40, 16.6), 50);
  EXPECT_DOUBLE_EQ(AxisMinimum(1, false, 40, 16.6), 30);
  EXPECT_DOUBLE_EQ(AxisMaximum(1, false, 40, 20), 50);
  // Interval 0.4 (MCR 2): step 0.1.
  EXPECT_NEAR(AxisMaximum(1, false, 1.5, 0.4), 1.7, 1e-12);
  EXPECT_NEAR(AxisMinimum(1, false, 1.5, 0.4), 1.3, 1e-12);
  // Interval 0 (MCR below one display unit) counts as 1.
  EXPECT_LT(AxisMinimum(2, false, 0.3, 0), 0.3);
  EXPECT_GT(AxisMaximum(2, false, 0.3, 0), 0.3);
}

// The axis on whole steps alone (10 below an interval of 500, 100 below
// 4000, else 1000), flags left out.
double WholeStepEnd(int kind, double value, double range) {
  const double magnitude = std::fabs(range);
  const double step = magnitude < 500 ? 10 : magnitude < 4000 ? 100 : 1000;
  const double offset = kind == 0 ? -0.2 * magnitude : kind == 2 ? 0.2 * magnitude : 0;
  const double q = (range / 2 + value) / step;
  const double r = std::fabs(q - std::trunc(q)) == 0.5 ? 2 * std::round(q / 2) : std::round(q);
  return r * step + offset;
}

TEST(ChartFunctionsTest, WholeStepsStayWhereverTheyAlreadyHoldTheValue) {
  // Slow-speed engines of 60 to 80 rpm have speed intervals of 12 to 16: the
  // speed axis kept whole steps of 10 and still does; so does torque where
  // whole steps hold the value. Only where they fail does a finer step apply.
  int kept = 0, finer = 0;
  for (const double interval :
       {0.4, 1.0, 4.8, 9.8, 10.0, 12.0, 14.0, 16.0, 16.6, 17.0, 20.0, 300.0, 2000.0, 5000.0}) {
    for (int kind = 0; kind < 3; ++kind) {
      for (int i = 0; i <= 400; ++i) {
        const double value = interval * 8 * i / 400;
        SCOPED_TRACE("kind " + std::to_string(kind) + " interval " + std::to_string(interval) +
                     " value " + std::to_string(value));
        const double top = WholeStepEnd(kind, value, interval);
        const double bottom = WholeStepEnd(kind, value, -interval);
        const double maximum = AxisMaximum(kind, false, value, interval);
        const double minimum = AxisMinimum(kind, false, value, interval);
        if (bottom < top && bottom <= value && value <= top) {
          ++kept;
          ASSERT_DOUBLE_EQ(maximum, top);
          ASSERT_DOUBLE_EQ(minimum, bottom);
        } else {
          ++finer;
          ASSERT_LT(minimum, maximum);
          ASSERT_LE(minimum, value);
          ASSERT_GE(maximum, value);
        }
      }
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(finer, 0);
  // A 70 rpm vessel (interval 14) at 65 rpm: 60 .. 70 as before.
  EXPECT_DOUBLE_EQ(AxisMinimum(1, false, 65, 14), 60);
  EXPECT_DOUBLE_EQ(AxisMaximum(1, false, 65, 14), 70);
}

TEST(ChartFunctionsTest, TimeAxisFormatBySpan) {
  struct Row {
    double span;
    const char* format;
    double increment;
  };
  const Row rows[] = {
      {1 * kSecond, "hh:nn:ss", 2 * kSecond},
      {30 * kSecond, "hh:nn:ss", 2 * kSecond},
      {0, "hh:nn:ss", 5 * kSecond},
      {-1, "hh:nn:ss", 5 * kSecond},
      {31 * kSecond, "hh:nn:ss", 5 * kSecond},
      {120 * kSecond, "hh:nn:ss", 5 * kSecond},
      {300 * kSecond, "hh:nn:ss", 15 * kSecond},
      {600 * kSecond, "hh:nn:ss", 15 * kSecond},
      {601 * kSecond, "hh:nn", 60 * kSecond},
      {1800 * kSecond, "hh:nn", 60 * kSecond},
      {3600 * kSecond, "hh:nn", 300 * kSecond},
      {12 * 3600 * kSecond, "hh:nn", 900 * kSecond},
      {1, "DD.mmm. hh:nn", 3600 * kSecond},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.span * 86400);
    const TTimeAxisFormat f = TimeAxisFormat(r.span);
    EXPECT_EQ(f.DateTimeFormat, r.format);
    EXPECT_DOUBLE_EQ(f.Increment, r.increment);
  }
  // A run's stop - start lies a hair off its length; it still counts as it.
  const double start = 45323.41666666666;
  const double stop = start + 30.0 / 1440;
  EXPECT_NE(stop - start, 30.0 / 1440);
  EXPECT_EQ(TimeAxisFormat(stop - start).DateTimeFormat, "hh:nn");
  EXPECT_DOUBLE_EQ(TimeAxisFormat(stop - start).Increment, 60 * kSecond);
  struct Axis {
    std::string DateTimeFormat;
    double Increment = 0;
  } axis;
  SetTimeAxisFormat(axis, 2.0);
  EXPECT_EQ(axis.DateTimeFormat, "DD.mmm. hh:nn");
  EXPECT_DOUBLE_EQ(axis.Increment, 3600 * kSecond);
}

}  // namespace
}  // namespace rvx
