#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "netlab/command.h"

namespace netlab {

struct ForkedResult {
  bool completed = false;  // the body ran and returned
  std::string output;      // what the body returned
  std::string problem;     // why it did not, when it did not
};

// Runs `body` in a forked child of this process, inside the network namespace `netns` (empty:
// the process's own) and with the credentials of `identity`, and hands back the text it
// returns. Lets a test run our own code (not just a program) unprivileged in a namespace, or
// change its capabilities, without touching the test process's own credentials. The child is
// killed after `timeout`.
ForkedResult RunForked(std::string_view netns, Identity identity,
                       const std::function<std::string()>& body,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs `work` in a forked child inside a fresh, empty network namespace (no interfaces up, no
// routes), so that any DNS query fails at once instead of reaching the machine's resolver.
// What `work` returned, or nothing when it could not run there (not root).
std::optional<std::string> RunWithoutNetwork(const std::function<std::string()>& work);

}  // namespace netlab
