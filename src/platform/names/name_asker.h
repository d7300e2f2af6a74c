#pragma once

#include <string>

#include "platform/address/ip_address.h"
#include "platform/names/lookup_request.h"
#include "platform/names/lookup_result.h"

namespace platform {

// Where a name service's questions go, once text that stands for an address has been answered
// without asking: the C library's blocking calls on the resolver pool, or a test's table that
// answers on its loop. Each question is answered through its reply, once, on any thread.
class NameAsker {
 public:
  virtual ~NameAsker() = default;

  // The first address of `family` that `name` has; `name` is no address text.
  virtual void AddressOf(const std::string& name, AddressFamily family,
                         Reply<AddressLookup> reply) = 0;
  // The official host name of `address`.
  virtual void NameOf(const IpAddress& address, Reply<NameLookup> reply) = 0;
};

}  // namespace platform
