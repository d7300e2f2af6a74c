#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/address/ip_address.h"
#include "platform/system/unique_fd.h"

namespace netsim {

// A layer-3 TUN device of this network namespace: every datagram the kernel routes to it is
// one read, every write is one datagram received from it. The device lives as long as the
// descriptor.
class TunDevice {
 public:
  // Creates the device `name` (non-blocking, without the packet-information prefix).
  static std::variant<TunDevice, std::string> Create(const std::string& name);

  // Brings the device up and gives it `address`/`prefixLength`, so that the kernel routes the
  // whole prefix into it.
  [[nodiscard]] std::string Configure(const platform::IpAddress& address, int prefixLength) const;

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  TunDevice(platform::UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  platform::UniqueFd fd_;
  std::string name_;
};

}  // namespace netsim
