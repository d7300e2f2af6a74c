#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ip_address.h"
#include "platform/wait_readable.h"

namespace platform {

// How a name lookup ended. A name service that did not answer (no server reachable, a timeout,
// a server failure) is told apart from one that answered that there is nothing to find.
enum class LookupStatus {
  Found,
  NotFound,   // the name service answered: there is no such entry
  NoAnswer,   // the name service gave no usable answer
  Abandoned,  // the caller stopped waiting before the name service answered
};

// What a lookup came back with: the value when found.
template <typename T>
struct Lookup {
  LookupStatus status = LookupStatus::NotFound;
  T value{};

  static Lookup Found(T found) { return {LookupStatus::Found, std::move(found)}; }
  static Lookup NotFound() { return {LookupStatus::NotFound, T{}}; }
  static Lookup NoAnswer() { return {LookupStatus::NoAnswer, T{}}; }
  static Lookup Abandoned() { return {LookupStatus::Abandoned, T{}}; }

  [[nodiscard]] bool found() const { return status == LookupStatus::Found; }
};

using AddressLookup = Lookup<IpAddress>;
using NameLookup = Lookup<std::string>;

// Forward and reverse name resolution of IPv4 and IPv6 addresses, the one way the trace and the
// lookup panels reach names. Each lookup waits for its answer with the caller's `wait`, which
// may give up early: the lookup is then Abandoned. Tests put a table of their own in its place.
struct NameService {
  // The first address of `family` that `name` has, in the name service's order. Text that is
  // an address stands for itself, in its own family only.
  std::function<AddressLookup(std::string_view name, AddressFamily family,
                              const WaitReadable& wait)>
      addressOf;
  // The official host name of `address`.
  std::function<NameLookup(const IpAddress& address, const WaitReadable& wait)> nameOf;

  // The address that a trace or a lookup goes to: the first IPv4 address of `name`, or its
  // first IPv6 address when it has none; with `only`, its first address of that family.
  [[nodiscard]] AddressLookup Resolve(std::string_view name, const WaitReadable& wait,
                                      std::optional<AddressFamily> only = std::nullopt) const;

  // The system resolver (hosts file, then DNS, as the C library is configured), each lookup
  // on a thread of its own.
  static NameService System();

  // `forward` and `reverse`, blocking calls, each run on a thread of its own per lookup while
  // the caller waits with its `wait`; a lookup the caller gave up on is dropped when it ends.
  static NameService InBackground(
      std::function<AddressLookup(const std::string& name, AddressFamily family)> forward,
      std::function<NameLookup(const IpAddress& address)> reverse);
};

}  // namespace platform
