/*
 * Binds the system resolver's forward and reverse lookups into NameLookups.
 */
#include "tracing/name_lookups.h"

#include "net/tracemod.h"

namespace tracing {

NameLookups NameLookups::System() { return {net::ResolveHostAddress, net::LookupHostName}; }

}  // namespace tracing
