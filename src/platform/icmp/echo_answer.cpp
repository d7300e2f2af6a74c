/*
 * Derives an answer's status and whole-millisecond round trip. It also decodes an echo reply of
 * either family into an EchoAnswer.
 */
#include "platform/icmp/echo_answer.h"

#include "platform/icmp/icmp_message.h"
#include "platform/icmp/packet_fields.h"
#include "platform/icmp/round_trip.h"

namespace platform {

IpStatus EchoAnswer::status() const {
  if (port) return IpStatus::Success;
  return StatusOfType(type, from.family()).value_or(IpStatus::ParameterProblem);
}

std::int32_t EchoAnswer::roundTripMs() const { return WholeMilliseconds(roundTrip); }

EchoAnswer EchoReplyOf(std::span<const std::byte> message, const IpAddress& from) {
  EchoAnswer answer;
  // An echo reply comes from the node it answers, so sender and target are one address. Offsets 4
  // and 6 hold the identifier and sequence.
  answer.from = answer.target = from;
  answer.type = packet::U8(message, 0);
  answer.id = packet::U16(message, 4);
  answer.sequence = packet::U16(message, 6);
  answer.echoedData = message.subspan(icmp::kHeaderSize);
  return answer;
}

}  // namespace platform
