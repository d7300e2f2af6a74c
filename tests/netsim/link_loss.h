#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace netsim {

// Which probes a lossy link drops. Each draw is a hash of the seed, the link and how many
// probes that link has carried before, so one seed drops the same probes on every run, and
// traffic over one link does not move the draws of another.
class LinkLoss {
 public:
  explicit LinkLoss(std::uint64_t seed) : seed_(seed) {}

  // Whether the link after router `hop` drops the next probe it carries, dropping `percent`
  // percent of them.
  [[nodiscard]] bool Drops(std::size_t hop, int percent);

 private:
  std::uint64_t seed_;
  std::vector<std::uint64_t> carried_;  // per hop, index 0 unused
};

}  // namespace netsim
