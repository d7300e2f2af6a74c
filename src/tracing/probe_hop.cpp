#include "tracing/probe_hop.h"

#include <vector>

#include "net/tracemod.h"
#include "tracing/trace_display.h"
#include "tracing/trace_limits.h"

namespace tracing {

std::int16_t ProbeHop(toolkit::Toolkit& ui, const platform::NameService& names, platform::IcmpHandle& handle,
                      std::uint32_t destination, std::int32_t payloadSize, std::string& replyText,
                      platform::EchoReply& reply, const platform::HopOptions& options) {
  const std::vector<std::byte> payload(static_cast<std::size_t>(payloadSize),
                                       std::byte{kPayloadByte});
  if (handle.IcmpSendEcho(destination, payload, options, reply, kReplySize, kProbeTimeout) != 1) {
    return handle.LastError() ? kHopNotSent : kHopSilent;
  }
  replyText = net::AddressToText(reply.Address);
  std::string hostName;
  if (ui.IsResolveChecked()) hostName = net::LookupHostName(names, reply.Address);
  ReportHop(ui, options.Ttl, reply.RoundTripTime, replyText, hostName);
  return kHopAnswered;
}

}  // namespace tracing
