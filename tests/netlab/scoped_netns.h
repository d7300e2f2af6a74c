#pragma once

#include <string>
#include <string_view>

#include "platform/system/unique_fd.h"

namespace netlab {

// Moves the calling thread into the named network namespace (/run/netns/NAME) for its
// lifetime and back into the one it came from afterwards. Sockets opened meanwhile stay in
// the namespace they were opened in.
class ScopedNetns {
 public:
  explicit ScopedNetns(std::string_view name);
  ~ScopedNetns();
  ScopedNetns(const ScopedNetns&) = delete;
  ScopedNetns& operator=(const ScopedNetns&) = delete;

  [[nodiscard]] bool entered() const { return entered_; }
  // Which call failed, and why, when not entered.
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  platform::UniqueFd home_;
  bool entered_ = false;
  std::string error_;
};

// Moves the calling thread into the named namespace for good (for a forked child).
// Empty on success, otherwise which call failed and why.
std::string EnterNetns(std::string_view name);

}  // namespace netlab
