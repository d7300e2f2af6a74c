/*
 * Waits on one descriptor with ppoll, working out the time left on each pass so that interrupting
 * signals never stretch the deadline.
 */
#include "platform/system/wait_readable.h"

#include <poll.h>

#include <cerrno>

namespace platform {

bool WaitForEvents(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    timespec remaining{};
    const timespec* timeout = nullptr;
    // A null timeout makes ppoll wait with no limit.
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
      // Split into seconds and nanoseconds: 1.5 s left gives {1, 500000000}.
      remaining = {static_cast<time_t>(left.count() / 1'000'000'000),
                   static_cast<long>(left.count() % 1'000'000'000)};
      timeout = &remaining;
    }
    pollfd p{fd, events, 0};
    const int ready = ::ppoll(&p, 1, timeout, nullptr);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace platform
