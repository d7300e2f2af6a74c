#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tracing {

// Forward and reverse name resolution as a trace uses them; empty text means failure.
struct NameLookups {
  std::function<std::string(std::string_view)> resolveHostAddress;
  std::function<std::string(std::uint32_t)> lookupHostName;

  // The system resolver.
  static NameLookups System();
};

}  // namespace tracing
