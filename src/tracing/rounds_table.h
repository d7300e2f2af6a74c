#pragma once

#include <string>

#include "tracing/address_names.h"
#include "tracing/rounds_tally.h"

namespace tracing {

// The report of a trace's rounds as text: a table of the hops, one row per TTL (and one more
// for each other node that answered it, when the path changed), with loss and round trips in
// milliseconds, then what the loss means: which routers only limit their answers, and where
// the path's own loss starts. `names` gives host names beside the addresses; none: addresses
// only. Every line ends in a line break.
std::string RoundsTable(const RoundsTally& tally, int requested,
                        const AddressNames* names);

}  // namespace tracing
