#include "tracing/probe_hop.h"

#include <vector>

#include "net/tracemod.h"
#include "tracing/trace_display.h"
#include "tracing/trace_limits.h"

namespace tracing {

std::int16_t ProbeHop(toolkit::Toolkit& ui, const platform::NameService& names, platform::IcmpHandle& handle,
                      const platform::IpAddress& destination, std::int32_t payloadSize,
                      std::string& replyText, platform::EchoReply& reply,
                      const platform::HopOptions& options) {
  const std::vector<std::byte> payload(static_cast<std::size_t>(payloadSize),
                                       std::byte{kPayloadByte});
  // The reply record holds an IPv4 answerer; an IPv6 one comes beside it.
  platform::IpAddress from;
  const std::uint32_t answers =
      destination.IsIpv6()
          ? handle.Icmp6SendEcho(destination, payload, options, reply, kReplySize, kProbeTimeout,
                                 from)
          : handle.IcmpSendEcho(destination.ipv4(), payload, options, reply, kReplySize,
                                kProbeTimeout);
  if (answers != 1) return handle.LastError() ? kHopNotSent : kHopSilent;
  if (!destination.IsIpv6()) from = platform::IpAddress::Ipv4(reply.Address);
  replyText = net::AddressToText(from);
  std::string hostName;
  if (ui.IsResolveChecked()) hostName = net::LookupHostName(names, from);
  ReportHop(ui, options.Ttl, reply.RoundTripTime, replyText, hostName);
  return kHopAnswered;
}

}  // namespace tracing
