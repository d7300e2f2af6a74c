#include "platform/icmp/icmp_message_type.h"

#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_packet.h"

namespace platform {

std::uint8_t IcmpTypeOf(IpStatus status, AddressFamily family) {
  const bool v6 = family == AddressFamily::Ipv6;
  switch (status) {
    case IpStatus::Success: return v6 ? icmp6::kTypeEchoReply : icmp::kTypeEchoReply;
    case IpStatus::TtlExpiredTransit: return v6 ? icmp6::kTypeTimeExceeded : icmp::kTypeTimeExceeded;
    case IpStatus::DestUnreachable:
      return v6 ? icmp6::kTypeDestUnreachable : icmp::kTypeDestUnreachable;
    case IpStatus::ParameterProblem: break;
  }
  return v6 ? icmp6::kTypeParameterProblem : icmp::kTypeParameterProblem;
}

}  // namespace platform
