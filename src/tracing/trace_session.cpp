/*
 * Wraps one TraceRT run and, when rounds are asked for, a RoundsSession that hears the trace in
 * place of the observers and goes on with the flow the trace kept once the trace reports its end.
 * A Told observer added to the list records whether a start and an end were told, so that Conclude
 * can supply whichever is missing after the loop is left. Stop reaches both the trace and the
 * rounds; Pause, Resume and SetInterval act only when there are rounds.
 */
#include "tracing/trace_session.h"

#include <chrono>

#include "tracing/payload_size.h"
#include "tracing/trace_limits.h"

namespace tracing {

class TraceSession::Told final : public TraceObserver {
 public:
  void Started(const TraceStart&) override { started = true; }
  void Hop(const HopRecord&) override {}
  void Ended(const TraceEnd&, const RoundsRecord*) override { ended = true; }

  bool started = false;
  bool ended = false;
};

TraceSession::TraceSession(toolkit::Toolkit& ui, toolkit::Reactor& loop, TraceServices services,
                           std::optional<RoundsOptions> rounds)
    : ui_(ui),
      family_(services.family),
      observers_(std::move(services.observers)),
      told_(std::make_unique<Told>()) {
  // Told joins the same list the observers hear, so its flags show Conclude what they were told.
  observers_.push_back(told_.get());
  services.observers = observers_;
  // Rounds hear the trace first, hold its end back, and go on on its flow.
  if (rounds) {
    rounds_ = std::make_unique<RoundsSession>(loop, services.names, *rounds, observers_);
    services.observers = {rounds_.get()};
    services.keepFlow = true;
  }
  // The run reports its end from the loop after Start, so run_ is already set when this is called;
  // without rounds, setting traced_ alone turns running() false.
  run_ = std::make_unique<TraceRT>(ui, loop, std::move(services), [this](StopReason traced) {
    traced_ = traced;
    if (rounds_) rounds_->Continue(traced, run_->TakeFlow());
  });
}

TraceSession::~TraceSession() = default;

void TraceSession::Start() { run_->Start(); }

void TraceSession::Stop() {
  run_->Stop();
  if (rounds_) rounds_->Stop();
}

void TraceSession::Pause() {
  if (rounds_) rounds_->Pause();
}

void TraceSession::Resume() {
  if (rounds_) rounds_->Resume();
}

void TraceSession::SetInterval(std::chrono::nanoseconds interval) {
  if (rounds_) rounds_->SetInterval(interval);
}

bool TraceSession::running() const {
  // No traced_ yet means the trace itself has not reported its end.
  return !traced_ || (rounds_ && rounds_->running());
}

StopReason TraceSession::reason() const {
  // Stopped is taken until the trace ends; with rounds, they decide the reason from the trace's.
  const StopReason traced = traced_.value_or(StopReason::Stopped);
  return rounds_ ? rounds_->Reason(traced) : traced;
}

void TraceSession::Conclude() {
  // A start never told is told now with no address, the asked family or IPv4, and the payload size
  // the window holds now.
  if (!told_->started) {
    const TraceStart unstarted{ui_.Text(toolkit::Control::Combo1),
                               std::nullopt,
                               family_.value_or(platform::AddressFamily::Ipv4),
                               CorrectPayloadSize(ui_),
                               kProbeTimeout,
                               std::chrono::system_clock::now()};
    for (TraceObserver* observer : observers_) observer->Started(unstarted);
  }
  if (told_->ended) return;
  const TraceEnd stopped{StopReason::Stopped, std::nullopt, std::chrono::system_clock::now()};
  // Only with rounds does the end carry a record; otherwise observers get a null pointer.
  const auto record = rounds_ ? std::optional(rounds_->Record()) : std::nullopt;
  for (TraceObserver* observer : observers_) observer->Ended(stopped, record ? &*record : nullptr);
}

}  // namespace tracing
