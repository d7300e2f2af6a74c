#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_answer.h"
#include "platform/icmp/icmp_message.h"
#include "platform/icmp/icmp_message_type.h"

// Building ICMPv6 echo requests and reading ICMPv6 answers. Pure functions over bytes, like
// their IPv4 counterparts; what differs is where the bytes come from: a raw ICMPv6 socket
// delivers the ICMPv6 message without the IPv6 header in front (the sender comes with
// recvmsg's address), and the kernel computes and checks ICMPv6 checksums itself, because they
// cover a pseudo-header of addresses that only it knows for sure.
namespace platform::icmp6 {

// Type, code, checksum, then identifier and sequence (or the 4 bytes before an error's quote).
inline constexpr std::size_t kHeaderSize = icmp::kHeaderSize;
inline constexpr std::size_t kIpv6HeaderSize = 40;
inline constexpr std::uint8_t kNextHeaderIcmpv6 = 58;

// An IPv6 address as it stands in a packet.
using Address = IpAddress::Ipv6Bytes;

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
// echo request; nothing else. A quote's checksum is taken apart from the quoted addresses.
[[nodiscard]] std::optional<EchoAnswer> DecodeRawMessage(std::span<const std::byte> message,
                                                         const IpAddress& from);

// An echo reply as a ping socket delivers it: the ICMPv6 message alone, sender given apart.
[[nodiscard]] std::optional<EchoAnswer> DecodePingReply(std::span<const std::byte> message,
                                                        const IpAddress& from);

// Destination-unreachable code for "no route to destination".
inline constexpr std::uint8_t kCodeNoRoute = 0;

// The errno that a destination-unreachable notice of `code` stands for: ENETUNREACH for no
// route, EHOSTUNREACH for the others, as for IPv4.
[[nodiscard]] int UnreachableErrno(std::uint8_t code);

}  // namespace platform::icmp6
