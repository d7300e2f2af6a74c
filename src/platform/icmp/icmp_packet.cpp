/*
 * Builds ICMP (IPv4) echo requests and decodes what a raw IPv4 socket or a ping socket delivers
 * into an EchoAnswer. On a raw datagram, IpHeaderLength finds where the ICMP message starts. An
 * echo reply then goes to EchoReplyOf. An error goes to DecodeQuotedRequest, which reads the
 * request it quotes, and then to ExtensionsAfterQuote. Any message whose bytes do not sum to zero
 * is dropped. The IPv4 checksum covers the message alone, so the builders write it themselves.
 */
#include "platform/icmp/icmp_packet.h"

#include <cerrno>

#include "platform/icmp/icmp_extensions.h"
#include "platform/icmp/packet_fields.h"

namespace platform::icmp {

namespace {

using packet::U16;
using packet::U8;

// Where an error's RFC 4884 length of its quote sits.
constexpr std::size_t kLengthAt = 5;

// Reads 4 bytes as they stand, so the value keeps network byte order in memory.
std::uint32_t Raw32(std::span<const std::byte> b, std::size_t at) {
  // Copying byte by byte keeps the address in network order, which IpAddress::Ipv4 takes as it
  // stands.
  std::uint32_t v = 0;
  auto* out = reinterpret_cast<std::byte*>(&v);
  for (std::size_t i = 0; i < 4; ++i) out[i] = b[at + i];
  return v;
}

// Length of a valid IPv4 header at the start of `b`, or nullopt.
std::optional<std::size_t> IpHeaderLength(std::span<const std::byte> b) {
  if (b.size() < kMinIpHeaderSize) return std::nullopt;
  const std::uint8_t versionIhl = U8(b, 0);
  if ((versionIhl >> 4) != 4) return std::nullopt;
  // The IHL counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes. An IHL under 5, or one running past
  // the buffer, is refused.
  const std::size_t length = static_cast<std::size_t>(versionIhl & 0x0f) * 4;
  if (length < kMinIpHeaderSize || length > b.size()) return std::nullopt;
  return length;
}

// The echo request an ICMP error quotes: inner IPv4 header plus the first 8 bytes of ICMP,
// which hold the request's checksum.
std::optional<EchoAnswer> DecodeQuotedRequest(std::span<const std::byte> quote,
                                              std::uint8_t type, std::uint8_t code,
                                              std::uint32_t from) {
  const auto innerIpLength = IpHeaderLength(quote);
  // Byte 9 of the quoted IPv4 header is its protocol; only a quoted ICMP packet can be our
  // request.
  if (!innerIpLength || U8(quote, 9) != kProtocolIcmp) return std::nullopt;
  const auto innerIcmp = quote.subspan(*innerIpLength);
  if (innerIcmp.size() < kHeaderSize || U8(innerIcmp, 0) != kTypeEchoRequest) return std::nullopt;
  EchoAnswer answer;
  answer.from = IpAddress::Ipv4(from);
  // Bytes 16 to 19 of the quoted header are its destination, the host the request was sent to.
  answer.target = IpAddress::Ipv4(Raw32(quote, 16));
  answer.id = U16(innerIcmp, 4);
  answer.sequence = U16(innerIcmp, 6);
  answer.type = type;
  answer.code = code;
  // The quoted request's own checksum, taken as it was sent.
  answer.quotedChecksum = U16(innerIcmp, 2);
  return answer;
}

}  // namespace

std::vector<std::byte> BuildEchoRequest(std::uint16_t id, std::uint16_t seq,
                                        std::span<const std::byte> payload) {
  std::vector<std::byte> packet = EchoMessage(kTypeEchoRequest, id, seq, payload);
  const std::uint16_t sum = Checksum(packet);
  packet[2] = std::byte(sum >> 8);
  packet[3] = std::byte(sum & 0xff);
  return packet;
}

std::vector<std::byte> BuildBalancedEchoRequest(std::uint16_t id, std::uint16_t seq,
                                                std::span<const std::byte> payload,
                                                std::uint16_t flowChecksum) {
  std::vector<std::byte> packet = BuildEchoRequest(id, seq, payload);
  // A payload of 0 or 1 bytes has no room for the balance word, so the plain request stands.
  if (payload.size() < kBalanceSize) return packet;
  // Both words are zeroed so that Checksum gives the unbalanced value BalanceWord expects. The
  // checksum written afterwards over the balanced packet comes out as flowChecksum.
  packet[2] = packet[3] = packet[kBalanceAt] = packet[kBalanceAt + 1] = std::byte{0};
  const std::uint16_t balance = BalanceWord(Checksum(packet), flowChecksum);
  packet[kBalanceAt] = std::byte(balance >> 8);
  packet[kBalanceAt + 1] = std::byte(balance & 0xff);
  const std::uint16_t sum = Checksum(packet);
  packet[2] = std::byte(sum >> 8);
  packet[3] = std::byte(sum & 0xff);
  return packet;
}

std::optional<EchoAnswer> DecodeRawDatagram(std::span<const std::byte> datagram) {
  const auto ipLength = IpHeaderLength(datagram);
  if (!ipLength || U8(datagram, 9) != kProtocolIcmp) return std::nullopt;
  // Bytes 12 to 15 of the outer header are the sender.
  const std::uint32_t from = Raw32(datagram, 12);
  const auto message = datagram.subspan(*ipLength);
  if (message.size() < kHeaderSize || Checksum(message) != 0) return std::nullopt;

  const std::uint8_t type = U8(message, 0);
  if (type == kTypeEchoReply) return EchoReplyOf(message, IpAddress::Ipv4(from));
  if (!StatusOfType(type, AddressFamily::Ipv4)) return std::nullopt;
  auto answer = DecodeQuotedRequest(message.subspan(kHeaderSize), type, U8(message, 1), from);
  // Every error type read here has the RFC 4884 length in its second unused byte.
  if (answer) {
    // The length byte counts 32-bit words: 32 gives a 128-byte quote, the minimum for extensions.
    // A 0 gives none.
    answer->extensions = ExtensionsAfterQuote(message, U8(message, kLengthAt) * kLengthUnitIcmp);
  }
  return answer;
}

std::optional<EchoAnswer> DecodePingReply(std::span<const std::byte> message,
                                          const IpAddress& from) {
  if (message.size() < kHeaderSize || U8(message, 0) != kTypeEchoReply) return std::nullopt;
  if (Checksum(message) != 0) return std::nullopt;
  return EchoReplyOf(message, from);
}

int UnreachableErrno(std::uint8_t code) {
  switch (code) {
    // Network-level codes give ENETUNREACH; host, port and every other code give EHOSTUNREACH.
    case kCodeNetUnreachable:
    case kCodeNetUnknown:
    case kCodeNetProhibited:
    case kCodeNetUnreachableForTos: return ENETUNREACH;
    default: return EHOSTUNREACH;
  }
}

}  // namespace platform::icmp
