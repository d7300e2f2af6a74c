#include "tracing/trace_rt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/address/ip_address.h"
#include "platform/icmp/round_trip.h"
#include "support/fake_services.h"
#include "support/loop_names.h"
#include "support/run_loop.h"
#include "toolkit/memory_toolkit.h"
#include "toolkit/poll_reactor.h"
#include "tracing/trace_display.h"
#include "tracing/trace_limits.h"
#include "tracing/trace_observer.h"

namespace {

using platform::AddressFamily;
using platform::IpAddress;
using platform::IpStatus;
using tracing::StopReason;
using toolkit::Control;
using namespace std::chrono_literals;

constexpr const char* kDestination = "10.0.0.9";
constexpr const char* kDestination6 = "2001:db8::9";

// target.example has the address kDestination, and kDestination6 for IPv6; v6only.example has
// only kDestination6; slow.example gets no answer. Every address is node.example. Answers come
// on the test's loop; a test may hold them as a silent name server would.
std::shared_ptr<fakes::LoopNames> Names() {
  return std::make_shared<fakes::LoopNames>(
      [](const std::string& name, AddressFamily family) {
        if (name == "slow.example") return platform::AddressLookup::NoAnswer();
        const bool ipv6 = family == AddressFamily::Ipv6;
        std::optional<IpAddress> address;
        if (name == "target.example") {
          address = platform::ParseIpAddress(ipv6 ? kDestination6 : kDestination);
        }
        if (name == "v6only.example" && ipv6) address = platform::ParseIpAddress(kDestination6);
        if (!address) return platform::AddressLookup::NotFound();
        return platform::AddressLookup::Found(*address);
      },
      [](const IpAddress&) { return platform::NameLookup::Found("node.example"); });
}

platform::NameService Names(const std::shared_ptr<fakes::LoopNames>& names) {
  return fakes::LoopNames::Service(names);
}

// One run over the fakes on a loop whose clock jumps to its next timer.
struct TraceRTTest : ::testing::Test {
  TraceRTTest() { ui.SetText(Control::Combo1, "target.example"); }

  // Starts the run and runs the loop until it has ended.
  std::optional<StopReason> Run() {
    Start();
    EXPECT_TRUE(fakes::RunAnsweringBoxes(loop, ui, [this] { return outcome.has_value(); }))
        << "the run never ended";
    return outcome;
  }

  void Start() {
    startedAt = loop.Now();
    run = std::make_unique<tracing::TraceRT>(ui, loop, services,
                                             [this](StopReason ended) { outcome = ended; });
    run->Start();
  }

  std::string Display() const { return ui.Text(Control::text4); }

  std::vector<int> ProbedTtls() const {
    std::vector<int> ttls;
    for (const auto& probe : echo.probes) ttls.push_back(probe.ttl);
    return ttls;
  }

  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  toolkit::MemoryToolkit ui;
  fakes::FakeEchoService echo;
  fakes::FakeSocketSession sockets;
  std::shared_ptr<fakes::LoopNames> asked = Names();
  tracing::TraceServices services{sockets, echo, Names(asked)};
  std::unique_ptr<tracing::TraceRT> run;
  std::optional<StopReason> outcome;
  toolkit::Clock::time_point startedAt;
};

TEST_F(TraceRTTest, FirstRunBookkeeping) {
  echo.AnswerAsPath({}, kDestination);
  EXPECT_EQ(Run(), StopReason::Complete);
  EXPECT_EQ(ui.Text(Control::Text1), kDestination);
  EXPECT_EQ(ui.Text(Control::Text3), "32");
  EXPECT_EQ(echo.opened, 1);
  EXPECT_EQ(sockets.startups, 1);
}

// The hop rules: a scripted path, what the run probed, how it ended and what it showed. Each
// rule holds however many TTLs wait at once: a row runs at its own window and at the default
// one, with the same display and end; what it probed is checked at its own window only.
struct HopRule {
  const char* name;
  bool resolve;
  std::function<void(fakes::FakeEchoService&)> path;
  StopReason outcome;
  std::vector<int> ttls;
  std::string hopLines;  // between the header and the run's last line
  std::string lastLine;
  // TTLs waiting at once: the rules are plainest one TTL at a time.
  int window = 1;
  // What the user types into the payload field (Text3) before the start; nothing: left as is.
  const char* payload = nullptr;
  // What the user does on the loop at `userAt` after the start, while the run goes on.
  std::function<void(toolkit::MemoryToolkit&)> user = nullptr;
  std::chrono::milliseconds userAt{0};
  // When each request left, in milliseconds after the start, in the order they left; checked
  // with `ttls`.
  std::vector<long> sentMs = {};
};

// One run of `rule` with `window` TTLs waiting at once, on a loop of its own whose clock jumps
// to its next timer; checks what the rule says of it.
void RunHopRule(const HopRule& rule, int window, const platform::NameService& names) {
  SCOPED_TRACE("window " + std::to_string(window));
  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  toolkit::MemoryToolkit ui;
  fakes::FakeEchoService echo;
  fakes::FakeSocketSession sockets;
  echo.loop = &loop;
  tracing::TraceServices services{sockets, echo, names};
  services.window = window;
  ui.SetText(Control::Combo1, "target.example");
  ui.SetResolveChecked(rule.resolve);
  if (rule.payload) ui.SetText(Control::Text3, rule.payload);
  rule.path(echo);

  const auto start = loop.Now();
  std::optional<StopReason> outcome;
  tracing::TraceRT run(ui, loop, std::move(services),
                       [&outcome](StopReason ended) { outcome = ended; });
  toolkit::Handle user;
  if (rule.user) user = toolkit::StartTimer(loop, rule.userAt, [&] { rule.user(ui); });
  run.Start();
  EXPECT_TRUE(fakes::RunAnsweringBoxes(loop, ui, [&outcome] { return outcome.has_value(); }));

  EXPECT_EQ(outcome, rule.outcome);
  EXPECT_EQ(ui.Text(Control::text4),
            "Tracing Route to target.example:\r\n\r\n" + rule.hopLines + rule.lastLine);
  if (window == rule.window) {
    std::vector<int> ttls;
    std::vector<long> sentMs;
    for (const auto& probe : echo.probes) {
      ttls.push_back(probe.ttl);
      sentMs.push_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(probe.sentAt - start).count());
    }
    if (!rule.sentMs.empty()) {
      EXPECT_EQ(sentMs, rule.sentMs);
    }
    std::sort(ttls.begin(), ttls.end());
    EXPECT_EQ(ttls, rule.ttls);
  }
  // Every request carries the payload the form shows.
  for (const auto& probe : echo.probes) {
    EXPECT_EQ(std::to_string(probe.payload.size()), ui.Text(Control::Text3));
  }
  EXPECT_TRUE(ui.Messages().empty());
  EXPECT_EQ(echo.openHandles(), 0);
  EXPECT_EQ(sockets.cleanups, 1);
}

// A whole run on a loop of its own.
std::optional<StopReason> RunTrace(toolkit::MemoryToolkit& ui, tracing::TraceServices services) {
  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  std::optional<StopReason> outcome;
  tracing::TraceRT run(ui, loop, std::move(services),
                       [&outcome](StopReason ended) { outcome = ended; });
  run.Start();
  EXPECT_TRUE(fakes::RunAnsweringBoxes(loop, ui, [&outcome] { return outcome.has_value(); }));
  return outcome;
}

std::string TimedOut(int ttl, bool withHostColumn = false) {
  return "Hop #\t" + std::to_string(ttl) + "\t*\tRequest timed out." +
         (withHostColumn ? "\t" : "") + "\r\n";
}

std::string Answered(int ttl, const std::string& address, const char* time = "<10 ms") {
  return "Hop #\t" + std::to_string(ttl) + "\t" + time + "\t" + address + "\r\n";
}

// Both requests of `ttl` stay unanswered.
void SilentTtl(fakes::FakeEchoService& echo, int ttl) {
  echo.byTtl[ttl] = std::deque<fakes::Step>(tracing::kAttemptsPerHop, fakes::Step::Silence());
}

TEST_F(TraceRTTest, HopRules) {
  const std::string complete = "\r\nTrace Route Complete";
  const HopRule rules[] = {
      {"destination answering at the first hop", false,
       [](auto& e) { e.AnswerAsPath({}, kDestination); }, StopReason::Complete, {1},
       Answered(1, kDestination), complete},
      {"routers in order with the host column", true,
       [](auto& e) { e.AnswerAsPath({"10.0.1.1", "10.0.2.1"}, kDestination, 25); },
       StopReason::Complete, {1, 2, 3},
       "Hop #\t1\t25 ms\t10.0.1.1\tnode.example\r\n"
       "Hop #\t2\t25 ms\t10.0.2.1\tnode.example\r\n"
       "Hop #\t3\t25 ms\t10.0.0.9\tnode.example\r\n",
       complete},
      {"a silent hop is probed twice, marked and skipped", false,
       [](auto& e) {
         SilentTtl(e, 2);
         e.AnswerAsPath({"10.0.1.1", "10.0.2.1", "10.0.3.1"}, kDestination);
       },
       StopReason::Complete, {1, 2, 2, 3, 4},
       Answered(1, "10.0.1.1") + TimedOut(2) + Answered(3, "10.0.3.1") + Answered(4, kDestination),
       complete},
      {"a hop answering its repeat is listed once", false,
       [](auto& e) {
         e.byTtl[1] = {fakes::Step::Silence()};
         e.AnswerAsPath({"10.0.1.1"}, kDestination);
       },
       StopReason::Complete, {1, 1, 2}, Answered(1, "10.0.1.1") + Answered(2, kDestination),
       complete},
      // No TTL leaves past the gap once it ends the run.
      {"silent hops in a row end the run", true,
       [](auto& e) { e.byTtl[1] = {fakes::Step::From("10.0.1.1")}; }, StopReason::Silent,
       {1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6},
       "Hop #\t1\t<10 ms\t10.0.1.1\tnode.example\r\n" + TimedOut(2, true) + TimedOut(3, true) +
           TimedOut(4, true) + TimedOut(5, true) + TimedOut(6, true),
       "\r\nTrace Route Stopped: no answer from 5 hops in a row"},
      {"an answer resets the count of silent hops", false,
       [](auto& e) {
         for (const int ttl : {1, 2, 3, 4, 6, 7, 8, 9}) SilentTtl(e, ttl);
         e.AnswerAsPath({"", "", "", "", "10.0.5.1"}, kDestination);
       },
       StopReason::Complete, {1, 1, 2, 2, 3, 3, 4, 4, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10},
       TimedOut(1) + TimedOut(2) + TimedOut(3) + TimedOut(4) + Answered(5, "10.0.5.1") +
           TimedOut(6) + TimedOut(7) + TimedOut(8) + TimedOut(9) + Answered(10, kDestination),
       complete},
      // Every TTL goes at once, up to the window: those beyond the destination reach it too.
      {"every TTL in flight at once", false,
       [](auto& e) { e.AnswerAsPath({"10.0.1.1", "10.0.2.1"}, kDestination); },
       StopReason::Complete, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       Answered(1, "10.0.1.1") + Answered(2, "10.0.2.1") + Answered(3, kDestination), complete,
       tracing::kTtlWindow},
      // Past a destination that answers nothing, the window's TTLs wait together; none leaves
      // as they fall silent, since five of them end the run.
      {"a silent destination costs no more than the window", false,
       [](auto& e) { e.byTtl[1] = {fakes::Step::From("10.0.1.1")}; }, StopReason::Silent,
       {1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
        15, 15, 16, 16, 17, 17},
       Answered(1, "10.0.1.1") + TimedOut(2) + TimedOut(3) + TimedOut(4) + TimedOut(5) +
           TimedOut(6),
       "\r\nTrace Route Stopped: no answer from 5 hops in a row", tracing::kTtlWindow},
      // Five silent TTLs, and the sixth, probed with them, answered: it is shown, and the run
      // goes on to the destination.
      {"an answer beyond a gap of five is shown", false,
       [](auto& e) {
         for (const int ttl : {2, 3, 4, 5, 6}) SilentTtl(e, ttl);
         e.AnswerAsPath({"10.0.1.1", "", "", "", "", "", "10.0.7.1"}, kDestination);
       },
       StopReason::Complete,
       {1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       Answered(1, "10.0.1.1") + TimedOut(2) + TimedOut(3) + TimedOut(4) + TimedOut(5) +
           TimedOut(6) + Answered(7, "10.0.7.1") + Answered(8, kDestination),
       complete, tracing::kTtlWindow},
      {"a destination behind six silent routers is found", false,
       [](auto& e) { e.AnswerAsPath({"", "", "", "", "", ""}, kDestination); },
       StopReason::Complete,
       {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       TimedOut(1) + TimedOut(2) + TimedOut(3) + TimedOut(4) + TimedOut(5) + TimedOut(6) +
           Answered(7, kDestination),
       complete, tracing::kTtlWindow},
      {"an unreachable answer ends the run after its hop line", false,
       [](auto& e) {
         e.byTtl[1] = {fakes::Step::From("10.0.1.1")};
         e.byTtl[2] = {fakes::Step::From("10.0.2.1", IpStatus::DestUnreachable, 12)};
       },
       StopReason::Unreachable, {1, 2}, Answered(1, "10.0.1.1") + Answered(2, "10.0.2.1", "12 ms"),
       "\r\nTrace Route Stopped: destination unreachable"},
      // No hop has answered, so the reply text is still empty: a destination box the user
      // emptied equals it, and the timed-out line completes the run.
      {"a destination box emptied during a silent TTL completes after its line", false,
       [](auto& e) {
         SilentTtl(e, 1);
         e.AnswerAsPath({""}, kDestination);
       },
       StopReason::Complete, {1, 1, 2}, TimedOut(1), complete, 1, nullptr,
       [](toolkit::MemoryToolkit& form) { form.SetText(Control::Text1, ""); }, 500ms},
      // The probe timeout as a figure: 2400 ms after its request an answer still counts, and
      // not after. The silent TTL's second request leaves 1000 ms after its first.
      {"an answer 2399 ms after its request counts", false,
       [](auto& e) {
         e.byTtl[1] = {fakes::Step::From("10.0.1.1").After(2399ms), fakes::Step::Silence()};
         e.AnswerAsPath({"10.0.1.1"}, kDestination);
       },
       StopReason::Complete, {1, 1, 2}, Answered(1, "10.0.1.1") + Answered(2, kDestination),
       complete, 1, nullptr, nullptr, 0ms, {0, 1000, 2399}},
      {"an answer 2401 ms after its request is none", false,
       [](auto& e) {
         e.byTtl[1] = {fakes::Step::From("10.0.1.1").After(2401ms), fakes::Step::Silence()};
         e.AnswerAsPath({"10.0.1.1"}, kDestination);
       },
       StopReason::Complete, {1, 1, 2}, TimedOut(1) + Answered(2, kDestination), complete, 1,
       nullptr, nullptr, 0ms, {0, 1000, 3400}},
      // The largest payload the form takes comes back whole in the echo and answers the hop.
      {"a 128-byte echo returned whole answers the hop", false,
       [](auto& e) { e.AnswerAsPath({"10.0.1.1"}, kDestination); }, StopReason::Complete,
       {1, 2}, Answered(1, "10.0.1.1") + Answered(2, kDestination), complete, 1, "128"},
  };
  for (const HopRule& rule : rules) {
    SCOPED_TRACE(rule.name);
    RunHopRule(rule, rule.window, services.names);
    if (rule.window != tracing::kTtlWindow) RunHopRule(rule, tracing::kTtlWindow, services.names);
  }
}

TEST_F(TraceRTTest, PathLongerThanTheHopLimitEndsWithoutCompletion) {
  echo.responder = [](const fakes::Probe& probe) {
    return fakes::Step::From("10.1.0." + std::to_string(probe.ttl));
  };
  EXPECT_EQ(Run(), StopReason::HopLimit);
  EXPECT_EQ(echo.probes.size(), 255u);
  EXPECT_EQ(echo.probes.back().ttl, 255);
  const std::string display = Display();
  EXPECT_TRUE(display.ends_with("Hop #\t255\t<10 ms\t10.1.0.255\r\n"))
      << display.substr(display.size() - 60);
  EXPECT_EQ(display.find("Trace Route "), std::string::npos) << "no completion or stop line";
  EXPECT_EQ(echo.openHandles(), 0);
  EXPECT_EQ(sockets.cleanups, 1);
}

// Asked to, a run that passes its last TTL says why it ended, as every other stop does.
TEST_F(TraceRTTest, HopLimitIsSaidInTheLastLineWhenAsked) {
  echo.responder = [](const fakes::Probe& probe) {
    return fakes::Step::From("10.1.0." + std::to_string(probe.ttl));
  };
  services.maxHops = 3;
  services.hopLimitLine = tracing::HopLimitLine::Shown;
  EXPECT_EQ(Run(), StopReason::HopLimit);
  auto ttls = ProbedTtls();
  std::sort(ttls.begin(), ttls.end());
  EXPECT_EQ(ttls, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Display(),
            "Tracing Route to target.example:\r\n\r\n"
            "Hop #\t1\t<10 ms\t10.1.0.1\r\n"
            "Hop #\t2\t<10 ms\t10.1.0.2\r\n"
            "Hop #\t3\t<10 ms\t10.1.0.3\r\n"
            "\r\nTrace Route Stopped: hop limit 3 reached");
  EXPECT_EQ(echo.openHandles(), 0);
}

// A request that never left says nothing about the path: no timed-out line, no second
// attempt, and the run ends with the system's reason, releasing what it opened.
TEST_F(TraceRTTest, RequestThatCannotBeSentEndsTheRunWithItsReason) {
  ui.SetResolveChecked(true);
  echo.script = {fakes::Step::From("10.0.1.1"),
                 fakes::Step::NotSent({"sendto", ENETUNREACH})};
  EXPECT_EQ(Run(), StopReason::NotSent);
  EXPECT_EQ(ProbedTtls(), (std::vector<int>{1, 2}));
  EXPECT_EQ(Display(),
            "Tracing Route to target.example:\r\n\r\n"
            "Hop #\t1\t<10 ms\t10.0.1.1\tnode.example\r\n"
            "\r\nTrace Route Stopped: request not sent: Network is unreachable");
  EXPECT_TRUE(ui.Messages().empty());
  EXPECT_EQ(echo.openHandles(), 0);
  EXPECT_EQ(sockets.cleanups, 1);
}

// Blanks pasted around the destination are not part of it; the header quotes the box as it is.
TEST_F(TraceRTTest, BlanksAroundTheDestinationAreIgnoredForResolvingIt) {
  const struct {
    const char* combo;
    std::vector<std::string> asked;
    const char* traced;  // empty: not resolved
  } cases[] = {
      {" target.example ", {"target.example"}, kDestination},
      {"\ttarget.example\r\n", {"target.example"}, kDestination},
      {" 10.81.2.2 ", {}, "10.81.2.2"},
      {"target. example", {"target. example"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.combo + "\"");
    toolkit::MemoryToolkit localUi;
    fakes::FakeEchoService localEcho;
    fakes::FakeSocketSession localSockets;
    localEcho.AnswerAsPath({}, c.traced);
    auto asked = Names();
    tracing::TraceServices localServices{localSockets, localEcho, Names(asked)};
    localUi.SetText(Control::Combo1, c.combo);
    const auto outcome = RunTrace(localUi, localServices);

    // Both families are asked at once.
    auto names = asked->Asked();
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names, c.asked);
    EXPECT_EQ(localUi.Text(Control::Text1), c.traced);
    if (*c.traced == '\0') {
      EXPECT_EQ(outcome, StopReason::Unresolved);
      continue;
    }
    EXPECT_EQ(outcome, StopReason::Complete);
    ASSERT_FALSE(localEcho.probes.empty());
    for (const auto& probe : localEcho.probes) {
      EXPECT_EQ(probe.destination, *platform::ParseIpAddress(c.traced));
    }
    EXPECT_TRUE(localUi.Text(Control::text4).starts_with(std::string("Tracing Route to ") +
                                                         c.combo + ":\r\n"))
        << localUi.Text(Control::text4);
  }
}

// What silence costs, on the loop's clock. Silent TTLs are waited out together, each with two
// requests a second apart; no TTL gets more than that, and a slow router is still heard.
TEST_F(TraceRTTest, SilenceIsWaitedOutTogetherAndGently) {
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    std::function<void(fakes::FakeEchoService&)> path;
    StopReason outcome;
    toolkit::Clock::duration atMost;
    const char* shows;  // a line the display must hold
  } rows[] = {
      {"two silent routers among ten hops",
       [](auto& e) {
         e.AnswerAsPath({"10.0.1.1", "10.0.2.1", "", "10.0.4.1", "10.0.5.1", "10.0.6.1", "",
                         "10.0.8.1", "10.0.9.1"},
                        kDestination, 5);
       },
       StopReason::Complete, tracing::kProbeTimeout + 2s, "Hop #\t7\t*\tRequest timed out."},
      {"a destination that drops echo requests",
       [](auto& e) { e.AnswerAsPath({"10.0.1.1", "10.0.2.1", "10.0.3.1"}, "", 5); },
       StopReason::Silent, tracing::kProbeTimeout + 2s, "Hop #\t8\t*\tRequest timed out."},
      {"a router answering after two seconds",
       [](auto& e) {
         e.byTtl[2] = {fakes::Step::From("10.0.2.1", IpStatus::TtlExpiredTransit, 2000).After(2s)};
         e.AnswerAsPath({"10.0.1.1", "", "10.0.3.1"}, kDestination, 5);
       },
       StopReason::Complete, 2s + 100ms, "Hop #\t2\t*\t10.0.2.1"},
      {"a path that answers at once",
       [](auto& e) { e.AnswerAsPath({"10.0.1.1", "10.0.2.1"}, kDestination, 5); },
       StopReason::Complete, 0s, "Hop #\t3\t<10 ms\t10.0.0.9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    toolkit::PollReactor localLoop{toolkit::PollReactor::TimeSource::Virtual};
    toolkit::MemoryToolkit localUi;
    fakes::FakeEchoService localEcho;
    fakes::FakeSocketSession localSockets;
    localEcho.loop = &localLoop;
    row.path(localEcho);
    localUi.SetText(Control::Combo1, "target.example");
    std::optional<StopReason> ended;
    tracing::TraceRT localRun(localUi, localLoop, {localSockets, localEcho, Names(asked)},
                              [&ended](StopReason o) { ended = o; });
    const auto start = localLoop.Now();
    localRun.Start();
    ASSERT_TRUE(fakes::RunUntil(localLoop, [&ended] { return ended.has_value(); }));
    EXPECT_EQ(ended, row.outcome);
    EXPECT_LE(localLoop.Now() - start, row.atMost);
    EXPECT_NE(localUi.Text(Control::text4).find(row.shows), std::string::npos)
        << localUi.Text(Control::text4);
    // At most two requests to a TTL, a second or more apart.
    std::map<int, std::vector<toolkit::Clock::time_point>> sent;
    for (const auto& probe : localEcho.probes) sent[probe.ttl].push_back(probe.sentAt);
    for (const auto& [ttl, times] : sent) {
      SCOPED_TRACE("TTL " + std::to_string(ttl));
      ASSERT_LE(times.size(), 2u);
      if (times.size() == 2) EXPECT_GE(times[1] - times[0], tracing::kRetryAfter);
    }
  }
}

// Start returns at once; the run goes on from the loop. Stop ends it there and then, in the
// middle of whatever it waits for, and closes what it opened.
TEST_F(TraceRTTest, StopEndsTheRunAtOnceWhateverItWaitsFor) {
  struct Case {
    const char* name;
    bool holdNames;      // the destination's lookup never answers
    std::string display;
  };
  const Case cases[] = {
      {"the destination's address", true, "\r\nTrace Route Stopped"},
      {"a silent probe's answer", false,
       "Tracing Route to target.example:\r\n\r\nHop #\t1\t<10 ms\t10.0.1.1\r\n"
       "\r\nTrace Route Stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toolkit::MemoryToolkit localUi;
    fakes::FakeEchoService localEcho;
    fakes::FakeSocketSession localSockets;
    auto localAsked = Names();
    if (c.holdNames) localAsked->Hold();
    localEcho.script = {fakes::Step::From("10.0.1.1"), fakes::Step::Silence()};
    localUi.SetText(Control::Combo1, "target.example");
    toolkit::PollReactor localLoop{toolkit::PollReactor::TimeSource::Virtual};
    std::optional<StopReason> ended;
    tracing::TraceRT localRun(localUi, localLoop,
                              {localSockets, localEcho, Names(localAsked)},
                              [&ended](StopReason o) { ended = o; });
    localRun.Start();
    EXPECT_FALSE(ended) << "Start returned with the run still to do";
    // Run the loop until the run waits: for the name, or for the second probe's answer.
    ASSERT_TRUE(fakes::RunUntil(localLoop, [&] {
      return c.holdNames ? !localAsked->Asked().empty()
                         : localUi.Text(Control::text4).find("10.0.1.1") != std::string::npos;
    }));
    const auto stoppedAt = localLoop.Now();
    localRun.Stop();
    EXPECT_EQ(ended, StopReason::Stopped);
    EXPECT_EQ(localLoop.Now(), stoppedAt);
    EXPECT_EQ(localLoop.Registered(), 0u) << "nothing of the run is left on the loop";
    EXPECT_EQ(localUi.Text(Control::text4), c.display);
    EXPECT_TRUE(localUi.Messages().empty()) << "no \"Unable to resolve\"";
    EXPECT_EQ(localEcho.openHandles(), 0);
    EXPECT_EQ(localSockets.cleanups, 1);
    localAsked->Release();
  }
}

// What the observers were told, as the lines it makes: it must be what the display shows.
struct LinesHeard final : tracing::TraceObserver {
  void Started(const tracing::TraceStart&) override {}
  void Hop(const tracing::HopRecord& hop) override {
    const auto ttl = static_cast<std::uint8_t>(hop.ttl);
    const bool withHostColumn = hop.column == tracing::HostColumn::Shown;
    if (!hop.reply) {
      lines += tracing::TimedOutLine(ttl, withHostColumn);
      return;
    }
    lines += tracing::HopLine(
        ttl, tracing::TimeText(platform::WholeMilliseconds(hop.reply->roundTrip)),
        platform::FormatIpAddress(hop.reply->address), withHostColumn,
        hop.reply->hostName.value_or(""));
    // A name the line leaves out is no part of its record either.
    if (!withHostColumn && hop.reply->hostName) lines += "(name without its column)";
  }
  void Ended(const tracing::TraceEnd& end, const tracing::RoundsRecord*) override {
    reason = end.reason;
  }
  std::string lines;
  std::optional<StopReason> reason;
};

// One run of a table's row, with every TTL of the window in flight, on a loop whose clock jumps
// to its next timer; names answer on that loop.
struct Bench {
  Bench() {
    ui.SetText(Control::Combo1, "target.example");
    echo.loop = &loop;
    names->loop = &loop;
    services.observers = {&heard};
  }

  // Starts the run, each of `acts` done at its moment (from the start) of the loop's clock.
  void Start(std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> acts) {
    run = std::make_unique<tracing::TraceRT>(ui, loop, services,
                                             [this](StopReason ended) { outcome = ended; });
    startedAt = loop.Now();
    for (auto& [at, act] : acts) timers.push_back(loop.StartTimer(startedAt + at, std::move(act)));
    run->Start();
  }
  bool RunToTheEnd() {
    return fakes::RunUntil(loop, [this] { return outcome.has_value(); });
  }
  // The hop lines, between the header and the run's last line.
  [[nodiscard]] std::string HopLines() const {
    const std::string display = ui.Text(Control::text4);
    const std::string header = "Tracing Route to " + ui.Text(Control::Combo1) + ":\r\n\r\n";
    if (!display.starts_with(header)) return "(no header) " + display;
    const auto last = display.rfind("\r\nTrace Route ");
    return display.substr(header.size(), last == std::string::npos ? last : last - header.size());
  }

  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  toolkit::MemoryToolkit ui;
  fakes::FakeEchoService echo;
  fakes::FakeSocketSession sockets;
  std::shared_ptr<fakes::LoopNames> names = Names();
  LinesHeard heard;
  tracing::TraceServices services{sockets, echo, Names(names)};
  std::unique_ptr<tracing::TraceRT> run;
  std::vector<toolkit::Handle> timers;
  std::optional<StopReason> outcome;
  toolkit::Clock::time_point startedAt;
};

// Answers TTLs 1 and 2, stays silent at 3, answers 4 to 8 (router "10.0.TTL.1"), and nothing
// beyond.
void GapAtThree(fakes::FakeEchoService& echo) {
  for (const int ttl : {1, 2, 4, 5, 6, 7, 8}) {
    echo.byTtl[ttl] = {fakes::Step::From("10.0." + std::to_string(ttl) + ".1")};
  }
  SilentTtl(echo, 3);
}

std::string Named(int ttl, const std::string& address, const char* name = "node.example") {
  return "Hop #\t" + std::to_string(ttl) + "\t<10 ms\t" + address + "\t" + name + "\r\n";
}

// Stop keeps what was measured: the lines of every TTL up to the last that answered, a TTL
// still waiting as a silent one, then the stop line; nothing beyond an answer that ends the
// path, nor past a request that never left. Stop acts at once, also from a handler of the
// display's change, and the observers hear the lines the display shows.
TEST(TraceRTStop, KeepsEveryLineUpToTheLastAnswer) {
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    bool resolve;
    std::function<void(Bench&)> path;
    milliseconds stopAt;      // on the loop's clock, when `stopOnLine` is empty
    const char* stopOnLine;   // Stop from the display's changes from the line with this on
    std::string hopLines;
  } rows[] = {
      {"a silent TTL 3 and TTLs 4 to 8 answered", false, [](Bench& b) { GapAtThree(b.echo); },
       milliseconds(500), "",
       Answered(1, "10.0.1.1") + Answered(2, "10.0.2.1") + TimedOut(3) +
           Answered(4, "10.0.4.1") + Answered(5, "10.0.5.1") + Answered(6, "10.0.6.1") +
           Answered(7, "10.0.7.1") + Answered(8, "10.0.8.1")},
      {"a name still on its way", true,
       [](Bench& b) {
         GapAtThree(b.echo);
         b.names->Hold({"10.0.5.1"});
       },
       milliseconds(500), "",
       Named(1, "10.0.1.1") + Named(2, "10.0.2.1") + TimedOut(3, true) +
           Named(4, "10.0.4.1") + Named(5, "10.0.5.1", "") + Named(6, "10.0.6.1") +
           Named(7, "10.0.7.1") + Named(8, "10.0.8.1")},
      {"the destination among the answers", false,
       [](Bench& b) { b.echo.AnswerAsPath({"10.0.1.1", "", "10.0.3.1"}, kDestination); },
       milliseconds(500), "",
       Answered(1, "10.0.1.1") + TimedOut(2) + Answered(3, "10.0.3.1") +
           Answered(4, kDestination)},
      {"an unreachable answer among the answers", false,
       [](Bench& b) {
         b.echo.byTtl[1] = {fakes::Step::From("10.0.1.1")};
         SilentTtl(b.echo, 2);
         b.echo.responder = [](const fakes::Probe&) {
           return fakes::Step::From("10.0.3.1", IpStatus::DestUnreachable);
         };
       },
       milliseconds(500), "", Answered(1, "10.0.1.1") + TimedOut(2) + Answered(3, "10.0.3.1")},
      {"no answer beyond the TTL that waits", false,
       [](Bench& b) { b.echo.byTtl[1] = {fakes::Step::From("10.0.1.1")}; }, milliseconds(500),
       "", Answered(1, "10.0.1.1")},
      // TTL 3's second request is refused while TTL 2 still waits: nothing of 2 and beyond.
      {"a request that never left", false,
       [](Bench& b) {
         GapAtThree(b.echo);
         SilentTtl(b.echo, 2);
         b.echo.byTtl[3] = {fakes::Step::Silence(),
                            fakes::Step::NotSent({"sendto", ENETUNREACH})};
       },
       milliseconds(1500), "", Answered(1, "10.0.1.1")},
      // Every later change of the display stops it again, from inside the Stop.
      {"from the display's change", false, [](Bench& b) { GapAtThree(b.echo); },
       milliseconds(0), "10.0.2.1",
       Answered(1, "10.0.1.1") + Answered(2, "10.0.2.1") + TimedOut(3) +
           Answered(4, "10.0.4.1") + Answered(5, "10.0.5.1") + Answered(6, "10.0.6.1") +
           Answered(7, "10.0.7.1") + Answered(8, "10.0.8.1")},
      // The TTLs beyond it have answered too, and its completion test is still to come.
      {"from the change that shows the destination", false,
       [](Bench& b) { b.echo.AnswerAsPath({"10.0.1.1"}, kDestination); }, milliseconds(0),
       kDestination, Answered(1, "10.0.1.1") + Answered(2, kDestination)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bench bench;
    bench.ui.SetResolveChecked(row.resolve);
    row.path(bench);
    bool stopping = false;
    if (*row.stopOnLine != '\0') {
      bench.ui.onTextChanged = [&](Control control, auto, std::string_view text) {
        stopping = stopping || (control == Control::text4 &&
                                text.find(row.stopOnLine) != std::string_view::npos);
        if (stopping) bench.run->Stop();
      };
      bench.Start({});
    } else {
      bench.Start({{row.stopAt, [&bench] { bench.run->Stop(); }}});
    }
    ASSERT_TRUE(bench.RunToTheEnd());
    EXPECT_EQ(bench.outcome, StopReason::Stopped);
    if (*row.stopOnLine == '\0') EXPECT_EQ(bench.loop.Now() - bench.startedAt, row.stopAt);
    EXPECT_EQ(bench.HopLines(), row.hopLines);
    EXPECT_TRUE(bench.ui.Text(Control::text4).ends_with("\r\n\r\nTrace Route Stopped"));
    EXPECT_EQ(bench.heard.lines, row.hopLines);
    EXPECT_EQ(bench.heard.reason, StopReason::Stopped);
    EXPECT_EQ(bench.echo.openHandles(), 0);
    EXPECT_EQ(bench.sockets.cleanups, 1);
    bench.names->Release();
  }
}

// The box decides a line's host column as the line is written, however long after its answer:
// ticked then, the line waits for the name; clear then, it goes without one, even one found.
// Names are still looked up as the answers come while the box is ticked, so that the lines do
// not wait for them. A line and its record follow one reading of the box.
TEST(TraceRTResolveBox, HostColumnFollowsTheBoxAsEachLineIsWritten) {
  using std::chrono::milliseconds;
  using tracing::kProbeTimeout;
  using tracing::kRetryAfter;
  // TTL 1 is silent: its line, and the lines behind it, wait for its silence to settle.
  const auto silentFirst = [](Bench& b) { b.echo.AnswerAsPath({"", "10.0.2.1"}, kDestination); };
  const struct {
    const char* name;
    bool resolve;
    std::optional<milliseconds> flipAt;  // the box changes then
    milliseconds namesTake;
    std::function<void(Bench&)> path;
    std::string hopLines;
    toolkit::Clock::duration took;
  } rows[] = {
      {"ticked between the answers and their lines", false, milliseconds(500), milliseconds(0),
       silentFirst,
       TimedOut(1, true) + Named(2, "10.0.2.1") + Named(3, kDestination),
       kRetryAfter + kProbeTimeout},
      {"cleared between the answers and their lines", true, milliseconds(500), milliseconds(0),
       silentFirst, TimedOut(1) + Answered(2, "10.0.2.1") + Answered(3, kDestination),
       kRetryAfter + kProbeTimeout},
      // The names asked at the answers come after the box was cleared: the lines go without.
      {"cleared while the lines wait for their names", true, milliseconds(1000),
       milliseconds(2000), [](Bench& b) { b.echo.AnswerAsPath({"10.0.1.1"}, kDestination); },
       Answered(1, "10.0.1.1") + Answered(2, kDestination), milliseconds(2000)},
      // Ticked at the answers and at the lines: the names came while TTL 1 waited.
      {"ticked all along", true, std::nullopt, milliseconds(2000), silentFirst,
       TimedOut(1, true) + Named(2, "10.0.2.1") + Named(3, kDestination),
       kRetryAfter + kProbeTimeout},
      // Ticked after the answers: the names are asked at the run's next moment (TTL 1's second
      // request), not line by line as each comes due, and come before TTL 1's silence settles.
      {"ticked between the answers and their lines, names slow", false, milliseconds(500),
       milliseconds(2000), silentFirst,
       TimedOut(1, true) + Named(2, "10.0.2.1") + Named(3, kDestination),
       kRetryAfter + kProbeTimeout},
      // Ticked as TTL 1's silence settles: its line goes at once, the next waits for its name.
      {"ticked just before the lines, names slow", false,
       kRetryAfter + kProbeTimeout - milliseconds(1), milliseconds(2000), silentFirst,
       TimedOut(1, true) + Named(2, "10.0.2.1") + Named(3, kDestination),
       kRetryAfter + kProbeTimeout + milliseconds(2000)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bench bench;
    // An address: no name to resolve first, whose answer would come as late as the others.
    bench.ui.SetText(Control::Combo1, kDestination);
    bench.ui.SetResolveChecked(row.resolve);
    bench.names->delay = row.namesTake;
    row.path(bench);
    std::vector<std::pair<milliseconds, std::function<void()>>> acts;
    if (row.flipAt) {
      acts.emplace_back(*row.flipAt,
                        [&bench, &row] { bench.ui.SetResolveChecked(!row.resolve); });
    }
    bench.Start(std::move(acts));
    ASSERT_TRUE(bench.RunToTheEnd());
    EXPECT_EQ(bench.outcome, StopReason::Complete);
    EXPECT_EQ(bench.HopLines(), row.hopLines);
    EXPECT_EQ(bench.heard.lines, row.hopLines);
    EXPECT_EQ(bench.loop.Now() - bench.startedAt, row.took);
  }
}

// After each probe the run returns to the loop before its completion test, which reads Text1
// as it stands then: an edit that was waiting on the loop counts.
TEST_F(TraceRTTest, CompletionComparesTheCurrentTextOfTheResolvedBox) {
  echo.AnswerAsPath({"10.0.1.1", "10.0.2.1", "10.0.3.1"}, kDestination);
  toolkit::Handle edit;
  ui.onTextChanged = [&](Control control, toolkit::MemoryToolkit::Change, std::string_view text) {
    // The user overwrites the resolved address with the second router's as hop 2 shows.
    if (control == Control::text4 && text.find("10.0.2.1") != std::string_view::npos && !edit) {
      edit = loop.Post([this] { ui.SetText(Control::Text1, "10.0.2.1"); });
    }
  };
  EXPECT_EQ(Run(), StopReason::Complete);
  EXPECT_EQ(Display(),
            "Tracing Route to target.example:\r\n\r\n"
            "Hop #\t1\t<10 ms\t10.0.1.1\r\nHop #\t2\t<10 ms\t10.0.2.1\r\n"
            "\r\nTrace Route Complete")
      << "nothing beyond the line that completed the run";
}

TEST_F(TraceRTTest, StartFailures) {
  struct Case {
    const char* name;
    int startupResult;
    bool failOpen;
    const char* combo;
    std::string message;
    int expectedCleanups;
    std::size_t expectedResolves;
  };
  const Case cases[] = {
      {"socket session", 10091, false, "target.example", "Unable to initialize Windows Sockets", 0,
       0},
      {"ICMP handle", 0, true, "target.example", "Unable to Open an Icmp File Handle", 1, 1},
      {"unresolved name", 0, false, "nowhere.example", "Unable to resolve nowhere.example", 1, 1},
      {"silent name server", 0, false, "slow.example",
       "No answer from the name service for slow.example", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toolkit::MemoryToolkit localUi;
    fakes::FakeEchoService localEcho;
    fakes::FakeSocketSession localSockets;
    localSockets.startupResult = c.startupResult;
    localEcho.failOpen = c.failOpen;
    auto resolves = Names();
    tracing::TraceServices localServices{localSockets, localEcho, Names(resolves)};
    localServices.icmpUnavailableDetails = [] { return std::string("how to allow ICMP"); };
    localUi.SetText(Control::Combo1, c.combo);
    localUi.SetText(Control::Text1, "stale");
    localUi.SetText(Control::text4, "stale");

    toolkit::PollReactor localLoop{toolkit::PollReactor::TimeSource::Virtual};
    std::optional<StopReason> ended;
    tracing::TraceRT localRun(localUi, localLoop, localServices,
                              [&ended](StopReason o) { ended = o; });
    localRun.Start();
    ASSERT_TRUE(fakes::RunUntil(localLoop, [&] { return !localUi.OpenMessages().empty(); }));
    ASSERT_EQ(localUi.OpenMessages().size(), 1u);
    EXPECT_EQ(localUi.OpenMessages()[0].text, c.message);
    EXPECT_EQ(localUi.OpenMessages()[0].title, "The Velmaron");
    EXPECT_EQ(localUi.OpenMessages()[0].details, c.failOpen ? "how to allow ICMP" : "")
        << "only the ICMP failure tells how to allow ICMP";
    // The run ends once the box is closed, and not before; a Stop meanwhile changes nothing.
    localRun.Stop();
    EXPECT_FALSE(ended);
    localUi.CloseMessage();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(tracing::FailedBeforeProbing(*ended));
    EXPECT_EQ(localUi.Messages().size(), 1u);
    EXPECT_EQ(localUi.Text(Control::Text1), "");
    EXPECT_EQ(localUi.Text(Control::text4), "");
    EXPECT_TRUE(localEcho.probes.empty());
    EXPECT_EQ(localEcho.openHandles(), 0);
    EXPECT_EQ(localSockets.cleanups, c.expectedCleanups);
    auto names = resolves->Asked();
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.size(), c.expectedResolves);
  }
}

// Which address a run goes to, over which family, and how it shows it.
TEST_F(TraceRTTest, Ipv6DestinationsAreTracedOverIcmpv6AndShownInCanonicalText) {
  struct Case {
    const char* combo;
    std::optional<AddressFamily> only;
    const char* text1;  // nullptr: the name does not resolve
    AddressFamily handle;
    const char* refusal = nullptr;  // the message when it does not
  };
  const Case cases[] = {
      {"target.example", std::nullopt, kDestination, AddressFamily::Ipv4},
      {"v6only.example", std::nullopt, kDestination6, AddressFamily::Ipv6},
      {"2001:DB8:0:0::9", std::nullopt, kDestination6, AddressFamily::Ipv6},
      {"target.example", AddressFamily::Ipv6, kDestination6, AddressFamily::Ipv6},
      {"target.example", AddressFamily::Ipv4, kDestination, AddressFamily::Ipv4},
      {"v6only.example", AddressFamily::Ipv4, nullptr, AddressFamily::Ipv4,
       "v6only.example has no IPv4 address"},
      {"10.0.0.9", AddressFamily::Ipv6, nullptr, AddressFamily::Ipv6,
       "10.0.0.9 has no IPv6 address"},
      {"nowhere.example", AddressFamily::Ipv6, nullptr, AddressFamily::Ipv6,
       "Unable to resolve nowhere.example"},
  };
  for (const Case& c : cases) {
    const char* flag = !c.only ? "" : *c.only == AddressFamily::Ipv6 ? " -6" : " -4";
    SCOPED_TRACE(std::string(c.combo) + flag);
    toolkit::MemoryToolkit localUi;
    fakes::FakeEchoService localEcho;
    fakes::FakeSocketSession localSockets;
    auto resolves = Names();
    tracing::TraceServices localServices{localSockets, localEcho, Names(resolves), c.only};
    localUi.SetText(Control::Combo1, c.combo);
    localUi.SetResolveChecked(true);
    const bool ipv6 = c.handle == AddressFamily::Ipv6;
    localEcho.AnswerAsPath({ipv6 ? "2001:db8:1::1" : "10.0.1.1"}, c.text1 ? c.text1 : "");

    const auto outcome = RunTrace(localUi, localServices);
    if (c.text1 == nullptr) {
      EXPECT_EQ(outcome, StopReason::Unresolved);
      ASSERT_EQ(localUi.Messages().size(), 1u);
      EXPECT_EQ(localUi.Messages()[0].text, c.refusal);
      EXPECT_EQ(localEcho.opened, 0);
      continue;
    }
    EXPECT_EQ(outcome, StopReason::Complete);
    EXPECT_EQ(localUi.Text(Control::Text1), c.text1);
    EXPECT_EQ(localEcho.openedFamilies, std::vector<AddressFamily>{c.handle});
    ASSERT_FALSE(localEcho.probes.empty());
    for (const auto& probe : localEcho.probes) {
      EXPECT_EQ(platform::FormatIpAddress(probe.destination), c.text1);
    }
    EXPECT_EQ(localUi.Text(Control::text4),
              "Tracing Route to " + std::string(c.combo) + ":\r\n\r\n" + "Hop #\t1\t<10 ms\t" +
                  (ipv6 ? "2001:db8:1::1" : "10.0.1.1") + "\tnode.example\r\n" +
                  "Hop #\t2\t<10 ms\t" + c.text1 + "\tnode.example\r\n" +
                  "\r\nTrace Route Complete");
    EXPECT_EQ(localEcho.openHandles(), 0);
  }
}

// The warning comes after the run's last line, and the run reports its end once it is closed.
TEST_F(TraceRTTest, FailedCleanupWarnsAfterTheRun) {
  sockets.cleanupResult = 10093;
  echo.AnswerAsPath({}, kDestination);
  Start();
  ASSERT_TRUE(fakes::RunUntil(loop, [this] { return !ui.OpenMessages().empty(); }));
  EXPECT_TRUE(Display().ends_with("Trace Route Complete"));
  EXPECT_FALSE(outcome);
  ASSERT_EQ(ui.OpenMessages().size(), 1u);
  EXPECT_EQ(ui.OpenMessages()[0].text, "Windows Sockets error occurred during Cleanup.");
  ui.CloseMessage();
  EXPECT_EQ(outcome, StopReason::Complete);
}

// A run destroyed while its box is open reports nothing once the box is closed.
TEST_F(TraceRTTest, RunGoneWhileItsBoxIsOpenReportsNothing) {
  ui.SetText(Control::Combo1, "nowhere.example");
  Start();
  ASSERT_TRUE(fakes::RunUntil(loop, [this] { return !ui.OpenMessages().empty(); }));
  run.reset();
  ui.CloseMessage();
  EXPECT_FALSE(outcome);
  EXPECT_EQ(sockets.cleanups, 1);
}

}  // namespace
