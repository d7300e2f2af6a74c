#include "tracing/rounds_tally.h"

#include <algorithm>

namespace tracing {

HopTally& RoundsTally::Hop(int ttl) {
  while (static_cast<int>(hops_.size()) < ttl) {
    hops_.push_back(HopTally{static_cast<int>(hops_.size()) + 1, 0, 0, {}, 0, {}});
  }
  return hops_[static_cast<std::size_t>(ttl - 1)];
}

void RoundsTally::Add(const RoundResult& round) {
  ++(round.cut() ? roundsCut_ : roundsDone_);
  for (const RoundHop& one : round.hops) {
    HopTally& hop = Hop(one.ttl);
    if (one.state == RoundHopState::Waiting) continue;
    ++hop.sent;
    if (!one.reply) {
      if (round.droppedByHost > 0) ++hop.unansweredWhileHostDropped;
      continue;
    }
    ++hop.received;
    hop.roundTrips.Add(one.reply->roundTrip);
    auto node = std::find_if(hop.addresses.begin(), hop.addresses.end(),
                             [&](const AddressTally& a) { return a.address == one.reply->address; });
    if (node == hop.addresses.end()) {
      node = hop.addresses.insert(hop.addresses.end(), AddressTally{one.reply->address, 0, {}});
    }
    ++node->received;
    node->roundTrips.Add(one.reply->roundTrip);
  }
}

LossReading RoundsTally::Loss() const {
  std::vector<HopCounts> counts;
  counts.reserve(hops_.size());
  // A request left unanswered in a round during which this host dropped messages may have been
  // answered: its answer may be one of those dropped. Counting it as lost would blame the hop
  // (or the path) for what this host did, so it counts neither as sent nor as lost; its
  // answered requests still count. The counts shown stay as they were sent and received.
  for (const HopTally& hop : hops_) {
    counts.push_back({hop.ttl, hop.sent - hop.unansweredWhileHostDropped, hop.received});
  }
  return ReadLoss(counts);
}

}  // namespace tracing
