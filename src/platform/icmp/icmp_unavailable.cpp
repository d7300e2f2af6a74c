/*
 * Builds the messages shown when an ICMP socket, or the raw socket of a TCP or UDP probe, cannot
 * be opened: the failing call's description first, then the shell command that grants access to
 * the program path given.
 */
#include "platform/icmp/icmp_unavailable.h"

namespace platform {

std::string IcmpUnavailableHint(const SysError& error, std::string_view program) {
  std::string text = error.Describe();
  text += "\nSending ICMP needs one of:\n";
  text += "  ping sockets for your group:  sudo sysctl -w ";
  text += "net.ipv4.ping_group_range=\"0 2147483647\"\n";
  text += "  raw sockets for the program:  sudo setcap cap_net_raw+p ";
  text.append(program).append("\n");
  return text;
}

// Unlike IcmpUnavailableHint, everything goes on one line, so only the end gets a line break.
std::string TransportUnavailableHint(const SysError& error, std::string_view protocolName,
                                     std::string_view program) {
  std::string text = "--protocol ";
  text.append(protocolName).append(" needs CAP_NET_RAW (").append(error.Describe());
  text.append("); run as root or grant it: sudo setcap cap_net_raw+p ").append(program);
  return text + "\n";
}

}  // namespace platform
