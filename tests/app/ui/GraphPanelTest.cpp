// The graph panel on the offscreen platform: its sample buffers and their
// reduction to pixel columns against a brute-force model, the time window
// and axis rules under a fake clock, zoom and undo by mouse and button, the
// run markers and the cursor hint, checked on grabbed pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QValueAxis>
#include <QWidget>
#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "app/acquisition/ShaftData.h"
#include "app/ui/GraphPanel.h"
#include "platform/core/Clock.h"
#include "platform/core/DateTime.h"
#include "tests/app/support/InMemoryDisplaySettings.h"
#include "tests/app/support/QtTestApplication.h"

namespace rvx {
namespace {

// TDateTime counts days, so one second is 1/86400 of a day; every time offset in these tests is
// built from these two constants.
constexpr double kSecond = 1.0 / 86400;
constexpr double kMinute = 60 * kSecond;

// ---- pure parts ----

TEST(GraphTimeTest, LabelPatternsBecomeQtFormats) {
  // Each row pairs a label pattern with the Qt format it must become. The rows pin both readings
  // of "mm": after hours it stays minutes ("hh:mm"), while in a date ("dd/mm/yyyy") it becomes the
  // month "MM".
  struct Row {
    const char* pattern;
    const char* qt;
  };
  for (const Row& r :
       {Row{"hh:nn:ss", "hh:mm:ss"}, Row{"hh:nn", "hh:mm"}, Row{"DD.mmm. hh:nn", "dd.MMM. hh:mm"},
        Row{"hh:mm", "hh:mm"}, Row{"dd/mm/yyyy", "dd/MM/yyyy"}}) {
    // Names the failing pattern in the output, since the loop runs every row under one test.
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(QtDateTimeFormat(r.pattern).toStdString(), r.qt);
  }
}

TEST(GraphTimeTest, TickCountFollowsTheIncrementWhileLabelsFit) {
  // span and increment are in days, width in pixels, and ticks is the expected count, which
  // includes both ends of the axis.
  struct Row {
    double span, increment, width;
    int ticks;
  };
  // Worked rows: 5 minutes at 15 s is 20 gaps, so 21 ticks on 2000 px. On 1000 px the step doubles
  // to 30 s, giving 10 gaps and 11 ticks. One day at an hour is 24 gaps (25 ticks) on 2400 px, and
  // 12 gaps (13 ticks) at 2 h on 1200 px. A zero span, or one shorter than the increment, keeps
  // just the two ends.
  const Row rows[] = {
      {5 * kMinute, 15 * kSecond, 2000, 21},  // every 15 s
      {5 * kMinute, 15 * kSecond, 1000, 11},  // every 30 s: 21 would not fit in 12
      {1, 60 * kMinute, 1200, 13},            // every 2 h
      {1, 60 * kMinute, 2400, 25},            // every hour
      {0, 5 * kSecond, 1000, 2},
      {kSecond, 2 * kSecond, 1000, 2},
  };
  for (const Row& r : rows) {
    // Shows the span in seconds in the trace, since the rows hold it in days.
    SCOPED_TRACE(testing::Message() << r.span * 86400 << " s on " << r.width << " px");
    EXPECT_EQ(TimeTickCount(r.span, r.increment, r.width), r.ticks);
  }
}

TEST(GraphTimeTest, LocalDateTimesRoundTripThroughEpochMilliseconds) {
  // A summer date with milliseconds, so the test catches both an hour shift and lost fractions.
  const TDateTime t = platform::EncodeDateTime(2026, 7, 14, 13, 45, 30, 250);
  const std::int64_t ms = DateTimeToMSecs(t);
  // Reading the milliseconds back as local wall-clock time must give the same date and time
  // fields. That shows the conversion works in local time, not UTC.
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
  EXPECT_EQ(local.date(), QDate(2026, 7, 14));
  EXPECT_EQ(local.time(), QTime(13, 45, 30, 250));
  // The way back may differ only by floating-point rounding, at most half a millisecond expressed
  // in days.
  EXPECT_NEAR(MSecsToDateTime(ms), t, 0.5 / 86400000);
}

TEST(GraphBufferTest, PurgeKeepsAPointExactlyAtTheCutoff) {
  TGraphBuffer buffer;
  // 46000.5 is a noon, so whole-day offsets stay exact.
  const TDateTime now = 46000.5;
  buffer.Add(now - 1 - kSecond, 1);
  buffer.Add(now - 1, 2);
  buffer.Add(now, 3);
  // Purging drops only samples strictly older than the cutoff. Of the three points, only the one a
  // second before now - 1 goes, which leaves 2 and 3.
  buffer.PurgeBefore(now - 1);
  ASSERT_EQ(buffer.Count(), 2u);
  EXPECT_EQ(buffer.Front().Value, 2);
}

// The clock set back an hour (a change from summer time): the samples after
// it start a new run; nothing is lost, the order is the recording order,
// and each run is reduced on its own.
TEST(GraphBufferTest, AClockSetBackStartsANewRunAndLosesNothing) {
  TGraphBuffer buffer;
  // The first run covers start .. start + 999 s. The second begins at start - 1 h + 300 s, which
  // is earlier than the last sample already added, so the buffer must open a second run.
  const TDateTime start = 46000.5, hour = 1.0 / 24;
  for (int i = 0; i < 1000; ++i)
    buffer.Add(start + i * kSecond, 1);
  for (int i = 0; i < 1000; ++i)
    buffer.Add(start - hour + 300 * kSecond + i * kSecond, 2);
  EXPECT_EQ(buffer.RunCount(), 2u);
  ASSERT_EQ(buffer.Count(), 2000u);
  // Indexing follows recording order across runs: index 999 is the last of the first run and index
  // 1000 the first of the second, even though the second run's times are earlier.
  EXPECT_EQ(buffer[999].Value, 1);
  EXPECT_EQ(buffer[1000].Value, 2);
  EXPECT_EQ(buffer.Back().Value, 2);
  // A window over both: the first run's points, then the second's.
  const std::vector<TGraphPoint> points = buffer.Reduce(start - hour, start + hour, 200);
  ASSERT_FALSE(points.empty());
  const auto turn =
      std::find_if(points.begin(), points.end(), [](const TGraphPoint& p) { return p.Value == 2; });
  ASSERT_NE(turn, points.end());
  EXPECT_TRUE(std::all_of(points.begin(), turn, [](const TGraphPoint& p) { return p.Value == 1; }));
  EXPECT_TRUE(std::all_of(turn, points.end(), [](const TGraphPoint& p) { return p.Value == 2; }));
  // The window ends with the second run's last sample, at 300 + 999 = 1299 s after start - 1 h.
  EXPECT_EQ(points.back().Time, start - hour + 1299 * kSecond);
  // Purging by time works on every run; an emptied run goes.
  buffer.PurgeBefore(start - hour + 309.5 * kSecond);
  EXPECT_EQ(buffer.Count(), 1990u);
  // A cutoff past every sample of both runs empties them, and the emptied runs are removed.
  buffer.PurgeBefore(start + 2000 * kSecond);
  EXPECT_TRUE(buffer.Empty());
}

// Model: every sample of [x0, x1] by column; the reduction keeps each
// column's first, last, lowest and highest, plus one neighbour each side.
TEST(GraphBufferTest, ReductionKeepsEachColumnsExtremesAgainstAModel) {
  // A fixed seed makes every round reproducible when one fails.
  std::mt19937 random(41);
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(round);
    TGraphBuffer buffer;
    std::vector<TGraphPoint> all;
    TDateTime t = 46000;
    // n may be 0, which covers reducing an empty buffer.
    const int n = std::uniform_int_distribution<int>(0, 6000)(random);
    for (int i = 0; i < n; ++i) {
      // A step of 0 repeats a timestamp, so columns can hold equal times. The model keeps those in
      // insertion order.
      t += std::uniform_int_distribution<int>(0, 3)(random) * 0.1 * kSecond;
      const double v = std::uniform_int_distribution<int>(-50, 50)(random);
      buffer.Add(t, v);
      all.push_back({t, v});
    }
    // Purged at a random place, so blocks are cut at the front.
    if (round % 2 == 1 && !all.empty()) {
      // The cutoff is the time of an existing sample. Samples with that exact time stay in both
      // the buffer and the model, matching the strict "before" of PurgeBefore.
      const TDateTime cutoff = all[all.size() / 3].Time;
      buffer.PurgeBefore(cutoff);
      std::erase_if(all, [&](const TGraphPoint& p) { return p.Time < cutoff; });
      for (int i = 0; i < 100; ++i) {
        t += 0.1 * kSecond;
        const double v = std::uniform_int_distribution<int>(-50, 50)(random);
        buffer.Add(t, v);
        all.push_back({t, v});
      }
    }
    ASSERT_EQ(buffer.Count(), all.size());
    // The window may start up to 10 s before the first possible sample or well after it. Some
    // rounds therefore have no neighbour before the window and some have no samples in it at all.
    const TDateTime x0 = 46000 + std::uniform_real_distribution<double>(-10, 100)(random) * kSecond;
    // A width of zero is possible. scale then becomes 0 and every sample at x0 falls into column
    // 0.
    const TDateTime x1 = x0 + std::uniform_real_distribution<double>(0, 600)(random) * kSecond;
    const int columns = std::uniform_int_distribution<int>(1, 200)(random);
    const std::vector<TGraphPoint> got = buffer.Reduce(x0, x1, columns);

    // Expected: by index.
    std::vector<std::size_t> keep;
    // Maps a time to a column. For example, 100 columns over 50 s is 2 columns per second, so a
    // sample 12.3 s after x0 lands in column floor(24.6) = 24.
    const double scale = x1 > x0 ? columns / (x1 - x0) : 0;
    std::vector<std::vector<std::size_t>> byColumn(static_cast<std::size_t>(columns));
    for (std::size_t i = 0; i < all.size(); ++i) {
      // Samples are in ascending time, so the first sample past x1 ends the scan.
      if (all[i].Time < x0) continue;
      if (all[i].Time > x1) break;
      int c = static_cast<int>(std::floor((all[i].Time - x0) * scale));
      // A sample exactly at x1 computes to column == columns and is clamped into the last column.
      c = std::clamp(c, 0, columns - 1);
      byColumn[static_cast<std::size_t>(c)].push_back(i);
    }
    // all.size() stands for "none". before ends as the last index older than x0, and after as the
    // first index newer than x1.
    std::size_t before = all.size(), after = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].Time < x0) before = i;
      if (all[i].Time > x1 && after == all.size()) after = i;
    }
    // The neighbour outside each edge is kept, so the line enters and leaves the plot instead of
    // stopping at the last sample inside.
    if (before != all.size()) keep.push_back(before);
    for (const auto& col : byColumn) {
      if (col.empty()) continue;
      // The strict comparisons keep the first index among equal values, for both the lowest and
      // the highest.
      std::size_t lo = col.front(), hi = col.front();
      for (std::size_t i : col) {
        if (all[i].Value < all[lo].Value) lo = i;
        if (all[i].Value > all[hi].Value) hi = i;
      }
      // Sorting by index and removing duplicates keeps recording order. A column holding one
      // sample adds it once, not four times.
      std::vector<std::size_t> k = {col.front(), lo, hi, col.back()};
      std::sort(k.begin(), k.end());
      k.erase(std::unique(k.begin(), k.end()), k.end());
      keep.insert(keep.end(), k.begin(), k.end());
    }
    if (after != all.size()) keep.push_back(after);
    // The reduction must match the model exactly: same count, and each kept point's time and value
    // in the same order.
    ASSERT_EQ(got.size(), keep.size());
    for (std::size_t i = 0; i < keep.size(); ++i) {
      EXPECT_EQ(got[i].Time, all[keep[i]].Time) << i;
      EXPECT_EQ(got[i].Value, all[keep[i]].Value) << i;
    }
    // At most four points per column plus the two outside neighbours.
    EXPECT_LE(got.size(), static_cast<std::size_t>(columns) * 4 + 2);
  }
}

// A live window sliding over many samples: the dropped front is given back
// again and again, and the samples left, their order and their reduction stay
// those of a buffer made of them alone, reserved or not.
TEST(GraphBufferTest, ASlidingWindowKeepsItsSamplesWhileTheFrontIsGivenBack) {
  std::mt19937 random(5);
  // Runs once without a reservation and once with 3000 slots, fewer than the 9000 samples the
  // window keeps. The buffer must grow past its reservation without reordering anything.
  for (const bool reserved : {false, true}) {
    SCOPED_TRACE(reserved);
    TGraphBuffer buffer;
    if (reserved) buffer.Reserve(3000);
    std::deque<TGraphPoint> model;
    TDateTime t = 46000;
    // 60,000 samples at 0.1 s steps span 6000 s. Every 700 samples the front older than 900 s is
    // dropped, and the deque model is trimmed the same way.
    for (int i = 1; i <= 60000; ++i) {
      t += 0.1 * kSecond;
      const double v = std::uniform_int_distribution<int>(-500, 500)(random);
      buffer.Add(t, v);
      model.push_back({t, v});
      if (i % 700 == 0) {
        // 900 s at 0.1 s steps is about 9000 samples. Because t is accumulated in floating point,
        // the cutoff may not hit a sample time exactly, but buffer and model use the same strict
        // comparison.
        const TDateTime cutoff = t - 900 * kSecond;  // the last 9,000 samples
        buffer.PurgeBefore(cutoff);
        while (!model.empty() && model.front().Time < cutoff)
          model.pop_front();
        ASSERT_EQ(buffer.Count(), model.size());
        ASSERT_EQ(buffer.Front().Time, model.front().Time);
        ASSERT_EQ(buffer.Back().Time, model.back().Time);
        // Spot-checks every 97th index, which reaches many blocks without comparing all 9000
        // samples on each pass.
        for (std::size_t k = 0; k < model.size(); k += 97) {
          ASSERT_EQ(buffer[k].Time, model[k].Time);
          ASSERT_EQ(buffer[k].Value, model[k].Value);
        }
      }
    }
    // Times only rise here, so no second run may appear.
    EXPECT_EQ(buffer.RunCount(), 1u);
    TGraphBuffer fresh;
    for (const TGraphPoint& p : model)
      fresh.Add(p.Time, p.Value);
    // The reduction of the purged buffer must equal that of a buffer built from the surviving
    // samples alone.
    const std::vector<TGraphPoint> got = buffer.Reduce(model.front().Time, t, 150);
    const std::vector<TGraphPoint> want = fresh.Reduce(model.front().Time, t, 150);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].Time, want[k].Time) << k;
      EXPECT_EQ(got[k].Value, want[k].Value) << k;
    }
  }
}

// ---- the panel ----

void Send(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button,
          Qt::MouseButtons buttons) {
  // The position is local to target and the global one is mapped from it. button is the button
  // that changed and buttons the ones held after the event: a press includes the button, a release
  // leaves it out.
  QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons,
                    Qt::NoModifier);
  // sendEvent delivers at once, so the panel has handled the event when Send returns.
  QApplication::sendEvent(target, &event);
}

// Counts exact RGB matches. The area is clipped to the image, so a column drawn near an edge never
// reads outside the picture.
int CountColour(const QImage& image, const QColor& colour, const QRect& area) {
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      n += QColor(image.pixel(x, y)) == colour;
  return n;
}

// Pixels that read as colour on the light background: smoothed text is
// seldom drawn in its exact colour.
int CountNear(const QImage& image, const QColor& colour, const QRect& area) {
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c(image.pixel(x, y));
      // The sum of the channel distances must stay below 150. For blue (0,0,255), a pixel
      // (60,60,255) counts (sum 120), while (100,100,255) does not (sum 200).
      n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
               std::abs(c.blue() - colour.blue()) <
           150;
    }
  return n;
}

// Builds one panel per test on a fixed fake clock and fake settings. The shaft stub records
// observers but never sends data; readings reach the panel only through Reading.
class GraphPanelTest : public ::testing::Test {
 protected:
  GraphPanelTest() {
    clock_.SetNow(46367.5);       // noon: whole days add exactly
    settings_.power_mcr = 10000;  // interval 2000
    settings_.torque_mcr = 1500;  // interval 300
    settings_.speed_mcr = 100;    // interval 20
    // The window holds the panel at (1, 70), sized 1198 x 328: 1 + 1198 fits in 1200 and 70 + 328
    // fits in 400.
    window_.resize(1200, 400);
  }
  std::shared_ptr<TGraphPanel> Live() {
    // Create registers the panel with shaft_; the set-up test checks that exactly one observer
    // appears.
    auto panel = TGraphPanel::Create(&window_, settings_, shaft_);
    Show(*panel);
    return panel;
  }
  void Show(TGraphPanel& panel) {
    panel.setPosition(1, 70);
    panel.setSize(1198, 328);
    window_.show();
    // Shows the window and runs the event loop a few times, so pending layout and resize events
    // are handled before a test reads geometry or grabs a picture.
    for (int i = 0; i < 3; ++i)
      QApplication::processEvents();
  }
  // One reading's moving averages, at the clock's time, after a step.
  void Reading(TGraphPanel& panel, const double* power, const double* torque, const double* speed,
               int stepMs = 1000) {
    // The clock moves before the reading is stamped, so successive readings get distinct times. A
    // step of 0 stamps at the current time.
    clock_.Advance(static_cast<std::uint64_t>(stepMs));
    const TDateTime now = platform::Now();
    // A null pointer passes an absent average. The values live only for the duration of the call.
    std::unique_ptr<TDataValue> p, t, s;
    if (power) p = std::make_unique<TDataValue>(now, *power, false);
    if (torque) t = std::make_unique<TDataValue>(now, *torque, false);
    if (speed) s = std::make_unique<TDataValue>(now, *speed, false);
    panel.UpdateRunningAverageValues(p.get(), t.get(), s.get());
  }
  static std::pair<double, double> Range(const QValueAxis* axis) {
    return {axis->min(), axis->max()};
  }
  // The bottom axis span in minutes, taken from its epoch milliseconds.
  static double WindowMinutes(const TGraphPanel& panel) {
    return (panel.BottomAxis->max().toMSecsSinceEpoch() -
            panel.BottomAxis->min().toMSecsSinceEpoch()) /
           60000.0;
  }

  // Members are built in declaration order. This comma expression creates the Qt application
  // before window_, a QWidget, is constructed.
  bool app_ = (test::EnsureQtApplication(), true);
  platform::FakeClock clock_;
  // Installs clock_ for the fixture's lifetime, so platform::Now reads the fake time.
  platform::ScopedClock scoped_{clock_};
  QWidget window_;
  // RemoveObserver matches on the raw pointer, so Disconnect has to pass the same object it
  // registered.
  struct NoShaft : IShaftSubject {
    void RegisterObserver(std::shared_ptr<IShaftObserver> o) override { observers.push_back(o); }
    void RemoveObserver(const IShaftObserver* o) override {
      std::erase_if(observers, [&](const auto& x) { return x.get() == o; });
    }
    void NotifyObserversOfValues() override {}
    void NotifyObserversOfCommunication() override {}
    void NotifyObserversOfCheckSumError(const std::string&, const TDataValue*, const TDataValue*,
                                        const TDataValue*) override {}
    void NotifyObserversOfTorqueError(const std::string&, const TDataValue*, const TDataValue*,
                                      const TDataValue*) override {}
    std::vector<std::shared_ptr<IShaftObserver>> observers;
  } shaft_;
  test::InMemoryDisplaySettings settings_;
};

TEST_F(GraphPanelTest, LiveSetUpShowsFifteenMinutesEndingNow) {
  auto panel = Live();
  // Creating the live panel registered it with the shaft stub.
  ASSERT_EQ(shaft_.observers.size(), 1u);
  EXPECT_TRUE(panel->Running);
  EXPECT_FALSE(panel->RunMode);
  EXPECT_EQ(panel->CB_GraphTime->currentText(), "15 minutes");
  // The live window ends exactly at the clock.
  EXPECT_EQ(panel->BottomAxis->max().toMSecsSinceEpoch(), DateTimeToMSecs(platform::Now()));
  EXPECT_NEAR(WindowMinutes(*panel), 15, 1e-6);
  // The top axis, which carries the markers, spans the same time as the bottom axis.
  EXPECT_EQ(panel->TopAxis->min(), panel->BottomAxis->min());
  EXPECT_EQ(panel->TopAxis->max(), panel->BottomAxis->max());
  EXPECT_FALSE(panel->Lbl_UpdateStoppedWarning->isVisible());
  EXPECT_FALSE(panel->Btn_100Percent->isVisible());
  EXPECT_EQ(panel->Chart->locale().language(), QLocale::English);
  // Before any value: 0 .. the interval (0.2 x MCR).
  EXPECT_EQ(Range(panel->PowerAxis), std::make_pair(0.0, 2000.0));
  EXPECT_EQ(Range(panel->SpeedAxis), std::make_pair(0.0, 20.0));
  EXPECT_EQ(Range(panel->TorqueAxis), std::make_pair(0.0, 300.0));
  for (QAbstractAxis* axis : panel->Chart->axes())
    EXPECT_EQ(axis->labelsFont().family(), "Arial");
  // Layout of a live 1198 x 328 panel: 34 below the chart.
  EXPECT_EQ(panel->ChartView->geometry(), QRect(0, 0, 1198, 294));
  // The combo box sits 10 px in from the right edge and is 90 wide: 1198 - 100 = 1098.
  EXPECT_EQ(panel->CB_GraphTime->geometry().topLeft(), QPoint(1198 - 90 - 10, 298));
  EXPECT_EQ(panel->Lbl_GraphTime->geometry().right() + 1 + 5, panel->CB_GraphTime->x());
  // The button's box, 289..315, overlaps the chart's bottom edge at 294.
  EXPECT_EQ(panel->Btn_100Percent->geometry(), QRect(10, 289, 26, 26));
  EXPECT_EQ(panel->Lbl_UpdateStoppedWarning->pos(), QPoint(43, 294));
  // Disconnect must remove the panel's observer from the shaft stub.
  panel->Disconnect();
  EXPECT_TRUE(shaft_.observers.empty());
}

TEST_F(GraphPanelTest, FirstValuesScaleTheirAxes) {
  auto panel = Live();
  const double power = 0, torque = 450, speed = 85;
  Reading(*panel, &power, &torque, &speed);
  // Each axis is pinned to exact ends for its first value. The torque range is 300 wide, one
  // interval, with 450 placed 90 above its bottom.
  EXPECT_EQ(Range(panel->PowerAxis), std::make_pair(0.0, 1600.0));
  EXPECT_EQ(Range(panel->TorqueAxis), std::make_pair(360.0, 660.0));
  EXPECT_EQ(Range(panel->SpeedAxis), std::make_pair(80.0, 100.0));
}

TEST_F(GraphPanelTest, AnAxisMovesOnlyWhenAValueLeavesItsMargin) {
  auto panel = Live();
  struct Step {
    double torque;
    double min, max;
  };
  // Interval 300: the margin is 15 inside each end.
  const Step steps[] = {
      {450, 360, 660},   {375, 360, 660}, {645, 360, 660},  // at the margins: stays
      {645.1, 560, 860},                                    // just past: rescaled
      {574.9, 480, 780},                                    // below 560 + 15
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.torque);
    // Only torque is passed, so the other axes are not involved.
    Reading(*panel, nullptr, &s.torque, nullptr);
    EXPECT_EQ(Range(panel->TorqueAxis), std::make_pair(s.min, s.max));
  }
}

TEST_F(GraphPanelTest, AnAbsentAverageAddsNoPointAndLeavesItsAxis) {
  auto panel = Live();
  const double power = 5000, torque = 450;
  // Steps past the window's slack, so both points are inside it.
  Reading(*panel, &power, &torque, nullptr, 3000);
  const auto speedRange = Range(panel->SpeedAxis);
  const auto torqueRange = Range(panel->TorqueAxis);
  // Only power this time. Torque keeps its single point and speed, never given, has none.
  Reading(*panel, &power, nullptr, nullptr, 3000);
  EXPECT_EQ(panel->PowerBuffer.Count(), 2u);
  EXPECT_EQ(panel->TorqueBuffer.Count(), 1u);
  EXPECT_EQ(panel->SpeedBuffer.Count(), 0u);
  EXPECT_EQ(Range(panel->SpeedAxis), speedRange);
  EXPECT_EQ(Range(panel->TorqueAxis), torqueRange);
  // After Refresh each series holds exactly its buffer's points; nothing is invented for the
  // missing averages.
  panel->Refresh();
  EXPECT_EQ(panel->Power->count(), 2);
  EXPECT_EQ(panel->Torque->count(), 1);
  EXPECT_EQ(panel->Speed->count(), 0);
}

TEST_F(GraphPanelTest, TimeScalesGiveTheirWindowAndLabels) {
  auto panel = Live();
  struct Row {
    int item;
    const char* text;
    double minutes;
    const char* format;
    const char* qt;
    double incrementSeconds;
  };
  const Row rows[] = {{5, "24 hours", 1440, "DD.mmm. hh:nn", "dd.MMM. hh:mm", 3600},
                      {0, "5 minutes", 5, "hh:nn:ss", "hh:mm:ss", 15},
                      {2, "1 hour", 60, "hh:nn", "hh:mm", 300}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Sets the index and emits activated, as a user's pick would. Setting the index alone is not
    // what these checks rely on.
    panel->CB_GraphTime->setCurrentIndex(r.item);
    emit panel->CB_GraphTime->activated(r.item);
    EXPECT_EQ(panel->CB_GraphTime->currentText(), r.text);
    EXPECT_NEAR(WindowMinutes(*panel), r.minutes, 1e-6);
    EXPECT_EQ(panel->BottomAxis->max().toMSecsSinceEpoch(), DateTimeToMSecs(platform::Now()));
    EXPECT_EQ(panel->TimeAxisFormat, r.format);
    EXPECT_EQ(panel->BottomAxis->format().toStdString(), r.qt);
    // The increment is held in days; multiplying by 86400 gives seconds.
    EXPECT_NEAR(panel->TimeAxisIncrement * 86400, r.incrementSeconds, 1e-6);
    EXPECT_GE(panel->BottomAxis->tickCount(), 2);
  }
  // English month names in the one-day labels, whatever the user's locale.
  panel->GraphTimeChange(5);
  // A German default locale would give German month names if the chart followed the default. The
  // chart's own locale must still yield "Mar".
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QString label = panel->Chart->locale().toString(QDateTime(QDate(2026, 3, 2), QTime(7, 5)),
                                                        panel->BottomAxis->format());
  // Restores the default locale, so later tests are not formatted in German.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(label.toStdString(), "02.Mar. 07:05");
}

TEST_F(GraphPanelTest, TheWindowMovesOnlyPastThreeThousandthsOfItsWidth) {
  // 0.3 % of 900 s is 2.7 s, i.e. 2700 ms.
  auto panel = Live();  // 15 minutes: 2.7 s of slack
  const qint64 end = panel->BottomAxis->max().toMSecsSinceEpoch();
  const double power = 5000;
  // 2699 ms is still inside the slack, so the window end stays where it was.
  Reading(*panel, &power, nullptr, nullptr, 2699);
  EXPECT_EQ(panel->BottomAxis->max().toMSecsSinceEpoch(), end);
  // Two more milliseconds make 2701 ms, past the slack. The window jumps to end at the clock and
  // keeps its 15-minute width.
  Reading(*panel, &power, nullptr, nullptr, 2);
  EXPECT_EQ(panel->BottomAxis->max().toMSecsSinceEpoch(), end + 2701);
  EXPECT_NEAR(WindowMinutes(*panel), 15, 1e-6);
}

TEST_F(GraphPanelTest, APointExactlyOneDayOldStaysAndAnOlderOneGoes) {
  auto panel = Live();
  // Adds the points directly to the buffer, without the panel's reading path.
  const TDateTime start = platform::Now();
  panel->PowerBuffer.Add(start - kSecond, 1);
  panel->PowerBuffer.Add(start, 2);
  panel->addStart(start - kSecond, "Run 1");
  // Exactly one day later.
  clock_.SetNow(start + 1);
  const double power = 5000;
  // A step of 0 stamps the reading at start + 1 day, so the purge cutoff is exactly start. The
  // sample a second older goes; the one at start stays and is joined by the new reading, making 2.
  Reading(*panel, &power, nullptr, nullptr, 0);
  ASSERT_EQ(panel->PowerBuffer.Count(), 2u);
  EXPECT_EQ(panel->PowerBuffer.Front().Value, 2);
  EXPECT_TRUE(panel->Markers.empty()) << "the marker is older than a day";
}

TEST_F(GraphPanelTest, LinesAndMarkersAppearInTheGrab) {
  auto panel = Live();
  const double torque = 450;
  for (int i = 0; i < 120; ++i) {
    // Power cycles through seven levels 50 apart, so the line has steps instead of lying flat.
    const double power = 5000 + (i % 7) * 50;
    Reading(*panel, &power, &torque, nullptr);
  }
  panel->addStart(platform::Now() - 5 * kMinute, "Run 1");
  panel->Refresh();
  QApplication::processEvents();
  const QImage picture = panel->ChartView->grab().toImage();
  const QRect plot = panel->Chart->plotArea().toRect();
  EXPECT_GT(CountColour(picture, QColor(0, 0, 255), plot), 50) << "power line";
  EXPECT_GT(CountColour(picture, QColor(128, 0, 0), plot), 50) << "torque line";
  // The marker is mapped through its own line series, which is attached to the top axis, not the
  // power axis.
  const QPointF marker = panel->Chart->mapToPosition(
      QPointF(panel->Markers[0].Line->at(0).x(), 0.5), panel->Markers[0].Line);
  // A 5-pixel column centred on the marker allows for rounding of its x position.
  const QRect column(static_cast<int>(marker.x()) - 2, plot.top(), 5, plot.height());
  EXPECT_GT(CountColour(picture, QColor(0, 128, 0), column), plot.height() / 2) << "start line";
  // Its text sits above the plot, over its line.
  const QRectF text = panel->Markers[0].Text->sceneBoundingRect();
  EXPECT_EQ(panel->Markers[0].Text->text(), "Run 1 start");
  EXPECT_TRUE(panel->Markers[0].Text->isVisible());
  EXPECT_LE(text.bottom(), plot.top());
  // The text is centred over the line to within 1.5 px.
  EXPECT_NEAR(text.center().x(), marker.x(), 1.5);
  EXPECT_GT(CountColour(picture, QColor(0, 128, 0), text.toRect()), 5) << "start text";
}

// Live readings across the clock set back an hour: every reading is kept,
// the window follows the clock back at once and the new line shows.
TEST_F(GraphPanelTest, ReadingsAcrossAClockSetBackStayInSight) {
  auto panel = Live();
  const double torque = 450;
  for (int i = 0; i < 60; ++i) {
    const double power = 5000;
    Reading(*panel, &power, &torque, nullptr);
  }
  // Sets the clock back one hour. The next 120 readings, a second apart, fall within the first
  // run's time range but start a new run.
  clock_.SetNow(platform::Now() - 1.0 / 24);
  for (int i = 0; i < 120; ++i) {
    const double power = 6000;
    Reading(*panel, &power, &torque, nullptr);
  }
  // 60 + 120: nothing from the first run is dropped.
  EXPECT_EQ(panel->PowerBuffer.Count(), 180u);
  EXPECT_EQ(panel->PowerBuffer.RunCount(), 2u);
  // The window ends at the clock, give or take its 0.3 % margin.
  const std::int64_t now = DateTimeToMSecs(platform::Now());
  // The window may end up to 3000 ms before the clock, a little more than the 2.7 s slack, but
  // never after it.
  EXPECT_LE(panel->BottomAxis->max().toMSecsSinceEpoch(), now);
  EXPECT_GE(panel->BottomAxis->max().toMSecsSinceEpoch(), now - 3000);
  panel->Refresh();
  QApplication::processEvents();
  const QImage picture = panel->ChartView->grab().toImage();
  const QRect plot = panel->Chart->plotArea().toRect();
  EXPECT_GT(CountColour(picture, QColor(0, 0, 255), plot), 50) << "power line after the step";
  ASSERT_GT(panel->Power->count(), 0);
  // The series ends with the second run's value, so the newer run is drawn last.
  EXPECT_EQ(panel->Power->at(panel->Power->count() - 1).y(), 6000);
}

// A Metric vessel with a small torque MCR (24 Tm, interval 4.8): all three
// curves show, live and for a stored run, each inside its own axis.
TEST_F(GraphPanelTest, ASmallTorqueMcrStillShowsAllThreeCurves) {
  // Metric units with conversion factors. A torque MCR of 24 gives an interval of 4.8, per the
  // comment above.
  settings_.units = "Metric";
  settings_.power_unit = "SHp";
  settings_.torque_unit = "Tm";
  settings_.power_factor = 1.3596;
  settings_.torque_factor = 0.10197;
  settings_.power_mcr = 1360;
  settings_.speed_mcr = 40;
  settings_.torque_mcr = 24;
  // Shared checks for the live and the stored panel: every axis has a positive span, the torque
  // axis covers the readings after conversion, and all three colours appear in the plot.
  const auto threeCurves = [](TGraphPanel& panel, const char* mode) {
    SCOPED_TRACE(mode);
    panel.Refresh();
    QApplication::processEvents();
    for (QValueAxis* axis : {panel.PowerAxis, panel.SpeedAxis, panel.TorqueAxis})
      EXPECT_LT(axis->min(), axis->max());
    // The readings are 200..204 before conversion. Multiplied by the torque factor they are about
    // 20.4..20.8, and the axis must reach below and above that.
    EXPECT_LT(panel.TorqueAxis->min(), 200 * 0.10197);
    EXPECT_GT(panel.TorqueAxis->max(), 205 * 0.10197);
    const QImage picture = panel.ChartView->grab().toImage();
    const QRect plot = panel.Chart->plotArea().toRect();
    EXPECT_GT(CountColour(picture, QColor(0, 0, 255), plot), 50) << "power line";
    EXPECT_GT(CountColour(picture, QColor(0, 128, 0), plot), 50) << "speed line";
    EXPECT_GT(CountColour(picture, QColor(128, 0, 0), plot), 50) << "torque line";
  };
  {
    auto panel = Live();
    for (int i = 0; i < 120; ++i) {
      // Small cyclic variations give each line some height.
      const double power = 800 + (i % 7), speed = 35 + (i % 3) * 0.1, torque = 200 + (i % 5);
      Reading(*panel, &power, &torque, &speed);
    }
    threeCurves(*panel, "live");
    // Disconnects the live panel before the block ends, so only the stored panel follows.
    panel->Disconnect();
  }
  TShaftDataSet run(5, 5);
  const TDateTime start = platform::EncodeDateTime(2026, 12, 10, 9, 0, 0, 0);
  for (int i = 0; i < 600; ++i) {
    run.AddPower(start + i * kSecond, 800 + (i % 7), false);
    run.AddSpeed(start + i * kSecond, 35 + (i % 3) * 0.1, false);
    run.AddTorque(start + i * kSecond, 200 + (i % 5), false);
  }
  // A panel built from a stored run shows that run and takes no clock; the stored-run tests check
  // this.
  TGraphPanel stored(&window_, settings_, run);
  Show(stored);
  threeCurves(stored, "stored run");
}

// A slow-speed engine of 70 rpm (speed interval 14): whole steps of 10 hold
// its speed, so its axis stays on them as it always was (60 .. 70), and the
// line shows.
TEST_F(GraphPanelTest, ASlowSpeedAxisKeepsItsWholeSteps) {
  settings_.speed_mcr = 70;
  auto panel = Live();
  for (int i = 0; i < 60; ++i) {
    // Speed cycles through 65, 65.5 and 66, inside 60..70.
    const double speed = 65 + (i % 3) * 0.5;
    Reading(*panel, nullptr, nullptr, &speed);
  }
  // The 60..70 range is only 10 wide, narrower than the interval of 14, and it is asserted
  // exactly.
  EXPECT_EQ(Range(panel->SpeedAxis), std::make_pair(60.0, 70.0));
  panel->Refresh();
  QApplication::processEvents();
  const QImage picture = panel->ChartView->grab().toImage();
  EXPECT_GT(CountColour(picture, QColor(0, 128, 0), panel->Chart->plotArea().toRect()), 50)
      << "speed line";
  panel->Disconnect();
}

TEST_F(GraphPanelTest, ARestartMarkerReplacesTheOldStartMarker) {
  auto panel = Live();
  const TDateTime now = platform::Now();
  // Run 1 starts at -10 min and stops at -8. Run 2 starts at -6, that start is removed, and Run 2
  // starts again at -4.
  panel->addStart(now - 10 * kMinute, "Run 1");
  panel->addStop(now - 8 * kMinute, "Run 1");
  panel->addStart(now - 6 * kMinute, "Run 2");
  panel->deleteLastStart();
  panel->addStart(now - 4 * kMinute, "Run 2");
  // The deleted start leaves three markers: Run 1 start, Run 1 stop and Run 2's second start.
  ASSERT_EQ(panel->Markers.size(), 3u);
  EXPECT_EQ(panel->Markers[2].Time, now - 4 * kMinute);
  EXPECT_EQ(panel->Markers[2].Text->text(), "Run 2 start");
  EXPECT_EQ(panel->Markers[1].Text->text(), "Run 1 stop");
  // Three data series plus one line series per marker.
  EXPECT_EQ(panel->Chart->series().size(), 3 + 3);
  panel->Refresh();
  QApplication::processEvents();
  const QImage picture = panel->ChartView->grab().toImage();
  const QRect plot = panel->Chart->plotArea().toRect();
  // Maps a time through the first marker's line so that x comes from the top axis.
  auto columnAt = [&](TDateTime t) {
    const QPointF p = panel->Chart->mapToPosition(
        QPointF(static_cast<double>(DateTimeToMSecs(t)), 0.5), panel->Markers[0].Line);
    return QRect(static_cast<int>(p.x()) - 2, plot.top(), 5, plot.height());
  };
  // No green at -6 min: the removed start leaves no line behind. The stop at -8 min is drawn red.
  EXPECT_EQ(CountColour(picture, QColor(0, 128, 0), columnAt(now - 6 * kMinute)), 0);
  EXPECT_GT(CountColour(picture, QColor(0, 128, 0), columnAt(now - 4 * kMinute)), 100);
  EXPECT_GT(CountColour(picture, QColor(255, 0, 0), columnAt(now - 8 * kMinute)), 100);
}

TEST_F(GraphPanelTest, DragZoomHoldsTheWindowUntilTheHundredPercentButton) {
  auto panel = Live();
  const double power = 5000, torque = 450, speed = 85;
  for (int i = 0; i < 60; ++i)
    Reading(*panel, &power, &torque, &speed);
  const QRectF plot = panel->Chart->plotArea();
  QWidget* viewport = panel->ChartView->viewport();
  // The press is 100 px in from the plot's left and the release 400 px in, 20 px inside top and
  // bottom, giving a 300 px wide rubber band.
  const QPoint from = plot.topLeft().toPoint() + QPoint(100, 20);
  const QPoint to = plot.bottomLeft().toPoint() + QPoint(400, -20);
  const auto before = panel->BottomAxis->max();
  // Press, two moves and a release, all with the left button, as a real drag.
  Send(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  Send(viewport, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  Send(viewport, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  Send(viewport, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(panel->Running);
  EXPECT_TRUE(panel->Lbl_UpdateStoppedWarning->isVisible());
  EXPECT_TRUE(panel->Btn_100Percent->isVisible());
  EXPECT_LT(panel->BottomAxis->max(), before) << "zoomed into the window";
  EXPECT_LT(WindowMinutes(*panel), 15);
  // The marker axis keeps its 0..1 range through the zoom.
  EXPECT_EQ(Range(panel->StartStopAxis), std::make_pair(0.0, 1.0));
  const auto zoomedMin = panel->BottomAxis->min(), zoomedMax = panel->BottomAxis->max();
  // The labels keep the time scale's format and spacing over the zoomed span.
  EXPECT_EQ(panel->TimeAxisFormat, "hh:nn");
  EXPECT_EQ(panel->BottomAxis->format(), "hh:mm");
  // The tick count comes from the same rule, with the 15-minute scale's one-minute increment
  // applied to the zoomed span.
  EXPECT_EQ(panel->BottomAxis->tickCount(), TimeTickCount(WindowMinutes(*panel) * kMinute, kMinute,
                                                          panel->Chart->plotArea().width()));

  // Readings keep arriving, for longer than the window; the view stays.
  for (int i = 0; i < 30; ++i)
    Reading(*panel, &power, &torque, &speed, 60000);
  EXPECT_EQ(panel->PowerBuffer.Count(), 90u);
  EXPECT_EQ(panel->BottomAxis->min(), zoomedMin);
  EXPECT_EQ(panel->BottomAxis->max(), zoomedMax);

  // A real click goes through the button's signal.
  QTest::mouseClick(panel->Btn_100Percent, Qt::LeftButton);
  EXPECT_TRUE(panel->Running);
  EXPECT_FALSE(panel->Lbl_UpdateStoppedWarning->isVisible());
  EXPECT_FALSE(panel->Btn_100Percent->isVisible());
  EXPECT_EQ(panel->BottomAxis->max().toMSecsSinceEpoch(), DateTimeToMSecs(platform::Now()));
  EXPECT_NEAR(WindowMinutes(*panel), 15, 1e-6);
  // With readings of 5000 the power axis returns to 3600..5600.
  EXPECT_EQ(Range(panel->PowerAxis), std::make_pair(3600.0, 5600.0));
  EXPECT_EQ(panel->TimeAxisFormat, "hh:nn");
}

// Markers hang on the top axis: it must follow a zoom even while it holds
// no marker, or one added later sits at the wrong time.
TEST_F(GraphPanelTest, AMarkerAddedWhileZoomedSitsAtItsTime) {
  auto panel = Live();
  const double power = 5000;
  for (int i = 0; i < 60; ++i)
    Reading(*panel, &power, nullptr, nullptr);
  const QRectF plot = panel->Chart->plotArea();
  // One marker from before the zoom, inside the rectangle drawn below.
  const TDateTime before = MSecsToDateTime(panel->BottomAxis->min().toMSecsSinceEpoch() +
                                           (panel->BottomAxis->max().toMSecsSinceEpoch() -
                                            panel->BottomAxis->min().toMSecsSinceEpoch()) *
                                               45 / 100);
  // A stop is added before zooming, so the top axis already holds a marker when the drag starts.
  panel->addStop(before, "Run 0");
  QWidget* viewport = panel->ChartView->viewport();
  // The drag runs from 300 to 700 px along the plot.
  const QPoint from = plot.topLeft().toPoint() + QPoint(300, 20);
  const QPoint to = plot.bottomLeft().toPoint() + QPoint(700, -20);
  Send(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  Send(viewport, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  Send(viewport, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  ASSERT_FALSE(panel->Running);
  // The top axis must follow the zoom, exactly equal to the bottom axis.
  EXPECT_EQ(panel->TopAxis->min(), panel->BottomAxis->min());
  EXPECT_EQ(panel->TopAxis->max(), panel->BottomAxis->max());
  const std::int64_t ms0 = panel->BottomAxis->min().toMSecsSinceEpoch();
  const std::int64_t ms1 = panel->BottomAxis->max().toMSecsSinceEpoch();
  // The midpoint of the zoomed window.
  const TDateTime at = MSecsToDateTime(ms0 + (ms1 - ms0) / 2);
  panel->addStart(at, "Run 1");
  panel->Refresh();
  QApplication::processEvents();
  const QImage picture = panel->ChartView->grab().toImage();
  const QRect area = panel->Chart->plotArea().toRect();
  // Mapping through the power series uses the bottom axis. Since both axes are equal, the marker
  // line must sit at the same x.
  const double x =
      panel->Chart
          ->mapToPosition(QPointF(static_cast<double>(DateTimeToMSecs(at)), 0), panel->Power)
          .x();
  const QRect column(static_cast<int>(x) - 2, area.top(), 5, area.height());
  EXPECT_GT(CountColour(picture, QColor(0, 128, 0), column), area.height() / 2);
  const double xBefore =
      panel->Chart
          ->mapToPosition(QPointF(static_cast<double>(DateTimeToMSecs(before)), 0), panel->Power)
          .x();
  ASSERT_GT(xBefore, area.left());
  ASSERT_LT(xBefore, area.right());
  EXPECT_GT(CountColour(picture, QColor(255, 0, 0),
                        QRect(static_cast<int>(xBefore) - 2, area.top(), 5, area.height())),
            area.height() / 2);
  // Panning moves both axes alike.
  panel->ChartView->chart()->scroll(-50, 0);
  EXPECT_EQ(panel->TopAxis->min(), panel->BottomAxis->min());
  EXPECT_EQ(panel->TopAxis->max(), panel->BottomAxis->max());
}

// A restart removes the start marker of the running run; when the latest
// marker is a stop, the run it belongs to has ended and every marker stays.
TEST_F(GraphPanelTest, DeleteLastStartLeavesAStoppedRunsMarkers) {
  auto panel = Live();
  const TDateTime now = platform::Now();
  panel->addStart(now - 10 * kMinute, "Run 1");
  panel->addStop(now - 8 * kMinute, "Run 1");
  // The last marker is a stop, so deleteLastStart removes nothing.
  panel->deleteLastStart();
  ASSERT_EQ(panel->Markers.size(), 2u);
  EXPECT_EQ(panel->Markers[0].Text->text(), "Run 1 start");
  EXPECT_EQ(panel->Markers[1].Text->text(), "Run 1 stop");
  panel->Refresh();
  QApplication::processEvents();
  const QImage picture = panel->ChartView->grab().toImage();
  const QRect plot = panel->Chart->plotArea().toRect();
  const double x =
      panel->Chart
          ->mapToPosition(QPointF(static_cast<double>(DateTimeToMSecs(now - 10 * kMinute)), 0),
                          panel->Power)
          .x();
  EXPECT_GT(CountColour(picture, QColor(0, 128, 0),
                        QRect(static_cast<int>(x) - 2, plot.top(), 5, plot.height())),
            plot.height() / 2);
}

TEST_F(GraphPanelTest, TheHundredPercentButtonShowsAPicture) {
  auto panel = Live();
  // Called directly; the comment says it shows the button without a scroll gesture.
  panel->ChartScroll();  // shows the button
  QApplication::processEvents();
  ASSERT_TRUE(panel->Btn_100Percent->isVisible());
  // The button carries only an icon, no text.
  EXPECT_TRUE(panel->Btn_100Percent->text().isEmpty());
  EXPECT_FALSE(panel->Btn_100Percent->icon().isNull());
  EXPECT_EQ(panel->Btn_100Percent->size(), QSize(26, 26));
  const QImage picture = panel->Btn_100Percent->grab().toImage();
  // The magnifier's rim.
  EXPECT_GT(CountColour(picture, QColor(0, 0, 128), picture.rect()), 12);
}

// Each unit stands level above the top end of its axis, in the axis's
// colour, with small-dot grid lines across the plot.
TEST_F(GraphPanelTest, AxisTitlesStandLevelAtTheTopOfTheirAxes) {
  auto panel = Live();
  const double power = 5000, torque = 450, speed = 85;
  Reading(*panel, &power, &torque, &speed);
  panel->Refresh();
  QApplication::processEvents();
  const QImage picture = panel->ChartView->grab().toImage();
  const QRectF plot = panel->Chart->plotArea();
  struct Row {
    const char* text;
    QColor colour;
  };
  // One title per axis, in order: power, speed, torque, each with its line's colour.
  const Row rows[] = {
      {"kW", QColor(0, 0, 255)}, {"rpm", QColor(0, 128, 0)}, {"kNm", QColor(128, 0, 0)}};
  ASSERT_EQ(panel->AxisTitles.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i].text);
    const QGraphicsSimpleTextItem* title = panel->AxisTitles[i];
    EXPECT_EQ(title->text(), rows[i].text);
    EXPECT_EQ(title->font().family(), "Arial");
    EXPECT_EQ(title->font().pointSize(), 9);
    // Not rotated: the title is level.
    EXPECT_EQ(title->rotation(), 0);
    const QRect box = title->sceneBoundingRect().toRect();
    EXPECT_LE(box.bottom(), plot.top());
    EXPECT_GT(box.width(), box.height()) << "level, not along the axis";
    // CountNear is used because smoothed text rarely hits the exact colour.
    EXPECT_GT(CountNear(picture, rows[i].colour, box), 3);
  }
  // The power title is centred on the plot's left edge and the torque title on its right edge,
  // within a pixel.
  EXPECT_NEAR(panel->AxisTitles[0]->sceneBoundingRect().center().x(), plot.left(), 1);
  EXPECT_NEAR(panel->AxisTitles[2]->sceneBoundingRect().center().x(), plot.right(), 1);
  // Speed: beyond torque's labels, on the chart.
  EXPECT_GT(panel->AxisTitles[1]->sceneBoundingRect().center().x(), plot.right() + 20);
  EXPECT_LE(panel->AxisTitles[1]->sceneBoundingRect().right(), picture.width());
  // Beside the axes, halfway down, no turned title.
  const int middle = static_cast<int>(plot.center().y());
  // A 14-pixel strip at the left, 60 px tall around the plot's middle, must hold no blue, so there
  // is no rotated power title there.
  EXPECT_EQ(CountNear(picture, QColor(0, 0, 255), QRect(0, middle - 30, 14, 60)), 0);
  for (QValueAxis* axis : {panel->PowerAxis, panel->SpeedAxis, panel->TorqueAxis})
    EXPECT_FALSE(axis->isTitleVisible());
  // A grid line of small dots: every other pixel along a row.
  const int y = static_cast<int>(panel->Chart->mapToPosition(QPointF(0, 5000), panel->Power).y());
  const QColor grid(128, 128, 128);
  int dots = 0, neighbours = 0;
  // Skips 5 px at each end to stay clear of the axis lines.
  for (int x = static_cast<int>(plot.left()) + 5; x < static_cast<int>(plot.right()) - 5; ++x)
    if (QColor(picture.pixel(x, y)) == grid) {
      ++dots;
      // A grey pixel with a grey right neighbour is a solid run. In a dotted line the pixels
      // alternate.
      neighbours += QColor(picture.pixel(x + 1, y)) == grid;
    }
  EXPECT_GT(dots, plot.width() / 4);
  // Only where a time grid line crosses.
  EXPECT_LT(neighbours, dots / 10);
}

TEST_F(GraphPanelTest, CursorHintShowsTimeAndTheThreeValuesThenHides) {
  auto panel = Live();
  const double power = 5000, torque = 450, speed = 85;
  Reading(*panel, &power, &torque, &speed);
  // The middle of the plot, where each value reads as the middle of its axis.
  const QPoint at = panel->Chart->plotArea().center().toPoint();
  Send(panel->ChartView->viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  ASSERT_TRUE(panel->ChartHint->isVisible());
  const QString text = panel->ChartHint->text();
  // Expects "hh:mm (power, speed, torque)" with whole numbers.
  const auto match = QRegularExpression(R"(^\d\d:\d\d \((\d+), (\d+), (\d+)\)$)").match(text);
  ASSERT_TRUE(match.hasMatch()) << text.toStdString();
  // The middle of each axis: power 3600..5600, speed 80..100, torque 360..660.
  EXPECT_NEAR(match.captured(1).toDouble(), 4600, 20);
  EXPECT_NEAR(match.captured(2).toDouble(), 90, 1);
  EXPECT_NEAR(match.captured(3).toDouble(), 510, 3);
  // The hint's bottom edge sits 5 px above the cursor, and its left edge 5 px to the right of it.
  EXPECT_EQ(panel->ChartHint->geometry().bottom() + 1 + 5, at.y());
  EXPECT_EQ(panel->ChartHint->x(), at.x() + 5);
  EXPECT_TRUE(panel->HintTimer->isActive());
  // Calls the timer handler directly instead of waiting, so the test needs no real time.
  panel->HintTimerTimer();
  EXPECT_FALSE(panel->ChartHint->isVisible());
  // Anywhere on the chart, beyond the plot too.
  Send(panel->ChartView->viewport(), QEvent::MouseMove, QPoint(3, 30), Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(panel->ChartHint->isVisible());
  EXPECT_EQ(panel->ChartHint->x(), 8);
}

TEST_F(GraphPanelTest, StoredRunShowsItsKeptSamplesOnce) {
  TShaftDataSet run(5, 5);
  const TDateTime start = platform::EncodeDateTime(2026, 12, 10, 9, 0, 0, 0);
  for (int i = 0; i < 600; ++i) {
    // Power and speed only, 600 samples a second apart. Power cycles 4000..4009.
    run.AddPower(start + i * kSecond, 4000 + (i % 10), false);
    run.AddSpeed(start + i * kSecond, 80, false);
  }
  TGraphPanel panel(&window_, settings_, run);
  Show(panel);
  EXPECT_TRUE(panel.RunMode);
  EXPECT_TRUE(panel.CB_GraphTime->isHidden());
  EXPECT_TRUE(panel.Lbl_GraphTime->isHidden());
  EXPECT_EQ(panel.Lbl_UpdateStoppedWarning->text(), "The chart is zoomed.");
  // 308 high: the stored run has no time-scale row, unlike the live panel's 294.
  EXPECT_EQ(panel.ChartView->geometry(), QRect(0, 0, 1198, 308));
  EXPECT_EQ(panel.BottomAxis->min().toMSecsSinceEpoch(), DateTimeToMSecs(start));
  // The axis spans exactly the run's first to last sample, with no slack.
  EXPECT_EQ(panel.BottomAxis->max().toMSecsSinceEpoch(), DateTimeToMSecs(start + 599 * kSecond));
  // 599 s, 9 min 59 s, takes the seconds format.
  EXPECT_EQ(panel.TimeAxisFormat, "hh:nn:ss");  // 9 min 59 s
  // Labels every 15 s would not fit; every whole multiple that does.
  EXPECT_EQ(panel.BottomAxis->tickCount(),
            TimeTickCount(599 * kSecond, 15 * kSecond, panel.Chart->plotArea().width()));
  EXPECT_GT(panel.BottomAxis->tickCount(), 8) << "as wide as the shaft panel, not as at set-up";
  EXPECT_EQ(Range(panel.PowerAxis), std::make_pair(2600.0, 4600.0));
  EXPECT_EQ(Range(panel.SpeedAxis), std::make_pair(70.0, 90.0));
  // No torque was recorded, so torque keeps the default 0 .. interval range.
  EXPECT_EQ(Range(panel.TorqueAxis), std::make_pair(0.0, 300.0)) << "no kept torque";
  EXPECT_EQ(panel.PowerBuffer.Count(), 600u);
  EXPECT_GT(panel.Power->count(), 0);
  // The clock does not move a stored run.
  clock_.Advance(3600 * 1000);
  const double power = 4000;
  panel.UpdateRunningAverageValues(
      std::make_unique<TDataValue>(platform::Now(), power, false).get(), nullptr, nullptr);
  EXPECT_EQ(panel.BottomAxis->max().toMSecsSinceEpoch(), DateTimeToMSecs(start + 599 * kSecond));
}

// The 100 % button of a stored run shows the whole run again.
TEST_F(GraphPanelTest, StoredRunZoomsAndReturnsToTheWholeRun) {
  TShaftDataSet run(5, 5);
  const TDateTime start = platform::EncodeDateTime(2026, 12, 10, 9, 0, 0, 0);
  // 1800 samples, half an hour: long enough for the run to get its own label format.
  for (int i = 0; i < 1800; ++i)
    run.AddPower(start + i * kSecond, 4000 + (i % 10), false);
  TGraphPanel panel(&window_, settings_, run);
  Show(panel);
  const QDateTime min = panel.BottomAxis->min(), max = panel.BottomAxis->max();
  const QRectF plot = panel.Chart->plotArea();
  QWidget* viewport = panel.ChartView->viewport();
  // Drag from 200 to 500 px along the plot.
  const QPoint from = plot.topLeft().toPoint() + QPoint(200, 20);
  const QPoint to = plot.bottomLeft().toPoint() + QPoint(500, -20);
  Send(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  Send(viewport, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  Send(viewport, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  EXPECT_GT(panel.BottomAxis->min(), min);
  EXPECT_LT(panel.BottomAxis->max(), max);
  EXPECT_TRUE(panel.Lbl_UpdateStoppedWarning->isVisible());
  EXPECT_EQ(panel.Lbl_UpdateStoppedWarning->text(), "The chart is zoomed.");
  EXPECT_EQ(panel.TimeAxisFormat, "hh:nn") << "the run's own label format";
  QTest::mouseClick(panel.Btn_100Percent, Qt::LeftButton);
  // The button restores the run's exact original span on both axes.
  EXPECT_EQ(panel.BottomAxis->min(), min);
  EXPECT_EQ(panel.BottomAxis->max(), max);
  EXPECT_EQ(panel.TopAxis->min(), min);
  EXPECT_EQ(panel.TopAxis->max(), max);
  EXPECT_FALSE(panel.Lbl_UpdateStoppedWarning->isVisible());
  EXPECT_FALSE(panel.Btn_100Percent->isVisible());
}

TEST_F(GraphPanelTest, AGraphWhoseControlsAreGoneDoesNothing) {
  auto panel = Live();
  // Deletes the panel's controls while the panel object lives on.
  delete panel->Panel.data();
  const double power = 5000;
  Reading(*panel, &power, nullptr, nullptr);
  panel->addStart(platform::Now(), "Run");
  panel->deleteLastStart();
  panel->Refresh();
  panel->setSize(100, 100);
  panel->setRunMode();
  panel->GraphTimeChange(0);
  // Every call above must return; the reading still reaches PowerBuffer.
  EXPECT_EQ(panel->PowerBuffer.Count(), 1u);
}

}  // namespace
}  // namespace rvx
