#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/address/ip_address.h"
#include "platform/icmp/icmp_extensions.h"

namespace platform {

// What kind of message answered an echo request.
enum class IpStatus : std::uint32_t {
  Success = 0,          // echo reply from the destination
  TtlExpiredTransit,    // time exceeded from a router on the way
  DestUnreachable,      // destination unreachable, from a router or the destination
  ParameterProblem,     // a router rejected the header
};

// An answer to an echo request, in either family: what the decoders read from its bytes, then
// what the socket adds as it takes it for one of its requests.
struct EchoAnswer {
  IpStatus status = IpStatus::Success;
  IpAddress from;    // the node that answered
  IpAddress target;  // where the request it answers was going
  std::uint16_t id = 0;
  std::uint16_t sequence = 0;
  // The data of an echo reply, empty otherwise; it points into the bytes it was decoded from.
  std::span<const std::byte> echoedData;
  std::uint8_t code = 0;  // code of an error notice
  // The checksum that an error's quote of the request holds, as it would be over the request's
  // ICMP message alone (see MessageChecksum); nothing where the quote cannot tell it.
  std::optional<std::uint16_t> quotedChecksum;
  // What the node that sent an error says about itself in the error's extensions; empty for an
  // echo reply and for an error without any, or with ones that do not hold.
  IcmpExtensions extensions;
  // The kernel's time of its arrival, when it gave one.
  std::optional<std::chrono::system_clock::time_point> arrived;
  // From the request's sending to the answer's arrival, once taken for a request: whole
  // milliseconds for the display, and the duration as measured for what needs it finer.
  std::int32_t roundTripMs = 0;
  std::chrono::nanoseconds roundTrip{0};
};

}  // namespace platform
