#include "tracing/trace_rt.h"

#include <algorithm>
#include <string_view>

#include "net/tracemod.h"
#include "platform/system/trimmed.h"
#include "tracing/payload_size.h"
#include "tracing/probe_hop.h"
#include "tracing/trace_display.h"
#include "tracing/trace_limits.h"

namespace tracing {

namespace {

using toolkit::Control;

// A handle of the destination's family.
std::unique_ptr<platform::IcmpHandle> OpenHandle(platform::EchoService& echo,
                                                 const platform::IpAddress& destination) {
  return destination.IsIpv6() ? echo.Icmp6CreateFile() : echo.IcmpCreateFile();
}

platform::AddressFamily OtherFamily(platform::AddressFamily family) {
  return family == platform::AddressFamily::Ipv6 ? platform::AddressFamily::Ipv4
                                                 : platform::AddressFamily::Ipv6;
}

std::string_view FamilyText(platform::AddressFamily family) {
  return family == platform::AddressFamily::Ipv6 ? "IPv6" : "IPv4";
}

// Whether a hop's answer ends the path: the destination's echo reply, or an unreachable notice.
bool EndsThePath(const ProbeHop& hop) {
  return hop.answered() && (hop.status() == platform::IpStatus::Success ||
                            hop.status() == platform::IpStatus::DestUnreachable);
}

}  // namespace

TraceRT::TraceRT(toolkit::Toolkit& ui, toolkit::Reactor& loop, TraceServices services,
                 std::function<void(StopReason)> finished)
    : ui_(ui), loop_(loop), services_(std::move(services)), finished_(std::move(finished)) {}

TraceRT::~TraceRT() { CloseQuietly(); }

void TraceRT::CloseQuietly() {
  box_.reset();
  waiting_.reset();
  otherWaiting_.reset();
  due_.reset();
  lineOut_.reset();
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
  started_ = std::chrono::system_clock::now();
  destinationName_ = ui_.Text(Control::Combo1);

  if (!net::StartSockets(services_.sockets)) {
    // Nothing to close: the session never opened. Without sockets no ICMP handle can open.
    state_ = State::Ending;
    endDetail_ = kSocketsFailedMessage;
    return FailWith(StopReason::IcmpUnavailable, kSocketsFailedMessage);
  }
  sessionOpen_ = true;
  const std::string_view typed = platform::Trimmed(destinationName_);
  waiting_ = toolkit::Await(
      loop_, net::ResolveHostAddress(services_.names, typed, services_.family),
      [this](platform::AddressLookup found) {
        waiting_.reset();
        asked_ = std::move(found);
        Resolved();
      });
  // The other family is asked at the same time: when the name has only that one, that is what
  // the run says, rather than that the name did not resolve.
  if (services_.family) {
    otherWaiting_ = toolkit::Await(
        loop_, net::ResolveHostAddress(services_.names, typed, OtherFamily(*services_.family)),
        [this](platform::AddressLookup found) {
          otherWaiting_.reset();
          other_ = std::move(found);
          Resolved();
        });
  }
}

void TraceRT::Resolved() {
  if (!asked_ || (!asked_->found() && services_.family && !other_)) return;
  otherWaiting_.reset();
  const platform::AddressLookup found = std::move(*asked_);
  if (!found.found()) {
    // Going on would probe the broadcast address and end as "complete"; say what failed.
    state_ = State::Ending;
    if (other_ && other_->found()) {
      const std::string_view family = FamilyText(*services_.family);
      endDetail_ = "no " + std::string(family) + " address";
      return FailWith(StopReason::Unresolved, destinationName_ + " has " + *endDetail_);
    }
    const bool noAnswer = found.status == platform::LookupStatus::NoAnswer;
    return FailWith(noAnswer ? StopReason::NoNameAnswer : StopReason::Unresolved,
                    (noAnswer ? kNoNameAnswerMessage : kUnresolvedMessage) + destinationName_);
  }
  handle_ = OpenHandle(services_.echo, found.value);
  if (!handle_) {
    state_ = State::Ending;
    if (const auto error = services_.echo.OpenError()) endDetail_ = error->Describe();
    ReportStart(found.value);
    return FailWith(StopReason::IcmpUnavailable, kIcmpFailedMessage,
                    services_.icmpUnavailableDetails ? services_.icmpUnavailableDetails() : "");
  }
  destination_ = found.value;
  ReportStart(found.value);
  payload_.assign(static_cast<std::size_t>(payloadSize_), std::byte{kPayloadByte});
  ui_.SetText(Control::Text1, net::AddressToText(found.value));
  ui_.SetText(Control::text4, HeaderLine(destinationName_));
  answers_ = loop_.WatchReadable(handle_->Descriptor(), [this] {
    ReadAnswers();
    Advance();
  });
  Advance();
}

// Whether the first request of `ttl` may go now.
bool TraceRT::MayLaunch(int ttl) const {
  if (state_ != State::Running || ttl > services_.maxHops || SilenceEndsTheRun()) return false;
  int waiting = 0;
  for (const auto& [hopTtl, hop] : hops_) {
    if (hop.result() == HopResult::NotSent) return false;
    // Nothing beyond the destination, or a node that says it is unreachable, until that line
    // is shown: the user may have changed Text1, and then the trace goes on past it.
    if (hopTtl < ttl && EndsThePath(hop)) return false;
    if (!hop.answered() && !hop.result()) ++waiting;
  }
  return waiting < services_.window;
}

void TraceRT::Launch() {
  while (MayLaunch(nextToLaunch_)) {
    const int ttl = nextToLaunch_++;
    auto& hop = hops_.try_emplace(ttl, static_cast<std::uint8_t>(ttl)).first->second;
    if (!hop.Send(*handle_, *destination_, payload_, loop_.Now())) return;
  }
}

void TraceRT::ReadAnswers() {
  // A request refused as it was sent ends the run once its line is due (its hop is NotSent).
  const bool refusedBefore = handle_->LastError().has_value();
  handle_->ReadAnswers(kProbeTimeout,
                       [this](const platform::EchoAnswer& answer) { TakeAnswer(answer); });
  // This host refused a request that had seemed to leave: it never did.
  if (const auto refused = handle_->LastError(); refused && !refusedBefore) NotSent(refused);
}

void TraceRT::TakeAnswer(const platform::EchoAnswer& answer) {
  // Answers to hops already shown, or beyond the line that ended the run, are dropped.
  const auto hop = std::find_if(hops_.begin(), hops_.end(),
                                [&answer](const auto& h) { return h.second.Sent(answer.sequence); });
  if (hop == hops_.end() || hop->second.answered()) return;
  hop->second.Answer(answer);
}

void TraceRT::LookUpNames() {
  // While the box is ticked, names are looked up as the answers come, so that the lines need
  // not wait for them when they come due; whether a line shows its name is decided then.
  if (!ui_.IsResolveChecked()) return;
  // Hops beyond an answer that ends the path are shown only if the user changes Text1 before
  // that answer's line: their names wait until then.
  for (auto& [ttl, hop] : hops_) {
    if (hop.NeedsName()) {
      hop.Naming(toolkit::Await(loop_, net::LookupHostName(services_.names, hop.reply()->address),
                                [this, ttl](platform::NameLookup found) {
                                  hops_.at(ttl).Named(std::move(found));
                                  Advance();
                                }));
    }
    if (EndsThePath(hop)) return;
  }
}

void TraceRT::Due() {
  due_.reset();
  // What is queued is read first: an answer counts by when it arrived, not by when it is read.
  ReadAnswers();
  if (state_ != State::Running) return;
  const auto now = loop_.Now();
  for (auto& [ttl, hop] : hops_) {
    if (hop.RetryDue(now)) {
      (void)hop.Send(*handle_, *destination_, payload_, now);
    } else {
      hop.SettleSilence(now);
    }
  }
  Advance();
}

void TraceRT::Advance() {
  if (state_ != State::Running) return;
  Launch();
  LookUpNames();
  ShowNext();
  if (state_ != State::Running) return;
  std::optional<toolkit::Clock::time_point> next;
  for (const auto& [ttl, hop] : hops_) {
    if (const auto due = hop.NextDue(); due && (!next || *due < *next)) next = due;
  }
  if (!next) {
    due_.reset();
  } else {
    due_ = loop_.StartTimer(*next, [this] { Due(); });
  }
}

void TraceRT::ShowNext() {
  if (lineOut_ || state_ != State::Running) return;
  const auto next = hops_.find(nextToShow_);
  if (next == hops_.end() || !next->second.result()) return;
  const ProbeHop& hop = next->second;
  // A request that never left is no silence of the path: the run ends there, naming why.
  if (hop.result() == HopResult::NotSent) return NotSent(hop.error());
  const bool answered = hop.result() == HopResult::Answered;
  // The box decides the host column as the line comes due, not as its answer came: with up to
  // a window of TTLs in flight the two may be seconds apart. Ticked, the line waits for the
  // name (asked now if the box was clear until now), and the box is read again when it comes:
  // what a line shows, and its record, follow one reading, the one at its writing.
  const HostColumn column = ColumnNow();
  if (answered && column == HostColumn::Shown && !hop.named()) return LookUpNames();
  const bool unreachable = answered && hop.status() == platform::IpStatus::DestUnreachable;
  if (answered) replyText_ = hop.replyText();
  WriteLine(hop, column);
  // A handler of the display's change may have stopped the run.
  if (state_ != State::Running) return;
  // Events that waited run before the completion test reads Text1.
  lineOut_ = loop_.Post([this, answered, unreachable] {
    lineOut_.reset();
    if (unreachable) return End(StopReason::Unreachable, StoppedLine("destination unreachable"));
    AfterLine(answered);
  });
}

HostColumn TraceRT::ColumnNow() const {
  return ui_.IsResolveChecked() ? HostColumn::Shown : HostColumn::Left;
}

void TraceRT::WriteLine(const ProbeHop& hop, HostColumn column) {
  // Counted before the line goes out: a Stop from a handler of the display's change must not
  // write it again.
  written_ = hop.ttl();
  // Before the line: a handler of the display's change may end the run, and the record then
  // still holds the line that the display shows.
  if (!services_.observers.empty()) {
    const HopRecord record = hop.Record(column);
    for (TraceObserver* observer : services_.observers) observer->Hop(record);
  }
  hop.Report(ui_, column);
}

void TraceRT::AfterLine(bool answered) {
  hops_.erase(nextToShow_);
  if (ui_.Text(Control::Text1) == replyText_) return End(StopReason::Complete, CompletionLine());
  if (answered) {
    silentInARow_ = 0;
  } else if (++silentInARow_ >= kMaxSilentHopsInARow && !AnswerBeyond(nextToShow_)) {
    return End(StopReason::Silent, StoppedLine("no answer from " +
                                                 std::to_string(kMaxSilentHopsInARow) +
                                                 " hops in a row"));
  }
  if (++nextToShow_ > services_.maxHops) {
    if (services_.hopLimitLine == HopLimitLine::Left) return End(StopReason::HopLimit);
    return End(StopReason::HopLimit,
               StoppedLine("hop limit " + std::to_string(services_.maxHops) + " reached"));
  }
  Advance();
}

bool TraceRT::SilenceEndsTheRun() const {
  int inARow = silentInARow_;
  for (int ttl = nextToShow_;; ++ttl) {
    const auto hop = hops_.find(ttl);
    if (hop == hops_.end() || hop->second.result() != HopResult::Silent) return false;
    if (++inARow >= kMaxSilentHopsInARow) return !AnswerBeyond(ttl);
  }
}

bool TraceRT::AnswerBeyond(int ttl) const {
  return std::any_of(hops_.upper_bound(ttl), hops_.end(),
                     [](const auto& hop) { return hop.second.answered(); });
}

void TraceRT::NotSent(const std::optional<platform::SysError>& error) {
  if (error) endDetail_ = error->Reason();
  End(StopReason::NotSent, StoppedLine(kNotSentReason + (error ? error->Reason() : std::string())));
}

std::optional<ProbeFlow> TraceRT::TakeFlow() {
  if (state_ != State::Ended || !handle_ || !destination_) return std::nullopt;
  return ProbeFlow{std::move(handle_), *destination_, payload_};
}

void TraceRT::Stop() {
  if (state_ != State::Running) return;
  // A Stop from a handler of the lines written below finds the run ending, and does nothing.
  state_ = State::Ending;
  WriteMeasured();
  End(StopReason::Stopped, StoppedLine());
}

void TraceRT::WriteMeasured() {
  const int last = LastMeasured();
  for (int ttl = written_ + 1; ttl <= last; ++ttl) {
    const auto hop = hops_.find(ttl);
    if (hop == hops_.end()) return;
    // Written without waiting for a name still on its way: the user asked for the run to end
    // now. With the box ticked the column stays, so that the line lines up with the others,
    // empty as for a node the name service has no name for; its record says no name either.
    // A TTL still waiting is written as silent: the user ended its wait.
    WriteLine(hop->second, ColumnNow());
  }
}

int TraceRT::LastMeasured() const {
  // The line out may be the destination's, its completion test still to come: nothing beyond.
  if (const auto out = hops_.find(written_); out != hops_.end() && EndsThePath(out->second)) {
    return written_;
  }
  int last = written_;
  for (auto hop = hops_.upper_bound(written_); hop != hops_.end(); ++hop) {
    // A request that never left says nothing of its TTL, and lines past it would leave a gap.
    if (hop->second.result() == HopResult::NotSent) break;
    if (hop->second.answered()) last = hop->first;
    // TTLs beyond the destination reach it too; nothing beyond it is ever shown.
    if (EndsThePath(hop->second)) break;
  }
  return last;
}

void TraceRT::FailWith(StopReason reason, std::string text, std::string details) {
  box_ = ui_.ShowMessage({std::move(text), toolkit::MessageIcon::None, kTraceMessageTitle,
                          std::move(details)},
                         [this, reason] { End(reason); });
}

void TraceRT::End(StopReason reason, std::string_view lastLine) {
  if (state_ == State::Ended) return;
  state_ = State::Ended;
  waiting_.reset();
  otherWaiting_.reset();
  due_.reset();
  lineOut_.reset();
  answers_.reset();
  // Their name lookups are given up with them.
  hops_.clear();
  if (!lastLine.empty()) AppendToDisplay(ui_, lastLine);
  ReportEnd(reason);
  if (handle_ && !services_.keepFlow) platform::IcmpCloseHandle(handle_);
  if (sessionOpen_) {
    sessionOpen_ = false;
    box_ = net::StopSockets(services_.sockets, ui_, [this, reason] { Report(reason); });
    if (box_) return;
  }
  Report(reason);
}

void TraceRT::ReportStart(const std::optional<platform::IpAddress>& address) {
  if (startReported_) return;
  startReported_ = true;
  TraceStart start{destinationName_, address,
                   services_.family.value_or(platform::AddressFamily::Ipv4), payloadSize_,
                   kProbeTimeout, started_, services_.protocol, services_.port};
  if (address) start.family = address->family();
  for (TraceObserver* observer : services_.observers) observer->Started(start);
}

void TraceRT::ReportEnd(StopReason reason) {
  // A run stopped or failed before its destination resolved starts without an address.
  ReportStart(std::nullopt);
  const bool detailed = reason == StopReason::NotSent || FailedBeforeProbing(reason);
  const TraceEnd end{reason, detailed ? endDetail_ : std::nullopt,
                     std::chrono::system_clock::now(),
                     handle_ ? handle_->DroppedByHost() : std::uint32_t{0}};
  for (TraceObserver* observer : services_.observers) observer->Ended(end, nullptr);
}

void TraceRT::Report(StopReason reason) {
  auto finished = std::move(finished_);
  if (finished) finished(reason);
}

}  // namespace tracing
