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

// The rounds of a trace, counted as they are done. Its size depends on the path, not on the
// number of rounds. A round cut short by a stop counts what it settled: each answer (sent and
// received) and each wait that was over (sent, lost), not a TTL that still waited.
class RoundsTally {
 public:
  void Add(const RoundResult& round);

  // The rounds each of whose TTLs settled.
  [[nodiscard]] int roundsDone() const { return roundsDone_; }
  // The rounds told as they stood when a stop cut them short.
  [[nodiscard]] int roundsCut() const { return roundsCut_; }
  // TTL 1 to the last TTL probed, in order.
  [[nodiscard]] const std::vector<HopTally>& hops() const { return hops_; }
  // Where loss starts on the path, from the counts so far.
  [[nodiscard]] LossReading Loss() const;

 private:
  HopTally& Hop(int ttl);

  int roundsDone_ = 0;
  int roundsCut_ = 0;
  std::vector<HopTally> hops_;
};

}  // namespace tracing
