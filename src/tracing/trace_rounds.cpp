#include "tracing/trace_rounds.h"

#include <algorithm>
#include <utility>

#include "tracing/hop_reply.h"
#include "tracing/trace_limits.h"

namespace tracing {

TraceRounds::TraceRounds(toolkit::Reactor& loop, ProbeFlow flow, RoundsPlan plan,
                         std::function<void(const RoundResult&)> roundDone,
                         std::function<void(std::optional<StopReason>)> finished)
    : loop_(loop),
      flow_(std::move(flow)),
      plan_(plan),
      roundDone_(std::move(roundDone)),
      finished_(std::move(finished)),
      nextRound_(plan.firstRound),
      nextStart_(plan.start) {}

void TraceRounds::Start() {
  if (running_ || !finished_) return;  // once only
  running_ = true;
  // What the trace before saw dropped is none of the rounds'.
  dropped_ = flow_.handle->DroppedByHost();
  answers_ = loop_.WatchReadable(flow_.handle->Descriptor(), [this] {
    ReadAnswers();
    Advance();
  });
  Advance();
}

void TraceRounds::Advance() {
  if (!running_) return;
  const auto now = loop_.Now();
  if (!paused_ && MoreToLeave() && now >= nextStart_) {
    if (!SendRound(now)) return End(StopReason::NotSent);
    // From this round's leaving, however late its timer came: no TTL is asked twice within
    // one interval.
    nextStart_ = now + plan_.interval;
  }
  Expire(now);
  ReportDone();
  if (!running_) return;
  if (!MoreToLeave() && rounds_.empty()) return End(std::nullopt);
  std::optional<toolkit::Clock::time_point> next;
  if (!paused_ && MoreToLeave()) next = nextStart_;
  // The requests leave in order: the first in flight is the first to give up.
  const auto oldest = std::min_element(inFlight_.begin(), inFlight_.end(), [](auto& a, auto& b) {
    return a.second.sentAt < b.second.sentAt;
  });
  if (oldest != inFlight_.end()) {
    const auto expiry = oldest->second.sentAt + kProbeTimeout;
    if (!next || expiry < *next) next = expiry;
  }
  if (!next) return due_.reset();
  due_ = loop_.StartTimer(*next, [this] {
    due_.reset();
    // What is queued counts by when it arrived, not by when it is read.
    ReadAnswers();
    Advance();
  });
}

bool TraceRounds::SendRound(toolkit::Clock::time_point now) {
  const int round = nextRound_++;
  Building& building = rounds_[round];
  building.result.round = round;
  for (int ttl = 1; ttl <= plan_.lastTtl; ++ttl) {
    platform::HopOptions options{};
    options.Ttl = static_cast<std::uint8_t>(ttl);
    const auto sequence =
        flow_.handle->SendRequest(flow_.destination, flow_.payload, options);
    if (!sequence) {
      error_ = flow_.handle->LastError();
      return false;
    }
    building.result.hops.push_back({ttl, std::nullopt});
    ++building.waiting;
    inFlight_[*sequence] = {round, ttl, now};
  }
  return true;
}

void TraceRounds::ReadAnswers() {
  if (!running_) return;
  const bool refusedBefore = flow_.handle->LastError().has_value();
  flow_.handle->ReadAnswers(kProbeTimeout, [this](const platform::EchoAnswer& answer) {
    const auto request = inFlight_.find(answer.sequence);
    if (request == inFlight_.end()) return;
    Building& building = rounds_.at(request->second.round);
    building.result.hops[static_cast<std::size_t>(request->second.ttl - 1)].reply =
        ReplyOf(answer);
    --building.waiting;
    inFlight_.erase(request);
  });
  CountDrops();
  // This host refused a request that had seemed to leave.
  if (const auto refused = flow_.handle->LastError(); refused && !refusedBefore) {
    error_ = refused;
    End(StopReason::NotSent);
  }
}

void TraceRounds::CountDrops() {
  const std::uint32_t dropped = flow_.handle->DroppedByHost();
  if (dropped <= dropped_) return;
  // Which answers were among them nobody can tell: every round still waiting may have lost some.
  for (auto& [round, building] : rounds_) building.result.droppedByHost += dropped - dropped_;
  dropped_ = dropped;
}

void TraceRounds::Expire(toolkit::Clock::time_point now) {
  std::erase_if(inFlight_, [&](const auto& entry) {
    if (now < entry.second.sentAt + kProbeTimeout) return false;
    --rounds_.at(entry.second.round).waiting;
    return true;
  });
}

void TraceRounds::ReportDone() {
  while (running_ && !rounds_.empty() && rounds_.begin()->second.waiting == 0) {
    const RoundResult result = std::move(rounds_.begin()->second.result);
    rounds_.erase(rounds_.begin());
    if (roundDone_) roundDone_(result);
  }
}

void TraceRounds::Pause() { paused_ = true; }

void TraceRounds::Resume() {
  if (!std::exchange(paused_, false)) return;
  // nextStart_ still holds an interval after the last round left: a round that was due during
  // the pause leaves at once.
  AdvanceSoon();
}

void TraceRounds::SetInterval(std::chrono::nanoseconds interval) {
  // nextStart_ is the last leaving (or the plan's start) plus the interval then.
  nextStart_ += interval - plan_.interval;
  plan_.interval = interval;
  AdvanceSoon();
}

void TraceRounds::AdvanceSoon() {
  if (!running_ || soon_) return;
  soon_ = loop_.Post([this] {
    soon_.reset();
    ReadAnswers();
    Advance();
  });
}

void TraceRounds::Stop() {
  if (!running_) return;
  // An answer that came before the word counts, and a wait that was over is a loss, as they
  // would have been at the next turn of the loop.
  ReadAnswers();
  if (!running_) return;  // a refusal ended the rounds
  Expire(loop_.Now());
  for (const auto& [sequence, request] : inFlight_) {
    Building& building = rounds_.at(request.round);
    building.result.hops[static_cast<std::size_t>(request.ttl - 1)].state =
        RoundHopState::Waiting;
    --building.waiting;
  }
  inFlight_.clear();
  ReportDone();
  End(StopReason::Stopped);
}

void TraceRounds::End(std::optional<StopReason> early) {
  if (!running_) return;
  running_ = false;
  answers_.reset();
  due_.reset();
  soon_.reset();
  inFlight_.clear();
  rounds_.clear();
  platform::IcmpCloseHandle(flow_.handle);
  auto finished = std::move(finished_);
  finished(early);
}

}  // namespace tracing
