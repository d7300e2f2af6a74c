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

// Later TTLs are probed while one waits: at most this many TTLs wait for an answer at once, one
// more than a run of silent TTLs that ends the trace, so that a probe beyond such a gap may
// already have its answer when the gap is shown. Nothing is probed beyond that TTL.
inline constexpr int kMaxTtlsInFlight = kMaxSilentHopsInARow + 1;
// How long a TTL may wait for its answer before the next TTL's probe leaves: a few times the
// longest round trip seen so far, within these bounds; the first TTL waits the longest.
inline constexpr int kAdvanceRoundTrips = 3;
inline constexpr std::chrono::milliseconds kAdvanceFloor{50};
inline constexpr std::chrono::milliseconds kAdvanceCeiling{500};

// Round-trip times below the first threshold show as "<10 ms", above the second as "*".
inline constexpr std::int32_t kFastRoundTripMs = 10;
inline constexpr std::int32_t kSlowRoundTripMs = 1200;

}  // namespace tracing
