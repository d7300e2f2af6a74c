#include "platform/name_service.h"

#include "platform/resolver.h"

namespace platform {

AddressLookup NameService::Resolve(std::string_view name,
                                   std::optional<AddressFamily> only) const {
  if (only) return addressOf(name, *only);
  const AddressLookup ipv4 = addressOf(name, AddressFamily::Ipv4);
  if (ipv4.found()) return ipv4;
  // Asked also when no IPv4 answer came: a name the hosts file gives only an IPv6 address
  // stays reachable while the name server is down.
  AddressLookup ipv6 = addressOf(name, AddressFamily::Ipv6);
  if (!ipv6.found() && ipv4.status == LookupStatus::NoAnswer) return ipv4;
  return ipv6;
}

NameService NameService::System() {
  return {[](std::string_view name, AddressFamily family) -> AddressLookup {
            if (family == AddressFamily::Ipv6) return ResolveIpv6(name);
            const auto found = ResolveIpv4(name);
            if (!found.found()) return {found.status, {}};
            return AddressLookup::Found(IpAddress::Ipv4(found.value));
          },
          [](const IpAddress& address) { return ReverseLookup(address); }};
}

}  // namespace platform
