#include "tracing/trace_rt.h"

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

}  // namespace

TraceRT::TraceRT(toolkit::Toolkit& ui, toolkit::Reactor& loop, TraceServices services,
                 std::function<void(TraceOutcome)> finished)
    : ui_(ui), loop_(loop), services_(std::move(services)), finished_(std::move(finished)) {}

TraceRT::~TraceRT() { CloseQuietly(); }

void TraceRT::CloseQuietly() {
  waiting_.reset();
  probe_.reset();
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
    ShowTraceMessage(kSocketsFailedMessage);
    return End(TraceOutcome::Failed);
  }
  sessionOpen_ = true;
  destinationName_ = ui_.Text(Control::Combo1);
  waiting_ = toolkit::Await(
      loop_,
      net::ResolveHostAddress(services_.names, WithoutBlanks(destinationName_), services_.family),
      [this](platform::AddressLookup found) { Resolved(std::move(found)); });
}

void TraceRT::Resolved(platform::AddressLookup found) {
  if (!found.found()) {
    // Going on would probe the broadcast address and end as "complete"; say what failed.
    state_ = State::Ending;
    ShowTraceMessage((found.status == platform::LookupStatus::NoAnswer ? kNoNameAnswerMessage
                                                                       : kUnresolvedMessage) +
                     destinationName_);
    return End(TraceOutcome::Failed);
  }
  handle_ = OpenHandle(services_.echo, found.value);
  if (!handle_) {
    state_ = State::Ending;
    ShowTraceMessage(kIcmpFailedMessage);
    return End(TraceOutcome::Failed);
  }
  destination_ = found.value;
  ui_.SetText(Control::Text1, net::AddressToText(found.value));
  ui_.SetText(Control::text4, HeaderLine(destinationName_));
  NextProbe();
}

void TraceRT::NextProbe() {
  options_.Ttl = static_cast<std::uint8_t>(hop_);
  probe_ = std::make_unique<ProbeHop>(
      ui_, loop_, services_.names,
      ProbeHop::Target{*handle_, *destination_, payloadSize_}, replyText_, reply_, options_,
      [this](std::int16_t result) { Probed(result); });
  probe_->Start();
}

void TraceRT::Probed(std::int16_t result) {
  // The probe is over; it goes once this callback has returned to the loop.
  waiting_ = loop_.Post([this, result] {
    probe_.reset();
    if (result == kHopNotSent) {
      // A request that never left is no silence of the path: the run ends, naming why.
      const auto error = handle_->LastError();
      return End(TraceOutcome::NotSent,
                 StoppedLine(kNotSentReason + (error ? error->Reason() : std::string())));
    }
    AfterEvents(result == kHopAnswered);
  });
}

// The pending events have run: decide whether the run ends here. The completion test reads
// Text1 as it stands now, which the user may have edited.
void TraceRT::AfterEvents(bool answered) {
  if (answered &&
      reply_.Status == static_cast<std::uint32_t>(platform::IpStatus::DestUnreachable)) {
    return End(TraceOutcome::Unreachable, StoppedLine("destination unreachable"));
  }
  if (ui_.Text(Control::Text1) == replyText_) return End(TraceOutcome::Complete, CompletionLine());
  if (answered) {
    silentInARow_ = 0;
    return AdvanceHop();
  }
  if (attempt_ < kAttemptsPerHop) {
    ++attempt_;
    return NextProbe();
  }
  AppendToDisplay(ui_, TimedOutLine(options_.Ttl, ui_.IsResolveChecked()));
  waiting_ = loop_.Post([this] { AfterTimedOutLine(); });
}

void TraceRT::AfterTimedOutLine() {
  if (ui_.Text(Control::Text1) == replyText_) return End(TraceOutcome::Complete, CompletionLine());
  if (++silentInARow_ == kMaxSilentHopsInARow) {
    return End(TraceOutcome::Silent, StoppedLine("no answer from " +
                                                 std::to_string(kMaxSilentHopsInARow) +
                                                 " hops in a row"));
  }
  AdvanceHop();
}

void TraceRT::AdvanceHop() {
  attempt_ = 1;
  if (++hop_ > kMaxHops) return End(TraceOutcome::HopLimitPassed);
  NextProbe();
}

void TraceRT::Stop() {
  if (state_ != State::Running) return;
  End(TraceOutcome::Stopped, StoppedLine());
}

void TraceRT::ShowTraceMessage(std::string_view text) {
  ui_.ShowMessage(text, toolkit::MessageIcon::None, kTraceMessageTitle);
}

void TraceRT::End(TraceOutcome outcome, std::string_view lastLine) {
  if (state_ == State::Ended) return;
  state_ = State::Ended;
  waiting_.reset();
  // The run may be ending from inside the probe's own call (a handler of the display's change),
  // so the probe is given up, not destroyed, here.
  if (probe_) probe_->Cancel();
  if (!lastLine.empty()) AppendToDisplay(ui_, lastLine);
  if (handle_) platform::IcmpCloseHandle(handle_);
  if (sessionOpen_) {
    sessionOpen_ = false;
    net::StopSockets(services_.sockets, ui_);
  }
  auto finished = std::move(finished_);
  if (finished) finished(outcome);
}

}  // namespace tracing
