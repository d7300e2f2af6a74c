#include "platform/owners/special_address.h"

#include <vector>

namespace platform {

namespace {

// A block of a registry: its prefix as text, its length, and its word; no word marks a block
// inside a larger special one that the Internet reaches all the same.
struct Block {
  const char* prefix;
  int length;
  const char* word;
};

constexpr Block kBlocks[] = {
    // IPv4 (RFC 6890 and its updates), with multicast and the limited broadcast.
    {"0.0.0.0", 8, "this network"},
    {"10.0.0.0", 8, "private"},
    {"100.64.0.0", 10, "shared (CGNAT)"},
    {"127.0.0.0", 8, "loopback"},
    {"169.254.0.0", 16, "link-local"},
    {"172.16.0.0", 12, "private"},
    {"192.0.0.0", 24, "protocol assignments"},
    {"192.0.0.0", 29, "DS-Lite"},
    {"192.0.0.8", 32, "dummy"},
    {"192.0.0.9", 32, nullptr},   // port control anycast
    {"192.0.0.10", 32, nullptr},  // relay anycast
    {"192.0.0.170", 31, "NAT64 discovery"},
    {"192.0.2.0", 24, "documentation"},
    {"192.88.99.0", 24, "6to4 relay"},
    {"192.168.0.0", 16, "private"},
    {"198.18.0.0", 15, "benchmarking"},
    {"198.51.100.0", 24, "documentation"},
    {"203.0.113.0", 24, "documentation"},
    {"224.0.0.0", 4, "multicast"},
    {"240.0.0.0", 4, "reserved"},
    {"255.255.255.255", 32, "broadcast"},
    // IPv6 (RFC 6890 and its updates), with multicast and the old site-local block.
    {"::", 128, "unspecified"},
    {"::1", 128, "loopback"},
    {"::ffff:0:0", 96, "IPv4-mapped"},
    {"64:ff9b::", 96, "NAT64"},
    {"64:ff9b:1::", 48, "NAT64 (local)"},
    {"100::", 64, "discard"},
    {"2001::", 23, "protocol assignments"},
    {"2001::", 32, "Teredo"},
    {"2001:1::1", 128, nullptr},  // port control anycast
    {"2001:1::2", 128, nullptr},  // relay anycast
    {"2001:1::3", 128, nullptr},  // DNS-SD service registration anycast
    {"2001:2::", 48, "benchmarking"},
    {"2001:3::", 32, nullptr},      // multicast tunnelling relays
    {"2001:4:112::", 48, nullptr},  // AS112
    {"2001:10::", 28, "ORCHID"},
    {"2001:20::", 28, nullptr},  // ORCHIDv2
    {"2001:30::", 28, nullptr},  // drone identifiers
    {"2001:db8::", 32, "documentation"},
    {"2002::", 16, "6to4"},
    {"3fff::", 20, "documentation"},
    {"5f00::", 16, "segment routing"},
    {"fc00::", 7, "unique-local"},
    {"fe80::", 10, "link-local"},
    {"fec0::", 10, "site-local"},
    {"ff00::", 8, "multicast"},
};

// The address as 16 bytes: IPv4 in its first four, so that one comparison serves both.
IpAddress::Ipv6Bytes BytesOf(const IpAddress& address) {
  if (address.IsIpv6()) return address.ipv6();
  IpAddress::Ipv6Bytes bytes{};
  const std::uint32_t value = address.ipv4();
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = raw[i];
  return bytes;
}

bool SamePrefix(const IpAddress::Ipv6Bytes& a, const IpAddress::Ipv6Bytes& b, int length) {
  for (int bit = 0; bit < length; ++bit) {
    const auto byte = static_cast<std::size_t>(bit / 8);
    const int mask = 0x80 >> (bit % 8);
    if ((a[byte] & mask) != (b[byte] & mask)) return false;
  }
  return true;
}

struct ParsedBlock {
  IpAddress prefix;
  int length;
  const char* word;
};

const std::vector<ParsedBlock>& Blocks() {
  static const std::vector<ParsedBlock> blocks = [] {
    std::vector<ParsedBlock> parsed;
    for (const Block& block : kBlocks) {
      parsed.push_back({*ParseIpAddress(block.prefix), block.length, block.word});
    }
    return parsed;
  }();
  return blocks;
}

}  // namespace

std::optional<std::string_view> SpecialAddressName(const IpAddress& address) {
  const auto bytes = BytesOf(address);
  const ParsedBlock* best = nullptr;
  for (const ParsedBlock& block : Blocks()) {
    if (block.prefix.family() != address.family()) continue;
    if (best && best->length >= block.length) continue;
    if (SamePrefix(BytesOf(block.prefix), bytes, block.length)) best = &block;
  }
  if (!best || !best->word) return std::nullopt;
  return best->word;
}

}  // namespace platform
