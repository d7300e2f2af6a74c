#pragma once

#include <optional>
#include <string_view>

#include "platform/address/ip_address.h"

namespace platform {

// The word for an address that the IANA special-purpose registries (IPv4 and IPv6) set apart
// and that is not reachable on the Internet, such as "private" (RFC 1918), "shared (CGNAT)"
// (RFC 6598), "loopback", "link-local", "benchmarking" (RFC 2544), "documentation",
// "unique-local" or "multicast"; the most specific entry wins. None for an address that the
// Internet routes: the few special-purpose addresses that are globally reachable (anycast
// services, AS112) are left to the location database, as every public address is.
[[nodiscard]] std::optional<std::string_view> SpecialAddressName(const IpAddress& address);

}  // namespace platform
