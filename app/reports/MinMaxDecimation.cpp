/*
 * Reduces a sample series to the first, lowest, highest and last sample of each pixel column. Each
 * sample's time is mapped to a column by ColumnAt. One pass over the samples updates a TColumn
 * record per column, and a second pass emits each column's kept indexes in sorted order with
 * duplicates removed. The range overload does the work; the whole-list overload calls it over [0,
 * Count), and the recording-order variant calls it once per stretch of non-decreasing times and
 * joins the results.
 */
#include "app/reports/MinMaxDecimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rvx {

namespace {

// Marks an index not yet set; a column whose first is still kNone received no sample and is
// skipped on output.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The four kept samples of one column, by their place in the series.
struct TColumn {
  std::uint32_t first = kNone;
  std::uint32_t last = kNone;
  std::uint32_t low = kNone;
  std::uint32_t high = kNone;
  double low_value = 0;
  double high_value = 0;
};

// The column of t, with scale = columns / (x1 - x0).
int ColumnAt(double t, double x0, double scale, int columns) {
  // Example: x0 = 0, x1 = 1 and 300 columns give scale 300; t = 0.5 gives 150, and t = 1 gives
  // 300, which is clamped to 299, so the right edge belongs to the last column.
  const double c = std::floor((t - x0) * scale);
  if (!(c >= 0)) return 0;  // NaN as well
  if (c >= columns) return columns - 1;
  return static_cast<int>(c);
}

}  // namespace

int ColumnOfTime(double t, double x0, double x1, int columns) {
  // No columns, or a zero or negative span, would make the scale meaningless, so every time maps
  // to column 0.
  if (columns <= 0 || !(x1 > x0)) return 0;
  return ColumnAt(t, x0, columns / (x1 - x0), columns);
}

std::vector<TColumnPoint> DecimateMinMax(TDataValueList values, double factor, double x0, double x1,
                                         int columns) {
  return DecimateMinMax(values, factor, x0, x1, columns, 0, values.Count());
}

std::vector<TColumnPoint> DecimateMinMaxInRecordingOrder(TDataValueList values, double factor,
                                                         double x0, double x1, int columns) {
  std::vector<TColumnPoint> points;
  const std::size_t n = values.Count();
  std::size_t from = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    // A stretch ends where a time is less than the one before it, or at the end of the list (i ==
    // n); equal times stay in one stretch. Example: times 1,2,3,2,4 give the stretches [0,3) and
    // [3,5).
    if (i < n && !(values[i].Time() < values[i - 1].Time())) continue;
    const std::vector<TColumnPoint> stretch =
        DecimateMinMax(values, factor, x0, x1, columns, from, i);
    points.insert(points.end(), stretch.begin(), stretch.end());
    from = i;
  }
  return points;
}

std::vector<TColumnPoint> DecimateMinMax(TDataValueList values, double factor, double x0, double x1,
                                         int columns, std::size_t from, std::size_t to) {
  std::vector<TColumnPoint> points;
  // A to past the list is clamped to its size; a from at or beyond that point yields an empty
  // result.
  const std::size_t n = std::min(to, values.Count());
  if (from >= n || columns <= 0) return points;
  std::vector<TColumn> cols(static_cast<std::size_t>(columns));
  const bool spread = x1 > x0;
  const double scale = spread ? columns / (x1 - x0) : 0;
  for (std::size_t i = from; i < n; ++i) {
    const TDataValue& v = values[i];
    const int c = spread ? ColumnAt(v.Time(), x0, scale, columns) : 0;
    TColumn& col = cols[static_cast<std::size_t>(c)];
    const double y = v.Value() * factor;
    // Indexes are held in 32 bits, with the largest value reserved for kNone.
    const auto index = static_cast<std::uint32_t>(i);
    if (col.first == kNone) {
      col.first = col.low = col.high = index;
      col.low_value = col.high_value = y;
    } else if (y < col.low_value) {
      col.low = index;
      col.low_value = y;
    } else if (y > col.high_value) {
      col.high = index;
      col.high_value = y;
    }
    col.last = index;
  }
  points.reserve(static_cast<std::size_t>(columns) * 2);
  for (int c = 0; c < columns; ++c) {
    const TColumn& col = cols[static_cast<std::size_t>(c)];
    if (col.first == kNone) continue;
    // Sorting restores series order; unique merges roles that share a sample. Example: a column
    // with a single sample yields one point, although that sample is first, low, high and last at
    // once.
    std::uint32_t kept[4] = {col.first, col.low, col.high, col.last};
    std::sort(std::begin(kept), std::end(kept));
    const std::uint32_t* end = std::unique(std::begin(kept), std::end(kept));
    for (const std::uint32_t* k = kept; k != end; ++k)
      points.push_back({c, values[*k].Value() * factor, *k});
  }
  return points;
}

}  // namespace rvx
