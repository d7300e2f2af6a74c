/*
 * Serializes one round's reply into a compact record in native byte order and parses it back.
 * AppendReplyRecord writes the fields in a fixed order through Writer, and TakeReplyRecord reads
 * them in the same order through Reader. Reader's failure flag sticks, so a short buffer is caught
 * once at the end rather than after every field. Optional parts are marked by flag bits, and lists
 * by a 32-bit count. An IPv4 reply with no extensions takes 32 bytes: 4 for the round, 4 for the
 * TTL, 1 for the family, 4 for the address, 8 for the round trip, 1 each for type, code and port,
 * and two 4-byte counts.
 */
#include "tracing/reply_record.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace tracing {

namespace {

// Which optional parts of an interface follow it.
constexpr std::uint8_t kHasIndex = 0x01;
constexpr std::uint8_t kHasAddress = 0x02;
constexpr std::uint8_t kHasName = 0x04;
constexpr std::uint8_t kHasMtu = 0x08;
// A reply with a port state has this bit set in its port byte, the state in the others.
constexpr std::uint8_t kHasPort = 0x80;

constexpr std::uint8_t kIpv4 = 4;
constexpr std::uint8_t kIpv6 = 6;

struct Writer {
  std::vector<std::byte>& out;

  template <typename T>
  void Put(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    // Copies the object's own bytes, so the layout follows the host's byte order and the width of
    // T.
    const auto* bytes = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
  }
  void PutBytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::byte*>(data);
    out.insert(out.end(), bytes, bytes + size);
  }
  void PutAddress(const platform::IpAddress& address) {
    if (!address.IsIpv6()) {
      Put(kIpv4);
      Put(address.ipv4());
      return;
    }
    Put(kIpv6);
    PutBytes(address.ipv6().data(), address.ipv6().size());
    Put(address.zone());
  }
};

// Reads from the front of `in`; once a read finds too few bytes, every later one fails too.
struct Reader {
  std::span<const std::byte>& in;
  bool ok = true;

  bool GetBytes(void* data, std::size_t size) {
    // A failed read copies nothing and leaves `in` where it was, so Get returns a
    // value-initialized T.
    if (!ok || in.size() < size) return ok = false;
    std::memcpy(data, in.data(), size);
    in = in.subspan(size);
    return true;
  }
  template <typename T>
  T Get() {
    T value{};
    GetBytes(&value, sizeof value);
    return value;
  }
  // A count of entries; each takes at least one byte, so one beyond what is left is no record.
  std::uint32_t GetCount() {
    const auto count = Get<std::uint32_t>();
    // For example, a count of 1000 with 10 bytes left fails at once instead of looping 1000 times
    // over empty reads.
    if (count > in.size()) ok = false;
    return ok ? count : 0;
  }
  platform::IpAddress GetAddress() {
    const auto family = Get<std::uint8_t>();
    if (family == kIpv4) return platform::IpAddress::Ipv4(Get<std::uint32_t>());
    // An unknown family marks failure; the reads below then do nothing, and the caller discards
    // the whole record.
    if (family != kIpv6) ok = false;
    platform::IpAddress::Ipv6Bytes bytes{};
    GetBytes(bytes.data(), bytes.size());
    return platform::IpAddress::Ipv6(bytes, Get<std::uint32_t>());
  }
};

void PutInterface(Writer& w, const platform::InterfaceInformation& info) {
  w.Put(static_cast<std::uint8_t>(info.role));
  // One flag byte says which optional parts follow, in the order index, address, name, MTU that
  // GetInterface reads them.
  w.Put(static_cast<std::uint8_t>((info.index ? kHasIndex : 0) | (info.address ? kHasAddress : 0) |
                                  (info.name ? kHasName : 0) | (info.mtu ? kHasMtu : 0)));
  if (info.index) w.Put(*info.index);
  if (info.address) w.PutAddress(*info.address);
  if (info.name) {
    w.Put(static_cast<std::uint32_t>(info.name->size()));
    w.PutBytes(info.name->data(), info.name->size());
  }
  if (info.mtu) w.Put(*info.mtu);
}

platform::InterfaceInformation GetInterface(Reader& r) {
  platform::InterfaceInformation info;
  info.role = static_cast<platform::InterfaceRole>(r.Get<std::uint8_t>());
  const auto parts = r.Get<std::uint8_t>();
  if (parts & kHasIndex) info.index = r.Get<std::uint32_t>();
  if (parts & kHasAddress) info.address = r.GetAddress();
  if (parts & kHasName) {
    const auto size = static_cast<std::size_t>(r.Get<std::uint32_t>());
    // The string is sized to at most the bytes left, so a corrupt length cannot cause a large
    // allocation; a shortfall fails the read.
    std::string name(std::min(size, r.in.size()), '\0');
    if (name.size() < size) r.ok = false;
    r.GetBytes(name.data(), name.size());
    info.name = std::move(name);
  }
  if (parts & kHasMtu) info.mtu = r.Get<std::uint32_t>();
  return info;
}

}  // namespace

void AppendReplyRecord(std::vector<std::byte>& out, const RoundReply& one) {
  Writer w{out};
  w.Put(static_cast<std::int32_t>(one.round));
  w.Put(static_cast<std::int32_t>(one.ttl));
  w.PutAddress(one.reply.address);
  w.Put(static_cast<std::int64_t>(one.reply.roundTrip.count()));
  w.Put(one.reply.icmpType);
  w.Put(one.reply.icmpCode);
  // Zero means no port. Otherwise the flag bit is set above the state, which must fit in the low
  // seven bits to read back unchanged.
  w.Put(one.reply.port ? static_cast<std::uint8_t>(kHasPort | static_cast<std::uint8_t>(*one.reply.port))
                       : std::uint8_t{0});
  w.Put(static_cast<std::uint32_t>(one.reply.extensions.mpls.size()));
  for (const auto& entry : one.reply.extensions.mpls) {
    w.Put(entry.label);
    w.Put(entry.trafficClass);
    w.Put(static_cast<std::uint8_t>(entry.bottomOfStack ? 1 : 0));
    w.Put(entry.ttl);
  }
  w.Put(static_cast<std::uint32_t>(one.reply.extensions.interfaces.size()));
  for (const auto& info : one.reply.extensions.interfaces) PutInterface(w, info);
}

std::optional<RoundReply> TakeReplyRecord(std::span<const std::byte>& in) {
  // Reads from a copy, so `in` advances only when the whole record was read; a failed record
  // leaves it untouched.
  std::span<const std::byte> rest = in;
  Reader r{rest};
  RoundReply one;
  one.round = r.Get<std::int32_t>();
  one.ttl = r.Get<std::int32_t>();
  one.reply.address = r.GetAddress();
  one.reply.roundTrip = std::chrono::nanoseconds(r.Get<std::int64_t>());
  one.reply.icmpType = r.Get<std::uint8_t>();
  one.reply.icmpCode = r.Get<std::uint8_t>();
  if (const auto port = r.Get<std::uint8_t>(); port & kHasPort) {
    one.reply.port = static_cast<platform::PortState>(port & ~kHasPort);
  }
  // Each MPLS entry takes 7 bytes: a 4-byte label and three single bytes.
  for (auto count = r.GetCount(); r.ok && count > 0; --count) {
    platform::MplsLabelEntry entry;
    entry.label = r.Get<std::uint32_t>();
    entry.trafficClass = r.Get<std::uint8_t>();
    entry.bottomOfStack = r.Get<std::uint8_t>() != 0;
    entry.ttl = r.Get<std::uint8_t>();
    one.reply.extensions.mpls.push_back(entry);
  }
  for (auto count = r.GetCount(); r.ok && count > 0; --count) {
    one.reply.extensions.interfaces.push_back(GetInterface(r));
  }
  if (!r.ok) return std::nullopt;
  in = rest;
  return one;
}

}  // namespace tracing
