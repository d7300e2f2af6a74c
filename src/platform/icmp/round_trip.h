#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

// The round trip of an answer. The kernel stamps an answer's arrival with the wall clock, which
// may be stepped, forwards or back, while the request waits: the stamp less the wall-clock time
// of the send counts only where it lies within the monotonic time since the send, which it
// cannot exceed; otherwise that monotonic time stands in. Never negative.
std::chrono::nanoseconds RoundTrip(std::optional<std::chrono::system_clock::time_point> arrived,
                                   std::chrono::system_clock::time_point sentWall,
                                   std::chrono::steady_clock::duration sinceSent);

// A round trip in whole milliseconds, the part of a millisecond dropped: what a hop's line
// shows and the reply record holds.
[[nodiscard]] std::int32_t WholeMilliseconds(std::chrono::nanoseconds roundTrip);

}  // namespace platform
