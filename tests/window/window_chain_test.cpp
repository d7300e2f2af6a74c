// The real window against real kernels: builds a chain of namespaces (client, three routers of
// which the second drops its time-exceeded answers, destination; a name server that never
// answers) and runs window_in_chain in the client namespace, passing it what the chain holds.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "netlab/command.h"
#include "netlab/netns_chain.h"

namespace {

constexpr const char* kSilentName = "silent.netlab.test";
constexpr auto kRunTimeout = std::chrono::minutes(2);

TEST(WindowInChain, StaysAliveThroughEveryWaitAndEndsRunsAtOnce) {
  if (auto why = netlab::NetnsChain::Unavailable()) GTEST_SKIP() << *why;
  netlab::ChainOptions options;
  options.routers = 3;
  options.routerModes = {{2, netlab::RouterMode::Silent}};
  options.names.destination = "d.netlab.test";
  options.nameServer = netlab::NameServer::Silent;
  std::string whyNot;
  const auto chain = netlab::NetnsChain::Build(options, whyNot);
  ASSERT_TRUE(chain) << whyNot;

  const std::string timeout = std::to_string(
      std::chrono::milliseconds(netlab::kSilentNameServerTimeout).count());
  const auto run = netlab::RunCommand(
      netlab::Command({"env", "QT_QPA_PLATFORM=offscreen",
                       "IPDNS_CHAIN_DESTINATION=" + chain->DestinationAddress(),
                       "IPDNS_CHAIN_ROUTER1=" + chain->RouterAddress(1),
                       "IPDNS_CHAIN_ROUTER3=" + chain->RouterAddress(3),
                       "IPDNS_CHAIN_SILENT_NAME=" + std::string(kSilentName),
                       "IPDNS_CHAIN_NAME_SERVER_TIMEOUT_MS=" + timeout, WINDOW_IN_CHAIN})
          .In(chain->Client()),
      kRunTimeout);
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(run.out.find("[  SKIPPED ]"), std::string::npos) << run.out;
  // The figures, for whoever reads the log.
  std::cout << run.out;
}

}  // namespace
