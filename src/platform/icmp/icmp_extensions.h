#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/address/ip_address.h"

// What a router says about itself in the extensions of a multi-part ICMP error (RFC 4884): the
// MPLS label stack the probe carried when its TTL ran out (RFC 4950) and the interfaces it
// names (RFC 5837). Decoding is pure, over bytes: nothing in an extension is trusted until its
// lengths and checksum hold, and one that does not hold counts as none.
namespace platform {

// One entry of an MPLS label stack, the top of the stack first.
struct MplsLabelEntry {
  std::uint32_t label = 0;           // 20 bits
  std::uint8_t trafficClass = 0;     // 3 bits, once called EXP
  bool bottomOfStack = false;        // the S bit
  std::uint8_t ttl = 0;

  bool operator==(const MplsLabelEntry&) const = default;
};

// Which interface an interface-information object describes.
enum class InterfaceRole : std::uint8_t {
  Incoming = 0,       // the IP interface the probe arrived on
  IncomingSubIp = 1,  // a sub-IP component (such as a bundle member) of that interface
  Outgoing = 2,       // the IP interface the probe would have left by
  NextHop = 3,        // the next hop the probe would have gone to
};

// An interface-information object: each part only where the router gave it. The name keeps
// printable ASCII only; any other byte reads as '?', so that it can go to a terminal as it is.
struct InterfaceInformation {
  InterfaceRole role = InterfaceRole::Incoming;
  std::optional<std::uint32_t> index;
  std::optional<IpAddress> address;
  std::optional<std::string> name;
  std::optional<std::uint32_t> mtu;

  bool operator==(const InterfaceInformation&) const = default;
};

// The objects of one extension structure that we read; other classes are left out.
struct IcmpExtensions {
  std::vector<MplsLabelEntry> mpls;
  std::vector<InterfaceInformation> interfaces;

  [[nodiscard]] bool empty() const { return mpls.empty() && interfaces.empty(); }
  bool operator==(const IcmpExtensions&) const = default;
};

}  // namespace platform

namespace platform::icmp {

// Every error that carries extensions quotes at least this much of the original datagram,
// padded with zeros where it was shorter (RFC 4884, 4.1).
inline constexpr std::size_t kMinQuoteWithExtensions = 128;
// The extension header: version in the top 4 bits, 12 reserved, then the checksum.
inline constexpr std::size_t kExtensionHeaderSize = 4;
inline constexpr std::uint8_t kExtensionVersion = 2;
// Each object: its length (header included), class number and class type.
inline constexpr std::size_t kObjectHeaderSize = 4;
inline constexpr std::uint8_t kClassMplsStack = 1;
inline constexpr std::uint8_t kTypeMplsIncomingStack = 1;
inline constexpr std::uint8_t kClassInterfaceInformation = 2;
// The flags of an interface-information object's class type, below its two role bits.
inline constexpr std::uint8_t kInterfaceHasIndex = 0x08;
inline constexpr std::uint8_t kInterfaceHasAddress = 0x04;
inline constexpr std::uint8_t kInterfaceHasName = 0x02;
inline constexpr std::uint8_t kInterfaceHasMtu = 0x01;
// The address families (AFI) of an interface's address.
inline constexpr std::uint16_t kAfiIpv4 = 1;
inline constexpr std::uint16_t kAfiIpv6 = 2;
// An interface name sub-object is at most 64 bytes long, its length byte included.
inline constexpr std::size_t kMaxNameSubObject = 64;

// How an error's length field counts the quoted datagram: 32-bit words in ICMP, 64-bit words
// in ICMPv6.
inline constexpr std::size_t kLengthUnitIcmp = 4;
inline constexpr std::size_t kLengthUnitIcmpv6 = 8;

// The objects of the extension structure `structure`, which runs from its header to the end
// of the message. None when its version is not 2, its checksum does not hold, or an object's
// length or contents do not fit; objects of other classes are skipped by their length.
[[nodiscard]] IcmpExtensions DecodeExtensionStructure(std::span<const std::byte> structure);

// The extensions of the ICMP or ICMPv6 error `message` (from its type on) whose length field
// says the quoted datagram is `quoteLength` bytes long. A length of 0 is a message that does not
// follow RFC 4884: whatever follows its quote is taken for the quote, as before, and it has no
// extensions; so has one whose length is under the minimum or runs past the message.
[[nodiscard]] IcmpExtensions ExtensionsAfterQuote(std::span<const std::byte> message,
                                                  std::size_t quoteLength);

}  // namespace platform::icmp
