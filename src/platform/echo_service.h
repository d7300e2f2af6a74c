#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/ip_address.h"
#include "platform/sys_error.h"
#include "platform/wait_readable.h"

namespace platform {

// Options of one echo request. Only the TTL changes during a trace; the rest stay zero.
struct HopOptions {
  std::uint8_t Ttl = 0;
  std::uint8_t Tos = 0;
  std::uint8_t Flags = 0;
  std::uint32_t OptionsSize = 0;
  std::uint32_t OptionsData = 0;
};

// What kind of answer filled an EchoReply.
enum class IpStatus : std::uint32_t {
  Success = 0,          // echo reply from the destination
  TtlExpiredTransit,    // time exceeded from a router on the way
  DestUnreachable,      // destination unreachable, from a router or the destination
  ParameterProblem,     // a router rejected the header
};

// The reply record a probe reads: who answered, how, and after how long. Its layout is fixed;
// an IPv6 answer leaves Address 0 and gives the node apart (see Icmp6SendEcho).
struct EchoReply {
  std::uint32_t Address = 0;  // network byte order
  std::uint32_t Status = 0;   // an IpStatus value
  std::int32_t RoundTripTime = 0;  // milliseconds
  std::array<std::byte, 20> Reserved{};
  std::array<char, 256> Data{};  // echoed payload, as much as fits
};
static_assert(sizeof(EchoReply) == 288, "the reply record has a fixed layout");

// An open ICMP echo endpoint of one family: one opened by IcmpCreateFile sends over IPv4, one
// opened by Icmp6CreateFile over ICMPv6, and the other family's call returns 0 on it. Closing
// is destruction.
class IcmpHandle {
 public:
  virtual ~IcmpHandle() = default;

  // Sends one echo request to `destination` (network byte order) with the options' TTL and
  // type of service, and waits at most `timeout` for the answer that belongs to it: an echo
  // reply, or a time-exceeded, unreachable or parameter-problem notice quoting it. Returns 1
  // with `reply` filled when one came, 0 otherwise, also when `wait` gave up early. The
  // round-trip time runs to the answer's arrival, however late it is read. `replySize` bounds
  // what is written.
  virtual std::uint32_t IcmpSendEcho(std::uint32_t destination,
                                     std::span<const std::byte> requestData,
                                     const HopOptions& options, EchoReply& reply,
                                     std::uint32_t replySize, std::chrono::milliseconds timeout,
                                     const WaitReadable& wait) = 0;

  // The same over ICMPv6 to the IPv6 `destination` (its zone names the interface of a
  // link-local address): the hop limit is the options' TTL, and time exceeded, unreachable and
  // parameter problem count as for IPv4. The node that answered goes to `from`.
  virtual std::uint32_t Icmp6SendEcho(const IpAddress& destination,
                                      std::span<const std::byte> requestData,
                                      const HopOptions& options, EchoReply& reply,
                                      std::uint32_t replySize, std::chrono::milliseconds timeout,
                                      const WaitReadable& wait, IpAddress& from) = 0;

  // Why the last IcmpSendEcho or Icmp6SendEcho returned 0 without an answer being possible:
  // the request could not be sent (or this host refused to pass it on), or waiting for its
  // answer failed. Nothing when the request went out and no answer came in time.
  [[nodiscard]] virtual std::optional<SysError> LastError() const = 0;
};

// Opens ICMP echo endpoints.
class EchoService {
 public:
  virtual ~EchoService() = default;
  // An open handle, or null when no ICMP endpoint could be opened.
  virtual std::unique_ptr<IcmpHandle> IcmpCreateFile() = 0;
  // The same for ICMPv6.
  virtual std::unique_ptr<IcmpHandle> Icmp6CreateFile() = 0;
};

inline void IcmpCloseHandle(std::unique_ptr<IcmpHandle>& handle) { handle.reset(); }

}  // namespace platform
