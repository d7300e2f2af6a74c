#include "platform/name_service.h"

#include "platform/resolver.h"

namespace platform {

std::optional<IpAddress> NameService::Resolve(std::string_view name,
                                              std::optional<AddressFamily> only) const {
  if (only) return addressOf(name, *only);
  if (auto address = addressOf(name, AddressFamily::Ipv4)) return address;
  return addressOf(name, AddressFamily::Ipv6);
}

NameService NameService::System() {
  return {[](std::string_view name, AddressFamily family) -> std::optional<IpAddress> {
            if (family == AddressFamily::Ipv6) return ResolveIpv6(name);
            const auto address = ResolveIpv4(name);
            if (!address) return std::nullopt;
            return IpAddress::Ipv4(*address);
          },
          [](const IpAddress& address) { return ReverseLookup(address); }};
}

}  // namespace platform
