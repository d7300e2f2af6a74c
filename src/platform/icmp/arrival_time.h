#pragma once

#include <sys/socket.h>

#include <chrono>
#include <optional>

namespace platform {

// The kernel's receive time of a message read with recvmsg on a socket with SO_TIMESTAMPNS,
// from its control data; error-queue entries carry it too. None when the kernel gave none.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> ArrivalOf(msghdr& msg);

}  // namespace platform
