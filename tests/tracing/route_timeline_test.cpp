#include "tracing/route_timeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/address/ip_address.h"

namespace {

using namespace std::chrono_literals;
using tracing::RoundHopState;
using tracing::RouteTimeline;
using tracing::TimelineClock;
using tracing::TimelinePoint;

// A clock minute's start, so that minute boundaries fall where the tests say.
const TimelineClock::time_point kStart =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 10h;

// What one TTL of a round got: an answer from `from` after `ms`, a loss, or still waiting.
struct Hop {
  const char* from = nullptr;  // none: lost, or waiting
  float ms = 0;
  RoundHopState state = RoundHopState::Settled;
};

Hop Answer(const char* from, float ms) { return {from, ms}; }
Hop Lost() { return {}; }
Hop Waiting() { return {nullptr, 0, RoundHopState::Waiting}; }

tracing::RoundResult Round(int number, const std::vector<Hop>& hops) {
  tracing::RoundResult round{number, {}};
  int ttl = 0;
  for (const Hop& hop : hops) {
    tracing::RoundHop one{++ttl, std::nullopt, hop.state};
    if (hop.from) {
      one.reply = tracing::HopReply{*platform::ParseIpAddress(hop.from),
                                    std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::duration<float, std::milli>(hop.ms)),
                                    11, 0, std::nullopt, {}};
    }
    round.hops.push_back(std::move(one));
  }
  return round;
}

std::vector<int> RoundsOf(const std::vector<TimelinePoint>& points) {
  std::vector<int> rounds;
  for (const auto& p : points) rounds.push_back(p.round);
  return rounds;
}

// Within the hour every round stays as it came: its time, its round trip or its loss, and
// which node answered.
TEST(RouteTimelineTest, KeepsTheHourWhole) {
  RouteTimeline timeline;
  for (int k = 1; k <= 3600; ++k) {
    const Hop second = k % 10 == 0 ? Lost() : Answer("10.0.0.2", static_cast<float>(k % 7));
    timeline.Add(Round(k, {Answer("10.0.0.1", 0.5f), second}), kStart + (k - 1) * 1s);
  }
  EXPECT_EQ(timeline.lastRound(), 3600);
  EXPECT_EQ(timeline.foldedThrough(), 0);
  EXPECT_EQ(timeline.roundsKept(), 3600u);
  ASSERT_EQ(timeline.ttlCount(), 2);
  const auto span = timeline.Read(2, kStart, kStart + 2h);
  EXPECT_TRUE(span.minutes.empty());
  ASSERT_EQ(span.points.size(), 3600u);
  for (const TimelinePoint& p : span.points) {
    SCOPED_TRACE("round " + std::to_string(p.round));
    EXPECT_EQ(p.at, kStart + (p.round - 1) * 1s);
    if (p.round % 10 == 0) {
      EXPECT_FALSE(p.roundTripMs);
      EXPECT_EQ(p.address, TimelinePoint::kNoAddress);
    } else {
      EXPECT_EQ(p.roundTripMs, static_cast<float>(p.round % 7));
      EXPECT_EQ(p.address, 0);
    }
    EXPECT_FALSE(p.pathChanged);
  }
}

// Minute 0: 1, 2, 6 ms and a loss; minute 1: lost twice; minute 2: 5 ms. A round at `now`
// folds each minute that ended before the hour back from it, and keeps the rest whole.
TEST(RouteTimelineTest, FoldsWholeMinutesOnceTheyAreAnHourOld) {
  struct Case {
    const char* name;
    TimelineClock::duration now;  // after kStart
    int minutesFolded;
    int foldedThrough;
  };
  const Case cases[] = {
      {"an hour after the last round", 1h + 2min + 10s, 2, 6},
      {"the hour reaches minute 1's start", 1h + 1min, 1, 4},
      {"just before it", 1h + 1min - 1ns, 0, 0},
      {"the hour reaches minute 2's start", 1h + 2min, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouteTimeline timeline;
    const std::pair<TimelineClock::duration, Hop> rounds[] = {
        {0s, Answer("10.0.0.1", 2)},   {10s, Answer("10.0.0.1", 1)},
        {20s, Lost()},                 {59s, Answer("10.0.0.1", 6)},
        {60s, Lost()},                 {119s, Lost()},
        {120s, Answer("10.0.0.1", 5)},
    };
    int number = 0;
    for (const auto& [after, hop] : rounds) timeline.Add(Round(++number, {hop}), kStart + after);
    timeline.Add(Round(++number, {Answer("10.0.0.1", 9)}), kStart + c.now);

    const auto all = timeline.Read(1, kStart, kStart + 3h);
    ASSERT_EQ(static_cast<int>(all.minutes.size()), c.minutesFolded);
    EXPECT_EQ(timeline.foldedThrough(), c.foldedThrough);
    EXPECT_EQ(static_cast<int>(all.points.size()), 8 - c.foldedThrough);
    EXPECT_EQ(all.points.front().round, c.foldedThrough + 1);
    if (c.minutesFolded >= 1) {
      const auto& m = all.minutes[0];
      EXPECT_EQ(m.minute, std::chrono::floor<std::chrono::minutes>(kStart));
      EXPECT_EQ(m.sent, 4);
      EXPECT_EQ(m.lost, 1);
      EXPECT_FLOAT_EQ(m.minMs, 1);
      EXPECT_FLOAT_EQ(m.avgMs, 3);
      EXPECT_FLOAT_EQ(m.maxMs, 6);
      EXPECT_EQ(m.lastRound, 4);
    }
    if (c.minutesFolded >= 2) {
      const auto& m = all.minutes[1];
      EXPECT_EQ(m.minute, std::chrono::floor<std::chrono::minutes>(kStart + 1min));
      EXPECT_EQ(m.sent, 2);
      EXPECT_EQ(m.lost, 2);
      EXPECT_EQ(m.avgMs, 0);
      EXPECT_EQ(m.lastRound, 6);
    }
  }
}

// A node that answers a TTL gets an index that stays its own; the index changing is the path
// changing, marked on the answer and on the minute that folds it. A loss between two answers
// of one node is no change.
TEST(RouteTimelineTest, MarksAPathChangeByTheAnsweringNode) {
  RouteTimeline timeline;
  const Hop hops[] = {Answer("10.0.0.1", 1), Lost(),  Answer("10.0.0.1", 1),  // minute 0
                      Answer("10.0.9.1", 1), Answer("10.0.9.1", 1),          // minute 1
                      Answer("10.0.0.1", 1), Lost(), Answer("10.0.9.1", 1)};
  const int expectedAddress[] = {0, -1, 0, 1, 1, 0, -1, 1};
  const bool expectedChange[] = {false, false, false, true, false, true, false, true};
  for (int k = 0; k < 8; ++k) {
    timeline.Add(Round(k + 1, {hops[k]}), kStart + (k < 3 ? k * 1s : 1min + k * 1s));
  }
  const auto points = timeline.PointsAfter(1, 0);
  ASSERT_EQ(points.size(), 8u);
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE("round " + std::to_string(k + 1));
    EXPECT_EQ(points[k].address, expectedAddress[k]);
    EXPECT_EQ(points[k].pathChanged, expectedChange[k]);
  }
  ASSERT_EQ(timeline.addresses(1).size(), 2u);
  EXPECT_EQ(platform::FormatIpAddress(timeline.addresses(1)[1]), "10.0.9.1");

  timeline.Add(Round(9, {Answer("10.0.9.1", 1)}), kStart + 1h + 2min);
  const auto minutes = timeline.MinutesAfter(1, 0);
  ASSERT_EQ(minutes.size(), 2u);
  EXPECT_FALSE(minutes[0].pathChanged);
  EXPECT_TRUE(minutes[1].pathChanged);
}

// A TTL still waiting when the rounds were stopped was given no time: it is no point and no
// loss, whole or folded. A TTL first seen waiting still gets its row.
TEST(RouteTimelineTest, LeavesWaitingTtlsOut) {
  RouteTimeline timeline;
  timeline.Add(Round(1, {Answer("10.0.0.1", 1), Lost()}), kStart);
  timeline.Add(Round(2, {Answer("10.0.0.1", 2), Waiting(), Waiting()}), kStart + 1s);
  timeline.Add(Round(3, {Waiting(), Answer("10.0.0.2", 3), Lost()}), kStart + 2s);
  EXPECT_EQ(timeline.ttlCount(), 3);
  EXPECT_EQ(RoundsOf(timeline.PointsAfter(1, 0)), (std::vector<int>{1, 2}));
  EXPECT_EQ(RoundsOf(timeline.PointsAfter(2, 0)), (std::vector<int>{1, 3}));
  EXPECT_EQ(RoundsOf(timeline.PointsAfter(3, 0)), (std::vector<int>{3}));

  timeline.Add(Round(4, {Lost(), Lost(), Lost()}), kStart + 1h + 1min);
  const int sent[] = {2, 2, 1};
  const int lost[] = {0, 1, 1};
  for (int ttl = 1; ttl <= 3; ++ttl) {
    SCOPED_TRACE("TTL " + std::to_string(ttl));
    const auto minutes = timeline.MinutesAfter(ttl, 0);
    ASSERT_EQ(minutes.size(), 1u);
    EXPECT_EQ(minutes[0].sent, sent[ttl - 1]);
    EXPECT_EQ(minutes[0].lost, lost[ttl - 1]);
  }
}

// Rounds at minutes 0 to 4 (at :00 and :30), minutes 0 and 1 folded by a round at 1 h 2 min.
// A span takes each minute that overlaps it and each round inside it, its ends included.
TEST(RouteTimelineTest, ReadsASpanInTimeOrder) {
  RouteTimeline timeline;
  int number = 0;
  for (auto at = 0s; at < 5min; at += 30s) {
    timeline.Add(Round(++number, {Answer("10.0.0.1", 1)}), kStart + at);
  }
  timeline.Add(Round(++number, {Answer("10.0.0.1", 1)}), kStart + 1h + 2min);
  ASSERT_EQ(timeline.foldedThrough(), 4);

  struct Case {
    const char* name;
    TimelineClock::duration from;
    TimelineClock::duration to;
    int minutes;
    std::vector<int> rounds;
  };
  const Case cases[] = {
      {"before every round", -2h, -1min, 0, {}},
      {"between two rounds", 2min + 1s, 2min + 29s, 0, {}},
      {"ends reversed", 3min, 2min, 0, {}},
      {"ends on rounds", 2min + 30s, 3min + 30s, 0, {6, 7, 8}},
      {"inside a folded minute", 1min + 10s, 1min + 20s, 1, {}},
      {"across the fold", 1min + 59s, 2min + 30s, 1, {5, 6}},
      {"everything", -1h, 3h, 2, {5, 6, 7, 8, 9, 10, 11}},
      {"after the last round", 1h + 2min + 1ns, 3h, 0, {}},
  };
  // One span for every read, as a chart keeps it: each read replaces what the last one left.
  tracing::TimelineSpan span;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timeline.ReadInto(1, kStart + c.from, kStart + c.to, span);
    EXPECT_EQ(static_cast<int>(span.minutes.size()), c.minutes);
    EXPECT_EQ(RoundsOf(span.points), c.rounds);
  }
  EXPECT_TRUE(timeline.Read(2, kStart - 1h, kStart + 3h).points.empty());
}

// A reader that drew up to a round, and saw folding up to another, reads only what came since.
TEST(RouteTimelineTest, ReadsOnlyWhatChangedSinceARound) {
  RouteTimeline timeline;
  for (int k = 1; k <= 10; ++k) timeline.Add(Round(k, {Lost()}), kStart + k * 1s);
  EXPECT_EQ(RoundsOf(timeline.PointsAfter(1, 7)), (std::vector<int>{8, 9, 10}));
  EXPECT_TRUE(timeline.PointsAfter(1, 10).empty());
  EXPECT_EQ(timeline.PointsAfter(1, -5).size(), 10u);
  const int folded = timeline.foldedThrough();

  timeline.Add(Round(11, {Lost()}), kStart + 1h + 1min);
  timeline.Add(Round(12, {Lost()}), kStart + 1h + 1min + 30s);
  EXPECT_EQ(RoundsOf(timeline.PointsAfter(1, 10)), (std::vector<int>{11, 12}));
  const auto minutes = timeline.MinutesAfter(1, folded);
  ASSERT_EQ(minutes.size(), 1u);
  EXPECT_EQ(minutes[0].sent, 10);
  EXPECT_EQ(minutes[0].lastRound, 10);
  EXPECT_TRUE(timeline.MinutesAfter(1, timeline.foldedThrough()).empty());
}

// Rounds come in order; a wall clock set back places a round with the one before it.
TEST(RouteTimelineTest, KeepsRoundsInOrderWhateverTheClockSays) {
  RouteTimeline timeline;
  timeline.Add(Round(1, {Answer("10.0.0.1", 1)}), kStart + 10s);
  timeline.Add(Round(2, {Answer("10.0.0.1", 2)}), kStart + 5s);
  timeline.Add(Round(2, {Answer("10.0.0.1", 7)}), kStart + 11s);
  timeline.Add(Round(1, {Answer("10.0.0.1", 7)}), kStart + 12s);
  const auto points = timeline.PointsAfter(1, 0);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].at, kStart + 10s);
  EXPECT_EQ(points[1].roundTripMs, 2.0f);
  EXPECT_EQ(timeline.Read(1, kStart + 10s, kStart + 10s).points.size(), 2u);
}

// A chart spans from the first round to the last, also once the first is folded into a minute
// and when the clock was set back.
TEST(RouteTimelineTest, KnowsWhenTheFirstAndLastRoundsEnded) {
  RouteTimeline timeline;
  EXPECT_EQ(timeline.firstAt(), TimelineClock::time_point{});
  EXPECT_EQ(timeline.lastAt(), TimelineClock::time_point{});
  timeline.Add(Round(1, {Answer("10.0.0.1", 1)}), kStart + 5s);
  EXPECT_EQ(timeline.firstAt(), kStart + 5s);
  EXPECT_EQ(timeline.lastAt(), kStart + 5s);
  timeline.Add(Round(2, {Lost()}), kStart + 1h + 3min);
  timeline.Add(Round(3, {Lost()}), kStart + 1h + 2min);
  ASSERT_EQ(timeline.foldedThrough(), 1);
  EXPECT_EQ(timeline.firstAt(), kStart + 5s);
  EXPECT_EQ(timeline.lastAt(), kStart + 1h + 3min);
}

// A day of one round a second on 30 TTLs: the hour (and the minute it starts in) whole, the
// rest as minutes, in a few MB. An hour and more at 0.2 s keeps five times the rounds.
TEST(RouteTimelineTest, ADayStaysWithinAFewMegabytes) {
  struct Case {
    const char* name;
    TimelineClock::duration interval;
    int rounds;
    std::size_t roundsKept;
    std::size_t minutesKept;
    std::size_t boundBytes;
  };
  const Case cases[] = {
      // The last round is 23:59:59 after the first; the hour back from it starts in minute
      // 22:59 after it, so the rounds from there on are whole and the 1379 minutes before it
      // folded.
      {"a day at 1 s", 1s, 86400, 3660, 1379, 3u << 20},
      {"two hours at 0.2 s", 200ms, 36000, 18300, 59, 6u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Hop> hops;
    for (int ttl = 1; ttl <= 30; ++ttl) hops.push_back(Answer("10.0.0.1", 1));
    auto round = Round(1, hops);
    RouteTimeline timeline;
    for (int k = 1; k <= c.rounds; ++k) {
      round.round = k;
      for (auto& hop : round.hops) {
        if (k % 50 == hop.ttl) hop.reply.reset();
        else if (!hop.reply) hop.reply = Round(1, hops).hops[0].reply;
      }
      timeline.Add(round, kStart + (k - 1) * c.interval);
    }
    EXPECT_EQ(timeline.roundsKept(), c.roundsKept);
    const auto all = timeline.Read(30, kStart, kStart + 48h);
    EXPECT_EQ(all.points.size(), c.roundsKept);
    EXPECT_EQ(all.minutes.size(), c.minutesKept);
    EXPECT_LT(timeline.memoryBytes(), c.boundBytes) << "bytes: " << timeline.memoryBytes();
  }
}

}  // namespace
