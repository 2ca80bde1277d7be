/*
 * Gives labels, glow buttons and toggle buttons the application's standard look, shrinks button
 * captions and label fonts until they fit, and centres a TFormAC on its first show. The styling
 * routines set the palette, font and size straight on the widget. The glow button layout, the
 * first caption and the first font size are kept as dynamic properties on the widget. The fitting
 * routines therefore always start from the values first seen, not from ones already shrunk.
 */
#include "app/util/ControlStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rvx {

namespace {

constexpr int kLabelHeight = 22;
constexpr int kLabelFontPixels = 16;
constexpr int kWideButton = 80;
constexpr const char* kLayoutProperty = "glowButtonLayout";

void StyleAnyLabel(QLabel* label) {
  // The height is set first; adjustSize at the end then sizes the label to its single unwrapped
  // line of text.
  label->resize(label->width(), kLabelHeight);
  label->setWordWrap(false);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(palette);
  QFont font = label->font();
  font.setFamily(QStringLiteral("Arial"));
  font.setPixelSize(kLabelFontPixels);
  label->setFont(font);
  // The parent's colour shows through.
  label->setAutoFillBackground(false);
  label->adjustSize();
}

}  // namespace

void StyleOvcLabel(QLabel* label) {
  StyleAnyLabel(label);
}

void StyleLabel(QLabel* label) {
  StyleAnyLabel(label);
}

void PlaceOvcLabel(QLabel* label, QWidget* parent) {
  label->setParent(parent);
  StyleOvcLabel(label);
}

void PlaceLabel(QLabel* label, QWidget* parent) {
  label->setParent(parent);
  StyleLabel(label);
}

void StyleGlowButton(QPushButton* button) {
  QFont arial = button->font();
  arial.setFamily(QStringLiteral("Arial"));
  button->setFont(arial);
  // A font that sets nothing of its own: everything comes from the parent.
  button->setFont(QFont());
  // A button 80 pixels wide or narrower keeps its height, and its layout property is left as it
  // was.
  if (button->width() > kWideButton) {
    SetGlowButtonLayout(button, GlowButtonLayout);
    button->resize(button->width(), GlowButtonHeight);
  }
}

namespace {

constexpr int kToggleMark = 16;

// The toggle's box: empty when up, ticked when down.
QPixmap ToggleMark(bool down, const QColor& tick) {
  // Filled transparent so that only the box and the tick cover the button face.
  QPixmap mark(kToggleMark, kToggleMark);
  mark.fill(Qt::transparent);
  QPainter painter(&mark);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(down ? Qt::white : QColor(0x60, 0x60, 0x60), 1.5));
  painter.setBrush(Qt::white);
  // Inset by 1.5 so the 1.5-wide pen stays inside the pixmap: the box spans 1.5 to 14.5, and the
  // stroke spans 0.75 to 15.25.
  painter.drawRoundedRect(QRectF(1.5, 1.5, kToggleMark - 3, kToggleMark - 3), 2, 2);
  if (down) {
    QPainterPath path;
    path.moveTo(4, 8.5);
    path.lineTo(7, 11.5);
    path.lineTo(12.5, 4.5);
    painter.setPen(QPen(tick, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  }
  return mark;
}

}  // namespace

void StyleToggleButton(QPushButton* button) {
  button->setCheckable(true);
  // Up: the plain button colour, lit from the top left. Down: sunken (shaded
  // from the top left) in the highlight colour, so a chosen toggle never
  // looks like the unchosen ones.
  button->setStyleSheet(
      QStringLiteral("QPushButton { background-color: palette(button); color: palette(button-text);"
                     " border-width: 2px; border-style: solid; border-radius: 2px;"
                     " border-top-color: palette(light); border-left-color: palette(light);"
                     " border-bottom-color: palette(shadow); border-right-color: palette(shadow);"
                     " padding: 2px 4px; }"
                     "QPushButton:pressed, QPushButton:checked {"
                     " background-color: palette(highlight); color: palette(highlighted-text);"
                     " border-top-color: palette(shadow); border-left-color: palette(shadow);"
                     " border-bottom-color: palette(light); border-right-color: palette(light); }"
                     "QPushButton:checked { font-weight: bold; }"));
  // The tick colour is read once here, so a later palette change does not redraw the marks.
  const QColor tick = button->palette().color(QPalette::Highlight);
  QIcon marks;
  // Qt shows the Off pixmap while the checkable button is unchecked and the On pixmap while it is
  // checked.
  marks.addPixmap(ToggleMark(false, tick), QIcon::Normal, QIcon::Off);
  marks.addPixmap(ToggleMark(true, tick), QIcon::Normal, QIcon::On);
  button->setIcon(marks);
  button->setIconSize(QSize(kToggleMark, kToggleMark));
}

TButtonLayout GlowButtonLayoutOf(const QPushButton* button) {
  const QVariant v = button->property(kLayoutProperty);
  // The value is stored as an int in a QVariant; an invalid variant means no layout was ever set.
  return v.isValid() ? static_cast<TButtonLayout>(v.toInt()) : TButtonLayout::blGlyphLeft;
}

void SetGlowButtonLayout(QPushButton* button, TButtonLayout layout) {
  button->setProperty(kLayoutProperty, static_cast<int>(layout));
}

namespace {

constexpr const char* kCaptionProperty = "rvxCaption";
constexpr const char* kFontPixelsProperty = "rvxFontPixels";

int PixelSizeOf(const QFont& font) {
  // pixelSize() is not positive for a font given in points, so points are converted at 96 dpi: 10
  // pt gives lround(13.33) = 13 pixels.
  return font.pixelSize() > 0 ? font.pixelSize()
                              : static_cast<int>(std::lround(font.pointSizeF() * 96 / 72));
}

// The caption broken at the space nearest its middle (none: as it is).
QString TwoLines(const QString& caption) {
  const QString text = caption.trimmed();
  int best = -1;
  // Picks the space with the smallest |2i - size|, which is twice its distance from the middle;
  // ties keep the earlier space. For "Start new log" (size 13), i=5 gives 3 and i=9 gives 5, so
  // the result is "Start\nnew log".
  for (int i = 0; i < text.size(); ++i)
    if (text[i] == QLatin1Char(' ') &&
        (best < 0 || std::abs(2 * i - text.size()) < std::abs(2 * best - text.size())))
      best = i;
  // With no space, the caption is returned untrimmed.
  if (best < 0) return caption;
  return text.left(best) + QLatin1Char('\n') + text.mid(best + 1);
}

}  // namespace

void FitButtonCaption(QPushButton* button) {
  QVariant kept = button->property(kCaptionProperty);
  // Only the first call records the caption and font size, so a later call after the button grows
  // can return to the full size.
  if (!kept.isValid()) {
    button->setProperty(kCaptionProperty, button->text());
    button->setProperty(kFontPixelsProperty, PixelSizeOf(button->font()));
    kept = button->property(kCaptionProperty);
  }
  const QString caption = kept.toString();
  const int largest = button->property(kFontPixelsProperty).toInt();
  // The frame and the glow take a few pixels on each side.
  const int room_width = button->width() - 8, room_height = button->height() - 4;
  QFont font = button->font();
  // At each size, one line is tried before two lines, from the recorded size down to 7 pixels.
  for (int pixels = largest; pixels >= 7; --pixels) {
    font.setPixelSize(pixels);
    const QFontMetrics metrics(font);
    for (const QString& text : {caption, TwoLines(caption)}) {
      // The huge box gives the text its natural size, and TextShowMnemonic measures '&' as a
      // mnemonic marker, not as a character.
      const QRect box = metrics.boundingRect(QRect(0, 0, 10000, 10000),
                                             Qt::AlignCenter | Qt::TextShowMnemonic, text);
      if (box.width() <= room_width && box.height() <= room_height) {
        if (pixels != largest) button->setFont(font);
        button->setText(text);
        return;
      }
    }
  }
  // When nothing fits, the loop has left the font at 7 pixels, and the two-line caption is shown
  // even if it overflows.
  button->setFont(font);
  button->setText(TwoLines(caption));
}

void FitLabelFont(QLabel* label) {
  QVariant kept = label->property(kFontPixelsProperty);
  if (!kept.isValid()) {
    label->setProperty(kFontPixelsProperty, PixelSizeOf(label->font()));
    kept = label->property(kFontPixelsProperty);
  }
  QFont font = label->font();
  // Leaves 4 pixels of margin; if the text is still too wide at 8 pixels, the font stays at 8.
  for (int pixels = kept.toInt(); pixels >= 8; --pixels) {
    font.setPixelSize(pixels);
    if (QFontMetrics(font).horizontalAdvance(label->text()) <= label->width() - 4) break;
  }
  label->setFont(font);
}

TFormAC::TFormAC(QWidget* AOwner) : QDialog(AOwner) {
  setWindowTitle(QStringLiteral("FormAC"));
  resize(467, 290);
  QPalette palette = this->palette();
  // The window background takes the button-face colour.
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(role, Qt::black);
  setPalette(palette);
  QFont font = this->font();
  font.setPointSize(10);
  setFont(font);
}

void TFormAC::showEvent(QShowEvent* event) {
  // Spontaneous show events come from the window system, such as a restore; placement happens only
  // once, on the first show the program asks for.
  if (!placed_ && !event->spontaneous()) {
    placed_ = true;
    QRect area;
    // The area is the parent's top-level window, else the active window, as long as it is visible
    // and not this dialog; otherwise it is the screen's available area.
    if (QWidget* over = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
        over && over != this && over->isVisible()) {
      area = over->frameGeometry();
    } else if (QScreen* screen = this->screen()) {
      area = screen->availableGeometry();
    }
    if (area.isValid()) {
      // Top-left for centring: with area 1920x1080 (centre 959,539) and a 467x290 dialog (centre
      // 233,144), the result is (726,395).
      QPoint at = area.center() - rect().center();
      if (QScreen* screen = this->screen()) {
        // The frame is not known before the window is shown: room is left
        // for one below and right of the window.
        const QRect room = screen->availableGeometry();
        // Clamped so the window plus its frame allowance fits: with a right edge of 1919, width
        // 467 and allowance 16, x is at most 1437.
        at.setX(std::max(room.left(),
                         std::min(at.x(), room.right() + 1 - width() - kFrameAllowance.width())));
        at.setY(std::max(
            room.top(), std::min(at.y(), room.bottom() + 1 - height() - kFrameAllowance.height())));
      }
      move(at);
    }
  }
  // The base handler runs on every show, placed or not.
  QDialog::showEvent(event);
}

}  // namespace rvx
