#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/name_service.h"

// The system resolver (hosts file, DNS) and IPv4 text conversions. Addresses are 32-bit values
// in network byte order, exactly as sockets take them.
namespace platform {

// The first IPv4 address of `name` in the order the name service lists them (the hosts file's
// order, the DNS answer's order), not re-sorted by destination preferences. Names with
// non-ASCII letters are looked up in their DNS form. Text that is meant as an address is taken
// only in strict dotted form: digits and dots in any other form, and anything else the C
// library's numeric parser would read as an address ("0x7f.1", "127.1"), is not found, without
// a query.
AddressLookup ResolveIpv4(std::string_view name);

// What ResolveIpv4 answers for text that needs no name service to answer: a strict dotted
// address, or text refused as above. Nothing when the name service must be asked.
std::optional<AddressLookup> AddressFromTextAlone(std::string_view name);

// The official host name of `address`.
NameLookup ReverseLookup(std::uint32_t address);

// Four decimal numbers without leading zeros, joined by full stops.
std::string FormatIpv4(std::uint32_t address);

// Strict dotted-quad parsing: four decimal numbers 0 to 255 without leading zeros.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

}  // namespace platform
