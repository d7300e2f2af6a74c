// A trace is one flow: behind a load balancer that splits traffic per flow (the path simulator
// hashes addresses, protocol, type of service or traffic class and flow label, and ICMP type,
// code and checksum, and sends each flow over one of two branches of routers at hops 2 to 7),
// every trace of real sockets of both kinds and both families stays on one branch, and the
// probes the path receives carry the same flow fields. Plain echo requests, whose checksum
// changes with the sequence number, split over both branches on the same path: the balancer
// does split, so the test can fail.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "netlab/command.h"
#include "netlab/runner.h"
#include "netsim/path_responder.h"
#include "netsim/simulated_path.h"
#include "netsim_tests/echo_on_path.h"
#include "platform/icmp/echo_flow.h"
#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/system/unique_fd.h"

namespace netlab {

// Names the socket that ipdns ends up with in parameterised test messages.
void PrintTo(PingGroups who, std::ostream* out) {
  *out << (who == PingGroups::Everyone ? "PingSocket" : "RawSocket");
}

}  // namespace netlab

namespace netsim {
namespace {

using platform::AddressFamily;
using platform::IcmpSocketChoice;
using Clock = std::chrono::steady_clock;

// Eight routers and the destination; hops 2 to 7 sit behind the balancer, hop 8 is shared.
constexpr std::uint8_t kHops = 9;
constexpr std::size_t kFirstBalanced = 2;
constexpr std::size_t kLastBalanced = 7;
PathSpec BalancedPath(AddressFamily family) {
  return {"1*8", "1", {}, {}, family,
          std::to_string(kFirstBalanced) + "-" + std::to_string(kLastBalanced)};
}

constexpr int kTraces = 10;
constexpr int kIpdnsTraces = 4;
// Each plain "trace" sends one request to each balanced hop; with 6 requests a trace stays on
// one branch by chance once in 32, so several of them all doing so would be a broken balancer.
constexpr int kControlTraces = 5;

// The branch whose router at `hop` is `from`, or nothing when neither's is.
std::optional<std::size_t> BranchOf(const platform::IpAddress& from, std::size_t hop,
                                    AddressFamily family) {
  for (std::size_t branch = 0; branch < 2; ++branch) {
    if (from == SimulatedPath::Router(hop, family, branch)) return branch;
  }
  return std::nullopt;
}

// The echo requests the path received between `from` and `to`, as it logged them.
std::vector<LogLine> ProbesBetween(const SimulatedPath& path, Clock::time_point from,
                                   Clock::time_point to) {
  std::vector<LogLine> probes;
  for (auto& line : path.ReadLog()) {
    const auto proto = line.fields.find("proto");
    const bool icmp = proto != line.fields.end() &&
                      (proto->second == "icmp" || proto->second == "icmp6");
    if (line.event == "probe" && icmp && line.at >= from && line.at <= to) {
      probes.push_back(std::move(line));
    }
  }
  return probes;
}

std::string Fields(const LogLine& line, const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) {
    const auto it = line.fields.find(key);
    text += key + "=" + (it == line.fields.end() ? "?" : it->second) + " ";
  }
  return text;
}

// What a load balancer sees of a request, and what must not change within a flow: addresses,
// protocol, type of service or traffic class, flow label, size, ICMP type, code and checksum
// (head), and the identifier.
const std::vector<std::string> kFlowFields = {"src", "dst", "proto", "tos", "label",
                                              "len", "head", "id"};

class OneFlowPerTrace
    : public ::testing::TestWithParam<std::tuple<IcmpSocketChoice, AddressFamily>> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
};

// Repeated traces through the real socket code, each on a socket of its own as a trace has.
TEST_P(OneFlowPerTrace, EveryTraceStaysOnOneBranchWithTheSameFlowFields) {
  const auto& [choice, family] = GetParam();
  auto started = SimulatedPath::Start(BalancedPath(family));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SimulatedPath>>(started))
      << std::get<std::string>(started);
  const auto& path = std::get<std::unique_ptr<SimulatedPath>>(started);
  const auto destination = SimulatedPath::Destination(family);

  int onOneBranch = 0;
  std::map<std::size_t, int> tracesPerBranch;
  for (int trace = 1; trace <= kTraces; ++trace) {
    SCOPED_TRACE("trace " + std::to_string(trace));
    std::unique_ptr<platform::IcmpHandle> handle;
    {
      const auto inside = path->Enter();
      ASSERT_TRUE(inside.ok());
      platform::SystemEchoService service(choice);
      handle = family == AddressFamily::Ipv6 ? service.Icmp6CreateFile()
                                             : service.IcmpCreateFile();
      ASSERT_TRUE(handle) << service.LastError()->Describe();
    }
    const auto start = Clock::now();
    std::set<std::size_t> branches;
    for (std::uint8_t ttl = 1; ttl <= kHops; ++ttl) {
      const auto result = Echo(*handle, destination, ttl, kTimeout);
      ASSERT_EQ(result.count, 1u) << "TTL " << int(ttl);
      if (ttl >= kFirstBalanced && ttl <= kLastBalanced) {
        const auto branch = BranchOf(result.from, ttl, family);
        ASSERT_TRUE(branch) << "TTL " << int(ttl) << " answered by " << AddressText(result.from);
        branches.insert(*branch);
      } else if (ttl < kHops) {
        EXPECT_EQ(AddressText(result.from), AddressText(SimulatedPath::Router(ttl, family)));
      } else {
        EXPECT_EQ(AddressText(result.from), AddressText(destination));
        // Two bytes balance the sequence number; the rest of the payload is as it was.
        EXPECT_EQ(EchoedAfterBalance(result.reply), PayloadAfterBalance());
      }
    }
    const auto end = Clock::now();
    EXPECT_EQ(branches.size(), 1u) << "routers of both branches in one trace";
    if (branches.size() == 1) {
      ++onOneBranch;
      ++tracesPerBranch[*branches.begin()];
    }

    // The capture: the requests as the path read them off its device.
    const auto probes = ProbesBetween(*path, start, end);
    ASSERT_EQ(probes.size(), kHops);
    std::set<std::string> flows;
    std::set<std::string> sequences;
    std::set<std::string> logBranches;
    for (const auto& probe : probes) {
      flows.insert(Fields(probe, kFlowFields));
      sequences.insert(probe.fields.at("seq"));
      if (probe.Number("ttl") >= static_cast<long>(kFirstBalanced)) {
        logBranches.insert(probe.fields.at("branch"));
      }
      const std::string checksum = probe.fields.at("head").substr(4);
      EXPECT_NE(checksum, "0000");
      EXPECT_NE(checksum, "ffff");
      EXPECT_EQ(probe.fields.at("label"), "0") << "a fixed flow label";
    }
    EXPECT_EQ(flows.size(), 1u) << "flows seen: " << ::testing::PrintToString(flows);
    EXPECT_EQ(sequences.size(), probes.size()) << "the sequence number tells the probes apart";
    EXPECT_EQ(logBranches.size(), 1u);
  }
  std::cout << SocketName(choice) << " " << FamilyName(family) << ": " << onOneBranch << " of "
            << kTraces << " traces on one branch (branch 0: " << tracesPerBranch[0]
            << ", branch 1: " << tracesPerBranch[1] << ")\n";
  RecordProperty("traces_on_one_branch", onOneBranch);
}

INSTANTIATE_TEST_SUITE_P(
    BothSocketKinds, OneFlowPerTrace,
    ::testing::Combine(::testing::Values(IcmpSocketChoice::PingOnly, IcmpSocketChoice::RawOnly),
                       ::testing::Values(AddressFamily::Ipv4, AddressFamily::Ipv6)),
    [](const auto& row) {
      return std::string(SocketName(std::get<0>(row.param))) + "_" +
             FamilyName(std::get<1>(row.param));
    });

// The control: echo requests built plainly, whose checksum follows the sequence number, sent
// on a raw socket with everything else as a trace's requests have it (the flow label fixed
// too). They go out over both branches.
class PlainRequests : public ::testing::TestWithParam<AddressFamily> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
};

// Sends a plain echo request with `ttl` from `fd`; false when it could not be sent.
bool SendPlain(int fd, const platform::IpAddress& to, std::uint8_t ttl, std::uint16_t id,
               std::uint16_t seq) {
  const std::vector<std::byte> payload(kTracePayloadSize, std::byte{tracing::kPayloadByte});
  const int hops = ttl;
  if (to.IsIpv6()) {
    const auto request = platform::icmp6::BuildEchoRequest(id, seq, payload);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    std::memcpy(&sa.sin6_addr, to.ipv6().data(), sizeof sa.sin6_addr);
    return ::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops) == 0 &&
           ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                    sizeof sa) >= 0;
  }
  const auto request = platform::icmp::BuildEchoRequest(id, seq, payload);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = to.ipv4();
  return ::setsockopt(fd, IPPROTO_IP, IP_TTL, &hops, sizeof hops) == 0 &&
         ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                  sizeof sa) >= 0;
}

TEST_P(PlainRequests, SplitOverBothBranches) {
  const AddressFamily family = GetParam();
  const bool ipv6 = family == AddressFamily::Ipv6;
  auto started = SimulatedPath::Start(BalancedPath(family));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SimulatedPath>>(started))
      << std::get<std::string>(started);
  const auto& path = std::get<std::unique_ptr<SimulatedPath>>(started);
  platform::UniqueFd fd;
  {
    const auto inside = path->Enter();
    ASSERT_TRUE(inside.ok());
    const int protocol = ipv6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    fd.reset(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_RAW | SOCK_CLOEXEC, protocol));
    ASSERT_TRUE(fd) << std::strerror(errno);
  }
  const int off = 0;
  if (ipv6) {
    ASSERT_EQ(::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_AUTOFLOWLABEL, &off, sizeof off), 0);
  }

  constexpr std::uint16_t kId = 0x4242;
  std::uint16_t seq = 0;
  int split = 0;
  std::set<std::string> branchesOverall;
  for (int trace = 1; trace <= kControlTraces; ++trace) {
    const auto start = Clock::now();
    for (std::size_t ttl = kFirstBalanced; ttl <= kLastBalanced; ++ttl) {
      ASSERT_TRUE(SendPlain(fd.get(), SimulatedPath::Destination(family),
                            static_cast<std::uint8_t>(ttl), kId, ++seq))
          << std::strerror(errno);
    }
    // The path logs each request as it reads it; give it a moment to read the last one.
    std::vector<LogLine> probes;
    for (int wait = 0; wait < 100 && probes.size() < kLastBalanced - kFirstBalanced + 1; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      probes = ProbesBetween(*path, start, Clock::now());
    }
    ASSERT_EQ(probes.size(), kLastBalanced - kFirstBalanced + 1);
    std::set<std::string> branches;
    std::set<std::string> heads;
    for (const auto& probe : probes) {
      branches.insert(probe.fields.at("branch"));
      heads.insert(probe.fields.at("head"));
    }
    EXPECT_EQ(heads.size(), probes.size()) << "each plain request has a checksum of its own";
    branchesOverall.insert(branches.begin(), branches.end());
    if (branches.size() > 1) ++split;
  }
  std::cout << "plain requests " << FamilyName(family) << ": " << split << " of "
            << kControlTraces << " traces split over both branches\n";
  RecordProperty("plain_traces_split", split);
  EXPECT_EQ(branchesOverall, (std::set<std::string>{"0", "1"}));
  EXPECT_GT(split, 0);
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, PlainRequests,
                         netlab::BothFamilies(), netlab::FamilyRowName);

// The balance of an ICMPv6 request depends on the source address the kernel will send it
// from; the flow learns it. On the IPv6 path the client's address is 2001:2::1.
TEST(EchoFlow, BalancesIcmpv6ForTheSourceTheKernelChooses) {
  if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  auto started = SimulatedPath::Start(BalancedPath(AddressFamily::Ipv6));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SimulatedPath>>(started))
      << std::get<std::string>(started);
  const auto& path = std::get<std::unique_ptr<SimulatedPath>>(started);
  const auto inside = path->Enter();
  ASSERT_TRUE(inside.ok());
  const auto destination = SimulatedPath::Destination(AddressFamily::Ipv6);
  const auto client = *platform::ParseIpAddress("2001:2::1");
  const std::vector<std::byte> payload(kTracePayloadSize, std::byte{tracing::kPayloadByte});
  platform::EchoFlow flow;
  for (const std::uint16_t seq : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{1000}}) {
    const auto request = flow.Request(destination, 0x1234, seq, payload);
    EXPECT_EQ(platform::icmp6::Checksum(request, client.ipv6(), destination.ipv6()),
              flow.checksum())
        << "sequence " << seq;
  }
}

// `ipdns trace` as it is built: each trace it prints shows the routers of one branch, and
// otherwise the path as it is.

struct Hop {
  int number;
  std::string address;
};

// The hop lines of a printed trace, and the rest of its lines with the hop lines left out.
std::pair<std::vector<Hop>, std::string> SplitTrace(const std::string& out) {
  std::vector<Hop> hops;
  std::string rest;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("Hop #\t")) {
      rest += line + "\n";
      continue;
    }
    std::istringstream fields(line.substr(6));
    Hop hop;
    std::string time;
    std::getline(fields, time, '\t');
    hop.number = std::atoi(time.c_str());
    std::getline(fields, time, '\t');
    std::getline(fields, hop.address, '\t');
    hops.push_back(hop);
  }
  return {hops, rest};
}

class OneFlowPerIpdnsTrace
    : public ::testing::TestWithParam<std::tuple<netlab::PingGroups, AddressFamily>> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
};

// Root opens a ping socket where ping sockets are open to everyone, else falls back to raw.
TEST_P(OneFlowPerIpdnsTrace, EachPrintedTraceShowsOneBranch) {
  const auto& [pingSockets, family] = GetParam();
  auto started = SimulatedPath::Start(BalancedPath(family));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SimulatedPath>>(started))
      << std::get<std::string>(started);
  const auto& path = std::get<std::unique_ptr<SimulatedPath>>(started);
  ASSERT_TRUE(path->AllowPingSockets(pingSockets));
  const std::string destination = AddressText(SimulatedPath::Destination(family));

  int onOneBranch = 0;
  for (int trace = 1; trace <= kIpdnsTraces; ++trace) {
    SCOPED_TRACE("trace " + std::to_string(trace));
    const auto run = netlab::RunCommand(
        netlab::Command({IPDNS_BINARY, "trace", destination}).In(path->name()));
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    const auto [hops, rest] = SplitTrace(run.out + run.err);
    EXPECT_EQ(rest, "Tracing Route to " + destination + ":\n\n\nTrace Route Complete\n");
    ASSERT_EQ(hops.size(), kHops) << run.out;
    std::set<std::size_t> branches;
    for (std::size_t i = 0; i < hops.size(); ++i) {
      const Hop& hop = hops[i];
      const auto n = static_cast<std::size_t>(hop.number);
      EXPECT_EQ(n, i + 1);
      if (n >= kFirstBalanced && n <= kLastBalanced) {
        const auto branch = BranchOf(*platform::ParseIpAddress(hop.address), n, family);
        ASSERT_TRUE(branch) << "hop " << n << ": " << hop.address;
        branches.insert(*branch);
      } else {
        EXPECT_EQ(hop.address, n < kHops ? AddressText(SimulatedPath::Router(n, family))
                                         : destination);
      }
    }
    EXPECT_EQ(branches.size(), 1u) << run.out;
    onOneBranch += branches.size() == 1 ? 1 : 0;
  }
  std::cout << "ipdns trace, " << ::testing::PrintToString(pingSockets) << " "
            << FamilyName(family) << ": " << onOneBranch << " of " << kIpdnsTraces
            << " traces on one branch\n";
}

INSTANTIATE_TEST_SUITE_P(BothSocketKinds, OneFlowPerIpdnsTrace,
                         ::testing::Combine(::testing::Values(netlab::PingGroups::Everyone,
                                                              netlab::PingGroups::Nobody),
                                            ::testing::Values(AddressFamily::Ipv4,
                                                              AddressFamily::Ipv6)),
                         [](const auto& row) {
                           return ::testing::PrintToString(std::get<0>(row.param)) + "_" +
                                  FamilyName(std::get<1>(row.param));
                         });

}  // namespace
}  // namespace netsim
