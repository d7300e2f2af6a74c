#pragma once

#include "tracing/route_timeline.h"

namespace watch {

// What a span of one TTL adds up to, folded minutes and whole rounds alike: what the chart's
// description says and what its round-trip axis must reach.
struct SpanSummary {
  int sent = 0;  // settled requests, answered or lost
  int lost = 0;
  double sumMs = 0;  // over the answered requests
  float worstMs = 0;
  bool pathChanged = false;

  [[nodiscard]] int answered() const { return sent - lost; }
  [[nodiscard]] double averageMs() const { return answered() > 0 ? sumMs / answered() : 0; }
};

[[nodiscard]] SpanSummary Summarize(const tracing::TimelineSpan& span);

}  // namespace watch
