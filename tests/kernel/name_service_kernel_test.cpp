// Names in the client namespace of a real chain (client, one router, destination) whose name
// server never answers: a name's first address in the name service's own order, and lookups
// that tell a name service without an answer from one that answered "there is none".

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

namespace {

using namespace kernel_tests;
using netlab::Identity;
using Clock = std::chrono::steady_clock;

constexpr auto kRunTimeout = std::chrono::seconds(60);
constexpr const char* kDestinationName = "d.netlab.test";
constexpr const char* kMultiName = "multi.netlab.test";
constexpr const char* kMulti6Name = "multi6.netlab.test";
constexpr const char* kSilentName = "silent.netlab.test";
// An address on the client's own link that nobody holds. Sorting by destination preferences
// would put it first: it shares the client's subnet, the destination does not.
constexpr const char* kOnLinkAddress = "10.77.0.9";
constexpr const char* kOnLinkAddress6 = "2001:db8:77::9";
constexpr const char* kUnnamedAddress = "10.77.0.99";
// Answered without asking the name server: at most half its timeout, however busy the machine.
constexpr auto kPrompt = std::chrono::milliseconds(netlab::kSilentNameServerTimeout) / 2;

netlab::ChainOptions Options() {
  auto options = netlab::DualStack(1);
  options.names.destination = kDestinationName;
  options.nameServer = netlab::NameServer::Silent;
  return options;
}

class NameServiceKernel : public testing::Test {
 protected:
  static void SetUpTestSuite() { chain.Build(Options()); }
  static void TearDownTestSuite() { chain.Remove(); }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
  }

  // `ipdns args...` as nobody in the client namespace.
  static netlab::CommandResult Ipdns(std::vector<std::string> args) {
    args.insert(args.begin(), IPDNS_BINARY);
    return netlab::RunCommand(
        netlab::Command(std::move(args)).In(chain->Client()).As(Identity::Nobody), kRunTimeout);
  }

  static inline netlab::SuiteChain chain;
};

TEST_F(NameServiceKernel, ANameIsTracedAndLookedUpAtItsFirstAddressInTheHostsFile) {
  netlab::NodeNames names = Options().names;
  names.moreHosts = chain->DestinationAddress() + "\t" + kMultiName + "\n" + kOnLinkAddress +
                    "\t" + kMultiName + "\n" + chain->DestinationAddress6() + "\t" +
                    kMulti6Name + "\n" + kOnLinkAddress6 + "\t" + kMulti6Name + "\n";
  ASSERT_TRUE(chain->SetNames(names));

  // A name with only IPv6 addresses goes to the first of them likewise.
  struct Case {
    const char* name;
    std::string destination;
    std::string router;
  };
  const Case cases[] = {
      {kMultiName, chain->DestinationAddress(), chain->RouterAddress(1)},
      {kMulti6Name, chain->DestinationAddress6(), chain->RouterAddress6(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto address = Ipdns({"address", c.name});
    EXPECT_EQ(address.exitCode, 0) << address.Describe();
    EXPECT_EQ(address.out, c.destination + "\n");

    const auto trace = Ipdns({"trace", c.name});
    EXPECT_EQ(trace.exitCode, 0) << trace.Describe();
    EXPECT_TRUE(MatchesDisplay(trace.out, Header(c.name) + Hop(1, c.router) +
                                              Hop(2, c.destination) + std::string(kComplete)));
  }
}

TEST_F(NameServiceKernel, NoAnswerFromTheNameServerIsNotTakenForANameThatDoesNotExist) {
  enum class Wait { Prompt, ForTheNameServer };
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
    Wait wait;
  } cases[] = {
      {{"address", kSilentName}, 2, "",
       "ipdns: No answer from the name service for " + std::string(kSilentName) + "\n",
       Wait::ForTheNameServer},
      {{"name", kUnnamedAddress}, 2, "",
       "ipdns: No answer from the name service for " + std::string(kUnnamedAddress) +
           "\n",
       Wait::ForTheNameServer},
      {{"trace", kSilentName}, 2, "",
       "ipdns: No answer from the name service for " + std::string(kSilentName) + "\n",
       Wait::ForTheNameServer},
      // The hosts file answers first; the name server is not asked.
      {{"address", kDestinationName}, 0, chain->DestinationAddress() + "\n", "", Wait::Prompt},
      {{"name", chain->DestinationAddress()}, 0, std::string(kDestinationName) + "\n", "",
       Wait::Prompt},
      // Numeric forms other than dotted text are no name: refused without a query.
      {{"address", "0x7f.1"}, 2, "", "ipdns: The IP Address for :0x7f.1 does not exist \n",
       Wait::Prompt},
      {{"trace", "0x7f000001"}, 2, "", "ipdns: Unable to resolve 0x7f000001\n",
       Wait::Prompt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ipdns " + c.args[0] + " " + c.args[1]);
    const auto start = Clock::now();
    const auto run = Ipdns(c.args);
    const auto took = Clock::now() - start;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe();
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    if (c.wait == Wait::Prompt) {
      EXPECT_LT(ms, kPrompt.count()) << "answered without the name server";
    } else {
      EXPECT_GE(ms, std::chrono::milliseconds(netlab::kSilentNameServerTimeout).count())
          << "waited for the name server";
    }
  }
}

// SIGINT while a trace waits for its destination's name ends the run at once, though the
// name server would keep the lookup going for its whole timeout.
TEST_F(NameServiceKernel, SigintDuringTheDestinationsLookupStopsTheRunAtOnce) {
  netlab::ChildProcess ipdns(netlab::Command({IPDNS_BINARY, "trace", kSilentName})
                                 .In(chain->Client())
                                 .As(Identity::Nobody));
  std::this_thread::sleep_for(kPrompt);
  const auto signalled = Clock::now();
  ASSERT_TRUE(ipdns.Signal(SIGINT));
  const auto run = ipdns.Finish(kRunTimeout);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
  EXPECT_EQ(run.exitCode, 1) << run.Describe();
  EXPECT_LT(took, kPrompt) << "ends at once, not when the name server's timeout is up";
  std::cout << "SIGINT in a name lookup: ipdns ended " << took.count() << " ms after it\n";
  EXPECT_EQ(run.out, "\nTrace Route Stopped\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
