#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_service.h"

namespace tracing {

// What a trace's requests go out on: its one open handle (whose requests are one flow), where
// they go, and what they carry. Kept after a trace to probe the same path again.
struct ProbeFlow {
  std::unique_ptr<platform::IcmpHandle> handle;
  platform::IpAddress destination;
  std::vector<std::byte> payload;
};

}  // namespace tracing
