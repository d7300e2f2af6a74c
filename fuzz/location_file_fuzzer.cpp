// The check of a location database file, and libloc behind it: whatever the bytes, the check
// ends; a file it finds sound is opened and asked for owners, which must neither crash nor
// hang. libloc itself is not instrumented, but a read of it beyond its mapping still crashes.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "platform/owners/location_file.h"
#include "platform/owners/owners.h"

namespace {

// An address made of the first bytes of the input, so that lookups follow the tree's paths.
platform::IpAddress AddressFrom(const std::uint8_t* data, std::size_t size, bool ipv6) {
  platform::IpAddress::Ipv6Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size() && i < size; ++i) bytes[i] = data[size - 1 - i];
  if (!ipv6) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | bytes[static_cast<std::size_t>(i)];
    return platform::IpAddress::Ipv4(value);
  }
  return platform::IpAddress::Ipv6(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto checked =
      platform::CheckLocationFile({reinterpret_cast<const std::byte*>(data), size});
  if (!std::holds_alternative<platform::LocationFileFacts>(checked)) return 0;
  const int fd = memfd_create("location", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    auto opened = platform::Owners::Open("/proc/self/fd/" + std::to_string(fd));
    if (auto* owners = std::get_if<platform::Owners>(&opened)) {
      for (const bool ipv6 : {false, true}) {
        (void)owners->Find(AddressFrom(data, size, ipv6));
      }
      (void)owners->vendor();
    }
  }
  close(fd);
  return 0;
}
