#pragma once

#include <functional>
#include <string>

#include "platform/names/name_asker.h"

namespace platform {

// Asks blocking calls, each on a thread of the resolver pool, so that the loop that asked goes
// on meanwhile. A question whose asker has given up before its thread comes to it is not asked.
class BlockingAsker final : public NameAsker {
 public:
  // The first address of `family` that `name` has, in the name service's order. Blocks.
  using Forward = std::function<AddressLookup(const std::string& name, AddressFamily family)>;
  // The official host name of `address`. Blocks.
  using Reverse = std::function<NameLookup(const IpAddress& address)>;

  BlockingAsker(Forward forward, Reverse reverse)
      : forward_(std::move(forward)), reverse_(std::move(reverse)) {}

  void AddressOf(const std::string& name, AddressFamily family,
                 Reply<AddressLookup> reply) override;
  void NameOf(const IpAddress& address, Reply<NameLookup> reply) override;

 private:
  Forward forward_;
  Reverse reverse_;
};

}  // namespace platform
