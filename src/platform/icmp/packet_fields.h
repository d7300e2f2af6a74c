#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/icmp/echo_answer.h"

// Reading the fields of a packet, for the decoders of both families. The caller has checked
// that the bytes are there.
namespace platform::packet {

inline std::uint8_t U8(std::span<const std::byte> b, std::size_t at) {
  return std::to_integer<std::uint8_t>(b[at]);
}

// Two bytes in network order.
inline std::uint16_t U16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>((U8(b, at) << 8) | U8(b, at + 1));
}

// A family's type numbers of the error messages that quote a request.
struct ErrorTypes {
  std::uint8_t timeExceeded;
  std::uint8_t unreachable;
  std::uint8_t parameterProblem;
};

// What an error message of `type` says of the request it quotes; nothing for any other type.
inline std::optional<IpStatus> ErrorStatus(std::uint8_t type, const ErrorTypes& types) {
  if (type == types.timeExceeded) return IpStatus::TtlExpiredTransit;
  if (type == types.unreachable) return IpStatus::DestUnreachable;
  if (type == types.parameterProblem) return IpStatus::ParameterProblem;
  return std::nullopt;
}

}  // namespace platform::packet
