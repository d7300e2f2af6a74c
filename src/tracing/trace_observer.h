#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/address/ip_address.h"
#include "tracing/hop_reply.h"
#include "tracing/trace_display.h"

// What a run tells whoever keeps a record of it besides the display: its start, each hop as its
// line is shown, and its end, as values rather than text.
namespace tracing {

// Why a run ended, finer than TraceOutcome: a run that failed before its first probe says why.
enum class StopReason {
  Complete,         // the destination answered
  HopLimit,         // the last TTL passed without it
  Unreachable,      // a node said the destination is unreachable
  Silent,           // too many silent TTLs in a row
  NotSent,          // this host refused to send a request
  Stopped,          // told to stop
  Unresolved,       // the name service said the destination has no address
  NoNameAnswer,     // the name service gave no answer about the destination
  IcmpUnavailable,  // no ICMP handle opened
};

struct TraceStart {
  std::string destinationName;  // as given, blanks and all
  std::optional<platform::IpAddress> address;  // none when it did not resolve
  // The address's family; without one, the family asked for, else IPv4, which is tried first.
  platform::AddressFamily family = platform::AddressFamily::Ipv4;
  int payloadSize = 0;
  std::chrono::milliseconds timeout{0};
  std::chrono::system_clock::time_point started;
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
};

// Hears a run. Started comes once, before any Hop and before Ended, also for a run that
// failed before probing; Ended comes once, last. None of them may call back into the run.
class TraceObserver {
 public:
  virtual ~TraceObserver() = default;
  virtual void Started(const TraceStart& start) = 0;
  virtual void Hop(const HopRecord& hop) = 0;
  virtual void Ended(const TraceEnd& end) = 0;
};

}  // namespace tracing
