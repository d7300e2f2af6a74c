#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/address/ip_address.h"

namespace platform {

// The echo requests of one trace as one flow. Routers that balance load per flow hash the
// addresses, the protocol, the type of service (for IPv6 the traffic class and flow label) and
// the first four bytes after the IP header, which for an echo request are type, code and
// checksum. The sequence number alone changes from request to request, and with it the
// checksum, so each request would take a branch of its own; a flow keeps the checksum fixed
// with two payload bytes that balance the sequence number, and every request of a trace goes
// the same way.
class EchoFlow {
 public:
  // A flow with a checksum chosen at random, neither 0x0000 nor 0xFFFF: those two are one
  // value to ones'-complement arithmetic, and a router that updates the checksum as it changes
  // a header field may turn one into the other.
  EchoFlow();

  [[nodiscard]] std::uint16_t checksum() const { return checksum_; }

  // The request to `destination` with identifier `id` (on a ping socket the socket's own, which
  // the kernel writes) and sequence `seq`, carrying `payload` but for its first two bytes.
  std::vector<std::byte> Request(const IpAddress& destination, std::uint16_t id, std::uint16_t seq,
                                 std::span<const std::byte> payload);

 private:
  // Where an ICMPv6 flow goes and the source address the kernel sends it from.
  struct Route {
    IpAddress destination;
    IpAddress::Ipv6Bytes source{};
  };

  std::uint16_t checksum_;
  std::optional<Route> route_;
};

}  // namespace platform
