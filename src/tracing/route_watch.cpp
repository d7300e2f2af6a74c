#include "tracing/route_watch.h"

#include <utility>

#include "platform/system/scratch_file.h"
#include "tracing/text_report.h"
#include "tracing/trace_session.h"

namespace tracing {

class RouteWatch::Recorder final : public TraceObserver {
 public:
  explicit Recorder(RouteWatch& watch) : watch_(watch) {}
  void Started(const TraceStart& start) override { watch_.Started(start); }
  void Hop(const HopRecord& hop) override { watch_.Hop(hop); }
  void Round(const RoundResult& round, const AddressNames*) override { watch_.Round(round); }
  void Ended(const TraceEnd& end, const RoundsRecord*) override { watch_.Ended(end); }

 private:
  RouteWatch& watch_;
};

RouteWatch::RouteWatch(toolkit::Reactor& loop, WatchServices services, WatchOptions options)
    : loop_(loop),
      services_(std::move(services)),
      options_(std::move(options)),
      ui_(loop),
      recorder_(std::make_unique<Recorder>(*this)) {
  if (!services_.now) services_.now = [] { return TimelineClock::now(); };
  // The run reads its inputs from the controls, as the command sets them.
  ui_.SetText(toolkit::Control::Combo1, options_.destination);
  ui_.SetResolveChecked(options_.names == HostColumn::Shown);
  // The boxes close on their own (the toolkit was given the loop): their text is passed on.
  ui_.onMessage = [this](const toolkit::Message& message) {
    std::string text = message.text;
    if (!message.details.empty()) text += "\n" + message.details;
    Tell(onMessage, std::move(text));
  };

  TraceServices trace{services_.sockets, services_.echo, services_.names, options_.family};
  trace.icmpUnavailableDetails = services_.icmpUnavailableDetails;
  trace.maxHops = options_.maxHops;
  // As the command: every way a run ends has its closing line, the hop limit too.
  trace.hopLimitLine = HopLimitLine::Shown;
  trace.observers = {recorder_.get()};
  session_ = std::make_unique<TraceSession>(
      ui_, loop_, std::move(trace), RoundsOptions{std::nullopt, options_.interval, options_.names});
  session_->rounds()->onName = [this] { Tell(onNames); };
}

// The members go in their order, the session first: it closes its handle and drops its timers
// and watches without telling anyone.
RouteWatch::~RouteWatch() {
  onStarted = nullptr;
  onRound = nullptr;
  onNames = nullptr;
  onEnded = nullptr;
  onMessage = nullptr;
}

void RouteWatch::Start() {
  if (started_) return;
  started_ = true;
  since_ = services_.now();
  session_->Start();
}

void RouteWatch::Pause() { session_->Pause(); }

void RouteWatch::Resume() { session_->Resume(); }

bool RouteWatch::paused() const { return session_->paused(); }

void RouteWatch::SetInterval(std::chrono::nanoseconds interval) {
  options_.interval = interval;
  session_->SetInterval(interval);
}

void RouteWatch::Stop() {
  if (!started_) return;
  if (telling_ == 0) return session_->Stop();
  // From inside a callback, the run is in the middle of its own call.
  if (!stopSoon_) {
    stopSoon_ = loop_.Post([this] {
      stopSoon_.reset();
      session_->Stop();
    });
  }
}

bool RouteWatch::running() const { return started_ && session_->running(); }

const RoundsTally& RouteWatch::tally() const { return session_->rounds()->tally(); }

const AddressNames* RouteWatch::names() const { return session_->rounds()->names(); }

std::size_t RouteWatch::memoryBytes() const {
  std::size_t tally = sizeof(RoundsTally);
  for (const HopTally& hop : this->tally().hops()) {
    tally += sizeof hop + hop.addresses.capacity() * sizeof(AddressTally);
  }
  return tally + timeline_.memoryBytes() + replies_.memoryBytes();
}

std::string RouteWatch::displayText() const { return ui_.Text(toolkit::Control::text4); }

template <typename Call, typename... Args>
void RouteWatch::Tell(const Call& call, Args&&... args) {
  if (!call) return;
  ++telling_;
  call(std::forward<Args>(args)...);
  --telling_;
}

void RouteWatch::Started(const TraceStart& start) {
  start_ = start;
  Tell(onStarted, start);
}

void RouteWatch::Hop(const HopRecord& hop) { traced_.push_back(hop); }

void RouteWatch::Round(const RoundResult& round) {
  ++roundsTold_;
  timeline_.Add(round, services_.now());
  for (const RoundHop& hop : round.hops) {
    if (!hop.reply) continue;
    if (auto error = replies_.Add({round.round, hop.ttl, *hop.reply})) SpoolFailed(*error);
  }
  Tell(onRound, round);
}

void RouteWatch::Ended(const TraceEnd& end) {
  end_ = end;
  Tell(onEnded, end);
}

void RouteWatch::SpoolFailed(const platform::SysError& error) {
  if (std::exchange(spoolFailed_, true)) return;
  // From here on every reply would stay in memory: the watch ends, as the command's run does.
  Tell(onMessage, "Temporary file in " + platform::TemporaryFolder() +
                      " for the replies of the rounds: " + error.Describe());
  ++telling_;
  Stop();
  --telling_;
}

RoundsRecord RouteWatch::Record() const { return session_->rounds()->Record(); }

std::string RouteWatch::TextReport() const {
  const RoundsRecord record = Record();
  return tracing::TextReport(displayText(), &record);
}

DocumentWrite RouteWatch::WriteDocument(const DocumentSink& sink, std::string_view tool) const {
  const auto now = std::chrono::system_clock::now();
  const TraceStart start = start_.value_or(
      TraceStart{options_.destination, std::nullopt,
                 options_.family.value_or(platform::AddressFamily::Ipv4),
                 kMinPayloadSize, kProbeTimeout, now});
  // Still running: the document is of a run stopped now.
  TraceEnd end = end_.value_or(TraceEnd{StopReason::Stopped, std::nullopt, now});
  if (!end_) end.droppedByHost = session_->rounds()->End().droppedByHost;
  if (!sink(DocumentStart(start, tool))) return {false, std::nullopt};
  const RoundsRecord record = Record();
  return WriteDocumentRest(end, traced_, &record, &replies_, sink);
}

}  // namespace tracing
