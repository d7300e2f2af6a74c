#pragma once

#include <cstdint>
#include <string>

#include "platform/echo_service.h"
#include "platform/ip_address.h"
#include "platform/name_service.h"
#include "platform/wait_readable.h"
#include "toolkit/toolkit.h"

namespace tracing {

inline constexpr std::int16_t kHopAnswered = 0;
inline constexpr std::int16_t kHopSilent = 1;
inline constexpr std::int16_t kHopNotSent = 2;

// Sends one echo request with the TTL of `options` (over ICMPv6 to an IPv6 destination, on a
// handle of that family) and waits for its answer with `wait`. When one comes, sets
// `replyText` to the answering node's address, appends its hop line (with its host name when
// "Resolve Host  IP Addresses" is checked, read once for both) and returns kHopAnswered;
// otherwise changes nothing and returns kHopSilent, or kHopNotSent when the request could not
// be sent at all (the handle's LastError says why).
std::int16_t ProbeHop(toolkit::Toolkit& ui, const platform::NameService& names,
                      platform::IcmpHandle& handle, const platform::WaitReadable& wait,
                      const platform::IpAddress& destination, std::int32_t payloadSize,
                      std::string& replyText, platform::EchoReply& reply,
                      const platform::HopOptions& options);

}  // namespace tracing
