#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/echo_service.h"
#include "platform/ip_address.h"
#include "platform/name_service.h"
#include "toolkit/reactor.h"
#include "toolkit/toolkit.h"
#include "tracing/trace_display.h"

namespace tracing {

inline constexpr std::int16_t kHopAnswered = 0;
inline constexpr std::int16_t kHopSilent = 1;
inline constexpr std::int16_t kHopNotSent = 2;

// One attempt at one hop: sends one echo request with the TTL of `options` (over ICMPv6 to an
// IPv6 destination, on a handle of that family) and waits on the loop for its answer. When one
// comes, sets `replyText` to the answering node's address, fills `reply`, looks the node's name
// up when "Resolve Host  IP Addresses" is checked (read once for both the lookup and the host
// column), appends its hop line and reports kHopAnswered; otherwise it changes nothing and
// reports kHopSilent once the probe timeout has passed, or kHopNotSent when the request could
// not be sent at all (the handle's LastError says why). The result always comes from the loop,
// never from inside Start; destroying the probe gives it up.
class ProbeHop {
 public:
  struct Target {
    platform::IcmpHandle& handle;
    platform::IpAddress destination;
    std::int32_t payloadSize;
  };

  ProbeHop(toolkit::Toolkit& ui, toolkit::Reactor& loop, const platform::NameService& names,
           Target target, std::string& replyText, platform::EchoReply& reply,
           const platform::HopOptions& options, std::function<void(std::int16_t)> done);
  ProbeHop(const ProbeHop&) = delete;
  ProbeHop& operator=(const ProbeHop&) = delete;

  void Start();
  // Gives the probe up: nothing more comes of it. Safe from inside its own callbacks, where
  // destroying it would not be.
  void Cancel();

 private:
  // What the handle had for this probe.
  struct Outcome {
    std::optional<platform::IpAddress> from;  // who answered
    bool refused = false;                     // this host refused to send the request
  };
  Outcome Read();
  void Heard(const Outcome& outcome);
  void Answered(const platform::IpAddress& from);
  void Report(std::string_view hostName);
  // Ends the probe with `result`; the probe may be gone when this returns.
  void Finish(std::int16_t result);

  toolkit::Toolkit& ui_;
  toolkit::Reactor& loop_;
  const platform::NameService& names_;
  Target target_;
  std::string& replyText_;
  platform::EchoReply& reply_;
  const platform::HopOptions& options_;
  std::function<void(std::int16_t)> done_;

  std::optional<std::uint16_t> sequence_;
  std::optional<platform::IpAddress> from_;
  HostColumn column_ = HostColumn::Left;
  toolkit::Handle watch_;
  toolkit::Handle timer_;
  toolkit::Handle next_;
};

}  // namespace tracing
