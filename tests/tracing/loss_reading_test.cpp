/*
 * Tests ReadLoss, which turns each hop's sent and received counts into per-hop marks, and
 * LossBounds, which puts a range around a lost-of-sent rate. The marks tell a router that limits
 * its own answers apart from loss that starts at a hop and carries on towards the destination.
 * Every case is built by Path, so all hops have the same number of rounds.
 */
#include "tracing/loss_reading.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using tracing::HopCounts;

// Hops 1..n of `rounds` rounds, each losing the given number of requests.
std::vector<HopCounts> Path(int rounds, const std::vector<int>& lost) {
  std::vector<HopCounts> hops;
  for (std::size_t k = 0; k < lost.size(); ++k) {
    // Path(50, {0, 25, 0}) yields {1, 50, 50}, {2, 50, 25}, {3, 50, 50}: TTL, rounds sent, rounds
    // minus that hop's loss received.
    hops.push_back({static_cast<int>(k) + 1, rounds, rounds - lost[k]});
  }
  return hops;
}

struct LossCase {
  const char* name;
  std::vector<HopCounts> hops;
  std::vector<int> limited;  // TTLs marked as limiting their answers
  // The TTL expected to be marked as where lasting loss begins, or none.
  std::optional<int> lossFrom;
};

TEST(LossReadingTest, TellsAnswerLimitingFromLossOnThePath) {
  // A hop that loses more than the hops after it reads as limited: in "half and forwards all", TTL
  // 3 loses 25 of 50 while TTLs 4 and 5 lose nothing. In "a link after hop 3", TTLs 4 to 7 each
  // lose about 15 of 50, so the loss is read as starting at TTL 4.
  const LossCase cases[] = {
      {"nothing lost", Path(50, {0, 0, 0, 0}), {}, std::nullopt},
      {"a router that answers half and forwards all", Path(50, {0, 0, 25, 0, 0}), {3},
       std::nullopt},
      {"a router that never answers", Path(50, {0, 50, 0, 0}), {2}, std::nullopt},
      {"a link after hop 3 that drops 30 %", Path(50, {0, 0, 0, 13, 17, 15, 16}), {}, 4},
      {"both: a limiting router before the lossy link", Path(50, {0, 30, 0, 15, 14, 16}), {2}, 4},
      {"a limiting router within the lossy link's reach", Path(50, {0, 15, 40, 14, 16}), {3}, 2},
      // A silent router inside the lossy stretch says nothing of where the loss starts.
      {"a silent router where the loss starts", Path(50, {0, 50, 15, 14, 16}), {2}, 3},
      {"a silent destination", Path(20, {0, 0, 20, 20, 20}), {}, 3},
      {"loss from the first hop", Path(50, {15, 14, 16}), {}, 1},
      // Chance at this number of rounds could give these differences: nothing is called on them.
      {"two of twenty against none", Path(20, {0, 2, 0, 0}), {}, std::nullopt},
      {"the destination alone lost one of five", Path(5, {0, 0, 1}), {}, 3},
      {"a dip before the destination's loss", Path(10, {0, 3, 2, 4}), {}, 2},
      {"no hops", {}, {}, std::nullopt},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    const tracing::LossReading reading = tracing::ReadLoss(c.hops);
    // One mark per hop, in hop order, so index k matches c.hops[k].
    ASSERT_EQ(reading.marks.size(), c.hops.size());
    std::vector<int> limited;
    for (std::size_t k = 0; k < c.hops.size(); ++k) {
      if (reading.marks[k].answersLimited) limited.push_back(c.hops[k].ttl);
      // At most one hop, the one whose TTL equals lossFrom, may carry lossFromHere.
      EXPECT_EQ(reading.marks[k].lossFromHere, c.lossFrom == c.hops[k].ttl) << "hop " << k + 1;
    }
    EXPECT_EQ(limited, c.limited);
    EXPECT_EQ(reading.lossFrom, c.lossFrom);
  }
}

TEST(LossReadingTest, SaysWhetherLaterHopsLoseNothingAndWhatThePathLoses) {
  const auto limitedBeforeClean = tracing::ReadLoss(Path(50, {0, 25, 0, 0}));
  // TTL 2 loses 25 of 50, but every later hop loses nothing, so the path as a whole loses 0 %.
  EXPECT_TRUE(limitedBeforeClean.marks[1].laterLoseNothing);
  EXPECT_DOUBLE_EQ(limitedBeforeClean.pathLossPct, 0.0);
  const auto limitedBeforeLossy = tracing::ReadLoss(Path(50, {0, 40, 10, 10}));
  EXPECT_TRUE(limitedBeforeLossy.marks[1].answersLimited);
  EXPECT_FALSE(limitedBeforeLossy.marks[1].laterLoseNothing);
  // A clean hop beyond, with loss further on: that hop is the one named.
  const auto limitedBeforeClean2 = tracing::ReadLoss(Path(50, {0, 40, 0, 12, 15}));
  EXPECT_FALSE(limitedBeforeClean2.marks[1].laterLoseNothing);
  // TTL 3 loses nothing, the least of the hops after TTL 2.
  EXPECT_EQ(limitedBeforeClean2.marks[1].leastLossTtl, 3);
  // 20 % is 10 of 50, the loss of the last hops on that path.
  EXPECT_DOUBLE_EQ(limitedBeforeLossy.pathLossPct, 20.0);
}

TEST(LossReadingTest, BoundsHoldTheRateAndNarrowWithTheRounds) {
  // Counts from none lost to all lost; each range must contain the rate and stay within 0 and 1.
  for (const auto& [lost, sent] : {std::pair{0, 10}, {3, 10}, {10, 10}, {15, 50}, {150, 500}}) {
    SCOPED_TRACE(testing::Message() << lost << " of " << sent);
    const auto bounds = tracing::LossBounds(lost, sent);
    const double rate = static_cast<double>(lost) / sent;
    EXPECT_LE(bounds.low, rate);
    EXPECT_GE(bounds.high, rate);
    EXPECT_GE(bounds.low, 0.0);
    EXPECT_LE(bounds.high, 1.0);
  }
  const auto few = tracing::LossBounds(3, 10);
  const auto many = tracing::LossBounds(150, 500);
  // Both counts give a rate of 0.3, but fifty times as many rounds must shrink the range to under
  // a third of its width.
  EXPECT_LT(many.high - many.low, (few.high - few.low) / 3);
  // None lost of 50: the true rate is below 12 % at 99 %.
  EXPECT_NEAR(tracing::LossBounds(0, 50).high, 0.117, 0.002);
}

}  // namespace
