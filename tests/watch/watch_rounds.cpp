/*
 * Test helpers for the hop table: builds replies, feeds numbered rounds through a tally and then
 * the model, and reads a cell back as shown text. KnownNames pairs a virtual-time loop with a name
 * service that finds nothing.
 */
#include "watch/watch_rounds.h"

#include <chrono>
#include <cmath>

#include "platform/address/ip_address.h"
#include "support/loop_names.h"

namespace watch_tests {

tracing::HopReply From(const char* address, double ms,
                       std::vector<platform::MplsLabelEntry> labels) {
  tracing::HopReply reply;
  reply.address = *platform::ParseIpAddress(address);
  // Milliseconds become nanoseconds rounded to the nearest, so 12.5 ms gives 12500000 ns.
  reply.roundTrip = std::chrono::nanoseconds(std::llround(ms * 1e6));
  reply.icmpType = 11;
  reply.extensions.mpls = std::move(labels);
  return reply;
}

void WatchedRounds::Add(const std::vector<Answer>& answers, const tracing::AddressNames* names) {
  tracing::RoundResult round;
  round.round = ++rounds;
  for (std::size_t k = 0; k < answers.size(); ++k) {
    // Answer k goes to TTL k + 1; empty answers make a round with no hops.
    round.hops.push_back({static_cast<int>(k) + 1, answers[k]});
  }
  // The model's AddRound is handed the tally, so the tally takes the round first.
  tally.Add(round);
  model.AddRound(round, tally, names);
}

QString WatchedRounds::Text(int row, watch::HopColumn column) const {
  return model.data(model.index(row, static_cast<int>(column)), Qt::DisplayRole).toString();
}

KnownNames::KnownNames() {
  // Both lookups answer NotFound for every query.
  auto none = std::make_shared<fakes::LoopNames>(
      [](const std::string&, platform::AddressFamily) { return platform::AddressLookup::NotFound(); },
      [](const platform::IpAddress&) { return platform::NameLookup::NotFound(); });
  names = std::make_unique<tracing::AddressNames>(loop, fakes::LoopNames::Service(none));
}

}  // namespace watch_tests
