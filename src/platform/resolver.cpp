#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

// Text of digits and dots only: meant as an address, never as a host name.
bool LooksLikeDottedAddress(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
}

sockaddr_in Ipv4(std::uint32_t address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  return sa;
}

// Room for one hosts or DNS answer; doubled while the resolver says it is too small.
constexpr std::size_t kHostBufferSize = 4096;

// The name registered for the address in `sa`, asked of the resolver.
std::optional<std::string> NameOf(const sockaddr* sa, socklen_t length) {
  std::array<char, NI_MAXHOST> host{};
  if (::getnameinfo(sa, length, host.data(), host.size(), nullptr, 0, NI_NAMEREQD) != 0) {
    return std::nullopt;
  }
  return std::string(host.data());
}

}  // namespace

std::optional<std::uint32_t> ResolveIpv4(std::string_view name) {
  // The resolver would read "1.2.3" as 1.2.0.3 and "010.1.1.1" as 8.1.1.1 (octal). Someone
  // typing digits and dots means a dotted address, so only the strict form is taken as one.
  if (LooksLikeDottedAddress(name)) return ParseIpv4(name);
  const std::string host(name);
  // A name with an embedded NUL would be looked up as its first part; refuse it instead.
  if (host.find('\0') != std::string::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_IDN;  // names with non-ASCII letters, in their DNS form
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address, not one per socket type
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<addrinfo, AddrInfoDeleter> owner(found);
  if (found->ai_family != AF_INET || found->ai_addrlen < sizeof(sockaddr_in)) return std::nullopt;
  sockaddr_in address{};
  std::memcpy(&address, found->ai_addr, sizeof address);
  return address.sin_addr.s_addr;
}

std::optional<IpAddress> ResolveIpv6(std::string_view name) {
  if (const auto literal = ParseIpAddress(name)) {
    return literal->IsIpv6() ? literal : std::nullopt;
  }
  // Text with a colon that is no IPv6 address, or of digits and dots, or with an embedded NUL,
  // names no host: no query for it.
  if (name.empty() || LooksLikeDottedAddress(name) ||
      name.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  // gethostbyname2_r gives the addresses in the order the hosts file or DNS has them, where
  // getaddrinfo would sort them by its own preferences.
  const std::string host(name);
  hostent entry{};
  hostent* found = nullptr;
  int resolverError = 0;
  std::vector<char> buffer(kHostBufferSize);
  int result = 0;
  while ((result = ::gethostbyname2_r(host.c_str(), AF_INET6, &entry, buffer.data(),
                                      buffer.size(), &found, &resolverError)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (result != 0 || found == nullptr || found->h_addrtype != AF_INET6 ||
      found->h_length != sizeof(in6_addr) || found->h_addr_list[0] == nullptr) {
    return std::nullopt;
  }
  IpAddress::Ipv6Bytes bytes{};
  std::memcpy(bytes.data(), found->h_addr_list[0], bytes.size());
  return IpAddress::Ipv6(bytes);
}

std::optional<std::string> ReverseLookup(std::uint32_t address) {
  const sockaddr_in sa = Ipv4(address);
  return NameOf(reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

std::optional<std::string> ReverseLookup(const IpAddress& address) {
  if (!address.IsIpv6()) return ReverseLookup(address.ipv4());
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  std::memcpy(&sa.sin6_addr, address.ipv6().data(), sizeof sa.sin6_addr);
  sa.sin6_scope_id = address.zone();
  return NameOf(reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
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
