// The headless command's event loop: watches, timers and posted calls on ppoll, and the
// virtual clock that lets tests of long waits run at once.

#include "toolkit/poll_reactor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using toolkit::Clock;
using toolkit::Handle;
using toolkit::PollReactor;

struct EventFd {
  EventFd() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EventFd() { ::close(fd); }
  void Signal() const { (void)::eventfd_write(fd, 1); }
  int fd;
};

// Timers fire in deadline order on the virtual clock, which jumps to each at once; posted
// calls run before anything waits; a ready descriptor is served without waiting for a timer.
TEST(PollReactorTest, VirtualClockRunsTimersInOrderWithoutWaiting) {
  PollReactor loop(PollReactor::TimeSource::Virtual);
  const auto start = loop.Now();
  std::vector<std::string> order;
  EventFd ready;
  ready.Signal();
  Handle late = toolkit::StartTimer(loop, 2400ms, [&] { order.push_back("2.4 s"); });
  Handle early = toolkit::StartTimer(loop, 1000ms, [&] { order.push_back("1 s"); });
  Handle watch;
  watch = loop.WatchReadable(ready.fd, [&] {
    order.push_back("ready at " + std::to_string((loop.Now() - start) / 1ms));
    watch.reset();
  });
  Handle posted = loop.Post([&] { order.push_back("posted"); });
  const auto real = Clock::now();
  loop.Run([] { return false; });
  EXPECT_LT(Clock::now() - real, 1s);
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "ready at 0", "1 s", "2.4 s"}));
  EXPECT_EQ(loop.Now() - start, 2400ms);
  EXPECT_EQ(loop.Registered(), 0u);
}

// Dropping a handle cancels its callback, also from inside another callback of the same round
// or from inside its own.
TEST(PollReactorTest, DroppedHandlesAreNeverCalled) {
  PollReactor loop(PollReactor::TimeSource::Virtual);
  int calls = 0;
  Handle second;
  Handle first = toolkit::StartTimer(loop, 1s, [&] {
    ++calls;
    second.reset();
  });
  second = toolkit::StartTimer(loop, 1s, [&] { ++calls; });
  EventFd ready;
  ready.Signal();
  Handle self;
  self = loop.WatchReadable(ready.fd, [&] {
    ++calls;
    self.reset();  // a readable descriptor would call again every round
  });
  loop.Run([] { return false; });
  EXPECT_EQ(calls, 2);
  // A handle that outlives its loop is dropped safely.
  auto outliving = std::make_unique<PollReactor>();
  Handle orphan = outliving->Post([] {});
  outliving.reset();
  orphan.reset();
}

// On the steady clock a watch ends the wait as soon as its descriptor turns readable, however
// far off the next timer is.
TEST(PollReactorTest, SteadyClockWakesForADescriptorBeforeATimer) {
  PollReactor loop;
  EventFd ready;
  bool woken = false;
  Handle far = toolkit::StartTimer(loop, 10s, [] {});
  Handle watch = loop.WatchReadable(ready.fd, [&] { woken = true; });
  std::thread signal([&ready] {
    std::this_thread::sleep_for(20ms);
    ready.Signal();
  });
  const auto start = Clock::now();
  loop.Run([&woken] { return woken; });
  signal.join();
  EXPECT_TRUE(woken);
  EXPECT_LT(Clock::now() - start, 2s);
}

}  // namespace
