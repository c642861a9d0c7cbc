// The control's own picture as it sits on a window: a badge with the control's name in dark
// blue capitals above its model designation, on a pale lilac ground, stretched over the size
// the control keeps (1000 x 500 twips).
#pragma once

#include <QWidget>

namespace corvane::demo {

class ControlBadge : public QWidget {
  Q_OBJECT

 public:
  explicit ControlBadge(QWidget* parent = nullptr);

  // The picture, 48 x 22 pixels (held at a higher device pixel ratio).
  static QImage Picture();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvane::demo
