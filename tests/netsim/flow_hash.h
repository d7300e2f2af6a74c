#pragma once

#include <cstddef>
#include <cstdint>

#include "netsim/probe_datagram.h"

// How a router that balances load per flow tells flows apart.
namespace netsim {

inline constexpr std::size_t kBranches = 2;
// What a balancer hashes after the IP header: for ICMP type, code and checksum, for UDP or TCP
// the two ports.
inline constexpr std::size_t kHashedTransportBytes = 4;

// A hash of what identifies the flow of `probe`: source and destination address, protocol,
// type of service (IPv6: traffic class and flow label) and the first four bytes after the IP
// header. TTL, identifiers, sequence numbers and the rest of the datagram leave it alone.
[[nodiscard]] std::uint64_t FlowHash(const Probe& probe);

// Which of the kBranches branches the probe's flow takes.
[[nodiscard]] std::size_t BranchOf(const Probe& probe);

}  // namespace netsim
