/*
 * Keeps one run's record as its observer calls arrive; a new start first wipes whatever the
 * previous run left.
 */
#include "tracing/trace_report.h"

namespace tracing {

void TraceReport::Started(const TraceStart& start) {
  Clear();
  start_ = start;
}

void TraceReport::Clear() {
  start_.reset();
  hops_.clear();
  end_.reset();
}

TraceEnd TraceReport::end() const {
  if (end_) return *end_;
  // With no end reported, the run reads as stopped, timed at this call, so each call gives a fresh
  // time.
  return {StopReason::Stopped, std::nullopt, std::chrono::system_clock::now()};
}

}  // namespace tracing
