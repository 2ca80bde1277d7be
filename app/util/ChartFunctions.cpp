#include "app/util/ChartFunctions.h"

#include <cmath>

namespace rvx {

namespace {

// The nearest whole number, halves to the even neighbour, whatever the
// floating-point rounding mode of the moment.
double RoundHalfEven(double x) {
  const double r = std::round(x);  // halves away from zero
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
  return r;
}

constexpr double kSecond = 1.0 / 86400.0;
constexpr double kMinute = 60 * kSecond;
constexpr double kHour = 60 * kMinute;

constexpr double kSmallestStep = 1e-6;
constexpr double kSmallestRange = 1e-9;

// The step the axis of an interval rounds to: 10 below 500, 100 below 4000,
// else 1000.
double WholeStep(double magnitude) {
  return magnitude < 500 ? 10 : magnitude < 4000 ? 100 : 1000;
}

double Offset(int kind, double magnitude) {
  if (kind == 0) return -0.2 * magnitude;
  if (kind == 2) return 0.2 * magnitude;
  return 0;
}

// The largest power of ten up to 10 that 0.6 x interval holds: rounding moves
// an end by up to half a step and the offset takes 0.2 of the interval, so
// 0.3 x interval >= step / 2 keeps the value inside.
double FineStep(double magnitude) {
  double step = 10;
  while (step > kSmallestStep && 0.6 * magnitude < step)
    step /= 10;
  return step;
}

// Whole steps keep their axis wherever they already span the value with
// minimum < maximum; only where they do not (a small MCR in display units,
// such as 24 Tm, rounds both ends onto one step) the axis takes the fine step.
double AxisStep(int kind, double value, double magnitude) {
  const double whole = WholeStep(magnitude);
  const double offset = Offset(kind, magnitude);
  const double top = RoundHalfEven((value + magnitude / 2) / whole) * whole + offset;
  const double bottom = RoundHalfEven((value - magnitude / 2) / whole) * whole + offset;
  if (bottom < top && bottom <= value && value <= top) return whole;
  return FineStep(magnitude);
}

}  // namespace

double AxisMaximum(int kind, bool atLeastRange, double value, double range) {
  // An interval of 0 (an MCR below one display unit) spans nothing; it is
  // taken as 1 in the direction asked for, so the axis still shows its value.
  double magnitude = std::fabs(range);
  const bool none = magnitude < kSmallestRange;
  if (none) {
    magnitude = 1;
    range = std::signbit(range) ? -1.0 : 1.0;
  }
  const double step = none ? FineStep(magnitude) : AxisStep(kind, value, magnitude);
  const double offset = Offset(kind, magnitude);
  double top = RoundHalfEven((range / 2 + value) / step) * step;
  if (atLeastRange) {
    const double whole = RoundHalfEven(range);
    if (whole > top) top = whole;
  }
  return top + offset;
}

double AxisMinimum(int kind, bool notBelowZero, double value, double range) {
  const double bottom = AxisMaximum(kind, false, value, -range);
  return notBelowZero && bottom < 0 ? 0 : bottom;
}

TTimeAxisFormat TimeAxisFormat(double span) {
  // A span taken as stop - start lies a hair off its true length; compare
  // it to the millisecond, as every date-time decodes.
  const double ms = std::round(span * 86400000.0);
  constexpr double kSecondMs = 1000;
  constexpr double kMinuteMs = 60 * kSecondMs;
  constexpr double kHourMs = 60 * kMinuteMs;
  if (ms > 0 && ms <= 30 * kSecondMs) return {"hh:nn:ss", 2 * kSecond};
  if (ms <= 2 * kMinuteMs) return {"hh:nn:ss", 5 * kSecond};
  if (ms <= 10 * kMinuteMs) return {"hh:nn:ss", 15 * kSecond};
  if (ms <= 30 * kMinuteMs) return {"hh:nn", kMinute};
  if (ms <= kHourMs) return {"hh:nn", 5 * kMinute};
  if (ms <= 12 * kHourMs) return {"hh:nn", 15 * kMinute};
  return {"DD.mmm. hh:nn", kHour};
}

}  // namespace rvx
