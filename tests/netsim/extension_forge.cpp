/*
 * Forges the RFC 4884 extension structure that a router appends to an ICMP error, and the error
 * that carries it. BuildExtensionStructure writes the version header, an optional label stack
 * object and an optional interface object, then checksums the whole. BuildIcmpErrorWithExtensions
 * cuts or pads the quote to 128 bytes, appends the structure and seals the ICMP checksum over
 * both.
 */
#include "netsim/extension_forge.h"

#include <algorithm>

#include "netsim/answer_forge.h"

namespace netsim {

namespace {

// Quotes are cut or zero-padded to this size, so the structure always starts 128 bytes after the
// ICMP header.
constexpr std::size_t kQuoteSize = 128;
constexpr std::uint8_t kVersion2 = 0x20;
constexpr std::uint8_t kClassMpls = 1;
constexpr std::uint8_t kTypeIncomingStack = 1;
constexpr std::uint8_t kClassInterface = 2;
// Role incoming (0), with index, address, name and MTU.
constexpr std::uint8_t kIncomingAllParts = 0x0f;
constexpr std::uint16_t kAfiIpv4 = 1;
constexpr std::uint16_t kAfiIpv6 = 2;
// The label's TTL where the probe's ran out, and its traffic class.
constexpr std::uint8_t kLabelTtl = 1;
// Bit 8 of a label stack entry marks the bottom. The label sits in bits 12-31 and the TTL in the
// low byte, so label 16 at the bottom becomes 0x00010101.
constexpr std::uint32_t kBottomOfStack = 0x100;

void Append16(std::vector<std::byte>& b, std::uint16_t v) {
  b.push_back(std::byte(v >> 8));
  b.push_back(std::byte(v & 0xff));
}

void Append32(std::vector<std::byte>& b, std::uint32_t v) {
  Append16(b, static_cast<std::uint16_t>(v >> 16));
  Append16(b, static_cast<std::uint16_t>(v & 0xffff));
}

void AppendObject(std::vector<std::byte>& b, std::uint8_t classNumber, std::uint8_t classType,
                  const std::vector<std::byte>& payload) {
  // The object length counts its own 4-byte header as well as the payload.
  Append16(b, static_cast<std::uint16_t>(4 + payload.size()));
  b.push_back(std::byte{classNumber});
  b.push_back(std::byte{classType});
  b.insert(b.end(), payload.begin(), payload.end());
}

std::vector<std::byte> InterfacePayload(const RouterInterface& interface, const IpAddress& from) {
  std::vector<std::byte> b;
  Append32(b, interface.index);
  Append16(b, from.IsIpv6() ? kAfiIpv6 : kAfiIpv4);
  Append16(b, 0);
  std::vector<std::byte> address(from.IsIpv6() ? 16 : 4);
  WriteAddress(address, 0, from);
  b.insert(b.end(), address.begin(), address.end());
  // The name's length byte counts itself, padded to a multiple of 4.
  const std::size_t nameSize = (interface.name.size() + 1 + 3) / 4 * 4;
  b.push_back(std::byte(nameSize));
  for (const char c : interface.name) b.push_back(std::byte(c));
  b.resize(b.size() + nameSize - 1 - interface.name.size(), std::byte{0});
  Append32(b, interface.mtu);
  return b;
}

}  // namespace

std::vector<std::byte> BuildExtensionStructure(const RouterExtensions& router,
                                               const IpAddress& from) {
  // Version 2 goes in the top nibble; the two checksum bytes stay zero while the checksum is
  // computed over the structure.
  std::vector<std::byte> b{std::byte{kVersion2}, std::byte{0}, std::byte{0}, std::byte{0}};
  if (!router.labels.empty()) {
    std::vector<std::byte> stack;
    for (std::size_t i = 0; i < router.labels.size(); ++i) {
      const bool bottom = i + 1 == router.labels.size();
      Append32(stack, (router.labels[i] << 12) | (bottom ? kBottomOfStack : 0) | kLabelTtl);
    }
    AppendObject(b, kClassMpls, kTypeIncomingStack, stack);
  }
  if (router.incoming) {
    AppendObject(b, kClassInterface, kIncomingAllParts, InterfacePayload(*router.incoming, from));
  }
  std::uint16_t checksum = InternetChecksum(b);
  // XOR with 0x0101 changes both checksum bytes, so the result never matches.
  if (router.badChecksum) checksum ^= 0x0101;
  b[2] = std::byte(checksum >> 8);
  b[3] = std::byte(checksum & 0xff);
  return b;
}

std::vector<std::byte> BuildIcmpErrorWithExtensions(const IpAddress& from, std::uint8_t type,
                                                    std::uint8_t code, const Probe& probe,
                                                    std::uint8_t ttl,
                                                    const RouterExtensions& router) {
  const auto quote = probe.datagram.first(std::min(kQuoteSize, probe.datagram.size()));
  std::vector<std::byte> icmp(kIcmpHeaderSize, std::byte{0});
  icmp[0] = std::byte{type};
  icmp[1] = std::byte{code};
  // The length of the quote: in 32-bit words at byte 5 for ICMP, 64-bit words at byte 4 for
  // ICMPv6.
  if (!router.withoutLength) {
    if (from.IsIpv6()) {
      // 128 bytes is 16 words of 8 bytes or 32 words of 4 bytes.
      icmp[4] = std::byte{kQuoteSize / 8};
    } else {
      icmp[5] = std::byte{kQuoteSize / 4};
    }
  }
  icmp.insert(icmp.end(), quote.begin(), quote.end());
  icmp.resize(kIcmpHeaderSize + kQuoteSize, std::byte{0});
  const auto structure = BuildExtensionStructure(router, from);
  icmp.insert(icmp.end(), structure.begin(), structure.end());
  // Sealing after the structure is appended makes the ICMP checksum cover the quote and the
  // extension together.
  auto datagram = BuildIp(from, probe.source, ttl, IcmpOf(from.family()).protocol, icmp);
  SealTransport(datagram);
  return datagram;
}

}  // namespace netsim
