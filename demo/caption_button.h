// A push button whose caption wraps onto several lines when it does not fit on one, as the
// console's long captions ("GRAZIE E ARRIVEDERCI") must in their narrow buttons. A graphical
// button may carry a background colour of its own.
#pragma once

#include <QPushButton>

namespace corvane::demo {

class CaptionButton : public QPushButton {
  Q_OBJECT

 public:
  CaptionButton(const QString& caption, QWidget* parent = nullptr);

  // Graphical style with `colour` as the face; an invalid colour keeps the standard face.
  void SetGraphical(const QColor& colour);
  bool graphical() const { return graphical_; }
  QColor faceColour() const { return palette().color(QPalette::Button); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool graphical_ = false;
};

}  // namespace corvane::demo
