#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_service.h"
#include "platform/names/lookup_result.h"
#include "platform/system/sys_error.h"
#include "toolkit/reactor.h"
#include "toolkit/toolkit.h"
#include "tracing/hop_reply.h"
#include "tracing/trace_display.h"
#include "tracing/trace_limits.h"
#include "tracing/trace_observer.h"

namespace tracing {

// What became of a hop.
enum class HopResult {
  Answered,  // a node answered one of its requests (its name may still be on its way)
  Silent,    // every request waited its whole timeout
  NotSent,   // this host refused to send a request
};

// One TTL of a trace, as a record: its echo requests (a second leaves a while after the first
// while that is unanswered; both count), the answer that names the hop, with that request's
// own round trip, and the node's host name. The run sends, hands over answers and names, and
// asks when the hop next needs it; nothing here waits or calls anyone back.
class ProbeHop {
 public:
  explicit ProbeHop(std::uint8_t ttl) { options_.Ttl = ttl; }

  // Sends the hop's next request at `now`. False when this host refused it: the hop is then
  // NotSent and error() says why.
  bool Send(platform::IcmpHandle& handle, const platform::IpAddress& destination,
            std::span<const std::byte> payload, toolkit::Clock::time_point now);
  // Whether `sequence` is one of this hop's requests.
  [[nodiscard]] bool Sent(std::uint16_t sequence) const;
  // When the hop next needs the run: the time its second request is due, or the end of its
  // last request's wait. Nothing once it has an answer or a result.
  [[nodiscard]] std::optional<toolkit::Clock::time_point> NextDue() const;
  // Whether its second request is due by `now`.
  [[nodiscard]] bool RetryDue(toolkit::Clock::time_point now) const;
  // Takes silence as the result once every request has waited its timeout by `now`.
  void SettleSilence(toolkit::Clock::time_point now);

  // The first answer to one of its requests names the hop, and settles it.
  void Answer(const platform::EchoAnswer& answer);
  // Whether the hop has an answer whose node's name nobody looks up yet. The run looks it up
  // when it wants it (Naming keeps the lookup, and dropping the hop gives it up) and hands it
  // over (Named).
  [[nodiscard]] bool NeedsName() const { return reply_ && !named_ && !lookup_; }
  void Naming(toolkit::Handle lookup) { lookup_ = std::move(lookup); }
  void Named(platform::NameLookup found);
  // Whether the name service has answered about the node, with a name or without one.
  [[nodiscard]] bool named() const { return named_; }

  [[nodiscard]] std::uint8_t ttl() const { return options_.Ttl; }
  // Kept once settled.
  [[nodiscard]] std::optional<HopResult> result() const { return result_; }
  // Whether an answer has come, its name perhaps still on its way.
  [[nodiscard]] bool answered() const { return reply_.has_value(); }
  // The answer that names the hop, with the node's name once it came; none before an answer.
  [[nodiscard]] const std::optional<HopReply>& reply() const { return reply_; }
  // What kind of answer named the hop; read only once it has one.
  [[nodiscard]] platform::IpStatus status() const { return StatusOf(*reply_); }
  // The answering node's address as its line shows it; empty before an answer.
  [[nodiscard]] std::string replyText() const;
  // Why a request could not be sent, when the hop is NotSent.
  [[nodiscard]] const std::optional<platform::SysError>& error() const { return error_; }
  // Appends the hop's line: its answer, or "Request timed out." for a hop that has none (also
  // one still waiting). With `column` Shown the line carries the node's name as far as it is
  // known: empty until the name service has answered.
  void Report(toolkit::Toolkit& ui, HostColumn column) const;
  // The hop as its line with `column` shows it, with the answer's measures that the line rounds
  // or leaves out.
  [[nodiscard]] HopRecord Record(HostColumn column) const;

 private:
  platform::HopOptions options_{};
  int attempts_ = 0;
  std::array<std::uint16_t, kAttemptsPerHop> sequences_{};
  std::array<toolkit::Clock::time_point, kAttemptsPerHop> sentAt_{};

  std::optional<HopReply> reply_;
  bool named_ = false;
  toolkit::Handle lookup_;
  std::optional<HopResult> result_;
  std::optional<platform::SysError> error_;
};

}  // namespace tracing
