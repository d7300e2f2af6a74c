#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/icmp/echo_service.h"
#include "platform/address/ip_address.h"
#include "platform/names/name_service.h"
#include "toolkit/reactor.h"
#include "toolkit/toolkit.h"
#include "tracing/trace_display.h"
#include "tracing/trace_limits.h"

namespace tracing {

inline constexpr std::int16_t kHopAnswered = 0;
inline constexpr std::int16_t kHopSilent = 1;
inline constexpr std::int16_t kHopNotSent = 2;

// One hop of a trace: echo requests with the hop's TTL (over ICMPv6 to an IPv6 destination, on
// a handle of that family), until one is answered or every attempt has waited out the probe
// timeout. A second attempt leaves a while after the first when that is still unanswered, and
// both count: whichever is answered within the timeout of its own sending names the hop, with
// its own round trip. The answer's node is looked up by name when "Resolve Host  IP Addresses"
// is checked, read once as the answer comes for both the lookup and the host column.
//
// The hop does not read the handle itself: several hops share it, and the trace hands each
// answer to the hop whose request it answers. `sent` hears of each request's sequence number;
// `settled` hears once the hop has its result, always from the loop, never from inside Start.
// Destroying the hop, or Cancel, gives it up.
class ProbeHop {
 public:
  struct Target {
    platform::IcmpHandle& handle;
    platform::IpAddress destination;
    std::int32_t payloadSize;
  };
  struct Callbacks {
    std::function<void(std::uint16_t sequence)> sent;
    std::function<void()> settled;
    // Reads what is queued on the handle, before a timeout is taken for silence.
    std::function<void()> readQueued;
  };

  ProbeHop(toolkit::Toolkit& ui, toolkit::Reactor& loop, const platform::NameService& names,
           Target target, std::uint8_t ttl, Callbacks callbacks);
  ProbeHop(const ProbeHop&) = delete;
  ProbeHop& operator=(const ProbeHop&) = delete;

  // Sends the first attempt.
  void Start();
  // An answer to one of this hop's requests, read by the trace.
  void Answer(const platform::EchoAnswer& answer);
  void Cancel();

  [[nodiscard]] std::uint8_t ttl() const { return options_.Ttl; }
  [[nodiscard]] toolkit::Clock::time_point firstSentAt() const { return firstSentAt_; }
  // Kept once settled: kHopAnswered, kHopSilent or kHopNotSent.
  [[nodiscard]] std::optional<std::int16_t> result() const { return result_; }
  // Whether an answer has come, its name perhaps still on its way.
  [[nodiscard]] bool answered() const { return from_.has_value(); }
  [[nodiscard]] const platform::EchoReply& reply() const { return reply_; }
  // How the node answered, once answered.
  [[nodiscard]] platform::IpStatus status() const { return status_; }
  [[nodiscard]] const std::string& replyText() const { return replyText_; }
  // Why a request could not be sent, when the hop is kHopNotSent.
  [[nodiscard]] const std::optional<platform::SysError>& error() const { return error_; }
  // Appends the hop's line: its answer, or "Request timed out.".
  void Report(toolkit::Toolkit& ui) const;

 private:
  void Send();
  void Expired();
  void Named(std::string hostName);
  // Keeps `result`, then tells; the hop may be gone when this returns.
  void Settle(std::int16_t result);

  toolkit::Toolkit& ui_;
  toolkit::Reactor& loop_;
  const platform::NameService& names_;
  Target target_;
  platform::HopOptions options_{};
  Callbacks callbacks_;

  int attempts_ = 0;
  int expired_ = 0;
  toolkit::Clock::time_point firstSentAt_{};
  std::array<std::optional<std::uint16_t>, kAttemptsPerHop> sequences_{};
  std::array<toolkit::Handle, kAttemptsPerHop> timeouts_{};
  toolkit::Handle retry_;
  toolkit::Handle pending_;  // the host name, or the return to the loop

  std::optional<platform::IpAddress> from_;
  platform::EchoReply reply_{};
  platform::IpStatus status_ = platform::IpStatus::Success;
  std::string replyText_;
  HostColumn column_ = HostColumn::Left;
  bool columnRead_ = false;
  std::string hostName_;
  std::optional<std::int16_t> result_;
  std::optional<platform::SysError> error_;
};

}  // namespace tracing
