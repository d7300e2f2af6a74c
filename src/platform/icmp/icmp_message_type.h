#pragma once

#include <cstdint>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_answer.h"

namespace platform {

// The ICMP (IPv4) or ICMPv6 (IPv6) type number of the message that answered an echo request
// with `status`: what the wire carried, for reports that name it as the RFCs do.
std::uint8_t IcmpTypeOf(IpStatus status, AddressFamily family);

}  // namespace platform
