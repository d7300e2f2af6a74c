#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/unique_fd.h"

namespace netsim {

// A layer-3 TUN device of this network namespace: every datagram the kernel routes to it is
// one read, every write is one datagram received from it. The device lives as long as the
// descriptor.
class TunDevice {
 public:
  // Creates the device `name` (non-blocking, without the packet-information prefix).
  static std::variant<TunDevice, std::string> Create(const std::string& name);

  // Gives the device `address`/`prefixLength` (network byte order) and brings it up, so that
  // the kernel routes the whole prefix into it.
  [[nodiscard]] std::string Configure(std::uint32_t address, int prefixLength) const;

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  TunDevice(platform::UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  platform::UniqueFd fd_;
  std::string name_;
};

}  // namespace netsim
