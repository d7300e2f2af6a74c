#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/address/ip_address.h"

// Building the TCP and UDP probes of a trace, transport header first, with their checksums over
// the pseudo-header of `source` and `destination` (of one family). Pure functions over bytes.
// Every probe of a trace has the same addresses and ports, the first bytes that routers which
// balance load per flow hash; what tells the probes apart lies beyond them.
namespace platform::transport {

inline constexpr std::uint8_t kProtocolTcp = 6;
inline constexpr std::uint8_t kProtocolUdp = 17;
inline constexpr std::size_t kTcpSynSize = 24;  // the header and a maximum-segment-size option
inline constexpr std::size_t kUdpHeaderSize = 8;
// Where a UDP probe's balance word sits: the first two payload bytes, at an even offset.
inline constexpr std::size_t kUdpBalanceAt = kUdpHeaderSize;

// A TCP SYN carrying `sequence`, which tells it apart from the other probes of the trace.
[[nodiscard]] std::vector<std::byte> BuildTcpSyn(const IpAddress& source,
                                                 const IpAddress& destination,
                                                 std::uint16_t sourcePort,
                                                 std::uint16_t destinationPort,
                                                 std::uint32_t sequence);

// A UDP datagram carrying `payload` but for its first two bytes, which are chosen so that its
// checksum is `checksum` (neither 0x0000 nor 0xFFFF): the checksum tells it apart from the other
// probes. A payload shorter than two bytes is made two bytes long.
[[nodiscard]] std::vector<std::byte> BuildUdpProbe(const IpAddress& source,
                                                   const IpAddress& destination,
                                                   std::uint16_t sourcePort,
                                                   std::uint16_t destinationPort,
                                                   std::span<const std::byte> payload,
                                                   std::uint16_t checksum);

// The Internet checksum of `segment` of `protocol` from `source` to `destination`, over the
// pseudo-header of its family and the segment as it stands: 0 when its checksum field is right.
[[nodiscard]] std::uint16_t SegmentChecksum(const IpAddress& source, const IpAddress& destination,
                                            std::uint8_t protocol,
                                            std::span<const std::byte> segment);

}  // namespace platform::transport
