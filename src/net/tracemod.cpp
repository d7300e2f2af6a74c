/*
 * Thin wrappers that put the socket session, name service and address formatting behind the names
 * a trace uses; lookups hand back requests or empty text rather than showing anything.
 */
#include "net/tracemod.h"

#include <utility>

#include "platform/address/ip_address.h"

namespace net {

bool StartSockets(platform::SocketSession& session) { return session.Startup() == 0; }

toolkit::Handle StopSockets(platform::SocketSession& session, toolkit::Toolkit& ui,
                            std::function<void()> closed) {
  // Zero from Cleanup means a clean close: no box, a null handle, and closed never runs.
  if (session.Cleanup() == 0) return nullptr;
  return ui.ShowAppMessage(kCleanupWarning, toolkit::MessageIcon::Exclamation, std::move(closed));
}

std::unique_ptr<platform::AddressRequest> ResolveHostAddress(
    const platform::NameService& names, std::string_view hostName,
    std::optional<platform::AddressFamily> only) {
  return names.Resolve(hostName, only);
}

std::unique_ptr<platform::NameRequest> LookupHostName(const platform::NameService& names,
                                                      const platform::IpAddress& address) {
  return names.NameOf(address);
}

std::string HostNameOf(platform::NameLookup found) {
  return found.found() ? std::move(found.value) : std::string();
}

std::string AddressToText(std::uint32_t address) {
  return AddressToText(platform::IpAddress::Ipv4(address));
}

std::string AddressToText(const platform::IpAddress& address) {
  // The copy is taken from the formatted string before that temporary goes away.
  return CopyCString(platform::FormatIpAddress(address).c_str());
}

std::string CopyCString(const char* text) { return text ? std::string(text) : std::string(); }

std::uint32_t InetAddr(std::string_view dottedText) {
  const auto address = platform::ParseIpAddress(dottedText);
  return address && !address->IsIpv6() ? address->ipv4() : kNoAddress;
}

}  // namespace net
