#include "tracing/trace_rt.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/aside_call.h"
#include "support/fake_services.h"
#include "platform/ip_address.h"
#include "toolkit/memory_toolkit.h"
#include "tracing/trace_limits.h"

namespace {

using platform::AddressFamily;
using platform::IpAddress;
using platform::IpStatus;
using tracing::TraceOutcome;
using toolkit::Control;

constexpr const char* kDestination = "10.0.0.9";
constexpr const char* kDestination6 = "2001:db8::9";

// target.example has the address kDestination, and kDestination6 for IPv6; v6only.example has
// only kDestination6. Text that is an address stands for itself. Every name asked about is
// recorded, once for each family.
platform::NameService Names(std::vector<std::string>& asked) {
  return {[&asked](std::string_view name, AddressFamily family, const platform::WaitReadable&) {
            asked.emplace_back(name);
            const bool ipv6 = family == AddressFamily::Ipv6;
            std::optional<IpAddress> address = platform::ParseIpAddress(name);
            if (name == "target.example") {
              address = platform::ParseIpAddress(ipv6 ? kDestination6 : kDestination);
            }
            if (name == "v6only.example" && ipv6) address = platform::ParseIpAddress(kDestination6);
            if (!address || address->family() != family) return platform::AddressLookup::NotFound();
            return platform::AddressLookup::Found(*address);
          },
          [](const IpAddress&, const platform::WaitReadable&) {
            return platform::NameLookup::Found("node.example");
          }};
}

struct TraceRTTest : ::testing::Test {
  TraceRTTest() { ui.SetText(Control::Combo1, "target.example"); }

  TraceOutcome Run() { return tracing::TraceRT(ui, services, stop); }

  std::string Display() const { return ui.Text(Control::text4); }

  std::vector<int> ProbedTtls() const {
    std::vector<int> ttls;
    for (const auto& probe : echo.probes) ttls.push_back(probe.ttl);
    return ttls;
  }

  toolkit::MemoryToolkit ui;
  fakes::FakeEchoService echo;
  fakes::FakeSocketSession sockets;
  std::vector<std::string> resolved;
  tracing::TraceServices services{sockets, echo, Names(resolved)};
  std::atomic<bool> stop{false};
};

TEST_F(TraceRTTest, FirstRunBookkeeping) {
  echo.AnswerAsPath({}, kDestination);
  EXPECT_EQ(Run(), TraceOutcome::Complete);
  EXPECT_EQ(ui.Text(Control::Text1), kDestination);
  EXPECT_EQ(ui.Text(Control::Text3), "32");
  EXPECT_EQ(echo.opened, 1);
  EXPECT_EQ(sockets.startups, 1);
}

// The hop rules: a scripted path, what the run probed, how it ended and what it showed.
struct HopRule {
  const char* name;
  bool resolve;
  std::function<void(fakes::FakeEchoService&)> path;
  TraceOutcome outcome;
  std::vector<int> ttls;
  std::string hopLines;  // between the header and the run's last line
  std::string lastLine;
};

std::string TimedOut(int ttl, bool withHostColumn = false) {
  return "Hop #\t" + std::to_string(ttl) + "\t*\tRequest timed out." +
         (withHostColumn ? "\t" : "") + "\r\n";
}

std::string Answered(int ttl, const std::string& address, const char* time = "<10 ms") {
  return "Hop #\t" + std::to_string(ttl) + "\t" + time + "\t" + address + "\r\n";
}

void SilentTtls(fakes::FakeEchoService& echo, int ttls) {
  for (int i = 0; i < ttls * tracing::kAttemptsPerHop; ++i) {
    echo.script.push_back(fakes::Step::Silence());
  }
}

TEST_F(TraceRTTest, HopRules) {
  const std::string complete = "\r\nTrace Route Complete";
  const HopRule rules[] = {
      {"destination answering at the first hop", false,
       [](auto& e) { e.AnswerAsPath({}, kDestination); }, TraceOutcome::Complete, {1},
       Answered(1, kDestination), complete},
      {"routers in order with the host column", true,
       [](auto& e) { e.AnswerAsPath({"10.0.1.1", "10.0.2.1"}, kDestination, 25); },
       TraceOutcome::Complete, {1, 2, 3},
       "Hop #\t1\t25 ms\t10.0.1.1\tnode.example\r\n"
       "Hop #\t2\t25 ms\t10.0.2.1\tnode.example\r\n"
       "Hop #\t3\t25 ms\t10.0.0.9\tnode.example\r\n",
       complete},
      {"a silent hop is probed twice, marked and skipped", false,
       [](auto& e) {
         e.script = {fakes::Step::From("10.0.1.1"), fakes::Step::Silence(),
                     fakes::Step::Silence()};
         e.AnswerAsPath({"10.0.1.1", "10.0.2.1", "10.0.3.1"}, kDestination);
       },
       TraceOutcome::Complete, {1, 2, 2, 3, 4},
       Answered(1, "10.0.1.1") + TimedOut(2) + Answered(3, "10.0.3.1") + Answered(4, kDestination),
       complete},
      {"a hop answering its repeat is listed once", false,
       [](auto& e) {
         e.script = {fakes::Step::Silence()};
         e.AnswerAsPath({"10.0.1.1"}, kDestination);
       },
       TraceOutcome::Complete, {1, 1, 2}, Answered(1, "10.0.1.1") + Answered(2, kDestination),
       complete},
      {"silent hops in a row end the run", true,
       [](auto& e) { e.script = {fakes::Step::From("10.0.1.1")}; }, TraceOutcome::Silent,
       {1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6},
       "Hop #\t1\t<10 ms\t10.0.1.1\tnode.example\r\n" + TimedOut(2, true) + TimedOut(3, true) +
           TimedOut(4, true) + TimedOut(5, true) + TimedOut(6, true),
       "\r\nTrace Route Stopped: no answer from 5 hops in a row"},
      {"an answer resets the count of silent hops", false,
       [](auto& e) {
         SilentTtls(e, 4);
         e.script.push_back(fakes::Step::From("10.0.5.1"));
         SilentTtls(e, 4);
         e.script.push_back(fakes::Step::From(kDestination, IpStatus::Success));
       },
       TraceOutcome::Complete, {1, 1, 2, 2, 3, 3, 4, 4, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10},
       TimedOut(1) + TimedOut(2) + TimedOut(3) + TimedOut(4) + Answered(5, "10.0.5.1") +
           TimedOut(6) + TimedOut(7) + TimedOut(8) + TimedOut(9) + Answered(10, kDestination),
       complete},
      {"an unreachable answer ends the run after its hop line", false,
       [](auto& e) {
         e.script = {fakes::Step::From("10.0.1.1"),
                     fakes::Step::From("10.0.2.1", IpStatus::DestUnreachable, 12)};
       },
       TraceOutcome::Unreachable, {1, 2}, Answered(1, "10.0.1.1") + Answered(2, "10.0.2.1", "12 ms"),
       "\r\nTrace Route Stopped: destination unreachable"},
  };
  for (const HopRule& rule : rules) {
    SCOPED_TRACE(rule.name);
    toolkit::MemoryToolkit localUi;
    fakes::FakeEchoService localEcho;
    fakes::FakeSocketSession localSockets;
    tracing::TraceServices localServices{localSockets, localEcho, services.names};
    localUi.SetText(Control::Combo1, "target.example");
    localUi.SetResolveChecked(rule.resolve);
    rule.path(localEcho);

    EXPECT_EQ(tracing::TraceRT(localUi, localServices, stop), rule.outcome);
    std::vector<int> ttls;
    for (const auto& probe : localEcho.probes) ttls.push_back(probe.ttl);
    EXPECT_EQ(ttls, rule.ttls);
    EXPECT_EQ(localUi.Text(Control::text4),
              "Tracing Route to target.example:\r\n\r\n" + rule.hopLines + rule.lastLine);
    EXPECT_TRUE(localUi.Messages().empty());
    EXPECT_EQ(localEcho.openHandles(), 0);
    EXPECT_EQ(localSockets.cleanups, 1);
  }
}

TEST_F(TraceRTTest, PathLongerThanTheHopLimitEndsWithoutCompletion) {
  echo.responder = [](const fakes::Probe& probe) {
    return fakes::Step::From("10.1.0." + std::to_string(probe.ttl));
  };
  EXPECT_EQ(Run(), TraceOutcome::HopLimitPassed);
  EXPECT_EQ(echo.probes.size(), 255u);
  EXPECT_EQ(echo.probes.back().ttl, 255);
  const std::string display = Display();
  EXPECT_TRUE(display.ends_with("Hop #\t255\t<10 ms\t10.1.0.255\r\n"))
      << display.substr(display.size() - 60);
  EXPECT_EQ(display.find("Trace Route "), std::string::npos) << "no completion or stop line";
  EXPECT_EQ(echo.openHandles(), 0);
  EXPECT_EQ(sockets.cleanups, 1);
}

// A request that never left says nothing about the path: no timed-out line, no second
// attempt, and the run ends with the system's reason, releasing what it opened.
TEST_F(TraceRTTest, RequestThatCannotBeSentEndsTheRunWithItsReason) {
  ui.SetResolveChecked(true);
  echo.script = {fakes::Step::From("10.0.1.1"),
                 fakes::Step::NotSent({"sendto", ENETUNREACH})};
  EXPECT_EQ(Run(), TraceOutcome::NotSent);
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
      {" 10.81.2.2 ", {"10.81.2.2"}, "10.81.2.2"},
      // Asked for an IPv4 address, then for an IPv6 one.
      {"target. example", {"target. example", "target. example"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.combo + "\"");
    toolkit::MemoryToolkit localUi;
    fakes::FakeEchoService localEcho;
    fakes::FakeSocketSession localSockets;
    localEcho.AnswerAsPath({}, c.traced);
    std::vector<std::string> asked;
    tracing::TraceServices localServices{localSockets, localEcho, Names(asked)};
    localUi.SetText(Control::Combo1, c.combo);
    const auto outcome = tracing::TraceRT(localUi, localServices, stop);

    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(localUi.Text(Control::Text1), c.traced);
    if (*c.traced == '\0') {
      EXPECT_EQ(outcome, TraceOutcome::Failed);
      continue;
    }
    EXPECT_EQ(outcome, TraceOutcome::Complete);
    ASSERT_EQ(localEcho.probes.size(), 1u);
    EXPECT_EQ(localEcho.probes[0].destination, *platform::ParseIpAddress(c.traced));
    EXPECT_TRUE(localUi.Text(Control::text4).starts_with(std::string("Tracing Route to ") +
                                                         c.combo + ":\r\n"))
        << localUi.Text(Control::text4);
  }
}

TEST_F(TraceRTTest, StopRequestEndsTheRunAtTheNextEventPoint) {
  echo.AnswerAsPath({"10.0.1.1", "10.0.2.1", "10.0.3.1"}, kDestination);
  ui.onEvents = [this] {
    if (echo.probes.size() == 2) stop = true;
  };
  EXPECT_EQ(Run(), TraceOutcome::Stopped);
  EXPECT_EQ(echo.probes.size(), 2u) << "no probe after the stop";
  EXPECT_TRUE(Display().ends_with("Hop #\t2\t<10 ms\t10.0.2.1\r\n\r\nTrace Route Stopped"))
      << Display();
  EXPECT_EQ(echo.openHandles(), 0);
  EXPECT_EQ(sockets.cleanups, 1);
}

// Every wait of the run goes through the window's wait and ends once the run is told to stop:
// while a silent request waits for its answer, and while the destination's name is looked up.
TEST_F(TraceRTTest, StopDuringAProbesWaitEndsTheRunAtOnce) {
  echo.silenceLasts = std::chrono::milliseconds(2400);
  echo.script = {fakes::Step::From("10.0.1.1"), fakes::Step::Silence()};
  ui.onWait = [this] { stop = true; };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(), TraceOutcome::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(ui.Waits(), 1);
  EXPECT_EQ(ProbedTtls(), (std::vector<int>{1, 2}));
  EXPECT_EQ(Display(),
            "Tracing Route to target.example:\r\n\r\n"
            "Hop #\t1\t<10 ms\t10.0.1.1\r\n"
            "\r\nTrace Route Stopped");
  EXPECT_EQ(echo.openHandles(), 0);
  EXPECT_EQ(sockets.cleanups, 1);
}

// A name service whose answer never comes: the wait is all that can end the lookup.
platform::NameService NameServiceThatNeverAnswers(const platform::Completion& never) {
  return {[&never](std::string_view, AddressFamily, const platform::WaitReadable& wait) {
            if (!wait(never.descriptor(), std::chrono::steady_clock::time_point::max())) {
              return platform::AddressLookup::Abandoned();
            }
            return platform::AddressLookup::NoAnswer();
          },
          [&never](const IpAddress&, const platform::WaitReadable& wait) {
            if (!wait(never.descriptor(), std::chrono::steady_clock::time_point::max())) {
              return platform::NameLookup::Abandoned();
            }
            return platform::NameLookup::NoAnswer();
          }};
}

TEST_F(TraceRTTest, StopDuringTheDestinationsLookupEndsTheRunBeforeAnyProbe) {
  const platform::Completion never;
  services.names = NameServiceThatNeverAnswers(never);
  ui.onWait = [this] { stop = true; };
  EXPECT_EQ(Run(), TraceOutcome::Stopped);
  EXPECT_EQ(ui.Waits(), 1);
  EXPECT_EQ(Display(), "\r\nTrace Route Stopped");
  EXPECT_EQ(ui.Text(Control::Text1), "");
  EXPECT_TRUE(ui.Messages().empty()) << "no \"Unable to resolve\"";
  EXPECT_EQ(echo.opened, 0);
  EXPECT_EQ(sockets.cleanups, 1);
}

// The box is read once per probe: a change while the hop's name is looked up shows at the
// next hop, not in the middle of this one.
TEST_F(TraceRTTest, ResolveBoxIsReadOncePerProbeForTheLookupAndTheHostColumn) {
  platform::Completion never;
  services.names = NameServiceThatNeverAnswers(never);
  std::vector<std::string> asked;
  services.names.addressOf = Names(asked).addressOf;
  ui.SetResolveChecked(true);
  ui.onWait = [this, &never] {
    ui.SetResolveChecked(false);
    never.Signal();
  };
  echo.AnswerAsPath({"10.0.1.1"}, kDestination);
  EXPECT_EQ(Run(), TraceOutcome::Complete);
  EXPECT_EQ(ui.Waits(), 1) << "the one lookup, for hop 1";
  EXPECT_EQ(Display(),
            "Tracing Route to target.example:\r\n\r\n"
            "Hop #\t1\t<10 ms\t10.0.1.1\t\r\n"
            "Hop #\t2\t<10 ms\t10.0.0.9\r\n"
            "\r\nTrace Route Complete");
}

TEST_F(TraceRTTest, CompletionComparesTheCurrentTextOfTheResolvedBox) {
  // The user overwrites the resolved address with the second router's during the run.
  echo.AnswerAsPath({"10.0.1.1", "10.0.2.1", "10.0.3.1"}, kDestination);
  ui.onEvents = [this] {
    if (echo.probes.size() == 1) ui.SetText(Control::Text1, "10.0.2.1");
  };
  EXPECT_EQ(Run(), TraceOutcome::Complete);
  EXPECT_EQ(echo.probes.size(), 2u);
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
      // Asked for an IPv4 address, then for an IPv6 one.
      {"unresolved name", 0, false, "nowhere.example", "Unable to resolve nowhere.example", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toolkit::MemoryToolkit localUi;
    fakes::FakeEchoService localEcho;
    fakes::FakeSocketSession localSockets;
    localSockets.startupResult = c.startupResult;
    localEcho.failOpen = c.failOpen;
    std::vector<std::string> resolves;
    tracing::TraceServices localServices{localSockets, localEcho, Names(resolves)};
    localUi.SetText(Control::Combo1, c.combo);
    localUi.SetText(Control::Text1, "stale");
    localUi.SetText(Control::text4, "stale");

    EXPECT_EQ(tracing::TraceRT(localUi, localServices, stop), TraceOutcome::Failed);
    ASSERT_EQ(localUi.Messages().size(), 1u);
    EXPECT_EQ(localUi.Messages()[0].text, c.message);
    EXPECT_EQ(localUi.Messages()[0].title, "The Velmaron");
    EXPECT_EQ(localUi.Text(Control::Text1), "");
    EXPECT_EQ(localUi.Text(Control::text4), "");
    EXPECT_TRUE(localEcho.probes.empty());
    EXPECT_EQ(localEcho.openHandles(), 0);
    EXPECT_EQ(localSockets.cleanups, c.expectedCleanups);
    EXPECT_EQ(resolves.size(), c.expectedResolves);
  }
}

// Which address a run goes to, over which family, and how it shows it.
TEST_F(TraceRTTest, Ipv6DestinationsAreTracedOverIcmpv6AndShownInCanonicalText) {
  struct Case {
    const char* combo;
    std::optional<AddressFamily> only;
    const char* text1;  // nullptr: the name does not resolve
    AddressFamily handle;
  };
  const Case cases[] = {
      {"target.example", std::nullopt, kDestination, AddressFamily::Ipv4},
      {"v6only.example", std::nullopt, kDestination6, AddressFamily::Ipv6},
      {"2001:DB8:0:0::9", std::nullopt, kDestination6, AddressFamily::Ipv6},
      {"target.example", AddressFamily::Ipv6, kDestination6, AddressFamily::Ipv6},
      {"target.example", AddressFamily::Ipv4, kDestination, AddressFamily::Ipv4},
      {"v6only.example", AddressFamily::Ipv4, nullptr, AddressFamily::Ipv4},
      {"10.0.0.9", AddressFamily::Ipv6, nullptr, AddressFamily::Ipv6},
  };
  for (const Case& c : cases) {
    const char* flag = !c.only ? "" : *c.only == AddressFamily::Ipv6 ? " -6" : " -4";
    SCOPED_TRACE(std::string(c.combo) + flag);
    toolkit::MemoryToolkit localUi;
    fakes::FakeEchoService localEcho;
    fakes::FakeSocketSession localSockets;
    std::vector<std::string> resolves;
    tracing::TraceServices localServices{localSockets, localEcho, Names(resolves), c.only};
    localUi.SetText(Control::Combo1, c.combo);
    localUi.SetResolveChecked(true);
    const bool ipv6 = c.handle == AddressFamily::Ipv6;
    localEcho.AnswerAsPath({ipv6 ? "2001:db8:1::1" : "10.0.1.1"}, c.text1 ? c.text1 : "");

    const auto outcome = tracing::TraceRT(localUi, localServices, stop);
    if (c.text1 == nullptr) {
      EXPECT_EQ(outcome, TraceOutcome::Failed);
      ASSERT_EQ(localUi.Messages().size(), 1u);
      EXPECT_EQ(localUi.Messages()[0].text, "Unable to resolve " + std::string(c.combo));
      EXPECT_EQ(localEcho.opened, 0);
      continue;
    }
    EXPECT_EQ(outcome, TraceOutcome::Complete);
    EXPECT_EQ(localUi.Text(Control::Text1), c.text1);
    EXPECT_EQ(localEcho.openedFamilies, std::vector<AddressFamily>{c.handle});
    ASSERT_EQ(localEcho.probes.size(), 2u);
    EXPECT_EQ(platform::FormatIpAddress(localEcho.probes[0].destination), c.text1);
    EXPECT_EQ(localUi.Text(Control::text4),
              "Tracing Route to " + std::string(c.combo) + ":\r\n\r\n" + "Hop #\t1\t<10 ms\t" +
                  (ipv6 ? "2001:db8:1::1" : "10.0.1.1") + "\tnode.example\r\n" +
                  "Hop #\t2\t<10 ms\t" + c.text1 + "\tnode.example\r\n" +
                  "\r\nTrace Route Complete");
    EXPECT_EQ(localEcho.openHandles(), 0);
  }
}

TEST_F(TraceRTTest, FailedCleanupWarnsAfterTheRun) {
  sockets.cleanupResult = 10093;
  echo.AnswerAsPath({}, kDestination);
  EXPECT_EQ(Run(), TraceOutcome::Complete);
  ASSERT_EQ(ui.Messages().size(), 1u);
  EXPECT_EQ(ui.Messages()[0].text, "Windows Sockets error occurred during Cleanup.");
}

}  // namespace
