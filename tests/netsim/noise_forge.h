#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "netsim/noise_plan.h"
#include "netsim/probe_datagram.h"

// Building the noise datagrams that go out around a probe. Pure functions, so a test can check
// that each kind is what it claims to be before a prober ever meets it.
namespace netsim {

// A request stays in flight this long after the path saw it, as far as noise is concerned: a
// prober's wait for its answer, and some.
inline constexpr Millis kInFlight{3000};

// Where the noise for one probe comes from.
struct NoiseSource {
  const Probe& probe;                  // the echo request the noise is about
  IpAddress node;                      // the node that handles it
  std::span<const std::byte> genuine;  // that node's true answer to it, IP header first
  // The other echo requests of the probe's source and identifier still in flight.
  std::span<const Probe> others = {};
};

// Sizes of the big kinds: one that still fits the usual 1500-byte MTU, one that does not and
// is longer than any answer buffer a prober needs for its own requests.
inline constexpr std::size_t kOversizedDatagram = 1480;
inline constexpr std::size_t kJumboDatagram = 3000;

// A sender of the destination's family that is no node of the path (unless the destination is
// put there; then the next address).
[[nodiscard]] IpAddress OffPathAddress(const IpAddress& destination);

// Whether `kind` exists in `family`: IPv6 has no header checksum to break.
[[nodiscard]] bool HasForm(NoiseKind kind, AddressFamily family);

// The datagrams of `kind` for the probe, addressed to the probe's source: one, or one for each
// other request in flight for the kinds about them; none when the kind has no form in the
// probe's family, or for the probe.
[[nodiscard]] std::vector<std::vector<std::byte>> BuildNoise(NoiseKind kind,
                                                             const NoiseSource& source);

}  // namespace netsim
