#pragma once

#include <optional>

#include "platform/system/sys_error.h"

namespace platform {

// Puts /dev/null on each of the descriptors 0, 1 and 2 that the process was started without,
// opened the wrong way round: for writing on standard input, for reading on standard output
// and error. The next descriptor the process opens (a socket, the hosts file) would otherwise
// take the free number, and output meant for the terminal would go into it; opened this way, a
// write to a closed standard output still fails, with EBADF, and can be reported. Call first
// thing in main(), before anything opens a descriptor.
std::optional<SysError> FillClosedStandardDescriptors();

}  // namespace platform
