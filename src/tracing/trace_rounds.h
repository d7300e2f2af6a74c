#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/sys_error.h"
#include "toolkit/reactor.h"
#include "tracing/probe_flow.h"
#include "tracing/stop_reason.h"
#include "tracing/hop_reply.h"

namespace tracing {

// How a TTL of a round stands: settled once answered or once its whole wait is over (lost), or
// still waiting when the rounds were stopped. A waiting TTL was not given its time: it counts
// as neither sent nor lost.
enum class RoundHopState { Settled, Waiting };

// One TTL of one round: the answer to its one request, none when it had none in time (or was
// still waiting).
struct RoundHop {
  int ttl = 0;
  std::optional<HopReply> reply;
  RoundHopState state = RoundHopState::Settled;
};

// A round once every request of it is answered or has waited its whole timeout, or as it stood
// when the rounds were stopped.
struct RoundResult {
  int round = 0;  // from 1
  std::vector<RoundHop> hops;  // in TTL order
  // The messages this host dropped, its queue full, while the round's requests were on their
  // way: answers to them may be among them. Rounds in flight together share the count.
  std::uint32_t droppedByHost = 0;

  // Whether the rounds were stopped while a TTL of it still waited.
  [[nodiscard]] bool cut() const {
    return std::ranges::any_of(hops, [](const RoundHop& hop) {
      return hop.state == RoundHopState::Waiting;
    });
  }
};

// The rounds that follow a trace on the same flow.
struct RoundsPlan {
  int firstRound = 2;
  // None: rounds leave until the rounds are stopped.
  std::optional<int> lastRound = 2;
  // Each round probes TTL 1 to this one.
  int lastTtl = 1;
  // Between one round's requests and the next's: no TTL gets more than one request in it.
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
  // When the first of the rounds may leave.
  toolkit::Clock::time_point start;
};

// Probes the path again, round after round: each round sends one request to every TTL at
// once, and is done once each of them is answered or has waited its whole timeout. Rounds
// overlap when the interval is shorter than that wait; they are reported done in order. Every
// wait is a watch or a timer on the loop.
//
// `roundDone` hears each round; `finished` is called once, last: with nothing when every round
// was done, or with why they ended early (Stopped: the rounds in flight are told first, as they
// stand; NotSent: this host refused a request, and the rounds in flight are dropped). Both may come from deep inside the rounds' own calls: the
// rounds are destroyed later, from the loop, not from inside them.
class TraceRounds {
 public:
  TraceRounds(toolkit::Reactor& loop, ProbeFlow flow, RoundsPlan plan,
              std::function<void(const RoundResult&)> roundDone,
              std::function<void(std::optional<StopReason>)> finished);
  TraceRounds(const TraceRounds&) = delete;
  TraceRounds& operator=(const TraceRounds&) = delete;

  void Start();
  // Ends at once, telling the rounds in flight with the answers they had; nothing when already
  // ended.
  void Stop();
  // No round leaves until Resume; the rounds in flight go on and are told as usual.
  void Pause();
  // The next round leaves at once, or once an interval has passed since the last one left,
  // then one an interval: the rounds a pause skipped are not made up for.
  void Resume();
  [[nodiscard]] bool paused() const { return paused_; }
  // The interval from the next round on: it leaves `interval` after the last one left.
  void SetInterval(std::chrono::nanoseconds interval);

  // The next round to leave, and when.
  [[nodiscard]] int nextRound() const { return nextRound_; }
  // Why the last request was refused, once the rounds ended NotSent.
  [[nodiscard]] const std::optional<platform::SysError>& error() const { return error_; }
  // What this host dropped on the flow's handle since it opened, as last read; kept after the
  // rounds end.
  [[nodiscard]] std::uint32_t droppedByHost() const { return dropped_; }

 private:
  struct Request {
    int round = 0;
    int ttl = 0;
    toolkit::Clock::time_point sentAt;
  };
  struct Building {
    RoundResult result;
    int waiting = 0;
  };

  void Advance();
  // Whether another round is to leave, paused or not.
  [[nodiscard]] bool MoreToLeave() const { return !plan_.lastRound || nextRound_ <= *plan_.lastRound; }
  // Advances from the loop, not from inside the caller's call.
  void AdvanceSoon();
  bool SendRound(toolkit::Clock::time_point now);
  void ReadAnswers();
  // Charges what the host dropped since the last read to every round in flight.
  void CountDrops();
  void Expire(toolkit::Clock::time_point now);
  void ReportDone();
  void End(std::optional<StopReason> early);

  toolkit::Reactor& loop_;
  ProbeFlow flow_;
  RoundsPlan plan_;
  std::function<void(const RoundResult&)> roundDone_;
  std::function<void(std::optional<StopReason>)> finished_;

  bool running_ = false;
  bool paused_ = false;
  int nextRound_;
  toolkit::Clock::time_point nextStart_;
  // By sequence number.
  std::map<std::uint16_t, Request> inFlight_;
  std::map<int, Building> rounds_;
  std::optional<platform::SysError> error_;
  std::uint32_t dropped_ = 0;
  toolkit::Handle answers_;
  toolkit::Handle due_;
  toolkit::Handle soon_;
};

}  // namespace tracing
