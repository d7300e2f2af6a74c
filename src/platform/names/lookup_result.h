#pragma once

#include <string>
#include <utility>

#include "platform/address/ip_address.h"

namespace platform {

// How a name lookup ended. A name service that did not answer (no server reachable, a timeout,
// a server failure) is told apart from one that answered that there is nothing to find.
enum class LookupStatus {
  Found,
  NotFound,   // the name service answered: there is no such entry
  NoAnswer,   // the name service gave no usable answer
};

// Followed by what was looked up, the text both programs show for a lookup that ended NoAnswer.
inline constexpr const char* kNoAnswerMessage = "No answer from the name service for ";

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

}  // namespace platform
