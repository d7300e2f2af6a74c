#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/icmp/icmp_extensions.h"

// The extensions of a hop's answer as text: the lines `ipdns trace --extensions` shows under
// the hop's line, and the names that the JSON forms give the roles of interfaces.
namespace tracing {

// The indent that sets an extension's line apart from the hop lines.
inline constexpr std::string_view kExtensionIndent = "    ";

// One line a label stack entry ("    MPLS label 24001, TC 0, S 1, TTL 1"), then one line an
// interface ("    interface in: eth3 (index 7) 192.0.2.1 MTU 1500", each part only where the
// router gave it); without line breaks.
[[nodiscard]] std::vector<std::string> ExtensionLines(const platform::IcmpExtensions& extensions);

// The role as the JSON forms name it: "incoming", "incoming_sub_ip", "outgoing", "next_hop".
[[nodiscard]] std::string_view RoleName(platform::InterfaceRole role);

}  // namespace tracing
