#include "tracing/trace_rounds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "net/tracemod.h"
#include "platform/address/ip_address.h"
#include "support/fake_services.h"
#include "support/run_loop.h"
#include "toolkit/poll_reactor.h"
#include "tracing/rounds_tally.h"
#include "tracing/trace_limits.h"

namespace {

using namespace std::chrono_literals;
using tracing::StopReason;

// How rounds end when every round was done: with no reason to have ended early.
constexpr std::optional<StopReason> kAllDone = std::nullopt;

constexpr const char* kDestination = "10.0.0.9";

// Rounds over the fake echo service, on a loop whose clock jumps to its next timer.
struct TraceRoundsTest : ::testing::Test {
  TraceRoundsTest() { echo.loop = &loop; }

  void Start(int lastRound, int lastTtl, std::chrono::milliseconds interval) {
    startedAt = loop.Now();
    tracing::ProbeFlow flow{echo.IcmpCreateFile(), *platform::ParseIpAddress(kDestination),
                            std::vector<std::byte>(32, std::byte{'a'})};
    rounds = std::make_unique<tracing::TraceRounds>(
        loop, std::move(flow), tracing::RoundsPlan{2, lastRound, lastTtl, interval, startedAt},
        [this](const tracing::RoundResult& round) {
          done.push_back(round);
          doneAt.push_back(loop.Now());
        },
        [this](std::optional<StopReason> early) { outcome = early; });
    rounds->Start();
  }

  std::optional<StopReason> RunToEnd() {
    EXPECT_TRUE(fakes::RunUntil(loop, [this] { return outcome.has_value(); }));
    return outcome.value_or(StopReason::Stopped);
  }

  // The moments each TTL was sent a request, by TTL.
  std::map<int, std::vector<toolkit::Clock::time_point>> SentByTtl() const {
    std::map<int, std::vector<toolkit::Clock::time_point>> sent;
    for (const auto& probe : echo.probes) sent[probe.ttl].push_back(probe.sentAt);
    return sent;
  }

  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  fakes::FakeEchoService echo;
  std::unique_ptr<tracing::TraceRounds> rounds;
  std::vector<tracing::RoundResult> done;
  std::vector<toolkit::Clock::time_point> doneAt;
  // Once they ended: why they ended early, if they did.
  std::optional<std::optional<StopReason>> outcome;
  toolkit::Clock::time_point startedAt;
};

TEST_F(TraceRoundsTest, EachRoundProbesEveryTtlOnceAnIntervalApart) {
  echo.AnswerAsPath({"10.0.0.1", "10.0.0.2"}, kDestination, 3);
  Start(6, 3, 500ms);
  EXPECT_EQ(RunToEnd(), kAllDone);
  ASSERT_EQ(done.size(), 5u);
  for (std::size_t k = 0; k < done.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "round " << k + 2);
    EXPECT_EQ(done[k].round, static_cast<int>(k) + 2);
    ASSERT_EQ(done[k].hops.size(), 3u);
    for (int ttl = 1; ttl <= 3; ++ttl) {
      const auto& hop = done[k].hops[static_cast<std::size_t>(ttl - 1)];
      EXPECT_EQ(hop.ttl, ttl);
      ASSERT_TRUE(hop.reply.has_value());
      EXPECT_EQ(hop.reply->roundTrip, 3ms);
    }
    EXPECT_EQ(net::AddressToText(done[k].hops[2].reply->address), kDestination);
  }
  for (const auto& [ttl, sent] : SentByTtl()) {
    SCOPED_TRACE(testing::Message() << "TTL " << ttl);
    ASSERT_EQ(sent.size(), 5u);
    for (std::size_t k = 1; k < sent.size(); ++k) EXPECT_GE(sent[k] - sent[k - 1], 500ms);
  }
  // The handle closes with the rounds.
  EXPECT_EQ(echo.openHandles(), 0);
}

// A round with a silent TTL is done when that TTL's wait ends; the rounds after it go on
// leaving meanwhile, and are told in order.
TEST_F(TraceRoundsTest, RoundsOverlapASilentWaitAndAreToldInOrder) {
  int sentToTwo = 0;
  echo.responder = [&](const fakes::Probe& probe) {
    if (probe.ttl == 2 && sentToTwo++ == 0) return fakes::Step::Silence();
    if (probe.ttl == 1) return fakes::Step::From("10.0.0.1");
    return fakes::Step::From(kDestination, platform::IpStatus::Success);
  };
  Start(5, 2, 1s);
  EXPECT_EQ(RunToEnd(), kAllDone);
  ASSERT_EQ(done.size(), 4u);
  EXPECT_FALSE(done[0].hops[1].reply.has_value());
  for (std::size_t k = 1; k < done.size(); ++k) EXPECT_TRUE(done[k].hops[1].reply.has_value());
  // Rounds 3 and 4 answered while round 2 still waited; all three are told once it gave up.
  EXPECT_EQ(doneAt[0], startedAt + tracing::kProbeTimeout);
  EXPECT_EQ(doneAt[1], doneAt[0]);
  EXPECT_EQ(doneAt[2], doneAt[0]);
  // Round 5 left three intervals after round 2.
  EXPECT_EQ(SentByTtl()[1].back(), startedAt + 3s);

  tracing::RoundsTally tally;
  for (const auto& round : done) tally.Add(round);
  EXPECT_EQ(tally.hops()[1].sent, 4);
  EXPECT_EQ(tally.hops()[1].received, 3);
}

// Stopped, the rounds end at once, and the rounds in flight are told first, as they stand: an
// answer that came counts, a TTL still waiting is marked so and has no reply; the handle closes.
TEST_F(TraceRoundsTest, StopTellsTheRoundsInFlightAsTheyStand) {
  echo.AnswerAsPath({"", "10.0.0.2"}, kDestination);
  Start(10, 3, 1s);
  ASSERT_TRUE(fakes::RunUntil(loop, [this] { return loop.Now() >= startedAt + 3500ms; }));
  ASSERT_EQ(done.size(), 2u);
  rounds->Stop();
  EXPECT_EQ(outcome, StopReason::Stopped);
  // Rounds 2 and 3 waited out TTL 1's silence by 3.5 s; rounds 4 to 6 (left at 2, 3 and 4 s,
  // the next timer after 3.4 s) had their answers from TTLs 2 and 3, and TTL 1 still waiting.
  ASSERT_EQ(loop.Now(), startedAt + 4s);
  ASSERT_EQ(done.size(), 5u);
  for (std::size_t k = 0; k < done.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "round " << done[k].round);
    EXPECT_EQ(done[k].round, static_cast<int>(k) + 2);
    const bool inFlight = k >= 2;
    EXPECT_EQ(done[k].cut(), inFlight);
    EXPECT_EQ(done[k].hops[0].state, inFlight ? tracing::RoundHopState::Waiting
                                              : tracing::RoundHopState::Settled);
    EXPECT_FALSE(done[k].hops[0].reply.has_value());
    for (const std::size_t answered : {1u, 2u}) {
      EXPECT_EQ(done[k].hops[answered].state, tracing::RoundHopState::Settled);
      EXPECT_TRUE(done[k].hops[answered].reply.has_value());
    }
  }
  EXPECT_EQ(echo.openHandles(), 0);
  rounds->Stop();
  EXPECT_EQ(done.size(), 5u);
  EXPECT_EQ(outcome, StopReason::Stopped);

  tracing::RoundsTally tally;
  for (const auto& round : done) tally.Add(round);
  EXPECT_EQ(tally.roundsDone(), 2);
  EXPECT_EQ(tally.roundsCut(), 3);
  EXPECT_EQ(tally.hops()[0].sent, 2);
  EXPECT_EQ(tally.hops()[0].received, 0);
  EXPECT_EQ(tally.hops()[2].sent, 5);
  EXPECT_EQ(tally.hops()[2].received, 5);
}

// A wait that was over by the stop, its timer not yet come, is a loss and not a wait.
TEST_F(TraceRoundsTest, StopCountsAWaitThatWasOverAsALoss) {
  echo.AnswerAsPath({"", "10.0.0.2"}, kDestination);
  // Due with the end of round 2's wait at TTL 1, and first of the timers due then: registered
  // before the rounds' own.
  const toolkit::Handle stop =
      loop.StartTimer(loop.Now() + tracing::kProbeTimeout, [this] { rounds->Stop(); });
  Start(10, 3, 10s);
  EXPECT_EQ(RunToEnd(), StopReason::Stopped);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_FALSE(done[0].cut());
  EXPECT_FALSE(done[0].hops[0].reply.has_value());
  EXPECT_TRUE(done[0].hops[2].reply.has_value());
}

TEST_F(TraceRoundsTest, ARefusedRequestEndsTheRounds) {
  echo.AnswerAsPath({"10.0.0.1"}, kDestination);
  int sent = 0;
  const auto path = echo.responder;
  echo.responder = [&](const fakes::Probe& probe) {
    if (++sent == 5) return fakes::Step::NotSent({"sendto", ENETUNREACH});
    return path(probe);
  };
  Start(10, 2, 1s);
  EXPECT_EQ(RunToEnd(), StopReason::NotSent);
  ASSERT_TRUE(rounds->error().has_value());
  EXPECT_EQ(rounds->error()->error, ENETUNREACH);
  EXPECT_EQ(done.size(), 2u);
  EXPECT_EQ(echo.openHandles(), 0);
}

}  // namespace
