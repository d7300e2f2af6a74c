/*
 * Converts IP addresses between text and IpAddress values. Parsing tries a strict dotted quad
 * first, then IPv6 with an optional zone that ZoneIndex turns into an interface index. Formatting
 * goes through inet_ntop and leaves the zone out. SameHost compares only family and address bytes.
 */
#include "platform/address/ip_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace platform {

namespace {

constexpr char kZoneMark = '%';

// The interface a zone names: its index, given as a number or by name.
std::optional<std::uint32_t> ZoneIndex(const std::string& zone) {
  if (zone.empty()) return std::nullopt;
  std::uint32_t index = 0;
  // A zone made only of digits is taken as the index itself, so "fe80::1%3" gives 3 without asking
  // the system. Partial or overflowing numbers such as "3x" fail the checks and are looked up as
  // names.
  const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
  if (error == std::errc() && end == zone.data() + zone.size()) return index;
  const unsigned named = ::if_nametoindex(zone.c_str());
  // if_nametoindex gives 0 for a name no interface has, and that makes the whole text no address.
  if (named == 0) return std::nullopt;
  return named;
}

}  // namespace

IpAddress IpAddress::Ipv4(std::uint32_t networkOrder) {
  IpAddress address;
  address.family_ = AddressFamily::Ipv4;
  address.ipv4_ = networkOrder;
  return address;
}

IpAddress IpAddress::Ipv6(const Ipv6Bytes& bytes, std::uint32_t zone) {
  IpAddress address;
  address.family_ = AddressFamily::Ipv6;
  address.ipv6_ = bytes;
  address.zone_ = zone;
  return address;
}

bool SameHost(const IpAddress& a, const IpAddress& b) {
  return a.family() == b.family() && (a.IsIpv6() ? a.ipv6() == b.ipv6() : a.ipv4() == b.ipv4());
}

std::string FormatIpAddress(const IpAddress& address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.IsIpv6()) {
    in6_addr in6{};
    std::memcpy(&in6, address.ipv6().data(), sizeof in6);
    ::inet_ntop(AF_INET6, &in6, text.data(), text.size());
  } else {
    const in_addr in{address.ipv4()};
    ::inet_ntop(AF_INET, &in, text.data(), text.size());
  }
  // inet_ntop writes a NUL-terminated string into the zeroed buffer, which INET6_ADDRSTRLEN sizes
  // for either family.
  return text.data();
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  // A NUL would end the text early at c_str() and let what follows it pass unchecked, so such text
  // is refused.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t mark = text.find(kZoneMark);
  const std::string host(text.substr(0, mark));
  // inet_pton takes only the strict dotted quad: no short, octal or hexadecimal forms.
  in_addr in{};
  if (mark == std::string_view::npos && ::inet_pton(AF_INET, host.c_str(), &in) == 1) {
    return IpAddress::Ipv4(in.s_addr);
  }
  in6_addr in6{};
  if (::inet_pton(AF_INET6, host.c_str(), &in6) != 1) return std::nullopt;
  IpAddress::Ipv6Bytes bytes{};
  std::memcpy(bytes.data(), &in6, bytes.size());
  if (mark == std::string_view::npos) return IpAddress::Ipv6(bytes);
  // The zone is everything after the first '%', so "fe80::1%eth0" gives "eth0". An empty zone, as
  // in "fe80::1%", is refused.
  const auto zone = ZoneIndex(std::string(text.substr(mark + 1)));
  if (!zone) return std::nullopt;
  return IpAddress::Ipv6(bytes, *zone);
}

bool LooksLikeDottedAddress(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace platform
