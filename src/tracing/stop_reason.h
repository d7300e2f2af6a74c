#pragma once

// Why a run ended: the one answer that the trace, the rounds after it, the display's last line,
// the JSON forms and the command's exit status are all read from.
namespace tracing {

enum class StopReason {
  Complete,         // the destination answered
  HopLimit,         // the last TTL passed without it
  Unreachable,      // a node said the destination is unreachable
  Silent,           // too many silent TTLs in a row
  NotSent,          // this host refused to send a request
  Stopped,          // told to stop
  Unresolved,       // the name service said the destination has no address
  NoNameAnswer,     // the name service gave no answer about the destination
  IcmpUnavailable,  // no socket session or no ICMP handle opened
};

// Whether the run failed before its first probe: a message box said why.
[[nodiscard]] constexpr bool FailedBeforeProbing(StopReason reason) {
  return reason == StopReason::Unresolved || reason == StopReason::NoNameAnswer ||
         reason == StopReason::IcmpUnavailable;
}

// Whether a trace that ended so found a path that rounds can probe again.
[[nodiscard]] constexpr bool FoundAPath(StopReason reason) {
  return reason == StopReason::Complete || reason == StopReason::Unreachable ||
         reason == StopReason::Silent || reason == StopReason::HopLimit;
}

}  // namespace tracing
