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

// A socket's receive queue as it stands now (SO_MEMINFO).
struct QueueNow {
  // Every drop the kernel counted for the socket: when its queue was full, and also a datagram
  // it refused for other reasons (an ICMPv6 message with a wrong checksum on a raw socket).
  std::uint32_t drops = 0;
  // The bytes queued, and the bytes the queue may hold before it drops.
  std::uint32_t queued = 0;
  std::uint32_t room = 0;

  // Nothing but the reader takes from the queue: between two reads what is queued only grows,
  // so a queue that overflowed since the last read is still full when the next one starts.
  [[nodiscard]] bool full() const { return queued >= room; }
};

// The queue now; none when the kernel does not say. A message tells only the drops before it
// was queued: when the queue overflowed and nothing came after, no message tells them.
std::optional<QueueNow> ReadQueueNow(int fd);

}  // namespace platform
