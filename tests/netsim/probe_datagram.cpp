/*
 * Turns raw packets read from the device into Probe views. ReadProbe chooses ReadIpv4 or ReadIpv6
 * by the version nibble; they check the lengths and fill a Probe whose spans point into the
 * caller's buffer, so a Probe is valid only while that buffer is unchanged. The offset helpers and
 * ReadAddress/WriteAddress let other code find and rewrite addresses in either family's header.
 * FirstField and SecondField read identifiers, sequences or ports from the transport, giving 0
 * when it is too short.
 */
#include "netsim/probe_datagram.h"

#include <cstring>

namespace netsim {

namespace {

// Byte offsets within the fixed 40-byte IPv6 header.
constexpr std::size_t kIpv6PayloadLengthAt = 4;
constexpr std::size_t kIpv6NextHeaderAt = 6;
constexpr std::size_t kIpv6HopLimitAt = 7;

std::optional<Probe> ReadIpv4(std::span<const std::byte> packet) {
  if (packet.size() < kIpv4HeaderSize) return std::nullopt;
  const auto versionIhl = std::to_integer<unsigned>(packet[0]);
  // The low nibble counts 32-bit words: 0x45 gives 20 bytes. A length below 20, a total length
  // shorter than the header, or one longer than what was read rejects the packet.
  const std::size_t headerLength = (versionIhl & 0x0f) * 4u;
  const std::size_t totalLength = ReadU16(packet, 2);
  if (headerLength < kIpv4HeaderSize || totalLength < headerLength ||
      totalLength > packet.size()) {
    return std::nullopt;
  }
  Probe probe;
  probe.ttl = std::to_integer<std::uint8_t>(packet[8]);
  probe.tos = std::to_integer<std::uint8_t>(packet[1]);
  // The top three bits of byte 6: 0x40 (Don't Fragment) gives 2.
  probe.flags = static_cast<std::uint8_t>(std::to_integer<unsigned>(packet[6]) >> 5);
  probe.headerLength = headerLength;
  probe.protocol = std::to_integer<std::uint8_t>(packet[9]);
  probe.source = ReadAddress(packet, SourceOffset(AddressFamily::Ipv4), AddressFamily::Ipv4);
  probe.destination =
      ReadAddress(packet, DestinationOffset(AddressFamily::Ipv4), AddressFamily::Ipv4);
  // Bytes past the total length are left out of the datagram.
  probe.datagram = packet.first(totalLength);
  probe.transport = probe.datagram.subspan(headerLength);
  return probe;
}

std::optional<Probe> ReadIpv6(std::span<const std::byte> packet) {
  if (packet.size() < kIpv6HeaderSize) return std::nullopt;
  // The payload length excludes the fixed header: a payload length of 64 gives a total of 104.
  const std::size_t totalLength = kIpv6HeaderSize + ReadU16(packet, kIpv6PayloadLengthAt);
  if (totalLength > packet.size()) return std::nullopt;
  Probe probe;
  probe.ttl = std::to_integer<std::uint8_t>(packet[kIpv6HopLimitAt]);
  // The traffic class spans the first two bytes, after the version; IPv6 routers never
  // fragment, so its header has no flags.
  probe.tos = static_cast<std::uint8_t>(((std::to_integer<unsigned>(packet[0]) & 0x0f) << 4) |
                                        (std::to_integer<unsigned>(packet[1]) >> 4));
  // The low nibble of byte 1 and bytes 2 and 3 make the 20-bit label.
  probe.flowLabel = ((std::to_integer<std::uint32_t>(packet[1]) & 0x0f) << 16) |
                    ReadU16(packet, 2);
  probe.headerLength = kIpv6HeaderSize;
  probe.protocol = std::to_integer<std::uint8_t>(packet[kIpv6NextHeaderAt]);
  probe.source = ReadAddress(packet, SourceOffset(AddressFamily::Ipv6), AddressFamily::Ipv6);
  probe.destination =
      ReadAddress(packet, DestinationOffset(AddressFamily::Ipv6), AddressFamily::Ipv6);
  probe.datagram = packet.first(totalLength);
  // The transport starts right after the fixed header whatever the next header is.
  probe.transport = probe.datagram.subspan(kIpv6HeaderSize);
  return probe;
}

}  // namespace

// Big-endian; the caller must make sure that at + 1 is inside `bytes`.
std::uint16_t ReadU16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(bytes[at]) << 8) |
                                    std::to_integer<unsigned>(bytes[at + 1]));
}

// The source sits at 12 in IPv4 and at 8 in IPv6; the destination at 16 and 24.
std::size_t SourceOffset(AddressFamily family) { return family == AddressFamily::Ipv6 ? 8 : 12; }

std::size_t DestinationOffset(AddressFamily family) {
  return family == AddressFamily::Ipv6 ? 24 : 16;
}

std::size_t AddressSize(AddressFamily family) { return family == AddressFamily::Ipv6 ? 16 : 4; }

std::size_t IpHeaderSize(AddressFamily family) {
  return family == AddressFamily::Ipv6 ? kIpv6HeaderSize : kIpv4HeaderSize;
}

IpAddress ReadAddress(std::span<const std::byte> bytes, std::size_t at, AddressFamily family) {
  if (family == AddressFamily::Ipv4) {
    std::uint32_t address = 0;
    // The bytes are copied in the order they stand, with no byte swap; WriteAddress copies them
    // back the same way, so reading and writing an address keeps its bytes as they were.
    std::memcpy(&address, bytes.data() + at, sizeof address);
    return IpAddress::Ipv4(address);
  }
  IpAddress::Ipv6Bytes address{};
  std::memcpy(address.data(), bytes.data() + at, address.size());
  return IpAddress::Ipv6(address);
}

// The caller must leave room for AddressSize bytes at `at`.
void WriteAddress(std::span<std::byte> bytes, std::size_t at, const IpAddress& address) {
  if (address.IsIpv6()) {
    std::memcpy(bytes.data() + at, address.ipv6().data(), address.ipv6().size());
  } else {
    const std::uint32_t value = address.ipv4();
    std::memcpy(bytes.data() + at, &value, sizeof value);
  }
}

// The family is the source address's.
bool Probe::IsIcmp() const {
  return protocol == (family() == AddressFamily::Ipv6 ? kProtocolIcmpv6 : kProtocolIcmp);
}

bool Probe::IsEchoRequest() const {
  const std::uint8_t request = family() == AddressFamily::Ipv6 ? kIcmp6EchoRequest
                                                                : kIcmpEchoRequest;
  // An echo request needs a whole 8-byte ICMP header and the family's echo request type in its
  // first byte.
  return IsIcmp() && transport.size() >= kIcmpHeaderSize &&
         std::to_integer<std::uint8_t>(transport[0]) == request;
}

std::uint16_t Probe::FirstField() const {
  // ICMP identifier and sequence sit at 4 and 6; UDP ports at 0 and 2.
  const std::size_t at = IsIcmp() ? 4 : 0;
  return transport.size() >= at + 2 ? ReadU16(transport, at) : 0;
}

std::uint16_t Probe::SecondField() const {
  const std::size_t at = IsIcmp() ? 6 : 2;
  return transport.size() >= at + 2 ? ReadU16(transport, at) : 0;
}

std::optional<Probe> ReadProbe(std::span<const std::byte> packet) {
  if (packet.empty()) return std::nullopt;
  // The version is the high nibble of the first byte; any version but 4 or 6 gives nullopt.
  switch (std::to_integer<unsigned>(packet[0]) >> 4) {
    case 4: return ReadIpv4(packet);
    case 6: return ReadIpv6(packet);
    default: return std::nullopt;
  }
}

}  // namespace netsim
