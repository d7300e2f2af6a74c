// `ipdns trace` run in the client namespace of a real chain: client, three routers,
// destination, each link with an IPv4 and an IPv6 address. Round-trip times vary; every other
// byte of the output is pinned.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/display_pattern.h"
#include "netlab/command.h"
#include "netlab/runner.h"
#include "netlab/suite_chain.h"
#include "platform/address/ip_address.h"
#include "tracing/trace_limits.h"

namespace {

using namespace kernel_tests;
using netlab::Identity;
using netlab::kNobodyOnPingSocket;
using netlab::kRootOnRawSocket;
using netlab::PingGroups;
using netlab::Runner;
using netlab::RouterMode;
using platform::AddressFamily;
using Clock = std::chrono::steady_clock;

constexpr int kRouters = 3;
constexpr auto kRunTimeout = std::chrono::seconds(60);
// How soon after SIGINT a run in a silent probe's wait ends, the process's exit included: at
// once, told apart from a run that waits out the probe's timeout however busy the machine.
constexpr auto kStopsWithin = tracing::kProbeTimeout / 2;

constexpr const char* kRouter1Name = "r1.netlab.test";
constexpr const char* kRouter3Name = "r3.netlab.test";
constexpr const char* kDestinationName = "d.netlab.test";
constexpr const char* kDestinationIpv6OnlyName = "d6.netlab.test";

netlab::ChainOptions Options() {
  auto options = netlab::DualStack(kRouters);
  // Router 2 has no name: its host column stays empty.
  options.names.routers = {kRouter1Name, "", kRouter3Name};
  options.names.destination = kDestinationName;
  return options;
}

class IpdnsTraceKernel : public testing::Test {
 protected:
  static void SetUpTestSuite() { chain.Build(Options()); }
  static void TearDownTestSuite() { chain.Remove(); }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
  }

  // `ipdns trace DESTINATION` with `extra` arguments, as `runner` in the client namespace.
  static netlab::Command Trace(const Runner& runner, const std::string& destination,
                               std::vector<std::string> extra = {}) {
    EXPECT_TRUE(chain->SetPingGroups(runner.pingGroups));
    std::vector<std::string> argv{IPDNS_BINARY, "trace", destination};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return netlab::Command(std::move(argv)).In(chain->Client()).As(runner.identity);
  }

  static std::string Router(int router, AddressFamily family = AddressFamily::Ipv4) {
    return family == AddressFamily::Ipv6 ? chain->RouterAddress6(router)
                                         : chain->RouterAddress(router);
  }
  static std::string Destination(AddressFamily family = AddressFamily::Ipv4) {
    return family == AddressFamily::Ipv6 ? chain->DestinationAddress6()
                                         : chain->DestinationAddress();
  }
  // The whole path in `family`, traced to `typed`.
  static std::string WholePath(const std::string& typed, AddressFamily family) {
    return Header(typed) + Hop(1, Router(1, family)) + Hop(2, Router(2, family)) +
           Hop(3, Router(3, family)) + Hop(4, Destination(family)) + std::string(kComplete);
  }

  static inline netlab::SuiteChain chain;
};

// The tests that run the same in both families: the destination is given as its address.
class IpdnsTraceKernelByFamily : public IpdnsTraceKernel,
                                 public testing::WithParamInterface<AddressFamily> {
 protected:
  static netlab::Command Trace(const Runner& runner, std::vector<std::string> extra = {}) {
    return IpdnsTraceKernel::Trace(runner, Destination(), std::move(extra));
  }
  static std::string Router(int router) { return IpdnsTraceKernel::Router(router, GetParam()); }
  static std::string Destination() { return IpdnsTraceKernel::Destination(GetParam()); }
};

class IpdnsTraceKernelByRunner
    : public IpdnsTraceKernel,
      public testing::WithParamInterface<std::tuple<Runner, AddressFamily>> {};

TEST_P(IpdnsTraceKernelByRunner, ListsEveryRouterInOrderAndCompletes) {
  const auto& [runner, family] = GetParam();
  for (const char* payload : {"32", "128"}) {
    SCOPED_TRACE(std::string("--payload ") + payload);
    const auto run = netlab::RunCommand(
        Trace(runner, Destination(family), {"--payload", payload}), kRunTimeout);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(MatchesDisplay(run.out, WholePath(Destination(family), family)));
  }
}

INSTANTIATE_TEST_SUITE_P(Runners, IpdnsTraceKernelByRunner,
                         netlab::RootAndNobodyOnBothFamilies(), netlab::RowAndFamilyName());

TEST_P(IpdnsTraceKernelByFamily, ResolveShowsNamesFromTheNamespaceHostsFile) {
  const auto run = netlab::RunCommand(Trace(kNobodyOnPingSocket, {"--resolve"}), kRunTimeout);
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1), kRouter1Name) +
                                          Hop(2, Router(2), "") + Hop(3, Router(3), kRouter3Name) +
                                          Hop(4, Destination(), kDestinationName) +
                                          std::string(kComplete)));
}

TEST_P(IpdnsTraceKernelByFamily, SilentRouterGetsItsTimedOutLineAndTheRunCompletes) {
  ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::Silent));
  const auto run = netlab::RunCommand(Trace(kRootOnRawSocket), kRunTimeout);
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1)) + TimedOut(2) +
                                          Hop(3, Router(3)) + Hop(4, Destination()) +
                                          std::string(kComplete)));
}

TEST_P(IpdnsTraceKernelByFamily, UnreachableAnswerEndsTheRun) {
  ASSERT_TRUE(chain->SetRouterMode(kRouters, RouterMode::RejectingDestination));
  const auto run = netlab::RunCommand(Trace(kNobodyOnPingSocket), kRunTimeout);
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  // The last router answers its own TTL with time exceeded, the next one with unreachable.
  EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1)) +
                                          Hop(2, Router(2)) + Hop(3, Router(3)) +
                                          Hop(4, Router(3)) + std::string(kStoppedUnreachable)));
}

TEST_P(IpdnsTraceKernelByFamily, HopLimitEndsTheRunWithALineThatSaysSo) {
  const auto run = netlab::RunCommand(Trace(kNobodyOnPingSocket, {"--max-hops", "2"}), kRunTimeout);
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1)) +
                                          Hop(2, Router(2)) +
                                          "\nTrace Route Stopped: hop limit 2 reached\n"));
}

TEST_P(IpdnsTraceKernelByFamily, NeitherIcmpWayAllowedFailsWithTheMessageAndTheRemedies) {
  const Runner nobodyWithoutPing{"", Identity::Nobody, PingGroups::Nobody};
  const auto run = netlab::RunCommand(Trace(nobodyWithoutPing), kRunTimeout);
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  // The raw socket is the last way tried, and the one whose failure is named.
  const std::string call = GetParam() == AddressFamily::Ipv6 ? "socket(SOCK_RAW, IPPROTO_ICMPV6)"
                                                             : "socket(SOCK_RAW, IPPROTO_ICMP)";
  EXPECT_EQ(run.err,
            "ipdns: " + call + ": Operation not permitted\n"
            "Sending ICMP needs one of:\n"
            "  ping sockets for your group:  sudo sysctl -w "
            "net.ipv4.ping_group_range=\"0 2147483647\"\n"
            "  raw sockets for the program:  sudo setcap cap_net_raw+p " IPDNS_BINARY "\n"
            "ipdns: Unable to Open an Icmp File Handle\n");
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Families, IpdnsTraceKernelByFamily,
                         netlab::BothFamilies(), netlab::FamilyRowName);

// A name with addresses of both families goes to its IPv4 one unless told otherwise.
TEST_F(IpdnsTraceKernel, FamilyFlagsChooseTheAddressOfANameWithBoth) {
  struct Case {
    std::vector<std::string> flags;
    AddressFamily family;
  };
  for (const Case& c : {Case{{}, AddressFamily::Ipv4}, Case{{"-4"}, AddressFamily::Ipv4},
                        Case{{"-6"}, AddressFamily::Ipv6}}) {
    SCOPED_TRACE(c.flags.empty() ? "no flag" : c.flags[0]);
    const auto run =
        netlab::RunCommand(Trace(kNobodyOnPingSocket, kDestinationName, c.flags), kRunTimeout);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_TRUE(MatchesDisplay(run.out, WholePath(kDestinationName, c.family)));
  }
}

TEST_F(IpdnsTraceKernel, NameWithOnlyAnIpv6AddressIsTracedOverIcmpv6) {
  netlab::NodeNames names = Options().names;
  names.moreHosts = chain->DestinationAddress6() + "\t" + kDestinationIpv6OnlyName + "\n";
  ASSERT_TRUE(chain->SetNames(names));
  const auto run =
      netlab::RunCommand(Trace(kRootOnRawSocket, kDestinationIpv6OnlyName), kRunTimeout);
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(MatchesDisplay(run.out, WholePath(kDestinationIpv6OnlyName, AddressFamily::Ipv6)));

  const auto forced = netlab::RunCommand(
      Trace(kRootOnRawSocket, kDestinationIpv6OnlyName, {"-4"}), kRunTimeout);
  EXPECT_EQ(forced.exitCode, 2) << forced.Describe();
  // The hosts file has no IPv4 address for it, and no name server answers in the chain: the
  // IPv6 address it has says what the matter is.
  EXPECT_EQ(forced.err,
            "ipdns: " + std::string(kDestinationIpv6OnlyName) + " has no IPv4 address\n");
  EXPECT_EQ(forced.out, "");
}

// A link-local address needs its zone to be reached; the display shows it without.
TEST_F(IpdnsTraceKernel, LinkLocalAddressWithItsZoneIsOneHopAway) {
  const std::string typed =
      chain->RouterLinkLocal(1) + "%" + std::string(netlab::NetnsChain::kEastInterface);
  for (const Runner& runner : {kRootOnRawSocket, kNobodyOnPingSocket}) {
    SCOPED_TRACE(runner.name);
    const auto run = netlab::RunCommand(Trace(runner, typed), kRunTimeout);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_TRUE(MatchesDisplay(run.out, Header(typed) + Hop(1, chain->RouterLinkLocal(1)) +
                                            std::string(kComplete)));
  }
}

// SIGINT while TTL 2 waits on a silent router ends the run at once with what was measured: TTL
// 2 timed out (the signal ended its wait), then TTLs 3 and 4, which answered while it waited.
TEST_F(IpdnsTraceKernel, SigintDuringASilentHopsWaitStopsTheRunAtOnce) {
  ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::Silent));
  netlab::ChildProcess ipdns(Trace(kRootOnRawSocket, Destination()));
  // Once hop 1 is printed, the probe at TTL 2 waits for an answer that never comes.
  ASSERT_TRUE(ipdns.WaitForOutput(Router(1) + "\n", kRunTimeout)) << ipdns.OutputSoFar();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto signalled = Clock::now();
  ASSERT_TRUE(ipdns.Signal(SIGINT));
  const auto run = ipdns.Finish(kRunTimeout);
  const auto took = Clock::now() - signalled;

  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  EXPECT_LE(ms, kStopsWithin.count());
  std::cout << "SIGINT in a silent wait: ipdns ended " << ms << " ms after it\n";
  EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1)) + TimedOut(2) +
                                          Hop(3, Router(3)) + Hop(4, Destination()) +
                                          std::string(kStopped)));
}

// A trace whose output is lost is no success: it runs as usual, then names the write error
// on standard error and ends with status 1.
TEST_F(IpdnsTraceKernel, WriteErrorOfACompleteRunIsReportedWithStatus1) {
  struct Case {
    netlab::Output output;
    const char* err;
  };
  const Case cases[] = {
      {netlab::Output::DevFull, "ipdns: write error: No space left on device\n"},
      {netlab::Output::Closed, "ipdns: write error: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const auto run = netlab::RunCommand(
        Trace(kNobodyOnPingSocket, Destination()).WithOutput(c.output), kRunTimeout);
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_EQ(run.err, c.err);
  }
}

// Failing writes leave the stop handling as it is: SIGINT in a silent hop's wait still ends the
// run there, long before hop 2's attempts would have timed out and the run completed.
TEST_F(IpdnsTraceKernel, SigintStopsARunWhoseOutputCannotBeWritten) {
  ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::Silent));
  netlab::ChildProcess ipdns(
      Trace(kRootOnRawSocket, Destination()).WithOutput(netlab::Output::DevFull));
  // Nothing to read: hop 1 answers at once, and hop 2 then waits kAttemptsPerHop times
  // kProbeTimeout for an answer that never comes.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(ipdns.Signal(SIGINT));
  const auto run = ipdns.Finish(kStopsWithin);
  EXPECT_FALSE(run.timedOut) << run.Describe();
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_EQ(run.err, "ipdns: write error: No space left on device\n");
}

}  // namespace
