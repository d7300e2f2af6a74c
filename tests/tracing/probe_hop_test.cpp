#include "tracing/probe_hop.h"

#include <gtest/gtest.h>

#include <mutex>

#include "support/fake_services.h"
#include "support/run_loop.h"
#include "toolkit/memory_toolkit.h"
#include "toolkit/poll_reactor.h"
#include "tracing/trace_limits.h"

namespace {

using toolkit::Control;

using platform::IpAddress;

// Reverse lookups run on the resolver pool's threads: what they record is behind a lock.
struct Lookups {
  std::mutex mutex;
  std::vector<IpAddress> addresses;
};

struct ProbeHopTest : ::testing::Test {
  // Starts one probe and runs the loop until it reports.
  std::int16_t Probe(std::uint8_t ttl, std::int32_t payloadSize = 32) {
    auto handle = destination.IsIpv6() ? echo.Icmp6CreateFile() : echo.IcmpCreateFile();
    options.Ttl = ttl;
    std::optional<std::int16_t> result;
    tracing::ProbeHop probe(ui, loop, names, {*handle, destination, payloadSize}, replyText, reply,
                            options, [&result](std::int16_t r) { result = r; });
    const auto start = loop.Now();
    probe.Start();
    EXPECT_FALSE(result) << "the result comes from the loop, not from Start";
    EXPECT_TRUE(fakes::RunUntil(loop, [&result] { return result.has_value(); }));
    waited = loop.Now() - start;
    return result.value_or(-1);
  }

  std::vector<IpAddress> ReverseLookups() {
    const std::lock_guard lock(lookups->mutex);
    return lookups->addresses;
  }

  toolkit::PollReactor loop{toolkit::PollReactor::TimeSource::Virtual};
  toolkit::MemoryToolkit ui;
  fakes::FakeEchoService echo;
  std::shared_ptr<Lookups> lookups = std::make_shared<Lookups>();
  platform::NameService names{
      [](const std::string&, platform::AddressFamily) {
        return platform::AddressLookup::NotFound();
      },
      [lookups = lookups](const IpAddress& address) {
        const std::lock_guard lock(lookups->mutex);
        lookups->addresses.push_back(address);
        return platform::NameLookup::Found("router.example");
      }};
  IpAddress destination = IpAddress::Ipv4(0x0900000a);  // 10.0.0.9
  std::string replyText = "before";
  platform::EchoReply reply{};
  platform::HopOptions options{};
  toolkit::Clock::duration waited{};
};

TEST_F(ProbeHopTest, AnswerSetsReplyTextAndAppendsHopLine) {
  echo.script = {fakes::Step::From("10.0.0.1", platform::IpStatus::TtlExpiredTransit, 15)};
  EXPECT_EQ(Probe(3), tracing::kHopAnswered);
  EXPECT_EQ(replyText, "10.0.0.1");
  EXPECT_EQ(ui.Text(Control::text4), "Hop #\t3\t15 ms\t10.0.0.1\r\n");
  EXPECT_TRUE(ReverseLookups().empty()) << "no reverse lookup while the box is unchecked";

  ASSERT_EQ(echo.probes.size(), 1u);
  const fakes::Probe& sent = echo.probes[0];
  EXPECT_EQ(sent.destination, destination);
  EXPECT_EQ(sent.ttl, 3);
  EXPECT_EQ(sent.payload, std::vector<std::byte>(32, std::byte{'a'}));
  EXPECT_EQ(reply.Address, 0x0100000au);
  EXPECT_EQ(reply.RoundTripTime, 15);
}

TEST_F(ProbeHopTest, NoAnswerChangesNothing) {
  ui.SetText(Control::text4, "kept");
  echo.script = {fakes::Step::Silence()};
  EXPECT_EQ(Probe(1), tracing::kHopSilent);
  EXPECT_EQ(replyText, "before");
  EXPECT_EQ(ui.Text(Control::text4), "kept");
  EXPECT_EQ(waited, tracing::kProbeTimeout) << "silence is the whole timeout";
}

TEST_F(ProbeHopTest, RequestThatCannotBeSentIsToldApartFromSilence) {
  ui.SetText(Control::text4, "kept");
  ui.SetResolveChecked(true);
  echo.script = {fakes::Step::NotSent({"sendto", 101})};
  EXPECT_EQ(Probe(1), tracing::kHopNotSent);
  EXPECT_EQ(replyText, "before");
  EXPECT_EQ(ui.Text(Control::text4), "kept");
  EXPECT_TRUE(ReverseLookups().empty());
}

TEST_F(ProbeHopTest, CheckedBoxLooksUpTheAnsweringNode) {
  ui.SetResolveChecked(true);
  echo.script = {fakes::Step::From("10.0.0.2")};
  EXPECT_EQ(Probe(2), tracing::kHopAnswered);
  ASSERT_EQ(ReverseLookups().size(), 1u);
  EXPECT_EQ(ReverseLookups()[0], IpAddress::Ipv4(0x0200000au));
  EXPECT_EQ(ui.Text(Control::text4), "Hop #\t2\t<10 ms\t10.0.0.2\trouter.example\r\n");
}

TEST_F(ProbeHopTest, Ipv6AnswerIsShownAndLookedUpByItsOwnAddress) {
  destination = *platform::ParseIpAddress("2001:db8::9");
  ui.SetResolveChecked(true);
  echo.script = {fakes::Step::From("2001:db8:0:0:1::1", platform::IpStatus::TtlExpiredTransit, 15)};
  EXPECT_EQ(Probe(4), tracing::kHopAnswered);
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
  EXPECT_EQ(Probe(1, tracing::kMaxPayloadSize), tracing::kHopAnswered);
  EXPECT_EQ(echo.probes[0].payload, std::vector<std::byte>(128, std::byte{'a'}));
}

}  // namespace
