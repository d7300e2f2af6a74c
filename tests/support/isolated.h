#pragma once

#include <functional>
#include <optional>
#include <string>

namespace isolated {

// Runs `work` in a child process inside a fresh, empty network namespace (no interfaces up,
// no routes), so that any DNS query fails at once instead of reaching the machine's resolver.
// Returns what `work` returned, or nothing when such a namespace cannot be made (not root).
std::optional<std::string> RunWithoutNetwork(const std::function<std::string()>& work);

}  // namespace isolated
