#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Forward and reverse IPv4 name resolution, the one way the trace and the lookup panels reach
// names. Tests put a table of their own in its place. Addresses are in network byte order.
struct NameService {
  std::function<std::optional<std::uint32_t>(std::string_view name)> addressOf;
  std::function<std::optional<std::string>(std::uint32_t address)> nameOf;

  // The system resolver: hosts file, then DNS, as the C library is configured.
  static NameService System();
};

}  // namespace platform
