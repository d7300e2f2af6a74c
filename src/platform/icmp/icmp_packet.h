#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_answer.h"
#include "platform/icmp/icmp_message.h"
#include "platform/icmp/icmp_message_type.h"

// Building ICMP (IPv4) echo requests and reading ICMP answers. Pure functions over bytes:
// nothing here touches a socket, so every decoder can be fed arbitrary input.
namespace platform::icmp {

// Destination-unreachable codes that concern a whole network rather than one host.
inline constexpr std::uint8_t kCodeNetUnreachable = 0;
inline constexpr std::uint8_t kCodeNetUnknown = 6;
inline constexpr std::uint8_t kCodeNetProhibited = 9;
inline constexpr std::uint8_t kCodeNetUnreachableForTos = 11;

inline constexpr std::size_t kMinIpHeaderSize = 20;
inline constexpr std::uint8_t kProtocolIcmp = 1;

// An echo request with its checksum filled in.
[[nodiscard]] std::vector<std::byte> BuildEchoRequest(std::uint16_t id, std::uint16_t seq,
                                                      std::span<const std::byte> payload);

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

// The errno that a destination-unreachable notice of `code` stands for, as the kernel reports
// it to sockets: ENETUNREACH for the network codes, EHOSTUNREACH for the others.
[[nodiscard]] int UnreachableErrno(std::uint8_t code);

}  // namespace platform::icmp
