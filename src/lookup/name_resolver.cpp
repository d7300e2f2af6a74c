/*
 * Builds the system resolver from the platform's IPv4 forward and reverse lookups.
 */
#include "lookup/name_resolver.h"

#include "platform/resolver.h"

namespace lookup {

NameResolver NameResolver::System() { return {platform::ResolveIpv4, platform::ReverseLookup}; }

}  // namespace lookup
