#include "platform/names/resolver.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

namespace {

// A host entry's strings live in a buffer of the caller's; it grows while the C library says
// it is too small, up to a size no sane entry needs.
constexpr std::size_t kHostBufferStart = 1024;
constexpr std::size_t kHostBufferLimit = 1 << 20;

// The C library's numeric parser (inet_aton) reads hexadecimal, octal and short forms, and
// ignores whatever follows a blank; the name lookup would take such text for an address.
bool ReadsAsLooseAddress(const std::string& text) {
  in_addr ignored{};
  return ::inet_aton(text.c_str(), &ignored) != 0;
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

struct Idn2Deleter {
  void operator()(char* text) const { ::idn2_free(text); }
};

// The name as DNS knows it: names with non-ASCII letters in their ASCII-compatible form, with
// the rules the C library's own IDN support uses. Nothing when the name cannot be converted.
std::optional<std::string> DnsForm(const std::string& name) {
  if (IsAscii(name)) return name;
  const auto* input = reinterpret_cast<const std::uint8_t*>(name.c_str());
  std::uint8_t* converted = nullptr;
  int rc = ::idn2_lookup_u8(input, &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) {
    rc = ::idn2_lookup_u8(input, &converted, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  }
  const std::unique_ptr<char, Idn2Deleter> owner(reinterpret_cast<char*>(converted));
  if (rc != IDN2_OK || !owner) return std::nullopt;
  return std::string(owner.get());
}

// HOST_NOT_FOUND and NO_DATA are the name service's answer that there is nothing; TRY_AGAIN
// (no server answered in time), NO_RECOVERY (a server failed) and internal errors mean no
// usable answer came.
LookupStatus StatusOfFailure(int hostError) {
  return hostError == HOST_NOT_FOUND || hostError == NO_DATA ? LookupStatus::NotFound
                                                             : LookupStatus::NoAnswer;
}

// Runs one re-entrant host lookup, `call(entry, buffer, size, result, hostError)`, with a
// buffer large enough for the entry. Null when nothing was found; `hostError` then says why.
template <typename Call>
const hostent* LookUpEntry(hostent& entry, std::vector<char>& buffer, int& hostError, Call call) {
  buffer.resize(kHostBufferStart);
  for (;;) {
    hostent* result = nullptr;
    hostError = 0;
    const int rc = call(&entry, buffer.data(), buffer.size(), &result, &hostError);
    if (rc == ERANGE && buffer.size() < kHostBufferLimit) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return rc == 0 ? result : nullptr;
  }
}

// The first address of the host `name` in `family` (AF_INET, AF_INET6), `size` bytes copied to
// `address`, in the order the name service lists them. `name` is no address text.
LookupStatus FirstAddressOf(std::string_view name, int family, void* address, std::size_t size) {
  const std::string host(name);
  const auto dnsName = DnsForm(host);
  if (!dnsName) return LookupStatus::NotFound;

  // gethostbyname2_r keeps the name service's order; getaddrinfo would re-sort the addresses
  // by its destination preferences (same subnet first, unroutable last).
  hostent entry{};
  std::vector<char> buffer;
  int hostError = 0;
  const hostent* found = LookUpEntry(
      entry, buffer, hostError,
      [&](hostent* e, char* b, std::size_t length, hostent** result, int* error) {
        return ::gethostbyname2_r(dnsName->c_str(), family, e, b, length, result, error);
      });
  if (found == nullptr) return StatusOfFailure(hostError);
  if (found->h_addrtype != family || found->h_length != static_cast<int>(size) ||
      found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr) {
    return LookupStatus::NotFound;
  }
  std::memcpy(address, found->h_addr_list[0], size);
  return LookupStatus::Found;
}

// The official host name of the `size` bytes of `address` in `family`.
NameLookup NameOf(const void* address, std::size_t size, int family) {
  hostent entry{};
  std::vector<char> buffer;
  int hostError = 0;
  const hostent* found = LookUpEntry(
      entry, buffer, hostError,
      [&](hostent* e, char* b, std::size_t length, hostent** result, int* error) {
        return ::gethostbyaddr_r(address, static_cast<socklen_t>(size), family, e, b, length,
                                 result, error);
      });
  if (found == nullptr) return {StatusOfFailure(hostError), {}};
  if (found->h_name == nullptr || *found->h_name == '\0') return NameLookup::NotFound();
  return NameLookup::Found(found->h_name);
}

}  // namespace

LookupText LookupText::Read(std::string_view name) {
  LookupText text;
  text.address_ = ParseIpAddress(name);
  if (text.address_) return text;
  // The resolver would read "1.2.3" as 1.2.0.3 and "010.1.1.1" as 8.1.1.1 (octal). Someone
  // typing digits and dots means a dotted address, so only the strict form is taken as one. A
  // colon names no host either: such text is an IPv6 address or nothing.
  if (LooksLikeDottedAddress(name) || name.find(':') != std::string_view::npos) return text;
  const std::string host(name);
  // Empty text names no host; a name with an embedded NUL would be looked up as its first part.
  if (host.empty() || host.find('\0') != std::string::npos) return text;
  text.isName_ = !ReadsAsLooseAddress(host);
  return text;
}

std::optional<AddressLookup> LookupText::AnswerFor(AddressFamily family) const {
  if (address_) {
    return address_->family() == family ? AddressLookup::Found(*address_)
                                        : AddressLookup::NotFound();
  }
  if (!isName_) return AddressLookup::NotFound();
  return std::nullopt;
}

AddressLookup ResolveName(std::string_view name, AddressFamily family) {
  if (family == AddressFamily::Ipv4) {
    std::uint32_t address = 0;
    const LookupStatus status = FirstAddressOf(name, AF_INET, &address, sizeof address);
    if (status != LookupStatus::Found) return {status, {}};
    return AddressLookup::Found(IpAddress::Ipv4(address));
  }
  IpAddress::Ipv6Bytes address{};
  const LookupStatus status = FirstAddressOf(name, AF_INET6, address.data(), address.size());
  if (status != LookupStatus::Found) return {status, {}};
  return AddressLookup::Found(IpAddress::Ipv6(address));
}

NameLookup ReverseLookup(const IpAddress& address) {
  if (address.IsIpv6()) return NameOf(address.ipv6().data(), address.ipv6().size(), AF_INET6);
  const in_addr in{address.ipv4()};
  return NameOf(&in, sizeof in, AF_INET);
}

}  // namespace platform
