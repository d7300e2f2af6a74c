#pragma once

class QRect;
class QPaintDevice;

// Twips, the unit the window's layout is drawn up in, and their conversion to pixels.
namespace window {

inline constexpr int kTwipsPerInch = 1440;

// A rectangle in twips: left, top, width, height.
struct TwipsRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Converts twips to pixels at a device's logical resolution, rounding to the nearest pixel.
class TwipsScale {
 public:
  TwipsScale(int logicalDpiX, int logicalDpiY) : dpiX_(logicalDpiX), dpiY_(logicalDpiY) {}
  // The resolution `device` (a widget: its screen) reports.
  static TwipsScale Of(const QPaintDevice& device);

  [[nodiscard]] int X(int twips) const;
  [[nodiscard]] int Y(int twips) const;
  [[nodiscard]] QRect Rect(const TwipsRect& twips) const;

 private:
  int dpiX_;
  int dpiY_;
};

}  // namespace window
