#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

// The system resolver (hosts file, DNS) and IPv4 text conversions. IPv4 addresses are 32-bit
// values in network byte order, exactly as sockets take them.
namespace platform {

// The first IPv4 address of `name` in the order the resolver gives them. Text of digits and
// dots is taken as a strict dotted address only (no short or octal forms, no DNS query).
std::optional<std::uint32_t> ResolveIpv4(std::string_view name);

// The first IPv6 address of `name` in the order the name service gives them. IPv6 text, with or
// without a zone, is that address; text of digits and dots is no IPv6 address (no DNS query).
std::optional<IpAddress> ResolveIpv6(std::string_view name);

// The host name registered for `address`; nothing when there is none.
std::optional<std::string> ReverseLookup(std::uint32_t address);
std::optional<std::string> ReverseLookup(const IpAddress& address);

// Four decimal numbers without leading zeros, joined by full stops.
std::string FormatIpv4(std::uint32_t address);

// Strict dotted-quad parsing: four decimal numbers 0 to 255 without leading zeros.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

}  // namespace platform
