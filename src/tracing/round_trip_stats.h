#pragma once

#include <chrono>

namespace tracing {

// The round trips of one hop over many rounds, kept in constant space: the last, the best, the
// worst, the mean and the standard deviation (of the round trips seen, not of a sample's
// population estimate), in milliseconds.
class RoundTripStats {
 public:
  void Add(std::chrono::nanoseconds roundTrip);

  [[nodiscard]] int count() const { return count_; }
  // Each is 0 while count() is 0.
  [[nodiscard]] double lastMs() const { return last_; }
  [[nodiscard]] double bestMs() const { return best_; }
  [[nodiscard]] double worstMs() const { return worst_; }
  [[nodiscard]] double avgMs() const { return mean_; }
  [[nodiscard]] double stdevMs() const;

 private:
  int count_ = 0;
  double last_ = 0;
  double best_ = 0;
  double worst_ = 0;
  // Welford's running mean and sum of squared differences: no cancellation over long runs.
  double mean_ = 0;
  double squares_ = 0;
};

}  // namespace tracing
