#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/address/ip_address.h"
#include "platform/icmp/probe_protocol.h"
#include "tracing/hop_reply.h"
#include "tracing/stop_reason.h"
#include "tracing/trace_display.h"

// What a run tells whoever keeps a record of it besides the display: its start, each hop as its
// line is shown, and its end, as values rather than text.
namespace tracing {

class AddressNames;
struct RoundResult;
struct RoundsRecord;

struct TraceStart {
  std::string destinationName;  // as given, blanks and all
  std::optional<platform::IpAddress> address;  // none when it did not resolve
  // The address's family; without one, the family asked for, else IPv4, which is tried first.
  platform::AddressFamily family = platform::AddressFamily::Ipv4;
  int payloadSize = 0;
  std::chrono::milliseconds timeout{0};
  std::chrono::system_clock::time_point started;
  // What the probes are, and for TCP and UDP the destination's port they go to.
  platform::ProbeProtocol protocol = platform::ProbeProtocol::Icmp;
  std::uint16_t port = 0;
};

// One TTL as its line is shown.
struct HopRecord {
  int ttl = 0;
  std::optional<HopReply> reply;  // none: it timed out
  HostColumn column = HostColumn::Left;
};

struct TraceEnd {
  StopReason reason = StopReason::Stopped;
  // The system's text for the reason, where it has one (such as why a request was not sent).
  std::optional<std::string> detail;
  std::chrono::system_clock::time_point ended;
  // How many received messages this host dropped during the run, its queue full.
  std::uint32_t droppedByHost = 0;
};

// Hears a run. Started comes once, before any Hop and before Ended, also for a run that
// failed before probing; Ended comes once, last. With rounds after the trace, each round comes
// once done (the trace itself as round 1 first), and Ended only after the last of them. None of
// them may call back into the run.
class TraceObserver {
 public:
  virtual ~TraceObserver() = default;
  virtual void Started(const TraceStart& start) = 0;
  virtual void Hop(const HopRecord& hop) = 0;
  // `names`: the host names known by then, when the host column is shown; none otherwise.
  virtual void Round(const RoundResult& /*round*/, const AddressNames* /*names*/) {}
  // `rounds`: what the rounds after the trace came to; none when no rounds followed it. Valid
  // during the call.
  virtual void Ended(const TraceEnd& end, const RoundsRecord* rounds) = 0;
};

}  // namespace tracing
