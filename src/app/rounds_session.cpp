/*
 * Stands between a trace and its observers: it keeps the trace's start time and hops as the first
 * round and passes them on to inner. After the trace ends, Continue tallies that round and, on the
 * flow the trace hands on, runs TraceRounds from round 2. Each round feeds the tally and, with
 * names shown, asks for its nodes' names. The trace's end is held back, so that End and Outcome
 * can put the rounds' own end in its place when they were stopped or a request was not sent.
 */
#include "app/rounds_session.h"

#include <algorithm>

#include "tracing/trace_limits.h"

namespace app {

namespace {

// Whether a trace that ended so has a path to probe again.
bool FoundAPath(tracing::TraceOutcome outcome) {
  // Any other outcome leaves no round to repeat.
  switch (outcome) {
    case tracing::TraceOutcome::Complete:
    case tracing::TraceOutcome::Unreachable:
    case tracing::TraceOutcome::Silent:
    case tracing::TraceOutcome::HopLimitPassed: return true;
    default: return false;
  }
}

}  // namespace

RoundsSession::RoundsSession(toolkit::Reactor& loop, platform::NameService names,
                             RoundsOptions options, tracing::TraceObserver* inner)
    : loop_(loop),
      options_(options),
      inner_(inner),
      names_(loop, std::move(names)),
      tally_(options.keepReplies) {}

void RoundsSession::Started(const tracing::TraceStart& start) {
  traceStarted_ = loop_.Now();
  if (inner_) inner_->Started(start);
}

void RoundsSession::Hop(const tracing::HopRecord& hop) {
  firstRound_.push_back({hop.ttl, hop.reply});
  // The trace looked its nodes' names up: they are not asked again.
  if (hop.reply && hop.column == tracing::HostColumn::Shown) {
    names_.Know(hop.reply->address, hop.reply->hostName);
  }
  if (inner_) inner_->Hop(hop);
}

bool RoundsSession::Continue(tracing::TraceOutcome outcome, std::optional<tracing::ProbeFlow> flow) {
  // A trace with no hops, or with no path found, adds nothing to the tally and starts no rounds.
  if (!FoundAPath(outcome) || firstRound_.empty()) return false;
  RoundDone({1, std::move(firstRound_)});
  // The first round is tallied even when no flow is handed on or only one round was asked for.
  if (!flow || options_.requested < 2) return false;
  // The trace may have sent a silent TTL's second request a while after its first: the next
  // round waits a whole interval after that.
  const auto now = loop_.Now();
  auto start = traceStarted_ + options_.interval;
  // Example: traced from t0 with a 1 s interval, the next round starts at t0 + 1 s, or at t0 + 1 s
  // + kRetryAfter when the trace took longer than kRetryAfter; std::max keeps the start from lying
  // before now.
  if (now - traceStarted_ > tracing::kRetryAfter) start += tracing::kRetryAfter;
  // Rounds are numbered from 2 and probe up to the highest TTL the tally holds.
  tracing::RoundsPlan plan{2, options_.requested, tally_.hops().back().ttl, options_.interval,
                           std::max(now, start)};
  rounds_ = std::make_unique<tracing::TraceRounds>(
      loop_, std::move(*flow), plan, [this](const tracing::RoundResult& round) { RoundDone(round); },
      [this](tracing::RoundsOutcome ended) {
        roundsOutcome_ = ended;
        running_ = false;
        // A reason is kept only for a NotSent end that carries an error.
        if (const auto& error = rounds_->error(); ended == tracing::RoundsOutcome::NotSent && error) {
          notSentDetail_ = error->Reason();
        }
        // Not from inside its own call.
        retire_ = loop_.Post([this] { rounds_.reset(); });
      });
  running_ = true;
  rounds_->Start();
  // False when Start already ended the rounds within the call.
  return running_;
}

void RoundsSession::RoundDone(const tracing::RoundResult& round) {
  tally_.Add(round);
  if (options_.names) {
    for (const auto& hop : round.hops) {
      // Names are asked for only for answered hops, and only when names are shown.
      if (hop.reply) names_.Want(hop.reply->address);
    }
  }
  if (onRound) onRound(round);
}

void RoundsSession::Stop() {
  if (rounds_ && running_) rounds_->Stop();
}

tracing::TraceOutcome RoundsSession::Outcome(tracing::TraceOutcome traced) const {
  // A stop or a refused request in the rounds replaces the trace's outcome; otherwise the trace's
  // stands.
  if (roundsOutcome_ == tracing::RoundsOutcome::Stopped) return tracing::TraceOutcome::Stopped;
  if (roundsOutcome_ == tracing::RoundsOutcome::NotSent) return tracing::TraceOutcome::NotSent;
  return traced;
}

tracing::TraceEnd RoundsSession::End() const {
  tracing::TraceEnd end = traceEnd_.value_or(tracing::TraceEnd{});
  // The end time is taken afresh when the rounds ended or no trace end was heard.
  if (roundsOutcome_ || !traceEnd_) end.ended = std::chrono::system_clock::now();
  if (roundsOutcome_ == tracing::RoundsOutcome::Stopped) {
    end.reason = tracing::StopReason::Stopped;
    // A stop carries no detail; NotSent carries the reason the rounds gave.
    end.detail = std::nullopt;
  } else if (roundsOutcome_ == tracing::RoundsOutcome::NotSent) {
    end.reason = tracing::StopReason::NotSent;
    end.detail = notSentDetail_;
  }
  return end;
}

tracing::RoundsRecord RoundsSession::Record() const {
  return {options_.requested, options_.interval, &tally_, names()};
}

}  // namespace app
