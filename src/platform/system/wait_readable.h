#pragma once

#include <chrono>
#include <functional>

namespace platform {

// How a blocking operation waits for a descriptor: until `fd` can be read (or has an error to
// report) or `deadline` passes. True when `fd` is ready; false when the deadline passed or the
// wait was cut short. time_point::max() waits without a deadline.
using WaitReadable =
    std::function<bool(int fd, std::chrono::steady_clock::time_point deadline)>;

// Blocks in ppoll until `fd` has one of the poll `events` (or an error) or `deadline` passes.
// True when it has.
bool WaitForEvents(int fd, short events, std::chrono::steady_clock::time_point deadline);

// The plain wait: blocks in ppoll until `fd` is readable or `deadline` passes.
bool WaitPlainly(int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace platform
