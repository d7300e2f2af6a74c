#include "platform/icmp/echo_service.h"

#include <algorithm>
#include <cstddef>

namespace platform {

void FillEchoReply(const EchoAnswer& answer, EchoReply& reply, std::uint32_t replySize) {
  reply.Address = answer.from.IsIpv6() ? 0 : answer.from.ipv4();
  reply.Status = static_cast<std::uint32_t>(answer.status);
  reply.RoundTripTime = answer.roundTripMs;
  const std::size_t room =
      replySize > offsetof(EchoReply, Data) ? replySize - offsetof(EchoReply, Data) : 0;
  const std::size_t copied = std::min({answer.echoedData.size(), reply.Data.size(), room});
  std::copy_n(reinterpret_cast<const char*>(answer.echoedData.data()), copied,
              reply.Data.begin());
}

std::uint32_t IcmpHandle::SendEcho(const IpAddress& destination,
                                   std::span<const std::byte> requestData,
                                   const HopOptions& options, EchoReply& reply,
                                   std::uint32_t replySize, std::chrono::milliseconds timeout,
                                   const WaitReadable& wait, IpAddress& from) {
  const auto sequence = SendRequest(destination, requestData, options);
  if (!sequence) return 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool answered = false;
  for (;;) {
    const bool ready = wait(Descriptor(), deadline);
    // Read also when the wait ended: an answer counts by when it arrived.
    ReadAnswers(timeout, [&](const EchoAnswer& answer) {
      if (answered || answer.sequence != *sequence) return;
      answered = true;
      from = answer.from;
      FillEchoReply(answer, reply, replySize);
    });
    if (answered) return 1;
    if (LastError() || !ready || std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

}  // namespace platform
