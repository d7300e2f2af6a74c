#include "window/twips.h"

#include <QPaintDevice>
#include <QRect>
#include <cmath>

namespace window {

namespace {

int ToPixels(int twips, int dpi) {
  return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / kTwipsPerInch));
}

}  // namespace

TwipsScale TwipsScale::Of(const QPaintDevice& device) {
  return {device.logicalDpiX(), device.logicalDpiY()};
}

int TwipsScale::X(int twips) const { return ToPixels(twips, dpiX_); }

int TwipsScale::Y(int twips) const { return ToPixels(twips, dpiY_); }

QRect TwipsScale::Rect(const TwipsRect& twips) const {
  // Right and bottom edges are converted as edges, so that controls that touch in twips
  // still touch in pixels.
  const int left = X(twips.left);
  const int top = Y(twips.top);
  return {left, top, X(twips.left + twips.width) - left, Y(twips.top + twips.height) - top};
}

}  // namespace window
