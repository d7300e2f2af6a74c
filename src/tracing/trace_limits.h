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
// A silent TTL's second attempt leaves this long after its first, while the first still waits:
// no router gets more than one request a second, and a TTL that stays silent costs this plus
// one probe timeout.
inline constexpr std::chrono::milliseconds kRetryAfter{1000};
// A destination that drops echo requests would otherwise cost about twenty minutes of silence.
inline constexpr int kMaxSilentHopsInARow = 5;

// Every TTL is probed from the start: at most this many TTLs wait for an answer at once, and
// the next leaves as one is answered or falls silent. So a path is traced in about the round
// trip to its destination, and a destination behind up to this many silent routers is still
// found. Probes that go beyond the destination cost it at most this many echo requests.
inline constexpr int kTtlWindow = 16;

// Round-trip times below the first threshold show as "<10 ms", above the second as "*".
inline constexpr std::int32_t kFastRoundTripMs = 10;
inline constexpr std::int32_t kSlowRoundTripMs = 1200;

}  // namespace tracing
