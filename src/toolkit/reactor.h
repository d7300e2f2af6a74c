#pragma once

#include <chrono>
#include <functional>
#include <memory>

// The one event loop a command runs on, as the trace and lookup code see it: a window's loop or
// the headless command's. A command starts, registers what it waits for, and returns; the loop
// calls it back. Nothing here runs the loop from inside a callback.
namespace toolkit {

using Clock = std::chrono::steady_clock;

// A registered callback. Destroying it cancels the callback, also from inside that callback or
// another one: once the handle is gone, the loop never calls it again.
class Pending {
 public:
  virtual ~Pending() = default;
};
using Handle = std::unique_ptr<Pending>;

class Reactor {
 public:
  virtual ~Reactor() = default;

  // Calls `ready` each time `fd` can be read or has an error to report, until the handle goes.
  [[nodiscard]] virtual Handle WatchReadable(int fd, std::function<void()> ready) = 0;
  // Calls `due` once, when this loop's clock has reached `deadline`.
  [[nodiscard]] virtual Handle StartTimer(Clock::time_point deadline,
                                          std::function<void()> due) = 0;
  // Calls `next` once the events that are waiting now have been handled.
  [[nodiscard]] virtual Handle Post(std::function<void()> next) = 0;
  // This loop's time: the steady clock, or a test's clock that jumps to the next timer.
  [[nodiscard]] virtual Clock::time_point Now() const = 0;
};

// Starts a timer `delay` from now on `loop`'s clock.
[[nodiscard]] inline Handle StartTimer(Reactor& loop, Clock::duration delay,
                                       std::function<void()> due) {
  return loop.StartTimer(loop.Now() + delay, std::move(due));
}

// Waits on `loop` for a request that finishes in the background (anything with `descriptor()`,
// readable once it has finished, and `Take()`, its result once there is one), then calls
// `done` with the result. The handle owns the request: dropping it gives the request up.
template <typename Request, typename Done>
[[nodiscard]] Handle Await(Reactor& loop, std::unique_ptr<Request> request, Done done) {
  struct Waiting final : Pending {
    std::unique_ptr<Request> request;
    Handle watch;
  };
  auto waiting = std::make_unique<Waiting>();
  Waiting* raw = waiting.get();
  raw->request = std::move(request);
  raw->watch = loop.WatchReadable(raw->request->descriptor(), [raw, done]() mutable {
    auto result = raw->request->Take();
    if (!result) return;
    // `done` may drop the handle, and this callback with it: nothing of either is touched after.
    auto finish = std::move(done);
    raw->watch.reset();
    finish(std::move(*result));
  });
  return waiting;
}

}  // namespace toolkit
