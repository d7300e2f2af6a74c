#include "tracing/hop_reply.h"

namespace tracing {

HopReply ReplyOf(const platform::EchoAnswer& answer) {
  return {answer.from, answer.roundTrip, answer.type, answer.code, std::nullopt,
          answer.extensions, answer.port};
}

platform::IpStatus StatusOf(const HopReply& reply) {
  // A port-unreachable notice from the destination of a UDP probe reaches it.
  if (reply.port) return platform::IpStatus::Success;
  return platform::StatusOfType(reply.icmpType, reply.address.family())
      .value_or(platform::IpStatus::ParameterProblem);
}

}  // namespace tracing
