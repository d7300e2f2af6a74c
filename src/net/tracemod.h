#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/names/name_service.h"
#include "platform/system/socket_session.h"
#include "toolkit/toolkit.h"

// Socket session and address helpers of a trace. Every lookup reports failure as empty text
// (or nothing) and shows no message. IPv4 addresses are 32-bit values in network byte order,
// never reordered.
namespace net {

// Opens the socket session; true when it opened.
bool StartSockets(platform::SocketSession& session);
// Closes the socket session. A failed close is shown as a warning box, and `closed` is called
// once that box is closed: the box's handle comes back. None comes back, and `closed` is not
// called, when the session closed cleanly.
[[nodiscard]] toolkit::Handle StopSockets(platform::SocketSession& session, toolkit::Toolkit& ui,
                                          std::function<void()> closed);

// Starts resolving the address a trace of `hostName` goes to: its first IPv4 address, else its
// first IPv6 address; with `only`, its first address of that family. Dropping the request gives
// it up.
std::unique_ptr<platform::AddressRequest> ResolveHostAddress(
    const platform::NameService& names, std::string_view hostName,
    std::optional<platform::AddressFamily> only = std::nullopt);
// Starts looking up the host name registered for `address`.
std::unique_ptr<platform::NameRequest> LookupHostName(const platform::NameService& names,
                                                      const platform::IpAddress& address);
// The name a finished LookupHostName found, or empty text.
std::string HostNameOf(platform::NameLookup found);
// Dotted text of `address`.
std::string AddressToText(std::uint32_t address);
// Dotted text of an IPv4 address, canonical text (RFC 5952) of an IPv6 one.
std::string AddressToText(const platform::IpAddress& address);
// A copy of a NUL-terminated string; empty text for a null pointer.
std::string CopyCString(const char* text);
// The address that dotted text stands for; kNoAddress when the text is not one.
std::uint32_t InetAddr(std::string_view dottedText);

inline constexpr std::uint32_t kNoAddress = 0xffffffff;

inline constexpr const char* kCleanupWarning = "Windows Sockets error occurred during Cleanup.";

}  // namespace net
