/*
 * Forges the datagrams a simulated path sends back to a probe: ICMP errors that quote it, and echo
 * replies. BuildIp wraps a body in an IPv4 or IPv6 header. Datagram then has SealTransport fill in
 * the transport checksum by reading the datagram back as a probe. IcmpOf picks the ICMP or ICMPv6
 * numbers by family.
 */
#include "netsim/answer_forge.h"

#include <algorithm>

namespace netsim {

namespace {

constexpr std::uint16_t kDontFragment = 0x4000;
// Version 4, and a header of five 32-bit words: 20 bytes, no options.
constexpr std::uint8_t kIpv4VersionAndLength = 0x45;
constexpr std::uint8_t kIpv6Version = 0x60;
constexpr std::size_t kIcmpChecksumAt = 2;
constexpr std::size_t kUdpChecksumAt = 6;

constexpr std::uint8_t kCode6HopLimitExceeded = 0;
constexpr std::uint8_t kCode6AddressUnreachable = 3;
constexpr std::uint8_t kCode6PortUnreachable = 4;

// Both tables hold the same fields in one order, so IcmpOf can return either one.
constexpr IcmpNumbers kIcmp{kProtocolIcmp,        kIcmpEchoReply,   kIcmpTimeExceeded,
                            kIcmpUnreachable,     kCodeTtlExceeded, kCodeHostUnreachable,
                            kCodePortUnreachable, kMaxErrorDatagram};
constexpr IcmpNumbers kIcmp6{kProtocolIcmpv6,          kIcmp6EchoReply,
                             kIcmp6TimeExceeded,       kIcmp6Unreachable,
                             kCode6HopLimitExceeded,   kCode6AddressUnreachable,
                             kCode6PortUnreachable,    kMaxErrorDatagram6};

void PutU16(std::span<std::byte> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = std::byte(value >> 8);
  bytes[at + 1] = std::byte(value & 0xff);
}

// An IP datagram carrying `icmp` from `from` to `to`, every checksum filled in.
std::vector<std::byte> Datagram(const IpAddress& from, const IpAddress& to, std::uint8_t ttl,
                                std::span<const std::byte> icmp) {
  auto datagram = BuildIp(from, to, ttl, IcmpOf(from.family()).protocol, icmp);
  SealTransport(datagram);
  return datagram;
}

}  // namespace

const IcmpNumbers& IcmpOf(AddressFamily family) {
  return family == AddressFamily::Ipv6 ? kIcmp6 : kIcmp;
}

// Sums big-endian 16-bit words, pads an odd last byte with a zero low byte, folds the carries back
// in and complements the result; bytes 12 34 56 sum to 0x1234 + 0x5600 = 0x6834, giving 0x97cb.
std::uint16_t InternetChecksum(std::span<const std::byte> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += ReadU16(bytes, i);
  if (i < bytes.size()) sum += std::to_integer<std::uint32_t>(bytes[i]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t Ipv6Checksum(const IpAddress& from, const IpAddress& to, std::uint8_t nextHeader,
                           std::span<const std::byte> message) {
  // A 40-byte pseudo-header: source at 0, destination at 16, the 32-bit message length at 32 with
  // its high half zero, three zero bytes, then the next header at 39; the message follows it.
  std::vector<std::byte> covered(2 * 16 + 8);
  WriteAddress(covered, 0, from);
  WriteAddress(covered, 16, to);
  PutU16(covered, 34, static_cast<std::uint16_t>(message.size()));
  covered[39] = std::byte{nextHeader};
  covered.insert(covered.end(), message.begin(), message.end());
  return InternetChecksum(covered);
}

void SetIcmpChecksum(std::vector<std::byte>& icmp) {
  // Zeroing first keeps a stale checksum out of the sum.
  PutU16(icmp, kIcmpChecksumAt, 0);
  PutU16(icmp, kIcmpChecksumAt, InternetChecksum(icmp));
}

void SealTransport(std::vector<std::byte>& datagram) {
  // A datagram that does not parse as a probe is left as it is.
  const auto probe = ReadProbe(datagram);
  if (!probe) return;
  const std::size_t at = datagram.size() - probe->transport.size();
  const auto message = std::span(datagram).subspan(at);
  const std::size_t checksumAt = probe->protocol == kProtocolUdp ? kUdpChecksumAt
                                                                  : kIcmpChecksumAt;
  if (message.size() < checksumAt + 2) return;
  PutU16(message, checksumAt, 0);
  // Over IPv6 the sum also covers the pseudo-header; over IPv4 it covers the message alone.
  PutU16(message, checksumAt,
         probe->family() == AddressFamily::Ipv6
             ? Ipv6Checksum(probe->source, probe->destination, probe->protocol, message)
             : InternetChecksum(message));
}

std::vector<std::byte> BuildIp(const IpAddress& from, const IpAddress& to, std::uint8_t ttl,
                               std::uint8_t protocol, std::span<const std::byte> body) {
  const AddressFamily family = from.family();
  const std::size_t headerSize = IpHeaderSize(family);
  std::vector<std::byte> packet(headerSize + body.size());
  if (family == AddressFamily::Ipv6) {
    packet[0] = std::byte{kIpv6Version};
    // IPv6's payload length counts only the body, while IPv4's total length at byte 2 counts the
    // header too.
    PutU16(packet, 4, static_cast<std::uint16_t>(body.size()));
    packet[6] = std::byte{protocol};
    packet[7] = std::byte{ttl};
  } else {
    packet[0] = std::byte{kIpv4VersionAndLength};
    PutU16(packet, 2, static_cast<std::uint16_t>(packet.size()));
    // With "don't fragment" an identification of 0 is allowed, and it keeps answers
    // reproducible.
    PutU16(packet, 6, kDontFragment);
    packet[8] = std::byte{ttl};
    packet[9] = std::byte{protocol};
  }
  WriteAddress(packet, SourceOffset(family), from);
  WriteAddress(packet, DestinationOffset(family), to);
  if (family == AddressFamily::Ipv4) {
    // Computed once the addresses are in and the checksum field is still zero; it covers only the
    // header, so the body copied afterwards leaves it unchanged.
    PutU16(packet, 10, InternetChecksum(std::span(packet).first(headerSize)));
  }
  std::copy(body.begin(), body.end(), packet.begin() + static_cast<std::ptrdiff_t>(headerSize));
  return packet;
}

std::vector<std::byte> BuildIcmpError(const IpAddress& from, std::uint8_t type,
                                      std::uint8_t code, const Probe& probe, std::uint8_t ttl) {
  // Keeps the whole error within the family's maxErrorDatagram: the room left after the IP and
  // ICMP headers is how much of the probe's datagram gets quoted, all of it when the datagram is
  // shorter.
  const std::size_t room =
      IcmpOf(probe.family()).maxErrorDatagram - IpHeaderSize(probe.family()) - kIcmpHeaderSize;
  const auto quote = probe.datagram.first(std::min(room, probe.datagram.size()));
  // Bytes 4 to 7 of the ICMP header stay zero, and Datagram fills in the checksum.
  std::vector<std::byte> icmp(kIcmpHeaderSize + quote.size());
  icmp[0] = std::byte{type};
  icmp[1] = std::byte{code};
  std::copy(quote.begin(), quote.end(), icmp.begin() + kIcmpHeaderSize);
  return Datagram(from, probe.source, ttl, icmp);
}

std::vector<std::byte> BuildEchoReply(const Probe& request, std::uint8_t ttl) {
  // The request's identifier, sequence and payload carry over; only the type and code change, and
  // sealing redoes the checksum.
  std::vector<std::byte> icmp(request.transport.begin(), request.transport.end());
  icmp[0] = std::byte{IcmpOf(request.family()).echoReply};
  icmp[1] = std::byte{0};
  return Datagram(request.destination, request.source, ttl, icmp);
}

}  // namespace netsim
