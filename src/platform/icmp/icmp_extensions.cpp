#include "platform/icmp/icmp_extensions.h"

#include <cstring>

#include "platform/icmp/icmp_message.h"
#include "platform/icmp/packet_fields.h"

namespace platform::icmp {

namespace {

using packet::U16;
using packet::U32;
using packet::U8;

constexpr std::size_t kLabelEntrySize = 4;
constexpr std::size_t kIndexSize = 4;
constexpr std::size_t kMtuSize = 4;
// AFI and a reserved half-word in front of the address.
constexpr std::size_t kAddressSubObjectHeader = 4;
constexpr std::size_t kNameAlignment = 4;
constexpr char kUnprintable = '?';

// Reads an object's payload front to back; every read checks that the bytes are there.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  std::optional<std::span<const std::byte>> Take(std::size_t size) {
    if (bytes_.size() - at_ < size) return std::nullopt;
    const auto taken = bytes_.subspan(at_, size);
    at_ += size;
    return taken;
  }
  std::optional<std::uint32_t> Take32() {
    const auto bytes = Take(4);
    if (!bytes) return std::nullopt;
    return U32(*bytes, 0);
  }
  [[nodiscard]] bool done() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::byte> bytes_;
  std::size_t at_ = 0;
};

// An MPLS label stack: 4 bytes an entry, label in the top 20 bits, then TC, S and TTL.
std::optional<std::vector<MplsLabelEntry>> LabelStack(std::span<const std::byte> payload) {
  if (payload.empty() || payload.size() % kLabelEntrySize != 0) return std::nullopt;
  std::vector<MplsLabelEntry> entries;
  for (std::size_t at = 0; at < payload.size(); at += kLabelEntrySize) {
    const std::uint32_t word = U32(payload, at);
    entries.push_back({word >> 12, static_cast<std::uint8_t>((word >> 9) & 0x7),
                       ((word >> 8) & 0x1) != 0, static_cast<std::uint8_t>(word & 0xff)});
  }
  return entries;
}

std::optional<IpAddress> InterfaceAddress(Reader& reader) {
  const auto header = reader.Take(kAddressSubObjectHeader);
  if (!header) return std::nullopt;
  const std::uint16_t afi = U16(*header, 0);
  if (afi == kAfiIpv4) {
    const auto bytes = reader.Take(4);
    if (!bytes) return std::nullopt;
    std::uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, bytes->data(), sizeof networkOrder);
    return IpAddress::Ipv4(networkOrder);
  }
  if (afi == kAfiIpv6) {
    IpAddress::Ipv6Bytes address{};
    const auto bytes = reader.Take(address.size());
    if (!bytes) return std::nullopt;
    std::memcpy(address.data(), bytes->data(), address.size());
    return IpAddress::Ipv6(address);
  }
  return std::nullopt;
}

// The name sub-object: a length byte that counts itself, a multiple of 4 up to 64, then the
// name, padded with zeros.
std::optional<std::string> InterfaceName(Reader& reader) {
  const auto lengthByte = reader.Take(1);
  if (!lengthByte) return std::nullopt;
  const std::size_t length = U8(*lengthByte, 0);
  if (length < kNameAlignment || length > kMaxNameSubObject || length % kNameAlignment != 0) {
    return std::nullopt;
  }
  const auto text = reader.Take(length - 1);
  if (!text) return std::nullopt;
  std::string name;
  for (const std::byte b : *text) {
    const auto c = std::to_integer<unsigned char>(b);
    name.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : kUnprintable);
  }
  // The zeros that pad the name come off; a '?' that stands for another byte stays.
  std::size_t end = name.size();
  while (end > 0 && std::to_integer<unsigned char>((*text)[end - 1]) == 0) --end;
  name.resize(end);
  return name;
}

// An interface-information object: the flags of its class type say which parts follow, in
// the order index, address, name, MTU, and nothing else may follow them.
std::optional<InterfaceInformation> Interface(std::uint8_t classType,
                                              std::span<const std::byte> payload) {
  InterfaceInformation info;
  info.role = static_cast<InterfaceRole>(classType >> 6);
  Reader reader(payload);
  if ((classType & kInterfaceHasIndex) != 0) {
    info.index = reader.Take32();
    if (!info.index) return std::nullopt;
  }
  if ((classType & kInterfaceHasAddress) != 0) {
    info.address = InterfaceAddress(reader);
    if (!info.address) return std::nullopt;
  }
  if ((classType & kInterfaceHasName) != 0) {
    info.name = InterfaceName(reader);
    if (!info.name) return std::nullopt;
  }
  if ((classType & kInterfaceHasMtu) != 0) {
    info.mtu = reader.Take32();
    if (!info.mtu) return std::nullopt;
  }
  if (!reader.done()) return std::nullopt;
  return info;
}

// Adds one object to `found`; false when the object is malformed.
bool AddObject(std::uint8_t classNumber, std::uint8_t classType,
               std::span<const std::byte> payload, IcmpExtensions& found) {
  if (classNumber == kClassMplsStack && classType == kTypeMplsIncomingStack) {
    const auto entries = LabelStack(payload);
    if (!entries) return false;
    found.mpls.insert(found.mpls.end(), entries->begin(), entries->end());
  } else if (classNumber == kClassInterfaceInformation) {
    const auto info = Interface(classType, payload);
    if (!info) return false;
    found.interfaces.push_back(*info);
  }
  return true;
}

}  // namespace

IcmpExtensions DecodeExtensionStructure(std::span<const std::byte> structure) {
  if (structure.size() < kExtensionHeaderSize) return {};
  if ((U8(structure, 0) >> 4) != kExtensionVersion) return {};
  // The checksum covers the whole structure, to the end of the message; a sender that
  // computed none leaves it 0 (RFC 4884, section 7).
  if (U16(structure, 2) != 0 && Checksum(structure) != 0) return {};
  IcmpExtensions found;
  for (std::size_t at = kExtensionHeaderSize; at < structure.size();) {
    if (structure.size() - at < kObjectHeaderSize) return {};
    const std::size_t length = U16(structure, at);
    if (length < kObjectHeaderSize || length > structure.size() - at) return {};
    const auto payload = structure.subspan(at + kObjectHeaderSize, length - kObjectHeaderSize);
    if (!AddObject(U8(structure, at + 2), U8(structure, at + 3), payload, found)) return {};
    at += length;
  }
  return found;
}

IcmpExtensions ExtensionsAfterQuote(std::span<const std::byte> message, std::size_t quoteLength) {
  if (quoteLength < kMinQuoteWithExtensions || message.size() < kHeaderSize) return {};
  if (quoteLength >= message.size() - kHeaderSize) return {};
  return DecodeExtensionStructure(message.subspan(kHeaderSize + quoteLength));
}

}  // namespace platform::icmp
