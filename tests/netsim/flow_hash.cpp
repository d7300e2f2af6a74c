#include "netsim/flow_hash.h"

#include <algorithm>
#include <vector>

namespace netsim {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// FNV-1a leaves the low bits following the last byte closely (successive checksums would
// alternate branches); the finaliser of SplitMix64 spreads every input bit over all of them.
std::uint64_t Mix(std::uint64_t h) {
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

}  // namespace

std::uint64_t FlowHash(const Probe& probe) {
  std::vector<std::uint8_t> key;
  const auto addBytes = [&](std::span<const std::byte> bytes) {
    for (const std::byte b : bytes) key.push_back(std::to_integer<std::uint8_t>(b));
  };
  const AddressFamily family = probe.family();
  addBytes(probe.datagram.subspan(SourceOffset(family), AddressSize(family)));
  addBytes(probe.datagram.subspan(DestinationOffset(family), AddressSize(family)));
  key.push_back(probe.protocol);
  key.push_back(probe.tos);
  key.push_back(static_cast<std::uint8_t>(probe.flowLabel >> 16));
  key.push_back(static_cast<std::uint8_t>(probe.flowLabel >> 8));
  key.push_back(static_cast<std::uint8_t>(probe.flowLabel));
  addBytes(probe.transport.first(std::min(probe.transport.size(), kHashedTransportBytes)));

  std::uint64_t h = kFnvOffset;
  for (const std::uint8_t b : key) h = (h ^ b) * kFnvPrime;
  return Mix(h);
}

std::size_t BranchOf(const Probe& probe) { return FlowHash(probe) % kBranches; }

}  // namespace netsim
