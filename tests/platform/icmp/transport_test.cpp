#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_message.h"
#include "platform/icmp/icmp_message_type.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/icmp/transport_answer.h"
#include "platform/icmp/transport_probe.h"

namespace {

using namespace platform::transport;
using platform::AddressFamily;
using platform::IpAddress;
using platform::PortState;
using platform::ProbeProtocol;
using Bytes = std::vector<std::byte>;

constexpr std::uint16_t kSourcePort = 40000;
constexpr std::uint16_t kPort = 80;
constexpr std::uint32_t kSequence = 0x89abcdef;
constexpr std::uint16_t kUdpKey = 0x1234;

IpAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return *platform::ParseIpAddress(std::to_string(a) + "." + std::to_string(b) + "." +
                                   std::to_string(c) + "." + std::to_string(d));
}

IpAddress V6(const std::string& text) { return *platform::ParseIpAddress(text); }

const IpAddress kUs4 = V4(10, 0, 0, 1);
const IpAddress kTarget4 = V4(10, 0, 9, 9);
const IpAddress kRouter4 = V4(10, 0, 5, 1);
const IpAddress kUs6 = V6("2001:db8::2");
const IpAddress kTarget6 = V6("2001:db8::99");
const IpAddress kRouter6 = V6("2001:db8::11");

Bytes Payload(std::size_t size) { return Bytes(size, std::byte{'a'}); }

std::uint16_t Read16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(b[at]) << 8) |
                                    std::to_integer<unsigned>(b[at + 1]));
}

void Append(Bytes& out, const IpAddress& address) {
  if (address.IsIpv6()) {
    for (const auto byte : address.ipv6()) out.push_back(std::byte{byte});
    return;
  }
  const std::uint32_t value = address.ipv4();
  const auto* bytes = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), bytes, bytes + 4);
}

// An IPv4 header of `protocol` from `from` to `to` (with `optionWords` words of options), then
// `body`.
Bytes Ip4(const IpAddress& from, const IpAddress& to, std::uint8_t protocol, const Bytes& body,
          std::size_t optionWords = 0) {
  Bytes b{std::byte(0x45 + optionWords), std::byte{0}, std::byte{0}, std::byte{0},
          std::byte{0},      std::byte{0}, std::byte{0}, std::byte{0},
          std::byte{64},     std::byte{protocol}, std::byte{0}, std::byte{0}};
  Append(b, from);
  Append(b, to);
  b.resize(b.size() + optionWords * 4, std::byte{1});
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes Ip6(const IpAddress& from, const IpAddress& to, std::uint8_t nextHeader, const Bytes& body) {
  Bytes b{std::byte{0x60}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte(body.size() >> 8),
          std::byte(body.size() & 0xff), std::byte{nextHeader}, std::byte{64}};
  Append(b, from);
  Append(b, to);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// An ICMP error of `type` and `code` quoting `quote`, its checksum right.
Bytes IcmpError(std::uint8_t type, std::uint8_t code, const Bytes& quote) {
  Bytes b(platform::icmp::kHeaderSize, std::byte{0});
  b[0] = std::byte{type};
  b[1] = std::byte{code};
  b.insert(b.end(), quote.begin(), quote.end());
  const std::uint16_t sum = platform::icmp::Checksum(b);
  b[2] = std::byte(sum >> 8);
  b[3] = std::byte(sum & 0xff);
  return b;
}

Bytes Syn(const IpAddress& from, const IpAddress& to) {
  return BuildTcpSyn(from, to, kSourcePort, kPort, kSequence);
}

Bytes UdpProbe(const IpAddress& from, const IpAddress& to) {
  return BuildUdpProbe(from, to, kSourcePort, 53, Payload(32), kUdpKey);
}

// A TCP segment from the destination's port to ours with `flags`, acknowledging `ack`.
Bytes Answer(std::uint8_t flags, std::uint32_t ack) {
  Bytes b(20, std::byte{0});
  b[0] = std::byte(kPort >> 8);
  b[1] = std::byte(kPort & 0xff);
  b[2] = std::byte(kSourcePort >> 8);
  b[3] = std::byte(kSourcePort & 0xff);
  for (int i = 0; i < 4; ++i) b[8 + i] = std::byte((ack >> (24 - 8 * i)) & 0xff);
  b[12] = std::byte{0x50};
  b[13] = std::byte{flags};
  return b;
}

constexpr std::uint8_t kSynAck = 0x12;
constexpr std::uint8_t kRstAck = 0x14;
constexpr std::uint8_t kRst = 0x04;
constexpr std::uint8_t kSyn = 0x02;
constexpr std::uint8_t kAck = 0x10;

TEST(TransportProbe, TcpSynCarriesItsSequenceAndAChecksumThatHolds) {
  for (const auto& [from, to] : {std::pair{kUs4, kTarget4}, std::pair{kUs6, kTarget6}}) {
    SCOPED_TRACE(from.IsIpv6() ? "IPv6" : "IPv4");
    const Bytes syn = Syn(from, to);
    ASSERT_EQ(syn.size(), kTcpSynSize);
    EXPECT_EQ(Read16(syn, 0), kSourcePort);
    EXPECT_EQ(Read16(syn, 2), kPort);
    EXPECT_EQ((std::uint32_t{Read16(syn, 4)} << 16) | Read16(syn, 6), kSequence);
    EXPECT_EQ(std::to_integer<int>(syn[13]), kSyn);
    EXPECT_EQ(SegmentChecksum(from, to, kProtocolTcp, syn), 0);
    // The checksum covers the addresses: the same SYN to another host does not hold.
    EXPECT_NE(SegmentChecksum(from, kRouter4.IsIpv6() == from.IsIpv6() ? kRouter4 : kRouter6,
                              kProtocolTcp, syn),
              0);
  }
}

TEST(TransportProbe, UdpProbeHasTheChecksumAskedForWhateverItsPayload) {
  struct Case {
    const char* name;
    std::size_t payload;
    std::uint16_t checksum;
  };
  const Case cases[] = {{"usual payload", 32, 0x1234},  {"lowest key", 32, 0x0001},
                        {"highest key", 32, 0xfffe},    {"odd payload", 33, 0x8000},
                        {"no payload", 0, 0x4242},      {"one byte", 1, 0x0101}};
  for (const auto& c : cases) {
    for (const auto& [from, to] : {std::pair{kUs4, kTarget4}, std::pair{kUs6, kTarget6}}) {
      SCOPED_TRACE(std::string(c.name) + (from.IsIpv6() ? " IPv6" : " IPv4"));
      const Bytes udp = BuildUdpProbe(from, to, kSourcePort, 53, Payload(c.payload), c.checksum);
      ASSERT_EQ(udp.size(), kUdpHeaderSize + std::max<std::size_t>(c.payload, 2));
      EXPECT_EQ(Read16(udp, 0), kSourcePort);
      EXPECT_EQ(Read16(udp, 2), 53);
      EXPECT_EQ(Read16(udp, 4), udp.size());
      EXPECT_EQ(Read16(udp, 6), c.checksum);
      EXPECT_EQ(SegmentChecksum(from, to, kProtocolUdp, udp), 0);
      // The payload beyond the balance word goes out as given.
      for (std::size_t i = kUdpBalanceAt + 2; i < udp.size(); ++i) {
        EXPECT_EQ(udp[i], std::byte{'a'});
      }
    }
  }
}

TEST(TransportProbe, UdpProbesOfOneFlowDifferOnlyInChecksumAndBalance) {
  const Bytes first = BuildUdpProbe(kUs4, kTarget4, kSourcePort, 53, Payload(32), 0x1000);
  const Bytes second = BuildUdpProbe(kUs4, kTarget4, kSourcePort, 53, Payload(32), 0x1001);
  // Ports and length, the bytes a balancer hashes, are alike.
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 6, second.begin()));
  EXPECT_NE(Read16(first, 6), Read16(second, 6));
}

struct ErrorCase {
  const char* name;
  Bytes message;  // as the raw socket delivers it
  ProbeProtocol protocol;
  bool decodes;
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  std::uint32_t key = 0;
};

std::vector<ErrorCase> Ipv4ErrorCases() {
  using namespace platform::icmp;
  const Bytes synQuote = Ip4(kUs4, kTarget4, kProtocolTcp, Syn(kUs4, kTarget4));
  const Bytes udpQuote = Ip4(kUs4, kTarget4, kProtocolUdp, UdpProbe(kUs4, kTarget4));
  Bytes shortQuote = synQuote;
  shortQuote.resize(20 + 7);
  Bytes badChecksum = Ip4(kRouter4, kUs4, kProtocolIcmp, IcmpError(kTypeTimeExceeded, 0, synQuote));
  badChecksum.back() ^= std::byte{0xff};
  return {
      {"time exceeded quoting a SYN", Ip4(kRouter4, kUs4, kProtocolIcmp,
                                          IcmpError(kTypeTimeExceeded, 0, synQuote)),
       ProbeProtocol::Tcp, true, kTypeTimeExceeded, 0, kSequence},
      {"port unreachable quoting a UDP probe",
       Ip4(kTarget4, kUs4, kProtocolIcmp, IcmpError(kTypeDestUnreachable, 3, udpQuote)),
       ProbeProtocol::Udp, true, kTypeDestUnreachable, 3, kUdpKey},
      {"quote with IP options", Ip4(kRouter4, kUs4, kProtocolIcmp,
                                    IcmpError(kTypeTimeExceeded, 0,
                                              Ip4(kUs4, kTarget4, kProtocolTcp,
                                                  Syn(kUs4, kTarget4), 1))),
       ProbeProtocol::Tcp, true, kTypeTimeExceeded, 0, kSequence},
      {"quote of seven transport bytes",
       Ip4(kRouter4, kUs4, kProtocolIcmp, IcmpError(kTypeTimeExceeded, 0, shortQuote)),
       ProbeProtocol::Tcp, false},
      {"quote of another protocol", Ip4(kRouter4, kUs4, kProtocolIcmp,
                                        IcmpError(kTypeTimeExceeded, 0, udpQuote)),
       ProbeProtocol::Tcp, false},
      {"wrong ICMP checksum", badChecksum, ProbeProtocol::Tcp, false},
      {"echo reply", Ip4(kTarget4, kUs4, kProtocolIcmp, IcmpError(kTypeEchoReply, 0, synQuote)),
       ProbeProtocol::Tcp, false},
      {"not ICMP", Ip4(kRouter4, kUs4, kProtocolTcp, IcmpError(kTypeTimeExceeded, 0, synQuote)),
       ProbeProtocol::Tcp, false},
      {"header only", Ip4(kRouter4, kUs4, kProtocolIcmp, {}), ProbeProtocol::Tcp, false},
  };
}

TEST(TransportAnswer, Ipv4ErrorsQuotingAProbe) {
  for (const auto& c : Ipv4ErrorCases()) {
    SCOPED_TRACE(c.name);
    const auto read = DecodeIpv4Error(c.message, c.protocol);
    ASSERT_EQ(read.has_value(), c.decodes);
    if (!read) continue;
    EXPECT_EQ(read->answer.type, c.type);
    EXPECT_EQ(read->answer.code, c.code);
    EXPECT_EQ(read->answer.target, kTarget4);
    EXPECT_EQ(read->source, kUs4);
    EXPECT_EQ(read->sourcePort, kSourcePort);
    EXPECT_EQ(read->probeKey, c.key);
    EXPECT_FALSE(read->answer.port) << "the socket, not the decoder, says a port is closed";
  }
}

TEST(TransportAnswer, Ipv6ErrorsQuotingAProbe) {
  using namespace platform::icmp6;
  const Bytes synQuote = Ip6(kUs6, kTarget6, kProtocolTcp, Syn(kUs6, kTarget6));
  const Bytes udpQuote = Ip6(kUs6, kTarget6, kProtocolUdp, UdpProbe(kUs6, kTarget6));
  Bytes shortQuote = synQuote;
  shortQuote.resize(kIpv6HeaderSize + 7);
  // ICMPv6 checksums are the kernel's to check: these carry none.
  const ErrorCase cases[] = {
      {"time exceeded quoting a SYN", IcmpError(kTypeTimeExceeded, 0, synQuote),
       ProbeProtocol::Tcp, true, kTypeTimeExceeded, 0, kSequence},
      {"port unreachable quoting a UDP probe", IcmpError(kTypeDestUnreachable, 4, udpQuote),
       ProbeProtocol::Udp, true, kTypeDestUnreachable, 4, kUdpKey},
      {"quote of seven transport bytes", IcmpError(kTypeTimeExceeded, 0, shortQuote),
       ProbeProtocol::Tcp, false},
      {"quote of another protocol", IcmpError(kTypeTimeExceeded, 0, udpQuote), ProbeProtocol::Tcp,
       false},
      {"echo reply", IcmpError(kTypeEchoReply, 0, synQuote), ProbeProtocol::Tcp, false},
      {"header only", IcmpError(kTypeTimeExceeded, 0, {}), ProbeProtocol::Tcp, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = DecodeIpv6Error(c.message, kRouter6, c.protocol);
    ASSERT_EQ(read.has_value(), c.decodes);
    if (!read) continue;
    EXPECT_EQ(read->answer.from, kRouter6);
    EXPECT_EQ(read->answer.type, c.type);
    EXPECT_EQ(read->answer.code, c.code);
    EXPECT_EQ(read->answer.target, kTarget6);
    EXPECT_EQ(read->source, kUs6);
    EXPECT_EQ(read->sourcePort, kSourcePort);
    EXPECT_EQ(read->probeKey, c.key);
  }
}

TEST(TransportAnswer, TcpAnswersOfTheDestination) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::optional<PortState> port;  // none: no answer
  };
  const Case cases[] = {
      {"SYN-ACK: open", kSynAck, PortState::Open},
      {"reset acknowledging the SYN: closed", kRstAck, PortState::Closed},
      {"reset without acknowledgement", kRst, std::nullopt},
      {"a SYN, as our own probe shows on the raw socket", kSyn, std::nullopt},
      {"a plain ACK", kAck, std::nullopt},
      {"SYN and RST at once", kSyn | kRst | kAck, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes segment = Answer(c.flags, kSequence + 1);
    const auto v4 = DecodeIpv4Tcp(Ip4(kTarget4, kUs4, kProtocolTcp, segment));
    const auto v6 = DecodeIpv6Tcp(segment, kTarget6);
    ASSERT_EQ(v4.has_value(), c.port.has_value());
    ASSERT_EQ(v6.has_value(), c.port.has_value());
    if (!c.port) continue;
    EXPECT_EQ(v4->answer.port, c.port);
    EXPECT_EQ(v4->answer.from, kTarget4);
    EXPECT_EQ(v4->answer.target, kTarget4);
    EXPECT_EQ(v4->source, kUs4);
    EXPECT_EQ(v4->sourcePort, kSourcePort);
    EXPECT_EQ(v4->destinationPort, kPort);
    EXPECT_EQ(v4->probeKey, kSequence);
    EXPECT_EQ(v6->answer.port, c.port);
    EXPECT_FALSE(v6->source);
    EXPECT_EQ(v6->probeKey, kSequence);
    EXPECT_EQ(v4->answer.status(), platform::IpStatus::Success);
  }
}

TEST(TransportAnswer, TruncatedTcpAnswersAreNone) {
  Bytes segment = Answer(kSynAck, kSequence + 1);
  segment.resize(19);
  EXPECT_FALSE(DecodeIpv4Tcp(Ip4(kTarget4, kUs4, kProtocolTcp, segment)));
  EXPECT_FALSE(DecodeIpv6Tcp(segment, kTarget6));
  EXPECT_FALSE(DecodeIpv4Tcp(Bytes(19, std::byte{0x45})));
  // An IPv4 sender on the IPv6 decoder is no answer.
  EXPECT_FALSE(DecodeIpv6Tcp(Answer(kSynAck, 1), kTarget4));
}

TEST(TransportAnswer, PortUnreachableByFamily) {
  using platform::icmp::kTypeDestUnreachable;
  EXPECT_TRUE(IsPortUnreachable(kTypeDestUnreachable, 3, AddressFamily::Ipv4));
  EXPECT_FALSE(IsPortUnreachable(kTypeDestUnreachable, 1, AddressFamily::Ipv4));
  EXPECT_FALSE(IsPortUnreachable(platform::icmp::kTypeTimeExceeded, 3, AddressFamily::Ipv4));
  EXPECT_TRUE(IsPortUnreachable(platform::icmp6::kTypeDestUnreachable, 4, AddressFamily::Ipv6));
  EXPECT_FALSE(IsPortUnreachable(platform::icmp6::kTypeDestUnreachable, 3, AddressFamily::Ipv6));
}

}  // namespace
