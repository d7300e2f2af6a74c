#include "tracing/probe_hop.h"

#include <algorithm>

#include "net/tracemod.h"
#include "platform/icmp/icmp_message_type.h"

namespace tracing {

bool ProbeHop::Send(platform::IcmpHandle& handle, const platform::IpAddress& destination,
                    std::span<const std::byte> payload, toolkit::Clock::time_point now) {
  if (result_ || answered_ || attempts_ == kAttemptsPerHop) return true;
  const auto sequence = handle.SendRequest(destination, payload, options_);
  if (!sequence) {
    error_ = handle.LastError();
    result_ = HopResult::NotSent;
    return false;
  }
  sequences_[static_cast<std::size_t>(attempts_)] = *sequence;
  sentAt_[static_cast<std::size_t>(attempts_)] = now;
  ++attempts_;
  return true;
}

bool ProbeHop::Sent(std::uint16_t sequence) const {
  const auto sent = std::span(sequences_).first(static_cast<std::size_t>(attempts_));
  return std::find(sent.begin(), sent.end(), sequence) != sent.end();
}

std::optional<toolkit::Clock::time_point> ProbeHop::NextDue() const {
  if (result_ || answered_ || attempts_ == 0) return std::nullopt;
  if (attempts_ < kAttemptsPerHop) return sentAt_[0] + kRetryAfter;
  // The requests leave in order: the last one's wait ends last.
  return sentAt_[kAttemptsPerHop - 1] + kProbeTimeout;
}

bool ProbeHop::RetryDue(toolkit::Clock::time_point now) const {
  return !result_ && !answered_ && attempts_ > 0 && attempts_ < kAttemptsPerHop &&
         now >= sentAt_[0] + kRetryAfter;
}

void ProbeHop::SettleSilence(toolkit::Clock::time_point now) {
  if (result_ || answered_ || attempts_ < kAttemptsPerHop) return;
  if (now >= sentAt_[kAttemptsPerHop - 1] + kProbeTimeout) result_ = HopResult::Silent;
}

void ProbeHop::Answer(const platform::EchoAnswer& answer, HostColumn column) {
  if (answered_ || result_) return;
  answered_ = true;
  status_ = answer.status;
  code_ = answer.code;
  roundTrip_ = answer.roundTrip;
  extensions_ = answer.extensions;
  platform::FillEchoReply(answer, reply_, kReplySize);
  replyText_ = net::AddressToText(answer.from);
  from_ = answer.from;
  column_ = column;
  if (column_ == HostColumn::Left) result_ = HopResult::Answered;
}

void ProbeHop::Named(platform::NameLookup found) {
  lookup_.reset();
  nameFound_ = found.found();
  hostName_ = net::HostNameOf(std::move(found));
  result_ = HopResult::Answered;
}

void ProbeHop::Report(toolkit::Toolkit& ui) const {
  if (result_ == HopResult::Answered) {
    ReportHop(ui, options_.Ttl, reply_.RoundTripTime, replyText_, column_, hostName_);
  } else {
    // The box is read as the line is written, as for any line that has no answer to decide it.
    AppendToDisplay(ui, TimedOutLine(options_.Ttl, ui.IsResolveChecked()));
  }
}

HopRecord ProbeHop::Record(const toolkit::Toolkit& ui) const {
  if (result_ != HopResult::Answered) {
    return {options_.Ttl, std::nullopt, ui.IsResolveChecked() ? HostColumn::Shown : HostColumn::Left};
  }
  HopReply reply{from_, roundTrip_, platform::IcmpTypeOf(status_, from_.family()), code_,
                 std::nullopt, extensions_};
  if (column_ == HostColumn::Shown && nameFound_) reply.hostName = hostName_;
  return {options_.Ttl, std::move(reply), column_};
}

}  // namespace tracing
