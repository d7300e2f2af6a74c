#include "platform/name_service.h"

#include "platform/aside_call.h"
#include "platform/resolver.h"

namespace platform {

AddressLookup NameService::Resolve(std::string_view name, const WaitReadable& wait,
                                   std::optional<AddressFamily> only) const {
  if (only) return addressOf(name, *only, wait);
  const AddressLookup ipv4 = addressOf(name, AddressFamily::Ipv4, wait);
  if (ipv4.found() || ipv4.status == LookupStatus::Abandoned) return ipv4;
  // Asked also when no IPv4 answer came: a name the hosts file gives only an IPv6 address
  // stays reachable while the name server is down.
  AddressLookup ipv6 = addressOf(name, AddressFamily::Ipv6, wait);
  if (!ipv6.found() && ipv6.status != LookupStatus::Abandoned &&
      ipv4.status == LookupStatus::NoAnswer) {
    return ipv4;
  }
  return ipv6;
}

NameService NameService::System() {
  NameService names = InBackground(
      [](const std::string& name, AddressFamily family) -> AddressLookup {
        if (family == AddressFamily::Ipv6) return ResolveIpv6(name);
        const auto found = ResolveIpv4(name);
        if (!found.found()) return {found.status, {}};
        return AddressLookup::Found(IpAddress::Ipv4(found.value));
      },
      [](const IpAddress& address) { return ReverseLookup(address); });
  // An address, or text refused as no name, needs neither the name service nor a thread.
  names.addressOf = [aside = std::move(names.addressOf)](
                        std::string_view name, AddressFamily family, const WaitReadable& wait) {
    if (auto decided = AddressFromTextAlone(name, family)) return *decided;
    return aside(name, family, wait);
  };
  return names;
}

NameService NameService::InBackground(
    std::function<AddressLookup(const std::string& name, AddressFamily family)> forward,
    std::function<NameLookup(const IpAddress& address)> reverse) {
  // The C library's lookups block for as long as a name server takes to answer, or not to: a
  // thread of their own lets the caller's thread go on meanwhile.
  return {[forward = std::move(forward)](std::string_view name, AddressFamily family,
                                         const WaitReadable& wait) {
            auto found = CallAside<AddressLookup>(
                [forward, family, copy = std::string(name)] { return forward(copy, family); },
                wait);
            return found ? *found : AddressLookup::Abandoned();
          },
          [reverse = std::move(reverse)](const IpAddress& address, const WaitReadable& wait) {
            auto found =
                CallAside<NameLookup>([reverse, address] { return reverse(address); }, wait);
            return found ? std::move(*found) : NameLookup::Abandoned();
          }};
}

}  // namespace platform
