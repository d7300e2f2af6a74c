#pragma once

#include <chrono>

#include "tracing/address_names.h"
#include "tracing/rounds_tally.h"

namespace tracing {

// What the rounds after a trace add to its record. Not owned.
struct RoundsRecord {
  int requested = 1;
  std::chrono::nanoseconds interval{0};
  const RoundsTally* tally = nullptr;
  // With the host column shown: the names found, none otherwise.
  const AddressNames* names = nullptr;
};

}  // namespace tracing
