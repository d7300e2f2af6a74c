#include "tracing/hop_reply.h"

namespace tracing {

HopReply ReplyOf(const platform::EchoAnswer& answer) {
  return {answer.from, answer.roundTrip, answer.type, answer.code, std::nullopt,
          answer.extensions};
}

platform::IpStatus StatusOf(const HopReply& reply) {
  return platform::StatusOfType(reply.icmpType, reply.address.family())
      .value_or(platform::IpStatus::ParameterProblem);
}

}  // namespace tracing
