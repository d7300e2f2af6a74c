// Reading the chart's marks back from its pixels.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "watch/timeline_chart.h"

namespace watch_tests {

// The widget drawn whole into an image of `ratio` device pixels per pixel.
inline QImage Render(QWidget& widget, qreal ratio = 1) {
  QPixmap pixmap(widget.size() * ratio);
  pixmap.setDevicePixelRatio(ratio);
  widget.render(&pixmap);
  return pixmap.toImage();
}

// `area` of the widget in the image's device pixels.
inline QRect InImage(const QRect& area, const QImage& image) {
  const auto ratio = static_cast<int>(image.devicePixelRatio());
  return {area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio};
}

// The pixels of column `x` in `rows` that are `colour`.
inline int CountInColumn(const QImage& image, int x, int top, int bottom, const QColor& colour) {
  int count = 0;
  for (int y = top; y <= bottom; ++y) count += image.pixelColor(x, y) == colour ? 1 : 0;
  return count;
}

// Whether `pixel` is `colour`, or `colour` over the background where a smoothed line's pieces
// meet.
inline bool Near(const QColor& pixel, const QColor& colour) {
  constexpr int kSmoothing = 24;
  return std::abs(pixel.red() - colour.red()) <= kSmoothing &&
         std::abs(pixel.green() - colour.green()) <= kSmoothing &&
         std::abs(pixel.blue() - colour.blue()) <= kSmoothing;
}

// The columns of the plot (in image pixels) whose share of `colour` pixels is in
// [least, most].
inline std::vector<int> ColumnsWith(const QImage& image, const QRect& plot, const QColor& colour,
                                    double least, double most = 1.0) {
  const QRect area = InImage(plot, image);
  std::vector<int> columns;
  for (int x = area.left(); x <= area.right(); ++x) {
    const double share =
        static_cast<double>(CountInColumn(image, x, area.top(), area.bottom(), colour)) /
        area.height();
    if (share >= least && share <= most) columns.push_back(x);
  }
  return columns;
}

// Where the chart should draw a time `beforeNow` back from its right edge, `span` wide.
inline int ExpectedX(const watch::TimelineChart& chart, tracing::TimelineClock::duration beforeNow,
                     tracing::TimelineClock::duration span) {
  const QRect plot = chart.PlotArea();
  const double share =
      std::chrono::duration<double>(beforeNow) / std::chrono::duration<double>(span);
  return plot.right() - static_cast<int>(std::lround(share * plot.width()));
}

}  // namespace watch_tests
