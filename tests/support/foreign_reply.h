#pragma once

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/address/ip_address.h"
#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_packet.h"

namespace fakes {

// An echo reply with identifier `id` and sequence number `seq`, of `family`'s ICMP, for tests
// to fill a socket's queue with answers that match no request.
inline std::vector<std::byte> ForeignReply(platform::AddressFamily family, std::uint16_t id,
                                           std::uint16_t seq) {
  const std::vector<std::byte> payload(32, std::byte{'x'});
  if (family == platform::AddressFamily::Ipv6) {
    auto message = platform::icmp6::BuildEchoRequest(id, seq, payload);
    message[0] = std::byte{129};  // echo reply; the kernel fills in the checksum
    return message;
  }
  auto message = platform::icmp::BuildEchoRequest(id, seq, payload);
  message[0] = std::byte{0};  // echo reply
  message[2] = message[3] = std::byte{0};
  const std::uint16_t sum = htons(platform::icmp::Checksum(message));
  std::memcpy(&message[2], &sum, sizeof sum);
  return message;
}

}  // namespace fakes
