/*
 * Accumulates per-hop round-trip statistics in constant space with Welford's update.
 */
#include "tracing/round_trip_stats.h"

#include <algorithm>
#include <cmath>

namespace tracing {

void RoundTripStats::Add(std::chrono::nanoseconds roundTrip) {
  const double ms = std::chrono::duration<double, std::milli>(roundTrip).count();
  ++count_;
  last_ = ms;
  best_ = count_ == 1 ? ms : std::min(best_, ms);
  worst_ = count_ == 1 ? ms : std::max(worst_, ms);
  const double before = mean_;
  mean_ += (ms - before) / count_;
  // For example, with 10 then 20 ms: the mean becomes 15, squares becomes 0 + 10 × 5 = 50, and the
  // stdev is √(50/2) = 5.
  squares_ += (ms - before) * (ms - mean_);
}

double RoundTripStats::stdevMs() const {
  return count_ == 0 ? 0.0 : std::sqrt(std::max(0.0, squares_ / count_));
}

}  // namespace tracing
