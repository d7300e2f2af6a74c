#pragma once

#include <sys/socket.h>

#include "platform/address/ip_address.h"

namespace platform {

// A socket address of either family, as the socket calls take it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

SocketAddress ToSocketAddress(const IpAddress& address);

// The address in `name`, of the family it says; an empty IPv6 address for anything else.
IpAddress FromSocketAddress(const sockaddr* name);

}  // namespace platform
