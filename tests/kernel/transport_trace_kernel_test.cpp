// `ipdns trace --protocol tcp|udp` as root in the client namespace of a real chain whose
// destination drops every echo request (nftables) and listens on one TCP port: the TCP and UDP
// probes reach it with every hop shown, and say whether the port is open or closed; the echo
// trace of the same chain ends in silence there.

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "kernel/display_pattern.h"
#include "netlab/command.h"
#include "netlab/suite_chain.h"
#include "platform/address/ip_address.h"
#include "platform/system/unique_fd.h"

namespace {

using namespace kernel_tests;
using platform::AddressFamily;

// Three routers and the destination make four hops; PathTo, the hop limit of the echo trace and
// the hop count of the JSON document all rely on that.
constexpr int kRouters = 3;
constexpr int kOpenPort = 8080;
// Nothing listens on this port, so a TCP probe to it finds the port closed.
constexpr int kClosedPort = 8081;
constexpr auto kRunTimeout = std::chrono::seconds(60);

// Drops echo requests of both families on their way into the destination.
constexpr const char* kDropEcho =
    "add table inet no_echo\n"
    "add chain inet no_echo input { type filter hook input priority 0; }\n"
    "add rule inet no_echo input icmp type echo-request drop\n"
    "add rule inet no_echo input icmpv6 type echo-request drop\n";

// A TCP socket listening on `port` of both families inside the namespace `name`: made by a
// thread that enters the namespace, so that this process's own stays as it is.
platform::UniqueFd ListenIn(const std::string& name, int port) {
  // Stays empty when any step fails; SetUp turns an empty listener into a failed test.
  platform::UniqueFd listener;
  // setns moves only the calling thread into the namespace, so the work runs in a thread of its
  // own, joined before returning, which keeps the captured listener valid. The socket keeps the
  // namespace it was created in after the thread ends.
  std::thread([&] {
    const platform::UniqueFd space(::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!space || ::setns(space.get(), CLONE_NEWNET) != 0) return;
    // One IPv6 socket with IPV6_V6ONLY off also takes IPv4 connections, as mapped addresses, so a
    // single listener serves both families.
    platform::UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int off = 0;
    (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // Zero-initialised, its address is the IPv6 wildcard, so it binds every address of the
    // namespace.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return;
    if (::listen(fd.get(), 16) != 0) return;
    listener = std::move(fd);
  }).join();
  return listener;
}

class TransportTraceKernel : public testing::TestWithParam<AddressFamily> {
 protected:
  static void SetUpTestSuite() {
    chain.Build(netlab::DualStack(kRouters));
    // A chain that cannot be built leaves rulesSet false and no listener; SetUp skips first, so
    // neither is checked.
    if (chain.SkipReason()) return;
    const auto rules = netlab::RunCommand(
        netlab::Command({"nft", "-f", "-"}).In(chain->Destination()).WithInput(kDropEcho));
    // Recorded rather than asserted here, so that SetUp reports the failure in every test.
    rulesSet = rules.Succeeded();
    listener = ListenIn(chain->Destination(), kOpenPort);
  }
  static void TearDownTestSuite() {
    // The socket is closed before its namespace is removed.
    listener.reset();
    chain.Remove();
  }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
    ASSERT_TRUE(rulesSet) << "nft could not drop echo requests in the destination";
    ASSERT_TRUE(listener) << "no listener in the destination";
  }

  static std::string Router(int router) {
    return GetParam() == AddressFamily::Ipv6 ? chain->RouterAddress6(router)
                                             : chain->RouterAddress(router);
  }
  static std::string Destination() {
    return GetParam() == AddressFamily::Ipv6 ? chain->DestinationAddress6()
                                             : chain->DestinationAddress();
  }

  // Without extra options this is the echo trace, which the destination's rules silence.
  static netlab::CommandResult Trace(std::vector<std::string> extra) {
    std::vector<std::string> argv{IPDNS_BINARY, "trace", Destination()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return netlab::RunCommand(netlab::Command(std::move(argv)).In(chain->Client()), kRunTimeout);
  }

  // The whole path, the destination's line saying `port`.
  static std::string PathTo(std::string_view port) {
    // Hops 1 to 3 are the routers and hop 4 the destination with its port state, so this text
    // changes with kRouters.
    return Header(Destination()) + Hop(1, Router(1)) + Hop(2, Router(2)) + Hop(3, Router(3)) +
           Hop(4, Destination() + " (port " + std::string(port) + ")") + std::string(kComplete);
  }

  static inline netlab::SuiteChain chain;
  static inline bool rulesSet = false;
  static inline platform::UniqueFd listener;
};

TEST_P(TransportTraceKernel, ProbesReachTheDestinationAndSayWhatItsPortIs) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* port;
  };
  const std::string open = std::to_string(kOpenPort);
  const std::string closed = std::to_string(kClosedPort);
  // Each way of choosing the protocol and port is covered: long options, -T, -U, -P, and --port=.
  // Only a TCP listener exists in the destination, so every UDP probe finds its port closed.
  const Case cases[] = {
      {"tcp to a listening port", {"--protocol", "tcp", "--port", open}, "open"},
      {"tcp to a closed port", {"-T", "--port", closed}, "closed"},
      {"udp, nothing listening", {"-U"}, "closed"},
      {"udp to another port", {"-P", "udp", "--port=" + closed}, "closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = Trace(c.options);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(MatchesDisplay(run.out, PathTo(c.port)));
  }
}

TEST_P(TransportTraceKernel, EchoTraceOfTheSameChainEndsInSilenceAtTheDestination) {
  // With the limit at 4, the silent destination's hop times out and the run stops at the limit
  // instead of probing beyond it.
  const auto run = Trace({"--max-hops", "4"});
  EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1)) +
                                          Hop(2, Router(2)) + Hop(3, Router(3)) + TimedOut(4) +
                                          "\nTrace Route Stopped: hop limit 4 reached\n"))
      << run.out;
}

TEST_P(TransportTraceKernel, DocumentNamesTheProtocolPortAndPortState) {
  const auto run = Trace({"-T", "--port", std::to_string(kOpenPort), "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.Describe();
  // Unlike the lenient parse elsewhere, this throws on malformed output, which fails the test.
  const auto document = nlohmann::json::parse(run.out);
  EXPECT_EQ(document["probe"]["protocol"], "tcp");
  EXPECT_EQ(document["probe"]["port"], kOpenPort);
  ASSERT_EQ(document["hops"].size(), 4u);
  // Index 2 is hop 3, router 3: a router's reply says nothing about the port.
  EXPECT_EQ(document["hops"][2]["replies"][0]["address"], Router(3));
  EXPECT_FALSE(document["hops"][2]["replies"][0].contains("port_state"));
  EXPECT_EQ(document["hops"][3]["replies"][0]["address"], Destination());
  EXPECT_EQ(document["hops"][3]["replies"][0]["port_state"], "open");
  EXPECT_EQ(document["stop_reason"], "complete");
}

// Row names are Ipv4 and Ipv6, so a failure names its family.
INSTANTIATE_TEST_SUITE_P(Families, TransportTraceKernel,
                         testing::Values(AddressFamily::Ipv4, AddressFamily::Ipv6),
                         [](const auto& info) {
                           return info.param == AddressFamily::Ipv6 ? "Ipv6" : "Ipv4";
                         });

}  // namespace
