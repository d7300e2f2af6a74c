#pragma once

#include <chrono>
#include <cstdint>

// The fixed values of a trace, in one place.
namespace tracing {

inline constexpr int kMinPayloadSize = 32;
inline constexpr int kMaxPayloadSize = 128;
inline constexpr char kPayloadByte = 'a';

inline constexpr std::uint32_t kReplySize = 295;
inline constexpr std::chrono::milliseconds kProbeTimeout{2400};
inline constexpr int kMaxHops = 255;

// A silent TTL is probed once more: the repeat covers a lost packet or a router's ICMP rate
// limit, and every silent attempt costs the whole probe timeout.
inline constexpr int kAttemptsPerHop = 2;
// A destination that drops echo requests would otherwise cost about twenty minutes of silence.
inline constexpr int kMaxSilentHopsInARow = 5;

// Round-trip times below the first threshold show as "<10 ms", above the second as "*".
inline constexpr std::int32_t kFastRoundTripMs = 10;
inline constexpr std::int32_t kSlowRoundTripMs = 1200;

}  // namespace tracing
