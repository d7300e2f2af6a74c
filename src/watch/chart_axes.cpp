#include "watch/chart_axes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace watch {
namespace {

using namespace std::chrono_literals;

// Room above the highest value, so that the line never runs along the chart's top edge.
constexpr double kHeadroom = 1.05;
// Below this the axis would label steps finer than the round trips are measured.
constexpr double kLeastTopMs = 0.1;
// What the axis shows before anything was answered.
constexpr double kEmptyTopMs = 1;
// Tick values below the rounding of a double still count as whole steps.
constexpr double kSlack = 1e-9;

// The smallest tidy value (1, 2 or 5 times a power of ten) at or above `value`.
double TidyAtOrAbove(double value) {
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power >= value * (1 - kSlack)) return factor * power;
  }
  return 10 * power;
}

// The tidy value after `step`.
double NextTidy(double step) { return TidyAtOrAbove(step * 1.5); }

constexpr std::array<std::chrono::seconds, 18> kTimeSteps = {
    1s, 2s, 5s, 10s, 15s, 30s, 1min, 2min, 5min, 10min, 15min, 30min, 1h, 2h, 3h, 6h, 12h, 24h};

}  // namespace

RoundTripAxis RoundTripAxisFor(double highestMs, int height, int tickSpacing) {
  const double highest = highestMs > 0 ? std::max(highestMs * kHeadroom, kLeastTopMs) : kEmptyTopMs;
  const int mostSteps = std::max(1, height / std::max(1, tickSpacing));
  // Five steps read at a glance; fewer when the chart is too low for them.
  double step = TidyAtOrAbove(highest / std::min(mostSteps, 5));
  double top = std::ceil(highest / step - kSlack) * step;
  while (top / step > mostSteps + kSlack) {
    step = NextTidy(step);
    top = std::ceil(highest / step - kSlack) * step;
  }
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - kSlack));
  return {top, step, decimals};
}

std::chrono::seconds TimeTickStep(std::int64_t nsPerColumn, int labelWidth) {
  for (const auto step : kTimeSteps) {
    const auto columns =
        std::chrono::nanoseconds(step).count() / std::max<std::int64_t>(1, nsPerColumn);
    if (columns >= labelWidth) return step;
  }
  return kTimeSteps.back();
}

}  // namespace watch
