// Reads the start-up switch and a few other keys out of arbitrary file contents.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/system/profile_file.h"
#include "settings/rwini1.h"

// One memfd serves every input of the process; it is truncated and rewritten from offset 0 each
// time, so no bytes of a longer earlier input remain to be read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("settings.ini", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::string status = settings::ReadIniValue("Velmaron", "status", path);
  // A value longer than settings::kMaxIniValueLength traps; the two reads after it need only
  // return, one with an empty section and key, one with a space and a '=' in them.
  if (status.size() > settings::kMaxIniValueLength) __builtin_trap();
  (void)platform::ReadProfileString("", "", path);
  (void)platform::ReadProfileString("a b", "=", path);
  return 0;
}
