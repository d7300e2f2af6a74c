#include <sys/eventfd.h>

#include "platform/names/lookup_request.h"

namespace platform {

Completion::Completion() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Completion::Signal() {
  // Cannot fail on a fresh counter that is written once.
  (void)::eventfd_write(fd_.get(), 1);
}

void Interest::GiveUp() {
  std::vector<std::function<void()>> told;
  {
    const std::lock_guard lock(mutex_);
    if (givenUp_.exchange(true)) return;
    told.swap(told_);
  }
  // Outside the lock: whoever is told may look at this interest again.
  for (const auto& tell : told) tell();
}

void Interest::WhenGivenUp(std::function<void()> told) {
  const std::lock_guard lock(mutex_);
  if (!givenUp_.load()) told_.push_back(std::move(told));
}

}  // namespace platform
