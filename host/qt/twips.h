// Layouts of the control's forms are given in twips (1/1440 inch); on screen they become pixels
// at the screen's logical resolution, so 15 twips make one pixel at 96 dpi.
#pragma once

#include <QPaintDevice>
#include <QRect>
#include <QSize>
#include <cmath>

namespace corvane::qt {

inline int TwipsToPixels(int twips, int dpi) {
  return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / 1440.0));
}

// Converts at the logical resolution of a paint device (a widget: its screen's).
class TwipsScale {
 public:
  TwipsScale(int dpi_x, int dpi_y) : dpi_x_(dpi_x), dpi_y_(dpi_y) {}
  explicit TwipsScale(const QPaintDevice& device)
      : TwipsScale(device.logicalDpiX(), device.logicalDpiY()) {}

  int X(int twips) const { return TwipsToPixels(twips, dpi_x_); }
  int Y(int twips) const { return TwipsToPixels(twips, dpi_y_); }
  QSize Size(int width, int height) const { return {X(width), Y(height)}; }
  QRect Rect(int left, int top, int width, int height) const {
    return {X(left), Y(top), X(width), Y(height)};
  }

 private:
  int dpi_x_;
  int dpi_y_;
};

}  // namespace corvane::qt
