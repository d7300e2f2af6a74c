#include "tracing/rounds_session.h"

#include <algorithm>

#include "tracing/trace_limits.h"

namespace tracing {

RoundsSession::RoundsSession(toolkit::Reactor& loop, platform::NameService names,
                             RoundsOptions options, std::vector<TraceObserver*> outputs)
    : loop_(loop),
      options_(options),
      outputs_(std::move(outputs)),
      names_(loop, std::move(names)) {
  names_.onFound = [this] {
    if (onName) onName();
  };
}

void RoundsSession::Started(const TraceStart& start) {
  traceStarted_ = loop_.Now();
  for (TraceObserver* output : outputs_) output->Started(start);
}

void RoundsSession::Hop(const HopRecord& hop) {
  firstRound_.push_back({hop.ttl, hop.reply});
  // The trace looked its nodes' names up: they are not asked again.
  if (hop.reply && hop.column == HostColumn::Shown) {
    names_.Know(hop.reply->address, hop.reply->hostName);
  }
  for (TraceObserver* output : outputs_) output->Hop(hop);
}

bool RoundsSession::Continue(StopReason traced, std::optional<ProbeFlow> flow) {
  if (!FoundAPath(traced) || firstRound_.empty()) {
    Finish();
    return false;
  }
  // What the host dropped during the trace is the first round's.
  RoundDone({1, std::move(firstRound_), traceEnd_ ? traceEnd_->droppedByHost : 0});
  if (!flow || (options_.requested && *options_.requested < 2)) {
    Finish();
    return false;
  }
  // The trace may have sent a silent TTL's second request a while after its first: the next
  // round waits a whole interval after that.
  const auto now = loop_.Now();
  auto start = traceStarted_ + options_.interval;
  if (now - traceStarted_ > kRetryAfter) start += kRetryAfter;
  RoundsPlan plan{2, options_.requested, tally_.hops().back().ttl, options_.interval,
                  std::max(now, start)};
  rounds_ = std::make_unique<TraceRounds>(
      loop_, std::move(*flow), plan, [this](const RoundResult& round) { RoundDone(round); },
      [this](std::optional<StopReason> early) { RoundsEnded(early); });
  running_ = true;
  if (paused_) rounds_->Pause();
  rounds_->Start();
  return !finished_;
}

void RoundsSession::RoundsEnded(std::optional<StopReason> early) {
  roundsEarly_ = early;
  running_ = false;
  droppedByHost_ = rounds_->droppedByHost();
  if (const auto& error = rounds_->error(); early == StopReason::NotSent && error) {
    notSentDetail_ = error->Reason();
  }
  // Not from inside its own call.
  retire_ = loop_.Post([this] { rounds_.reset(); });
  // A node first met in the last rounds gets its name in the report, if it comes soon.
  if (!early && names_.pending()) {
    awaitingNames_ = true;
    names_.onSettled = [this] { Finish(); };
    namesDue_ = loop_.StartTimer(loop_.Now() + kProbeTimeout, [this] { Finish(); });
    return;
  }
  Finish();
}

void RoundsSession::RoundDone(const RoundResult& round) {
  tally_.Add(round);
  ++roundsTold_;
  if (options_.names == HostColumn::Shown) {
    for (const auto& hop : round.hops) {
      if (hop.reply) names_.Want(hop.reply->address);
    }
  }
  for (TraceObserver* output : outputs_) output->Round(round, names());
}

void RoundsSession::Stop() {
  if (rounds_ && running_) return rounds_->Stop();
  if (awaitingNames_) Finish();
}

void RoundsSession::Pause() {
  paused_ = true;
  if (rounds_ && running_) rounds_->Pause();
}

void RoundsSession::Resume() {
  paused_ = false;
  if (rounds_ && running_) rounds_->Resume();
}

void RoundsSession::SetInterval(std::chrono::nanoseconds interval) {
  options_.interval = interval;
  if (rounds_ && running_) rounds_->SetInterval(interval);
}

// The wait for names (its timer, or the last name's coming) may end here: what called may be
// that wait's own callback, so it is left to call nothing more.
void RoundsSession::Finish() {
  if (finished_) return;
  finished_ = true;
  awaitingNames_ = false;
  const TraceEnd end = End();
  const RoundsRecord record = Record();
  for (TraceObserver* output : outputs_) output->Ended(end, &record);
}

StopReason RoundsSession::Reason(StopReason traced) const { return roundsEarly_.value_or(traced); }

TraceEnd RoundsSession::End() const {
  TraceEnd end = traceEnd_.value_or(TraceEnd{});
  // The rounds went on on the trace's handle, whose count runs on.
  end.droppedByHost = std::max(end.droppedByHost, droppedByHost_);
  if (roundsEarly_ || !traceEnd_) end.ended = std::chrono::system_clock::now();
  if (roundsEarly_) {
    end.reason = *roundsEarly_;
    end.detail = roundsEarly_ == StopReason::NotSent ? notSentDetail_ : std::nullopt;
  }
  return end;
}

RoundsRecord RoundsSession::Record() const {
  return {options_.requested.value_or(std::max(1, roundsTold_)), options_.interval, &tally_,
          names()};
}

}  // namespace tracing
