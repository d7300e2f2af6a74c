#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>

// What the kernel says of the datagrams it dropped for a socket because its receive queue was
// full: answers among them never reach the reader, and their requests would read as lost on
// the path. A ping socket's error queue (time exceeded, unreachable) overflows uncounted: the
// kernel keeps no count of what it could not queue there.
namespace platform {

// Asks the kernel to put its count of the socket's drops into the control data of what it
// receives (SO_RXQ_OVFL). False when it refuses.
bool AskForDropCounts(int fd);

// The count that SO_RXQ_OVFL put into a received message's control data: every drop of the
// socket until that message was queued. None when the message carries none (nothing dropped
// yet) or its entry is too short.
std::optional<std::uint32_t> DropCountOf(const msghdr& msg);

// The socket's count of drops as it stands now (SO_MEMINFO). A message tells only the drops
// before it was queued: when the queue overflowed and nothing came after, no message tells
// them. None when the kernel does not say.
std::optional<std::uint32_t> DropCountNow(int fd);

}  // namespace platform
