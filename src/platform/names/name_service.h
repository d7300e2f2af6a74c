#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/address/ip_address.h"
#include "platform/names/lookup_request.h"
#include "platform/names/lookup_result.h"

namespace platform {

using AddressRequest = LookupRequest<AddressLookup>;
using NameRequest = LookupRequest<NameLookup>;

// Forward and reverse name resolution of IPv4 and IPv6 addresses, the one way the trace and the
// lookup panels reach names. Each lookup is a request: it starts at once, its answer comes on
// the pool of resolver threads, and dropping the request gives it up. Tests put a table of their
// own in place of the system's blocking calls.
class NameService {
 public:
  // The first address of `family` that `name` has, in the name service's order. Blocks.
  using Forward = std::function<AddressLookup(const std::string& name, AddressFamily family)>;
  // The official host name of `address`. Blocks.
  using Reverse = std::function<NameLookup(const IpAddress& address)>;

  NameService(Forward forward, Reverse reverse)
      : forward_(std::move(forward)), reverse_(std::move(reverse)) {}

  // The system resolver (hosts file, then DNS, as the C library is configured). Text that is an
  // address stands for itself, in its own family only, and needs no thread.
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
  Forward forward_;
  Reverse reverse_;
  // Answers that need no name service; nothing when it must be asked.
  std::function<std::optional<AddressLookup>(std::string_view, AddressFamily)> textAlone_;
};

}  // namespace platform
