#include "platform/icmp/icmp6_packet.h"

#include <cerrno>

#include "platform/icmp/icmp_extensions.h"
#include "platform/icmp/packet_fields.h"

namespace platform::icmp6 {

namespace {

// Where the fields sit in an IPv6 header.
constexpr std::size_t kVersionAt = 0;
constexpr std::size_t kNextHeaderAt = 6;
constexpr std::size_t kDestinationAt = 24;
constexpr std::size_t kPayloadLengthAt = 4;
constexpr std::size_t kSourceAt = 8;
constexpr std::uint8_t kVersion6 = 6;
// Source, destination, the upper-layer length in 32 bits, three zero bytes and the next header
// (RFC 8200, 8.1).
constexpr std::size_t kPseudoHeaderSize = 40;

using packet::U16;
using packet::U8;

// Where an error's RFC 4884 length of its quote sits.
constexpr std::size_t kLengthAt = 4;

Address AddressAt(std::span<const std::byte> b, std::size_t at) {
  Address address{};
  for (std::size_t i = 0; i < address.size(); ++i) address[i] = U8(b, at + i);
  return address;
}

std::vector<std::byte> PseudoHeader(const Address& source, const Address& destination,
                                    std::uint32_t length) {
  std::vector<std::byte> pseudo(kPseudoHeaderSize, std::byte{0});
  for (std::size_t i = 0; i < source.size(); ++i) {
    pseudo[i] = std::byte{source[i]};
    pseudo[16 + i] = std::byte{destination[i]};
  }
  for (std::size_t i = 0; i < 4; ++i) pseudo[32 + i] = std::byte(length >> (24 - 8 * i));
  pseudo[39] = std::byte{kNextHeaderIcmpv6};
  return pseudo;
}

std::optional<EchoAnswer> EchoReplyFrom(std::span<const std::byte> message,
                                        const IpAddress& from) {
  if (message.size() < kHeaderSize || U8(message, 0) != kTypeEchoReply) return std::nullopt;
  return EchoReplyOf(message, from);
}

// The checksum of a message of `length` bytes from `source` to `destination` over the message
// alone, from the `checksum` it carries: the checksum is the complement of the ones'-complement
// sum of pseudo-header and message, so the pseudo-header's part comes off again.
std::uint16_t WithoutPseudoHeader(std::uint16_t checksum, const Address& source,
                                  const Address& destination, std::uint32_t length) {
  const std::uint16_t messageSum =
      icmp::OnesComplementAdd(static_cast<std::uint16_t>(~checksum),
                              icmp::Checksum(PseudoHeader(source, destination, length)));
  return static_cast<std::uint16_t>(~messageSum);
}

// The echo request an ICMPv6 error quotes: its IPv6 header, then at least the 8 bytes of its
// ICMPv6 header. Our requests carry no extension headers, so the quoted next header must be
// ICMPv6 itself.
std::optional<EchoAnswer> DecodeQuotedRequest(std::span<const std::byte> quote,
                                              std::uint8_t type, std::uint8_t code,
                                              const IpAddress& from) {
  if (quote.size() < kIpv6HeaderSize + kHeaderSize) return std::nullopt;
  if ((U8(quote, kVersionAt) >> 4) != kVersion6 ||
      U8(quote, kNextHeaderAt) != kNextHeaderIcmpv6) {
    return std::nullopt;
  }
  const auto request = quote.subspan(kIpv6HeaderSize);
  if (U8(request, 0) != kTypeEchoRequest) return std::nullopt;
  const Address destination = AddressAt(quote, kDestinationAt);
  EchoAnswer answer;
  answer.from = from;
  answer.target = IpAddress::Ipv6(destination);
  answer.id = U16(request, 4);
  answer.sequence = U16(request, 6);
  answer.type = type;
  answer.code = code;
  answer.quotedChecksum = WithoutPseudoHeader(U16(request, 2), AddressAt(quote, kSourceAt),
                                              destination, U16(quote, kPayloadLengthAt));
  return answer;
}

}  // namespace

std::vector<std::byte> BuildEchoRequest(std::uint16_t id, std::uint16_t seq,
                                        std::span<const std::byte> payload) {
  return icmp::EchoMessage(kTypeEchoRequest, id, seq, payload);
}

std::uint16_t Checksum(std::span<const std::byte> message, const Address& source,
                       const Address& destination) {
  std::vector<std::byte> summed =
      PseudoHeader(source, destination, static_cast<std::uint32_t>(message.size()));
  summed.insert(summed.end(), message.begin(), message.end());
  summed[kPseudoHeaderSize + 2] = summed[kPseudoHeaderSize + 3] = std::byte{0};
  return icmp::Checksum(summed);
}

std::vector<std::byte> BuildBalancedEchoRequest(std::uint16_t id, std::uint16_t seq,
                                                std::span<const std::byte> payload,
                                                const Address& source, const Address& destination,
                                                std::uint16_t flowChecksum) {
  std::vector<std::byte> packet = BuildEchoRequest(id, seq, payload);
  if (payload.size() < icmp::kBalanceSize) return packet;
  packet[icmp::kBalanceAt] = packet[icmp::kBalanceAt + 1] = std::byte{0};
  const std::uint16_t balance =
      icmp::BalanceWord(Checksum(packet, source, destination), flowChecksum);
  packet[icmp::kBalanceAt] = std::byte(balance >> 8);
  packet[icmp::kBalanceAt + 1] = std::byte(balance & 0xff);
  return packet;
}

std::optional<EchoAnswer> DecodeRawMessage(std::span<const std::byte> message,
                                           const IpAddress& from) {
  if (message.size() < kHeaderSize) return std::nullopt;
  const std::uint8_t type = U8(message, 0);
  if (type == kTypeEchoReply) return EchoReplyFrom(message, from);
  if (!StatusOfType(type, AddressFamily::Ipv6)) return std::nullopt;
  auto answer = DecodeQuotedRequest(message.subspan(kHeaderSize), type, U8(message, 1), from);
  // Unreachable and time exceeded have the RFC 4884 length in their first unused byte; a
  // parameter problem's pointer fills that place.
  if (answer && type != kTypeParameterProblem) {
    answer->extensions =
        icmp::ExtensionsAfterQuote(message, U8(message, kLengthAt) * icmp::kLengthUnitIcmpv6);
  }
  return answer;
}

std::optional<EchoAnswer> DecodePingReply(std::span<const std::byte> message,
                                          const IpAddress& from) {
  return EchoReplyFrom(message, from);
}

int UnreachableErrno(std::uint8_t code) {
  return code == kCodeNoRoute ? ENETUNREACH : EHOSTUNREACH;
}

}  // namespace platform::icmp6
