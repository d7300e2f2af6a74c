#include "tracing/rounds_tally.h"

#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
