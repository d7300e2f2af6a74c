/*
 * Reads the kernel's nanosecond receive timestamp from a received message's control data.
 */
#include "platform/icmp/arrival_time.h"

#include <time.h>

#include <cstring>

namespace platform {

std::optional<std::chrono::system_clock::time_point> ArrivalOf(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    // A timestamp entry too short to hold a timespec yields nothing rather than a read past its
    // end.
    if (c->cmsg_len < CMSG_LEN(sizeof stamp)) return std::nullopt;
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
  }
  return std::nullopt;
}

}  // namespace platform
