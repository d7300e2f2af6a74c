/*
 * Each question is logged in order, then parked as its reply while held, or answered from the
 * table at once or after delay by a loop timer. Release answers each parked reply with NoAnswer;
 * Waiting counts parked replies whose askers have not given up.
 */
#include "support/loop_names.h"

#include <algorithm>

namespace fakes {

void LoopNames::AddressOf(const std::string& name, platform::AddressFamily family,
                          platform::Reply<platform::AddressLookup> reply) {
  asked_.push_back(name);
  if (Holds(name)) {
    heldAddresses_.push_back(std::move(reply));
    return;
  }
  // The table is consulted when the question is asked, not when the answer is delivered.
  Answer([reply = std::move(reply), answer = forward_(name, family)] { reply(answer); });
}

void LoopNames::NameOf(const platform::IpAddress& address,
                       platform::Reply<platform::NameLookup> reply) {
  const std::string key = platform::FormatIpAddress(address);
  asked_.push_back(key);
  if (Holds(key)) {
    heldNames_.push_back(std::move(reply));
    return;
  }
  Answer([reply = std::move(reply), answer = reverse_(address)] { reply(answer); });
}

void LoopNames::Answer(std::function<void()> answer) {
  // With no loop or a zero delay the reply runs inside the asking call.
  if (loop == nullptr || delay == toolkit::Clock::duration::zero()) {
    answer();
    return;
  }
  timers_.push_back(toolkit::StartTimer(*loop, delay, std::move(answer)));
}

void LoopNames::Release() {
  holdAll_ = false;
  held_.clear();
  for (const auto& reply : std::exchange(heldAddresses_, {})) {
    reply(platform::AddressLookup::NoAnswer());
  }
  for (const auto& reply : std::exchange(heldNames_, {})) reply(platform::NameLookup::NoAnswer());
}

int LoopNames::Waiting() const {
  const auto waits = [](const auto& reply) { return !reply.GivenUp(); };
  return static_cast<int>(std::count_if(heldAddresses_.begin(), heldAddresses_.end(), waits) +
                          std::count_if(heldNames_.begin(), heldNames_.end(), waits));
}

}  // namespace fakes
