// An answer's round trip from the kernel's wall-clock stamp, checked against monotonic time.

#include "platform/icmp/round_trip.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Wall = std::chrono::system_clock;

TEST(RoundTrip, TheStampCountsOnlyWithinTheMonotonicWait) {
  const Wall::time_point sent = Wall::now();
  const struct {
    const char* name;
    std::optional<Wall::time_point> arrived;
    std::chrono::milliseconds waited;  // monotonic, send to read
    std::chrono::milliseconds expected;
  } cases[] = {
      {"read late: the stamp tells the arrival", sent + 12ms, 900ms, 12ms},
      {"no stamp: the wait", std::nullopt, 30ms, 30ms},
      {"clock set back during the wait", sent - 5000ms, 40ms, 40ms},
      {"clock set forward during the wait", sent + 3600s, 40ms, 40ms},
      {"arrival at the send itself", sent, 0ms, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto took = platform::RoundTrip(c.arrived, sent, c.waited);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(took), c.expected);
    EXPECT_GE(took, std::chrono::nanoseconds::zero());
  }
}

}  // namespace
