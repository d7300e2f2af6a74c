#pragma once

#include <optional>
#include <span>
#include <vector>

// Where loss on a path starts, read from the counts of many rounds. A router that answers only
// some of the probes that expire at it, to spare its own processor, still forwards every probe
// meant for the hops beyond it: its loss is not the path's. Loss on a link shows at every hop
// beyond it and at the destination. Requests whose answers this host itself may have dropped
// are not in the counts it is given (see RoundsTally::Loss).
//
// Two counts are told apart only when chance cannot explain the difference at the number of
// rounds run: each hop's loss rate has a 99 % Wilson score interval, and one hop loses more
// than another only when the two intervals do not overlap.
namespace tracing {

struct HopCounts {
  int ttl = 0;
  int sent = 0;
  int received = 0;
};

struct LossMark {
  // The hop lost more than a later hop: it limits its answers.
  bool answersLimited = false;
  // Of those, whether no later hop lost anything; else the later hop that lost least.
  bool laterLoseNothing = false;
  int leastLossTtl = 0;
  // Loss that the destination and every hop between shows starts here.
  bool lossFromHere = false;
};

struct LossReading {
  std::vector<LossMark> marks;  // one per hop, in the order given
  // The TTL where the path's loss starts, none when the destination lost nothing.
  std::optional<int> lossFrom;
  // The destination's loss, in percent: the path's.
  double pathLossPct = 0;
};

// The 99 % Wilson score interval of the loss rate of `lost` out of `sent` (sent > 0).
struct LossInterval {
  double low = 0;
  double high = 0;
};
LossInterval LossBounds(int lost, int sent);

// Reads `hops`, in TTL order, the last of them the destination (or the last TTL probed).
LossReading ReadLoss(std::span<const HopCounts> hops);

}  // namespace tracing
