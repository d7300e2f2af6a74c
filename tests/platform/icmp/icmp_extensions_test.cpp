// Errors with and without RFC 4884 extensions, well-formed and broken, read the way each socket
// hands them over: a raw IPv4 socket's datagram, a raw ICMPv6 socket's message, and a ping
// socket's error-queue entry with the offset the kernel gives. The answer to the request is
// read alike in every case; only a sound extension structure yields extensions.

#include "platform/icmp/icmp_extensions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_family.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/icmp/ping_error.h"

namespace {

using namespace platform;
using Bytes = std::vector<std::byte>;

constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 7;
constexpr std::size_t kIpv4HeaderSize = 20;
constexpr std::uint8_t kVersion1 = 1;

IpAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return IpAddress::Ipv4(address);
}

IpAddress V6(std::uint8_t last) {
  IpAddress::Ipv6Bytes bytes{0x20, 0x01, 0x0d, 0xb8};
  bytes[15] = last;
  return IpAddress::Ipv6(bytes);
}

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = std::byte(v >> 8);
  b[at + 1] = std::byte(v & 0xff);
}

void Append32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::byte((v >> shift) & 0xff));
}

void AppendAddress(Bytes& b, const IpAddress& a) {
  if (a.IsIpv6()) {
    for (const auto byte : a.ipv6()) b.push_back(std::byte{byte});
    return;
  }
  const std::uint32_t networkOrder = a.ipv4();
  const auto* raw = reinterpret_cast<const std::byte*>(&networkOrder);
  b.insert(b.end(), raw, raw + 4);
}

// An object of `classNumber` and `classType`; its length field counts header and payload
// unless `length` says otherwise.
Bytes Object(std::uint8_t classNumber, std::uint8_t classType, const Bytes& payload,
             std::optional<std::uint16_t> length = std::nullopt) {
  Bytes b(icmp::kObjectHeaderSize);
  Put16(b, 0, length.value_or(static_cast<std::uint16_t>(b.size() + payload.size())));
  b[2] = std::byte{classNumber};
  b[3] = std::byte{classType};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes Labels(const std::vector<MplsLabelEntry>& entries) {
  Bytes b;
  for (const auto& e : entries) {
    Append32(b, (e.label << 12) | (std::uint32_t{e.trafficClass} << 9) |
                    (std::uint32_t{e.bottomOfStack} << 8) | e.ttl);
  }
  return Object(icmp::kClassMplsStack, icmp::kTypeMplsIncomingStack, b);
}

// An interface object carrying the parts that `info` has; `nameLength` overrides the name
// sub-object's length byte.
Bytes Interface(const InterfaceInformation& info, std::optional<std::uint8_t> nameLength = {},
                std::uint16_t afi = 0) {
  std::uint8_t classType = static_cast<std::uint8_t>(static_cast<std::uint8_t>(info.role) << 6);
  Bytes b;
  if (info.index) {
    classType |= icmp::kInterfaceHasIndex;
    Append32(b, *info.index);
  }
  if (info.address) {
    classType |= icmp::kInterfaceHasAddress;
    const std::uint16_t family =
        afi != 0 ? afi : info.address->IsIpv6() ? icmp::kAfiIpv6 : icmp::kAfiIpv4;
    Append32(b, std::uint32_t{family} << 16);
    AppendAddress(b, *info.address);
  }
  if (info.name) {
    classType |= icmp::kInterfaceHasName;
    const std::size_t padded = (info.name->size() + 1 + 3) / 4 * 4;
    b.push_back(std::byte{nameLength.value_or(static_cast<std::uint8_t>(padded))});
    for (const char c : *info.name) b.push_back(std::byte(c));
    b.resize(b.size() + padded - 1 - info.name->size(), std::byte{0});
  }
  if (info.mtu) {
    classType |= icmp::kInterfaceHasMtu;
    Append32(b, *info.mtu);
  }
  return Object(icmp::kClassInterfaceInformation, classType, b);
}

enum class Fault { None, BadChecksum, NoChecksum, Version1 };

// An extension structure of `objects`, its checksum right unless `fault` breaks it.
Bytes Structure(const std::vector<Bytes>& objects, Fault fault = Fault::None) {
  Bytes b(icmp::kExtensionHeaderSize, std::byte{0});
  b[0] = std::byte((fault == Fault::Version1 ? kVersion1 : icmp::kExtensionVersion) << 4);
  for (const auto& o : objects) b.insert(b.end(), o.begin(), o.end());
  std::uint16_t sum = icmp::Checksum(b);
  if (fault == Fault::BadChecksum) sum ^= 0x0101;
  if (fault == Fault::NoChecksum) sum = 0;
  Put16(b, 2, sum);
  return b;
}

// The quoted request: its IP header (to the target) and its echo request.
Bytes Quote(AddressFamily family) {
  const Bytes payload(32, std::byte{'a'});
  Bytes request = family == AddressFamily::Ipv6 ? icmp6::BuildEchoRequest(kId, kSeq, payload)
                                                : icmp::BuildEchoRequest(kId, kSeq, payload);
  Bytes ip(family == AddressFamily::Ipv6 ? icmp6::kIpv6HeaderSize : kIpv4HeaderSize,
           std::byte{0});
  if (family == AddressFamily::Ipv6) {
    ip[0] = std::byte{0x60};
    Put16(ip, 4, static_cast<std::uint16_t>(request.size()));
    ip[6] = std::byte{icmp6::kNextHeaderIcmpv6};
    for (std::size_t i = 0; i < 16; ++i) ip[24 + i] = std::byte{V6(0x99).ipv6()[i]};
  } else {
    ip[0] = std::byte{0x45};
    Put16(ip, 2, static_cast<std::uint16_t>(ip.size() + request.size()));
    ip[9] = std::byte{icmp::kProtocolIcmp};
    Bytes target;
    AppendAddress(target, V4(10, 0, 9, 9));
    std::copy(target.begin(), target.end(), ip.begin() + 16);
  }
  ip.insert(ip.end(), request.begin(), request.end());
  return ip;
}

// How a row's error is laid out: the quote padded with zeros to `quoteArea` bytes (or cut to
// it), the length field saying `lengthField` bytes (0: none), then `structure`.
struct Layout {
  std::size_t quoteArea = 0;
  std::size_t lengthField = 0;
  Bytes structure;
};

// The time-exceeded message of `family` for the layout, from its type on.
Bytes Message(AddressFamily family, const Layout& layout) {
  const bool v6 = family == AddressFamily::Ipv6;
  Bytes quote = Quote(family);
  if (layout.quoteArea > 0) quote.resize(layout.quoteArea, std::byte{0});
  Bytes m(icmp::kHeaderSize, std::byte{0});
  m[0] = std::byte{v6 ? icmp6::kTypeTimeExceeded : icmp::kTypeTimeExceeded};
  const std::size_t unit = v6 ? icmp::kLengthUnitIcmpv6 : icmp::kLengthUnitIcmp;
  m[v6 ? 4 : 5] = std::byte(layout.lengthField / unit);
  m.insert(m.end(), quote.begin(), quote.end());
  m.insert(m.end(), layout.structure.begin(), layout.structure.end());
  if (!v6) Put16(m, 2, icmp::Checksum(m));
  return m;
}

// The datagram a raw IPv4 socket delivers: IP header from the router, then the message.
Bytes Datagram(const Bytes& message) {
  Bytes d(kIpv4HeaderSize, std::byte{0});
  d[0] = std::byte{0x45};
  Put16(d, 2, static_cast<std::uint16_t>(d.size() + message.size()));
  d[9] = std::byte{icmp::kProtocolIcmp};
  Bytes from;
  AppendAddress(from, V4(192, 0, 2, 1));
  std::copy(from.begin(), from.end(), d.begin() + 12);
  d.insert(d.end(), message.begin(), message.end());
  return d;
}

// What a ping socket's error queue holds for the message: the quoted request from its ICMP
// header on, and, as the kernel works it out, where the extension starts in that.
std::optional<EchoAnswer> FromPingQueue(AddressFamily family, const Bytes& message,
                                        const Layout& layout) {
  const std::size_t innerIp =
      family == AddressFamily::Ipv6 ? icmp6::kIpv6HeaderSize : kIpv4HeaderSize;
  const auto queued = std::span(message).subspan(icmp::kHeaderSize + innerIp);
  std::size_t extensionAt = 0;
  if (layout.lengthField >= icmp::kMinQuoteWithExtensions &&
      layout.lengthField - innerIp + icmp::kExtensionHeaderSize <= queued.size()) {
    extensionAt = layout.lengthField - innerIp;
  }
  const auto& calls = IcmpFamilyOf(family);
  const ErrorQueueEntry entry{calls.errorOrigin,
                              calls.timeExceeded,
                              0,
                              family == AddressFamily::Ipv6 ? V6(0x11) : V4(192, 0, 2, 1),
                              family == AddressFamily::Ipv6 ? V6(0x99) : V4(10, 0, 9, 9),
                              queued,
                              extensionAt};
  return DecodePingError(entry, calls);
}

std::string Describe(const IcmpExtensions& e) {
  std::ostringstream out;
  for (const auto& l : e.mpls) {
    out << "[label " << l.label << " tc " << int{l.trafficClass} << " s " << l.bottomOfStack
        << " ttl " << int{l.ttl} << "] ";
  }
  for (const auto& i : e.interfaces) {
    out << "[role " << int(i.role) << " index " << (i.index ? std::to_string(*i.index) : "-")
        << " address " << (i.address ? FormatIpAddress(*i.address) : "-") << " name "
        << i.name.value_or("-") << " mtu " << (i.mtu ? std::to_string(*i.mtu) : "-") << "] ";
  }
  return out.str();
}

const MplsLabelEntry kTop{24001, 0, false, 1};
const MplsLabelEntry kBottom{16, 5, true, 255};
const InterfaceInformation kEth3{InterfaceRole::Incoming, 7, V4(192, 0, 2, 1), "eth3", 1500};
const InterfaceInformation kOut6{InterfaceRole::Outgoing, std::nullopt, V6(0x42), "xe-0/0/0.1",
                                 std::nullopt};

struct Row {
  const char* name;
  Layout layout;
  IcmpExtensions expected;
};

std::vector<Row> Rows() {
  const Bytes mpls = Labels({kTop, kBottom});
  return {
      {"no extension, no length", {}, {}},
      {"no extension, length of the padded quote", {128, 128, {}}, {}},
      {"a label stack", {128, 128, Structure({mpls})}, {{kTop, kBottom}, {}}},
      {"a label stack after a longer quote", {256, 256, Structure({mpls})}, {{kTop, kBottom}, {}}},
      {"interface information",
       {128, 128, Structure({Interface(kEth3), Interface(kOut6)})},
       {{}, {kEth3, kOut6}}},
      {"an interface with no parts", {128, 128, Structure({Interface({InterfaceRole::NextHop})})},
       {{}, {{InterfaceRole::NextHop}}}},
      {"an unknown class and c-type skipped",
       {128, 128,
        Structure({Object(9, 1, Bytes(8)), Object(icmp::kClassMplsStack, 2, Bytes(4)), mpls})},
       {{kTop, kBottom}, {}}},
      {"a header without objects", {128, 128, Structure({})}, {}},
      {"a name's control byte shown as '?'",
       {128, 128, Structure({Interface({InterfaceRole::Incoming, {}, {}, "et\x1b" "3", {}})})},
       {{}, {{InterfaceRole::Incoming, {}, {}, "et?3", {}}}}},
      // Old routers put the extension at 128 bytes without saying so: read as quote.
      {"an extension without the length field", {128, 0, Structure({mpls})}, {}},
      {"a length under 128 bytes", {64, 64, Structure({mpls})}, {}},
      {"a length past the message", {128, 512, Structure({mpls})}, {}},
      {"a bad checksum", {128, 128, Structure({mpls}, Fault::BadChecksum)}, {}},
      // A sender may leave the checksum out; the structure is then taken as it is.
      {"no checksum", {128, 128, Structure({mpls}, Fault::NoChecksum)}, {{kTop, kBottom}, {}}},
      {"version 1", {128, 128, Structure({mpls}, Fault::Version1)}, {}},
      {"a structure cut inside its header", {128, 128, Bytes(3, std::byte{0x20})}, {}},
      {"an object length under its header",
       {128, 128, Structure({Object(icmp::kClassMplsStack, 1, Bytes(4), 2)})}, {}},
      {"an object length past the structure",
       {128, 128, Structure({Object(icmp::kClassMplsStack, 1, Bytes(4), 12)})}, {}},
      {"a cut object header", {128, 128, Structure({mpls, Bytes(2)})}, {}},
      {"a label stack of 6 bytes",
       {128, 128, Structure({Object(icmp::kClassMplsStack, 1, Bytes(6))})}, {}},
      {"an empty label stack", {128, 128, Structure({Object(icmp::kClassMplsStack, 1, {})})}, {}},
      {"an interface flag without its part",
       {128, 128,
        Structure({Object(icmp::kClassInterfaceInformation, icmp::kInterfaceHasMtu, Bytes(2))})},
       {}},
      {"an interface with bytes after its parts",
       {128, 128,
        Structure({Object(icmp::kClassInterfaceInformation, icmp::kInterfaceHasMtu, Bytes(8))})},
       {}},
      {"an unknown address family", {128, 128, Structure({Interface(kEth3, {}, 3)})}, {}},
      {"a name length not a multiple of 4", {128, 128, Structure({Interface(kEth3, 5)})}, {}},
      {"a name length past the object", {128, 128, Structure({Interface(kEth3, 64)})}, {}},
  };
}

// Every rule of the decoder, over each socket's way in, in both families.
TEST(IcmpExtensions, ReadOnlyFromASoundStructure) {
  for (const Row& row : Rows()) {
    for (const auto family : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
      SCOPED_TRACE(std::string(row.name) + (family == AddressFamily::Ipv6 ? " (IPv6)" : " (IPv4)"));
      const Bytes message = Message(family, row.layout);
      const std::optional<EchoAnswer> raw =
          family == AddressFamily::Ipv6
              ? icmp6::DecodeRawMessage(message, V6(0x11))
              : icmp::DecodeRawDatagram(Datagram(message));
      const std::optional<EchoAnswer> ping = FromPingQueue(family, message, row.layout);
      for (const auto& [way, answer] : {std::pair{"raw", raw}, std::pair{"ping", ping}}) {
        SCOPED_TRACE(way);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status(), IpStatus::TtlExpiredTransit);
        EXPECT_EQ(answer->id, kId);
        EXPECT_EQ(answer->sequence, kSeq);
        EXPECT_EQ(answer->extensions, row.expected)
            << "came:     " << Describe(answer->extensions) << "\nexpected: "
            << Describe(row.expected);
      }
    }
  }
}

// A parameter problem's pointer stands where ICMPv6 has its length: nothing is read there.
// An echo reply has no extensions whatever follows it.
TEST(IcmpExtensions, NoneWhereTheMessageHasNoLengthField) {
  Layout layout{128, 128, Structure({Labels({kTop})})};
  Bytes problem = Message(AddressFamily::Ipv6, layout);
  problem[0] = std::byte{icmp6::kTypeParameterProblem};
  const auto answer = icmp6::DecodeRawMessage(problem, V6(0x11));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->extensions.empty()) << Describe(answer->extensions);

  Bytes reply = Message(AddressFamily::Ipv6, layout);
  reply[0] = std::byte{icmp6::kTypeEchoReply};
  const auto echo = icmp6::DecodeRawMessage(reply, V6(0x11));
  ASSERT_TRUE(echo);
  EXPECT_TRUE(echo->extensions.empty());
}

// A small offset in the error queue's field is a parameter problem's pointer, not an
// extension's place.
TEST(IcmpExtensions, PingQueueOffsetBelowTheQuoteMinimumIsNoExtension) {
  Bytes structure = Structure({Labels({kTop})});
  const Bytes message = Message(AddressFamily::Ipv4, {40, 0, structure});
  const auto& calls = IcmpFamilyOf(AddressFamily::Ipv4);
  const auto queued = std::span(message).subspan(icmp::kHeaderSize + kIpv4HeaderSize);
  const ErrorQueueEntry entry{calls.errorOrigin, calls.parameterProblem, 0,
                              V4(192, 0, 2, 1),  V4(10, 0, 9, 9),        queued,
                              40 - kIpv4HeaderSize};
  const auto answer = DecodePingError(entry, calls);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->extensions.empty()) << Describe(answer->extensions);
}

}  // namespace
