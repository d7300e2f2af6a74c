#pragma once

#include <chrono>
#include <functional>

#include "toolkit/memory_toolkit.h"
#include "toolkit/poll_reactor.h"

namespace fakes {

inline constexpr std::chrono::milliseconds kRound{10};

// Runs `loop` until `done` says so; false when the loop ran dry or `limit` of real time passed
// first, which a test reports as a command that never ended.
inline bool RunUntil(toolkit::PollReactor& loop, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // A short round, so that `done` is looked at also when it turns true off the loop.
    if (std::chrono::steady_clock::now() > giveUp || !loop.RunOnce(kRound)) return done();
  }
  return true;
}

// Runs `loop` as RunUntil does, and closes each message box of `ui` as soon as it shows, as a
// user who presses OK at once.
inline bool RunAnsweringBoxes(toolkit::PollReactor& loop, toolkit::MemoryToolkit& ui,
                              const std::function<bool()>& done,
                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return RunUntil(
      loop,
      [&] {
        while (!ui.OpenMessages().empty()) ui.CloseMessage();
        return done();
      },
      limit);
}

}  // namespace fakes
