/*
 * Decodes raw-socket input into TransportAnswer records for TCP and UDP probes. For an ICMP error,
 * the decoders walk from the outer IPv4 header (IPv4 only) through the ICMP header and the quoted
 * IP header to the first eight bytes of the probe's transport header, and ReadQuotedTransport
 * copies the ports and key from there. For a TCP answer, DecodeTcp recovers the probe's ports by
 * swapping them and the probe's sequence number from the acknowledgement. Each function checks a
 * length before it reads the bytes that length covers, and returns none on any mismatch.
 */
#include "platform/icmp/transport_answer.h"

#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_extensions.h"
#include "platform/icmp/icmp_message.h"
#include "platform/icmp/icmp_message_type.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/icmp/packet_fields.h"
#include "platform/icmp/transport_probe.h"

namespace platform::transport {

namespace {

using packet::U16;
using packet::U32;
using packet::U8;

// The first 8 bytes of a transport header: all that an IPv4 router must quote, and enough for
// the ports and the sequence number (TCP) or checksum (UDP).
constexpr std::size_t kQuotedTransportSize = 8;
// A TCP header without options; the flags byte (13) and the acknowledgement number (8) both lie
// within it.
constexpr std::size_t kTcpMinHeaderSize = 20;
constexpr std::uint8_t kTcpFlagRst = 0x04;
constexpr std::uint8_t kTcpFlagSyn = 0x02;
constexpr std::uint8_t kTcpFlagAck = 0x10;
// The destination-unreachable code for a closed port differs between the two families.
constexpr std::uint8_t kIpv4PortUnreachable = 3;
constexpr std::uint8_t kIpv6PortUnreachable = 4;
// Where an error's RFC 4884 length of its quote sits, per family.
constexpr std::size_t kIpv4LengthAt = 5;
// The quote-length byte sits at offset 5 in ICMP and at offset 4 in ICMPv6.
constexpr std::size_t kIpv6LengthAt = 4;

std::uint8_t ProtocolNumber(ProbeProtocol protocol) {
  return protocol == ProbeProtocol::Udp ? kProtocolUdp : kProtocolTcp;
}

// The four bytes go into the integer's memory in the order they lie in the packet, so the value
// stays in network order whatever the host's byte order.
IpAddress Ipv4At(std::span<const std::byte> b, std::size_t at) {
  // IpAddress keeps IPv4 in network byte order.
  std::uint32_t value = 0;
  auto* out = reinterpret_cast<std::byte*>(&value);
  for (std::size_t i = 0; i < sizeof value; ++i) out[i] = b[at + i];
  return IpAddress::Ipv4(value);
}

IpAddress Ipv6At(std::span<const std::byte> b, std::size_t at) {
  IpAddress::Ipv6Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = U8(b, at + i);
  return IpAddress::Ipv6(bytes);
}

// Length of a valid IPv4 header at the start of `b`, or none.
std::optional<std::size_t> Ipv4HeaderLength(std::span<const std::byte> b) {
  // The version nibble must be 4. The low nibble gives the header length in 32-bit words.
  if (b.size() < icmp::kMinIpHeaderSize || (U8(b, 0) >> 4) != 4) return std::nullopt;
  // Example: a first byte of 0x45 gives 5 words, which is 20 bytes; 0x4f gives 60 bytes.
  const std::size_t length = static_cast<std::size_t>(U8(b, 0) & 0x0f) * 4;
  // A length below the minimum or beyond the bytes held rejects the header, so later reads stay in
  // bounds.
  if (length < icmp::kMinIpHeaderSize || length > b.size()) return std::nullopt;
  return length;
}

// The ports and key of the quoted transport header `quoted`, which holds at least 8 bytes.
void ReadQuotedTransport(std::span<const std::byte> quoted, ProbeProtocol protocol,
                         TransportAnswer& read) {
  read.protocol = protocol;
  read.sourcePort = U16(quoted, 0);
  read.destinationPort = U16(quoted, 2);
  // For TCP the key is the 32-bit sequence number at offset 4; for UDP it is the 16-bit checksum
  // at offset 6.
  read.probeKey = protocol == ProbeProtocol::Tcp ? U32(quoted, 4) : U16(quoted, 6);
}

bool IsError(std::uint8_t type, AddressFamily family) {
  // Only a type that StatusOfType knows and maps to something other than success counts as an
  // error, so echo replies and unknown types are skipped.
  const auto status = StatusOfType(type, family);
  return status && *status != IpStatus::Success;
}

// A TCP segment `segment` from `from`: a SYN-ACK, or a reset acknowledging a SYN.
std::optional<TransportAnswer> DecodeTcp(std::span<const std::byte> segment,
                                         const IpAddress& from) {
  if (segment.size() < kTcpMinHeaderSize) return std::nullopt;
  const std::uint8_t flags = U8(segment, 13);
  // A SYN-ACK and a reset answering a SYN both carry ACK; a segment without it acknowledges no
  // probe.
  if ((flags & kTcpFlagAck) == 0) return std::nullopt;
  // Exactly one of SYN and RST must be set; a segment with both or with neither is no answer.
  const bool synAck = (flags & (kTcpFlagSyn | kTcpFlagRst)) == kTcpFlagSyn;
  const bool reset = (flags & (kTcpFlagSyn | kTcpFlagRst)) == kTcpFlagRst;
  if (!synAck && !reset) return std::nullopt;
  TransportAnswer read;
  read.protocol = ProbeProtocol::Tcp;
  read.answer.from = from;
  read.answer.target = from;
  // A TCP answer is reported as an echo reply, so it reads as having reached the destination;
  // `port` holds what it said.
  read.answer.type = from.IsIpv6() ? icmp6::kTypeEchoReply : icmp::kTypeEchoReply;
  read.answer.port = synAck ? PortState::Open : PortState::Closed;
  // The answer goes back the other way: its ports are the probe's, swapped.
  read.sourcePort = U16(segment, 2);
  read.destinationPort = U16(segment, 0);
  // The acknowledgement is the probe's sequence number plus one. The unsigned subtraction wraps,
  // so an acknowledgement of 0 gives 0xffffffff.
  read.probeKey = U32(segment, 8) - 1;
  return read;
}

}  // namespace

bool IsPortUnreachable(std::uint8_t type, std::uint8_t code, AddressFamily family) {
  if (family == AddressFamily::Ipv6) {
    return type == icmp6::kTypeDestUnreachable && code == kIpv6PortUnreachable;
  }
  return type == icmp::kTypeDestUnreachable && code == kIpv4PortUnreachable;
}

std::optional<TransportAnswer> DecodeIpv4Error(std::span<const std::byte> datagram,
                                               ProbeProtocol protocol) {
  const auto ipLength = Ipv4HeaderLength(datagram);
  // The protocol byte at offset 9 of the outer IPv4 header must say ICMP.
  if (!ipLength || U8(datagram, 9) != icmp::kProtocolIcmp) return std::nullopt;
  const auto message = datagram.subspan(*ipLength);
  // A message whose checksum over all its bytes does not come to zero is corrupt, and is dropped.
  if (message.size() < icmp::kHeaderSize || icmp::Checksum(message) != 0) return std::nullopt;
  const std::uint8_t type = U8(message, 0);
  if (!IsError(type, AddressFamily::Ipv4)) return std::nullopt;
  const auto quote = message.subspan(icmp::kHeaderSize);
  const auto quotedIpLength = Ipv4HeaderLength(quote);
  // The quoted header must carry the probe's own protocol, so an error about some other kind of
  // packet is ignored.
  if (!quotedIpLength || U8(quote, 9) != ProtocolNumber(protocol)) return std::nullopt;
  const auto quoted = quote.subspan(*quotedIpLength);
  if (quoted.size() < kQuotedTransportSize) return std::nullopt;
  TransportAnswer read;
  ReadQuotedTransport(quoted, protocol, read);
  // Offsets 12 and 16 of an IPv4 header hold its source and destination. The outer source is the
  // node that answered; the quoted source and destination are the probe's.
  read.source = Ipv4At(quote, 12);
  read.answer.from = Ipv4At(datagram, 12);
  read.answer.target = Ipv4At(quote, 16);
  read.answer.type = type;
  read.answer.code = U8(message, 1);
  // The quote-length byte, multiplied by its family's unit, tells ExtensionsAfterQuote where the
  // extensions begin.
  read.answer.extensions =
      icmp::ExtensionsAfterQuote(message, U8(message, kIpv4LengthAt) * icmp::kLengthUnitIcmp);
  return read;
}

std::optional<TransportAnswer> DecodeIpv6Error(std::span<const std::byte> message,
                                               const IpAddress& from, ProbeProtocol protocol) {
  // The raw ICMPv6 socket delivers no IPv6 header, and unlike the IPv4 path no checksum is tested
  // here.
  if (message.size() < icmp6::kHeaderSize) return std::nullopt;
  const std::uint8_t type = U8(message, 0);
  if (!IsError(type, AddressFamily::Ipv6)) return std::nullopt;
  const auto quote = message.subspan(icmp6::kHeaderSize);
  // Our probes carry no extension headers: the transport header follows the IPv6 header.
  if (quote.size() < icmp6::kIpv6HeaderSize + kQuotedTransportSize || (U8(quote, 0) >> 4) != 6 ||
      U8(quote, 6) != ProtocolNumber(protocol)) {
    return std::nullopt;
  }
  TransportAnswer read;
  ReadQuotedTransport(quote.subspan(icmp6::kIpv6HeaderSize), protocol, read);
  // Offsets 8 and 24 of the quoted IPv6 header hold its 16-byte source and destination; the length
  // check above covers both.
  read.source = Ipv6At(quote, 8);
  read.answer.from = from;
  read.answer.target = Ipv6At(quote, 24);
  read.answer.type = type;
  read.answer.code = U8(message, 1);
  read.answer.extensions =
      icmp::ExtensionsAfterQuote(message, U8(message, kIpv6LengthAt) * icmp::kLengthUnitIcmpv6);
  return read;
}

std::optional<TransportAnswer> DecodeIpv4Tcp(std::span<const std::byte> datagram) {
  const auto ipLength = Ipv4HeaderLength(datagram);
  // The raw TCP socket hands over the whole IPv4 datagram, so its header is checked, and its
  // protocol byte must say TCP.
  if (!ipLength || U8(datagram, 9) != kProtocolTcp) return std::nullopt;
  auto read = DecodeTcp(datagram.subspan(*ipLength), Ipv4At(datagram, 12));
  // The answer's destination, at offset 16, is the address the probe was sent from.
  if (read) read->source = Ipv4At(datagram, 16);
  return read;
}

std::optional<TransportAnswer> DecodeIpv6Tcp(std::span<const std::byte> segment,
                                             const IpAddress& from) {
  // Only an IPv6 sender belongs on this path. `source` stays none here, because this socket gives
  // no destination address.
  if (!from.IsIpv6()) return std::nullopt;
  return DecodeTcp(segment, from);
}

}  // namespace platform::transport
