#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ip_address.h"

namespace platform {

// Forward and reverse name resolution of IPv4 and IPv6 addresses, the one way the trace and the
// lookup panels reach names. Tests put a table of their own in its place.
struct NameService {
  // The first address of `family` that `name` has, in the name service's order. Text that is
  // an address stands for itself, in its own family only.
  std::function<std::optional<IpAddress>(std::string_view name, AddressFamily family)> addressOf;
  // The host name registered for `address`.
  std::function<std::optional<std::string>(const IpAddress& address)> nameOf;

  // The address that a trace or a lookup goes to: the first IPv4 address of `name`, or its
  // first IPv6 address when it has none; with `only`, its first address of that family.
  [[nodiscard]] std::optional<IpAddress> Resolve(
      std::string_view name, std::optional<AddressFamily> only = std::nullopt) const;

  // The system resolver: hosts file, then DNS, as the C library is configured.
  static NameService System();
};

}  // namespace platform
