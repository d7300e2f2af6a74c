#pragma once

#include <string>
#include <string_view>

#include "platform/system/sys_error.h"

namespace platform {

// What to tell the user when no ICMP socket opens for `program` (the executable's path): the
// failing call, then the two ways to allow it, each as the command that does it. Several
// lines, each ending in a line break.
std::string IcmpUnavailableHint(const SysError& error, std::string_view program);

// What to tell the user when the raw sockets of TCP or UDP probes (`protocolName`) do not open
// for `program`: that they need CAP_NET_RAW, the failing call, and how to grant it. One line,
// ending in a line break.
std::string TransportUnavailableHint(const SysError& error, std::string_view protocolName,
                                     std::string_view program);

}  // namespace platform
