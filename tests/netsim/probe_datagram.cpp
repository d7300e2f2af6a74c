#include "netsim/probe_datagram.h"

#include <cstring>

namespace netsim {

std::uint16_t ReadU16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(bytes[at]) << 8) |
                                    std::to_integer<unsigned>(bytes[at + 1]));
}

bool Probe::IsEchoRequest() const {
  return protocol == kProtocolIcmp && transport.size() >= kIcmpHeaderSize &&
         std::to_integer<std::uint8_t>(transport[0]) == kIcmpEchoRequest;
}

std::uint16_t Probe::FirstField() const {
  const std::size_t at = protocol == kProtocolIcmp ? 4 : 0;
  return transport.size() >= at + 2 ? ReadU16(transport, at) : 0;
}

std::uint16_t Probe::SecondField() const {
  const std::size_t at = protocol == kProtocolIcmp ? 6 : 2;
  return transport.size() >= at + 2 ? ReadU16(transport, at) : 0;
}

std::optional<Probe> ReadProbe(std::span<const std::byte> packet) {
  if (packet.size() < kIpv4HeaderSize) return std::nullopt;
  const auto versionIhl = std::to_integer<unsigned>(packet[0]);
  const std::size_t headerLength = (versionIhl & 0x0f) * 4u;
  const std::size_t totalLength = ReadU16(packet, 2);
  if ((versionIhl >> 4) != 4 || headerLength < kIpv4HeaderSize || totalLength < headerLength ||
      totalLength > packet.size()) {
    return std::nullopt;
  }
  Probe probe;
  probe.ttl = std::to_integer<std::uint8_t>(packet[8]);
  probe.tos = std::to_integer<std::uint8_t>(packet[1]);
  probe.flags = static_cast<std::uint8_t>(std::to_integer<unsigned>(packet[6]) >> 5);
  probe.headerLength = headerLength;
  probe.protocol = std::to_integer<std::uint8_t>(packet[9]);
  std::memcpy(&probe.source, packet.data() + 12, sizeof probe.source);
  std::memcpy(&probe.destination, packet.data() + 16, sizeof probe.destination);
  probe.datagram = packet.first(totalLength);
  probe.transport = probe.datagram.subspan(headerLength);
  return probe;
}

}  // namespace netsim
