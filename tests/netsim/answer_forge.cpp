#include "netsim/answer_forge.h"

#include <algorithm>
#include <cstring>

namespace netsim {

namespace {

constexpr std::uint16_t kDontFragment = 0x4000;

void PutU16(std::vector<std::byte>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = std::byte(value >> 8);
  bytes[at + 1] = std::byte(value & 0xff);
}

// An IPv4 datagram carrying `icmp` from `from` to `to`, both checksums filled in.
std::vector<std::byte> Datagram(std::uint32_t from, std::uint32_t to, std::uint8_t ttl,
                                std::vector<std::byte> icmp) {
  SetIcmpChecksum(icmp);
  return BuildIpv4(from, to, ttl, kProtocolIcmp, icmp);
}

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::byte> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += ReadU16(bytes, i);
  if (i < bytes.size()) sum += std::to_integer<std::uint32_t>(bytes[i]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void SetIcmpChecksum(std::vector<std::byte>& icmp) {
  PutU16(icmp, 2, 0);
  PutU16(icmp, 2, InternetChecksum(icmp));
}

std::vector<std::byte> BuildIpv4(std::uint32_t from, std::uint32_t to, std::uint8_t ttl,
                                 std::uint8_t protocol, std::span<const std::byte> body) {
  std::vector<std::byte> packet(kIpv4HeaderSize + body.size());
  packet[0] = std::byte{0x45};
  PutU16(packet, 2, static_cast<std::uint16_t>(packet.size()));
  // With "don't fragment" an identification of 0 is allowed, and it keeps answers reproducible.
  PutU16(packet, 6, kDontFragment);
  packet[8] = std::byte{ttl};
  packet[9] = std::byte{protocol};
  std::memcpy(packet.data() + 12, &from, sizeof from);
  std::memcpy(packet.data() + 16, &to, sizeof to);
  PutU16(packet, 10, InternetChecksum(std::span(packet).first(kIpv4HeaderSize)));
  std::copy(body.begin(), body.end(), packet.begin() + kIpv4HeaderSize);
  return packet;
}

std::vector<std::byte> BuildIcmpError(std::uint32_t from, std::uint8_t type, std::uint8_t code,
                                      const Probe& probe, std::uint8_t ttl) {
  const std::size_t room = kMaxErrorDatagram - kIpv4HeaderSize - kIcmpHeaderSize;
  const auto quote = probe.datagram.first(std::min(room, probe.datagram.size()));
  std::vector<std::byte> icmp(kIcmpHeaderSize + quote.size());
  icmp[0] = std::byte{type};
  icmp[1] = std::byte{code};
  std::copy(quote.begin(), quote.end(), icmp.begin() + kIcmpHeaderSize);
  return Datagram(from, probe.source, ttl, std::move(icmp));
}

std::vector<std::byte> BuildEchoReply(const Probe& request, std::uint8_t ttl) {
  std::vector<std::byte> icmp(request.transport.begin(), request.transport.end());
  icmp[0] = std::byte{kIcmpEchoReply};
  icmp[1] = std::byte{0};
  return Datagram(request.destination, request.source, ttl, std::move(icmp));
}

}  // namespace netsim
