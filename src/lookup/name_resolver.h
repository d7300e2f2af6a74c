#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lookup {

// Forward and reverse IPv4 name resolution; tests put their own table in its place.
// Addresses are in network byte order.
struct NameResolver {
  std::function<std::optional<std::uint32_t>(std::string_view name)> addressOf;
  std::function<std::optional<std::string>(std::uint32_t address)> nameOf;

  // The system resolver: hosts file, then DNS, as the C library is configured.
  static NameResolver System();
};

}  // namespace lookup
