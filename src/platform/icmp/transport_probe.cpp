/*
 * Builds the raw TCP SYN and UDP probe segments and computes the checksum they carry over an IPv4
 * or IPv6 pseudo-header. BuildUdpProbe first fills a balance word, which BalanceWord derives from
 * the checksum without it and the `checksum` asked for. Only then does it compute the final
 * checksum, which an ICMP error quotes back as the UDP probe's key.
 */
#include "platform/icmp/transport_probe.h"

#include <algorithm>

#include "platform/icmp/icmp_message.h"

namespace platform::transport {

namespace {

// The data-offset field counts the header, options included, in 32-bit words.
constexpr std::uint8_t kTcpHeaderWords = kTcpSynSize / 4;
constexpr std::uint8_t kTcpFlagSyn = 0x02;
constexpr std::uint16_t kTcpWindow = 64240;
constexpr std::uint8_t kOptionMaximumSegmentSize = 2;
constexpr std::uint8_t kOptionMaximumSegmentSizeLength = 4;
constexpr std::uint16_t kMaximumSegmentSize = 1460;
constexpr std::size_t kTcpChecksumAt = 16;
constexpr std::size_t kUdpChecksumAt = 6;

// Writes big-endian, the network byte order of every header field built here.
void Put16(std::vector<std::byte>& b, std::size_t at, std::uint16_t value) {
  b[at] = std::byte(value >> 8);
  b[at + 1] = std::byte(value & 0xff);
}

void Put32(std::vector<std::byte>& b, std::size_t at, std::uint32_t value) {
  Put16(b, at, static_cast<std::uint16_t>(value >> 16));
  Put16(b, at + 2, static_cast<std::uint16_t>(value & 0xffff));
}

// Appends the address bytes in network order: 16 bytes for IPv6, 4 for IPv4.
void AppendAddress(std::vector<std::byte>& out, const IpAddress& address) {
  if (address.IsIpv6()) {
    for (const auto byte : address.ipv6()) out.push_back(std::byte{byte});
    return;
  }
  // ipv4() keeps network byte order in memory.
  const std::uint32_t value = address.ipv4();
  const auto* bytes = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

}  // namespace

std::uint16_t SegmentChecksum(const IpAddress& source, const IpAddress& destination,
                              std::uint8_t protocol, std::span<const std::byte> segment) {
  // The sum covers a pseudo-header of both addresses, length and protocol, then the segment
  // itself.
  std::vector<std::byte> summed;
  AppendAddress(summed, source);
  AppendAddress(summed, destination);
  const auto length = static_cast<std::uint32_t>(segment.size());
  // The source's family chooses the pseudo-header layout, so the destination must be of the same
  // family.
  if (source.IsIpv6()) {
    // 32-bit length, three zero bytes, next header.
    summed.resize(summed.size() + 8);
    // The length takes four big-endian bytes, then come three zero bytes left by resize, and the
    // protocol fills the last byte.
    Put32(summed, summed.size() - 8, length);
    summed.back() = std::byte{protocol};
  } else {
    // A zero byte, protocol, 16-bit length.
    summed.resize(summed.size() + 4);
    // resize fills with zeros, so the byte before the protocol is already the zero the layout
    // needs.
    summed[summed.size() - 3] = std::byte{protocol};
    Put16(summed, summed.size() - 2, static_cast<std::uint16_t>(length));
  }
  summed.insert(summed.end(), segment.begin(), segment.end());
  return icmp::Checksum(summed);
}

std::vector<std::byte> BuildTcpSyn(const IpAddress& source, const IpAddress& destination,
                                   std::uint16_t sourcePort, std::uint16_t destinationPort,
                                   std::uint32_t sequence) {
  std::vector<std::byte> segment(kTcpSynSize);
  Put16(segment, 0, sourcePort);
  Put16(segment, 2, destinationPort);
  Put32(segment, 4, sequence);
  // The data offset goes in the high nibble of byte 12; the reserved bits stay zero.
  segment[12] = std::byte(kTcpHeaderWords << 4);
  segment[13] = std::byte{kTcpFlagSyn};
  Put16(segment, 14, kTcpWindow);
  // Some firewalls drop a SYN without the option every stack sends.
  segment[20] = std::byte{kOptionMaximumSegmentSize};
  segment[21] = std::byte{kOptionMaximumSegmentSizeLength};
  Put16(segment, 22, kMaximumSegmentSize);
  // The checksum field is still zero from construction when the segment is summed, and then takes
  // the result.
  Put16(segment, kTcpChecksumAt, SegmentChecksum(source, destination, kProtocolTcp, segment));
  return segment;
}

std::vector<std::byte> BuildUdpProbe(const IpAddress& source, const IpAddress& destination,
                                     std::uint16_t sourcePort, std::uint16_t destinationPort,
                                     std::span<const std::byte> payload, std::uint16_t checksum) {
  // Never fewer than two payload bytes; any that the payload lacks stay zero.
  std::vector<std::byte> datagram(kUdpHeaderSize + std::max<std::size_t>(payload.size(), 2));
  std::copy(payload.begin(), payload.end(), datagram.begin() + kUdpHeaderSize);
  Put16(datagram, 0, sourcePort);
  Put16(datagram, 2, destinationPort);
  // The UDP length field counts header and payload together.
  Put16(datagram, 4, static_cast<std::uint16_t>(datagram.size()));
  // For the first sum, the balance word is zeroed and the checksum field is still zero from
  // construction.
  Put16(datagram, kUdpBalanceAt, 0);
  const std::uint16_t unbalanced = SegmentChecksum(source, destination, kProtocolUdp, datagram);
  Put16(datagram, kUdpBalanceAt, icmp::BalanceWord(unbalanced, checksum));
  // The final checksum is summed with the balance word in place and the checksum field still zero.
  Put16(datagram, kUdpChecksumAt, SegmentChecksum(source, destination, kProtocolUdp, datagram));
  return datagram;
}

}  // namespace platform::transport
