#pragma once

#include <QColor>

class QPalette;

namespace watch {

// What a mark must stand out from the chart's background by (WCAG 2's ratio for graphics that
// carry meaning); the chart's colours keep a little above it.
inline constexpr double kMarkContrast = 3.0;

// The chart's colours, taken from a palette: its surface and text, and the marks in hues of
// their own, each shaded until it holds kMarkContrast against the surface, on a light desktop
// and on a dark one.
struct ChartLook {
  QColor background;
  QColor text;
  QColor grid;
  QColor axis;
  QColor line;
  QColor band;  // the spread of folded minutes, behind their line
  QColor loss;
  QColor pathChange;
};

[[nodiscard]] ChartLook ChartLookFor(const QPalette& palette);

// The WCAG 2 contrast ratio of two colours, from 1 to 21.
[[nodiscard]] double ContrastRatio(const QColor& a, const QColor& b);

// `wanted`, made darker on a light `background` or lighter on a dark one until it holds
// `ratio` against it.
[[nodiscard]] QColor WithContrast(const QColor& wanted, const QColor& background, double ratio);

}  // namespace watch
