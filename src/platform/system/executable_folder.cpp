#include "platform/system/executable_folder.h"

#include <unistd.h>

#include <vector>

namespace platform {

namespace {

constexpr const char* kSelfExe = "/proc/self/exe";
// Paths longer than this are not worth following.
constexpr std::size_t kPathLimit = 1 << 16;

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(kSelfExe, buffer.data(), buffer.size());
    if (n < 0) return {};
    const auto length = static_cast<std::size_t>(n);
    if (length < buffer.size()) return std::string(buffer.data(), length);
    // The link may have been cut to the buffer: try again with more room.
    if (buffer.size() >= kPathLimit) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace platform
