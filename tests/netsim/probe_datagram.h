#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Reading the IPv4 datagrams that probers send into the simulated path.
namespace netsim {

inline constexpr std::uint8_t kProtocolIcmp = 1;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpUnreachable = 3;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;
inline constexpr std::uint8_t kIcmpTimeExceeded = 11;
inline constexpr std::size_t kIpv4HeaderSize = 20;
inline constexpr std::size_t kIcmpHeaderSize = 8;
inline constexpr std::size_t kUdpHeaderSize = 8;

// One datagram as the path sees it. Addresses in network byte order; `datagram` is the whole
// packet as far as its total length field says, `transport` what follows the IP header.
struct Probe {
  std::uint32_t source = 0;
  std::uint32_t destination = 0;
  std::uint8_t ttl = 0;
  std::uint8_t protocol = 0;
  std::uint8_t tos = 0;            // type of service
  std::uint8_t flags = 0;          // the three flag bits: reserved, don't fragment, more fragments
  std::size_t headerLength = 0;    // in bytes, options included
  std::span<const std::byte> datagram;
  std::span<const std::byte> transport;

  [[nodiscard]] bool IsEchoRequest() const;
  // Identifier and sequence of an echo request; source and destination port of UDP.
  [[nodiscard]] std::uint16_t FirstField() const;
  [[nodiscard]] std::uint16_t SecondField() const;
};

// Nullopt for anything that is not a whole IPv4 datagram (IPv6 router solicitations come
// through a TUN device too).
[[nodiscard]] std::optional<Probe> ReadProbe(std::span<const std::byte> packet);

[[nodiscard]] std::uint16_t ReadU16(std::span<const std::byte> bytes, std::size_t at);

}  // namespace netsim
