// Rounds made by hand for the chart's tests: what each TTL got, at a time the test chooses.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "platform/address/ip_address.h"
#include "tracing/route_timeline.h"
#include "tracing/trace_rounds.h"

namespace watch_tests {

using namespace std::chrono_literals;
using tracing::TimelineClock;

// A clock minute's start, so that minutes fold where the tests say.
inline const TimelineClock::time_point kStart =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 10h;

// What one TTL of a round got: an answer from `from` after `ms`, or a loss.
struct Hop {
  const char* from = nullptr;  // none: lost
  float ms = 0;
};

inline Hop Answer(const char* from, float ms) { return {from, ms}; }
inline Hop Lost() { return {}; }

inline tracing::RoundResult Round(int number, const std::vector<Hop>& hops) {
  tracing::RoundResult round{number, {}};
  int ttl = 0;
  for (const Hop& hop : hops) {
    tracing::RoundHop one{++ttl, std::nullopt, tracing::RoundHopState::Settled};
    if (hop.from) {
      one.reply = tracing::HopReply{*platform::ParseIpAddress(hop.from),
                                    std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::duration<float, std::milli>(hop.ms)),
                                    11,
                                    0,
                                    std::nullopt,
                                    {}};
    }
    round.hops.push_back(std::move(one));
  }
  return round;
}

// Adds the next round, with one TTL, at `at`.
inline void AddOne(tracing::RouteTimeline& timeline, TimelineClock::time_point at, Hop hop) {
  timeline.Add(Round(timeline.lastRound() + 1, {hop}), at);
}

}  // namespace watch_tests
