#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

#include "tracing/trace_json.h"
#include "platform/owners/owners.h"
#include "tracing/trace_observer.h"

namespace app {

// The line-by-line JSON form of a run on a stream: a start event, one hop event per line of the
// display, an end event; each written and flushed as the run reports it, so that a reader at
// the other end of a pipe has every hop as soon as the display would. Writes go through
// WriteOut (app/checked_output.h).
class TraceEventStream final : public tracing::TraceObserver {
 public:
  TraceEventStream(std::FILE* out, std::string_view tool) : out_(out), tool_(tool) {}

  void Started(const tracing::TraceStart& start) override;
  void Hop(const tracing::HopRecord& hop) override;
  void Round(const tracing::RoundResult& round, const tracing::AddressNames* names) override;
  // With rounds, the end carries what they came to.
  void Ended(const tracing::TraceEnd& end, const tracing::RoundsRecord* rounds) override;

  // Gives every address its owner from `owners` (tracing/owner_json.h).
  void ShowOwners(const platform::Owners* owners) { owners_ = owners; }

  // Called when a write fails.
  std::function<void()> onFailure;

 private:
  void WriteLine(std::string line);

  std::FILE* out_;
  std::string_view tool_;
  const platform::Owners* owners_ = nullptr;
};

}  // namespace app
