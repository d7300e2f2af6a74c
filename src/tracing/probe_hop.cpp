/*
 * Tracks one TTL's probe from its first request to its settled result. Send records each request's
 * sequence number and send time, and Sent matches incoming answers by sequence. NextDue and
 * RetryDue time the hop off its first and last send times. SettleSilence, Answer or a refused Send
 * settle the result. Naming and Named then carry the answering node's reverse lookup, and Report
 * and Record render the hop's state.
 */
#include "tracing/probe_hop.h"

#include <algorithm>

#include "net/tracemod.h"
#include "platform/icmp/round_trip.h"

namespace tracing {

bool ProbeHop::Send(platform::IcmpHandle& handle, const platform::IpAddress& destination,
                    std::span<const std::byte> payload, toolkit::Clock::time_point now) {
  // Returns true without sending once the hop is settled, answered or out of attempts, so the run
  // may call it freely; only a refusal gives false.
  if (result_ || reply_ || attempts_ == kAttemptsPerHop) return true;
  const auto sequence = handle.SendRequest(destination, payload, options_);
  if (!sequence) {
    error_ = handle.LastError();
    result_ = HopResult::NotSent;
    return false;
  }
  // Sequence numbers are stored so that Sent can match an answer to this hop's own requests.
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
  if (result_ || reply_ || attempts_ == 0) return std::nullopt;
  if (attempts_ < kAttemptsPerHop) return sentAt_[0] + kRetryAfter;
  // The requests leave in order: the last one's wait ends last.
  return sentAt_[kAttemptsPerHop - 1] + kProbeTimeout;
}

bool ProbeHop::RetryDue(toolkit::Clock::time_point now) const {
  return !result_ && !reply_ && attempts_ > 0 && attempts_ < kAttemptsPerHop &&
         now >= sentAt_[0] + kRetryAfter;
}

void ProbeHop::SettleSilence(toolkit::Clock::time_point now) {
  if (result_ || reply_ || attempts_ < kAttemptsPerHop) return;
  if (now >= sentAt_[kAttemptsPerHop - 1] + kProbeTimeout) result_ = HopResult::Silent;
}

void ProbeHop::Answer(const platform::EchoAnswer& answer) {
  // Only the first answer counts: a later answer to the other request is ignored, so the round
  // trip kept is that of the reply that came first.
  if (reply_ || result_) return;
  reply_ = ReplyOf(answer);
  result_ = HopResult::Answered;
}

void ProbeHop::Named(platform::NameLookup found) {
  lookup_.reset();
  // Callers hand a name over only after an answer, since reply_ is dereferenced here.
  if (found.found()) reply_->hostName = net::HostNameOf(std::move(found));
  named_ = true;
}

void ProbeHop::Report(toolkit::Toolkit& ui, HostColumn column) const {
  const bool withHostColumn = column == HostColumn::Shown;
  if (result_ == HopResult::Answered) {
    // The destination's answer to a TCP or UDP probe says which its port is.
    std::string address = replyText();
    if (reply_->port) address.append(" (port ").append(platform::PortStateName(*reply_->port)).append(")");
    ReportHop(ui, options_.Ttl, platform::WholeMilliseconds(reply_->roundTrip), address, column,
              withHostColumn ? reply_->hostName.value_or("") : "");
  } else {
    AppendToDisplay(ui, TimedOutLine(options_.Ttl, withHostColumn));
  }
}

HopRecord ProbeHop::Record(HostColumn column) const {
  if (result_ != HopResult::Answered) return {options_.Ttl, std::nullopt, column};
  HopRecord record{options_.Ttl, reply_, column};
  // A name found early for a line written without the column is no part of what it shows.
  if (column == HostColumn::Left) record.reply->hostName.reset();
  return record;
}

std::string ProbeHop::replyText() const {
  return reply_ ? net::AddressToText(reply_->address) : std::string();
}

}  // namespace tracing
