#pragma once

#include <string>
#include <string_view>

#include "platform/system/sys_error.h"

namespace platform {

// What to tell the user when no ICMP socket opens for `program` (the executable's path): the
// failing call, then the two ways to allow it, each as the command that does it. Several
// lines, each ending in a line break.
std::string IcmpUnavailableHint(const SysError& error, std::string_view program);

}  // namespace platform
