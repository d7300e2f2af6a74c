// `ipdns trace --rounds` in a real chain of namespaces (client, three routers, destination),
// whose routers limit their answers or lose packets by nftables rules: the loss reading met
// with what real routers do.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "netlab/command.h"
#include "netlab/runner.h"
#include "netlab/suite_chain.h"
#include "platform/address/ip_address.h"
#include "tracing/trace_limits.h"

namespace {

using netlab::Identity;
using netlab::PingGroups;
using netlab::RouterMode;
using platform::AddressFamily;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr auto kRunTimeout = std::chrono::seconds(60);
// Enough rounds for a router that answers half its probes to be told from one that loses
// nothing, at the loss reading's 99 %.
constexpr int kLossRounds = 30;
constexpr const char* kInterval = "0.2";
constexpr const char* kRouter1Name = "r1.netlab.test";

class RoundsKernel : public testing::TestWithParam<AddressFamily> {
 protected:
  static void SetUpTestSuite() {
    auto options = netlab::DualStack(3);
    options.names.routers = {kRouter1Name, "", ""};
    chain.Build(options);
  }
  static void TearDownTestSuite() { chain.Remove(); }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
  }

  static std::string Destination() {
    return GetParam() == AddressFamily::Ipv6 ? chain->DestinationAddress6()
                                             : chain->DestinationAddress();
  }
  static std::string Router(int router) {
    return GetParam() == AddressFamily::Ipv6 ? chain->RouterAddress6(router)
                                             : chain->RouterAddress(router);
  }

  // `ipdns trace --rounds ROUNDS --interval 0.2 EXTRA... DESTINATION` in the client namespace,
  // as nobody on a ping socket: no privilege needed.
  static netlab::Command Rounds(int rounds, std::vector<std::string> extra = {}) {
    EXPECT_TRUE(chain->SetPingGroups(PingGroups::Everyone));
    std::vector<std::string> argv{IPDNS_BINARY, "trace", "--rounds", std::to_string(rounds),
                                  "--interval", kInterval};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(Destination());
    return netlab::Command(std::move(argv)).In(chain->Client()).As(Identity::Nobody);
  }

  // The hops of the trace document of `rounds` rounds, which must have all been done.
  static json RoundsHops(int rounds) {
    const auto run = netlab::RunCommand(Rounds(rounds, {"--json"}), kRunTimeout);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    const json document = json::parse(run.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << run.out;
    if (document.is_discarded()) return json::array();
    EXPECT_EQ(document["rounds"]["done"], rounds);
    return document["hops"];
  }

  static double Loss(const json& hop) { return hop["stats"]["loss_pct"].get<double>(); }

  static inline netlab::SuiteChain chain;
};

INSTANTIATE_TEST_SUITE_P(Families, RoundsKernel,
                         netlab::BothFamilies(), netlab::FamilyRowName);

// The table under the trace: every node with its name where it has one, nothing lost, no note;
// and, standard error being no terminal, no progress on it.
TEST_P(RoundsKernel, ATableOfEveryHopUnderTheTrace) {
  const auto run = netlab::RunCommand(Rounds(4, {"-r"}), kRunTimeout);
  ASSERT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(run.err, "");
  const auto table = run.out.find("\nTrace Route Complete\n\nHop  Address");
  ASSERT_NE(table, std::string::npos) << run.out;
  std::vector<std::string> rows;
  for (std::size_t at = run.out.find('\n', table + 30) + 1; at < run.out.size();) {
    const auto end = run.out.find('\n', at);
    rows.push_back(run.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(rows.size(), 4u) << run.out;
  const std::string nodes[] = {std::string(kRouter1Name) + " (" + Router(1) + ")", Router(2),
                               Router(3), Destination()};
  for (int ttl = 1; ttl <= 4; ++ttl) {
    const std::string& row = rows[static_cast<std::size_t>(ttl - 1)];
    SCOPED_TRACE(row);
    EXPECT_TRUE(row.starts_with("  " + std::to_string(ttl) + "  " + nodes[ttl - 1] + " "));
    EXPECT_NE(row.find("   0.0%     4 "), std::string::npos);
  }
}

TEST_P(RoundsKernel, ARouterThatAnswersHalfIsNotLossOnThePath) {
  ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::AnsweringHalf));
  const json hops = RoundsHops(kLossRounds);
  ASSERT_EQ(hops.size(), 4u);
  EXPECT_TRUE(hops[1]["answers_limited"]);
  EXPECT_NEAR(Loss(hops[1]), 50.0, 20.0);
  for (int k : {0, 2, 3}) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(Loss(hops[k]), 0.0);
    EXPECT_FALSE(hops[k]["answers_limited"]);
  }
  for (const json& hop : hops) EXPECT_FALSE(hop["loss_from_here"]);
}

TEST_P(RoundsKernel, LossOnALinkIsMarkedWhereItStarts) {
  ASSERT_TRUE(chain->SetRouterMode(2, RouterMode::DroppingThreeInTen));
  const json hops = RoundsHops(kLossRounds);
  ASSERT_EQ(hops.size(), 4u);
  EXPECT_EQ(Loss(hops[0]), 0.0);
  EXPECT_EQ(Loss(hops[1]), 0.0);
  EXPECT_GT(Loss(hops[2]), 0.0);
  // Three in ten of what router 2 forwards: the destination's share depends on how the
  // dropping pattern falls on the TTLs behind it.
  EXPECT_NEAR(Loss(hops[3]), 30.0, 20.0);
  for (std::size_t k = 0; k < hops.size(); ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_EQ(hops[k]["loss_from_here"], k == 2);
    EXPECT_FALSE(hops[k]["answers_limited"]);
  }
}

// A person at a terminal sees the rounds go by on one line of standard error, rewritten, and
// gone once the report comes; the trace's last line stays above it.
TEST_P(RoundsKernel, ProgressOnATerminalOnly) {
  std::string line = std::string(IPDNS_BINARY) + " trace --rounds 3 --interval 0.2 " + Destination();
  const auto run = netlab::RunCommand(
      netlab::Command({"script", "-qec", line, "/dev/null"}).In(chain->Client()), kRunTimeout);
  ASSERT_EQ(run.exitCode, 0) << run.Describe();
  const auto first = run.out.find("\r\x1b[Kround 1 of 3, ");
  const auto second = run.out.find("\r\x1b[Kround 2 of 3, ");
  const auto cleared = run.out.find("\r\x1b[K\r\n");
  EXPECT_NE(first, std::string::npos) << run.out;
  // The terminal turns each line break into CR LF.
  EXPECT_LT(run.out.find("\r\nTrace Route Complete\r\n"), first) << run.out;
  EXPECT_LT(first, second);
  EXPECT_LT(second, cleared);
  EXPECT_LT(cleared, run.out.find("Hop  Address")) << run.out;
}

// SIGINT ends the rounds at once with the report of those done.
TEST_P(RoundsKernel, SigintGivesTheReportOfTheRoundsDone) {
  netlab::ChildProcess ipdns(Rounds(1000));
  ASSERT_TRUE(ipdns.WaitForOutput("Trace Route Complete", kRunTimeout)) << ipdns.OutputSoFar();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto signalled = Clock::now();
  ASSERT_TRUE(ipdns.Signal(SIGINT));
  const auto run = ipdns.Finish(kRunTimeout);
  const auto took = Clock::now() - signalled;
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  // At once, however busy the machine: long before a probe's wait could have ended.
  EXPECT_LT(took, tracing::kProbeTimeout / 2);
  EXPECT_NE(run.out.find(" of 1000 rounds done\nHop  Address"), std::string::npos) << run.out;
}

}  // namespace
