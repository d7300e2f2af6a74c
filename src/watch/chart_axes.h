#pragma once

#include <chrono>
#include <cstdint>

namespace watch {

// The round-trip axis: from 0 to a tidy top a little above the highest value shown, with a
// tick at every tidy step (1, 2 or 5 times a power of ten).
struct RoundTripAxis {
  double topMs = 1;
  double stepMs = 1;
  // The decimals that a tick's label needs to tell it from its neighbours.
  int decimals = 0;

  bool operator==(const RoundTripAxis&) const = default;
};

// The axis for values up to `highestMs` (0 when there are none) over `height` pixels, its ticks
// at least `tickSpacing` pixels apart.
[[nodiscard]] RoundTripAxis RoundTripAxisFor(double highestMs, int height, int tickSpacing);

// The clock-tidy step between two labelled times (5 s, 1 min, 15 min, 6 h …) whose labels,
// `labelWidth` pixels wide, fit side by side when a pixel column spans `nsPerColumn`.
[[nodiscard]] std::chrono::seconds TimeTickStep(std::int64_t nsPerColumn, int labelWidth);

}  // namespace watch
