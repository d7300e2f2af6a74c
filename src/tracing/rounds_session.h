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
#include "tracing/rounds_record.h"
#include "tracing/rounds_tally.h"
#include "tracing/stop_reason.h"
#include "tracing/trace_display.h"
#include "tracing/trace_observer.h"
#include "tracing/trace_rounds.h"

namespace tracing {

struct RoundsOptions {
  // The rounds, the trace included; none: rounds until stopped.
  std::optional<int> requested = 1;
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
  // Shown: host names are looked up and reported beside the addresses.
  HostColumn names = HostColumn::Left;
};

// A trace followed by more rounds on its flow. It hears the trace as its observer (passing the
// start and each hop on to `outputs`, and keeping them as the first round), then probes the
// path again round after round, telling `outputs` of each round, and ends with one end for
// them: the trace's, or the rounds' own when they were stopped or a request was refused.
class RoundsSession final : public TraceObserver {
 public:
  RoundsSession(toolkit::Reactor& loop, platform::NameService names, RoundsOptions options,
                std::vector<TraceObserver*> outputs);
  RoundsSession(const RoundsSession&) = delete;
  RoundsSession& operator=(const RoundsSession&) = delete;

  void Started(const TraceStart& start) override;
  void Hop(const HopRecord& hop) override;
  // Held back until the rounds end.
  void Ended(const TraceEnd& end, const RoundsRecord*) override { traceEnd_ = end; }

  // Goes on after the trace ended for `traced`, on the flow it hands on. False when no round
  // follows: the trace did not find a path to probe again; the outputs have heard the end then.
  bool Continue(StopReason traced, std::optional<ProbeFlow> flow);
  void Stop();
  // No round leaves until Resume (see TraceRounds); during the trace, the rounds after it
  // start paused.
  void Pause();
  void Resume();
  [[nodiscard]] bool paused() const { return paused_; }
  // The interval from the next round on; during the trace, that of the rounds after it.
  void SetInterval(std::chrono::nanoseconds interval);
  // The rounds told to the outputs, the trace included.
  [[nodiscard]] int roundsTold() const { return roundsTold_; }

  // Called each time a host name of the rounds' nodes has come.
  std::function<void()> onName;
  // While the rounds go on, and after them while a node's name is on its way, for at most a
  // probe's timeout.
  [[nodiscard]] bool running() const { return running_ || awaitingNames_; }

  // Why the whole run ended, the trace having ended for `traced`.
  [[nodiscard]] StopReason Reason(StopReason traced) const;
  // The end that the outputs get: the trace's, unless the rounds ended early.
  [[nodiscard]] TraceEnd End() const;

  [[nodiscard]] const RoundsTally& tally() const { return tally_; }
  // The names found, when host names are shown.
  [[nodiscard]] const AddressNames* names() const {
    return options_.names == HostColumn::Shown ? &names_ : nullptr;
  }
  // With rounds until stopped, the rounds requested are those told (at least one).
  [[nodiscard]] RoundsRecord Record() const;
  // Why a request of the rounds was refused, when one was.
  [[nodiscard]] const std::optional<std::string>& notSentDetail() const { return notSentDetail_; }

 private:
  void RoundDone(const RoundResult& round);
  void RoundsEnded(std::optional<StopReason> early);
  // Tells the outputs of the end, once.
  void Finish();

  toolkit::Reactor& loop_;
  RoundsOptions options_;
  std::vector<TraceObserver*> outputs_;
  AddressNames names_;
  RoundsTally tally_;
  toolkit::Clock::time_point traceStarted_;
  std::vector<RoundHop> firstRound_;
  std::optional<TraceEnd> traceEnd_;
  std::unique_ptr<TraceRounds> rounds_;
  // Why the rounds ended early, when they did.
  std::optional<StopReason> roundsEarly_;
  // Why a request of the rounds was refused.
  std::optional<std::string> notSentDetail_;
  std::uint32_t droppedByHost_ = 0;
  int roundsTold_ = 0;
  bool running_ = false;
  bool paused_ = false;
  bool awaitingNames_ = false;
  bool finished_ = false;
  toolkit::Handle namesDue_;
  toolkit::Handle retire_;
};

}  // namespace tracing
