#include "demo/caption_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace corvane::demo {

CaptionButton::CaptionButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {}

void CaptionButton::SetGraphical(const QColor& colour) {
  graphical_ = true;
  if (!colour.isValid()) return;
  QPalette p = palette();
  p.setColor(QPalette::Button, colour);
  setPalette(p);
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QString caption = option.text;
  option.text.clear();
  painter.drawControl(QStyle::CE_PushButton, option);

  // The caption, word-wrapped and centred in the button's contents.
  QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  if (isDown()) {
    area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                   style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
  }
  // A caption that does not fit even when wrapped is drawn in a smaller font, down to six
  // points, rather than cut.
  const int flags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
  QFont font = this->font();
  while (font.pointSizeF() > 6.0) {
    const QRect needed = QFontMetrics(font).boundingRect(area, flags, caption);
    if (needed.width() <= area.width() && needed.height() <= area.height()) break;
    font.setPointSizeF(std::max(6.0, font.pointSizeF() - 0.5));
  }
  painter.setFont(font);
  painter.setPen(option.palette.color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                      QPalette::ButtonText));
  painter.drawText(area, flags, caption);
}

}  // namespace corvane::demo
