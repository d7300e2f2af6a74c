#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/address/ip_address.h"
#include "platform/icmp/icmp_extensions.h"
#include "platform/icmp/icmp_message_type.h"
#include "platform/icmp/probe_protocol.h"

namespace platform {

// An answer to an echo request, in either family: what the decoders read from its bytes, then
// what the socket adds as it takes it for one of its requests.
struct EchoAnswer {
  IpAddress from;    // the node that answered
  IpAddress target;  // where the request it answers was going
  std::uint16_t id = 0;
  std::uint16_t sequence = 0;
  // The data of an echo reply, empty otherwise; it points into the bytes it was decoded from.
  std::span<const std::byte> echoedData;
  // Type and code of the message, as on the wire: ICMP or ICMPv6 by the family of `from`.
  std::uint8_t type = icmp::kTypeEchoReply;
  std::uint8_t code = 0;
  // The checksum that an error's quote of the request holds, as it would be over the request's
  // ICMP message alone (see MessageChecksum); nothing where the quote cannot tell it.
  std::optional<std::uint16_t> quotedChecksum;
  // What the node that sent an error says about itself in the error's extensions; empty for an
  // echo reply and for an error without any, or with ones that do not hold.
  IcmpExtensions extensions;
  // For a TCP or UDP probe, the destination's answer: what it says of the port. Such an answer
  // reaches the destination, whatever its type.
  std::optional<PortState> port;
  // The kernel's time of its arrival, when it gave one.
  std::optional<std::chrono::system_clock::time_point> arrived;
  // From the request's sending to the answer's arrival, once taken for a request.
  std::chrono::nanoseconds roundTrip{0};

  // What kind of answer its type is (any answer with a port state reaches the destination). The decoders take no message that is none of the kinds;
  // any other type would read as the last of them, a parameter problem.
  [[nodiscard]] IpStatus status() const;
  // The round trip in whole milliseconds, as a hop's line shows it.
  [[nodiscard]] std::int32_t roundTripMs() const;
};

// What an echo reply `message` of either family, sent by `from`, answers; the caller has
// checked that it holds a whole header.
[[nodiscard]] EchoAnswer EchoReplyOf(std::span<const std::byte> message, const IpAddress& from);

}  // namespace platform
