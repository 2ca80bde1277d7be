/*
 * Lays out and paints band-based reports in millimetres on any Qt paged device. TReportCanvas
 * turns millimetre positions, relative to a movable band origin, into device pixels, and measures
 * text with the device's font metrics. It works without a painter for measuring only. Render first
 * places the detail bands on pages using a measuring canvas, then paints each page's header bands,
 * its details and the footer with a real painter. WritePdf renders into a memory buffer and hands
 * the finished bytes to WriteWholeFile.
 */
#include "app/reports/BandReport.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>

#include "app/reports/WholeFile.h"
#include "app/util/QtText.h"
#include "platform/core/Exceptions.h"
#include "platform/os/File.h"

namespace rvx {

namespace {

// Memo texts end their lines with CR LF; Qt breaks at LF alone.
QString TextOf(std::string_view text) {
  QString s = ToQString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // The order matters: replacing lone CRs first would turn each CR LF into two line breaks.
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

// A band placed on a page.
struct TPlacement {
  // Top and Height are in mm from the top of the content area, with Height already stretched by
  // Measure.
  const TBand* Band;
  double Top;
  double Height;
};

}  // namespace

// The vertical DPI serves both axes; for example, 300 dpi gives 300 / 25.4, about 11.81 pixels per
// mm.
TReportCanvas::TReportCanvas(QPaintDevice& device, QPainter* painter)
    : device_(device), painter_(painter), dots_per_mm_(device.logicalDpiY() / 25.4) {}

void TReportCanvas::SetOrigin(double left, double top) {
  origin_left_ = left;
  origin_top_ = top;
}

QRectF TReportCanvas::Rect(double left, double top, double width, double height) const {
  // Only the position is shifted by the origin; width and height are just scaled.
  return QRectF(Px(origin_left_ + left), Px(origin_top_ + top), Px(width), Px(height));
}

QFont TReportCanvas::Font(const TLabelFont& font) const {
  QFont f(QStringLiteral("Arial"));
  f.setPointSizeF(font.PointSize);
  f.setBold(font.Bold);
  f.setItalic(font.Italic);
  f.setUnderline(font.Underline);
  return f;
}

double TReportCanvas::TextWidth(std::string_view text, const TLabelFont& font) const {
  const QFontMetricsF metrics(Font(font), &device_);
  // The advance is measured in device pixels and divided back to millimetres.
  return metrics.horizontalAdvance(TextOf(text)) / dots_per_mm_;
}

double TReportCanvas::LineHeight(const TLabelFont& font) const {
  const QFontMetricsF metrics(Font(font), &device_);
  return metrics.height() / dots_per_mm_;
}

double TReportCanvas::WrappedHeight(std::string_view text, double width,
                                    const TLabelFont& font) const {
  // Empty text still takes one line, so a stretching band never measures shorter than one line.
  if (text.empty()) return LineHeight(font);
  const QFontMetricsF metrics(Font(font), &device_);
  // A height of 1e9 pixels leaves the wrap unbounded, so only the width limits the lines.
  const QRectF r = metrics.boundingRect(
      QRectF(0, 0, Px(width), 1e9), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, TextOf(text));
  return std::max(r.height(), metrics.height()) / dots_per_mm_;
}

void TReportCanvas::Label(double left, double top, std::string_view text, const TLabelFont& font) {
  // The extra 1 mm of width keeps rounding in the measure from pushing the text out of its box.
  const double width = TextWidth(text, font) + 1;
  BoxLabel(left, top, width, LineHeight(font), Qt::AlignLeft, text, font);
}

void TReportCanvas::RightLabel(double right, double top, std::string_view text,
                               const TLabelFont& font) {
  const double width = TextWidth(text, font) + 1;
  BoxLabel(right - width, top, width, LineHeight(font), Qt::AlignRight, text, font);
}

void TReportCanvas::CentredLabel(double left, double right, double top, std::string_view text,
                                 const TLabelFont& font) {
  BoxLabel(left, top, right - left, LineHeight(font), Qt::AlignHCenter, text, font);
}

void TReportCanvas::BoxLabel(double left, double top, double width, double height, int alignment,
                             std::string_view text, const TLabelFont& font) {
  // A measuring canvas has no painter and draws nothing; its measure calls still work.
  if (!painter_ || text.empty()) return;
  painter_->setFont(Font(font));
  painter_->setPen(font.Colour);
  painter_->drawText(Rect(left, top, width, height),
                     alignment | Qt::AlignTop | Qt::TextDontClip | Qt::TextSingleLine,
                     TextOf(text));
}

void TReportCanvas::WrappedLabel(double left, double top, double width, std::string_view text,
                                 const TLabelFont& font) {
  if (!painter_ || text.empty()) return;
  painter_->setFont(Font(font));
  painter_->setPen(font.Colour);
  // The box height comes from WrappedHeight, so the painted text matches what Measure reported for
  // the band.
  painter_->drawText(Rect(left, top, width, WrappedHeight(text, width, font)),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, TextOf(text));
}

void TReportCanvas::FillRect(double left, double top, double width, double height,
                             const QColor& colour) {
  if (!painter_) return;
  painter_->fillRect(Rect(left, top, width, height), colour);
}

void TBandReport::Render(QPagedPaintDevice& device) const {
  device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                   QMarginsF(kMargin, kMargin, kMargin, kMargin),
                                   QPageLayout::Millimeter));
  // Lay the bands out first, measuring stretching bands on the device.
  const TReportCanvas measure(device, nullptr);
  auto height_of = [&](const TBand& band) {
    // A band's height is never less than its design Height.
    return band.Measure ? std::max(band.Height, band.Measure(measure)) : band.Height;
  };
  double header_height = 0;
  for (const TBand& band : PageHeader)
    header_height += height_of(band);
  // For example, the content height is 297 - 25.4 = 271.6 mm; with a 10 mm footer, details must
  // end by 261.6 mm.
  const double footer_top = kContentHeight - height_of(PageFooter);
  std::vector<std::vector<TPlacement>> pages(1);
  double y = header_height;
  for (const TBand& band : Details) {
    const double h = height_of(band);
    // A band that fits on no page still gets a page of its own.
    if (y + h > footer_top && y > header_height) {
      pages.emplace_back();
      y = header_height;
    }
    // The first band on a page is placed at the header's foot even when it is taller than the
    // space left above the footer.
    pages.back().push_back({&band, y, h});
    y += h;
  }

  QPainter painter;
  // A printer that cannot start painting fails here, after layout and before any page is drawn.
  if (!painter.begin(&device))
    throw platform::Exception("The report \"" + title_ + "\" cannot be printed on this device");
  painter.setRenderHint(QPainter::Antialiasing);
  TReportCanvas canvas(device, &painter);
  auto paint = [&](const TBand& band, double top) {
    if (!band.Paint) return;
    canvas.SetOrigin(0, top);
    // The save and restore keep one band's pen, font or transform changes from reaching the next
    // band.
    painter.save();
    band.Paint(canvas);
    painter.restore();
  };
  for (std::size_t p = 0; p < pages.size(); ++p) {
    // Always at least one page exists, so a report with no details still prints its header and
    // footer once.
    if (p > 0) device.newPage();
    double top = 0;
    for (const TBand& band : PageHeader) {
      paint(band, top);
      top += height_of(band);
    }
    for (const TPlacement& placed : pages[p])
      paint(*placed.Band, placed.Top);
    paint(PageFooter, footer_top);
  }
  painter.end();
}

void TBandReport::WritePdf(const std::string& path) const {
  // The PDF is made in memory: the writer cannot report a failed write, and
  // a report only reaches its name once it is whole.
  QBuffer pdf;
  pdf.open(QIODevice::WriteOnly);
  {
    // The writer is scoped so that its destructor finishes the PDF before the buffer is closed and
    // read.
    QPdfWriter writer(&pdf);
    writer.setResolution(kPdfResolution);
    writer.setTitle(ToQString(title_));
    writer.setCreator(QStringLiteral("RVX Log"));
    Render(writer);
  }
  pdf.close();
  const QByteArray& bytes = pdf.data();
  // The whole buffer is written at offset 0; WriteWholeFile puts the file at path only once it is
  // complete.
  WriteWholeFile(path, [&bytes](platform::File& file, const std::string&) {
    file.WriteAt(0, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  });
}

}  // namespace rvx
