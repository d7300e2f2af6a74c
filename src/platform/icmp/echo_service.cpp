/*
 * Copies an answer into the fixed reply record.
 */
#include "platform/icmp/echo_service.h"

#include <algorithm>
#include <cstddef>

namespace platform {

void FillEchoReply(const EchoAnswer& answer, EchoReply& reply, std::uint32_t replySize) {
  reply.Address = answer.from.IsIpv6() ? 0 : answer.from.ipv4();
  reply.Status = static_cast<std::uint32_t>(answer.status());
  reply.RoundTripTime = answer.roundTripMs();
  // Only the part of replySize past the start of Data holds payload. With replySize 300, room is
  // 300 − 32 = 268, which is then capped to Data's 256.
  const std::size_t room =
      replySize > offsetof(EchoReply, Data) ? replySize - offsetof(EchoReply, Data) : 0;
  const std::size_t copied = std::min({answer.echoedData.size(), reply.Data.size(), room});
  std::copy_n(reinterpret_cast<const char*>(answer.echoedData.data()), copied,
              reply.Data.begin());
}

}  // namespace platform
