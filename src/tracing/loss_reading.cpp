#include "tracing/loss_reading.h"

#include <algorithm>
#include <cmath>

namespace tracing {

namespace {

// Two-sided 99 %: a difference is called only when it would come by chance about once in a
// hundred runs or less, for each of the two hops compared.
constexpr double kZ = 2.5758;

int Lost(const HopCounts& hop) { return hop.sent - hop.received; }

double LossRate(const HopCounts& hop) {
  return hop.sent == 0 ? 0.0 : static_cast<double>(Lost(hop)) / hop.sent;
}

// Whether `a` surely lost more than `b`.
bool LostMore(const HopCounts& a, const HopCounts& b) {
  if (a.sent == 0 || b.sent == 0) return false;
  return LossBounds(Lost(a), a.sent).low > LossBounds(Lost(b), b.sent).high;
}

// The TTL where the destination's loss starts: the first of the hops before it, in an unbroken
// run back from it, that lose too and not surely less. A router that never answers says
// nothing of where loss starts; the run's first hop that answered at all is named.
std::optional<int> LossStart(std::span<const HopCounts> hops) {
  const HopCounts& destination = hops.back();
  if (destination.sent == 0 || Lost(destination) == 0) return std::nullopt;
  std::size_t first = hops.size() - 1;
  while (first > 0) {
    const HopCounts& before = hops[first - 1];
    if (before.sent == 0 || Lost(before) == 0 || LostMore(destination, before)) break;
    --first;
  }
  for (std::size_t k = first; k < hops.size(); ++k) {
    if (hops[k].received > 0) return hops[k].ttl;
  }
  return hops[first].ttl;
}

}  // namespace

LossInterval LossBounds(int lost, int sent) {
  const double n = sent;
  const double p = static_cast<double>(lost) / n;
  const double z2 = kZ * kZ;
  const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
  const double half = kZ * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / (1 + z2 / n);
  return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

LossReading ReadLoss(std::span<const HopCounts> hops) {
  LossReading reading;
  reading.marks.resize(hops.size());
  if (hops.empty()) return reading;
  // The later hop that lost least, for each hop, found from the end.
  std::optional<std::size_t> leastLater;
  for (std::size_t k = hops.size(); k-- > 0;) {
    if (leastLater && LostMore(hops[k], hops[*leastLater])) {
      reading.marks[k].answersLimited = true;
      reading.marks[k].laterLoseNothing = Lost(hops[*leastLater]) == 0;
    }
    if (hops[k].sent > 0 && (!leastLater || LossRate(hops[k]) < LossRate(hops[*leastLater]))) {
      leastLater = k;
    }
  }
  reading.pathLossPct = 100.0 * LossRate(hops.back());
  reading.lossFrom = LossStart(hops);
  for (std::size_t k = 0; k < hops.size(); ++k) {
    reading.marks[k].lossFromHere = reading.lossFrom == hops[k].ttl;
  }
  return reading;
}

}  // namespace tracing
