#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/address/ip_address.h"

// Reading the IPv4 and IPv6 datagrams that probers send into the simulated path.
namespace netsim {

using platform::AddressFamily;
using platform::IpAddress;

inline constexpr std::uint8_t kProtocolIcmp = 1;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::uint8_t kProtocolIcmpv6 = 58;
inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpUnreachable = 3;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;
inline constexpr std::uint8_t kIcmpTimeExceeded = 11;
inline constexpr std::uint8_t kIcmp6Unreachable = 1;
inline constexpr std::uint8_t kIcmp6TimeExceeded = 3;
inline constexpr std::uint8_t kIcmp6EchoRequest = 128;
inline constexpr std::uint8_t kIcmp6EchoReply = 129;
inline constexpr std::size_t kIpv4HeaderSize = 20;
inline constexpr std::size_t kIpv6HeaderSize = 40;
inline constexpr std::size_t kIcmpHeaderSize = 8;
inline constexpr std::size_t kUdpHeaderSize = 8;

// One datagram as the path sees it. `datagram` is the whole packet as far as its length field
// says, `transport` what follows the IP header. For IPv6, `ttl` is the hop limit and `protocol`
// the next header (no extension headers are read).
struct Probe {
  IpAddress source;
  IpAddress destination;
  std::uint8_t ttl = 0;
  std::uint8_t protocol = 0;
  std::uint8_t tos = 0;            // type of service; the traffic class of IPv6
  std::uint32_t flowLabel = 0;     // IPv6 only: the 20-bit flow label
  std::uint8_t flags = 0;          // the three flag bits: reserved, don't fragment, more fragments
  std::size_t headerLength = 0;    // in bytes, options included
  std::span<const std::byte> datagram;
  std::span<const std::byte> transport;

  [[nodiscard]] AddressFamily family() const { return source.family(); }
  // ICMP for IPv4, ICMPv6 for IPv6.
  [[nodiscard]] bool IsIcmp() const;
  [[nodiscard]] bool IsEchoRequest() const;
  // Identifier and sequence of an echo request; source and destination port of UDP.
  [[nodiscard]] std::uint16_t FirstField() const;
  [[nodiscard]] std::uint16_t SecondField() const;
};

// Nullopt for anything that is not a whole IPv4 or IPv6 datagram.
[[nodiscard]] std::optional<Probe> ReadProbe(std::span<const std::byte> packet);

[[nodiscard]] std::uint16_t ReadU16(std::span<const std::byte> bytes, std::size_t at);

// Where the addresses sit in an IP header of `family`, and how long they are.
[[nodiscard]] std::size_t SourceOffset(AddressFamily family);
[[nodiscard]] std::size_t DestinationOffset(AddressFamily family);
[[nodiscard]] std::size_t AddressSize(AddressFamily family);
[[nodiscard]] std::size_t IpHeaderSize(AddressFamily family);

// The address of `family` that stands at `at` in `bytes`, and the other way round.
[[nodiscard]] IpAddress ReadAddress(std::span<const std::byte> bytes, std::size_t at,
                                    AddressFamily family);
void WriteAddress(std::span<std::byte> bytes, std::size_t at, const IpAddress& address);

}  // namespace netsim
