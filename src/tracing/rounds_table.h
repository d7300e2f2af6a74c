#pragma once

#include <string>

#include "platform/owners/owners.h"
#include "tracing/address_names.h"
#include "tracing/rounds_tally.h"

namespace tracing {

// The report of a trace's rounds as text: a table of the hops, one row per TTL (and one more
// for each other node that answered it, when the path changed), with loss and round trips in
// milliseconds, then what the loss means: which routers only limit their answers, and where
// the path's own loss starts. `names` gives host names beside the addresses; none: addresses
// only. `owners` adds an Owner column at the end of each node's row; none: no such column.
// Every line ends in a line break.
std::string RoundsTable(const tracing::RoundsTally& tally, int requested,
                        const tracing::AddressNames* names,
                        const platform::Owners* owners = nullptr);

}  // namespace tracing
