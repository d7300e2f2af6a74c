#pragma once

#include <QObject>

#include "toolkit/reactor.h"

namespace window {

// The reactor over the window's own event loop: descriptor watches are socket notifiers, timers
// and posted calls are Qt timers. Nothing here runs the loop; the application's exec does.
class QtReactor final : public toolkit::Reactor {
 public:
  QtReactor();
  ~QtReactor() override;
  QtReactor(const QtReactor&) = delete;
  QtReactor& operator=(const QtReactor&) = delete;

  [[nodiscard]] toolkit::Handle WatchReadable(int fd, std::function<void()> ready) override;
  [[nodiscard]] toolkit::Handle StartTimer(toolkit::Clock::time_point deadline,
                                           std::function<void()> due) override;
  [[nodiscard]] toolkit::Handle Post(std::function<void()> next) override;
  [[nodiscard]] toolkit::Clock::time_point Now() const override;

 private:
  // Parent of every notifier and timer, so that none outlives the reactor.
  QObject owner_;
};

}  // namespace window
