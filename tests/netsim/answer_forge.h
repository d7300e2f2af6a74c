#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "netsim/probe_datagram.h"

// Building the IPv4 and IPv6 datagrams with which nodes of the simulated path answer probes.
// Pure functions: a test can check every byte, and faults (bad checksums, cut quotes) can be
// made from their output.
namespace netsim {

// As a router does, an ICMP error datagram stays within the minimum reassembly size, and an
// ICMPv6 one within the minimum IPv6 MTU.
inline constexpr std::size_t kMaxErrorDatagram = 576;
inline constexpr std::size_t kMaxErrorDatagram6 = 1280;

inline constexpr std::uint8_t kCodeTtlExceeded = 0;
inline constexpr std::uint8_t kCodeHostUnreachable = 1;
inline constexpr std::uint8_t kCodePortUnreachable = 3;

// The numbers that ICMP of one family gives the messages of the path.
struct IcmpNumbers {
  std::uint8_t protocol;
  std::uint8_t echoReply;
  std::uint8_t timeExceeded;
  std::uint8_t unreachable;
  std::uint8_t codeTtlExceeded;
  std::uint8_t codeHostUnreachable;  // "address unreachable" in ICMPv6
  std::uint8_t codePortUnreachable;
  std::size_t maxErrorDatagram;
};
[[nodiscard]] const IcmpNumbers& IcmpOf(AddressFamily family);

// The Internet checksum (RFC 1071); over bytes whose checksum field is right it gives 0.
[[nodiscard]] std::uint16_t InternetChecksum(std::span<const std::byte> bytes);

// The checksum of an ICMPv6 or UDP message over IPv6: it also covers a pseudo-header of both
// addresses, the message's length and its next header (RFC 8200, 8.1).
[[nodiscard]] std::uint16_t Ipv6Checksum(const IpAddress& from, const IpAddress& to,
                                         std::uint8_t nextHeader,
                                         std::span<const std::byte> message);

// Fills in the checksum field of an ICMP message for IPv4.
void SetIcmpChecksum(std::vector<std::byte>& icmp);

// Fills in the checksum of the ICMP, ICMPv6 or UDP message that the whole IP datagram
// `datagram` carries, as its family computes it.
void SealTransport(std::vector<std::byte>& datagram);

// An IP datagram of the addresses' family carrying `body` of `protocol` from `from` to `to`,
// the IPv4 header checksum filled in; the body's own checksum is left as it is.
[[nodiscard]] std::vector<std::byte> BuildIp(const IpAddress& from, const IpAddress& to,
                                             std::uint8_t ttl, std::uint8_t protocol,
                                             std::span<const std::byte> body);

// An ICMP error of `type` and `code` sent by `from` to the probe's source, quoting the probe's
// IP header and as much of its data as the size limit of the family leaves room for. `ttl` is
// what is left of the answer's TTL (or hop limit) when it arrives.
[[nodiscard]] std::vector<std::byte> BuildIcmpError(const IpAddress& from, std::uint8_t type,
                                                     std::uint8_t code, const Probe& probe,
                                                     std::uint8_t ttl);

// The echo reply of the probe's destination to an echo request: same identifier, sequence and
// data.
[[nodiscard]] std::vector<std::byte> BuildEchoReply(const Probe& request, std::uint8_t ttl);

}  // namespace netsim
