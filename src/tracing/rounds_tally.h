#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/address/ip_address.h"
#include "tracing/loss_reading.h"
#include "tracing/round_trip_stats.h"
#include "tracing/trace_observer.h"
#include "tracing/trace_rounds.h"

namespace tracing {

// One node that answered a TTL, and how.
struct AddressTally {
  platform::IpAddress address;
  int received = 0;
  RoundTripStats roundTrips;
};

// One TTL over the rounds done.
struct HopTally {
  int ttl = 0;
  int sent = 0;
  int received = 0;
  RoundTripStats roundTrips;
  // Of the requests not answered, those of rounds during which this host dropped messages.
  int unansweredWhileHostDropped = 0;
  // In the order they first answered; more than one when the path changed.
  std::vector<AddressTally> addresses;
};

// A reply as the rounds keep it for the whole document.
struct RoundReply {
  int round = 0;
  int ttl = 0;
  HopReply reply;
};

// The rounds of a trace, counted as they are done. Its size depends on the path, not on the
// number of rounds, unless it keeps every reply.
class RoundsTally {
 public:
  explicit RoundsTally(bool keepReplies) : keepReplies_(keepReplies) {}

  void Add(const RoundResult& round);

  [[nodiscard]] int roundsDone() const { return roundsDone_; }
  // TTL 1 to the last TTL probed, in order.
  [[nodiscard]] const std::vector<HopTally>& hops() const { return hops_; }
  // Every reply in round order, when kept.
  [[nodiscard]] const std::vector<RoundReply>& replies() const { return replies_; }
  // Where loss starts on the path, from the counts so far.
  [[nodiscard]] LossReading Loss() const;

 private:
  HopTally& Hop(int ttl);

  bool keepReplies_;
  int roundsDone_ = 0;
  std::vector<HopTally> hops_;
  std::vector<RoundReply> replies_;
};

}  // namespace tracing
