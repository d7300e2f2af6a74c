#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netsim/path_plan.h"

// What foreign, stale and malformed traffic the simulated path mixes into the answers of each
// probe, and when. Every kind is made so that it must never be taken for the answer to any
// request a prober sends: each one differs from a true answer in a field no request of the run
// uses, names a request with data that request did not carry, or is a true answer damaged on
// the way.
namespace netsim {

enum class NoiseKind {
  ForeignId,       // echo reply from the destination with another identifier
  WrongSequence,   // echo reply with the probe's identifier and a sequence never used
  OtherSource,     // echo reply with the probe's identifier and sequence, from off the path
  QuoteId,         // time exceeded quoting the probe with another identifier
  QuoteSequence,   // ... with a sequence never used
  QuoteTarget,     // ... as if it had gone to another destination
  QuoteUdp,        // time exceeded quoting a UDP datagram whose ports are identifier, sequence
  Redirect,        // redirect quoting the probe exactly: not an answer to it
  BadChecksum,     // the node's true answer with a broken ICMP checksum
  BadIpChecksum,   // the node's true answer with a broken IP header checksum (IPv4 only)
  Truncated,       // the node's true answer cut short; the IP total length claims it all
  ShortQuote,      // time exceeded whose quote ends after the identifier, before the sequence
  LengthLie,       // the node's true answer whose IP total length ends it after the identifier
  Oversized,       // 1480-byte echo reply, the probe's identifier, a sequence never used
  Jumbo,           // 3000 bytes beyond the device MTU, the probe's identifier, a wrong sequence
  Junk,            // a UDP datagram carrying the true answer's ICMP bytes
  EarlierRun,      // echo reply from the destination with the probe's identifier and sequence,
                   // and the data of an earlier run's request of them (another flow's balance)
  OtherSequence,   // echo reply from the destination naming each other request in flight, with
                   // the probe's data
  OtherData,       // echo reply from the destination naming the probe, with the data of each
                   // other request in flight
};

// Whether `kind` is about the other requests in flight of the probe's prober, and so has no
// datagram while the probe is alone.
[[nodiscard]] bool NeedsOthersInFlight(NoiseKind kind);

// Every kind, in the order of the enum.
[[nodiscard]] const std::vector<NoiseKind>& AllNoiseKinds();
[[nodiscard]] std::string_view NoiseName(NoiseKind kind);

// When a burst of noise (one datagram of each kind) goes out for a probe.
struct NoiseMoment {
  enum class From {
    Probe,        // `offset` after the probe was seen
    BeforeAnswer, // `offset` before the node's first answer to it
    AfterAnswer,  // `offset` after the node's first answer to it
  };
  From from = From::Probe;
  Millis offset{0};

  bool operator==(const NoiseMoment&) const = default;
};

struct NoisePlan {
  std::vector<NoiseKind> kinds;
  std::vector<NoiseMoment> moments;

  [[nodiscard]] bool empty() const { return kinds.empty() || moments.empty(); }
};

// When, after the probe was seen, each moment's burst goes out for a probe whose node answers
// first after `firstAnswer`, or not at all (nullopt): answer-relative moments are dropped for a
// silent probe, and a moment before the answer never comes before the probe.
[[nodiscard]] std::vector<Millis> NoiseOffsets(const std::vector<NoiseMoment>& moments,
                                               std::optional<Millis> firstAnswer);

// Parses a comma-separated list of kind names ("foreign-id", ..., "junk"), or "all".
std::optional<std::vector<NoiseKind>> ParseNoiseKinds(std::string_view text,
                                                      std::string& problem);

// Parses a comma-separated list of moments: MS (after the probe), -MS (before the answer, MS at
// least 1 so the noise leaves first) and +MS (after the answer).
std::optional<std::vector<NoiseMoment>> ParseNoiseMoments(std::string_view text,
                                                          std::string& problem);

}  // namespace netsim
