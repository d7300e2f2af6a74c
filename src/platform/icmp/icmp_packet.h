#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_answer.h"

// Building echo requests and reading ICMP answers. Pure functions over bytes: nothing here
// touches a socket, so every decoder can be fed arbitrary input.
namespace platform::icmp {

inline constexpr std::uint8_t kTypeEchoReply = 0;
inline constexpr std::uint8_t kTypeDestUnreachable = 3;
inline constexpr std::uint8_t kTypeEchoRequest = 8;
inline constexpr std::uint8_t kTypeTimeExceeded = 11;
inline constexpr std::uint8_t kTypeParameterProblem = 12;

// Destination-unreachable codes that concern a whole network rather than one host.
inline constexpr std::uint8_t kCodeNetUnreachable = 0;
inline constexpr std::uint8_t kCodeNetUnknown = 6;
inline constexpr std::uint8_t kCodeNetProhibited = 9;
inline constexpr std::uint8_t kCodeNetUnreachableForTos = 11;

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kMinIpHeaderSize = 20;
inline constexpr std::uint8_t kProtocolIcmp = 1;

// The Internet checksum (RFC 1071) of `bytes`; a buffer whose checksum field is right sums to 0.
[[nodiscard]] std::uint16_t Checksum(std::span<const std::byte> bytes);

// The checksum of an ICMP or ICMPv6 message over its own bytes, its checksum field taken as
// zero: for ICMP the one it carries. An ICMPv6 checksum also covers a pseudo-header of
// addresses; taken apart from it, requests and the quotes of them compare alike in both
// families.
[[nodiscard]] std::uint16_t MessageChecksum(std::span<const std::byte> message);

// An echo request with its checksum filled in.
[[nodiscard]] std::vector<std::byte> BuildEchoRequest(std::uint16_t id, std::uint16_t seq,
                                                      std::span<const std::byte> payload);

// The balance word of a request of one flow: the first two payload bytes. It starts at an even
// offset, so it adds to the checksum's sum as the 16-bit word it reads as.
inline constexpr std::size_t kBalanceAt = kHeaderSize;
inline constexpr std::size_t kBalanceSize = 2;

// The ones'-complement sum of `a` and `b` (RFC 1071): the carry out of 16 bits wraps around.
[[nodiscard]] std::uint16_t OnesComplementAdd(std::uint16_t a, std::uint16_t b);

// The balance word that turns a message whose checksum is `unbalanced` with a zero balance
// word into one whose checksum is `flowChecksum`. `flowChecksum` must be neither 0x0000 nor
// 0xFFFF; the sum of a message with a non-zero type is never zero, so every other value can be
// reached.
[[nodiscard]] std::uint16_t BalanceWord(std::uint16_t unbalanced, std::uint16_t flowChecksum);

// An echo request of one flow: the same as BuildEchoRequest, except that the balance word is
// chosen so that the checksum is `flowChecksum` whatever `seq` is, and so type, code and
// checksum, the first four bytes that load balancers hash, are the same for every request.
// The rest of `payload` goes out unchanged. A ping socket writes `id` itself (its own port)
// and computes the checksum over the same bytes, so it gets the same one. A payload too short
// to hold the balance word leaves the plain request.
[[nodiscard]] std::vector<std::byte> BuildBalancedEchoRequest(std::uint16_t id, std::uint16_t seq,
                                                              std::span<const std::byte> payload,
                                                              std::uint16_t flowChecksum);

// A datagram as a raw ICMP socket delivers it: IPv4 header, then the ICMP message. Echo
// replies, and time-exceeded, unreachable and parameter-problem messages that quote an echo
// request; nothing else.
[[nodiscard]] std::optional<EchoAnswer> DecodeRawDatagram(std::span<const std::byte> datagram);

// An echo reply as a ping socket delivers it: the ICMP message alone, sent by `from`.
[[nodiscard]] std::optional<EchoAnswer> DecodePingReply(std::span<const std::byte> message,
                                                        const IpAddress& from);

// What an echo reply `message` of either family, sent by `from`, answers; the caller has
// checked that it holds a whole header.
[[nodiscard]] EchoAnswer EchoReplyOf(std::span<const std::byte> message, const IpAddress& from);

// The errno that a destination-unreachable notice of `code` stands for, as the kernel reports
// it to sockets: ENETUNREACH for the network codes, EHOSTUNREACH for the others.
[[nodiscard]] int UnreachableErrno(std::uint8_t code);

}  // namespace platform::icmp
