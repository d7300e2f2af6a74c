#include "tracing/probe_hop.h"

#include <vector>

#include "net/tracemod.h"

namespace tracing {

ProbeHop::ProbeHop(toolkit::Toolkit& ui, toolkit::Reactor& loop,
                   const platform::NameService& names, Target target, std::uint8_t ttl,
                   Callbacks callbacks)
    : ui_(ui), loop_(loop), names_(names), target_(target), callbacks_(std::move(callbacks)) {
  options_.Ttl = ttl;
}

void ProbeHop::Start() {
  firstSentAt_ = loop_.Now();
  Send();
  if (result_ || attempts_ == 0) return;
  retry_ = toolkit::StartTimer(loop_, kRetryAfter, [this] {
    retry_.reset();
    if (!from_) Send();
  });
}

void ProbeHop::Send() {
  const std::vector<std::byte> payload(static_cast<std::size_t>(target_.payloadSize),
                                       std::byte{kPayloadByte});
  const auto sequence = target_.handle.SendRequest(target_.destination, payload, options_);
  if (!callbacks_.settled) return;  // given up meanwhile
  if (!sequence) {
    error_ = target_.handle.LastError();
    retry_.reset();
    for (auto& timeout : timeouts_) timeout.reset();
    result_ = kHopNotSent;
    pending_ = loop_.Post([this] { Settle(kHopNotSent); });
    return;
  }
  const int attempt = attempts_++;
  sequences_[attempt] = sequence;
  if (callbacks_.sent) callbacks_.sent(*sequence);
  timeouts_[attempt] = toolkit::StartTimer(loop_, kProbeTimeout, [this] { Expired(); });
}

// An attempt has waited its whole timeout. What is queued is read first: an answer counts by
// when it arrived, not by when it is read.
void ProbeHop::Expired() {
  ++expired_;
  if (callbacks_.readQueued) callbacks_.readQueued();
  if (from_ || result_ || !callbacks_.settled || expired_ < kAttemptsPerHop) return;
  Settle(kHopSilent);
}

void ProbeHop::Answer(const platform::EchoAnswer& answer) {
  if (from_ || result_) return;
  from_ = answer.from;
  retry_.reset();
  for (auto& timeout : timeouts_) timeout.reset();
  platform::FillEchoReply(answer, reply_, kReplySize);
  status_ = answer.status;
  replyText_ = net::AddressToText(answer.from);
  // The name may take a while, and the check box may change meanwhile: this one reading decides
  // both the lookup and the host column.
  column_ = ui_.IsResolveChecked() ? HostColumn::Shown : HostColumn::Left;
  if (column_ == HostColumn::Left) {
    pending_ = loop_.Post([this] { Named({}); });
    return;
  }
  pending_ = toolkit::Await(loop_, net::LookupHostName(names_, answer.from),
                            [this](platform::NameLookup found) {
                              Named(net::HostNameOf(std::move(found)));
                            });
}

void ProbeHop::Named(std::string hostName) {
  hostName_ = std::move(hostName);
  Settle(kHopAnswered);
}

void ProbeHop::Report(toolkit::Toolkit& ui) const {
  if (result_ == kHopAnswered) {
    ReportHop(ui, options_.Ttl, reply_.RoundTripTime, replyText_, column_, hostName_);
  } else {
    // The box is read as the line is written, as for any line that has no answer to decide it.
    AppendToDisplay(ui, TimedOutLine(options_.Ttl, ui.IsResolveChecked()));
  }
}

void ProbeHop::Cancel() {
  retry_.reset();
  for (auto& timeout : timeouts_) timeout.reset();
  pending_.reset();
  callbacks_ = {};
}

void ProbeHop::Settle(std::int16_t result) {
  result_ = result;
  retry_.reset();
  for (auto& timeout : timeouts_) timeout.reset();
  auto settled = callbacks_.settled;
  if (settled) settled();
}

}  // namespace tracing
