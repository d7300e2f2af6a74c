#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/address/ip_address.h"
#include "platform/names/lookup_result.h"

// The system resolver (hosts file, DNS) and IPv4 text conversions. IPv4 addresses are 32-bit
// values in network byte order, exactly as sockets take them.
namespace platform {

using Ipv4Lookup = Lookup<std::uint32_t>;  // an IPv4 address in network byte order

// The first IPv4 address of `name` in the order the name service lists them (the hosts file's
// order, the DNS answer's order), not re-sorted by destination preferences. Names with
// non-ASCII letters are looked up in their DNS form. Text that is meant as an address is taken
// only in strict dotted form: digits and dots in any other form, and anything else the C
// library's numeric parser would read as an address ("0x7f.1", "127.1"), is not found, without
// a query; so is IPv6 text.
Ipv4Lookup ResolveIpv4(std::string_view name);

// The first IPv6 address of `name`, in the name service's order likewise. IPv6 text, with or
// without a zone, is that address; text meant as an IPv4 address is no IPv6 address, and no
// query is made for it.
AddressLookup ResolveIpv6(std::string_view name);

// What ResolveIpv4 or ResolveIpv6 answers for text that needs no name service to answer: an
// address of `family`, or text refused as above. Nothing when the name service must be asked.
std::optional<AddressLookup> AddressFromTextAlone(std::string_view name, AddressFamily family);

// The official host name of `address`.
NameLookup ReverseLookup(std::uint32_t address);
NameLookup ReverseLookup(const IpAddress& address);

// Four decimal numbers without leading zeros, joined by full stops.
std::string FormatIpv4(std::uint32_t address);

// Strict dotted-quad parsing: four decimal numbers 0 to 255 without leading zeros.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

}  // namespace platform
