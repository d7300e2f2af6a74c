// `ipdns trace` through a chain of ten real routers where many stay silent: the destination
// behind six and behind ten silent routers is reached, with a timed-out line for each silent
// TTL before it, and a destination whose echo requests are dropped ends the trace after five
// silent TTLs. Every TTL is probed from the start, so the silent ones are waited out together:
// each run takes about one silent TTL's wait, not one per silent router.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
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
using netlab::kNobodyOnPingSocket;
using netlab::kRootOnRawSocket;
using netlab::Runner;
using netlab::RouterMode;
using platform::AddressFamily;
using Clock = std::chrono::steady_clock;

constexpr int kRouters = 10;
constexpr auto kRunTimeout = std::chrono::seconds(60);
// A silent TTL is final once its second request, kRetryAfter after the first, has waited the
// whole timeout. One after another, two silent TTLs would take twice that: the bound between.
constexpr auto kSilentTtl = tracing::kRetryAfter + tracing::kProbeTimeout;
constexpr auto kTwoSilences = 2 * kSilentTtl;

class LongSilenceKernel
    : public testing::TestWithParam<std::tuple<Runner, AddressFamily>> {
 protected:
  static void SetUpTestSuite() { chain.Build(netlab::DualStack(kRouters)); }
  static void TearDownTestSuite() { chain.Remove(); }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
  }

  static std::string Router(int router) {
    return std::get<1>(GetParam()) == AddressFamily::Ipv6 ? chain->RouterAddress6(router)
                                                          : chain->RouterAddress(router);
  }
  static std::string Destination() {
    return std::get<1>(GetParam()) == AddressFamily::Ipv6 ? chain->DestinationAddress6()
                                                          : chain->DestinationAddress();
  }

  static inline netlab::SuiteChain chain;
};

TEST_P(LongSilenceKernel, SilentTtlsAreWaitedOutTogetherAndShownInOrder) {
  const Runner& runner = std::get<0>(GetParam());
  struct Case {
    const char* name;
    std::set<int> silent;  // routers that send no time exceeded
    bool echoDropped;      // the last router drops the echo requests to the destination
  };
  const Case cases[] = {
      {"destination behind six silent routers", {1, 2, 3, 4, 5, 6}, false},
      {"destination behind ten silent routers", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false},
      {"destination that answers no echo request", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(chain.Ready());
    for (const int router : c.silent) ASSERT_TRUE(chain->SetRouterMode(router, RouterMode::Silent));
    if (c.echoDropped) {
      ASSERT_TRUE(chain->SetRouterMode(kRouters, RouterMode::DroppingEchoToDestination));
    }
    ASSERT_TRUE(chain->SetPingGroups(runner.pingGroups));

    std::string expected = Header(Destination());
    for (int ttl = 1; ttl <= kRouters; ++ttl) {
      expected += c.silent.contains(ttl) ? TimedOut(ttl) : Hop(ttl, Router(ttl));
    }
    if (c.echoDropped) {
      for (int ttl = kRouters + 1; ttl <= kRouters + tracing::kMaxSilentHopsInARow; ++ttl) {
        expected += TimedOut(ttl);
      }
      expected += "\nTrace Route Stopped: no answer from 5 hops in a row\n";
    } else {
      expected += Hop(kRouters + 1, Destination()) + std::string(kComplete);
    }

    const auto started = Clock::now();
    const auto run = netlab::RunCommand(
        netlab::Command({IPDNS_BINARY, "trace", Destination()}).In(chain->Client()).As(runner.identity),
        kRunTimeout);
    const auto took = Clock::now() - started;
    EXPECT_EQ(run.exitCode, c.echoDropped ? 1 : 0) << run.Describe();
    EXPECT_TRUE(MatchesDisplay(run.out, expected));
    // Silent lines only once both requests had their whole wait; all of them within one wait.
    EXPECT_GE(took, kSilentTtl);
    EXPECT_LT(took, kTwoSilences);
  }
}

INSTANTIATE_TEST_SUITE_P(Runners, LongSilenceKernel,
                         netlab::RootAndNobodyOnBothFamilies(), netlab::RowAndFamilyName());

}  // namespace
