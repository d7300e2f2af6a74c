#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/icmp/icmp_packet.h"

// Building ICMPv6 echo requests and reading ICMPv6 answers. Pure functions over bytes, like
// their IPv4 counterparts; what differs is where the bytes come from: a raw ICMPv6 socket
// delivers the ICMPv6 message without the IPv6 header in front (the sender comes with
// recvmsg's address), and the kernel computes and checks ICMPv6 checksums itself, because they
// cover a pseudo-header of addresses that only it knows for sure.
namespace platform::icmp6 {

inline constexpr std::uint8_t kTypeDestUnreachable = 1;
inline constexpr std::uint8_t kTypePacketTooBig = 2;
inline constexpr std::uint8_t kTypeTimeExceeded = 3;
inline constexpr std::uint8_t kTypeParameterProblem = 4;
inline constexpr std::uint8_t kTypeEchoRequest = 128;
inline constexpr std::uint8_t kTypeEchoReply = 129;

// Type, code, checksum, then identifier and sequence (or the 4 bytes before an error's quote).
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kIpv6HeaderSize = 40;
inline constexpr std::uint8_t kNextHeaderIcmpv6 = 58;
// SO_EE_ORIGIN_ICMP6: an error-queue entry raised by an ICMPv6 message.
inline constexpr std::uint8_t kErrorOriginIcmp6 = 3;

// An IPv6 address as it stands in a packet.
using Address = std::array<std::uint8_t, 16>;

using icmp::AnswerKind;

// One decoded answer.
struct Answer {
  AnswerKind kind = AnswerKind::EchoReply;
  Address from{};    // the node that answered
  Address target{};  // where the request it answers was going
  std::uint16_t id = 0;
  std::uint16_t seq = 0;
  std::span<const std::byte> echoedData;  // payload of an echo reply, empty otherwise
  std::uint8_t code = 0;                  // ICMPv6 code of an error notice
};

// The request an answer must belong to.
struct ProbeKey {
  std::uint16_t id = 0;
  std::uint16_t seq = 0;
  Address destination{};
};

[[nodiscard]] bool Matches(const Answer& answer, const ProbeKey& key);

// An echo request with its checksum left zero for the kernel to fill in.
[[nodiscard]] std::vector<std::byte> BuildEchoRequest(std::uint16_t id, std::uint16_t seq,
                                                      std::span<const std::byte> payload);

// The checksum of the ICMPv6 `message` (its checksum field taken as zero) sent from `source` to
// `destination`: the one the kernel writes, over the pseudo-header of those addresses, the
// message's length and the next header, then the message.
[[nodiscard]] std::uint16_t Checksum(std::span<const std::byte> message, const Address& source,
                                     const Address& destination);

// An echo request of one flow from `source` to `destination`: its balance word (the first two
// payload bytes, as for IPv4) is chosen so that the checksum the kernel computes is
// `flowChecksum` (neither 0x0000 nor 0xFFFF) whatever `seq` is. The checksum field stays zero
// for the kernel to fill in; on a ping socket the kernel writes `id` itself, so `id` must be
// the socket's own. A payload too short to hold the balance word leaves the plain request.
[[nodiscard]] std::vector<std::byte> BuildBalancedEchoRequest(std::uint16_t id, std::uint16_t seq,
                                                              std::span<const std::byte> payload,
                                                              const Address& source,
                                                              const Address& destination,
                                                              std::uint16_t flowChecksum);

// A message as a raw ICMPv6 socket delivers it: the ICMPv6 message alone, sent by `from`.
// Echo replies, and time-exceeded, unreachable and parameter-problem messages that quote an
// echo request; nothing else.
[[nodiscard]] std::optional<Answer> DecodeRawMessage(std::span<const std::byte> message,
                                                     const Address& from);

// An echo reply as a ping socket delivers it: the ICMPv6 message alone, sender given apart.
[[nodiscard]] std::optional<Answer> DecodePingReply(std::span<const std::byte> message,
                                                    const Address& from);

// What a ping socket's error queue says about one of its requests.
struct ErrorQueueEntry {
  std::uint8_t origin = 0;  // who raised it; only ICMPv6 answers are of interest
  std::uint8_t type = 0;    // ICMPv6 type and code of the answer
  std::uint8_t code = 0;
  Address offender{};  // the node that answered
  Address target{};    // destination of the request that failed
  std::span<const std::byte> quoted;  // the request's ICMPv6 header and payload, as sent
};

[[nodiscard]] std::optional<Answer> DecodePingError(const ErrorQueueEntry& entry);

// Destination-unreachable code for "no route to destination".
inline constexpr std::uint8_t kCodeNoRoute = 0;

// The errno that a destination-unreachable notice of `code` stands for: ENETUNREACH for no
// route, EHOSTUNREACH for the others, as for IPv4.
[[nodiscard]] int UnreachableErrno(std::uint8_t code);

}  // namespace platform::icmp6
