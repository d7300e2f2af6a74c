#include "platform/system/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr const char* kNullDevice = "/dev/null";

}  // namespace

std::optional<SysError> FillClosedStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The descriptors below `fd` are open by now, so open() takes `fd`, the lowest free one.
    // It stays open for the life of the process: no owner closes it.
    if (::open(kNullDevice, fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) < 0) {
      return LastSysError("open(/dev/null)");
    }
  }
  return std::nullopt;
}

}  // namespace platform
