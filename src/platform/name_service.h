#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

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

using AddressLookup = Lookup<std::uint32_t>;  // an IPv4 address in network byte order
using NameLookup = Lookup<std::string>;

// Forward and reverse IPv4 name resolution, the one way the trace and the lookup panels reach
// names. Tests put a table of their own in its place.
struct NameService {
  std::function<AddressLookup(std::string_view name)> addressOf;
  std::function<NameLookup(std::uint32_t address)> nameOf;

  // The system resolver: hosts file, then DNS, as the C library is configured.
  static NameService System();
};

}  // namespace platform
