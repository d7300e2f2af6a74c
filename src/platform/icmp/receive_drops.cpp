/*
 * Reads the kernel's count of a socket's receive-queue drops in two ways: per message, from the
 * SO_RXQ_OVFL control entry once AskForDropCounts has turned it on, and on demand, from the
 * SO_MEMINFO array.
 */
#include "platform/icmp/receive_drops.h"

#include <linux/sock_diag.h>

#include <array>
#include <cstring>

namespace platform {

bool AskForDropCounts(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
}

std::optional<std::uint32_t> DropCountOf(const msghdr& msg) {
  // CMSG_NXTHDR takes no const header, though it only reads it.
  auto& readable = const_cast<msghdr&>(msg);
  for (cmsghdr* c = CMSG_FIRSTHDR(&readable); c != nullptr; c = CMSG_NXTHDR(&readable, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
    std::uint32_t count = 0;
    // An entry too short to hold the 32-bit count gives none rather than a read past its end.
    if (c->cmsg_len < CMSG_LEN(sizeof count)) return std::nullopt;
    std::memcpy(&count, CMSG_DATA(c), sizeof count);
    return count;
  }
  return std::nullopt;
}

std::optional<QueueNow> ReadQueueNow(int fd) {
  std::array<std::uint32_t, SK_MEMINFO_VARS> info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info.data(), &length) != 0) return std::nullopt;
  // The kernel may write fewer entries than asked for; the drops entry, the highest index read
  // here, must be among those it wrote.
  if (length < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) return std::nullopt;
  return QueueNow{info[SK_MEMINFO_DROPS], info[SK_MEMINFO_RMEM_ALLOC], info[SK_MEMINFO_RCVBUF]};
}

}  // namespace platform
