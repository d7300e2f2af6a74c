#pragma once

#include "platform/owners/owners.h"
#include "tracing/json_vocabulary.h"

namespace tracing {

// The owner of an address as JSON: {"special"} for a special-purpose address, else
// {"network", "asn", "as_name", "country"}, each of the last three null when the database
// names none.
Json OwnerFields(const platform::Owner& owner);

// Gives every object in `value` that carries an address as text its "owner" from `owners`:
// null when the database covers the address not. Nothing when `owners` is none, so that a run
// without owners writes what it always wrote.
void AddOwners(Json& value, const platform::Owners* owners);

}  // namespace tracing
