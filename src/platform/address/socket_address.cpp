/*
 * Translates between IpAddress and the sockaddr structures that socket calls take. Each family's
 * struct is built in its own type and then copied into sockaddr_storage, and the recorded length
 * is that of the family's struct.
 */
#include "platform/address/socket_address.h"

#include <netinet/in.h>

#include <cstring>

namespace platform {

SocketAddress ToSocketAddress(const IpAddress& address) {
  SocketAddress to;
  if (address.IsIpv6()) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    std::memcpy(&sa.sin6_addr, address.ipv6().data(), sizeof sa.sin6_addr);
    sa.sin6_scope_id = address.zone();
    std::memcpy(&to.storage, &sa, sizeof sa);
    to.length = sizeof sa;
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address.ipv4();
    std::memcpy(&to.storage, &sa, sizeof sa);
    to.length = sizeof sa;
  }
  return to;
}

IpAddress FromSocketAddress(const sockaddr* name) {
  if (name->sa_family == AF_INET) {
    sockaddr_in sa{};
    std::memcpy(&sa, name, sizeof sa);
    return IpAddress::Ipv4(sa.sin_addr.s_addr);
  }
  // Any family other than AF_INET or AF_INET6 gives these zero bytes. The IPv6 scope id is not
  // read back, so the zone comes out 0.
  IpAddress::Ipv6Bytes bytes{};
  if (name->sa_family == AF_INET6) {
    sockaddr_in6 sa{};
    std::memcpy(&sa, name, sizeof sa);
    std::memcpy(bytes.data(), &sa.sin6_addr, bytes.size());
  }
  return IpAddress::Ipv6(bytes);
}

}  // namespace platform
