#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// What a trace's probes are: echo requests, or TCP SYNs or UDP datagrams to one port, for paths
// whose firewalls drop echo requests but let a service's traffic through.
enum class ProbeProtocol { Icmp, Tcp, Udp };

// What the destination's answer to a TCP or UDP probe says of its port: a SYN-ACK (open), or a
// reset or a port-unreachable notice (closed). Either way the probe reached it.
enum class PortState { Open, Closed };

// The ports probed unless asked: a web server's, and a name server's.
inline constexpr std::uint16_t kDefaultTcpPort = 80;
inline constexpr std::uint16_t kDefaultUdpPort = 53;

[[nodiscard]] constexpr std::uint16_t DefaultPort(ProbeProtocol protocol) {
  return protocol == ProbeProtocol::Udp ? kDefaultUdpPort : kDefaultTcpPort;
}

// "icmp", "tcp", "udp": as the command line and the JSON documents name them.
[[nodiscard]] constexpr std::string_view ProtocolName(ProbeProtocol protocol) {
  switch (protocol) {
    case ProbeProtocol::Tcp: return "tcp";
    case ProbeProtocol::Udp: return "udp";
    case ProbeProtocol::Icmp: break;
  }
  return "icmp";
}

[[nodiscard]] constexpr std::optional<ProbeProtocol> ProtocolNamed(std::string_view name) {
  for (const auto protocol : {ProbeProtocol::Icmp, ProbeProtocol::Tcp, ProbeProtocol::Udp}) {
    if (ProtocolName(protocol) == name) return protocol;
  }
  return std::nullopt;
}

// "open", "closed": as the lines and the JSON documents say it.
[[nodiscard]] constexpr std::string_view PortStateName(PortState state) {
  return state == PortState::Open ? "open" : "closed";
}

}  // namespace platform
