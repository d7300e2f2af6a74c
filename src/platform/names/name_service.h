#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/address/ip_address.h"
#include "platform/names/blocking_asker.h"
#include "platform/names/lookup_request.h"
#include "platform/names/lookup_result.h"
#include "platform/names/name_asker.h"

namespace platform {

using AddressRequest = LookupRequest<AddressLookup>;
using NameRequest = LookupRequest<NameLookup>;

// Forward and reverse name resolution of IPv4 and IPv6 addresses, the one way the trace and the
// lookup panels reach names. Each lookup is a request: it starts at once, its answer comes
// through its descriptor, and dropping the request gives it up. Text that is an address stands
// for itself, in its own family only, whatever answers the rest: the system's resolver on the
// pool of resolver threads, blocking calls of a test's own on that pool, or an asker of a test's
// own that answers on its loop.
class NameService {
 public:
  using Forward = BlockingAsker::Forward;
  using Reverse = BlockingAsker::Reverse;

  explicit NameService(std::shared_ptr<NameAsker> asker) : asker_(std::move(asker)) {}
  // Blocking calls, each run on the resolver pool.
  NameService(Forward forward, Reverse reverse);

  // The system resolver (hosts file, then DNS, as the C library is configured).
  static NameService System();

  // The first address of `family` that `name` has.
  [[nodiscard]] std::unique_ptr<AddressRequest> AddressOf(std::string_view name,
                                                          AddressFamily family) const;
  // The address that a trace or a lookup goes to: the first IPv4 address of `name`, or its
  // first IPv6 address when it has none; with `only`, its first address of that family. Both
  // families are asked at once, so a silent name server costs one wait, not two.
  [[nodiscard]] std::unique_ptr<AddressRequest> Resolve(
      std::string_view name, std::optional<AddressFamily> only = std::nullopt) const;
  // The official host name of `address`.
  [[nodiscard]] std::unique_ptr<NameRequest> NameOf(const IpAddress& address) const;

 private:
  std::shared_ptr<NameAsker> asker_;
};

}  // namespace platform
