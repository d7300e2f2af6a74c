// `ipdns trace` run in the client namespace of a real chain: client, three routers,
// destination. Round-trip times vary; every other byte of the output is pinned.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/display_pattern.h"
#include "netlab/command.h"
#include "netlab/suite_chain.h"
#include "tracing/trace_limits.h"

namespace {

using namespace kernel_tests;
using netlab::Identity;
using netlab::PingGroups;
using netlab::RouterMode;
using Clock = std::chrono::steady_clock;

constexpr int kRouters = 3;
constexpr auto kRunTimeout = std::chrono::seconds(60);
// How soon after SIGINT a run in a silent probe's wait ends, the process's exit included.
constexpr auto kStopsWithin = std::chrono::milliseconds(100);

constexpr const char* kRouter1Name = "r1.netlab.test";
constexpr const char* kRouter3Name = "r3.netlab.test";
constexpr const char* kDestinationName = "d.netlab.test";

netlab::ChainOptions Options() {
  netlab::ChainOptions options;
  options.routers = kRouters;
  // Router 2 has no name: its host column stays empty.
  options.names.routers = {kRouter1Name, "", kRouter3Name};
  options.names.destination = kDestinationName;
  return options;
}

// Who runs ipdns, and which socket that leaves it: root gets a raw socket where ping
// sockets are closed to it, nobody a ping socket where they are open.
struct Runner {
  const char* name;
  Identity identity;
  PingGroups pingGroups;
};
void PrintTo(const Runner& runner, std::ostream* out) { *out << runner.name; }

constexpr Runner kRootOnRawSocket{"RootOnRawSocket", Identity::Root, PingGroups::Nobody};
constexpr Runner kNobodyOnPingSocket{"NobodyOnPingSocket", Identity::Nobody, PingGroups::Everyone};

class IpdnsTraceKernel : public testing::Test {
 protected:
  static void SetUpTestSuite() { chain.Build(Options()); }
  static void TearDownTestSuite() { chain.Remove(); }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
  }

  // `ipdns trace` with `extra` arguments, as `runner` in the client namespace.
  static netlab::Command Trace(const Runner& runner, std::vector<std::string> extra = {}) {
    EXPECT_TRUE(chain->SetPingGroups(runner.pingGroups));
    std::vector<std::string> argv{IPDNS_BINARY, "trace", chain->DestinationAddress()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return netlab::Command(std::move(argv)).In(chain->Client()).As(runner.identity);
  }

  static std::string Router(int router) { return chain->RouterAddress(router); }
  static std::string Destination() { return chain->DestinationAddress(); }

  static inline netlab::SuiteChain chain;
};

class IpdnsTraceKernelByRunner : public IpdnsTraceKernel,
                                 public testing::WithParamInterface<Runner> {};

TEST_P(IpdnsTraceKernelByRunner, ListsEveryRouterInOrderAndCompletes) {
  for (const char* payload : {"32", "128"}) {
    SCOPED_TRACE(std::string("--payload ") + payload);
    const auto run = netlab::RunCommand(Trace(GetParam(), {"--payload", payload}), kRunTimeout);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1)) +
                                            Hop(2, Router(2)) + Hop(3, Router(3)) +
                                            Hop(4, Destination()) + std::string(kComplete)));
  }
}

INSTANTIATE_TEST_SUITE_P(Runners, IpdnsTraceKernelByRunner,
                         testing::Values(kRootOnRawSocket, kNobodyOnPingSocket),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(IpdnsTraceKernel, ResolveShowsNamesFromTheNamespaceHostsFile) {
  const auto run = netlab::RunCommand(Trace(kNobodyOnPingSocket, {"--resolve"}), kRunTimeout);
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1), kRouter1Name) +
                                          Hop(2, Router(2), "") + Hop(3, Router(3), kRouter3Name) +
                                          Hop(4, Destination(), kDestinationName) +
                                          std::string(kComplete)));
}

TEST_F(IpdnsTraceKernel, SilentRouterGetsItsTimedOutLineAndTheRunCompletes) {
  ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::Silent));
  const auto run = netlab::RunCommand(Trace(kRootOnRawSocket), kRunTimeout);
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1)) + TimedOut(2) +
                                          Hop(3, Router(3)) + Hop(4, Destination()) +
                                          std::string(kComplete)));
}

TEST_F(IpdnsTraceKernel, UnreachableAnswerEndsTheRun) {
  ASSERT_TRUE(chain->SetRouterMode(kRouters, RouterMode::RejectingDestination));
  const auto run = netlab::RunCommand(Trace(kNobodyOnPingSocket), kRunTimeout);
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  // The last router answers its own TTL with time exceeded, the next one with unreachable.
  EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1)) +
                                          Hop(2, Router(2)) + Hop(3, Router(3)) +
                                          Hop(4, Router(3)) + std::string(kStoppedUnreachable)));
}

TEST_F(IpdnsTraceKernel, NeitherIcmpWayAllowedFailsWithTheMessage) {
  const Runner nobodyWithoutPing{"", Identity::Nobody, PingGroups::Nobody};
  const auto run = netlab::RunCommand(Trace(nobodyWithoutPing), kRunTimeout);
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  EXPECT_EQ(run.err,
            "ipdns: socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted\n"
            "Sending ICMP needs one of:\n"
            "  ping sockets for your group:  sudo sysctl -w "
            "net.ipv4.ping_group_range=\"0 2147483647\"\n"
            "  raw sockets for the program:  sudo setcap cap_net_raw+ep " IPDNS_BINARY "\n"
            "The Velmaron: Unable to Open an Icmp File Handle\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(IpdnsTraceKernel, SigintDuringASilentHopsWaitStopsTheRunAtOnce) {
  ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::Silent));
  netlab::ChildProcess ipdns(Trace(kRootOnRawSocket));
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
  EXPECT_TRUE(
      MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1)) + std::string(kStopped)));
}

}  // namespace
