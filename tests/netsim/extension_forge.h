#pragma once

#include <cstdint>
#include <vector>

#include "netsim/extension_plan.h"
#include "netsim/probe_datagram.h"

// Building the multi-part ICMP errors (RFC 4884) of routers that speak about themselves.
namespace netsim {

// The extension structure of `router`, sent from `from`: an MPLS label stack object (RFC 4950)
// and an interface object (RFC 5837) where it has them, the checksum right unless it is to be
// broken.
[[nodiscard]] std::vector<std::byte> BuildExtensionStructure(const RouterExtensions& router,
                                                             const IpAddress& from);

// An ICMP error of `type` and `code` from `from` to the probe's source, as BuildIcmpError, that
// quotes exactly 128 bytes of the probe (padded with zeros) and carries `structure` after the
// quote; its length field says so unless `router` is one that leaves it out.
[[nodiscard]] std::vector<std::byte> BuildIcmpErrorWithExtensions(
    const IpAddress& from, std::uint8_t type, std::uint8_t code, const Probe& probe,
    std::uint8_t ttl, const RouterExtensions& router);

}  // namespace netsim
