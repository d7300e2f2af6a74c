#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_answer.h"
#include "platform/icmp/icmp_family.h"

namespace platform {

// What a ping socket's error queue says about one of its requests, in either family.
struct ErrorQueueEntry {
  std::uint8_t origin = 0;  // who raised it; only ICMP (ICMPv6) answers are of interest
  std::uint8_t type = 0;    // type and code of the answer
  std::uint8_t code = 0;
  IpAddress offender;  // the node that answered
  IpAddress target;    // destination of the request that failed
  // The request's ICMP header and what follows of it, as the answer quoted it.
  std::span<const std::byte> quoted;
  // Where in `quoted` the kernel found an RFC 4884 extension structure (ee_rfc4884.len); 0 for
  // none.
  std::size_t extensionAt = 0;
};

// The answer an error-queue entry of a ping socket of `family` stands for: a time-exceeded,
// unreachable or parameter-problem message about an echo request; nothing else. The families
// differ only in their numbers, and in that an ICMPv6 checksum covers the request's source
// address, which the entry does not give: its quoted checksum counts for IPv4 alone. The
// extensions are read where the entry says they start, and checked as on a raw socket.
[[nodiscard]] std::optional<EchoAnswer> DecodePingError(const ErrorQueueEntry& entry,
                                                        const IcmpFamily& family);

}  // namespace platform
