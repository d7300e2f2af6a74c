#pragma once

#include <atomic>
#include <optional>

#include "platform/echo_service.h"
#include "platform/ip_address.h"
#include "platform/name_service.h"
#include "platform/socket_session.h"
#include "toolkit/toolkit.h"

namespace tracing {

// What a trace needs besides the window.
struct TraceServices {
  platform::SocketSession& sockets;
  platform::EchoService& echo;
  platform::NameService names;
  // Which family the destination's address must be of; none: IPv4 where the name has one.
  std::optional<platform::AddressFamily> family = std::nullopt;
};

// How a run ended.
enum class TraceOutcome {
  Complete,        // the destination answered: "Trace Route Complete"
  HopLimitPassed,  // hop 255 passed without the destination answering
  Unreachable,     // a node said the destination is unreachable
  Silent,          // too many silent TTLs in a row
  NotSent,         // a request could not be sent
  Stopped,         // told to stop
  Failed,          // a failure message was shown before any probe
};

// Traces the route to the destination in Combo1 (blanks around it ignored) into the trace
// display, one TTL at a time, letting window events run between probes and while it waits
// for a name or an answer; over ICMPv6 when the destination's address is an IPv6 one.
// `stopRequested` is read at every event point and ends every wait; once set, the run ends
// there.
TraceOutcome TraceRT(toolkit::Toolkit& ui, TraceServices& services,
                     const std::atomic<bool>& stopRequested);

inline constexpr const char* kTraceMessageTitle = "The Velmaron";
inline constexpr const char* kSocketsFailedMessage = "Unable to initialize Windows Sockets";
inline constexpr const char* kIcmpFailedMessage = "Unable to Open an Icmp File Handle";
inline constexpr const char* kUnresolvedMessage = "Unable to resolve ";
// Why a run ended at a request that could not be sent; the system's text for the error follows.
inline constexpr const char* kNotSentReason = "request not sent: ";

}  // namespace tracing
