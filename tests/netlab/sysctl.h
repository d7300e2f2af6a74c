#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace netlab {

// What a namespace's net.ipv4.ping_group_range admits to ping sockets.
enum class PingGroups {
  Everyone,  // "0 2147483647"
  Nobody,    // "1 0", the kernel's default; root is not exempt
};

// Writes a sysctl of the network namespace the calling thread is in, `key` as under /proc/sys
// ("net/ipv4/ip_forward"): /proc/sys/net shows the settings of the reader's own namespace.
testing::AssertionResult WriteSysctl(std::string_view key, std::string_view value);

// Sets net.ipv4.ping_group_range of the calling thread's namespace; it governs ICMPv6 ping
// sockets too.
testing::AssertionResult WritePingGroups(PingGroups groups);

}  // namespace netlab
