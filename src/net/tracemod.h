#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/name_service.h"
#include "platform/socket_session.h"
#include "toolkit/toolkit.h"

// Socket session and address helpers of a trace. Every lookup reports failure as empty text
// and shows no message. Addresses are 32-bit values in network byte order, never reordered.
namespace net {

// Opens the socket session; true when it opened.
bool StartSockets(platform::SocketSession& session);
// Closes the socket session; a failed close is shown as a warning.
void StopSockets(platform::SocketSession& session, toolkit::Toolkit& ui);

// Dotted text of the first IPv4 address of `hostName`, or empty text. Waits for the name
// service with `wait`.
std::string ResolveHostAddress(const platform::NameService& names, std::string_view hostName,
                               const platform::WaitReadable& wait);
// The host name registered for `address`, or empty text. Waits for the name service with
// `wait`.
std::string LookupHostName(const platform::NameService& names, std::uint32_t address,
                           const platform::WaitReadable& wait);
// Dotted text of `address`.
std::string AddressToText(std::uint32_t address);
// A copy of a NUL-terminated string; empty text for a null pointer.
std::string CopyCString(const char* text);
// The address that dotted text stands for; kNoAddress when the text is not one.
std::uint32_t InetAddr(std::string_view dottedText);

inline constexpr std::uint32_t kNoAddress = 0xffffffff;

inline constexpr const char* kCleanupWarning = "Windows Sockets error occurred during Cleanup.";

}  // namespace net
