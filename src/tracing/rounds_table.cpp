#include "tracing/rounds_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "net/tracemod.h"
#include "tracing/loss_reading.h"

namespace tracing {

namespace {

// Shown for a TTL that no node answered.
constexpr const char* kNoAnswer = "???";

std::string Format(const char* format, auto... values) {
  char text[64];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// The node as its row names it: "name (address)" when its name is known.
std::string NodeText(const platform::IpAddress& address, const AddressNames* names) {
  const std::string text = net::AddressToText(address);
  if (!names) return text;
  const auto name = names->Find(address);
  return name && !name->empty() ? *name + " (" + text + ")" : text;
}

// One row: the hop's number (0: none), the node, the TTL's loss and count (none: blank), and
// the node's round trips (none: blank).
struct Row {
  int ttl = 0;
  std::string node;
  std::optional<double> lossPct;
  std::optional<int> sent;
  const tracing::RoundTripStats* roundTrips = nullptr;
  std::string owner;  // with owners: the node's, when known
};

// The columns after the node's, as wide as their heading.
constexpr std::size_t kMeasuresWidth =
    std::string_view("   Loss%   Snt   Last    Avg   Best   Wrst  StDev").size();
constexpr std::string_view kOwnerHeading = "  Owner";

std::vector<Row> Rows(const tracing::RoundsTally& tally, const tracing::AddressNames* names,
                      const platform::Owners* owners) {
  std::vector<Row> rows;
  for (const HopTally& hop : tally.hops()) {
    const double loss = hop.sent == 0 ? 0.0 : 100.0 * (hop.sent - hop.received) / hop.sent;
    if (hop.addresses.empty()) {
      rows.push_back({hop.ttl, kNoAnswer, loss, hop.sent, nullptr, {}});
      continue;
    }
    const bool several = hop.addresses.size() > 1;
    for (std::size_t k = 0; k < hop.addresses.size(); ++k) {
      const AddressTally& node = hop.addresses[k];
      std::string text = NodeText(node.address, names);
      // Each node's own share, so that two paths' round trips are never mixed in one row.
      if (several) text += Format(" (%d of %d)", node.received, hop.sent);
      Row row{0, std::move(text), std::nullopt, std::nullopt, &node.roundTrips, {}};
      if (owners) {
        if (const auto owner = owners->Find(node.address)) row.owner = platform::OwnerText(*owner);
      }
      if (k == 0) {
        row.ttl = hop.ttl;
        row.lossPct = loss;
        row.sent = hop.sent;
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::string RowText(const Row& row, std::size_t nodeWidth) {
  std::string line = row.ttl > 0 ? Format("%3d  ", row.ttl) : std::string(5, ' ');
  line += row.node + std::string(nodeWidth - std::min(nodeWidth, row.node.size()), ' ');
  line += row.lossPct ? Format(" %6.1f%%", *row.lossPct) : std::string(8, ' ');
  line += row.sent ? Format(" %5d", *row.sent) : std::string(6, ' ');
  if (row.roundTrips && row.roundTrips->count() > 0) {
    const RoundTripStats& r = *row.roundTrips;
    line += Format(" %6.1f %6.1f %6.1f %6.1f %6.1f", r.lastMs(), r.avgMs(), r.bestMs(),
                   r.worstMs(), r.stdevMs());
  }
  if (!row.owner.empty()) {
    line.resize(std::max(line.size(), 5 + nodeWidth + kMeasuresWidth), ' ');
    line += std::string(kOwnerHeading.size() - std::string_view("Owner").size(), ' ') + row.owner;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

// What the loss means, under the table.
std::string LossNotes(const RoundsTally& tally) {
  const LossReading loss = tally.Loss();
  std::string notes;
  for (std::size_t k = 0; k < loss.marks.size(); ++k) {
    const LossMark& mark = loss.marks[k];
    if (!mark.answersLimited) continue;
    const int ttl = tally.hops()[k].ttl;
    if (mark.laterLoseNothing) {
      notes += Format("hop %d: answers limited (later hops lose nothing)\n", ttl);
    } else {
      const HopTally& least = tally.hops()[static_cast<std::size_t>(mark.leastLossTtl - 1)];
      notes += Format("hop %d: answers limited (hop %d loses %s)\n", ttl, mark.leastLossTtl,
                      least.received == least.sent ? "nothing" : "less");
    }
  }
  if (loss.lossFrom) {
    // Whole percents, but for a small loss, which would read as none.
    const int decimals = loss.pathLossPct < 9.95 ? 1 : 0;
    notes += Format("loss from hop %d on: %.*f %%\n", *loss.lossFrom, decimals, loss.pathLossPct);
  }
  return notes;
}

}  // namespace

std::string RoundsTable(const tracing::RoundsTally& tally, int requested,
                        const tracing::AddressNames* names, const platform::Owners* owners) {
  const std::vector<Row> rows = Rows(tally, names, owners);
  std::size_t nodeWidth = std::string_view("Address").size();
  for (const Row& row : rows) nodeWidth = std::max(nodeWidth, row.node.size());
  std::string text;
  if (tally.roundsDone() < requested) {
    text += Format("%d of %d rounds done\n", tally.roundsDone(), requested);
  }
  text += "Hop  Address" + std::string(nodeWidth - 7, ' ') +
          "   Loss%   Snt   Last    Avg   Best   Wrst  StDev" +
          (owners ? std::string(kOwnerHeading) : "") + "\n";
  for (const Row& row : rows) text += RowText(row, nodeWidth);
  text += LossNotes(tally);
  // A stop cut these short: what they settled is in the counts, their waits are not.
  if (tally.roundsCut() > 0) {
    text += std::to_string(tally.roundsCut()) +
            " more cut short by the stop: their answers count, their waits do not\n";
  }
  return text;
}

}  // namespace tracing
