#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Reading the fields of a packet, for the decoders of both families and of the extensions. The
// caller has checked that the bytes are there.
namespace platform::packet {

inline std::uint8_t U8(std::span<const std::byte> b, std::size_t at) {
  return std::to_integer<std::uint8_t>(b[at]);
}

// Two bytes in network order.
inline std::uint16_t U16(std::span<const std::byte> b, std::size_t at) {
  return static_cast<std::uint16_t>((U8(b, at) << 8) | U8(b, at + 1));
}

// Four bytes in network order.
inline std::uint32_t U32(std::span<const std::byte> b, std::size_t at) {
  return (std::uint32_t{U16(b, at)} << 16) | U16(b, at + 2);
}

}  // namespace platform::packet
