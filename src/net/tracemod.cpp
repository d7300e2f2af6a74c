#include "net/tracemod.h"

#include <utility>

#include "platform/resolver.h"

namespace net {

bool StartSockets(platform::SocketSession& session) { return session.Startup() == 0; }

void StopSockets(platform::SocketSession& session, toolkit::Toolkit& ui) {
  if (session.Cleanup() != 0) ui.ShowAppMessage(kCleanupWarning, toolkit::MessageIcon::Exclamation);
}

platform::AddressLookup ResolveHost(const platform::NameService& names, std::string_view hostName,
                                    const platform::WaitReadable& wait,
                                    std::optional<platform::AddressFamily> only) {
  return names.Resolve(hostName, wait, only);
}

std::string ResolveHostAddress(const platform::NameService& names, std::string_view hostName,
                               const platform::WaitReadable& wait) {
  const auto found = ResolveHost(names, hostName, wait);
  return found.found() ? AddressToText(found.value) : std::string();
}

std::string LookupHostName(const platform::NameService& names, const platform::IpAddress& address,
                           const platform::WaitReadable& wait) {
  auto found = names.nameOf(address, wait);
  return found.found() ? std::move(found.value) : std::string();
}

std::string AddressToText(std::uint32_t address) {
  return CopyCString(platform::FormatIpv4(address).c_str());
}

std::string AddressToText(const platform::IpAddress& address) {
  return CopyCString(platform::FormatIpAddress(address).c_str());
}

std::string CopyCString(const char* text) { return text ? std::string(text) : std::string(); }

std::uint32_t InetAddr(std::string_view dottedText) {
  return platform::ParseIpv4(dottedText).value_or(kNoAddress);
}

}  // namespace net
