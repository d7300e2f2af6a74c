// The simulated path answers real ICMP and ICMPv6 sockets of both kinds as routers and a
// destination would, after the delays it was given, and logs every probe.

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "netsim/path_responder.h"
#include "netsim/simulated_path.h"
#include "netsim_tests/echo_on_path.h"

namespace netsim {
namespace {

using platform::IcmpSocketChoice;
using platform::IpStatus;
using std::chrono::milliseconds;

// A silent hop is only waited out for this long, to keep the test short.
constexpr milliseconds kSilentWait{300};
constexpr milliseconds kSlack{150};

class EchoThroughPath
    : public ::testing::TestWithParam<std::tuple<IcmpSocketChoice, platform::AddressFamily>> {
 protected:
  void SetUp() override {
    if (const auto why = WhyNoSimulatedPaths()) GTEST_SKIP() << *why;
  }
};

TEST_P(EchoThroughPath, EachTtlGetsItsNodesAnswerAfterItsDelay) {
  const auto& [choice, family] = GetParam();
  const bool ipv6 = family == platform::AddressFamily::Ipv6;
  auto opened = StartPathWithHandle({"5,20,silent", "40", {}, {}, family}, choice);
  ASSERT_TRUE(std::holds_alternative<PathWithHandle>(opened)) << std::get<std::string>(opened);
  const auto& [path, handle] = std::get<PathWithHandle>(opened);

  struct Hop {
    std::uint8_t ttl;
    std::uint32_t count;
    platform::IpAddress from;
    IpStatus status;
    milliseconds delay;
  };
  const Hop hops[] = {
      {1, 1, SimulatedPath::Router(1, family), IpStatus::TtlExpiredTransit, milliseconds{5}},
      {2, 1, SimulatedPath::Router(2, family), IpStatus::TtlExpiredTransit, milliseconds{20}},
      {3, 0, {}, IpStatus::Success, kSilentWait},
      {4, 1, SimulatedPath::Destination(family), IpStatus::Success, milliseconds{40}},
      {30, 1, SimulatedPath::Destination(family), IpStatus::Success, milliseconds{40}},
  };
  for (const auto& hop : hops) {
    SCOPED_TRACE("TTL " + std::to_string(hop.ttl));
    const auto result = Echo(*handle, SimulatedPath::Destination(family), hop.ttl,
                             hop.count == 0 ? kSilentWait : kTimeout);
    ASSERT_EQ(result.count, hop.count);
    if (hop.count == 0) continue;
    EXPECT_EQ(AddressText(result.from), AddressText(hop.from));
    EXPECT_EQ(result.reply.Status, static_cast<std::uint32_t>(hop.status));
    EXPECT_GE(result.reply.RoundTripTime, hop.delay.count());
    EXPECT_LT(result.reply.RoundTripTime, (hop.delay + kSlack).count());
    if (hop.status == IpStatus::Success) {
      EXPECT_EQ(EchoedAfterBalance(result.reply), PayloadAfterBalance());
    }
  }

  // Each request as it came off the wire: type of service 0, no flags (Don't Fragment
  // included), a plain 20-byte header without options.
  std::vector<long> ttls;
  for (const auto& line : path->ReadLog()) {
    if (line.event != "probe") continue;
    SCOPED_TRACE("probe with TTL " + line.fields.at("ttl"));
    ttls.push_back(line.Number("ttl"));
    EXPECT_EQ(line.fields.at("proto"), ipv6 ? "icmp6" : "icmp");
    EXPECT_EQ(line.fields.at("src"), ipv6 ? "2001:2::1" : "198.18.0.1");
    EXPECT_EQ(line.fields.at("dst"), ipv6 ? "2001:2:0:2::1" : "198.19.0.1");
    EXPECT_EQ(line.fields.at("tos"), "0");
    EXPECT_EQ(line.fields.at("flags"), "0");
    EXPECT_EQ(line.fields.at("hlen"), ipv6 ? "40" : "20");
  }
  EXPECT_EQ(ttls, (std::vector<long>{1, 2, 3, 4, 30}));
}

// A window's wait may run an event handler that keeps it busy long after the answer came. The
// round trip still ends when the answer arrived (the kernel's receive time), not when the
// socket was read: an answer from the error queue (time exceeded, on a ping socket) and one
// from the data queue (the echo reply).
TEST_P(EchoThroughPath, RoundTripEndsWhenTheAnswerArrivedNotWhenItWasRead) {
  // Four times the slack: a round trip that ran to the read is far past its bound.
  constexpr milliseconds kHandler = 4 * kSlack;
  const auto& [choice, family] = GetParam();
  auto opened = StartPathWithHandle({"40", "60", {}, {}, family}, choice);
  ASSERT_TRUE(std::holds_alternative<PathWithHandle>(opened)) << std::get<std::string>(opened);
  const auto& [path, handle] = std::get<PathWithHandle>(opened);
  const WaitReadable busyWindow = [&](int fd, auto deadline) {
    std::this_thread::sleep_for(kHandler);
    return WaitPlainly(fd, deadline);
  };
  const struct {
    std::uint8_t ttl;
    platform::IpAddress from;
    milliseconds delay;
  } hops[] = {{1, SimulatedPath::Router(1, family), milliseconds{40}},
              {2, SimulatedPath::Destination(family), milliseconds{60}}};
  for (const auto& hop : hops) {
    SCOPED_TRACE("TTL " + std::to_string(hop.ttl));
    const auto result =
        Echo(*handle, SimulatedPath::Destination(family), hop.ttl, kTimeout, busyWindow);
    ASSERT_EQ(result.count, 1u);
    EXPECT_EQ(AddressText(result.from), AddressText(hop.from));
    EXPECT_GE(result.Took(), kHandler) << "read only after the handler";
    EXPECT_GE(result.reply.RoundTripTime, hop.delay.count());
    EXPECT_LT(result.reply.RoundTripTime, (hop.delay + kSlack).count());
    std::cout << SocketName(choice) << " " << FamilyName(family) << " TTL " << int(hop.ttl) << ": path "
              << hop.delay.count() << " ms, read after " << result.Took().count()
              << " ms, round trip " << result.reply.RoundTripTime << " ms\n";
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothSocketKinds, EchoThroughPath,
    ::testing::Combine(::testing::Values(IcmpSocketChoice::PingOnly, IcmpSocketChoice::RawOnly),
                       ::testing::Values(platform::AddressFamily::Ipv4,
                                         platform::AddressFamily::Ipv6)),
    [](const auto& row) {
      return std::string(SocketName(std::get<0>(row.param))) + "_" +
             FamilyName(std::get<1>(row.param));
    });

}  // namespace
}  // namespace netsim
