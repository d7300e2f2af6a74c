#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class AddressFamily { Ipv4, Ipv6 };

// An IPv4 or IPv6 address. IPv4 is the 32-bit value in network byte order that sockets take;
// IPv6 is its 16 bytes as they stand in a packet, with the zone (interface index) that a
// link-local address needs to be reached, 0 for none.
class IpAddress {
 public:
  using Ipv6Bytes = std::array<std::uint8_t, 16>;

  static IpAddress Ipv4(std::uint32_t networkOrder);
  static IpAddress Ipv6(const Ipv6Bytes& bytes, std::uint32_t zone = 0);

  [[nodiscard]] AddressFamily family() const { return family_; }
  [[nodiscard]] bool IsIpv6() const { return family_ == AddressFamily::Ipv6; }
  // Network byte order; 0 for an IPv6 address.
  [[nodiscard]] std::uint32_t ipv4() const { return ipv4_; }
  [[nodiscard]] const Ipv6Bytes& ipv6() const { return ipv6_; }
  [[nodiscard]] std::uint32_t zone() const { return zone_; }

  bool operator==(const IpAddress&) const = default;

 private:
  AddressFamily family_ = AddressFamily::Ipv4;
  std::uint32_t ipv4_ = 0;
  Ipv6Bytes ipv6_{};
  std::uint32_t zone_ = 0;
};

// Whether `a` and `b` name the same node, whatever zone either names: the addresses that
// packets carry have none.
[[nodiscard]] bool SameHost(const IpAddress& a, const IpAddress& b);

// The canonical text: a dotted quad, or IPv6 as RFC 5952 has it (inet_ntop's text), without
// the zone.
[[nodiscard]] std::string FormatIpAddress(const IpAddress& address);

// A strict dotted quad (four decimal numbers 0 to 255 without leading zeros), or any text form
// of an IPv6 address, optionally followed by a zone: "%" and an interface name or number
// ("fe80::1%eth0"). A zone that names no interface makes the text no address.
[[nodiscard]] std::optional<IpAddress> ParseIpAddress(std::string_view text);

// Whether `text` is made of digits and dots alone: meant as a dotted address, a valid one or
// not, never as a host name.
[[nodiscard]] bool LooksLikeDottedAddress(std::string_view text);

}  // namespace platform
