/*
 * Plots power, speed and torque against time in a Qt chart, with green start and red stop markers
 * and a hint that follows the mouse. Samples come in live through UpdateRunningAverageValues or
 * all at once from a stored run through LoadShaftDataSet. Each quantity's samples go into a
 * TGraphBuffer, which splits them into runs of non-decreasing time; each TGraphRun keeps per-block
 * extremes so a window can be reduced fast. A 250 ms timer calls Refresh only when something
 * marked the graph dirty; Refresh reduces each buffer to at most four points per pixel column over
 * the bottom axis's window and swaps them into the series. TGraphChartView turns middle-drag into
 * panning, left-drag into a zoom and right-click into a zoom-out; each of these suspends live
 * scrolling until the 100% button resumes it.
 */
#include "app/ui/GraphPanel.h"

#include <QChart>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFont>
#include <QGraphicsLayout>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QIcon>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRubberBand>
#include <QTimeZone>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "app/acquisition/DisplaySettings.h"
#include "app/acquisition/ShaftData.h"
#include "app/util/ChartFunctions.h"
#include "app/util/ControlStyle.h"
#include "app/util/GuardedConnect.h"
#include "app/util/QtText.h"
#include "app/util/Utils.h"
#include "platform/core/Clock.h"
#include "platform/core/DateTime.h"

namespace rvx {
namespace {

// Pixels kept free between a marker text and its neighbours.
constexpr double kMarkerGap = 4;

// Times are platform date-times counted in days, so a minute is 1/1440; kMsPerDay turns a span of
// days into milliseconds for the Qt axes.
constexpr double kDay = 1.0;
constexpr double kMinute = 1.0 / 1440;
constexpr double kUnixEpoch = 25569.0;  // 1970-01-01 as a platform date-time
constexpr double kMsPerDay = 86400000.0;
// The refresh timer redraws at most four times a second, however many samples arrive, and only
// when dirty_ is set.
constexpr int kRefreshMs = 250;
// The hint hides this long after the last mouse move, because each move restarts HintTimer.
constexpr int kHintMs = 3000;
constexpr int kComboWidth = 90;
// TimeTickCount divides the plot width by this to find how many time labels fit.
constexpr double kLabelPixels = 80;  // room one date-time label needs

const QColor kPowerColour(0, 0, 255);         // blue
const QColor kSpeedColour(0, 128, 0);         // green
const QColor kTorqueColour(128, 0, 0);        // maroon
const QColor kStartColour(0, 128, 0);         // green
const QColor kStopColour(255, 0, 0);          // red
const QColor kHintTextColour(240, 240, 240);  // button face
const QColor kZoomIconColour(0, 0, 128);      // navy
const QColor kGridColour(128, 128, 128);      // gray

// Indexed by the time-scale combo's item index, in the same order as its item texts;
// GraphTimeChange rejects any index outside 0..5.
const double kTimeScales[] = {5 * kMinute,   15 * kMinute,  60 * kMinute,
                              240 * kMinute, 720 * kMinute, kDay};

QFont ArialFont(int pointSize, bool bold) {
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(pointSize);
  font.setBold(bold);
  return font;
}

// Axis look: fixed range, black line, no grid (drawn in small dots where
// shown), bold labels in colour. The chart would turn a vertical axis's
// title along the axis; the graph draws it level at the axis's top end
// (PlaceAxisTitles), so the chart's own stays hidden.
void SetupAxis(QAbstractAxis* axis, const QColor& colour, const std::string& title) {
  axis->setLinePenColor(Qt::black);
  axis->setGridLineVisible(false);
  QPen grid(kGridColour, 1);
  grid.setCapStyle(Qt::FlatCap);
  grid.setDashPattern({1, 1});
  axis->setGridLinePen(grid);
  axis->setLabelsFont(ArialFont(10, true));
  axis->setLabelsColor(colour);
  axis->setVisible(true);
  axis->setTitleText(ToQString(title));
  axis->setTitleBrush(colour);
  axis->setTitleFont(ArialFont(9, false));
  axis->setTitleVisible(false);
}

// The chart takes the series; the caller attaches the axes afterwards, because a series can only
// attach to axes of a chart it belongs to.
QLineSeries* SetupSeries(QChart* chart, const QColor& colour) {
  auto* series = new QLineSeries;
  series->setColor(colour);
  chart->addSeries(series);
  return series;
}

// Value-axis ticks on whole multiples of a round step, about five of them.
void SetValueTicks(QValueAxis* axis) {
  // Example: a range of 0..1000 gives raw 200 and magnitude 100; the loop picks 2 × 100 = 200, so
  // ticks fall at 0, 200, 400 and so on.
  const double span = axis->max() - axis->min();
  // Zero, a negative span or NaN leaves the axis's ticks as they were.
  if (!(span > 0)) return;
  const double raw = span / 5;
  // The power of ten at or below raw. raw is always below ten times this, so the loop always ends
  // on one of its four multiples.
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  double step = magnitude;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * magnitude >= raw) {
      step = m * magnitude;
      break;
    }
  axis->setTickType(QValueAxis::TicksDynamic);
  // Anchored at 0, ticks land on whole multiples of the step rather than at the axis minimum.
  axis->setTickAnchor(0);
  axis->setTickInterval(step);
  // Whole numbers, or as many decimals as a step below 1 needs (the axis of
  // a small MCR, such as a few Tm).
  const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 6);
  axis->setLabelFormat(QStringLiteral("%.") + QString::number(decimals) + QStringLiteral("f"));
}

// The picture of the button that undoes a zoom: a magnifier over a frame's
// corners, drawn here so the program carries no picture files.
QIcon ZoomResetIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  // Hard edges: a 16-pixel picture blurs when smoothed.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 1));
  // At each corner, two 3-pixel strokes point inward along the two edges.
  for (const QPoint corner : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)}) {
    const int dx = corner.x() == 0 ? 1 : -1, dy = corner.y() == 0 ? 1 : -1;
    painter.drawLine(corner, corner + QPoint(3 * dx, 0));
    painter.drawLine(corner, corner + QPoint(0, 3 * dy));
  }
  painter.setBrush(QColor(255, 255, 255));
  painter.setPen(QPen(kZoomIconColour, 2));
  // The lens, filled white, with its handle drawn next from its lower-right edge.
  painter.drawEllipse(QRect(3, 3, 7, 7));
  painter.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::FlatCap));
  painter.drawLine(QPoint(10, 10), QPoint(13, 13));
  painter.end();
  return QIcon(pixmap);
}

QString FormatAxisValue(const QValueAxis* axis, double value) {
  // Using the axis's own printf-style format, the hint shows each value with as many decimals as
  // that axis's labels.
  return QString::asprintf(axis->labelFormat().toLatin1().constData(), value);
}

}  // namespace

// ---- conversions ----

std::int64_t DateTimeToMSecs(TDateTime value) {
  // The value is decoded as local wall-clock time, and Qt applies the zone's offset for that date;
  // if decoding fails it is read as UTC days since kUnixEpoch, so 25569.5 gives 43200000.
  int year, month, day, hour, min, sec, msec;
  if (!platform::TryDecodeDateTime(value, year, month, day, hour, min, sec, msec))
    return static_cast<std::int64_t>(std::llround((value - kUnixEpoch) * kMsPerDay));
  const QDateTime local(QDate(year, month, day), QTime(hour, min, sec, msec), Qt::LocalTime);
  return local.toMSecsSinceEpoch();
}

TDateTime MSecsToDateTime(std::int64_t msecs) {
  // The reverse of DateTimeToMSecs: the instant is shown in local time and encoded from its
  // fields.
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
  const QDate d = local.date();
  const QTime t = local.time();
  return platform::EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(),
                                  t.msec());
}

// Each run of one letter, in either case, keeps its length; h, s, d and y become lower case and n
// becomes m (minutes). An m run of one or two letters is minutes when the last letter before it
// was h, and otherwise month (M). Example: "dd/mm/yyyy hh:nn" becomes "dd/MM/yyyy hh:mm".
// Characters that are not letters are copied as they stand and do not change lastLetter, so in
// "hh:mm" the mm follows h and stays minutes. Letters not listed keep their own case.
QString QtDateTimeFormat(const std::string& pattern) {
  QString out;
  char lastLetter = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i])));
    std::size_t n = 1;
    while (i + n < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[i + n])) == c)
      ++n;
    char q = pattern[i];
    switch (c) {
      case 'h':
      case 's':
      case 'd':
      case 'y':
        q = c;
        break;
      case 'n':
        q = 'm';
        break;
      case 'm':  // minutes right after an hour, else the month
        q = lastLetter == 'h' && n <= 2 ? 'm' : 'M';
        break;
      default:
        break;
    }
    out += QString(static_cast<qsizetype>(n), QLatin1Char(q));
    if (std::isalpha(static_cast<unsigned char>(c))) lastLetter = c;
    i += n;
  }
  return out;
}

// Returns the axis tick count, both ends included, never below 2. The count is the number of steps
// the increment makes over the span, thinned by the smallest whole multiple that fits the width.
// Example: a one-hour span with a five-minute increment gives 12 steps; 600 px leaves room for 7
// labels; a multiple of 1 needs 13, a multiple of 2 needs 7, so 7 ticks are returned.
int TimeTickCount(double span, double increment, double plotWidth) {
  if (!(span > 0) || !(increment > 0)) return 2;
  const double steps = std::max(1.0, std::round(span / increment));
  const double room = std::max(2.0, std::floor(plotWidth / kLabelPixels));
  double multiple = 1;
  while (steps / multiple + 1 > room)
    ++multiple;
  return std::max(2, static_cast<int>(std::floor(steps / multiple)) + 1);
}

// ---- buffer ----

void TGraphRun::Add(TDateTime time, double value) {
  // The position is counted from the run's start, with purged samples included via first_, so
  // block boundaries stay fixed as the front is purged.
  const std::uint64_t position = first_ + points_.size();
  points_.push_back({time, value});
  // Each multiple of kBlock opens a new block whose first time and both extremes are this sample;
  // any other sample widens the back block, which is the block its position falls in because
  // samples arrive in order.
  if (position % kBlock == 0) {
    blocks_.push_back({time, position, position, value, value});
    return;
  }
  TBlock& block = blocks_.back();
  // Strict comparisons: on a tie the earlier position stays the block's extreme.
  if (value < block.lowValue) {
    block.low = position;
    block.lowValue = value;
  }
  if (value > block.highValue) {
    block.high = position;
    block.highValue = value;
  }
}

void TGraphRun::Reserve(std::size_t n) {
  // The extra block covers a partly filled last block.
  points_.reserve(points_.size() + n);
  blocks_.reserve(blocks_.size() + n / kBlock + 1);
}

void TGraphRun::PurgeBefore(TDateTime cutoff) {
  // Samples are in time order within a run, so the old ones are all at the front.
  while (!points_.empty() && points_.front().Time < cutoff) {
    points_.pop_front();
    ++first_;
  }
  // A block goes once its last sample has; a block cut at the front is read
  // sample by sample (LowHigh), never as a whole.
  while (!blocks_.empty() && (firstBlock_ + 1) * kBlock <= first_) {
    blocks_.pop_front();
    ++firstBlock_;
  }
}

// Finds the positions of the lowest and highest value in [from, to); from must be below to and
// still held, since At(from) seeds both. Ties keep the earlier position.
void TGraphRun::LowHigh(std::uint64_t from, std::uint64_t to, std::uint64_t& low,
                        std::uint64_t& high) const {
  low = high = from;
  double lowValue = At(from).Value, highValue = lowValue;
  const auto take = [&](std::uint64_t lo, double loValue, std::uint64_t hi, double hiValue) {
    if (loValue < lowValue) {
      low = lo;
      lowValue = loValue;
    }
    if (hiValue > highValue) {
      high = hi;
      highValue = hiValue;
    }
  };
  const auto one = [&](std::uint64_t p) {
    const double v = At(p).Value;
    take(p, v, p, v);
  };
  std::uint64_t p = from + 1;
  // blocksFrom rounds from up to a block boundary and blocksTo rounds to down. Were kBlock 4, from
  // 3 and to 14 would scan nothing before 4, take blocks 1 and 2 (positions 4..11) whole, then
  // scan 12 and 13.
  const std::uint64_t blocksFrom = (from + kBlock - 1) / kBlock * kBlock;
  const std::uint64_t blocksTo = to / kBlock * kBlock;
  if (blocksFrom < blocksTo) {
    for (; p < blocksFrom; ++p)
      one(p);
    // Whole blocks: the block's own extremes, kept as the samples came.
    for (std::uint64_t b = blocksFrom / kBlock; b < blocksTo / kBlock; ++b) {
      // A whole block starts at or after from, and so after first_; it has therefore not been
      // purged, and b - firstBlock_ indexes it.
      const TBlock& block = blocks_[static_cast<std::size_t>(b - firstBlock_)];
      take(block.low, block.lowValue, block.high, block.highValue);
    }
    // The max keeps the tail scan from going back when the head loop already passed blocksTo.
    p = std::max(p, blocksTo);
  }
  for (; p < to; ++p)
    one(p);
}

// For the window [x0, x1], gives each pixel column's first, lowest, highest and last sample in
// time order, plus the nearest sample on either side so the line reaches the plot edges. It
// returns nothing when the run is empty, columns is not positive, or x1 is before x0 or NaN.
std::vector<TGraphPoint> TGraphRun::Reduce(TDateTime x0, TDateTime x1, int columns) const {
  std::vector<TGraphPoint> out;
  if (points_.empty() || columns <= 0 || !(x1 >= x0)) return out;
  const auto byTime = [](const TGraphPoint& p, TDateTime t) { return p.Time < t; };
  // first is the first sample at or after x0; the <= comparison makes last the first sample after
  // x1.
  auto first = std::lower_bound(points_.begin(), points_.end(), x0, byTime);
  auto last = std::lower_bound(first, points_.end(), x1,
                               [](const TGraphPoint& p, TDateTime t) { return p.Time <= t; });
  // One neighbour outside each edge, drawn as it is.
  if (first != points_.begin()) out.push_back(*(first - 1));
  // Columns per day; an empty window puts every sample in column 0.
  const double scale = x1 > x0 ? columns / (x1 - x0) : 0;
  const auto columnOf = [&](TDateTime t) {
    // Clamped to 0..columns-1, so a sample exactly at x1 joins the last column. With x0 0, x1 1
    // and 600 columns, t 0.5 falls in column 300 and t 1 in 599.
    return std::min(columns - 1, static_cast<int>(std::max(0.0, std::floor((t - x0) * scale))));
  };
  const std::uint64_t lastPosition = first_ + static_cast<std::uint64_t>(last - points_.begin());
  auto it = first;
  while (it != last) {
    const int column = columnOf(it->Time);
    const std::uint64_t from = first_ + static_cast<std::uint64_t>(it - points_.begin());
    // The end of the column: first the block it lies in, by the blocks'
    // first times (a small array), then sample by sample within the block.
    const auto blockInColumn = [&](std::uint64_t b) {
      return columnOf(blocks_[static_cast<std::size_t>(b - firstBlock_)].firstTime) <= column;
    };
    // One past the last block holding a sample inside the window.
    const std::uint64_t blocksEnd = (lastPosition + kBlock - 1) / kBlock;
    // b0 starts at the block after from's; the search below ends with b0 at the first block whose
    // first time lies in a later column, or at blocksEnd.
    std::uint64_t b0 = from / kBlock + 1, b1 = b0;
    // Galloping: the next column starts close by, and near blocks are cached.
    for (std::uint64_t step = 1; b1 < blocksEnd && blockInColumn(b1); step *= 2) {
      b0 = b1 + 1;
      b1 = std::min(blocksEnd, b1 + step);
    }
    while (b0 < b1) {
      const std::uint64_t mid = b0 + (b1 - b0) / 2;
      if (blockInColumn(mid))
        b0 = mid + 1;
      else
        b1 = mid;
    }
    // The column ends inside block b0 - 1, the last one that starts in it, so the scan starts
    // there; it never starts before from + 1, which makes every column take at least one sample
    // and the loop always advance.
    std::uint64_t to = std::max(from + 1, (b0 - 1) * kBlock);
    const std::uint64_t limit = std::min(b0 * kBlock, lastPosition);
    while (to < limit && columnOf(At(to).Time) <= column)
      ++to;
    const auto end = points_.begin() + static_cast<std::ptrdiff_t>(to - first_);
    std::uint64_t low, high;
    LowHigh(from, to, low, high);
    // First, lowest, highest and last, in time order.
    std::uint64_t kept[4] = {from, low, high, to - 1};
    std::sort(std::begin(kept), std::end(kept));
    for (int k = 0; k < 4; ++k)
      if (k == 0 || kept[k] != kept[k - 1]) out.push_back(At(kept[k]));
    it = end;
  }
  if (last != points_.end()) out.push_back(*last);
  return out;
}

void TGraphBuffer::Add(TDateTime time, double value) {
  // A sample earlier than the last one starts a new run, so each run stays sorted for the binary
  // searches and the front purge; an equal time stays in the same run.
  if (runs_.empty() || time < runs_.back().Back().Time) {
    runs_.emplace_back();
    // Only the first run gets the room reserved before any sample; reserve_ drops to 0 after it.
    runs_.back().Reserve(std::exchange(reserve_, 0));
  }
  runs_.back().Add(time, value);
}

void TGraphBuffer::Reserve(std::size_t n) {
  // Every run holds a sample: without one the room waits for the first.
  if (runs_.empty())
    reserve_ = n;
  else
    runs_.back().Reserve(n);
}

void TGraphBuffer::PurgeBefore(TDateTime cutoff) {
  for (TGraphRun& run : runs_)
    run.PurgeBefore(cutoff);
  // Erasing emptied runs keeps a sample in every run, which Add needs for Back().
  std::erase_if(runs_, [](const TGraphRun& run) { return run.Empty(); });
}

std::size_t TGraphBuffer::Count() const {
  std::size_t n = 0;
  for (const TGraphRun& run : runs_)
    n += run.Count();
  return n;
}

// Indexes across runs in order, so it costs one step per run, and throws std::out_of_range at or
// past Count().
const TGraphPoint& TGraphBuffer::operator[](std::size_t i) const {
  for (const TGraphRun& run : runs_) {
    if (i < run.Count()) return run[i];
    i -= run.Count();
  }
  throw std::out_of_range("graph sample");
}

std::vector<TGraphPoint> TGraphBuffer::Reduce(TDateTime x0, TDateTime x1, int columns) const {
  // One run's result is returned as it is; several runs' results are joined in run order.
  if (runs_.size() == 1) return runs_.front().Reduce(x0, x1, columns);
  std::vector<TGraphPoint> out;
  for (const TGraphRun& run : runs_) {
    const std::vector<TGraphPoint> part = run.Reduce(x0, x1, columns);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// ---- chart view ----

TGraphChartView::TGraphChartView(QChart* chart, QWidget* parent, TGraphPanel& owner)
    : QChartView(chart, parent), owner_(owner) {
  // Left-drag draws the zoom rectangle; tracking on both the view and its viewport makes moves
  // without a pressed button reach mouseMoveEvent for the hint.
  setRubberBand(QChartView::RectangleRubberBand);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
}

void TGraphChartView::mousePressEvent(QMouseEvent* event) {
  // A middle press starts a pan and is not passed on, so the base class starts no rubber band.
  if (event->button() == Qt::MiddleButton) {
    panning_ = true;
    panFrom_ = event->position();
    event->accept();
    return;
  }
  QChartView::mousePressEvent(event);
}

void TGraphChartView::mouseMoveEvent(QMouseEvent* event) {
  // The hint follows every move, whether or not a pan is under way.
  owner_.ChartMouseMove(event->position());
  if (panning_) {
    const QPointF delta = event->position() - panFrom_;
    // panFrom_ follows each event, so each scroll moves the chart by the step since the last event
    // only; ChartScroll then suspends live updating.
    panFrom_ = event->position();
    chart()->scroll(-delta.x(), delta.y());
    owner_.ChartScroll();
    event->accept();
    return;
  }
  QChartView::mouseMoveEvent(event);
}

void TGraphChartView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton && panning_) {
    panning_ = false;
    event->accept();
    return;
  }
  auto* band = findChild<QRubberBand*>();
  // A left release with a visible rubber band is a zoom; it needs the speed series to read the
  // band's edges in speed units.
  if (event->button() == Qt::LeftButton && band && band->isVisible() && owner_.Speed) {
    // The speeds at the rectangle's edges, before the zoom moves the axis.
    const QRectF rect = band->geometry();
    const double speedMin = chart()->mapToValue(rect.bottomLeft(), owner_.Speed).y();
    const double speedMax = chart()->mapToValue(rect.topLeft(), owner_.Speed).y();
    // The base class applies its own zoom first; ChartZoom then sets the speed axis to exactly the
    // band's speeds.
    QChartView::mouseReleaseEvent(event);
    owner_.ChartZoom(speedMin, speedMax);
    return;
  }
  // A right release lets the base class zoom out, and the graph then treats it like a pan.
  if (event->button() == Qt::RightButton && band) {
    QChartView::mouseReleaseEvent(event);
    owner_.ChartZoomedOut();
    return;
  }
  QChartView::mouseReleaseEvent(event);
}

// ---- graph panel ----

TGraphPanel::TGraphPanel(QWidget* AParent, const DisplaySettings& aConfigurationManager)
    : FConfigurationManager(aConfigurationManager) {
  SetUp(AParent);
}

// Run mode is set before loading, so ScrollTimeWindow leaves the stored run's window where
// setTimeLine puts it instead of moving it to now.
TGraphPanel::TGraphPanel(QWidget* AParent, const DisplaySettings& aConfigurationManager,
                         TShaftDataSet& aShaftDataSet)
    : FConfigurationManager(aConfigurationManager) {
  SetUp(AParent);
  setRunMode();
  LoadShaftDataSet(aShaftDataSet);
}

std::shared_ptr<TGraphPanel> TGraphPanel::Create(QWidget* AParent,
                                                 const DisplaySettings& aConfigurationManager,
                                                 IShaftSubject& aShaft) {
  // The panel is made shared so the shaft can hold it as an observer; FShaft is kept for
  // Disconnect.
  auto panel = std::make_shared<TGraphPanel>(AParent, aConfigurationManager);
  panel->FShaft = &aShaft;
  aShaft.RegisterObserver(panel);
  return panel;
}

TGraphPanel::~TGraphPanel() {
  // The view calls back into this object: it must not outlive it.
  delete Panel.data();
}

void TGraphPanel::SetUp(QWidget* AParent) {
  Panel = new QWidget(AParent);
  Panel->resize(600, 400);
  Panel->setAutoFillBackground(true);
  {
    QPalette palette = Panel->palette();
    // The panel's background takes the button-face colour, which the chart and view reuse as face.
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    Panel->setPalette(palette);
  }
  const QColor face = Panel->palette().color(QPalette::Window);

  Chart = new QChart;
  Chart->legend()->hide();
  Chart->setBackgroundRoundness(0);
  Chart->setBackgroundBrush(face);
  Chart->setBackgroundPen(Qt::NoPen);
  Chart->setMargins(QMargins(0, 2, 5, 0));
  Chart->layout()->setContentsMargins(0, 0, 0, 0);
  // English month names whatever the user's locale.
  Chart->setLocale(QLocale(QLocale::English, QLocale::UnitedKingdom));
  ChartView = new TGraphChartView(Chart, Panel, *this);
  ChartView->setBackgroundBrush(face);
  // The 30 px below the chart hold the controls; setSize at the end of SetUp lays everything out
  // again.
  ChartView->setGeometry(0, 0, Panel->width(), Panel->height() - 30);

  ChartHint = new QLabel(ChartView);
  ChartHint->setAutoFillBackground(true);
  {
    QPalette palette = ChartHint->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, kHintTextColour);
    ChartHint->setPalette(palette);
  }
  ChartHint->setFont(ArialFont(9, false));
  ChartHint->hide();
  HintTimer = new QTimer(Panel);
  HintTimer->setInterval(kHintMs);
  // The timer only ever hides the hint; ChartMouseMove starts it.
  GuardedConnect(HintTimer, &QTimer::timeout, Panel, [this] { HintTimerTimer(); });

  PowerAxis = new QValueAxis;
  SpeedAxis = new QValueAxis;
  TorqueAxis = new QValueAxis;
  StartStopAxis = new QValueAxis;
  BottomAxis = new QDateTimeAxis;
  TopAxis = new QDateTimeAxis;
  // The chart hides these titles (SetupAxis); the texts are copied into the level title items made
  // below.
  SetupAxis(PowerAxis, kPowerColour, FConfigurationManager.PowerUnit());
  PowerAxis->setGridLineVisible(true);
  SetupAxis(SpeedAxis, kSpeedColour, FConfigurationManager.SpeedUnit());
  SetupAxis(TorqueAxis, kTorqueColour, FConfigurationManager.TorqueUnit());
  for (QValueAxis* axis : {PowerAxis, SpeedAxis, TorqueAxis}) {
    // Whole-number labels until SetValueTicks sets the decimals the range needs.
    axis->setLabelFormat(QStringLiteral("%.0f"));
    axis->setMinorTickCount(0);
  }
  SetupAxis(StartStopAxis, Qt::black, "");
  // The marker lines run from -1 to 2 on this hidden 0..1 axis, so they cross the whole plot
  // height.
  StartStopAxis->setRange(0, 1);
  SetupAxis(TopAxis, Qt::black, "");
  TopAxis->setLineVisible(false);
  TopAxis->setGridLineVisible(false);
  // Its labels only keep a row free above the plot for the marker texts.
  TopAxis->setLabelsColor(Qt::transparent);
  SetupAxis(BottomAxis, Qt::black, "");
  BottomAxis->setGridLineVisible(true);
  // A starting format; ApplyTimeAxisFormat replaces it for the chosen time scale.
  BottomAxis->setFormat(QStringLiteral("hh:mm"));
  BottomAxis->setLabelsAngle(0);
  Chart->addAxis(PowerAxis, Qt::AlignLeft);
  Chart->addAxis(BottomAxis, Qt::AlignBottom);
  Chart->addAxis(TopAxis, Qt::AlignTop);
  Chart->addAxis(TorqueAxis, Qt::AlignRight);
  // Qt stacks this one beside the torque axis.
  Chart->addAxis(SpeedAxis, Qt::AlignRight);
  Chart->addAxis(StartStopAxis, Qt::AlignLeft);
  StartStopAxis->setVisible(false);

  Power = SetupSeries(Chart, kPowerColour);
  Power->attachAxis(BottomAxis);
  Power->attachAxis(PowerAxis);
  Speed = SetupSeries(Chart, kSpeedColour);
  Speed->attachAxis(BottomAxis);
  Speed->attachAxis(SpeedAxis);
  Torque = SetupSeries(Chart, kTorqueColour);
  Torque->attachAxis(BottomAxis);
  Torque->attachAxis(TorqueAxis);
  // The markers hang on the top axis, which carries no quantity: the chart's
  // zoom and pan move it only while it holds a marker. It shows the bottom
  // axis's range at all times.
  GuardedConnect(BottomAxis, &QDateTimeAxis::rangeChanged, Panel,
                 [this](const QDateTime& min, const QDateTime& max) {
                   if (TopAxis->min() != min || TopAxis->max() != max) TopAxis->setRange(min, max);
                   FitTimeTicks();
                   PlaceMarkerTexts();
                   MarkDirty();
                 });
  // A change the chart makes to the top axis alone is put back to the bottom axis's range.
  GuardedConnect(TopAxis, &QDateTimeAxis::rangeChanged, Panel, [this] {
    if (BottomAxis->min() != TopAxis->min() || BottomAxis->max() != TopAxis->max())
      TopAxis->setRange(BottomAxis->min(), BottomAxis->max());
  });
  for (QValueAxis* axis : {PowerAxis, SpeedAxis, TorqueAxis}) {
    // One level title per value axis in the order power, speed, torque; PlaceAxisTitles and
    // PlaceMarkerTexts index them as 0, 1 and 2.
    auto* title = new QGraphicsSimpleTextItem(axis->titleText(), Chart);
    title->setBrush(axis->titleBrush());
    title->setFont(axis->titleFont());
    AxisTitles.push_back(title);
  }
  // A new plot size changes the column count, the tick room and every hand-placed text.
  GuardedConnect(Chart, &QChart::plotAreaChanged, Panel, [this] {
    MarkDirty();
    FitTimeTicks();
    PlaceMarkerTexts();
    PlaceAxisTitles();
    // The axes take their places after the plot area has.
    QTimer::singleShot(0, Panel, GuardedSlot([this] { PlaceAxisTitles(); }));
  });

  Lbl_UpdateStoppedWarning =
      new QLabel(QStringLiteral("Display update stopped while zooming\nPress 100% button to "
                                "continue"));
  PlaceOvcLabel(Lbl_UpdateStoppedWarning, Panel);
  {
    QFont font = Lbl_UpdateStoppedWarning->font();
    font.setPointSize(10);
    Lbl_UpdateStoppedWarning->setFont(font);
    QPalette palette = Lbl_UpdateStoppedWarning->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    Lbl_UpdateStoppedWarning->setPalette(palette);
    Lbl_UpdateStoppedWarning->adjustSize();
  }
  Btn_100Percent = new QPushButton(Panel);
  Btn_100Percent->setIcon(ZoomResetIcon());
  Btn_100Percent->setIconSize(QSize(16, 16));
  Btn_100Percent->setToolTip(QStringLiteral("Undo the zoom"));
  Btn_100Percent->resize(26, 26);
  // The button only shows while updating is suspended (SuspendUpdating).
  GuardedConnect(Btn_100Percent, &QPushButton::clicked, Panel, [this] { Btn100PercentClick(); });
  Lbl_GraphTime = new QLabel(QStringLiteral("Chart Time-Scale:"));
  PlaceOvcLabel(Lbl_GraphTime, Panel);
  CB_GraphTime = new QComboBox(Panel);
  CB_GraphTime->setFont(ArialFont(9, false));
  CB_GraphTime->resize(kComboWidth, CB_GraphTime->sizeHint().height());
  for (const char* item : {"5 minutes", "15 minutes", "1 hour", "4 hours", "12 hours", "24 hours"})
    CB_GraphTime->addItem(QString::fromLatin1(item));
  // Index 1 is the 15-minute scale; activated fires only on a user's choice, so setting the index
  // here calls nothing.
  CB_GraphTime->setCurrentIndex(1);
  GuardedConnect(CB_GraphTime, &QComboBox::activated, Panel,
                 [this](int index) { GraphTimeChange(index); });

  RefreshTimer = new QTimer(Panel);
  RefreshTimer->setInterval(kRefreshMs);
  // Samples only mark the graph dirty; the redraw happens here, at most once per tick.
  GuardedConnect(RefreshTimer, &QTimer::timeout, Panel, [this] {
    if (dirty_) Refresh();
  });
  RefreshTimer->start();

  // Starts live, with a 15-minute window ending now, and the axis intervals taken from the
  // configured MCRs.
  ResumeUpdating();
  GraphTimeChange(CB_GraphTime->currentIndex());
  UpdateMCR();
  // Until a first value scales them, the axes show 0 .. their interval.
  const std::pair<QValueAxis*, double> axes[] = {
      {PowerAxis, PowerInterval}, {SpeedAxis, SpeedInterval}, {TorqueAxis, TorqueInterval}};
  for (const auto& [axis, interval] : axes) {
    // An interval of 0 gives a 0..1 axis rather than an empty range.
    axis->setRange(0, interval > 0 ? interval : 1);
    SetValueTicks(axis);
  }
  setSize(Panel->width(), Panel->height());
}

// Each interval is a fifth of the configured MCR, so an MCR of 10000 gives 2000; it sets the
// rescale margin and the axis minimum and maximum used around a value.
void TGraphPanel::UpdateMCR() {
  PowerInterval = 0.2 * FConfigurationManager.PowerMCR();
  SpeedInterval = 0.2 * FConfigurationManager.SpeedMCR();
  TorqueInterval = 0.2 * FConfigurationManager.TorqueMCR();
}

TGraphPanel::TAxisRange& TGraphPanel::RangeOf(QValueAxis* axis) {
  // The three value axes have their own slots in ranges_; any other axis shares torque's slot 2.
  return ranges_[axis == PowerAxis ? 0 : axis == SpeedAxis ? 1 : 2];
}

void TGraphPanel::SetVerticalRange(QValueAxis* axis, double min, double max) {
  // Stores the range as the graph's own, so the 100% button can put it back after the chart's
  // zooms have changed the axis.
  RangeOf(axis) = {min, max, true};
  axis->setRange(min, max);
  SetValueTicks(axis);
  MarkDirty();
}

void TGraphPanel::SuspendUpdating() {
  // Buffering goes on; only the time window stops following the clock, because ScrollTimeWindow
  // returns while Running is false.
  Running = false;
  if (Lbl_UpdateStoppedWarning) Lbl_UpdateStoppedWarning->show();
  if (Btn_100Percent) Btn_100Percent->show();
}

void TGraphPanel::ResumeUpdating() {
  Running = true;
  if (Lbl_UpdateStoppedWarning) Lbl_UpdateStoppedWarning->hide();
  if (Btn_100Percent) Btn_100Percent->hide();
}

void TGraphPanel::SetTimeAxes(TDateTime min, TDateTime max) {
  if (!ChartView) return;
  settingAxes_ = true;
  // The platform times are converted as local wall-clock times, the same way Refresh places
  // samples, so the curves line up with the window.
  const QDateTime from = QDateTime::fromMSecsSinceEpoch(DateTimeToMSecs(min));
  const QDateTime to = QDateTime::fromMSecsSinceEpoch(DateTimeToMSecs(max));
  BottomAxis->setRange(from, to);
  TopAxis->setRange(from, to);
  settingAxes_ = false;
  MarkDirty();
}

// The format and increment are kept even without a view, so FitTimeTicks has an increment once the
// axes exist.
void TGraphPanel::ApplyTimeAxisFormat(TDateTime span) {
  const TTimeAxisFormat f = rvx::TimeAxisFormat(span);
  TimeAxisFormat = f.DateTimeFormat;
  TimeAxisIncrement = f.Increment;
  if (!ChartView) return;
  BottomAxis->setFormat(QtDateTimeFormat(f.DateTimeFormat));
  FitTimeTicks();
}

void TGraphPanel::FitTimeTicks() {
  if (!ChartView) return;
  // Before the first layout the plot area has no width, so the panel's width stands in.
  const double width = Chart->plotArea().width() > 0 ? Chart->plotArea().width() : Panel->width();
  // The visible span: a zoom keeps the time scale's format and label
  // spacing, so it shows fewer labels.
  const double span = static_cast<double>(BottomAxis->max().toMSecsSinceEpoch() -
                                          BottomAxis->min().toMSecsSinceEpoch()) /
                      kMsPerDay;
  const int ticks = TimeTickCount(span, TimeAxisIncrement, width);
  if (BottomAxis->tickCount() != ticks) BottomAxis->setTickCount(ticks);
}

// Moves the live window to end now, GraphInterval wide; in run mode or while zoomed it does
// nothing.
void TGraphPanel::ScrollTimeWindow() {
  if (!Running || RunMode) return;
  const TDateTime now = platform::Now();
  // A clock set back (a change from summer time) moves the window back with
  // it at once, or the new readings would stay out of sight for that long.
  if (now >= TimeLimitMax && (TimeLimitMax - TimeLimitMin) * 0.003 >= now - TimeLimitMax) return;
  TimeLimitMin = now - GraphInterval;
  TimeLimitMax = now;
  SetTimeAxes(TimeLimitMin, TimeLimitMax);
}

void TGraphPanel::GraphTimeChange(int index) {
  // Indices outside kTimeScales are ignored.
  if (index < 0 || index > 5) return;
  GraphInterval = kTimeScales[index];
  if (CB_GraphTime && CB_GraphTime->currentIndex() != index) CB_GraphTime->setCurrentIndex(index);
  // Zeroing the limits leaves the window no span and so no tolerance, which makes ScrollTimeWindow
  // move it at once.
  TimeLimitMin = 0;
  TimeLimitMax = 0;
  // Resuming must come first, or ScrollTimeWindow would return without moving the window.
  ResumeUpdating();
  ScrollTimeWindow();
  ApplyTimeAxisFormat(GraphInterval);
}

void TGraphPanel::RescaleAxisForValue(QValueAxis* axis, double value, double interval, int kind,
                                      bool flag) {
  // The margin is 5% of the interval: with an interval of 2000 and an axis of 0..4000, a value of
  // 3950 lies above 3900 and rescales the axis, while 3800 does not.
  const double margin = 0.05 * interval;
  const bool set = RangeOf(axis).set;
  // An axis the graph has not yet scaled always takes its first range from this value.
  if (set && !(value < axis->min() + margin) && !(value > axis->max() - margin)) return;
  SetVerticalRange(axis, AxisMinimum(kind, flag, value, interval),
                   AxisMaximum(kind, flag, value, interval));
}

void TGraphPanel::PurgeOldPoints() {
  // Samples and markers more than a day old go; a day is the largest time scale.
  const TDateTime cutoff = platform::Now() - kDay;
  PowerBuffer.PurgeBefore(cutoff);
  SpeedBuffer.PurgeBefore(cutoff);
  TorqueBuffer.PurgeBefore(cutoff);
  // Markers are added in time order, so the old ones are at the front and removal stops at the
  // first one within the day.
  while (!Markers.empty() && Markers.front().Time < cutoff)
    RemoveMarker(0);
}

void TGraphPanel::UpdateRunningAverageValues(const TDataValue* aPower, const TDataValue* aTorque,
                                             const TDataValue* aSpeed) {
  const DisplaySettings& s = FConfigurationManager;
  // A null pointer means no new value for that quantity; each value is scaled by its configured
  // factor before it is stored.
  const double power = aPower ? aPower->Value() * s.PowerFactor() : 0;
  const double torque = aTorque ? aTorque->Value() * s.TorqueFactor() : 0;
  const double speed = aSpeed ? aSpeed->Value() * s.SpeedFactor() : 0;
  if (aPower) PowerBuffer.Add(aPower->Time(), power);
  if (aTorque) TorqueBuffer.Add(aTorque->Time(), torque);
  if (aSpeed) SpeedBuffer.Add(aSpeed->Time(), speed);
  if (aPower || aTorque || aSpeed) MarkDirty();
  // A stored run or a panel without a view only buffers; the live window, scaling and purge
  // follow.
  if (RunMode || !ChartView) return;
  ScrollTimeWindow();
  if (aPower) RescaleAxisForValue(PowerAxis, power, PowerInterval, 0, true);
  if (aTorque) RescaleAxisForValue(TorqueAxis, torque, TorqueInterval, 2, false);
  if (aSpeed) RescaleAxisForValue(SpeedAxis, speed, SpeedInterval, 1, false);
  PurgeOldPoints();
}

void TGraphPanel::Refresh() {
  dirty_ = false;
  if (!ChartView) return;
  // One column per pixel of plot width, at least one.
  const int columns = std::max(1, static_cast<int>(Chart->plotArea().width()));
  const std::int64_t ms0 = BottomAxis->min().toMSecsSinceEpoch();
  const std::int64_t ms1 = BottomAxis->max().toMSecsSinceEpoch();
  // The window is read from the bottom axis, so a zoom or pan is drawn at its own resolution.
  const TDateTime x0 = MSecsToDateTime(ms0), x1 = MSecsToDateTime(ms1);
  // One offset for the whole window unless a clock change falls within it.
  const double offset0 = (x0 - kUnixEpoch) * kMsPerDay - static_cast<double>(ms0);
  const double offset1 = (x1 - kUnixEpoch) * kMsPerDay - static_cast<double>(ms1);
  // Under 1 ms apart counts as equal, absorbing rounding.
  const bool oneOffset = std::fabs(offset0 - offset1) < 1;
  const auto toX = [&](TDateTime t) {
    return oneOffset ? std::round((t - kUnixEpoch) * kMsPerDay - offset0)
                     : static_cast<double>(DateTimeToMSecs(t));
  };
  const auto fill = [&](QLineSeries* series, const TGraphBuffer& buffer) {
    const std::vector<TGraphPoint> points = buffer.Reduce(x0, x1, columns);
    QList<QPointF> list;
    list.reserve(static_cast<qsizetype>(points.size()));
    for (const TGraphPoint& p : points)
      list.append(QPointF(toX(p.Time), p.Value));
    // replace swaps all points at once, so each series redraws once.
    series->replace(list);
  };
  fill(Power, PowerBuffer);
  fill(Speed, SpeedBuffer);
  fill(Torque, TorqueBuffer);
  PlaceMarkerTexts();
}

void TGraphPanel::ChartZoom(double speedMin, double speedMax) {
  // Zooming always suspends live scrolling, even when the band gave no usable speeds.
  SuspendUpdating();
  if (!ChartView) return;
  // A band of no height, or one with its edges read the wrong way, leaves the speed axis as the
  // chart's zoom set it.
  if (speedMin < speedMax) SpeedAxis->setRange(speedMin, speedMax);
  // Putting this axis back to 0..1 keeps the marker lines crossing the full plot height.
  StartStopAxis->setRange(0, 1);
  MarkDirty();
}

void TGraphPanel::ChartZoomedOut() {
  ChartScroll();
}

void TGraphPanel::ChartScroll() {
  SuspendUpdating();
  if (!ChartView) return;
  StartStopAxis->setRange(0, 1);
  MarkDirty();
}

void TGraphPanel::Btn100PercentClick() {
  if (!ChartView) return;
  // The chart's reset puts back the ranges it held at its first zoom.
  Chart->zoomReset();
  // The chart's reset puts back the ranges of the first zoom; the graph's own
  // ranges have moved on since.
  for (QValueAxis* axis : {PowerAxis, SpeedAxis, TorqueAxis}) {
    const TAxisRange r = RangeOf(axis);
    if (r.set) SetVerticalRange(axis, r.min, r.max);
  }
  StartStopAxis->setRange(0, 1);
  // The time window goes back to the stored limits, and ScrollTimeWindow then moves a live window
  // to now.
  SetTimeAxes(TimeLimitMin, TimeLimitMax);
  ResumeUpdating();
  ScrollTimeWindow();
  // Redraws at once instead of waiting for the timer.
  Refresh();
}

void TGraphPanel::ChartMouseMove(const QPointF& pos) {
  try {
    if (!ChartView) return;
    // Each series maps the same point through its own value axis; they share the bottom axis, so
    // power's x is taken as the time.
    const QPointF power = Chart->mapToValue(pos, Power);
    const QPointF speed = Chart->mapToValue(pos, Speed);
    const QPointF torque = Chart->mapToValue(pos, Torque);
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(power.x()));
    // The time is formatted with the bottom axis's format in the chart's English locale, followed
    // by power, speed and torque as their axes show them.
    const QString text = Chart->locale().toString(time, BottomAxis->format()) +
                         QStringLiteral(" (") + FormatAxisValue(PowerAxis, power.y()) +
                         QStringLiteral(", ") + FormatAxisValue(SpeedAxis, speed.y()) +
                         QStringLiteral(", ") + FormatAxisValue(TorqueAxis, torque.y()) +
                         QStringLiteral(")");
    ChartHint->setText(text);
    ChartHint->adjustSize();
    // The hint sits 5 px right of and above the cursor.
    ChartHint->move(static_cast<int>(pos.x()) + 5,
                    static_cast<int>(pos.y()) - ChartHint->height() - 5);
    ChartHint->show();
    ChartHint->raise();
    HintTimer->stop();
    // Restarting means the hint hides kHintMs after the last move.
    HintTimer->start();
  } catch (...) {
    // A hint is not worth an error box.
  }
}

void TGraphPanel::HintTimerTimer() {
  // The stop makes the repeating timer act once per start.
  if (ChartHint) ChartHint->hide();
  if (HintTimer) HintTimer->stop();
}

// Adds a start (green) or stop (red) marker: a vertical line series plus a bold text item on the
// chart, both kept in Markers. Without a view no marker is made.
void TGraphPanel::AddMarker(TDateTime time, const std::string& text, bool isStart) {
  if (!ChartView) return;
  const QColor colour = isStart ? kStartColour : kStopColour;
  auto* line = new QLineSeries;
  QPen pen(colour);
  pen.setWidth(2);
  line->setPen(pen);
  const double x = static_cast<double>(DateTimeToMSecs(time));
  // From -1 to 2 on the 0..1 StartStopAxis, so the line runs past the plot's top and bottom.
  line->append(x, -1.0);
  line->append(x, 2.0);
  Chart->addSeries(line);
  // Hung on the top axis, which mirrors the bottom axis, so the line moves with the time window.
  line->attachAxis(TopAxis);
  line->attachAxis(StartStopAxis);
  auto* label = new QGraphicsSimpleTextItem(ToQString(text), Chart);
  label->setBrush(colour);
  label->setFont(ArialFont(9, true));
  Markers.push_back({time, isStart, line, label});
  PlaceMarkerTexts();
}

void TGraphPanel::RemoveMarker(std::size_t index) {
  // Copied first, because erasing invalidates the reference; the chart hands the series back on
  // removal, and then it and the text are deleted.
  TMarker m = Markers[index];
  Markers.erase(Markers.begin() + static_cast<std::ptrdiff_t>(index));
  if (!ChartView) return;
  Chart->removeSeries(m.Line);
  delete m.Line;
  delete m.Text;
}

// Puts the three level axis titles in the row above the plot: power over the left edge, speed over
// its own axis and torque over the right edge, each centred and kept within the chart's width.
void TGraphPanel::PlaceAxisTitles() {
  if (!ChartView || AxisTitles.size() != 3) return;
  const QRectF plot = Chart->plotArea();
  // The chart stacks the speed axis beside the torque axis and does not say
  // where: its line is the one right of the plot, as tall as the plot.
  double speedX = plot.right();
  if (QGraphicsScene* scene = Chart->scene())
    for (QGraphicsItem* item : scene->items()) {
      auto* line = qgraphicsitem_cast<QGraphicsLineItem*>(item);
      // Only visible line items take part; every line is mapped into chart coordinates before it
      // is compared.
      if (!line || !line->isVisible()) continue;
      const QLineF l(Chart->mapFromScene(line->mapToScene(line->line().p1())),
                     Chart->mapFromScene(line->mapToScene(line->line().p2())));
      // A vertical line at least as tall as the plot and more than 1 px right of it is taken as
      // the speed axis; the right-most such line wins.
      if (l.x1() == l.x2() && std::fabs(l.dy()) >= plot.height() - 1 && l.x1() > plot.right() + 1)
        speedX = std::max(speedX, l.x1());
    }
  const double x[] = {plot.left(), speedX, plot.right()};
  const double chartWidth = Chart->size().width();
  for (std::size_t i = 0; i < 3; ++i) {
    QGraphicsSimpleTextItem* title = AxisTitles[i];
    const QRectF box = title->boundingRect();
    const double left =
        std::clamp(x[i] - box.width() / 2, 0.0, std::max(0.0, chartWidth - box.width()));
    title->setPos(left, plot.top() - box.height() - 1);
  }
  // The speed axis stands close right of the torque axis: the torque title
  // moves left until the two do not touch.
  const double speedLeft = AxisTitles[1]->x() - kMarkerGap;
  QGraphicsSimpleTextItem* torque = AxisTitles[2];
  const double torqueRight = torque->x() + torque->boundingRect().width();
  // Only when a speed axis line was found right of the plot; the title is never moved past the
  // chart's left edge.
  if (torqueRight > speedLeft && speedX > plot.right())
    torque->setX(std::max(0.0, speedLeft - torque->boundingRect().width()));
  // The titles need their row above the plot: a chart that gives the plot
  // more of its height (a stored run's has no time labels on top) makes
  // room in its top margin.
  const double needed = AxisTitles[0]->boundingRect().height() + 1;
  if (plot.top() < needed) {
    QMargins margins = Chart->margins();
    // The top margin grows by the shortfall, which moves the plot down and fires plotAreaChanged
    // again; on that pass plot.top() meets the need and the margin stops growing.
    margins.setTop(margins.top() + static_cast<int>(std::ceil(needed - plot.top())));
    Chart->setMargins(margins);
  }
}

// Shows the text of each marker whose line is inside the plot and lays the texts out left to
// right, between the axis titles, in as few rows as keep them apart.
void TGraphPanel::PlaceMarkerTexts() {
  if (!ChartView) return;
  const QRectF plot = Chart->plotArea();
  // The texts stay between the power axis's title (left) and the torque
  // axis's (right), which share their row.
  double low = plot.left(), high = plot.right();
  if (AxisTitles.size() == 3) {
    // The power and torque titles are centred on the plot's edges, so half of each title's width
    // is kept clear; a torque title moved left narrows the room further.
    low += AxisTitles[0]->boundingRect().width() / 2 + kMarkerGap;
    high -= AxisTitles[2]->boundingRect().width() / 2 + kMarkerGap;
    if (AxisTitles[2]->x() > low) high = std::min(high, AxisTitles[2]->x() - kMarkerGap);
  }
  struct Placed {
    const TMarker* marker;
    double x;
  };
  std::vector<Placed> shown;
  for (const TMarker& m : Markers) {
    // The line's x at value 1 on its own axes gives its pixel position; a line outside the plot
    // hides its text.
    const QPointF at = Chart->mapToPosition(QPointF(m.Line->at(0).x(), 1.0), m.Line);
    const bool visible = at.x() >= plot.left() && at.x() <= plot.right();
    m.Text->setVisible(visible);
    if (visible) shown.push_back({&m, at.x()});
  }
  // Stable, so markers at the same x keep the order they were added.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const Placed& a, const Placed& b) { return a.x < b.x; });
  // Left to right, each text over its line where there is room; a text
  // that would cover the one before it takes the next row down (the first
  // row above the plot, the others just inside its top).
  std::vector<double> row_ends;
  for (const Placed& p : shown) {
    const QRectF box = p.marker->Text->boundingRect();
    // Centred on the line, then pulled inside [low, high - width]; a text wider than that room
    // starts at low.
    const double left = std::max(low, std::min(p.x - box.width() / 2, high - box.width()));
    std::size_t row = 0;
    // Takes the first row whose last text ends at least kMarkerGap before this one. Example: 60 px
    // texts over lines at 100 and 130 start at 70 and 100; 100 is before 130 + 4, so the second
    // goes to row 1.
    while (row < row_ends.size() && left < row_ends[row] + kMarkerGap)
      ++row;
    if (row == row_ends.size()) row_ends.push_back(0);
    row_ends[row] = left + box.width();
    const double top = row == 0 ? plot.top() - box.height() - 1
                                : plot.top() + 1 + static_cast<double>(row - 1) * box.height();
    p.marker->Text->setPos(left, top);
  }
}

void TGraphPanel::addStart(TDateTime time, const std::string& Name) {
  // Marker texts read as the name followed by start or stop.
  AddMarker(time, Name + " start", true);
}

void TGraphPanel::addStop(TDateTime time, const std::string& Name) {
  AddMarker(time, Name + " stop", false);
}

void TGraphPanel::deleteLastStart() {
  // A restart takes back the running run's start marker, the latest one.
  // After a stop the run has ended: its markers, and older runs', stay.
  if (!Markers.empty() && Markers.back().IsStart) RemoveMarker(Markers.size() - 1);
}

void TGraphPanel::setPosition(int x, int y) {
  if (Panel) Panel->move(x, y);
}

void TGraphPanel::setSize(int x, int y) {
  if (!Panel) return;
  // The strip below the chart is 34 px high, or 20 px in run mode, where the time-scale controls
  // are hidden.
  const int a = RunMode ? 20 : 34;
  Panel->resize(x, y);
  ChartView->setGeometry(0, 0, x, std::max(0, y - a));
  // The combo sits 10 px from the right edge with its label 5 px left of it; the button is at x 10
  // and the warning at x 43, just right of the 26 px button.
  CB_GraphTime->move(x - CB_GraphTime->width() - 10, y - a + 4);
  Lbl_GraphTime->move(CB_GraphTime->x() - Lbl_GraphTime->width() - 5, CB_GraphTime->y());
  Lbl_UpdateStoppedWarning->move(43, y - a);
  Btn_100Percent->move(10, y - a - 5);
  MarkDirty();
}

// A stored run has a fixed window: the time-scale controls go, and the warning only says that the
// chart is zoomed.
void TGraphPanel::setRunMode() {
  if (Lbl_UpdateStoppedWarning) {
    Lbl_UpdateStoppedWarning->setText(QStringLiteral("The chart is zoomed."));
    Lbl_UpdateStoppedWarning->adjustSize();
  }
  if (CB_GraphTime) CB_GraphTime->hide();
  if (Lbl_GraphTime) Lbl_GraphTime->hide();
  RunMode = true;
  if (Panel) setSize(Panel->width(), Panel->height());
}

void TGraphPanel::setTimeLine(TDateTime Min, TDateTime Max) {
  // Fixes the window to Min..Max. GraphInterval becomes its span, so a run of 10:00 to 12:00 gets
  // a 2/24-day span and its label format; in live mode ScrollTimeWindow then moves a window of
  // that span to now.
  TimeLimitMin = Min;
  TimeLimitMax = Max;
  SetTimeAxes(Min, Max);
  GraphInterval = Max - Min;
  ScrollTimeWindow();
  ApplyTimeAxisFormat(GraphInterval);
}

void TGraphPanel::Disconnect() {
  // FShaft is cleared, so a second call does nothing.
  if (FShaft) FShaft->RemoveObserver(this);
  FShaft = nullptr;
}

// Fills each buffer with the run's good statistical values, scaled by the quantity's factor, and
// scales its axis around their lowest and highest. The window then spans from the earliest time
// kept (earliest starts at 0 and goes through MinNonZero) to the latest, and the graph is drawn at
// once.
void TGraphPanel::LoadShaftDataSet(TShaftDataSet& aShaftDataSet) {
  const DisplaySettings& s = FConfigurationManager;
  TDateTime earliest = 0, latest = 0;
  struct Quantity {
    TShaftData& data;
    TGraphBuffer& buffer;
    double factor;
    QValueAxis* axis;
    double interval;
    int kind;
    bool flag;
  };
  const Quantity quantities[] = {
      {aShaftDataSet.PowerData(), PowerBuffer, s.PowerFactor(), PowerAxis, PowerInterval, 0, true},
      {aShaftDataSet.TorqueData(), TorqueBuffer, s.TorqueFactor(), TorqueAxis, TorqueInterval, 2,
       false},
      {aShaftDataSet.SpeedData(), SpeedBuffer, s.SpeedFactor(), SpeedAxis, SpeedInterval, 1,
       false}};
  for (const Quantity& q : quantities) {
    bool any = false;
    double low = 0, high = 0;
    const TDataValueList kept = q.data.StatisticalShaftData().GoodValues();
    // Reserved before the first Add, so the buffer passes the room on to the run it creates.
    q.buffer.Reserve(kept.Count());
    for (std::size_t i = 0; i < kept.Count(); ++i) {
      const TDataValue& v = kept[i];
      const double y = v.Value() * q.factor;
      q.buffer.Add(v.Time(), y);
      // The first value sets both bounds; later values only widen them.
      low = any ? std::min(low, y) : y;
      high = any ? std::max(high, y) : y;
      any = true;
      earliest = MinNonZero(earliest, v.Time());
      latest = MaxOf(latest, v.Time());
    }
    // Without kept values there is nothing to scale around.
    if (any)
      SetVerticalRange(q.axis, AxisMinimum(q.kind, q.flag, low, q.interval),
                       AxisMaximum(q.kind, q.flag, high, q.interval));
    else
      SetVerticalRange(q.axis, 0, q.interval);
  }
  setTimeLine(earliest, latest);
  Refresh();
}

}  // namespace rvx
