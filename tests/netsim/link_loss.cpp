#include "netsim/link_loss.h"

namespace netsim {

namespace {

constexpr std::uint64_t kPercentScale = 100;

// splitmix64's finaliser: every input bit moves every output bit, so consecutive counters
// give unrelated draws.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

bool LinkLoss::Drops(std::size_t hop, int percent) {
  if (carried_.size() <= hop) carried_.resize(hop + 1);
  const std::uint64_t draw = Mix(Mix(seed_ ^ Mix(hop)) + carried_[hop]++);
  return draw % kPercentScale < static_cast<std::uint64_t>(percent);
}

}  // namespace netsim
