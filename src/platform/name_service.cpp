#include "platform/name_service.h"

#include "platform/aside_call.h"
#include "platform/resolver.h"

namespace platform {

NameService NameService::System() {
  NameService names =
      InBackground([](const std::string& name) { return ResolveIpv4(name); }, ReverseLookup);
  // A dotted address, or text refused as no name, needs neither the name service nor a thread.
  names.addressOf = [aside = std::move(names.addressOf)](std::string_view name,
                                                         const WaitReadable& wait) {
    if (auto decided = AddressFromTextAlone(name)) return *decided;
    return aside(name, wait);
  };
  return names;
}

NameService NameService::InBackground(
    std::function<AddressLookup(const std::string& name)> forward,
    std::function<NameLookup(std::uint32_t address)> reverse) {
  // The C library's lookups block for as long as a name server takes to answer, or not to: a
  // thread of their own lets the caller's thread go on meanwhile.
  return {[forward = std::move(forward)](std::string_view name, const WaitReadable& wait) {
            auto found = CallAside<AddressLookup>(
                [forward, copy = std::string(name)] { return forward(copy); }, wait);
            return found ? *found : AddressLookup::Abandoned();
          },
          [reverse = std::move(reverse)](std::uint32_t address, const WaitReadable& wait) {
            auto found =
                CallAside<NameLookup>([reverse, address] { return reverse(address); }, wait);
            return found ? std::move(*found) : NameLookup::Abandoned();
          }};
}

}  // namespace platform
