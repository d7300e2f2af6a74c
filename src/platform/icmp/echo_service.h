#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_answer.h"
#include "platform/system/sys_error.h"

namespace platform {

// Options of one echo request. Only the TTL changes during a trace; the rest stay zero.
struct HopOptions {
  std::uint8_t Ttl = 0;
  std::uint8_t Tos = 0;
  std::uint8_t Flags = 0;
  std::uint32_t OptionsSize = 0;
  std::uint32_t OptionsData = 0;
};

// The reply record a probe reads: who answered, how (an IpStatus), and after how long. Its
// layout is fixed; an IPv6 answer leaves Address 0, its node is the answer's `from`.
struct EchoReply {
  std::uint32_t Address = 0;  // network byte order
  std::uint32_t Status = 0;   // an IpStatus value
  std::int32_t RoundTripTime = 0;  // milliseconds
  std::array<std::byte, 20> Reserved{};
  std::array<char, 256> Data{};  // echoed payload, as much as fits
};
static_assert(sizeof(EchoReply) == 288, "the reply record has a fixed layout");

// An open ICMP echo endpoint of one family: one opened by IcmpCreateFile sends over IPv4, one
// opened by Icmp6CreateFile over ICMPv6. It never blocks: a request is sent at once, and its
// answers are read when the descriptor turns readable. Several requests may be on their way.
// Closing is destruction.
class IcmpHandle {
 public:
  virtual ~IcmpHandle() = default;

  // Readable (or with an error to report) when an answer may be waiting.
  [[nodiscard]] virtual int Descriptor() const = 0;

  // Sends one echo request to `destination`, of this handle's family (its zone names the
  // interface of a link-local IPv6 address), with the options' TTL (hop limit) and type of
  // service. Its sequence number, or nothing when it could not be sent (LastError says why).
  virtual std::optional<std::uint16_t> SendRequest(const IpAddress& destination,
                                                   std::span<const std::byte> requestData,
                                                   const HopOptions& options) = 0;

  // Reads what is queued now and hands over each answer to a request of this handle that came
  // within `timeout` of its sending: an echo reply returning the request's data, or a
  // time-exceeded, unreachable or parameter-problem notice quoting it; each request is answered
  // once. The round-trip time runs to the answer's arrival, however late it is read; the echoed
  // data stays valid until the next read. An unreachable notice from this host itself means a
  // request never left: it is no answer, and LastError names it.
  virtual void ReadAnswers(std::chrono::milliseconds timeout,
                           const std::function<void(const EchoAnswer&)>& answered) = 0;

  // Why the last request could not be sent, or was refused by this host. Nothing when it went
  // out.
  [[nodiscard]] virtual std::optional<SysError> LastError() const = 0;

  // How many received messages this host dropped for the handle since it opened, because its
  // queue was full, as far as its reads have learnt: answers among them never reach
  // ReadAnswers, and their requests read as unanswered.
  [[nodiscard]] virtual std::uint32_t DroppedByHost() const = 0;
};

// Fills `reply` from `answer`, at most `replySize` bytes of the record.
void FillEchoReply(const EchoAnswer& answer, EchoReply& reply, std::uint32_t replySize);

// Opens ICMP echo endpoints.
class EchoService {
 public:
  virtual ~EchoService() = default;
  // An open handle, or null when no ICMP endpoint could be opened.
  virtual std::unique_ptr<IcmpHandle> IcmpCreateFile() = 0;
  // The same for ICMPv6.
  virtual std::unique_ptr<IcmpHandle> Icmp6CreateFile() = 0;
  // Why the last IcmpCreateFile or Icmp6CreateFile opened nothing; nothing when it opened a
  // handle.
  [[nodiscard]] virtual std::optional<SysError> OpenError() const = 0;
};

inline void IcmpCloseHandle(std::unique_ptr<IcmpHandle>& handle) { handle.reset(); }

}  // namespace platform
