#include "netsim/tun_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace netsim {

namespace {

std::string Failed(const std::string& call) { return call + ": " + std::strerror(errno); }

ifreq Request(const std::string& name) {
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  return request;
}

// The kernel's struct in6_ifreq, which the C library does not declare: what SIOCSIFADDR takes
// on an IPv6 socket.
struct Ipv6InterfaceRequest {
  in6_addr address;
  std::uint32_t prefixLength;
  int interfaceIndex;
};

// A new IPv6 address is on trial ("tentative") until the kernel's duplicate address detection
// has passed; a TUN device has no link layer to run it on, but the all-clear still comes from
// a work queue a moment later. Meanwhile the address is no source for packets (the kernel picks
// a link-local one, or none), and binding to it fails: wait until a bind succeeds.
std::string AwaitUsable(const in6_addr& address) {
  constexpr auto kTrialTimeout = std::chrono::seconds(2);
  constexpr auto kRetry = std::chrono::milliseconds(1);
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  local.sin6_addr = address;
  const auto giveUp = std::chrono::steady_clock::now() + kTrialTimeout;
  for (;;) {
    platform::UniqueFd probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) return Failed("socket(AF_INET6, SOCK_DGRAM)");
    if (::bind(probe.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
      return {};
    }
    if (errno != EADDRNOTAVAIL || std::chrono::steady_clock::now() > giveUp) {
      return Failed("bind (the device's IPv6 address)");
    }
    std::this_thread::sleep_for(kRetry);
  }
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

std::string TunDevice::Configure(const platform::IpAddress& address, int prefixLength) const {
  // Interface addresses are set through any socket of the namespace and family; this one sends
  // nothing.
  const int family = address.IsIpv6() ? AF_INET6 : AF_INET;
  platform::UniqueFd control(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!control) return Failed("socket(SOCK_DGRAM)");

  ifreq request = Request(name_);
  if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) return Failed("ioctl(SIOCGIFFLAGS)");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) return Failed("ioctl(SIOCSIFFLAGS)");

  if (address.IsIpv6()) {
    request = Request(name_);
    if (::ioctl(control.get(), SIOCGIFINDEX, &request) != 0) return Failed("ioctl(SIOCGIFINDEX)");
    Ipv6InterfaceRequest add{};
    std::memcpy(&add.address, address.ipv6().data(), sizeof add.address);
    add.prefixLength = static_cast<std::uint32_t>(prefixLength);
    add.interfaceIndex = request.ifr_ifindex;
    if (::ioctl(control.get(), SIOCSIFADDR, &add) != 0) return Failed("ioctl(SIOCSIFADDR)");
    return AwaitUsable(add.address);
  }

  request = Request(name_);
  SetAddress(request, address.ipv4());
  if (::ioctl(control.get(), SIOCSIFADDR, &request) != 0) return Failed("ioctl(SIOCSIFADDR)");

  const std::uint32_t mask = prefixLength == 0 ? 0 : htonl(~0u << (32 - prefixLength));
  request = Request(name_);
  SetAddress(request, mask);
  if (::ioctl(control.get(), SIOCSIFNETMASK, &request) != 0) {
    return Failed("ioctl(SIOCSIFNETMASK)");
  }
  return {};
}

}  // namespace netsim
