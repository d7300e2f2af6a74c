#include "platform/icmp/icmp6_packet.h"

#include <algorithm>
#include <cerrno>

namespace platform::icmp6 {

namespace {

// Where the fields sit in an IPv6 header.
constexpr std::size_t kVersionAt = 0;
constexpr std::size_t kNextHeaderAt = 6;
constexpr std::size_t kDestinationAt = 24;
constexpr std::uint8_t kVersion6 = 6;

std::uint8_t U8(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]);
}

std::uint16_t U16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>((U8(b, at) << 8) | U8(b, at + 1));
}

Address AddressAt(std::span<const std::byte> b, std::size_t at) {
  Address address{};
  for (std::size_t i = 0; i < address.size(); ++i) address[i] = U8(b, at + i);
  return address;
}

std::optional<AnswerKind> ErrorKind(std::uint8_t type) {
  switch (type) {
    case kTypeTimeExceeded: return AnswerKind::TimeExceeded;
    case kTypeDestUnreachable: return AnswerKind::Unreachable;
    case kTypeParameterProblem: return AnswerKind::ParameterProblem;
    default: return std::nullopt;
  }
}

std::optional<Answer> EchoReplyFrom(std::span<const std::byte> message, const Address& from) {
  if (message.size() < kHeaderSize || U8(message, 0) != kTypeEchoReply) return std::nullopt;
  return Answer{AnswerKind::EchoReply, from, from, U16(message, 4), U16(message, 6),
                message.subspan(kHeaderSize)};
}

// The echo request an ICMPv6 error quotes: its IPv6 header, then at least the 8 bytes of its
// ICMPv6 header. Our requests carry no extension headers, so the quoted next header must be
// ICMPv6 itself.
std::optional<Answer> DecodeQuotedRequest(std::span<const std::byte> quote, AnswerKind kind,
                                          const Address& from, std::uint8_t code) {
  if (quote.size() < kIpv6HeaderSize + kHeaderSize) return std::nullopt;
  if ((U8(quote, kVersionAt) >> 4) != kVersion6 ||
      U8(quote, kNextHeaderAt) != kNextHeaderIcmpv6) {
    return std::nullopt;
  }
  const auto request = quote.subspan(kIpv6HeaderSize);
  if (U8(request, 0) != kTypeEchoRequest) return std::nullopt;
  return Answer{kind,           from, AddressAt(quote, kDestinationAt), U16(request, 4),
                U16(request, 6), {},   code};
}

}  // namespace

bool Matches(const Answer& answer, const ProbeKey& key) {
  return answer.id == key.id && answer.seq == key.seq && answer.target == key.destination;
}

std::vector<std::byte> BuildEchoRequest(std::uint16_t id, std::uint16_t seq,
                                        std::span<const std::byte> payload) {
  // The IPv4 layout with the ICMPv6 type; the IPv4 checksum would be wrong here, so it goes.
  std::vector<std::byte> packet = icmp::BuildEchoRequest(id, seq, payload);
  packet[0] = std::byte{kTypeEchoRequest};
  packet[2] = packet[3] = std::byte{0};
  return packet;
}

std::uint16_t Checksum(std::span<const std::byte> message, const Address& source,
                       const Address& destination) {
  // Pseudo-header: source, destination, the upper-layer length in 32 bits, three zero bytes
  // and the next header (RFC 8200, 8.1).
  constexpr std::size_t kPseudoHeaderSize = 40;
  std::vector<std::byte> summed(kPseudoHeaderSize + message.size(), std::byte{0});
  for (std::size_t i = 0; i < source.size(); ++i) {
    summed[i] = std::byte{source[i]};
    summed[16 + i] = std::byte{destination[i]};
  }
  const auto length = static_cast<std::uint32_t>(message.size());
  for (std::size_t i = 0; i < 4; ++i) summed[32 + i] = std::byte(length >> (24 - 8 * i));
  summed[39] = std::byte{kNextHeaderIcmpv6};
  std::copy(message.begin(), message.end(), summed.begin() + kPseudoHeaderSize);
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

std::optional<Answer> DecodeRawMessage(std::span<const std::byte> message, const Address& from) {
  if (message.size() < kHeaderSize) return std::nullopt;
  const std::uint8_t type = U8(message, 0);
  if (type == kTypeEchoReply) return EchoReplyFrom(message, from);
  const auto kind = ErrorKind(type);
  if (!kind) return std::nullopt;
  return DecodeQuotedRequest(message.subspan(kHeaderSize), *kind, from, U8(message, 1));
}

std::optional<Answer> DecodePingReply(std::span<const std::byte> message, const Address& from) {
  return EchoReplyFrom(message, from);
}

std::optional<Answer> DecodePingError(const ErrorQueueEntry& entry) {
  if (entry.origin != kErrorOriginIcmp6) return std::nullopt;
  const auto kind = ErrorKind(entry.type);
  if (!kind) return std::nullopt;
  if (entry.quoted.size() < kHeaderSize || U8(entry.quoted, 0) != kTypeEchoRequest) {
    return std::nullopt;
  }
  return Answer{*kind, entry.offender, entry.target, U16(entry.quoted, 4), U16(entry.quoted, 6),
                {}, entry.code};
}

int UnreachableErrno(std::uint8_t code) {
  return code == kCodeNoRoute ? ENETUNREACH : EHOSTUNREACH;
}

}  // namespace platform::icmp6
