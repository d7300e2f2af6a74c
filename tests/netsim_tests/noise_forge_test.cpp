// Each kind of noise is what it claims to be: seen as a raw ICMP or ICMPv6 socket would see it
// (after the kernel's own checks), the product's decoder reads exactly the field that was
// changed, or nothing at all, and the book of a prober's requests never takes it, neither for
// the probe nor for the other request in flight beside it.

#include "netsim/noise_forge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "netsim/answer_forge.h"
#include "netsim/path_responder.h"
#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/icmp/request_book.h"
#include "tracing/trace_limits.h"

namespace netsim {
namespace {

namespace icmp = platform::icmp;
namespace icmp6 = platform::icmp6;
using platform::IpStatus;

constexpr std::uint16_t kId = 0xbeef;
constexpr std::uint16_t kSeq = 3;
// The request in flight beside the probe.
constexpr std::uint16_t kOtherSeq = 2;
constexpr std::uint16_t kFlow = 0x3c3c;
constexpr std::size_t kPayload = tracing::kMinPayloadSize;

const IpAddress kClient = Address(198, 18, 0, 1);
const IpAddress kDestination = Address(198, 19, 0, 1);
const IpAddress kRouter = RouterAddress(2);
const IpAddress kClient6 = Address6("2001:2::1");
const IpAddress kDestination6 = Address6("2001:2:0:2::1");
const IpAddress kRouter6 = RouterAddress(2, AddressFamily::Ipv6);
// A node off the path, and a destination no request goes to.
const IpAddress kOffPath = Address(198, 18, 9, 9);
const IpAddress kOtherTarget = Address(198, 19, 0, 0x81);
const IpAddress kOffPath6 = Address6("2001:2:0:9::9");
const IpAddress kOtherTarget6 = Address6("2001:2:0:2::81");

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
  IpStatus answer = IpStatus::Success;
  IpAddress from{};
  IpAddress target{};
  std::uint16_t id = 0;
  std::uint16_t seq = 0;
};

// Who a decoded field names, in the family of a case.
enum class Node { None, Destination, Router, OffPath, OtherTarget };

IpAddress AddressOf(Node node, AddressFamily family) {
  const bool v6 = family == AddressFamily::Ipv6;
  switch (node) {
    case Node::Destination: return v6 ? kDestination6 : kDestination;
    case Node::Router: return v6 ? kRouter6 : kRouter;
    case Node::OffPath: return v6 ? kOffPath6 : kOffPath;
    case Node::OtherTarget: return v6 ? kOtherTarget6 : kOtherTarget;
    case Node::None: break;
  }
  return {};
}

// Every kind of noise in both families: how far a raw socket gets with it, and what the decoder
// reads when it decodes it. The families part only where the kernel's own checks do: it checks
// ICMPv6 checksums and lengths itself, and an IPv6 header has no checksum to break.
struct KindRow {
  NoiseKind kind;
  Seen ipv4;
  std::optional<Seen> ipv6;  // none: the kind has no IPv6 form
  IpStatus answer = IpStatus::Success;
  Node from = Node::None;
  Node target = Node::None;
  std::uint16_t id = 0;
  std::uint16_t seq = 0;
};

using K = IpStatus;
constexpr auto kDecoded = Seen::Decoded;
const KindRow kKindRows[] = {
    {NoiseKind::ForeignId, kDecoded, kDecoded, K::Success, Node::Destination, Node::Destination,
     kId ^ 0x8000, kSeq},
    {NoiseKind::WrongSequence, kDecoded, kDecoded, K::Success, Node::Destination,
     Node::Destination, kId, kSeq ^ 0x8000},
    {NoiseKind::OtherSource, kDecoded, kDecoded, K::Success, Node::OffPath, Node::OffPath, kId,
     kSeq},
    {NoiseKind::QuoteId, kDecoded, kDecoded, K::TtlExpiredTransit, Node::Router,
     Node::Destination, kId ^ 0x8000, kSeq},
    {NoiseKind::QuoteSequence, kDecoded, kDecoded, K::TtlExpiredTransit, Node::Router,
     Node::Destination, kId, kSeq ^ 0x8000},
    {NoiseKind::QuoteTarget, kDecoded, kDecoded, K::TtlExpiredTransit, Node::Router,
     Node::OtherTarget, kId, kSeq},
    {NoiseKind::QuoteUdp, Seen::NotDecoded, Seen::NotDecoded},
    {NoiseKind::Redirect, Seen::NotDecoded, Seen::NotDecoded},
    // The kernel checks ICMPv6 checksums itself, and drops what fails.
    {NoiseKind::BadChecksum, Seen::NotDecoded, Seen::DroppedByKernel},
    {NoiseKind::BadIpChecksum, Seen::DroppedByKernel, std::nullopt},
    {NoiseKind::Truncated, Seen::DroppedByKernel, Seen::DroppedByKernel},
    {NoiseKind::ShortQuote, Seen::NotDecoded, Seen::NotDecoded},
    {NoiseKind::LengthLie, Seen::NotDecoded, Seen::DroppedByKernel},
    {NoiseKind::Oversized, kDecoded, kDecoded, K::Success, Node::Destination, Node::Destination,
     kId, kSeq ^ 0x8000},
    {NoiseKind::Jumbo, kDecoded, kDecoded, K::Success, Node::Destination, Node::Destination, kId,
     kSeq ^ 0x8000},
    {NoiseKind::Junk, Seen::NotDecoded, Seen::DroppedByKernel},
    {NoiseKind::EarlierRun, kDecoded, kDecoded, K::Success, Node::Destination, Node::Destination,
     kId, kSeq},
    {NoiseKind::OtherSequence, kDecoded, kDecoded, K::Success, Node::Destination,
     Node::Destination, kId, kOtherSeq},
    {NoiseKind::OtherData, kDecoded, kDecoded, K::Success, Node::Destination, Node::Destination,
     kId, kSeq},
};

// The cases of `family`: every kind that has a form in it, its nodes' addresses of the family.
std::vector<Case> CasesOf(AddressFamily family) {
  std::vector<Case> cases;
  for (const KindRow& row : kKindRows) {
    const auto seen = family == AddressFamily::Ipv6 ? row.ipv6 : std::optional(row.ipv4);
    if (!seen) continue;
    cases.push_back({row.kind, *seen, row.answer, AddressOf(row.from, family),
                     AddressOf(row.target, family), row.id, row.seq});
  }
  return cases;
}

// A request of a trace's flow to `destination` with `seq`, as the path sees it.
std::vector<std::byte> Request(const IpAddress& destination, std::uint16_t seq) {
  const std::vector<std::byte> payload(kPayload, std::byte{tracing::kPayloadByte});
  if (!destination.IsIpv6()) {
    return BuildIp(kClient, destination, 2, kProtocolIcmp,
                   icmp::BuildBalancedEchoRequest(kId, seq, payload, kFlow));
  }
  auto datagram = BuildIp(kClient6, destination, 2, kProtocolIcmpv6,
                          icmp6::BuildBalancedEchoRequest(kId, seq, payload, kClient6.ipv6(),
                                                          destination.ipv6(), kFlow));
  SealTransport(datagram);
  return datagram;
}

// A prober's book with the probe's request and the other one in flight.
platform::RequestBook BookWith(const Probe& probe, const Probe& other) {
  platform::RequestBook book(kId);
  for (const Probe* request : {&probe, &other}) {
    book.Add(request->destination, request->transport, platform::RequestBook::Clock::now(),
             platform::RequestBook::WallClock::now());
  }
  return book;
}

// The one datagram of `kind`.
std::vector<std::byte> One(NoiseKind kind, const NoiseSource& source) {
  auto datagrams = BuildNoise(kind, source);
  EXPECT_EQ(datagrams.size(), 1u);
  return datagrams.empty() ? std::vector<std::byte>{} : datagrams.front();
}

class NoiseForge : public ::testing::Test {
 protected:
  void SetUp() override {
    probeBytes_ = Request(kDestination, kSeq);
    probe_ = *ReadProbe(probeBytes_);
    otherBytes_ = Request(kDestination, kOtherSeq);
    other_ = *ReadProbe(otherBytes_);
    timeExceeded_ = BuildIcmpError(kRouter, kIcmpTimeExceeded, kCodeTtlExceeded, probe_, 63);
  }

  [[nodiscard]] NoiseSource Source() const {
    return {probe_, kRouter, timeExceeded_, std::span(&other_, 1)};
  }

  std::vector<std::byte> probeBytes_;
  Probe probe_;
  std::vector<std::byte> otherBytes_;
  Probe other_;
  std::vector<std::byte> timeExceeded_;
};

TEST_F(NoiseForge, EachKindDiffersFromTheTrueAnswerWhereItSays) {
  const auto book = BookWith(probe_, other_);
  const auto genuine = icmp::DecodeRawDatagram(timeExceeded_);
  ASSERT_TRUE(genuine && book.Find(*genuine)) << "the true answer must match";

  const auto cases = CasesOf(AddressFamily::Ipv4);
  ASSERT_EQ(std::size(cases), AllNoiseKinds().size()) << "a kind without a case";

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(NoiseName(c.kind)));
    const auto datagram = One(c.kind, Source());
    ASSERT_GE(datagram.size(), kIpv4HeaderSize);
    EXPECT_TRUE(std::equal(datagram.begin() + 16, datagram.begin() + 20, probeBytes_.begin() + 12))
        << "noise goes to the probe's source";

    const auto view = KernelView(datagram);
    ASSERT_EQ(!view, c.seen == Seen::DroppedByKernel);
    if (!view) continue;
    const auto answer = icmp::DecodeRawDatagram(*view);
    ASSERT_EQ(answer.has_value(), c.seen == Seen::Decoded);
    if (!answer) continue;
    EXPECT_EQ(answer->status(), c.answer);
    EXPECT_EQ(AddressText(answer->from), AddressText(c.from));
    EXPECT_EQ(AddressText(answer->target), AddressText(c.target));
    EXPECT_EQ(answer->id, c.id);
    EXPECT_EQ(answer->sequence, c.seq);
    EXPECT_FALSE(book.Find(*answer));
  }
}

TEST_F(NoiseForge, BigKindsHaveTheirSizesAndShortOnesEndBeforeTheSequence) {
  EXPECT_EQ(One(NoiseKind::Oversized, Source()).size(), kOversizedDatagram);
  EXPECT_EQ(One(NoiseKind::Jumbo, Source()).size(), kJumboDatagram);

  const auto lie = KernelView(One(NoiseKind::LengthLie, Source()));
  ASSERT_TRUE(lie);
  EXPECT_EQ(lie->size(), kIpv4HeaderSize + 6);
  // The quote is cut after the identifier: it still names the probe, but not which request.
  const auto shortQuote = One(NoiseKind::ShortQuote, Source());
  ASSERT_EQ(shortQuote.size(), kIpv4HeaderSize + kIcmpHeaderSize + kIpv4HeaderSize + 6);
  EXPECT_EQ(ReadU16(shortQuote, shortQuote.size() - 2), kId);
}

// The kinds about the other requests in flight name each of them, and none while the probe is
// alone.
TEST_F(NoiseForge, KindsAboutOtherRequestsNameEachInFlight) {
  const auto thirdBytes = Request(kDestination, kSeq + 1);
  const Probe others[] = {other_, *ReadProbe(thirdBytes)};
  for (const NoiseKind kind : AllNoiseKinds()) {
    SCOPED_TRACE(std::string(NoiseName(kind)));
    const bool aboutOthers = NeedsOthersInFlight(kind);
    EXPECT_EQ(BuildNoise(kind, {probe_, kRouter, timeExceeded_}).empty(), aboutOthers);
    EXPECT_EQ(BuildNoise(kind, {probe_, kRouter, timeExceeded_, others}).size(),
              aboutOthers ? 2u : 1u);
  }
  const auto named = BuildNoise(NoiseKind::OtherSequence, {probe_, kRouter, timeExceeded_, others});
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(ReadU16(named[0], kIpv4HeaderSize + 6), kOtherSeq);
  EXPECT_EQ(ReadU16(named[1], kIpv4HeaderSize + 6), kSeq + 1);
}

// What a raw ICMPv6 socket is given of `datagram`: nothing when the kernel drops it (a payload
// length beyond the bytes, another next header, a checksum that does not check out), else the
// ICMPv6 message alone and its sender.
struct Icmp6View {
  std::vector<std::byte> message;
  IpAddress from;
};
std::optional<Icmp6View> KernelView6(const std::vector<std::byte>& datagram) {
  const auto read = ReadProbe(datagram);
  if (!read || !read->source.IsIpv6() || read->protocol != kProtocolIcmpv6) return std::nullopt;
  if (Ipv6Checksum(read->source, read->destination, read->protocol, read->transport) != 0) {
    return std::nullopt;
  }
  return Icmp6View{{read->transport.begin(), read->transport.end()}, read->source};
}

TEST(NoiseForge6, EachKindDiffersFromTheTrueAnswerWhereItSays) {
  const auto probeBytes = Request(kDestination6, kSeq);
  const Probe probe = *ReadProbe(probeBytes);
  const auto otherBytes = Request(kDestination6, kOtherSeq);
  const Probe other = *ReadProbe(otherBytes);
  const auto timeExceeded = BuildIcmpError(kRouter6, kIcmp6TimeExceeded, 0, probe, 63);
  const NoiseSource source{probe, kRouter6, timeExceeded, std::span(&other, 1)};
  const auto book = BookWith(probe, other);
  const auto genuineView = KernelView6(timeExceeded);
  ASSERT_TRUE(genuineView);
  const auto genuine = icmp6::DecodeRawMessage(genuineView->message, genuineView->from);
  ASSERT_TRUE(genuine && book.Find(*genuine)) << "the true answer must match";

  const auto cases = CasesOf(AddressFamily::Ipv6);
  ASSERT_EQ(std::size(cases) + 1, AllNoiseKinds().size()) << "a kind without a case";
  EXPECT_FALSE(HasForm(NoiseKind::BadIpChecksum, AddressFamily::Ipv6));
  EXPECT_TRUE(BuildNoise(NoiseKind::BadIpChecksum, source).empty());

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(NoiseName(c.kind)));
    const auto datagram = One(c.kind, source);
    ASSERT_GE(datagram.size(), kIpv6HeaderSize);
    EXPECT_EQ(AddressText(ReadAddress(datagram, 24, AddressFamily::Ipv6)), AddressText(kClient6))
        << "noise goes to the probe's source";

    const auto view = KernelView6(datagram);
    ASSERT_EQ(!view, c.seen == Seen::DroppedByKernel);
    if (!view) continue;
    const auto answer = icmp6::DecodeRawMessage(view->message, view->from);
    ASSERT_EQ(answer.has_value(), c.seen == Seen::Decoded);
    if (!answer) continue;
    EXPECT_EQ(answer->status(), c.answer);
    EXPECT_EQ(AddressText(answer->from), AddressText(c.from));
    EXPECT_EQ(AddressText(answer->target), AddressText(c.target));
    EXPECT_EQ(answer->id, c.id);
    EXPECT_EQ(answer->sequence, c.seq);
    EXPECT_FALSE(book.Find(*answer));
  }
}

}  // namespace
}  // namespace netsim

