#include "tracing/probe_hop.h"

#include <vector>

#include "net/tracemod.h"
#include "tracing/trace_limits.h"

namespace tracing {

ProbeHop::ProbeHop(toolkit::Toolkit& ui, toolkit::Reactor& loop,
                   const platform::NameService& names, Target target, std::string& replyText,
                   platform::EchoReply& reply, const platform::HopOptions& options,
                   std::function<void(std::int16_t)> done)
    : ui_(ui), loop_(loop), names_(names), target_(target), replyText_(replyText), reply_(reply),
      options_(options), done_(std::move(done)) {}

void ProbeHop::Start() {
  const std::vector<std::byte> payload(static_cast<std::size_t>(target_.payloadSize),
                                       std::byte{kPayloadByte});
  sequence_ = target_.handle.SendRequest(target_.destination, payload, options_);
  if (!done_) return;  // given up meanwhile
  if (!sequence_) {
    next_ = loop_.Post([this] { Finish(kHopNotSent); });
    return;
  }
  watch_ = loop_.WatchReadable(target_.handle.Descriptor(), [this] { Heard(Read()); });
  timer_ = toolkit::StartTimer(loop_, kProbeTimeout, [this] {
    // What is queued is read first: an answer counts by when it arrived, not when it is read.
    const Outcome outcome = Read();
    if (!outcome.from && !outcome.refused) return Finish(kHopSilent);
    Heard(outcome);
  });
}

ProbeHop::Outcome ProbeHop::Read() {
  Outcome outcome;
  target_.handle.ReadAnswers(kProbeTimeout, [&](const platform::EchoAnswer& answer) {
    if (outcome.from || answer.sequence != *sequence_) return;
    outcome.from = answer.from;
    platform::FillEchoReply(answer, reply_, kReplySize);
  });
  outcome.refused = !outcome.from && target_.handle.LastError().has_value();
  return outcome;
}

void ProbeHop::Heard(const Outcome& outcome) {
  if (outcome.refused) return Finish(kHopNotSent);
  if (outcome.from) Answered(*outcome.from);
}

void ProbeHop::Answered(const platform::IpAddress& from) {
  watch_.reset();
  timer_.reset();
  from_ = from;
  replyText_ = net::AddressToText(from);
  // The name may take a while, and the check box may change meanwhile: this one reading decides
  // both the lookup and the host column.
  column_ = ui_.IsResolveChecked() ? HostColumn::Shown : HostColumn::Left;
  if (column_ == HostColumn::Left) return Report({});
  next_ = toolkit::Await(loop_, net::LookupHostName(names_, from),
                         [this](platform::NameLookup found) {
                           Report(net::HostNameOf(std::move(found)));
                         });
}

void ProbeHop::Report(std::string_view hostName) {
  ReportHop(ui_, options_.Ttl, reply_.RoundTripTime, replyText_, column_, hostName);
  Finish(kHopAnswered);
}

void ProbeHop::Cancel() {
  watch_.reset();
  timer_.reset();
  next_.reset();
  done_ = nullptr;
}

void ProbeHop::Finish(std::int16_t result) {
  if (!done_) return;
  watch_.reset();
  timer_.reset();
  auto done = std::move(done_);
  done(result);
}

}  // namespace tracing
