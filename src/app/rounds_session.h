#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/names/name_service.h"
#include "toolkit/reactor.h"
#include "tracing/address_names.h"
#include "tracing/rounds_tally.h"
#include "tracing/trace_json.h"
#include "tracing/trace_observer.h"
#include "tracing/trace_rounds.h"
#include "tracing/trace_rt.h"

namespace app {

struct RoundsOptions {
  int requested = 1;
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
  // Whether host names are shown.
  bool names = false;
  // Whether every reply is kept, for the whole document.
  bool keepReplies = false;
};

// A trace followed by more rounds on its flow. It hears the trace as its observer (passing the
// start and each hop on to `inner`, and keeping them as the first round), then probes the
// path again round after round, and ends with one end for `inner`: the trace's, or the rounds'
// own when they were stopped or a request was refused.
class RoundsSession final : public tracing::TraceObserver {
 public:
  RoundsSession(toolkit::Reactor& loop, platform::NameService names, RoundsOptions options,
                tracing::TraceObserver* inner);

  void Started(const tracing::TraceStart& start) override;
  void Hop(const tracing::HopRecord& hop) override;
  // Held back until the rounds end.
  void Ended(const tracing::TraceEnd& end) override { traceEnd_ = end; }

  // Goes on after the trace ended with `outcome`, on the flow it hands on. False when no round
  // follows: the trace did not find a path to probe again.
  bool Continue(tracing::TraceOutcome outcome, std::optional<tracing::ProbeFlow> flow);
  void Stop();
  [[nodiscard]] bool running() const { return running_; }

  // How the whole run ended, the trace having ended with `traced`.
  [[nodiscard]] tracing::TraceOutcome Outcome(tracing::TraceOutcome traced) const;
  // The end that `inner` gets: the trace's, unless the rounds ended early.
  [[nodiscard]] tracing::TraceEnd End() const;

  [[nodiscard]] const tracing::RoundsTally& tally() const { return tally_; }
  // The names found, when host names are shown.
  [[nodiscard]] const tracing::AddressNames* names() const {
    return options_.names ? &names_ : nullptr;
  }
  [[nodiscard]] tracing::RoundsRecord Record() const;
  // Why a request of the rounds was refused, when one was.
  [[nodiscard]] const std::optional<std::string>& notSentDetail() const { return notSentDetail_; }

  // Hears each round as it is done, the first one too.
  std::function<void(const tracing::RoundResult&)> onRound;

 private:
  void RoundDone(const tracing::RoundResult& round);

  toolkit::Reactor& loop_;
  RoundsOptions options_;
  tracing::TraceObserver* inner_;
  tracing::AddressNames names_;
  tracing::RoundsTally tally_;
  toolkit::Clock::time_point traceStarted_;
  std::vector<tracing::RoundHop> firstRound_;
  std::optional<tracing::TraceEnd> traceEnd_;
  std::unique_ptr<tracing::TraceRounds> rounds_;
  std::optional<tracing::RoundsOutcome> roundsOutcome_;
  // Why a request of the rounds was refused.
  std::optional<std::string> notSentDetail_;
  bool running_ = false;
  toolkit::Handle retire_;
};

}  // namespace app
