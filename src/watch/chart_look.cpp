#include "watch/chart_look.h"

#include <QPalette>
#include <algorithm>
#include <cmath>

namespace watch {
namespace {

// Kept above kMarkContrast, so that the edge pixels of a line drawn smooth still hold it.
constexpr double kShadedContrast = kMarkContrast + 0.3;
// A luminance above this stands out more from black than from white.
constexpr double kMiddleLuminance = 0.179;
constexpr double kLightnessStep = 0.02;

// The marks' own hues: the line blue, a loss red, a path change purple (drawn dashed as well,
// so that it is told from a loss without its colour).
const QColor kLineHue(32, 110, 200);
const QColor kLossHue(214, 39, 40);
const QColor kPathChangeHue(150, 80, 200);

// The grid and the axes, as shares of the text colour over the background.
constexpr double kGridShare = 0.16;
constexpr double kAxisShare = 0.5;
// The folded minutes' spread, as a share of the line colour over the background.
constexpr double kBandShare = 0.3;

double Luminance(const QColor& colour) {
  const auto linear = [](float channel) {
    return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
         0.0722 * linear(colour.blueF());
}

QColor Blend(const QColor& over, const QColor& under, double share) {
  const auto mix = [share](int a, int b) {
    return static_cast<int>(std::lround(a * share + b * (1 - share)));
  };
  return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                mix(over.blue(), under.blue()));
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor WithContrast(const QColor& wanted, const QColor& background, double ratio) {
  const bool darken = Luminance(background) > kMiddleLuminance;
  float hue = 0, saturation = 0, lightness = 0, alpha = 1;
  wanted.toHsl().getHslF(&hue, &saturation, &lightness, &alpha);
  QColor shade = wanted.toRgb();
  while (ContrastRatio(shade, background) < ratio && lightness > 0 && lightness < 1) {
    lightness = static_cast<float>(
        std::clamp(lightness + (darken ? -kLightnessStep : kLightnessStep), 0.0, 1.0));
    shade = QColor::fromHslF(hue, saturation, lightness).toRgb();
  }
  // Whole 8-bit channels, as a drawn pixel holds them.
  return QColor(shade.red(), shade.green(), shade.blue());
}

ChartLook ChartLookFor(const QPalette& palette) {
  ChartLook look;
  look.background = palette.color(QPalette::Base);
  look.text = palette.color(QPalette::Text);
  look.grid = Blend(look.text, look.background, kGridShare);
  look.axis = Blend(look.text, look.background, kAxisShare);
  look.line = WithContrast(kLineHue, look.background, kShadedContrast);
  look.band = Blend(look.line, look.background, kBandShare);
  look.loss = WithContrast(kLossHue, look.background, kShadedContrast);
  look.pathChange = WithContrast(kPathChangeHue, look.background, kShadedContrast);
  return look;
}

}  // namespace watch
