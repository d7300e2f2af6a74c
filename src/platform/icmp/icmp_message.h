#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// What ICMP and ICMPv6 messages have in common, for the decoders and request builders of both
// families and for the extensions: the 8-byte header (type, code, checksum, then identifier
// and sequence, or the 4 bytes before an error's quote), the Internet checksum, and the balance
// word that keeps the requests of one flow alike. Pure functions over bytes.
namespace platform::icmp {

inline constexpr std::size_t kHeaderSize = 8;

// The Internet checksum (RFC 1071) of `bytes`; a buffer whose checksum field is right sums to 0.
[[nodiscard]] std::uint16_t Checksum(std::span<const std::byte> bytes);

// The checksum of an ICMP or ICMPv6 message over its own bytes, its checksum field taken as
// zero: for ICMP the one it carries. An ICMPv6 checksum also covers a pseudo-header of
// addresses; taken apart from it, requests and the quotes of them compare alike in both
// families.
[[nodiscard]] std::uint16_t MessageChecksum(std::span<const std::byte> message);

// An echo request or reply of `type`, its checksum field left zero.
[[nodiscard]] std::vector<std::byte> EchoMessage(std::uint8_t type, std::uint16_t id,
                                                 std::uint16_t seq,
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

}  // namespace platform::icmp
