#include "tracing/rounds_tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/address/ip_address.h"

namespace {

using namespace std::chrono_literals;

tracing::HopReply From(const char* address, std::chrono::nanoseconds roundTrip) {
  return {*platform::ParseIpAddress(address), roundTrip, 11, 0, std::nullopt};
}

TEST(RoundTripStatsTest, LastBestWorstMeanAndDeviation) {
  tracing::RoundTripStats stats;
  EXPECT_EQ(stats.count(), 0);
  EXPECT_EQ(stats.stdevMs(), 0.0);
  for (const auto ms : {2ms, 4ms, 4ms, 4ms, 5ms, 5ms, 7ms, 9ms}) stats.Add(ms);
  EXPECT_EQ(stats.count(), 8);
  EXPECT_DOUBLE_EQ(stats.lastMs(), 9.0);
  EXPECT_DOUBLE_EQ(stats.bestMs(), 2.0);
  EXPECT_DOUBLE_EQ(stats.worstMs(), 9.0);
  EXPECT_DOUBLE_EQ(stats.avgMs(), 5.0);
  EXPECT_NEAR(stats.stdevMs(), 2.0, 1e-12);
  // Long runs of nearly equal values lose nothing to cancellation.
  tracing::RoundTripStats steady;
  for (int k = 0; k < 100000; ++k) steady.Add(1000000000ns + std::chrono::nanoseconds(k % 2));
  EXPECT_NEAR(steady.stdevMs(), 0.0000005, 1e-9);
}

// Each node of a TTL keeps its own count and round trips; the TTL counts every round.
TEST(RoundsTallyTest, KeepsEachNodeOfATtlApart) {
  tracing::RoundsTally tally;
  tally.Add({1, {{1, From("10.0.0.1", 1ms)}, {2, From("10.0.1.2", 10ms)}}});
  tally.Add({2, {{1, From("10.0.0.1", 3ms)}, {2, From("10.0.2.2", 20ms)}}});
  tally.Add({3, {{1, std::nullopt}, {2, From("10.0.1.2", 30ms)}}});
  ASSERT_EQ(tally.hops().size(), 2u);
  EXPECT_EQ(tally.roundsDone(), 3);
  const auto& first = tally.hops()[0];
  EXPECT_EQ(first.sent, 3);
  EXPECT_EQ(first.received, 2);
  EXPECT_DOUBLE_EQ(first.roundTrips.avgMs(), 2.0);
  const auto& second = tally.hops()[1];
  ASSERT_EQ(second.addresses.size(), 2u);
  EXPECT_EQ(second.addresses[0].received, 2);
  EXPECT_DOUBLE_EQ(second.addresses[0].roundTrips.avgMs(), 20.0);
  EXPECT_EQ(second.addresses[1].received, 1);
  EXPECT_DOUBLE_EQ(second.addresses[1].roundTrips.lastMs(), 20.0);
}

// A round cut short by a stop counts what it settled: an answer is sent and received, a wait
// that was over is sent and lost, a TTL still waiting is neither.
TEST(RoundsTallyTest, ARoundCutShortCountsOnlyItsSettledTtls) {
  using tracing::RoundHopState;
  tracing::RoundsTally tally;
  tally.Add({1, {{1, From("10.0.0.1", 1ms)}, {2, From("10.0.0.2", 2ms)}, {3, std::nullopt}}});
  tally.Add({2,
             {{1, From("10.0.0.1", 3ms)},
              {2, std::nullopt, RoundHopState::Waiting},
              {3, std::nullopt}}});
  tally.Add({3,
             {{1, std::nullopt, RoundHopState::Waiting},
              {2, std::nullopt, RoundHopState::Waiting},
              {3, std::nullopt, RoundHopState::Waiting}}});
  EXPECT_EQ(tally.roundsDone(), 1);
  EXPECT_EQ(tally.roundsCut(), 2);
  struct Row {
    int sent;
    int received;
  };
  const Row rows[] = {{2, 2}, {1, 1}, {2, 0}};
  ASSERT_EQ(tally.hops().size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(testing::Message() << "TTL " << k + 1);
    EXPECT_EQ(tally.hops()[k].sent, rows[k].sent);
    EXPECT_EQ(tally.hops()[k].received, rows[k].received);
  }
  EXPECT_DOUBLE_EQ(tally.hops()[0].roundTrips.avgMs(), 2.0);
}

// A path of two routers and a destination, over 40 rounds; in rounds `first` to `last` the
// TTLs listed stay silent, while this host drops messages in those rounds or not.
struct HostDropsRow {
  const char* name;
  std::vector<int> silentTtls;
  int first;
  int last;
  std::uint32_t droppedInThoseRounds;
  // What the reading should say.
  bool firstRouterLimited;
  std::optional<int> lossFrom;
};

// Silence in rounds during which this host dropped messages may be this host's doing: it makes
// no hop read as lossy, while the same silence in other rounds does, and the counts shown stay
// as sent and received.
TEST(RoundsTallyTest, SilenceWhileThisHostDroppedBlamesNoHop) {
  const HostDropsRow rows[] = {
      {"RouterSilentOnlyWhileHostDropped", {1}, 1, 20, 5, false, std::nullopt},
      {"RouterSilentWithoutDrops", {1}, 1, 20, 0, true, std::nullopt},
      {"PathSilentOnlyWhileHostDropped", {1, 2, 3}, 11, 25, 40, false, std::nullopt},
      {"PathSilentWithoutDrops", {1, 2, 3}, 11, 25, 0, false, 1},
      {"DestinationSilentWhileHostDropped", {3}, 1, 30, 1, false, std::nullopt},
  };
  for (const HostDropsRow& row : rows) {
    SCOPED_TRACE(row.name);
    tracing::RoundsTally tally;
    for (int round = 1; round <= 40; ++round) {
      const bool inSpan = round >= row.first && round <= row.last;
      tracing::RoundResult result{round, {}, inSpan ? row.droppedInThoseRounds : 0};
      for (int ttl = 1; ttl <= 3; ++ttl) {
        const bool silent =
            inSpan && std::find(row.silentTtls.begin(), row.silentTtls.end(), ttl) !=
                          row.silentTtls.end();
        const char* node = ttl == 3 ? "10.0.9.9" : ttl == 1 ? "10.0.0.1" : "10.0.1.1";
        result.hops.push_back({ttl, silent ? std::nullopt : std::optional(From(node, 1ms))});
      }
      tally.Add(result);
    }
    const tracing::LossReading reading = tally.Loss();
    EXPECT_EQ(reading.marks[0].answersLimited, row.firstRouterLimited);
    EXPECT_EQ(reading.lossFrom, row.lossFrom);
    for (const auto& mark : reading.marks) {
      EXPECT_EQ(mark.lossFromHere, row.lossFrom.has_value() && &mark == &reading.marks[0]);
    }
    // What was sent and received is shown as it was, drops or not.
    EXPECT_EQ(tally.hops()[row.silentTtls.front() - 1].sent, 40);
    EXPECT_EQ(tally.hops()[row.silentTtls.front() - 1].received, 40 - (row.last - row.first + 1));
  }
}

}  // namespace
