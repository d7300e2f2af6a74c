#include "tracing/route_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/text_output.h"
#include "json/schema_check.h"
#include "net/tracemod.h"
#include "support/fake_services.h"
#include "support/loop_names.h"
#include "support/run_loop.h"
#include "toolkit/memory_toolkit.h"
#include "toolkit/poll_reactor.h"
#include "tracing/text_report.h"
#include "tracing/trace_session.h"

namespace {

using namespace std::chrono_literals;
using tracing::StopReason;

constexpr const char* kDestination = "10.0.0.9";

// Every address is named after its last number; target.example is kDestination.
platform::NameService Names() {
  return fakes::LoopNames::Service(std::make_shared<fakes::LoopNames>(
      [](const std::string& name, platform::AddressFamily) {
        if (const auto literal = platform::ParseIpAddress(name)) {
          return platform::AddressLookup::Found(*literal);
        }
        if (name != "target.example") return platform::AddressLookup::NotFound();
        return platform::AddressLookup::Found(*platform::ParseIpAddress(kDestination));
      },
      [](const platform::IpAddress& address) {
        const std::string text = net::AddressToText(address);
        return platform::NameLookup::Found("n" + text.substr(text.rfind('.') + 1) + ".example");
      }));
}

// A watch over the fake echo service, on a loop whose clock jumps to its next timer; the
// timeline's clock is the loop's, moved to the system clock's epoch.
struct RouteWatchTest : ::testing::Test {
  RouteWatchTest() {
    echo.loop = &loop;
    echo.AnswerAsPath({"10.0.0.1", "10.0.0.2"}, kDestination, 3);
  }

  std::unique_ptr<tracing::RouteWatch> Watch(tracing::WatchOptions options = {kDestination}) {
    tracing::WatchServices services{sockets, echo, Names()};
    services.now = [this] {
      return tracing::TimelineClock::time_point(
          std::chrono::duration_cast<tracing::TimelineClock::duration>(
              loop.Now().time_since_epoch()));
    };
    auto watch = std::make_unique<tracing::RouteWatch>(loop, std::move(services), options);
    watch->onRound = [this, w = watch.get()](const tracing::RoundResult& round) {
      rounds.push_back(round.round);
      // Both are told before the round.
      EXPECT_EQ(w->timeline().lastRound(), round.round);
      EXPECT_EQ(w->tally().roundsDone() + w->tally().roundsCut(), w->roundsTold());
    };
    watch->onEnded = [this](const tracing::TraceEnd& end) { ends.push_back(end.reason); };
    watch->onMessage = [this](std::string text) { messages.push_back(std::move(text)); };
    return watch;
  }

  bool RunUntil(const std::function<bool()>& done) { return fakes::RunUntil(loop, done); }
  // Runs the loop for `span` of its clock.
  void RunFor(toolkit::Clock::duration span) {
    const auto until = loop.Now() + span;
    const toolkit::Handle tick = loop.StartTimer(until, [] {});
    ASSERT_TRUE(RunUntil([&] { return loop.Now() >= until; }));
  }
  [[nodiscard]] std::size_t Sent() const { return echo.probes.size(); }
  // When TTL 1's requests left, in order.
  [[nodiscard]] std::vector<toolkit::Clock::time_point> TtlOneSent() const {
    std::vector<toolkit::Clock::time_point> sent;
    for (const auto& probe : echo.probes) {
      if (probe.ttl == 1) sent.push_back(probe.sentAt);
    }
    return sent;
  }

  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  fakes::FakeEchoService echo;
  fakes::FakeSocketSession sockets;
  std::vector<int> rounds;
  std::vector<StopReason> ends;
  std::vector<std::string> messages;
};

// Paused, no round leaves; the round in flight (TTL 3 silent, so waiting its whole timeout)
// is still told. Resumed, one round leaves at once, or once an interval has passed since the
// last one left when the pause was shorter, and the next an interval later: no burst.
TEST_F(RouteWatchTest, PauseSendsNothingAndResumeDoesNotBurst) {
  const struct {
    const char* name;
    toolkit::Clock::duration pause;
    toolkit::Clock::duration resumedRoundAfterLast;
  } cases[] = {
      {"long pause", 10s, 10s},
      {"pause shorter than the interval", 300ms, 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    echo.probes.clear();
    rounds.clear();
    int thirdRoundTtlThree = 0;
    echo.responder = nullptr;
    echo.AnswerAsPath({"10.0.0.1", "10.0.0.2"}, kDestination, 3);
    const auto path = echo.responder;
    echo.responder = [&](const fakes::Probe& probe) {
      if (probe.ttl == 3 && ++thirdRoundTtlThree == 3) return fakes::Step::Silence();
      return path(probe);
    };
    auto watch = Watch();
    watch->Start();
    ASSERT_TRUE(RunUntil([&] { return thirdRoundTtlThree == 3; }));
    const auto lastLeft = loop.Now();
    const std::size_t sentBefore = Sent();
    watch->Pause();
    EXPECT_TRUE(watch->paused());
    RunFor(c.pause);
    EXPECT_EQ(Sent(), sentBefore);
    // Round 3 waits out TTL 3's silence, paused or not.
    const std::vector<int> told =
        c.pause > tracing::kProbeTimeout ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 2};
    EXPECT_EQ(rounds, told);

    watch->Resume();
    EXPECT_FALSE(watch->paused());
    ASSERT_TRUE(RunUntil([&] { return Sent() >= sentBefore + 6; }));
    const auto sent = TtlOneSent();
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[3] - lastLeft, c.resumedRoundAfterLast);
    EXPECT_EQ(sent[4] - sent[3], 1s);
    EXPECT_TRUE(watch->running());
  }
}

// A pause during the trace does not hold the trace up: the rounds after it start paused.
TEST_F(RouteWatchTest, PausedDuringTheTraceTheRoundsStartPaused) {
  auto watch = Watch();
  watch->Start();
  watch->Pause();
  RunFor(10s);
  EXPECT_EQ(rounds, std::vector<int>{1});
  EXPECT_EQ(TtlOneSent().size(), 1u);
  watch->Resume();
  ASSERT_TRUE(RunUntil([&] { return rounds.size() == 3; }));
  const auto sent = TtlOneSent();
  EXPECT_EQ(sent[2] - sent[1], 1s);
}

// A new interval counts from the last round's leaving, longer or shorter.
TEST_F(RouteWatchTest, ANewIntervalHoldsFromTheNextRound) {
  auto watch = Watch();
  watch->Start();
  ASSERT_TRUE(RunUntil([&] { return rounds.size() == 2; }));
  watch->SetInterval(3s);
  EXPECT_EQ(watch->interval(), 3s);
  ASSERT_TRUE(RunUntil([&] { return rounds.size() == 4; }));
  // Half a second after round 4 left, the interval is cut to 200 ms: round 5 leaves at once.
  RunFor(500ms);
  watch->SetInterval(200ms);
  ASSERT_TRUE(RunUntil([&] { return rounds.size() == 6; }));
  const auto sent = TtlOneSent();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[2] - sent[1], 3s);
  EXPECT_EQ(sent[3] - sent[2], 3s);
  EXPECT_EQ(sent[4] - sent[3], 500ms);
  EXPECT_EQ(sent[5] - sent[4], 200ms);
}

// Destroyed, a watch ends at once, wherever it stands: its handle closes, nothing of it stays
// on the loop, and nothing is told after.
TEST_F(RouteWatchTest, DestroyingARunningWatchCancelsEverything) {
  const struct {
    const char* name;
    std::size_t roundsBefore;
    bool paused;
  } cases[] = {
      {"during the trace", 0, false},
      {"between rounds", 3, false},
      {"paused", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rounds.clear();
    ends.clear();
    auto watch = Watch();
    watch->Start();
    // During the trace: once its first requests left.
    ASSERT_TRUE(RunUntil([&] { return Sent() > 0 && rounds.size() == c.roundsBefore; }));
    if (c.paused) watch->Pause();
    EXPECT_EQ(echo.openHandles(), 1);
    EXPECT_GT(loop.Registered(), 0u);
    watch.reset();
    EXPECT_EQ(echo.openHandles(), 0);
    EXPECT_EQ(loop.Registered(), 0u);
    const std::size_t sent = Sent();
    RunFor(10s);
    EXPECT_EQ(Sent(), sent);
    EXPECT_EQ(rounds.size(), c.roundsBefore);
    EXPECT_TRUE(ends.empty());
  }
}

// The report is what `ipdns trace --rounds N` writes for the same rounds (N the rounds told),
// while the watch runs and after a stop from inside its own callback. Round 3 finds another
// node at TTL 2, whose name comes later.
TEST_F(RouteWatchTest, TheTextReportIsTheCommandsTextOutput) {
  constexpr int kRounds = 5;
  const auto path = echo.responder;
  const auto changing = [path](const fakes::Probe& probe) {
    if (probe.ttl == 2 && probe.attempt == 3) return fakes::Step::From("10.0.0.22");
    return path(probe);
  };

  // The command's run, as trace_command.cpp assembles it.
  echo.responder = changing;
  std::string command;
  {
    toolkit::MemoryToolkit ui(loop);
    ui.SetText(toolkit::Control::Combo1, "target.example");
    ui.SetResolveChecked(true);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    app::TextOutput text(out, app::ExtensionLines::Left);
    text.Attach(ui);
    tracing::TraceServices services{sockets, echo, Names()};
    services.hopLimitLine = tracing::HopLimitLine::Shown;
    services.observers = {&text};
    tracing::TraceSession session(
        ui, loop, std::move(services),
        tracing::RoundsOptions{kRounds, 1s, tracing::HostColumn::Shown});
    session.Start();
    ASSERT_TRUE(RunUntil([&] { return !session.running(); }));
    session.Conclude();
    std::rewind(out);
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) command.push_back(static_cast<char>(c));
    std::fclose(out);
  }
  ASSERT_NE(command.find("n22.example (10.0.0.22) (1 of 5)"), std::string::npos) << command;

  echo.probes.clear();
  echo.responder = changing;
  auto watch = Watch({"target.example"});
  int namesCame = 0;
  watch->onNames = [&] { ++namesCame; };
  std::string whileRunning;
  watch->onRound = [&](const tracing::RoundResult& round) {
    if (round.round < kRounds) return;
    whileRunning = watch->TextReport();
    watch->Stop();
    EXPECT_TRUE(watch->running());
  };
  watch->Start();
  ASSERT_TRUE(RunUntil([&] { return !watch->running(); }));
  EXPECT_EQ(watch->roundsTold(), kRounds);
  EXPECT_EQ(ends, std::vector<StopReason>{StopReason::Stopped});
  EXPECT_EQ(whileRunning, command);
  EXPECT_EQ(watch->TextReport(), command);
  EXPECT_GE(namesCame, 1);
  ASSERT_TRUE(watch->start().has_value());
  EXPECT_EQ(tracing::SavedReportHeader(*watch->start()).substr(0, 43),
            "Route to target.example (10.0.0.9) watched ");
}

// The document is the command's, of the rounds told so far, valid by the schema, its replies
// read back round by round: while the watch runs (stopped now) and once it ended.
TEST_F(RouteWatchTest, TheDocumentHoldsTheRoundsSoFar) {
  auto watch = Watch();
  watch->Start();
  ASSERT_TRUE(RunUntil([&] { return rounds.size() == 3; }));
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "ended");
    if (!running) {
      watch->Stop();
      ASSERT_FALSE(watch->running());
    }
    std::string text;
    const auto written = watch->WriteDocument([&](std::string_view piece) {
      text.append(piece);
      return true;
    });
    EXPECT_TRUE(written.written);
    EXPECT_FALSE(written.unread.has_value());
    ASSERT_TRUE(json_tests::MatchesSchema("trace", text));
    const auto document = nlohmann::json::parse(text);
    EXPECT_EQ(document["tool"]["name"], std::string(tracing::kWatchToolName));
    EXPECT_EQ(document["destination"]["name"], kDestination);
    EXPECT_EQ(document["stop_reason"], "stopped");
    EXPECT_EQ(document["rounds"]["requested"], 3);
    EXPECT_EQ(document["rounds"]["done"], 3);
    EXPECT_EQ(document["rounds"]["interval_ms"], 1000);
    ASSERT_EQ(document["hops"].size(), 3u);
    for (const auto& hop : document["hops"]) {
      std::vector<int> replied;
      for (const auto& reply : hop["replies"]) replied.push_back(reply["round"].get<int>());
      EXPECT_EQ(replied, (std::vector<int>{1, 2, 3})) << "TTL " << hop["ttl"];
    }
  }
}

// What the trace would have shown in a message box is told, and the watch ends.
TEST_F(RouteWatchTest, AFailedStartIsToldAsAMessage) {
  const struct {
    const char* name;
    const char* destination;
    bool icmpFails;
    const char* message;
    StopReason reason;
  } cases[] = {
      {"unresolved", "nowhere.example", false, "Unable to resolve nowhere.example",
       StopReason::Unresolved},
      {"no ICMP handle", kDestination, true, tracing::kIcmpFailedMessage,
       StopReason::IcmpUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    ends.clear();
    echo.failOpen = c.icmpFails;
    auto watch = Watch({c.destination});
    watch->Start();
    ASSERT_TRUE(RunUntil([&] { return !watch->running(); }));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with(c.message)) << messages[0];
    EXPECT_EQ(ends, std::vector<StopReason>{c.reason});
    EXPECT_EQ(watch->roundsTold(), 0);
  }
}

}  // namespace
