#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/address/ip_address.h"
#include "platform/names/name_service.h"
#include "toolkit/reactor.h"

namespace tracing {

// The host names of the nodes a trace met, each looked up once, on the loop, however many
// times the node answers.
class AddressNames {
 public:
  AddressNames(toolkit::Reactor& loop, platform::NameService names)
      : loop_(loop), names_(std::move(names)) {}

  // Starts looking up the name of `address` unless it is known or on its way.
  void Want(const platform::IpAddress& address);
  // Takes a name found elsewhere (none: the name service had none).
  void Know(const platform::IpAddress& address, std::optional<std::string> name);
  // The name found for `address`; none while unknown, or when the name service had none.
  [[nodiscard]] std::optional<std::string> Find(const platform::IpAddress& address) const;
  // Whether a lookup is still on its way.
  [[nodiscard]] bool pending() const { return !asking_.empty(); }

  // Called each time a lookup has come, with a name or without one.
  std::function<void()> onFound;
  // Called when the last lookup on its way has come.
  std::function<void()> onSettled;

 private:
  toolkit::Reactor& loop_;
  platform::NameService names_;
  // By the address's text.
  std::map<std::string, std::optional<std::string>> known_;
  std::map<std::string, toolkit::Handle> asking_;
};

}  // namespace tracing
