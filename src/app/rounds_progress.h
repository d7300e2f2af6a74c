#pragma once

#include <cstdio>
#include <functional>

#include "app/progress_line.h"
#include "tracing/trace_observer.h"

namespace app {

// "round 3 of 50, 47 s left" on a terminal while rounds go on: the rounds still to leave, and
// the last one's wait at most. Gone before the report.
class RoundsProgress final : public tracing::TraceObserver {
 public:
  RoundsProgress(std::FILE* out, int requested, double intervalSeconds)
      : line_(out), requested_(requested), interval_(intervalSeconds) {}

  void Started(const tracing::TraceStart&) override {}
  void Hop(const tracing::HopRecord&) override {}
  void Round(const tracing::RoundResult& round, const tracing::AddressNames*) override;
  void Ended(const tracing::TraceEnd&, const tracing::RoundsRecord*) override { line_.Clear(); }

  // Called before the line shows: it rewrites the terminal's current line, so a line left
  // unfinished there (the trace's last one) must be ended first or it is erased.
  std::function<void()> beforeShown;

 private:
  ProgressLine line_;
  int requested_;
  double interval_;
};

}  // namespace app
