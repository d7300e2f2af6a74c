#include "platform/name_service.h"

#include "platform/resolver.h"

namespace platform {

NameService NameService::System() { return {ResolveIpv4, ReverseLookup}; }

}  // namespace platform
