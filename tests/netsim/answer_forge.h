#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "netsim/probe_datagram.h"

// Building the IPv4 datagrams with which nodes of the simulated path answer probes. Pure
// functions: a test can check every byte, and faults (bad checksums, cut quotes) can be made
// from their output.
namespace netsim {

// As a router does, an ICMP error datagram stays within the minimum reassembly size.
inline constexpr std::size_t kMaxErrorDatagram = 576;

inline constexpr std::uint8_t kCodeTtlExceeded = 0;
inline constexpr std::uint8_t kCodeHostUnreachable = 1;
inline constexpr std::uint8_t kCodePortUnreachable = 3;

// The Internet checksum (RFC 1071); over bytes whose checksum field is right it gives 0.
[[nodiscard]] std::uint16_t InternetChecksum(std::span<const std::byte> bytes);

// Fills in the checksum field of an ICMP message.
void SetIcmpChecksum(std::vector<std::byte>& icmp);

// An IPv4 datagram (20-byte header, header checksum filled in) carrying `body` of `protocol`
// from `from` to `to`, both in network byte order.
[[nodiscard]] std::vector<std::byte> BuildIpv4(std::uint32_t from, std::uint32_t to,
                                               std::uint8_t ttl, std::uint8_t protocol,
                                               std::span<const std::byte> body);

// An ICMP error of `type` and `code` sent by `from` (network byte order) to the probe's source,
// quoting the probe's IP header and as much of its data as the size limit leaves room for.
// `ttl` is what is left of the answer's TTL when it arrives.
[[nodiscard]] std::vector<std::byte> BuildIcmpError(std::uint32_t from, std::uint8_t type,
                                                     std::uint8_t code, const Probe& probe,
                                                     std::uint8_t ttl);

// The echo reply of the probe's destination to an echo request: same identifier, sequence and
// data.
[[nodiscard]] std::vector<std::byte> BuildEchoReply(const Probe& request, std::uint8_t ttl);

}  // namespace netsim
