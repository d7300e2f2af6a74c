// Requests that cannot leave the client of a real chain (client, one router, destination), over
// IPv4 and over IPv6: what the trace shows when the client's routes or its first link keep a
// request from going out, and how soon. None of it is silence of the path, so no "Request
// timed out." line may appear.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "kernel/display_pattern.h"
#include "net/tracemod.h"
#include "netlab/command.h"
#include "netlab/forked_call.h"
#include "netlab/runner.h"
#include "netlab/suite_chain.h"
#include "platform/names/name_service.h"
#include "platform/system/socket_session.h"
#include "platform/icmp/system_echo_service.h"
#include "support/trace_to_end.h"
#include "toolkit/memory_toolkit.h"
#include "tracing/trace_limits.h"
#include "tracing/trace_rt.h"

namespace {

using namespace kernel_tests;
using netlab::Identity;
using netlab::PingGroups;
using platform::AddressFamily;
using platform::IcmpSocketChoice;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kRunTimeout = std::chrono::seconds(60);
// What an at-once failure may take: opening the socket and one failed send, on a busy machine,
// told apart from a failure noticed only when a probe's timeout is up.
constexpr milliseconds kAtOnce = tracing::kProbeTimeout / 2;
// The kernel gives up on resolving a neighbour after three solicitations a second apart; a
// run that missed the failure would wait out its silent hops far longer.
constexpr milliseconds kNeighbourGivesUp{6000};

// Who runs the trace, and which socket that gives it.
struct Runner {
  const char* name;
  IcmpSocketChoice choice;
  Identity identity;
  PingGroups pingGroups;
};

const Runner kRunners[] = {
    {"NobodyOnPingSocket", IcmpSocketChoice::PingOnly, Identity::Nobody, PingGroups::Everyone},
    {"RootOnRawSocket", IcmpSocketChoice::RawOnly, Identity::Root, PingGroups::Nobody},
};

enum class Node { Client, Router1 };

// `ip -n NODE args...`
struct IpChange {
  Node node;
  std::vector<std::string> args;
};

struct RouteCase {
  const char* name;
  std::vector<IpChange> apply;
  std::vector<IpChange> undo;
  const char* reason;  // the system's text for the error
  milliseconds within;
};

class SendFailureKernel : public testing::TestWithParam<AddressFamily> {
 protected:
  static void SetUpTestSuite() { chain.Build(netlab::DualStack(1)); }
  static void TearDownTestSuite() { chain.Remove(); }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
  }

  static testing::AssertionResult Change(const std::vector<IpChange>& changes) {
    for (const auto& change : changes) {
      const std::string& node = change.node == Node::Client ? chain->Client() : chain->Router(1);
      std::vector<std::string> argv{"ip", "-n", node};
      argv.insert(argv.end(), change.args.begin(), change.args.end());
      const auto ran = netlab::RunCommand(netlab::Command(argv));
      if (!ran.Succeeded()) return testing::AssertionFailure() << ran.Describe();
    }
    return testing::AssertionSuccess();
  }

  // A trace to the destination in the client namespace: the display, then how the run ended
  // and how long it took.
  struct Traced {
    std::string display;
    std::optional<tracing::StopReason> outcome;
    milliseconds took{0};
  };
  static bool Ipv6() { return GetParam() == AddressFamily::Ipv6; }
  static std::string Destination() {
    return Ipv6() ? chain->DestinationAddress6() : chain->DestinationAddress();
  }
  static std::string Gateway() {
    return Ipv6() ? chain->RouterAddress6(1) : chain->RouterAddress(1);
  }
  // `ip` arguments for the test's family.
  static std::vector<std::string> Ip(std::vector<std::string> args) {
    if (Ipv6() && args.front() == "route") args.insert(args.begin(), "-6");
    return args;
  }

  static Traced Trace(const Runner& runner) {
    EXPECT_TRUE(chain->SetPingGroups(runner.pingGroups));
    const std::string destination = Destination();
    const auto ran = netlab::RunForked(chain->Client(), runner.identity, [&] {
      toolkit::MemoryToolkit ui;
      ui.SetText(toolkit::Control::Combo1, destination);
      platform::SystemSocketSession sockets;
      platform::SystemEchoService echo(runner.choice);
      tracing::TraceServices services{sockets, echo, platform::NameService::System()};
      const auto start = Clock::now();
      const auto outcome = fakes::TraceToEnd(ui, services);
      const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
      // -1: the run never ended.
      return std::to_string(outcome ? static_cast<int>(*outcome) : -1) + " " +
             std::to_string(took.count()) + " " + ui.Text(toolkit::Control::text4);
    });
    EXPECT_TRUE(ran.completed) << ran.problem;
    Traced traced;
    const auto first = ran.output.find(' ');
    const auto second = ran.output.find(' ', first + 1);
    if (second == std::string::npos) return traced;
    if (const int told = std::stoi(ran.output.substr(0, first)); told >= 0) {
      traced.outcome = static_cast<tracing::StopReason>(told);
    }
    traced.took = milliseconds(std::stol(ran.output.substr(first + 1, second - first - 1)));
    traced.display = ran.output.substr(second + 1);
    return traced;
  }

  static inline netlab::SuiteChain chain;
};

TEST_P(SendFailureKernel, ARequestThatCannotLeaveEndsTheRunWithTheSystemsReason) {
  const std::string gateway = Gateway();
  const std::string destinationNet = Ipv6() ? "2001:db8:77:1::/64" : "10.77.1.0/24";
  const RouteCase cases[] = {
      {"no default route", {{Node::Client, Ip({"route", "del", "default"})}},
       {{Node::Client, Ip({"route", "add", "default", "via", gateway})}},
       "Network is unreachable", kAtOnce},
      {"unreachable route", {{Node::Client, Ip({"route", "add", "unreachable", destinationNet})}},
       {{Node::Client, Ip({"route", "del", "unreachable", destinationNet})}}, "No route to host",
       kAtOnce},
      {"prohibit route", {{Node::Client, Ip({"route", "add", "prohibit", destinationNet})}},
       {{Node::Client, Ip({"route", "del", "prohibit", destinationNet})}}, "Permission denied",
       kAtOnce},
      {"blackhole route", {{Node::Client, Ip({"route", "add", "blackhole", destinationNet})}},
       {{Node::Client, Ip({"route", "del", "blackhole", destinationNet})}}, "Invalid argument",
       kAtOnce},
      // Taking the link down takes its routes away, those of both families.
      {"first hop's link down", {{Node::Client, {"link", "set", "east", "down"}}},
       {{Node::Client, {"link", "set", "east", "up"}},
        {Node::Client, {"route", "add", "default", "via", chain->RouterAddress(1)}},
        {Node::Client, {"-6", "route", "add", "default", "via", chain->RouterAddress6(1)}}},
       "Network is unreachable", kAtOnce},
      // The link stays up, but the first hop no longer answers address resolution (as one
      // switched off behind a live link): the request waits for its link-layer address, and
      // the kernel reports the failure only when it gives up. The client forgets the address
      // it learnt; while it still holds it, requests go out unnoticed, as into a silent path.
      {"first hop deaf to address resolution",
       {{Node::Router1, {"link", "set", "west", "arp", "off"}},
        {Node::Client, {"neigh", "flush", "dev", "east"}}},
       {{Node::Router1, {"link", "set", "west", "arp", "on"}}}, "No route to host",
       kNeighbourGivesUp},
  };
  const std::string header = "Tracing Route to " + Destination() + ":\r\n\r\n";
  for (const Runner& runner : kRunners) {
    SCOPED_TRACE(runner.name);
    const Traced control = Trace(runner);
    ASSERT_EQ(control.outcome, tracing::StopReason::Complete) << control.display;

    for (const RouteCase& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(Change(c.apply));
      const Traced traced = Trace(runner);
      EXPECT_TRUE(Change(c.undo));
      EXPECT_EQ(traced.display,
                header + "\r\nTrace Route Stopped: request not sent: " + c.reason);
      EXPECT_EQ(traced.outcome, tracing::StopReason::NotSent);
      EXPECT_LE(traced.took.count(), c.within.count()) << "ends within " << c.within.count()
                                                        << " ms";
      std::cout << runner.name << ", " << c.name << ": " << traced.took.count() << " ms\n";
    }
  }
}

TEST_P(SendFailureKernel, IpdnsNamesTheFailingCallAndEndsWithoutCompletion) {
  ASSERT_TRUE(Change({{Node::Client, Ip({"route", "del", "default"})}}));
  const auto run = netlab::RunCommand(
      netlab::Command({IPDNS_BINARY, "trace", Destination()})
          .In(chain->Client())
          .As(Identity::Nobody),
      kRunTimeout);
  EXPECT_TRUE(Change({{Node::Client, Ip({"route", "add", "default", "via", Gateway()})}}));
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_EQ(run.out, "Tracing Route to " + Destination() +
                         ":\n\n\nTrace Route Stopped: request not sent: Network is unreachable\n");
  EXPECT_EQ(run.err, "ipdns: request not sent: sendto: Network is unreachable (errno 101)\n");
}

INSTANTIATE_TEST_SUITE_P(Families, SendFailureKernel,
                         netlab::BothFamilies(), netlab::FamilyRowName);

}  // namespace
