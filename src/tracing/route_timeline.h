#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/address/ip_address.h"
#include "tracing/trace_rounds.h"

namespace tracing {

// The clock a round is placed on. The chart's axis reads as clock time, and the wall clock goes
// on while the machine sleeps, so a night's suspend shows as the gap it was; the steady clock
// stops then and starts from boot, which no reader can place. Its one fault, a step back when
// the clock is set, is absorbed in Add().
using TimelineClock = std::chrono::system_clock;

// How long the rounds are kept whole: the last hour, from the start of its first minute.
inline constexpr std::chrono::hours kTimelineWholeSpan{1};

// One round of one TTL as the chart draws it: a settled request, answered or lost.
struct TimelinePoint {
  inline static constexpr int kNoAddress = -1;

  int round = 0;
  TimelineClock::time_point at;
  // None when the request went unanswered in its time.
  std::optional<float> roundTripMs;
  // Which of the TTL's addresses answered (an index into addresses(ttl)); kNoAddress when lost.
  int address = kNoAddress;
  // This answer came from another node than the TTL's answer before it: the path changed.
  bool pathChanged = false;
};

// The rounds of one TTL in one clock minute, once they are older than the whole span.
struct TimelineMinute {
  std::chrono::sys_time<std::chrono::minutes> minute;
  // The last of the rounds folded in: a reader that saw folding up to a round asks for the
  // minutes after it.
  int lastRound = 0;
  int sent = 0;  // settled requests, answered or lost
  int lost = 0;
  // Over the answered requests; 0 when every request was lost.
  float minMs = 0;
  float avgMs = 0;
  float maxMs = 0;
  // An answer in this minute came from another node than the answer before it.
  bool pathChanged = false;
};

// What a reader draws of a TTL: the minutes, then the whole rounds, in time order.
struct TimelineSpan {
  std::vector<TimelineMinute> minutes;
  std::vector<TimelinePoint> points;
};

// The rounds of a route watched for hours or days, per TTL, for a table and a chart of round
// trip over time. The last hour stays whole, round by round; older rounds are folded, a minute
// at a time as they age, into one summary per TTL and minute. Its size is the hour's rounds and
// the minutes before it: a day at one round a second on 30 TTLs is about 2.5 MB.
//
// Kept by columns: one time-ordered row of round stamps, and per TTL one 8-byte sample per
// round kept, aligned with it. A time maps to a range of rounds by binary search, and that
// range is the same for every TTL.
class RouteTimeline {
 public:
  // Adds `round`, which ended at `at`. Rounds come in order: one numbered at or below the
  // last round added changes nothing. A TTL still waiting when the rounds were stopped is
  // neither answered nor lost: it is left out.
  void Add(const RoundResult& round, TimelineClock::time_point at);

  // The last round added; 0 before the first.
  [[nodiscard]] int lastRound() const { return lastRound_; }
  // When the first round added ended, the start of what a chart of every round shows; the
  // epoch before the first round.
  [[nodiscard]] TimelineClock::time_point firstAt() const { return firstAt_; }
  // When the last round added ended, never before the rounds ahead of it; the epoch before the
  // first round.
  [[nodiscard]] TimelineClock::time_point lastAt() const {
    return stamps_.empty() ? TimelineClock::time_point{} : stamps_.back().at;
  }
  // The last round folded into minutes; 0 while every round is whole.
  [[nodiscard]] int foldedThrough() const { return foldedThrough_; }
  // TTL 1 up to the highest TTL seen.
  [[nodiscard]] int ttlCount() const { return static_cast<int>(tracks_.size()); }
  // The rounds kept whole, every TTL alike.
  [[nodiscard]] std::size_t roundsKept() const { return stamps_.size(); }
  // The nodes that answered `ttl`, in the order they first did.
  [[nodiscard]] const std::vector<platform::IpAddress>& addresses(int ttl) const;

  // What of `ttl` falls in [from, to]: each minute that overlaps it, each round in it.
  [[nodiscard]] TimelineSpan Read(int ttl, TimelineClock::time_point from,
                                  TimelineClock::time_point to) const;
  // The same into `span`, whose storage is reused: a chart that keeps one span allocates
  // nothing per redraw once it has grown to the span it shows.
  void ReadInto(int ttl, TimelineClock::time_point from, TimelineClock::time_point to,
                TimelineSpan& span) const;
  // The whole rounds of `ttl` after round `round`: what a reader that drew up to it adds.
  [[nodiscard]] std::vector<TimelinePoint> PointsAfter(int ttl, int round) const;
  // The minutes of `ttl` that folded rounds after `round` (a reader passes the foldedThrough()
  // it last saw): the rounds up to the new foldedThrough() are no longer whole.
  [[nodiscard]] std::vector<TimelineMinute> MinutesAfter(int ttl, int round) const;

  // An estimate of the heap and object bytes held.
  [[nodiscard]] std::size_t memoryBytes() const;

 private:
  enum class SampleKind : std::uint8_t { Absent, Lost, Answered };
  // One TTL of one round, 8 bytes.
  struct Sample {
    float roundTripMs = 0;
    std::uint16_t address = 0;
    SampleKind kind = SampleKind::Absent;
    bool pathChanged = false;
  };
  struct Stamp {
    TimelineClock::time_point at;
    std::uint32_t round = 0;
  };
  // A TimelineMinute in 32 bytes.
  struct StoredMinute {
    std::int32_t minute = 0;  // since the epoch
    std::uint32_t lastRound = 0;
    std::uint32_t sent = 0;
    std::uint32_t lost : 31 = 0;
    std::uint32_t pathChanged : 1 = 0;
    float minMs = 0;
    float maxMs = 0;
    double sumMs = 0;
  };
  // These records are what a day of watching costs.
  static_assert(sizeof(Sample) == 8);
  static_assert(sizeof(StoredMinute) == 32);
  struct Track {
    std::deque<Sample> samples;  // one per stamp
    std::deque<StoredMinute> minutes;
    std::vector<platform::IpAddress> addresses;
    std::optional<std::uint16_t> lastAnswer;
  };

  Track& TrackOf(int ttl);
  [[nodiscard]] const Track* Find(int ttl) const;
  [[nodiscard]] static Sample SampleOf(Track& track, const HopReply& reply);
  void Fold();
  static void FoldSample(Track& track, const Stamp& stamp);
  [[nodiscard]] TimelinePoint PointAt(const Track& track, std::size_t index) const;
  void PointsBetween(const Track& track, std::size_t first, std::size_t last,
                     std::vector<TimelinePoint>& points) const;
  [[nodiscard]] static TimelineMinute MinuteOf(const StoredMinute& stored);

  std::deque<Stamp> stamps_;
  std::vector<Track> tracks_;
  TimelineClock::time_point firstAt_;
  int lastRound_ = 0;
  int foldedThrough_ = 0;
};

}  // namespace tracing
