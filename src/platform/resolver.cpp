#include "platform/resolver.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <netdb.h>
#include <netinet/in.h>

#include <array>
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

// Text of digits and dots only: meant as an address, never as a host name.
bool LooksLikeDottedAddress(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
}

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

}  // namespace

std::optional<AddressLookup> AddressFromTextAlone(std::string_view name) {
  // The resolver would read "1.2.3" as 1.2.0.3 and "010.1.1.1" as 8.1.1.1 (octal). Someone
  // typing digits and dots means a dotted address, so only the strict form is taken as one.
  if (LooksLikeDottedAddress(name)) {
    const auto address = ParseIpv4(name);
    return address ? AddressLookup::Found(*address) : AddressLookup::NotFound();
  }
  const std::string host(name);
  // Empty text names no host; a name with an embedded NUL would be looked up as its first part.
  if (host.empty() || host.find('\0') != std::string::npos) return AddressLookup::NotFound();
  if (ReadsAsLooseAddress(host)) return AddressLookup::NotFound();
  return std::nullopt;
}

AddressLookup ResolveIpv4(std::string_view name) {
  if (auto decided = AddressFromTextAlone(name)) return *decided;
  const auto dnsName = DnsForm(std::string(name));
  if (!dnsName) return AddressLookup::NotFound();

  // gethostbyname2_r keeps the name service's order; getaddrinfo would re-sort the addresses
  // by its destination preferences (same subnet first, unroutable last).
  hostent entry{};
  std::vector<char> buffer;
  int hostError = 0;
  const hostent* found = LookUpEntry(
      entry, buffer, hostError,
      [&](hostent* e, char* b, std::size_t size, hostent** result, int* error) {
        return ::gethostbyname2_r(dnsName->c_str(), AF_INET, e, b, size, result, error);
      });
  if (found == nullptr) return {StatusOfFailure(hostError), 0};
  if (found->h_addrtype != AF_INET || found->h_length != sizeof(std::uint32_t) ||
      found->h_addr_list == nullptr || found->h_addr_list[0] == nullptr) {
    return AddressLookup::NotFound();
  }
  std::uint32_t address = 0;
  std::memcpy(&address, found->h_addr_list[0], sizeof address);
  return AddressLookup::Found(address);
}

NameLookup ReverseLookup(std::uint32_t address) {
  const in_addr in{address};
  hostent entry{};
  std::vector<char> buffer;
  int hostError = 0;
  const hostent* found = LookUpEntry(
      entry, buffer, hostError,
      [&](hostent* e, char* b, std::size_t size, hostent** result, int* error) {
        return ::gethostbyaddr_r(&in, sizeof in, AF_INET, e, b, size, result, error);
      });
  if (found == nullptr) return {StatusOfFailure(hostError), {}};
  if (found->h_name == nullptr || *found->h_name == '\0') return NameLookup::NotFound();
  return NameLookup::Found(found->h_name);
}

std::string FormatIpv4(std::uint32_t address) {
  const in_addr in{address};
  std::array<char, INET_ADDRSTRLEN> text{};
  ::inet_ntop(AF_INET, &in, text.data(), text.size());
  return text.data();
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
  const std::string copy(text);
  in_addr in{};
  if (copy.find('\0') != std::string::npos || ::inet_pton(AF_INET, copy.c_str(), &in) != 1) {
    return std::nullopt;
  }
  return in.s_addr;
}

}  // namespace platform
