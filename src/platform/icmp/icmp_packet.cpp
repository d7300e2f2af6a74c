#include "platform/icmp/icmp_packet.h"

#include <algorithm>
#include <cerrno>

#include "platform/icmp/icmp_extensions.h"
#include "platform/icmp/packet_fields.h"

namespace platform::icmp {

namespace {

using packet::U16;
using packet::U8;

// Where an error's RFC 4884 length of its quote sits.
constexpr std::size_t kLengthAt = 5;

constexpr packet::ErrorTypes kErrorTypes{kTypeTimeExceeded, kTypeDestUnreachable,
                                         kTypeParameterProblem};

// Reads 4 bytes as they stand, so the value keeps network byte order in memory.
std::uint32_t Raw32(std::span<const std::byte> b, std::size_t at) {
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
  const std::size_t length = static_cast<std::size_t>(versionIhl & 0x0f) * 4;
  if (length < kMinIpHeaderSize || length > b.size()) return std::nullopt;
  return length;
}

// The echo request an ICMP error quotes: inner IPv4 header plus the first 8 bytes of ICMP,
// which hold the request's checksum.
std::optional<EchoAnswer> DecodeQuotedRequest(std::span<const std::byte> quote, IpStatus status,
                                              std::uint32_t from, std::uint8_t code) {
  const auto innerIpLength = IpHeaderLength(quote);
  if (!innerIpLength || U8(quote, 9) != kProtocolIcmp) return std::nullopt;
  const auto innerIcmp = quote.subspan(*innerIpLength);
  if (innerIcmp.size() < kHeaderSize || U8(innerIcmp, 0) != kTypeEchoRequest) return std::nullopt;
  EchoAnswer answer;
  answer.status = status;
  answer.from = IpAddress::Ipv4(from);
  answer.target = IpAddress::Ipv4(Raw32(quote, 16));
  answer.id = U16(innerIcmp, 4);
  answer.sequence = U16(innerIcmp, 6);
  answer.code = code;
  answer.quotedChecksum = U16(innerIcmp, 2);
  return answer;
}

}  // namespace

std::uint16_t Checksum(std::span<const std::byte> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += U16(bytes, i);
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(U8(bytes, i) << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t MessageChecksum(std::span<const std::byte> message) {
  std::vector<std::byte> zeroed(message.begin(), message.end());
  if (zeroed.size() >= kHeaderSize) zeroed[2] = zeroed[3] = std::byte{0};
  return Checksum(zeroed);
}

std::vector<std::byte> BuildEchoRequest(std::uint16_t id, std::uint16_t seq,
                                        std::span<const std::byte> payload) {
  std::vector<std::byte> packet(kHeaderSize + payload.size());
  packet[0] = std::byte{kTypeEchoRequest};
  packet[4] = std::byte(id >> 8);
  packet[5] = std::byte(id & 0xff);
  packet[6] = std::byte(seq >> 8);
  packet[7] = std::byte(seq & 0xff);
  std::copy(payload.begin(), payload.end(), packet.begin() + kHeaderSize);
  const std::uint16_t sum = Checksum(packet);
  packet[2] = std::byte(sum >> 8);
  packet[3] = std::byte(sum & 0xff);
  return packet;
}

std::uint16_t OnesComplementAdd(std::uint16_t a, std::uint16_t b) {
  const std::uint32_t sum = std::uint32_t{a} + b;
  return static_cast<std::uint16_t>((sum & 0xffff) + (sum >> 16));
}

std::uint16_t BalanceWord(std::uint16_t unbalanced, std::uint16_t flowChecksum) {
  // The checksum is the complement of the sum S. With a zero balance word S is ~unbalanced;
  // adding the word b makes it ~flowChecksum when b = ~flowChecksum - S, which in ones'
  // complement is ~flowChecksum + ~S = ~flowChecksum + unbalanced.
  return OnesComplementAdd(static_cast<std::uint16_t>(~flowChecksum), unbalanced);
}

std::vector<std::byte> BuildBalancedEchoRequest(std::uint16_t id, std::uint16_t seq,
                                                std::span<const std::byte> payload,
                                                std::uint16_t flowChecksum) {
  std::vector<std::byte> packet = BuildEchoRequest(id, seq, payload);
  if (payload.size() < kBalanceSize) return packet;
  packet[2] = packet[3] = packet[kBalanceAt] = packet[kBalanceAt + 1] = std::byte{0};
  const std::uint16_t balance = BalanceWord(Checksum(packet), flowChecksum);
  packet[kBalanceAt] = std::byte(balance >> 8);
  packet[kBalanceAt + 1] = std::byte(balance & 0xff);
  const std::uint16_t sum = Checksum(packet);
  packet[2] = std::byte(sum >> 8);
  packet[3] = std::byte(sum & 0xff);
  return packet;
}

EchoAnswer EchoReplyOf(std::span<const std::byte> message, const IpAddress& from) {
  EchoAnswer answer;
  answer.from = answer.target = from;
  answer.id = U16(message, 4);
  answer.sequence = U16(message, 6);
  answer.echoedData = message.subspan(kHeaderSize);
  return answer;
}

std::optional<EchoAnswer> DecodeRawDatagram(std::span<const std::byte> datagram) {
  const auto ipLength = IpHeaderLength(datagram);
  if (!ipLength || U8(datagram, 9) != kProtocolIcmp) return std::nullopt;
  const std::uint32_t from = Raw32(datagram, 12);
  const auto message = datagram.subspan(*ipLength);
  if (message.size() < kHeaderSize || Checksum(message) != 0) return std::nullopt;

  const std::uint8_t type = U8(message, 0);
  if (type == kTypeEchoReply) return EchoReplyOf(message, IpAddress::Ipv4(from));
  const auto status = packet::ErrorStatus(type, kErrorTypes);
  if (!status) return std::nullopt;
  auto answer = DecodeQuotedRequest(message.subspan(kHeaderSize), *status, from, U8(message, 1));
  // Every error type read here has the RFC 4884 length in its second unused byte.
  if (answer) {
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
    case kCodeNetUnreachable:
    case kCodeNetUnknown:
    case kCodeNetProhibited:
    case kCodeNetUnreachableForTos: return ENETUNREACH;
    default: return EHOSTUNREACH;
  }
}

}  // namespace platform::icmp
