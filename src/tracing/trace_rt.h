#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/icmp/echo_service.h"
#include "platform/address/ip_address.h"
#include "platform/names/name_service.h"
#include "platform/system/socket_session.h"
#include "toolkit/reactor.h"
#include "toolkit/toolkit.h"
#include "tracing/probe_flow.h"
#include "tracing/probe_hop.h"
#include "tracing/trace_limits.h"
#include "tracing/trace_observer.h"

namespace tracing {

// Whether a run that passes its last TTL without reaching the destination says so in a last
// line. The window's limit is the largest TTL there is, and its display simply ends there.
enum class HopLimitLine { Left, Shown };

// What a trace needs besides the window.
struct TraceServices {
  platform::SocketSession& sockets;
  platform::EchoService& echo;
  platform::NameService names;
  // Which family the destination's address must be of; none: IPv4 where the name has one.
  std::optional<platform::AddressFamily> family = std::nullopt;
  // When no ICMP handle opens: what the message box shows beneath kIcmpFailedMessage, the
  // failing call and how to allow ICMP. None, or empty text: the message stands alone.
  std::function<std::string()> icmpUnavailableDetails = nullptr;
  // The last TTL probed.
  int maxHops = kMaxHops;
  HopLimitLine hopLimitLine = HopLimitLine::Left;
  // How many TTLs may wait for their answers at once; 1 probes one TTL at a time.
  int window = kTtlWindow;
  // Hear the run as values, in this order: its start, each hop as its line is shown, its end.
  // Not owned.
  std::vector<TraceObserver*> observers = {};
  // Whether the handle stays open when the run ends, for TakeFlow to hand on.
  bool keepFlow = false;
  // What the handles of `echo` send, as the run's start tells it: echo requests, or TCP or UDP
  // probes to `port`.
  platform::ProbeProtocol protocol = platform::ProbeProtocol::Icmp;
  std::uint16_t port = 0;
};

// One trace run: the route to the destination in Combo1 (blanks around it ignored), into the
// trace display, over ICMPv6 when the destination's address is an IPv6 one. The run is driven by
// the loop: Start begins it and returns, and every wait (for the destination's address, an
// answer, a host name) is a watch or a timer on the loop.
//
// Every TTL is probed from the start, up to a window of TTLs waiting at once (see
// trace_limits.h), so that the path is known in about one round trip to its destination and
// silent routers are waited out together. Lines still appear strictly in TTL order, each final
// as it appears; after each line the run returns to the loop, then reads Text1 to see whether
// the destination has answered. Answers beyond the line that completes the run are never shown.
//
// The run drives its hops, which are records: it holds the one watch on the handle's answers
// and one timer for the earliest moment a hop needs it (a second request, or silence).
//
// A run that cannot start shows why in a message box and ends once the box is closed; a socket
// session that fails to close is shown the same way before the run reports its end. While such
// a box is open the loop goes on, and Stop does nothing.
//
// `finished` is called once, last, with how the run ended. It may come from deep inside the
// run's own calls (Stop from a handler of a display change): the run is destroyed later, from
// the loop, not from inside it. A run destroyed while its box is open reports nothing.
class TraceRT {
 public:
  TraceRT(toolkit::Toolkit& ui, toolkit::Reactor& loop, TraceServices services,
          std::function<void(StopReason)> finished);
  // A run destroyed before it finished closes its handle and socket session without a word.
  ~TraceRT();
  TraceRT(const TraceRT&) = delete;
  TraceRT& operator=(const TraceRT&) = delete;

  void Start();
  // The flow the run probed on, once it ended, with keepFlow set; none when no handle opened or
  // it was taken before.
  [[nodiscard]] std::optional<ProbeFlow> TakeFlow();
  // Ends the run at once with "Trace Route Stopped", also in the middle of a wait. What was
  // measured is kept: before that line come the lines of every TTL up to the last that answered
  // (not beyond an answer that ends the path), a TTL still waiting as a silent one, its name
  // column as far as known. Nothing when it is not running or already ending.
  void Stop();

 private:
  // Goes on once the destination's address is known, or once it is clear it has none.
  void Resolved();
  // Sends the first request of every TTL that may go now.
  void Launch();
  [[nodiscard]] bool MayLaunch(int ttl) const;
  // Hands what the handle holds to the hops it answers.
  void ReadAnswers();
  void TakeAnswer(const platform::EchoAnswer& answer);
  // While the box is ticked: looks up the names of answered hops that have none yet, up to the
  // first answer that ends the path.
  void LookUpNames();
  // What a hop's time brings: its second request, or its silence.
  void Due();
  // Goes on after any event: launches, shows what is settled, and sets the timer for the next
  // moment a hop is due.
  void Advance();
  // Writes the next hop's line once it is settled (and, with the box ticked, named), then
  // returns to the loop.
  void ShowNext();
  // The host column as the box says now.
  [[nodiscard]] HostColumn ColumnNow() const;
  // Tells the observers of `hop`'s line with `column`, then appends it.
  void WriteLine(const ProbeHop& hop, HostColumn column);
  // On a Stop: writes the lines of the TTLs not yet shown, up to LastMeasured.
  void WriteMeasured();
  // The last TTL whose line a Stop writes: the last answered, stopping at an answer that ends
  // the path and before a request that never left.
  [[nodiscard]] int LastMeasured() const;
  void AfterLine(bool answered);
  [[nodiscard]] bool AnswerBeyond(int ttl) const;
  // Whether the silent TTLs settled and not yet shown, with those shown before them, already
  // end the run: TTLs launched then would only cost requests as the run gives up.
  [[nodiscard]] bool SilenceEndsTheRun() const;
  // Ends the run at a request that could not be sent, for `error`.
  void NotSent(const std::optional<platform::SysError>& error);
  // Ends the run: appends `lastLine` (when not empty), closes the handle and the session,
  // and reports `reason`, after the session's warning box if there is one.
  void End(StopReason reason, std::string_view lastLine = {});
  void Report(StopReason reason);
  // Shows why the run cannot go on, and ends it for `reason` once the box is closed.
  void FailWith(StopReason reason, std::string text, std::string details = {});
  // Tells the observers of the start, once; `address` none when the destination did not resolve.
  void ReportStart(const std::optional<platform::IpAddress>& address);
  // Tells the observers of the end: why, and the system's text for it where there is one.
  void ReportEnd(StopReason reason);
  void CloseQuietly();

  toolkit::Toolkit& ui_;
  toolkit::Reactor& loop_;
  TraceServices services_;
  std::function<void(StopReason)> finished_;

  enum class State { Idle, Running, Ending, Ended };
  State state_ = State::Idle;
  bool sessionOpen_ = false;
  std::string destinationName_;
  std::int32_t payloadSize_ = 0;
  std::chrono::system_clock::time_point started_;
  bool startReported_ = false;
  // The system's text for why the run failed before probing, or why a request was refused.
  std::optional<std::string> endDetail_;
  std::optional<platform::IpAddress> destination_;
  std::vector<std::byte> payload_;
  std::unique_ptr<platform::IcmpHandle> handle_;
  toolkit::Handle answers_;  // the handle's descriptor

  // The hops probed and not yet shown, by TTL.
  std::map<int, ProbeHop> hops_;
  int nextToLaunch_ = 1;
  int nextToShow_ = 1;
  int written_ = 0;  // the last TTL whose line is out
  std::string replyText_;
  int silentInARow_ = 0;

  // What the lookups of the destination answered: in the family asked for (any family when
  // none was), and, with one asked for, in the other family.
  std::optional<platform::AddressLookup> asked_;
  std::optional<platform::AddressLookup> other_;

  toolkit::Handle waiting_;  // the destination's address
  // With a family asked for, the destination's address in the other family.
  toolkit::Handle otherWaiting_;
  toolkit::Handle due_;      // the earliest moment a hop needs the run
  toolkit::Handle lineOut_;  // a line is out: the return to the loop before its completion test
  toolkit::Handle box_;      // the message box the run's end waits for
};

inline constexpr const char* kTraceMessageTitle = "The Velmaron";
inline constexpr const char* kSocketsFailedMessage = "Unable to initialize Windows Sockets";
inline constexpr const char* kIcmpFailedMessage = "Unable to Open an Icmp File Handle";
inline constexpr const char* kUnresolvedMessage = "Unable to resolve ";
// Followed by the destination when the name service gave no answer about it.
inline constexpr const char* kNoNameAnswerMessage = platform::kNoAnswerMessage;
// Why a run ended at a request that could not be sent; the system's text for the error follows.
inline constexpr const char* kNotSentReason = "request not sent: ";

}  // namespace tracing
