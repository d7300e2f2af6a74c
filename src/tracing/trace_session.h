#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "toolkit/reactor.h"
#include "toolkit/toolkit.h"
#include "tracing/rounds_session.h"
#include "tracing/stop_reason.h"
#include "tracing/trace_observer.h"
#include "tracing/trace_rt.h"

namespace tracing {

// One trace and, when asked, rounds after it on its flow, told to the observers of `services`
// in their order: the engine that every front end runs. Start begins it and returns; the run
// goes on on the loop until running() turns false.
class TraceSession {
 public:
  // `rounds`: rounds after the trace; none for the trace alone.
  TraceSession(toolkit::Toolkit& ui, toolkit::Reactor& loop, TraceServices services,
               std::optional<RoundsOptions> rounds);
  ~TraceSession();
  TraceSession(const TraceSession&) = delete;
  TraceSession& operator=(const TraceSession&) = delete;

  void Start();
  // Ends the trace, or the rounds after it, at once.
  void Stop();
  // With rounds: no round leaves until Resume. A pause during the trace does not hold the trace
  // up, which is one request a TTL and soon over: the rounds after it start paused.
  void Pause();
  // The next round leaves at once, or once an interval has passed since the last one left.
  void Resume();
  [[nodiscard]] bool paused() const { return rounds_ && rounds_->paused(); }
  // The interval between rounds from the next round on.
  void SetInterval(std::chrono::nanoseconds interval);
  // Until the trace and its rounds are over, and the names their report waits for have come.
  [[nodiscard]] bool running() const;
  // Why the run ended, once it has; Stopped while it goes on.
  [[nodiscard]] StopReason reason() const;
  // The rounds, when asked for.
  [[nodiscard]] const RoundsSession* rounds() const { return rounds_.get(); }
  [[nodiscard]] RoundsSession* rounds() { return rounds_.get(); }

  // Tells the observers of a run that never told them its end (or its start), as stopped now:
  // whatever happened, each hears a start and an end. Called once the loop is left.
  void Conclude();

 private:
  // Keeps track of what the observers heard.
  class Told;

  toolkit::Toolkit& ui_;
  std::optional<platform::AddressFamily> family_;
  std::vector<TraceObserver*> observers_;
  std::unique_ptr<Told> told_;
  std::unique_ptr<RoundsSession> rounds_;
  std::unique_ptr<TraceRT> run_;
  std::optional<StopReason> traced_;
};

}  // namespace tracing
