#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/echo_service.h"
#include "platform/ip_address.h"
#include "platform/name_service.h"
#include "platform/socket_session.h"
#include "toolkit/reactor.h"
#include "toolkit/toolkit.h"

namespace tracing {

class ProbeHop;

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

// One trace run: the route to the destination in Combo1 (blanks around it ignored), one TTL at a
// time, into the trace display; over ICMPv6 when the destination's address is an IPv6 one. The
// run is driven by the loop: Start begins it and returns, every wait (for the destination's
// address, an answer, a host name) is a watch or a timer on the loop, and after each probe the
// run returns to the loop before it reads Text1 to see whether the destination has answered.
// `finished` is called once, last, with how the run ended. It may come from deep inside the
// run's own calls (Stop from a handler of a display change): the run is destroyed later, from
// the loop, not from inside it.
class TraceRT {
 public:
  TraceRT(toolkit::Toolkit& ui, toolkit::Reactor& loop, TraceServices services,
          std::function<void(TraceOutcome)> finished);
  // A run destroyed before it finished closes its handle and socket session without a word.
  ~TraceRT();
  TraceRT(const TraceRT&) = delete;
  TraceRT& operator=(const TraceRT&) = delete;

  void Start();
  // Ends the run at once with "Trace Route Stopped", also in the middle of a wait. Nothing when
  // it is not running or already ending.
  void Stop();

 private:
  void Resolved(platform::AddressLookup destination);
  void NextProbe();
  void Probed(std::int16_t result);
  void AfterEvents(bool answered);
  void AfterTimedOutLine();
  void AdvanceHop();
  // Ends the run: appends `lastLine` (when not empty), closes the handle and the session,
  // and reports `outcome`; the run may be gone when this returns.
  void End(TraceOutcome outcome, std::string_view lastLine = {});
  void ShowTraceMessage(std::string_view text);
  void CloseQuietly();

  toolkit::Toolkit& ui_;
  toolkit::Reactor& loop_;
  TraceServices services_;
  std::function<void(TraceOutcome)> finished_;

  enum class State { Idle, Running, Ending, Ended };
  State state_ = State::Idle;
  bool sessionOpen_ = false;
  std::string destinationName_;
  std::int32_t payloadSize_ = 0;
  std::optional<platform::IpAddress> destination_;
  std::unique_ptr<platform::IcmpHandle> handle_;
  platform::HopOptions options_{};
  platform::EchoReply reply_{};
  std::string replyText_;
  int hop_ = 1;
  int attempt_ = 1;
  int silentInARow_ = 0;

  toolkit::Handle waiting_;  // the destination's address, or a return to the loop
  std::unique_ptr<ProbeHop> probe_;
};

inline constexpr const char* kTraceMessageTitle = "The Velmaron";
inline constexpr const char* kSocketsFailedMessage = "Unable to initialize Windows Sockets";
inline constexpr const char* kIcmpFailedMessage = "Unable to Open an Icmp File Handle";
inline constexpr const char* kUnresolvedMessage = "Unable to resolve ";
// Followed by the destination when the name service gave no answer about it.
inline constexpr const char* kNoNameAnswerMessage = "No answer from the name service for ";
// Why a run ended at a request that could not be sent; the system's text for the error follows.
inline constexpr const char* kNotSentReason = "request not sent: ";

}  // namespace tracing
