// Each kind of noise is what it claims to be: seen as a raw ICMP or ICMPv6 socket would see it
// (after the kernel's own checks), the product's decoder reads exactly the field that was
// changed, or nothing at all, and never an answer to the probe.

#include "netsim/noise_forge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "netsim/answer_forge.h"
#include "netsim/path_responder.h"
#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_packet.h"
#include "tracing/trace_limits.h"

namespace netsim {
namespace {

namespace icmp = platform::icmp;
namespace icmp6 = platform::icmp6;

constexpr std::uint16_t kId = 0xbeef;
constexpr std::uint16_t kSeq = 3;
constexpr std::size_t kPayload = tracing::kMinPayloadSize;

const IpAddress kClient = Address(198, 18, 0, 1);
const IpAddress kDestination = Address(198, 19, 0, 1);
const IpAddress kRouter = RouterAddress(2);
const IpAddress kClient6 = Address6("2001:2::1");
const IpAddress kDestination6 = Address6("2001:2:0:2::1");
const IpAddress kRouter6 = RouterAddress(2, AddressFamily::Ipv6);

// What a raw socket is given of `datagram`: nothing when the kernel drops it for a bad header
// checksum or a total length beyond the bytes, else the bytes up to the total length.
std::optional<std::vector<std::byte>> KernelView(std::vector<std::byte> datagram) {
  const std::size_t headerLength = (std::to_integer<std::size_t>(datagram[0]) & 0x0f) * 4;
  const std::size_t totalLength = ReadU16(datagram, 2);
  if (InternetChecksum(std::span(datagram).first(headerLength)) != 0) return std::nullopt;
  if (totalLength > datagram.size() || totalLength < headerLength) return std::nullopt;
  datagram.resize(totalLength);
  return datagram;
}

enum class Seen { DroppedByKernel, NotDecoded, Decoded };

struct Case {
  NoiseKind kind;
  Seen seen;
  // What the decoder reads when it decodes: kind, sender, target, identifier, sequence.
  icmp::AnswerKind answer = icmp::AnswerKind::EchoReply;
  IpAddress from{};
  IpAddress target{};
  std::uint16_t id = 0;
  std::uint16_t seq = 0;
};

class NoiseForge : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::byte> payload(kPayload, std::byte{tracing::kPayloadByte});
    probeBytes_ = BuildIp(kClient, kDestination, 2, kProtocolIcmp,
                          icmp::BuildEchoRequest(kId, kSeq, payload));
    probe_ = *ReadProbe(probeBytes_);
    timeExceeded_ = BuildIcmpError(kRouter, kIcmpTimeExceeded, kCodeTtlExceeded, probe_, 63);
  }

  std::vector<std::byte> probeBytes_;
  Probe probe_;
  std::vector<std::byte> timeExceeded_;
};

TEST_F(NoiseForge, EachKindDiffersFromTheTrueAnswerWhereItSays) {
  const icmp::ProbeKey key{kId, kSeq, kDestination.ipv4()};
  const auto genuine = icmp::DecodeRawDatagram(timeExceeded_);
  ASSERT_TRUE(genuine && icmp::Matches(*genuine, key)) << "the true answer must match";

  using K = icmp::AnswerKind;
  const IpAddress offPath = Address(198, 18, 9, 9);
  const IpAddress otherTarget = Address(198, 19, 0, 0x81);
  const Case cases[] = {
      {NoiseKind::ForeignId, Seen::Decoded, K::EchoReply, kDestination, kDestination,
       kId ^ 0x8000, kSeq},
      {NoiseKind::WrongSequence, Seen::Decoded, K::EchoReply, kDestination, kDestination, kId,
       kSeq ^ 0x8000},
      {NoiseKind::OtherSource, Seen::Decoded, K::EchoReply, offPath, offPath, kId, kSeq},
      {NoiseKind::QuoteId, Seen::Decoded, K::TimeExceeded, kRouter, kDestination, kId ^ 0x8000,
       kSeq},
      {NoiseKind::QuoteSequence, Seen::Decoded, K::TimeExceeded, kRouter, kDestination, kId,
       kSeq ^ 0x8000},
      {NoiseKind::QuoteTarget, Seen::Decoded, K::TimeExceeded, kRouter, otherTarget, kId, kSeq},
      {NoiseKind::QuoteUdp, Seen::NotDecoded},
      {NoiseKind::Redirect, Seen::NotDecoded},
      {NoiseKind::BadChecksum, Seen::NotDecoded},
      {NoiseKind::BadIpChecksum, Seen::DroppedByKernel},
      {NoiseKind::Truncated, Seen::DroppedByKernel},
      {NoiseKind::ShortQuote, Seen::NotDecoded},
      {NoiseKind::LengthLie, Seen::NotDecoded},
      {NoiseKind::Oversized, Seen::Decoded, K::EchoReply, kDestination, kDestination, kId,
       kSeq ^ 0x8000},
      {NoiseKind::Jumbo, Seen::Decoded, K::EchoReply, kDestination, kDestination, kId,
       kSeq ^ 0x8000},
      {NoiseKind::Junk, Seen::NotDecoded},
  };
  ASSERT_EQ(std::size(cases), AllNoiseKinds().size()) << "a kind without a case";

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(NoiseName(c.kind)));
    const auto datagram = BuildNoise(c.kind, {probe_, kRouter, timeExceeded_});
    ASSERT_GE(datagram.size(), kIpv4HeaderSize);
    EXPECT_TRUE(std::equal(datagram.begin() + 16, datagram.begin() + 20, probeBytes_.begin() + 12))
        << "noise goes to the probe's source";

    const auto view = KernelView(datagram);
    ASSERT_EQ(!view, c.seen == Seen::DroppedByKernel);
    if (!view) continue;
    const auto answer = icmp::DecodeRawDatagram(*view);
    ASSERT_EQ(answer.has_value(), c.seen == Seen::Decoded);
    if (!answer) continue;
    EXPECT_EQ(answer->kind, c.answer);
    EXPECT_EQ(AddressText(IpAddress::Ipv4(answer->from)), AddressText(c.from));
    EXPECT_EQ(AddressText(IpAddress::Ipv4(answer->target)), AddressText(c.target));
    EXPECT_EQ(answer->id, c.id);
    EXPECT_EQ(answer->seq, c.seq);
    EXPECT_FALSE(icmp::Matches(*answer, key));
  }
}

TEST_F(NoiseForge, BigKindsHaveTheirSizesAndShortOnesEndBeforeTheSequence) {
  EXPECT_EQ(BuildNoise(NoiseKind::Oversized, {probe_, kRouter, timeExceeded_}).size(),
            kOversizedDatagram);
  EXPECT_EQ(BuildNoise(NoiseKind::Jumbo, {probe_, kRouter, timeExceeded_}).size(),
            kJumboDatagram);

  const auto lie = KernelView(BuildNoise(NoiseKind::LengthLie, {probe_, kRouter, timeExceeded_}));
  ASSERT_TRUE(lie);
  EXPECT_EQ(lie->size(), kIpv4HeaderSize + 6);
  // The quote is cut after the identifier: it still names the probe, but not which request.
  const auto shortQuote = BuildNoise(NoiseKind::ShortQuote, {probe_, kRouter, timeExceeded_});
  ASSERT_EQ(shortQuote.size(), kIpv4HeaderSize + kIcmpHeaderSize + kIpv4HeaderSize + 6);
  EXPECT_EQ(ReadU16(shortQuote, shortQuote.size() - 2), kId);
}

// What a raw ICMPv6 socket is given of `datagram`: nothing when the kernel drops it (a payload
// length beyond the bytes, another next header, a checksum that does not check out), else the
// ICMPv6 message alone and its sender.
struct Icmp6View {
  std::vector<std::byte> message;
  icmp6::Address from;
};
std::optional<Icmp6View> KernelView6(const std::vector<std::byte>& datagram) {
  const auto read = ReadProbe(datagram);
  if (!read || !read->source.IsIpv6() || read->protocol != kProtocolIcmpv6) return std::nullopt;
  if (Ipv6Checksum(read->source, read->destination, read->protocol, read->transport) != 0) {
    return std::nullopt;
  }
  return Icmp6View{{read->transport.begin(), read->transport.end()}, read->source.ipv6()};
}

TEST(NoiseForge6, EachKindDiffersFromTheTrueAnswerWhereItSays) {
  const std::vector<std::byte> payload(kPayload, std::byte{tracing::kPayloadByte});
  auto probeBytes = BuildIp(kClient6, kDestination6, 2, kProtocolIcmpv6,
                            icmp6::BuildEchoRequest(kId, kSeq, payload));
  SealTransport(probeBytes);
  const Probe probe = *ReadProbe(probeBytes);
  const auto timeExceeded = BuildIcmpError(kRouter6, kIcmp6TimeExceeded, 0, probe, 63);
  const icmp6::ProbeKey key{kId, kSeq, kDestination6.ipv6()};
  const auto genuineView = KernelView6(timeExceeded);
  ASSERT_TRUE(genuineView);
  const auto genuine = icmp6::DecodeRawMessage(genuineView->message, genuineView->from);
  ASSERT_TRUE(genuine && icmp6::Matches(*genuine, key)) << "the true answer must match";

  using K = icmp::AnswerKind;
  const IpAddress offPath = Address6("2001:2:0:9::9");
  const IpAddress otherTarget = Address6("2001:2:0:2::81");
  const Case cases[] = {
      {NoiseKind::ForeignId, Seen::Decoded, K::EchoReply, kDestination6, kDestination6,
       kId ^ 0x8000, kSeq},
      {NoiseKind::WrongSequence, Seen::Decoded, K::EchoReply, kDestination6, kDestination6, kId,
       kSeq ^ 0x8000},
      {NoiseKind::OtherSource, Seen::Decoded, K::EchoReply, offPath, offPath, kId, kSeq},
      {NoiseKind::QuoteId, Seen::Decoded, K::TimeExceeded, kRouter6, kDestination6, kId ^ 0x8000,
       kSeq},
      {NoiseKind::QuoteSequence, Seen::Decoded, K::TimeExceeded, kRouter6, kDestination6, kId,
       kSeq ^ 0x8000},
      {NoiseKind::QuoteTarget, Seen::Decoded, K::TimeExceeded, kRouter6, otherTarget, kId, kSeq},
      {NoiseKind::QuoteUdp, Seen::NotDecoded},
      {NoiseKind::Redirect, Seen::NotDecoded},
      // The kernel checks ICMPv6 checksums itself, and drops what fails.
      {NoiseKind::BadChecksum, Seen::DroppedByKernel},
      {NoiseKind::Truncated, Seen::DroppedByKernel},
      {NoiseKind::ShortQuote, Seen::NotDecoded},
      {NoiseKind::LengthLie, Seen::DroppedByKernel},
      {NoiseKind::Oversized, Seen::Decoded, K::EchoReply, kDestination6, kDestination6, kId,
       kSeq ^ 0x8000},
      {NoiseKind::Jumbo, Seen::Decoded, K::EchoReply, kDestination6, kDestination6, kId,
       kSeq ^ 0x8000},
      {NoiseKind::Junk, Seen::DroppedByKernel},
  };
  ASSERT_EQ(std::size(cases) + 1, AllNoiseKinds().size()) << "a kind without a case";
  EXPECT_FALSE(HasForm(NoiseKind::BadIpChecksum, AddressFamily::Ipv6));
  EXPECT_TRUE(BuildNoise(NoiseKind::BadIpChecksum, {probe, kRouter6, timeExceeded}).empty());

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(NoiseName(c.kind)));
    const auto datagram = BuildNoise(c.kind, {probe, kRouter6, timeExceeded});
    ASSERT_GE(datagram.size(), kIpv6HeaderSize);
    EXPECT_EQ(AddressText(ReadAddress(datagram, 24, AddressFamily::Ipv6)), AddressText(kClient6))
        << "noise goes to the probe's source";

    const auto view = KernelView6(datagram);
    ASSERT_EQ(!view, c.seen == Seen::DroppedByKernel);
    if (!view) continue;
    const auto answer = icmp6::DecodeRawMessage(view->message, view->from);
    ASSERT_EQ(answer.has_value(), c.seen == Seen::Decoded);
    if (!answer) continue;
    EXPECT_EQ(answer->kind, c.answer);
    EXPECT_EQ(AddressText(IpAddress::Ipv6(answer->from)), AddressText(c.from));
    EXPECT_EQ(AddressText(IpAddress::Ipv6(answer->target)), AddressText(c.target));
    EXPECT_EQ(answer->id, c.id);
    EXPECT_EQ(answer->seq, c.seq);
    EXPECT_FALSE(icmp6::Matches(*answer, key));
  }
}

}  // namespace
}  // namespace netsim
