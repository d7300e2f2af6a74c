#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_answer.h"
#include "platform/icmp/icmp_extensions.h"
#include "platform/icmp/probe_protocol.h"

namespace tracing {

// The answer that names a hop, as its line, the record of a run and the rounds keep it.
struct HopReply {
  platform::IpAddress address;
  std::chrono::nanoseconds roundTrip{0};
  std::uint8_t icmpType = 0;  // as on the wire, ICMP or ICMPv6 by the address's family
  std::uint8_t icmpCode = 0;
  // With the host column shown: the node's name, none when the name service had none.
  std::optional<std::string> hostName;
  // What the node said about itself in the extensions of its error; empty when it said nothing.
  platform::IcmpExtensions extensions;
  // What the destination said of the port a TCP or UDP probe went to; none for echo requests
  // and for the routers' answers.
  std::optional<platform::PortState> port;
};

// The reply that `answer` makes, its host name not yet known.
[[nodiscard]] HopReply ReplyOf(const platform::EchoAnswer& answer);

// What kind of answer `reply` is.
[[nodiscard]] platform::IpStatus StatusOf(const HopReply& reply);

}  // namespace tracing
