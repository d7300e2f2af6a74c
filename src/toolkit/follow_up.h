#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "toolkit/reactor.h"

namespace toolkit {

// What follows a message box, held by the box's handle so that dropping the handle withdraws
// it. The box keeps only the trigger, which outlives the handle harmlessly.
class FollowUp final : public Pending {
 public:
  explicit FollowUp(std::function<void()> next)
      : next_(std::make_shared<std::function<void()>>(std::move(next))) {}

  // Runs what follows, once, unless the handle has gone. What follows may drop the handle.
  [[nodiscard]] std::function<void()> Trigger() const {
    return [weak = std::weak_ptr<std::function<void()>>(next_)] {
      const auto next = weak.lock();
      if (!next || !*next) return;
      const auto run = std::exchange(*next, nullptr);
      run();
    };
  }

 private:
  std::shared_ptr<std::function<void()>> next_;
};

}  // namespace toolkit
