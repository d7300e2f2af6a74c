/*
 * Turns the ICMP extensions of a hop's answer into indented lines, all MPLS label entries first
 * and then all interface entries, each part of an interface line added only when the router gave
 * it; also maps interface roles to the words the JSON forms use.
 */
#include "tracing/extension_lines.h"

#include "net/tracemod.h"

namespace tracing {

namespace {

// The role as a line shows it, after "interface ".
std::string_view RoleText(platform::InterfaceRole role) {
  switch (role) {
    case platform::InterfaceRole::Incoming: return "in";
    case platform::InterfaceRole::IncomingSubIp: return "in, sub-IP";
    case platform::InterfaceRole::Outgoing: return "out";
    // NextHop leaves the switch to the return below, which also serves any value not listed.
    case platform::InterfaceRole::NextHop: break;
  }
  return "next hop";
}

std::string LabelLine(const platform::MplsLabelEntry& entry) {
  std::string line(kExtensionIndent);
  line.append("MPLS label ").append(std::to_string(entry.label));
  line.append(", TC ").append(std::to_string(entry.trafficClass));
  line.append(", S ").append(entry.bottomOfStack ? "1" : "0");
  line.append(", TTL ").append(std::to_string(entry.ttl));
  return line;
}

std::string InterfaceLine(const platform::InterfaceInformation& info) {
  std::string line(kExtensionIndent);
  line.append("interface ").append(RoleText(info.role)).append(":");
  if (info.name) line.append(" ").append(*info.name);
  // A name "eth3" and index 7 with no address or MTU give "    interface in: eth3 (index 7)".
  if (info.index) line.append(" (index ").append(std::to_string(*info.index)).append(")");
  if (info.address) line.append(" ").append(net::AddressToText(*info.address));
  if (info.mtu) line.append(" MTU ").append(std::to_string(*info.mtu));
  return line;
}

}  // namespace

std::vector<std::string> ExtensionLines(const platform::IcmpExtensions& extensions) {
  std::vector<std::string> lines;
  for (const auto& entry : extensions.mpls) lines.push_back(LabelLine(entry));
  for (const auto& info : extensions.interfaces) lines.push_back(InterfaceLine(info));
  return lines;
}

std::string_view RoleName(platform::InterfaceRole role) {
  switch (role) {
    case platform::InterfaceRole::Incoming: return "incoming";
    case platform::InterfaceRole::IncomingSubIp: return "incoming_sub_ip";
    case platform::InterfaceRole::Outgoing: return "outgoing";
    // As in RoleText, NextHop and any unlisted value end at the return below.
    case platform::InterfaceRole::NextHop: break;
  }
  return "next_hop";
}

}  // namespace tracing
