/*
 * Draws the badge picture and shows it on the widget. The picture is made on the first paint, kept
 * in a static, and from then on only stretched over the widget's current rectangle, so resizing
 * costs no redrawing of text.
 */
#include "demo/control_badge.h"

#include <QImage>
#include <QPainter>

namespace corvane::demo {

namespace {
constexpr QRgb kLilac = qRgb(226, 214, 245);
constexpr QRgb kDarkBlue = qRgb(16, 32, 112);
}  // namespace

ControlBadge::ControlBadge(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CorvaneControl1"));
  setToolTip(QStringLiteral("CorvaneControl"));
}

QImage ControlBadge::Picture() {
  // Drawn at four times its size so that it stays sharp when stretched over the control.
  constexpr int kScale = 4;
  QImage image(48 * kScale, 22 * kScale, QImage::Format_RGB32);
  image.fill(kLilac);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(QPen(QColor(kDarkBlue), kScale));
  // The inset of 2 pixels, half the pen's 4, keeps the whole stroke inside the image.
  p.drawRect(QRect(kScale / 2, kScale / 2, image.width() - kScale, image.height() - kScale));
  auto fitted = [&](const QString& text, int max_width, int pixel_size, bool bold) {
    QFont font;
    font.setBold(bold);
    font.setPixelSize(pixel_size);
    // Shrinks the font a pixel at a time until the text fits, stopping at 4 even if it still does
    // not.
    while (pixel_size > 4 && QFontMetrics(font).horizontalAdvance(text) > max_width) {
      font.setPixelSize(--pixel_size);
    }
    return font;
  };
  const QString name = QStringLiteral("CORVANE");
  const QString model = QStringLiteral("ECR CV-21");
  const int inner = image.width() - 6 * kScale;
  p.setFont(fitted(name, inner, 10 * kScale, true));
  p.drawText(QRect(0, 1 * kScale, image.width(), 11 * kScale), Qt::AlignCenter, name);
  p.setFont(fitted(model, inner, 7 * kScale, false));
  p.drawText(QRect(0, 12 * kScale, image.width(), 8 * kScale), Qt::AlignCenter, model);
  p.end();
  // Set after painting, since the coordinates above are raw pixels: 192 x 88 then counts as 48 x
  // 22.
  image.setDevicePixelRatio(kScale);
  return image;
}

void ControlBadge::paintEvent(QPaintEvent*) {
  static const QImage picture = Picture();
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(rect(), picture);
}

}  // namespace corvane::demo
