#include "tracing/rounds_tally.h"

#include <algorithm>

namespace tracing {

HopTally& RoundsTally::Hop(int ttl) {
  while (static_cast<int>(hops_.size()) < ttl) {
    hops_.push_back(HopTally{static_cast<int>(hops_.size()) + 1, 0, 0, {}, {}});
  }
  return hops_[static_cast<std::size_t>(ttl - 1)];
}

void RoundsTally::Add(const RoundResult& round) {
  ++(round.cut() ? roundsCut_ : roundsDone_);
  for (const RoundHop& one : round.hops) {
    HopTally& hop = Hop(one.ttl);
    if (one.state == RoundHopState::Waiting) continue;
    ++hop.sent;
    if (!one.reply) continue;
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
  for (const HopTally& hop : hops_) counts.push_back({hop.ttl, hop.sent, hop.received});
  return ReadLoss(counts);
}

}  // namespace tracing
