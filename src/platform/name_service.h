#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ip_address.h"

namespace platform {

// How a name lookup ended. A name service that did not answer (no server reachable, a timeout,
// a server failure) is told apart from one that answered that there is nothing to find.
enum class LookupStatus {
  Found,
  NotFound,  // the name service answered: there is no such entry
  NoAnswer,  // the name service gave no usable answer
};

// What a lookup came back with: the value when found.
template <typename T>
struct Lookup {
  LookupStatus status = LookupStatus::NotFound;
  T value{};

  static Lookup Found(T found) { return {LookupStatus::Found, std::move(found)}; }
  static Lookup NotFound() { return {LookupStatus::NotFound, T{}}; }
  static Lookup NoAnswer() { return {LookupStatus::NoAnswer, T{}}; }

  [[nodiscard]] bool found() const { return status == LookupStatus::Found; }
};

using AddressLookup = Lookup<IpAddress>;
using NameLookup = Lookup<std::string>;

// Forward and reverse name resolution of IPv4 and IPv6 addresses, the one way the trace and the
// lookup panels reach names. Tests put a table of their own in its place.
struct NameService {
  // The first address of `family` that `name` has, in the name service's order. Text that is
  // an address stands for itself, in its own family only.
  std::function<AddressLookup(std::string_view name, AddressFamily family)> addressOf;
  // The official host name of `address`.
  std::function<NameLookup(const IpAddress& address)> nameOf;

  // The address that a trace or a lookup goes to: the first IPv4 address of `name`, or its
  // first IPv6 address when it has none; with `only`, its first address of that family.
  [[nodiscard]] AddressLookup Resolve(std::string_view name,
                                      std::optional<AddressFamily> only = std::nullopt) const;

  // The system resolver: hosts file, then DNS, as the C library is configured.
  static NameService System();
};

}  // namespace platform
