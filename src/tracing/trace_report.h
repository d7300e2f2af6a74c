#pragma once

#include <optional>
#include <vector>

#include "tracing/trace_observer.h"

namespace tracing {

// The whole record of one run, kept as it goes: what its trace document is made of. A run that
// has not ended (or never reported its end) reads as stopped where it is.
class TraceReport final : public TraceObserver {
 public:
  void Started(const TraceStart& start) override;
  void Hop(const HopRecord& hop) override { hops_.push_back(hop); }
  // The record is the trace's: what rounds after it came to is not kept here.
  void Ended(const TraceEnd& end, const RoundsRecord*) override { end_ = end; }

  // Forgets the run before, for the next.
  void Clear();

  [[nodiscard]] bool started() const { return start_.has_value(); }
  [[nodiscard]] bool ended() const { return end_.has_value(); }
  // Valid once started.
  [[nodiscard]] const TraceStart& start() const { return *start_; }
  [[nodiscard]] const std::vector<HopRecord>& hops() const { return hops_; }
  // The end as reported, or "stopped" now when none came.
  [[nodiscard]] TraceEnd end() const;

 private:
  std::optional<TraceStart> start_;
  std::vector<HopRecord> hops_;
  std::optional<TraceEnd> end_;
};

}  // namespace tracing
