#include "tracing/trace_rt.h"

#include <algorithm>
#include <string_view>

#include "net/tracemod.h"
#include "tracing/payload_size.h"
#include "tracing/probe_hop.h"
#include "tracing/trace_display.h"
#include "tracing/trace_limits.h"

namespace tracing {

namespace {

using toolkit::Control;

constexpr std::string_view kBlanks = " \t\r\n";

// The destination without the blanks that pasting tends to bring along.
std::string_view WithoutBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A handle of the destination's family.
std::unique_ptr<platform::IcmpHandle> OpenHandle(platform::EchoService& echo,
                                                 const platform::IpAddress& destination) {
  return destination.IsIpv6() ? echo.Icmp6CreateFile() : echo.IcmpCreateFile();
}

// Whether an answer ends the path: the destination's echo reply, or an unreachable notice.
bool EndsThePath(const ProbeHop& hop) {
  const auto status = static_cast<platform::IpStatus>(hop.reply().Status);
  return hop.answered() &&
         (status == platform::IpStatus::Success || status == platform::IpStatus::DestUnreachable);
}

}  // namespace

TraceRT::TraceRT(toolkit::Toolkit& ui, toolkit::Reactor& loop, TraceServices services,
                 std::function<void(TraceOutcome)> finished)
    : ui_(ui), loop_(loop), services_(std::move(services)), finished_(std::move(finished)) {}

TraceRT::~TraceRT() { CloseQuietly(); }

void TraceRT::CloseQuietly() {
  box_.reset();
  waiting_.reset();
  nextLaunch_.reset();
  answers_.reset();
  hops_.clear();
  if (handle_) platform::IcmpCloseHandle(handle_);
  if (sessionOpen_) {
    sessionOpen_ = false;
    (void)services_.sockets.Cleanup();
  }
}

void TraceRT::Start() {
  if (state_ != State::Idle) return;
  state_ = State::Running;
  ui_.SetText(Control::Text1, "");
  ui_.SetText(Control::text4, "");
  payloadSize_ = CorrectPayloadSize(ui_);

  if (!net::StartSockets(services_.sockets)) {
    // Nothing to close: the session never opened.
    state_ = State::Ending;
    return FailWith(kSocketsFailedMessage);
  }
  sessionOpen_ = true;
  destinationName_ = ui_.Text(Control::Combo1);
  waiting_ = toolkit::Await(
      loop_,
      net::ResolveHostAddress(services_.names, WithoutBlanks(destinationName_), services_.family),
      [this](platform::AddressLookup found) { Resolved(std::move(found)); });
}

void TraceRT::Resolved(platform::AddressLookup found) {
  waiting_.reset();
  if (!found.found()) {
    // Going on would probe the broadcast address and end as "complete"; say what failed.
    state_ = State::Ending;
    return FailWith((found.status == platform::LookupStatus::NoAnswer ? kNoNameAnswerMessage
                                                                      : kUnresolvedMessage) +
                    destinationName_);
  }
  handle_ = OpenHandle(services_.echo, found.value);
  if (!handle_) {
    state_ = State::Ending;
    return FailWith(kIcmpFailedMessage,
                    services_.icmpUnavailableDetails ? services_.icmpUnavailableDetails() : "");
  }
  destination_ = found.value;
  ui_.SetText(Control::Text1, net::AddressToText(found.value));
  ui_.SetText(Control::text4, HeaderLine(destinationName_));
  answers_ = loop_.WatchReadable(handle_->Descriptor(), [this] { ReadAnswers(); });
  Launch();
}

toolkit::Clock::duration TraceRT::AdvanceAfter() const {
  if (!anyRoundTrip_) return kAdvanceCeiling;
  return std::clamp<toolkit::Clock::duration>(kAdvanceRoundTrips * longestRoundTrip_,
                                              kAdvanceFloor, kAdvanceCeiling);
}

// Whether the probe of `ttl` may go now, leaving aside how long its predecessor has waited.
bool TraceRT::MayLaunch(int ttl) const {
  if (state_ != State::Running || ttl > kMaxHops) return false;
  // Not beyond the TTL just past a run of silent ones that would end the trace.
  if (ttl > nextToShow_ - silentInARow_ + kMaxSilentHopsInARow) return false;
  int waiting = 0;
  for (const auto& [hopTtl, hop] : hops_) {
    if (!hop->result()) ++waiting;
    if (hop->result() == kHopNotSent) return false;
    // Nothing beyond the destination, or a node that says it is unreachable, until that line
    // is shown: the user may have changed Text1, and then the trace goes on past it.
    if (hopTtl < ttl && EndsThePath(*hop)) return false;
  }
  return waiting < kMaxTtlsInFlight;
}

void TraceRT::Launch() {
  nextLaunch_.reset();
  while (MayLaunch(nextToLaunch_)) {
    const auto previous = hops_.find(nextToLaunch_ - 1);
    if (previous != hops_.end() && !previous->second->answered() && !previous->second->result()) {
      // The previous TTL still waits: the next goes once it has waited a while.
      const auto due = previous->second->firstSentAt() + AdvanceAfter();
      if (loop_.Now() < due) {
        nextLaunch_ = loop_.StartTimer(due, [this] { Launch(); });
        return;
      }
    }
    const int ttl = nextToLaunch_++;
    auto& hop = hops_[ttl];
    hop = std::make_unique<ProbeHop>(
        ui_, loop_, services_.names,
        ProbeHop::Target{*handle_, *destination_, payloadSize_}, static_cast<std::uint8_t>(ttl),
        ProbeHop::Callbacks{[this, ttl](std::uint16_t sequence) { hopOfRequest_[sequence] = ttl; },
                            [this] { Settled(); }, [this] { ReadAnswers(); }});
    hop->Start();
  }
}

void TraceRT::ReadAnswers() {
  if (!handle_) return;
  handle_->ReadAnswers(kProbeTimeout, [this](const platform::EchoAnswer& answer) {
    const auto request = hopOfRequest_.find(answer.sequence);
    if (request == hopOfRequest_.end()) return;
    const auto hop = hops_.find(request->second);
    hopOfRequest_.erase(request);
    // Answers to hops already shown, or beyond the line that ended the run, are dropped.
    if (hop == hops_.end()) return;
    longestRoundTrip_ =
        std::max<toolkit::Clock::duration>(longestRoundTrip_,
                                           std::chrono::milliseconds(answer.roundTripMs));
    anyRoundTrip_ = true;
    hop->second->Answer(answer);
  });
  // This host refused a request: it never left.
  if (const auto refused = handle_->LastError()) return NotSent(refused);
  Launch();
}

void TraceRT::Settled() {
  Launch();
  ShowNext();
}

void TraceRT::ShowNext() {
  if (showing_ || state_ != State::Running) return;
  const auto next = hops_.find(nextToShow_);
  if (next == hops_.end() || !next->second->result()) return;
  const ProbeHop& hop = *next->second;
  // A request that never left is no silence of the path: the run ends there, naming why.
  if (hop.result() == kHopNotSent) return NotSent(hop.error());
  hop.Report(ui_);
  const bool answered = hop.result() == kHopAnswered;
  if (answered) replyText_ = hop.replyText();
  const bool unreachable =
      answered &&
      hop.reply().Status == static_cast<std::uint32_t>(platform::IpStatus::DestUnreachable);
  // Events that waited run before the completion test reads Text1.
  showing_ = true;
  waiting_ = loop_.Post([this, answered, unreachable] {
    showing_ = false;
    if (unreachable) return End(TraceOutcome::Unreachable, StoppedLine("destination unreachable"));
    AfterLine(answered);
  });
}

void TraceRT::AfterLine(bool answered) {
  hops_.erase(nextToShow_);
  std::erase_if(hopOfRequest_, [this](const auto& request) { return request.second == nextToShow_; });
  if (ui_.Text(Control::Text1) == replyText_) return End(TraceOutcome::Complete, CompletionLine());
  if (answered) {
    silentInARow_ = 0;
  } else if (++silentInARow_ >= kMaxSilentHopsInARow && !AnswerBeyond(nextToShow_)) {
    return End(TraceOutcome::Silent, StoppedLine("no answer from " +
                                                 std::to_string(kMaxSilentHopsInARow) +
                                                 " hops in a row"));
  }
  if (++nextToShow_ > kMaxHops) return End(TraceOutcome::HopLimitPassed);
  Launch();
  ShowNext();
}

bool TraceRT::AnswerBeyond(int ttl) const {
  return std::any_of(hops_.upper_bound(ttl), hops_.end(),
                     [](const auto& hop) { return hop.second->answered(); });
}

void TraceRT::NotSent(const std::optional<platform::SysError>& error) {
  End(TraceOutcome::NotSent, StoppedLine(kNotSentReason + (error ? error->Reason() : std::string())));
}

void TraceRT::Stop() {
  if (state_ != State::Running) return;
  End(TraceOutcome::Stopped, StoppedLine());
}

void TraceRT::FailWith(std::string text, std::string details) {
  box_ = ui_.ShowMessage({std::move(text), toolkit::MessageIcon::None, kTraceMessageTitle,
                          std::move(details)},
                         [this] { End(TraceOutcome::Failed); });
}

void TraceRT::End(TraceOutcome outcome, std::string_view lastLine) {
  if (state_ == State::Ended) return;
  state_ = State::Ended;
  waiting_.reset();
  nextLaunch_.reset();
  answers_.reset();
  // The run may be ending from inside a hop's own call (a handler of the display's change), so
  // the hops are given up here and destroyed with the run.
  for (const auto& [ttl, hop] : hops_) hop->Cancel();
  if (!lastLine.empty()) AppendToDisplay(ui_, lastLine);
  if (handle_) platform::IcmpCloseHandle(handle_);
  if (sessionOpen_) {
    sessionOpen_ = false;
    box_ = net::StopSockets(services_.sockets, ui_, [this, outcome] { Report(outcome); });
    if (box_) return;
  }
  Report(outcome);
}

void TraceRT::Report(TraceOutcome outcome) {
  auto finished = std::move(finished_);
  if (finished) finished(outcome);
}

}  // namespace tracing
