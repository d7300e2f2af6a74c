#pragma once

#include <chrono>

namespace platform {

// Blocks in ppoll until `fd` has one of the poll `events` (or an error) or `deadline` passes.
// True when it has; false when the deadline passed. time_point::max() waits without a deadline.
bool WaitForEvents(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace platform
