// `ipdns trace --rounds` whose socket overflows while it is held still: answers arrive on a
// full receive queue and this host drops them. The run says how many on standard error and in
// its events, and the loss reading blames no hop for them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/schema_check.h"
#include "netlab/command.h"
#include "netlab/runner.h"
#include "netsim/path_responder.h"
#include "netsim/simulated_path.h"
#include "netsim_tests/echo_on_path.h"
#include "platform/address/socket_address.h"
#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/system/unique_fd.h"
#include "support/foreign_reply.h"

namespace netsim {
namespace {

using nlohmann::json;
using platform::AddressFamily;

constexpr auto kRunTimeout = std::chrono::seconds(60);
// Far more foreign replies than the queue ipdns asks for (1 MiB) holds.
constexpr int kFlood = 12000;
// Longer than an answer takes (300 ms), so that every answer on its way when ipdns was held
// arrives on the full queue.
constexpr auto kHeld = std::chrono::milliseconds(800);

class HostDropsOnPath : public testing::TestWithParam<netlab::RunnerAndFamily> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
};

// The identifier of the one ping socket open in the namespace: its local port, as
// /proc/net/icmp (icmp6) lists it.
std::optional<std::uint16_t> PingIdentifier(const SimulatedPath& path, AddressFamily family) {
  const auto table = netlab::RunCommand(
      netlab::Command({"cat", family == AddressFamily::Ipv6 ? "/proc/net/icmp6" : "/proc/net/icmp"})
          .In(path.name()));
  std::istringstream lines(table.out);
  std::string line;
  std::getline(lines, line);  // the heading
  std::string slot;
  std::string local;
  if (!(lines >> slot >> local)) return std::nullopt;
  return static_cast<std::uint16_t>(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16));
}

// Fills the queue of ipdns's socket with replies from this host to itself.
testing::AssertionResult Flood(const SimulatedPath& path, AddressFamily family, std::uint16_t id) {
  // They go through the loopback device, which a new namespace leaves down.
  if (!netlab::RunCommand(netlab::Command({"ip", "link", "set", "lo", "up"}).In(path.name()))
           .Succeeded()) {
    return testing::AssertionFailure() << "could not bring lo up in " << path.name();
  }
  const bool ipv6 = family == AddressFamily::Ipv6;
  platform::UniqueFd burst;
  {
    const auto inside = path.Enter();
    if (!inside.ok()) return testing::AssertionFailure() << "could not enter " << path.name();
    burst.reset(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC,
                         ipv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP}));
  }
  if (!burst) return testing::AssertionFailure() << "raw socket: " << std::strerror(errno);
  // The socket reads nothing: its own queue stays empty rather than full.
  const int none = 0;
  (void)::setsockopt(burst.get(), SOL_SOCKET, SO_RCVBUF, &none, sizeof none);
  const auto to = platform::ToSocketAddress(
      *platform::ParseIpAddress(ipv6 ? "2001:2::1" : "198.18.0.1"));
  for (int i = 0; i < kFlood; ++i) {
    const auto reply = fakes::ForeignReply(family, id, static_cast<std::uint16_t>(40000 + i));
    if (::sendto(burst.get(), reply.data(), reply.size(), 0, to.get(), to.length) < 0 &&
        errno != ENOBUFS) {
      return testing::AssertionFailure() << "flood: " << std::strerror(errno);
    }
  }
  return testing::AssertionSuccess();
}

TEST_P(HostDropsOnPath, AnswersThisHostDroppedAreSaidAndBlameNoHop) {
  const auto& [runner, family] = GetParam();
  // Every answer comes 300 ms after its request and a round leaves every 200 ms: some round's
  // answers are always on their way.
  PathSpec shape{"300,300", "300"};
  shape.family = family;
  const auto path = StartedPath(shape);
  ASSERT_TRUE(path);
  ASSERT_TRUE(path->AllowPingSockets(runner.pingGroups));
  const std::string destination = AddressText(SimulatedPath::Destination(family));
  netlab::ChildProcess ipdns(
      netlab::Command({IPDNS_BINARY, "trace", "--rounds", "12", "--interval", "0.2",
                       "--json-lines", destination})
          .In(path->name())
          .As(runner.identity));
  ASSERT_TRUE(ipdns.WaitForOutput("{\"event\":\"round\",\"round\":2,", std::chrono::seconds(20)))
      << ipdns.OutputSoFar();

  // A raw socket takes every reply; a ping socket only those with its identifier.
  std::uint16_t id = 7;
  if (runner.identity == netlab::Identity::Nobody) {
    const auto own = PingIdentifier(*path, family);
    ASSERT_TRUE(own.has_value());
    id = *own;
  }
  ASSERT_TRUE(ipdns.Signal(SIGSTOP));
  const auto flooded = Flood(*path, family, id);
  std::this_thread::sleep_for(kHeld);
  ASSERT_TRUE(ipdns.Signal(SIGCONT));
  ASSERT_TRUE(flooded);
  const auto run = ipdns.Finish(kRunTimeout);
  ASSERT_EQ(run.exitCode, 0) << run.Describe();

  std::smatch said;
  const std::regex line(
      "ipdns: this host dropped ([0-9]+) answers: the socket's receive queue was full "
      "\\(requests they answered read as timed out\\)\n");
  ASSERT_TRUE(std::regex_search(run.err, said, line)) << run.err;
  const long dropped = std::stol(said[1]);
  EXPECT_GT(dropped, 0);

  EXPECT_TRUE(json_tests::MatchesSchema("events", run.out));
  json end;
  long roundsWithDrops = 0;
  std::istringstream lines(run.out);
  for (std::string text; std::getline(lines, text);) {
    const json event = json::parse(text);
    if (event["event"] == "round") roundsWithDrops += event["dropped_by_host"] > 0;
    if (event["event"] == "end") end = event;
  }
  ASSERT_TRUE(end.is_object()) << run.out;
  EXPECT_EQ(end["dropped_by_host"], dropped);
  // The rounds whose answers were dropped were on their way while ipdns was held.
  EXPECT_GT(roundsWithDrops, 0) << run.out;
  for (const json& hop : end["hops"]) {
    SCOPED_TRACE(hop.dump());
    EXPECT_FALSE(hop["answers_limited"]);
    EXPECT_FALSE(hop["loss_from_here"]);
  }
}

INSTANTIATE_TEST_SUITE_P(RunnersAndFamilies, HostDropsOnPath,
                         netlab::RootAndNobodyOnBothFamilies(), netlab::RowAndFamilyName());

}  // namespace
}  // namespace netsim
