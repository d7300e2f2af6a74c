#pragma once

#include <cstdint>
#include <optional>

#include "platform/address/ip_address.h"

// The types of the ICMP (IPv4) and ICMPv6 (IPv6) messages that we send or read, by their numbers
// on the wire, and the kind of answer to an echo request that each is.
namespace platform {

// What kind of message answered an echo request, whichever the family.
enum class IpStatus : std::uint32_t {
  Success = 0,          // echo reply from the destination
  TtlExpiredTransit,    // time exceeded from a router on the way
  DestUnreachable,      // destination unreachable, from a router or the destination
  ParameterProblem,     // a router rejected the header
};

// The kind of answer that a message of `type` in `family` is; nothing for a type that answers
// no echo request.
[[nodiscard]] std::optional<IpStatus> StatusOfType(std::uint8_t type, AddressFamily family);

// The type number on the wire of an answer of `status` in `family`.
[[nodiscard]] std::uint8_t IcmpTypeOf(IpStatus status, AddressFamily family);

}  // namespace platform

namespace platform::icmp {

inline constexpr std::uint8_t kTypeEchoReply = 0;
inline constexpr std::uint8_t kTypeDestUnreachable = 3;
inline constexpr std::uint8_t kTypeEchoRequest = 8;
inline constexpr std::uint8_t kTypeTimeExceeded = 11;
inline constexpr std::uint8_t kTypeParameterProblem = 12;

}  // namespace platform::icmp

namespace platform::icmp6 {

inline constexpr std::uint8_t kTypeDestUnreachable = 1;
inline constexpr std::uint8_t kTypePacketTooBig = 2;
inline constexpr std::uint8_t kTypeTimeExceeded = 3;
inline constexpr std::uint8_t kTypeParameterProblem = 4;
inline constexpr std::uint8_t kTypeEchoRequest = 128;
inline constexpr std::uint8_t kTypeEchoReply = 129;

}  // namespace platform::icmp6
