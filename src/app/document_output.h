#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

#include "tracing/trace_observer.h"
#include "tracing/trace_report.h"

namespace app {

// The JSON document of a run on a stream: kept as the run goes, written whole once it ends.
// The write goes through WriteOut (app/checked_output.h).
class DocumentOutput final : public tracing::TraceObserver {
 public:
  DocumentOutput(std::FILE* out, std::string_view tool) : out_(out), tool_(tool) {}

  void Started(const tracing::TraceStart& start) override { report_.Started(start); }
  void Hop(const tracing::HopRecord& hop) override { report_.Hop(hop); }
  void Ended(const tracing::TraceEnd& end, const tracing::RoundsRecord* rounds) override;

  // Called when the write fails.
  std::function<void()> onFailure;

 private:
  std::FILE* out_;
  std::string_view tool_;
  tracing::TraceReport report_;
};

}  // namespace app
