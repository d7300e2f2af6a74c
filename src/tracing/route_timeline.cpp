/*
 * Keeps each TTL's samples in step with one deque of round stamps. Add pushes a stamp and an
 * Absent sample onto every track, then fills in the TTLs the round settled. Fold then pops stamps
 * older than the whole span from the front of the stamps and of every track together, merging them
 * into per-minute summaries. Reads turn times or round numbers into one index range by binary
 * search, which holds for every TTL because stamps stay ascending in both time and round.
 */
#include "tracing/route_timeline.h"

#include <algorithm>
#include <limits>

#include "tracing/trace_limits.h"

namespace tracing {
namespace {

using Minutes = std::chrono::sys_time<std::chrono::minutes>;

// A TTL answered by more nodes than an index holds shares the last index among the rest: the
// chart still shows the path as changing, and the count stays bounded.
constexpr std::size_t kMaxAddresses = std::numeric_limits<std::uint16_t>::max();

// floor, not a cast, so a time before the epoch still goes to the earlier minute.
Minutes ClockMinute(TimelineClock::time_point at) {
  return std::chrono::floor<std::chrono::minutes>(at);
}

// libstdc++ keeps a deque in blocks of 512 bytes (or one element, if larger) and a map of
// block pointers with a few spare slots.
template <typename T>
std::size_t DequeBytes(const std::deque<T>& d) {
  constexpr std::size_t kBlock = sizeof(T) < 512 ? 512 / sizeof(T) : 1;
  // The +1 counts the partly filled block. For 100 eight-byte Samples: 64 per block, 2 blocks,
  // 1024 bytes plus 10 pointers.
  const std::size_t blocks = d.size() / kBlock + 1;
  return blocks * kBlock * sizeof(T) + (blocks + 8) * sizeof(void*);
}

}  // namespace

const std::vector<platform::IpAddress>& RouteTimeline::addresses(int ttl) const {
  // A static empty vector lets an unknown TTL still get a reference back.
  static const std::vector<platform::IpAddress> kNone;
  const Track* track = Find(ttl);
  return track ? track->addresses : kNone;
}

const RouteTimeline::Track* RouteTimeline::Find(int ttl) const {
  // TTL 0, a negative TTL, or one above the highest seen gives null.
  if (ttl < 1 || ttl > ttlCount()) return nullptr;
  return &tracks_[static_cast<std::size_t>(ttl - 1)];
}

// A TTL first seen late is absent from the rounds kept before it, so every TTL's samples stay
// aligned with the stamps.
RouteTimeline::Track& RouteTimeline::TrackOf(int ttl) {
  while (ttlCount() < ttl) {
    // A new track starts with Absent samples for every stamp already kept, the current round's
    // stamp included.
    tracks_.emplace_back().samples.resize(stamps_.size());
  }
  return tracks_[static_cast<std::size_t>(ttl - 1)];
}

RouteTimeline::Sample RouteTimeline::SampleOf(Track& track, const HopReply& reply) {
  auto node = std::ranges::find(track.addresses, reply.address);
  // Once the index range is full, an unseen node is counted under the last index instead.
  if (node == track.addresses.end() && track.addresses.size() < kMaxAddresses) {
    node = track.addresses.insert(node, reply.address);
  } else if (node == track.addresses.end()) {
    node = track.addresses.end() - 1;
  }
  const auto index = static_cast<std::uint16_t>(node - track.addresses.begin());
  // The first answer never counts as a change. Lost samples leave lastAnswer alone, so a change is
  // judged against the last node that answered, across any losses.
  const bool changed = track.lastAnswer && *track.lastAnswer != index;
  track.lastAnswer = index;
  return {std::chrono::duration<float, std::milli>(reply.roundTrip).count(), index,
          SampleKind::Answered, changed};
}

void RouteTimeline::Add(const RoundResult& round, TimelineClock::time_point at) {
  // lastRound_ starts at 0, so round 0 or a negative round is dropped too.
  if (round.round <= lastRound_) return;
  // The wall clock may be set back while the rounds run: a round is never placed before the
  // one ahead of it, so the stamps stay ordered for the binary searches.
  if (!stamps_.empty()) at = std::max(at, stamps_.back().at);
  if (lastRound_ == 0) firstAt_ = at;
  stamps_.push_back({at, static_cast<std::uint32_t>(round.round)});
  // Tracks that TrackOf creates further down already hold this round's sample, since it sizes them
  // after the stamp was pushed.
  for (Track& track : tracks_) track.samples.emplace_back();
  for (const RoundHop& hop : round.hops) {
    if (hop.ttl < 1 || hop.ttl > kMaxHops) continue;
    Track& track = TrackOf(hop.ttl);
    // The track exists from now on, but a waiting TTL's sample stays Absent.
    if (hop.state == RoundHopState::Waiting) continue;
    track.samples.back() = hop.reply ? SampleOf(track, *hop.reply)
                                     : Sample{0, 0, SampleKind::Lost, false};
  }
  lastRound_ = round.round;
  Fold();
}

// Folds every minute that ended before the whole span began. Each round is folded once, as it
// leaves the front: the cost per round is its TTLs, whatever the history.
void RouteTimeline::Fold() {
  // Example: the last stamp at 10:30:20 gives 9:30. Stamps in 9:29 and earlier fold, so slightly
  // more than an hour stays whole. The loop stops at the latest once the back stamp is reached,
  // whose minute is never before keepFrom.
  const Minutes keepFrom = ClockMinute(stamps_.back().at - kTimelineWholeSpan);
  while (ClockMinute(stamps_.front().at) < keepFrom) {
    const Stamp& stamp = stamps_.front();
    for (Track& track : tracks_) {
      FoldSample(track, stamp);
      track.samples.pop_front();
    }
    foldedThrough_ = static_cast<int>(stamp.round);
    stamps_.pop_front();
  }
}

void RouteTimeline::FoldSample(Track& track, const Stamp& stamp) {
  const Sample& sample = track.samples.front();
  // An Absent sample adds to no minute, and it opens none.
  if (sample.kind == SampleKind::Absent) return;
  const auto minute = static_cast<std::int32_t>(ClockMinute(stamp.at).time_since_epoch().count());
  // Stamps fold in time order, so a minute already begun can only be the last one.
  if (track.minutes.empty() || track.minutes.back().minute != minute) {
    track.minutes.push_back({minute, 0, 0, 0, 0, 0, 0, 0});
  }
  StoredMinute& into = track.minutes.back();
  // lastRound only grows along the deque, which is what MinutesAfter's binary search relies on.
  into.lastRound = stamp.round;
  ++into.sent;
  if (sample.kind == SampleKind::Lost) {
    ++into.lost;
    return;
  }
  // The counts were just raised, so this is the minute's first answer. min and max are taken from
  // it, not from the zeros they start at.
  const bool first = into.sent - into.lost == 1;
  into.minMs = first ? sample.roundTripMs : std::min(into.minMs, sample.roundTripMs);
  into.maxMs = first ? sample.roundTripMs : std::max(into.maxMs, sample.roundTripMs);
  into.sumMs += sample.roundTripMs;
  if (sample.pathChanged) into.pathChanged = 1;
}

TimelinePoint RouteTimeline::PointAt(const Track& track, std::size_t index) const {
  // One index serves both samples and stamps, because they are kept aligned.
  const Sample& sample = track.samples[index];
  TimelinePoint point;
  point.round = static_cast<int>(stamps_[index].round);
  point.at = stamps_[index].at;
  if (sample.kind == SampleKind::Answered) {
    point.roundTripMs = sample.roundTripMs;
    point.address = sample.address;
    point.pathChanged = sample.pathChanged;
  }
  return point;
}

void RouteTimeline::PointsBetween(const Track& track, std::size_t first, std::size_t last,
                                  std::vector<TimelinePoint>& points) const {
  points.reserve(points.size() + (last - first));
  for (std::size_t k = first; k < last; ++k) {
    if (track.samples[k].kind != SampleKind::Absent) points.push_back(PointAt(track, k));
  }
}

TimelineMinute RouteTimeline::MinuteOf(const StoredMinute& stored) {
  // With every request lost, avg is 0 and min and max stay at their starting 0.
  const std::uint32_t answered = stored.sent - stored.lost;
  return {Minutes(std::chrono::minutes(stored.minute)),
          static_cast<int>(stored.lastRound),
          static_cast<int>(stored.sent),
          static_cast<int>(stored.lost),
          stored.minMs,
          answered == 0 ? 0.0f : static_cast<float>(stored.sumMs / answered),
          stored.maxMs,
          stored.pathChanged != 0};
}

TimelineSpan RouteTimeline::Read(int ttl, TimelineClock::time_point from,
                                 TimelineClock::time_point to) const {
  TimelineSpan span;
  ReadInto(ttl, from, to, span);
  return span;
}

void RouteTimeline::ReadInto(int ttl, TimelineClock::time_point from,
                             TimelineClock::time_point to, TimelineSpan& span) const {
  span.minutes.clear();
  span.points.clear();
  const Track* track = Find(ttl);
  // An empty span results, since both parts were cleared above.
  if (!track || to < from) return;
  const auto firstMinute = ClockMinute(from).time_since_epoch().count();
  const auto lastMinute = ClockMinute(to).time_since_epoch().count();
  // Matching on floored minutes keeps a minute that only partly overlaps [from, to] at either end.
  const auto begin = std::ranges::lower_bound(track->minutes, firstMinute, {},
                                              &StoredMinute::minute);
  const auto end = std::ranges::upper_bound(begin, track->minutes.end(), lastMinute, {},
                                            &StoredMinute::minute);
  span.minutes.reserve(static_cast<std::size_t>(end - begin));
  for (auto it = begin; it != end; ++it) span.minutes.push_back(MinuteOf(*it));

  // The rounds whose stamps fall in [from, to], both ends included.
  const auto first = std::ranges::lower_bound(stamps_, from, {}, &Stamp::at);
  const auto last = std::ranges::upper_bound(first, stamps_.end(), to, {}, &Stamp::at);
  PointsBetween(*track, static_cast<std::size_t>(first - stamps_.begin()),
                static_cast<std::size_t>(last - stamps_.begin()), span.points);
}

std::vector<TimelinePoint> RouteTimeline::PointsAfter(int ttl, int round) const {
  const Track* track = Find(ttl);
  if (!track) return {};
  // Stamps are ascending by round number, so this finds the first round numbered above `round`.
  const auto first = std::ranges::upper_bound(stamps_, static_cast<std::int64_t>(round), {},
                                              [](const Stamp& s) { return std::int64_t{s.round}; });
  std::vector<TimelinePoint> points;
  PointsBetween(*track, static_cast<std::size_t>(first - stamps_.begin()), stamps_.size(), points);
  return points;
}

std::vector<TimelineMinute> RouteTimeline::MinutesAfter(int ttl, int round) const {
  const Track* track = Find(ttl);
  if (!track) return {};
  const auto first =
      std::ranges::upper_bound(track->minutes, static_cast<std::int64_t>(round), {},
                               [](const StoredMinute& m) { return std::int64_t{m.lastRound}; });
  std::vector<TimelineMinute> minutes;
  minutes.reserve(static_cast<std::size_t>(track->minutes.end() - first));
  for (auto it = first; it != track->minutes.end(); ++it) minutes.push_back(MinuteOf(*it));
  return minutes;
}

std::size_t RouteTimeline::memoryBytes() const {
  // Vectors are counted by capacity, so space reserved but not yet used is included.
  std::size_t bytes = sizeof(*this) + DequeBytes(stamps_) + tracks_.capacity() * sizeof(Track);
  for (const Track& track : tracks_) {
    bytes += DequeBytes(track.samples) + DequeBytes(track.minutes) +
             track.addresses.capacity() * sizeof(platform::IpAddress);
  }
  return bytes;
}

}  // namespace tracing
