#include "tracing/probe_hop.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_services.h"
#include "support/loop_names.h"
#include "support/probe_once.h"
#include "toolkit/memory_toolkit.h"
#include "toolkit/poll_reactor.h"
#include "tracing/trace_limits.h"

namespace {

using namespace std::chrono_literals;
using platform::IpAddress;
using toolkit::Control;

// The addresses whose names were asked, in order; the names answer on the test's loop.
struct Lookups {
  std::vector<IpAddress> addresses;
};

// One hop on a loop whose clock jumps to its timers, its answers read from the handle and
// handed over by sequence, as the trace does.
struct ProbeHopTest : ::testing::Test {
  ProbeHopTest() { echo.loop = &loop; }

  // Probes `ttl` until the hop settles; its result.
  std::optional<tracing::HopResult> Probe(std::uint8_t ttl, std::int32_t payloadSize = 32) {
    auto handle = destination.IsIpv6() ? echo.Icmp6CreateFile() : echo.IcmpCreateFile();
    const auto probed =
        fakes::ProbeOnce(ui, loop, names, *handle, destination, payloadSize, ttl);
    waited = probed.took;
    replyText = probed.replyText;
    reply = probed.reply;
    return probed.result;
  }

  std::vector<IpAddress> ReverseLookups() { return lookups->addresses; }

  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  toolkit::MemoryToolkit ui;
  fakes::FakeEchoService echo;
  std::shared_ptr<Lookups> lookups = std::make_shared<Lookups>();
  platform::NameService names = fakes::LoopNames::Service(std::make_shared<fakes::LoopNames>(
      [](const std::string&, platform::AddressFamily) {
        return platform::AddressLookup::NotFound();
      },
      [lookups = lookups](const IpAddress& address) {
        lookups->addresses.push_back(address);
        return platform::NameLookup::Found("router.example");
      }));
  IpAddress destination = IpAddress::Ipv4(0x0900000a);  // 10.0.0.9
  std::string replyText;
  platform::EchoReply reply{};
  toolkit::Clock::duration waited{};
};

TEST_F(ProbeHopTest, AnswerSetsReplyTextAndItsLine) {
  echo.script = {fakes::Step::From("10.0.0.1", platform::IpStatus::TtlExpiredTransit, 15)};
  EXPECT_EQ(Probe(3), tracing::HopResult::Answered);
  EXPECT_EQ(replyText, "10.0.0.1");
  EXPECT_EQ(ui.Text(Control::text4), "Hop #\t3\t15 ms\t10.0.0.1\r\n");
  EXPECT_TRUE(ReverseLookups().empty()) << "no reverse lookup while the box is unchecked";

  ASSERT_EQ(echo.probes.size(), 1u) << "no second attempt for an answered hop";
  const fakes::Probe& sent = echo.probes[0];
  EXPECT_EQ(sent.destination, destination);
  EXPECT_EQ(sent.ttl, 3);
  EXPECT_EQ(sent.payload, std::vector<std::byte>(32, std::byte{'a'}));
  EXPECT_EQ(reply.Address, 0x0100000au);
  EXPECT_EQ(reply.RoundTripTime, 15);
}

// A silent hop gets a second request a second after the first, while the first still waits,
// and is silent once both have waited their whole timeout.
TEST_F(ProbeHopTest, SilenceIsBothAttemptsWaitingTheirWholeTimeout) {
  echo.script = {fakes::Step::Silence(), fakes::Step::Silence()};
  EXPECT_EQ(Probe(1), tracing::HopResult::Silent);
  EXPECT_EQ(ui.Text(Control::text4), "Hop #\t1\t*\tRequest timed out.\r\n");
  EXPECT_EQ(echo.probes.size(), 2u);
  EXPECT_EQ(waited, tracing::kRetryAfter + tracing::kProbeTimeout);
}

// Whichever request is answered within its own timeout names the hop, with its own round trip:
// a router that answers the first request after two seconds, when the second has gone too.
TEST_F(ProbeHopTest, AnAnswerToTheFirstRequestCountsAfterTheSecondHasGone) {
  echo.script = {fakes::Step::From("10.0.0.1", platform::IpStatus::TtlExpiredTransit, 2000)
                     .After(2000ms),
                 fakes::Step::Silence()};
  EXPECT_EQ(Probe(2), tracing::HopResult::Answered);
  EXPECT_EQ(echo.probes.size(), 2u);
  EXPECT_EQ(waited, 2000ms);
  EXPECT_EQ(ui.Text(Control::text4), "Hop #\t2\t*\t10.0.0.1\r\n");
}

TEST_F(ProbeHopTest, RequestThatCannotBeSentIsToldApartFromSilence) {
  ui.SetResolveChecked(true);
  echo.script = {fakes::Step::NotSent({"sendto", 101})};
  EXPECT_EQ(Probe(1), tracing::HopResult::NotSent);
  EXPECT_EQ(replyText, "");
  EXPECT_TRUE(ReverseLookups().empty());
  EXPECT_EQ(echo.probes.size(), 1u);
}

TEST_F(ProbeHopTest, CheckedBoxLooksUpTheAnsweringNode) {
  ui.SetResolveChecked(true);
  echo.script = {fakes::Step::From("10.0.0.2")};
  EXPECT_EQ(Probe(2), tracing::HopResult::Answered);
  ASSERT_EQ(ReverseLookups().size(), 1u);
  EXPECT_EQ(ReverseLookups()[0], IpAddress::Ipv4(0x0200000au));
  EXPECT_EQ(ui.Text(Control::text4), "Hop #\t2\t<10 ms\t10.0.0.2\trouter.example\r\n");
}

TEST_F(ProbeHopTest, Ipv6AnswerIsShownAndLookedUpByItsOwnAddress) {
  destination = *platform::ParseIpAddress("2001:db8::9");
  ui.SetResolveChecked(true);
  echo.script = {fakes::Step::From("2001:db8:0:0:1::1", platform::IpStatus::TtlExpiredTransit, 15)};
  EXPECT_EQ(Probe(4), tracing::HopResult::Answered);
  EXPECT_EQ(replyText, "2001:db8::1:0:0:1");
  EXPECT_EQ(ui.Text(Control::text4), "Hop #\t4\t15 ms\t2001:db8::1:0:0:1\trouter.example\r\n");
  ASSERT_EQ(ReverseLookups().size(), 1u);
  EXPECT_EQ(ReverseLookups()[0], *platform::ParseIpAddress("2001:db8::1:0:0:1"));
  ASSERT_EQ(echo.probes.size(), 1u);
  EXPECT_EQ(echo.probes[0].destination, destination);
  EXPECT_EQ(echo.probes[0].ttl, 4);
}

TEST_F(ProbeHopTest, LargestPayloadIsSentWhole) {
  echo.script = {fakes::Step::From("10.0.0.9", platform::IpStatus::Success)};
  EXPECT_EQ(Probe(1, tracing::kMaxPayloadSize), tracing::HopResult::Answered);
  EXPECT_EQ(echo.probes[0].payload, std::vector<std::byte>(128, std::byte{'a'}));
}

}  // namespace
