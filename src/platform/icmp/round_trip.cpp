/*
 * Turns the kernel's wall-clock arrival stamp into a round trip, bounded by the steady-clock time
 * since the send, and truncates that round trip to milliseconds.
 */
#include "platform/icmp/round_trip.h"

#include <algorithm>

namespace platform {

std::chrono::nanoseconds RoundTrip(std::optional<std::chrono::system_clock::time_point> arrived,
                                   std::chrono::system_clock::time_point sentWall,
                                   std::chrono::steady_clock::duration sinceSent) {
  using std::chrono::nanoseconds;
  const auto waited =
      std::max(std::chrono::duration_cast<nanoseconds>(sinceSent), nanoseconds::zero());
  if (!arrived) return waited;
  const auto stamped = std::chrono::duration_cast<nanoseconds>(*arrived - sentWall);
  // Example: with 45 ms waited, a stamp 40 ms after the send gives 40 ms. A clock stepped back
  // gives a negative stamp, so 45 ms is used instead.
  return stamped >= nanoseconds::zero() && stamped <= waited ? stamped : waited;
}

std::int32_t WholeMilliseconds(std::chrono::nanoseconds roundTrip) {
  return static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(roundTrip).count());
}

}  // namespace platform
