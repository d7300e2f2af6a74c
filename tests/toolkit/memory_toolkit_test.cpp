// The in-memory toolkit's wait for a descriptor, as the headless command uses it.

#include "toolkit/memory_toolkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/aside_call.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kDeadline{60};
// Far below the deadline: the wait did not wait for it.
constexpr milliseconds kAtOnce{20};

struct WaitCase {
  const char* name;
  bool ready;               // the descriptor has something to read
  bool stopBefore;          // the stop flag is set before the wait begins
  bool stopDuringTheWait;   // an event during the wait sets it
  bool noDeadline;
  bool expected;
  bool waitsForTheDeadline;
};

TEST(MemoryToolkitWait, EndsWhenReadyAtItsDeadlineOrAtOnceWhenStopped) {
  const WaitCase cases[] = {
      {"ready", true, false, false, false, true, false},
      {"nothing comes", false, false, false, false, false, true},
      {"stopped before", true, true, false, false, false, false},
      {"stopped by an event", false, false, true, true, false, false},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    toolkit::MemoryToolkit ui;
    platform::Completion watched;
    std::atomic<bool> stop{c.stopBefore};
    if (c.ready) watched.Signal();
    if (c.stopDuringTheWait) ui.onWait = [&] { stop = true; };
    const auto start = Clock::now();
    const auto deadline = c.noDeadline ? Clock::time_point::max() : start + kDeadline;
    EXPECT_EQ(ui.WaitForReadable(watched.descriptor(), deadline, stop), c.expected);
    const auto took = Clock::now() - start;
    if (c.waitsForTheDeadline) {
      EXPECT_GE(took, kDeadline);
    } else {
      EXPECT_LT(took, kAtOnce);
    }
    EXPECT_EQ(ui.Waits(), 1);
  }
}

// A signal handler sets the flag while the wait already blocks, where it cannot look at the
// flag: the wake descriptor ends the wait all the same.
TEST(MemoryToolkitWait, TheWakeDescriptorEndsAWaitThatAlreadyBlocks) {
  toolkit::MemoryToolkit ui;
  platform::Completion watched;
  platform::Completion wake;
  ui.wakeDescriptor = wake.descriptor();
  std::atomic<bool> stop{false};
  std::thread signal([&] {
    std::this_thread::sleep_for(kAtOnce);
    stop = true;
    wake.Signal();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(ui.WaitForReadable(watched.descriptor(), start + std::chrono::seconds(5), stop));
  EXPECT_LT(Clock::now() - start, milliseconds(500));
  signal.join();
}

}  // namespace
