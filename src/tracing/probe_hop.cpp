#include "tracing/probe_hop.h"

#include <vector>

#include "net/tracemod.h"
#include "tracing/trace_display.h"
#include "tracing/trace_limits.h"

namespace tracing {

std::int16_t ProbeHop(toolkit::Toolkit& ui, const platform::NameService& names,
                      platform::IcmpHandle& handle, const platform::WaitReadable& wait,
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
                                 wait, from)
          : handle.IcmpSendEcho(destination.ipv4(), payload, options, reply, kReplySize,
                                kProbeTimeout, wait);
  if (answers != 1) return handle.LastError() ? kHopNotSent : kHopSilent;
  if (!destination.IsIpv6()) from = platform::IpAddress::Ipv4(reply.Address);
  replyText = net::AddressToText(from);
  // Window events run while the name is looked up and may change the check box: this one
  // reading decides both the lookup and the host column.
  const HostColumn column = ui.IsResolveChecked() ? HostColumn::Shown : HostColumn::Left;
  std::string hostName;
  if (column == HostColumn::Shown) hostName = net::LookupHostName(names, from, wait);
  ReportHop(ui, options.Ttl, reply.RoundTripTime, replyText, column, hostName);
  return kHopAnswered;
}

}  // namespace tracing
