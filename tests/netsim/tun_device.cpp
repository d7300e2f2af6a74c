#include "netsim/tun_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace netsim {

namespace {

std::string Failed(const std::string& call) { return call + ": " + std::strerror(errno); }

ifreq Request(const std::string& name) {
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  return request;
}

void SetAddress(ifreq& request, std::uint32_t address) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = address;
  std::memcpy(&request.ifr_addr, &in, sizeof in);
}

}  // namespace

std::variant<TunDevice, std::string> TunDevice::Create(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return "a device name has 1 to 15 characters";
  platform::UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Failed("open(/dev/net/tun)");
  ifreq request = Request(name);
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (::ioctl(fd.get(), TUNSETIFF, &request) != 0) return Failed("ioctl(TUNSETIFF)");
  return TunDevice(std::move(fd), request.ifr_name);
}

std::string TunDevice::Configure(std::uint32_t address, int prefixLength) const {
  // Interface addresses are set through any socket of the namespace; this one sends nothing.
  platform::UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!control) return Failed("socket(AF_INET, SOCK_DGRAM)");

  ifreq request = Request(name_);
  SetAddress(request, address);
  if (::ioctl(control.get(), SIOCSIFADDR, &request) != 0) return Failed("ioctl(SIOCSIFADDR)");

  const std::uint32_t mask = prefixLength == 0 ? 0 : htonl(~0u << (32 - prefixLength));
  request = Request(name_);
  SetAddress(request, mask);
  if (::ioctl(control.get(), SIOCSIFNETMASK, &request) != 0) {
    return Failed("ioctl(SIOCSIFNETMASK)");
  }

  request = Request(name_);
  if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) return Failed("ioctl(SIOCGIFFLAGS)");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) return Failed("ioctl(SIOCSIFFLAGS)");
  return {};
}

}  // namespace netsim
