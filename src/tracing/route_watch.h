#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/icmp/echo_service.h"
#include "platform/names/name_service.h"
#include "platform/system/socket_session.h"
#include "toolkit/memory_toolkit.h"
#include "toolkit/reactor.h"
#include "tracing/address_names.h"
#include "tracing/route_timeline.h"
#include "tracing/rounds_tally.h"
#include "tracing/trace_json.h"
#include "tracing/trace_limits.h"
#include "tracing/trace_observer.h"
#include "tracing/trace_rounds.h"

namespace tracing {

class TraceSession;

// The tool a watch's documents name.
inline constexpr std::string_view kWatchToolName = "ipdns-lookup";

// What a watch needs besides the loop.
struct WatchServices {
  platform::SocketSession& sockets;
  platform::EchoService& echo;
  platform::NameService names;
  // When no ICMP handle opens: the lines told beneath kIcmpFailedMessage (see TraceServices).
  std::function<std::string()> icmpUnavailableDetails = nullptr;
  // Where each round is placed on the timeline; none: TimelineClock::now.
  std::function<TimelineClock::time_point()> now = nullptr;
};

struct WatchOptions {
  std::string destination;
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
  // Shown: host names are looked up and reported beside the addresses.
  HostColumn names = HostColumn::Shown;
  // Which family the destination's address must be of; none: IPv4 where the name has one.
  std::optional<platform::AddressFamily> family = std::nullopt;
  int maxHops = kMaxHops;
};

// One watched route: the trace of `ipdns trace --rounds` and its rounds, round after round on
// the trace's one flow (its own ICMP handle, whose matching keeps other watches' answers out)
// until stopped, counted in a tally, placed on a timeline and kept for a saved document. Runs
// on the loop; every callback comes from it.
//
// The callbacks may call Pause, Resume, SetInterval and Stop (a Stop from inside one takes
// effect at the next turn of the loop); none may destroy the watch, which the loop's next turn
// can. Destruction ends everything at once and tells nothing: the handle closes, and no timer
// or watch of it stays on the loop.
class RouteWatch {
 public:
  RouteWatch(toolkit::Reactor& loop, WatchServices services, WatchOptions options);
  ~RouteWatch();
  RouteWatch(const RouteWatch&) = delete;
  RouteWatch& operator=(const RouteWatch&) = delete;

  // Resolves the destination and traces it, then goes on round after round. Once only.
  void Start();
  // No round leaves until Resume; the rounds in flight are told as usual. Paused during the
  // trace, which is not held up, the rounds start paused.
  void Pause();
  // The next round leaves at once, or an interval after the last one left when that is later;
  // the rounds a pause skipped are not made up for.
  void Resume();
  [[nodiscard]] bool paused() const;
  // Between one round's leaving and the next's, from the next round on.
  void SetInterval(std::chrono::nanoseconds interval);
  [[nodiscard]] std::chrono::nanoseconds interval() const { return options_.interval; }
  // Ends the trace or the rounds: the rounds in flight are told as they stand, then the end.
  void Stop();
  // From Start until the end was told.
  [[nodiscard]] bool running() const;

  [[nodiscard]] const WatchOptions& options() const { return options_; }
  // The rounds so far, the trace as round 1.
  [[nodiscard]] const RoundsTally& tally() const;
  [[nodiscard]] const RouteTimeline& timeline() const { return timeline_; }
  // The names found, when host names are shown; none otherwise, or before Start.
  [[nodiscard]] const AddressNames* names() const;
  // Once told: the destination as given, its address once resolved, when the trace started.
  [[nodiscard]] const std::optional<TraceStart>& start() const { return start_; }
  [[nodiscard]] int roundsTold() const { return roundsTold_; }
  // When Start was called, by the timeline's clock.
  [[nodiscard]] TimelineClock::time_point since() const { return since_; }
  [[nodiscard]] const std::optional<TraceEnd>& end() const { return end_; }
  // The trace display's text, its lines ending in CR LF.
  [[nodiscard]] std::string displayText() const;

  // An estimate of the memory the rounds hold: the timeline, the tally, and the replies kept
  // for the document that have not gone to their scratch file.
  [[nodiscard]] std::size_t memoryBytes() const;
  // What the replies take in their scratch file (in $TMPDIR, unnamed: it goes with the watch).
  [[nodiscard]] std::uint64_t spoolFileBytes() const { return replies_.fileBytes(); }

  // What `ipdns trace --rounds N` writes in its text form for the rounds so far, N being the
  // rounds told. It does not name the address or the start time: a saved report starts with
  // SavedReportHeader(*start()) (tracing/text_report.h).
  [[nodiscard]] std::string TextReport() const;
  // The document of `ipdns trace --rounds N --json` for the rounds so far, N being the rounds
  // told; while the watch runs, its end is now, stopped. Written in pieces to `sink`.
  DocumentWrite WriteDocument(const DocumentSink& sink,
                              std::string_view tool = kWatchToolName) const;

  std::function<void(const TraceStart&)> onStarted;
  // After the tally and the timeline include the round.
  std::function<void(const RoundResult&)> onRound;
  // A lookup of a node's name came (with a name or without one).
  std::function<void()> onNames;
  std::function<void(const TraceEnd&)> onEnded;
  // The text of a message box the trace would have shown (such as a destination that did not
  // resolve, or no ICMP handle), its details on the lines after it.
  std::function<void(std::string)> onMessage;

 private:
  // Hears the session, as the outputs of the command do.
  class Recorder;

  // Calls `call` if set, keeping count of the calls in progress.
  template <typename Call, typename... Args>
  void Tell(const Call& call, Args&&... args);
  void Started(const TraceStart& start);
  void Hop(const HopRecord& hop);
  void Round(const RoundResult& round);
  void Ended(const TraceEnd& end);
  void SpoolFailed(const platform::SysError& error);
  [[nodiscard]] RoundsRecord Record() const;

  toolkit::Reactor& loop_;
  WatchServices services_;
  WatchOptions options_;
  toolkit::MemoryToolkit ui_;
  std::unique_ptr<Recorder> recorder_;
  std::unique_ptr<TraceSession> session_;
  RouteTimeline timeline_;
  // The trace's hops: the document's when no round was done.
  std::vector<HopRecord> traced_;
  ReplySpool replies_;
  bool spoolFailed_ = false;
  std::optional<TraceStart> start_;
  std::optional<TraceEnd> end_;
  int roundsTold_ = 0;
  TimelineClock::time_point since_;
  bool started_ = false;
  // Callbacks in progress: a Stop from inside one waits for the loop.
  int telling_ = 0;
  toolkit::Handle stopSoon_;
};

}  // namespace tracing
