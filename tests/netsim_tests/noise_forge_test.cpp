// Each kind of noise is what it claims to be: seen as a raw ICMP socket would see it (after the
// kernel's own header checks), the product's decoder reads exactly the field that was changed,
// or nothing at all, and never an answer to the probe.

#include "netsim/noise_forge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "netsim/answer_forge.h"
#include "netsim/path_responder.h"
#include "platform/icmp_packet.h"
#include "tracing/trace_limits.h"

namespace netsim {
namespace {

namespace icmp = platform::icmp;

constexpr std::uint16_t kId = 0xbeef;
constexpr std::uint16_t kSeq = 3;
constexpr std::size_t kPayload = tracing::kMinPayloadSize;

const std::uint32_t kClient = Address(198, 18, 0, 1);
const std::uint32_t kDestination = Address(198, 19, 0, 1);
const std::uint32_t kRouter = RouterAddress(2);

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
  std::uint32_t from = 0;
  std::uint32_t target = 0;
  std::uint16_t id = 0;
  std::uint16_t seq = 0;
};

class NoiseForge : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::byte> payload(kPayload, std::byte{tracing::kPayloadByte});
    probeBytes_ = BuildIpv4(kClient, kDestination, 2, kProtocolIcmp,
                            icmp::BuildEchoRequest(kId, kSeq, payload));
    probe_ = *ReadProbe(probeBytes_);
    timeExceeded_ = BuildIcmpError(kRouter, kIcmpTimeExceeded, kCodeTtlExceeded, probe_, 63);
  }

  std::vector<std::byte> probeBytes_;
  Probe probe_;
  std::vector<std::byte> timeExceeded_;
};

TEST_F(NoiseForge, EachKindDiffersFromTheTrueAnswerWhereItSays) {
  const icmp::ProbeKey key{kId, kSeq, kDestination};
  const auto genuine = icmp::DecodeRawDatagram(timeExceeded_);
  ASSERT_TRUE(genuine && icmp::Matches(*genuine, key)) << "the true answer must match";

  using K = icmp::AnswerKind;
  const std::uint32_t offPath = Address(198, 18, 9, 9);
  const std::uint32_t otherTarget = Address(198, 19, 0, 0x81);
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
    EXPECT_EQ(AddressText(answer->from), AddressText(c.from));
    EXPECT_EQ(AddressText(answer->target), AddressText(c.target));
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

}  // namespace
}  // namespace netsim
