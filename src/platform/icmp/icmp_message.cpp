#include "platform/icmp/icmp_message.h"

#include <algorithm>

#include "platform/icmp/packet_fields.h"

namespace platform::icmp {

using packet::U16;
using packet::U8;

std::uint16_t Checksum(std::span<const std::byte> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += U16(bytes, i);
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(U8(bytes, i) << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t MessageChecksum(std::span<const std::byte> message) {
  std::vector<std::byte> zeroed(message.begin(), message.end());
  if (zeroed.size() >= kHeaderSize) zeroed[2] = zeroed[3] = std::byte{0};
  return Checksum(zeroed);
}

std::vector<std::byte> EchoMessage(std::uint8_t type, std::uint16_t id, std::uint16_t seq,
                                   std::span<const std::byte> payload) {
  std::vector<std::byte> packet(kHeaderSize + payload.size());
  packet[0] = std::byte{type};
  packet[4] = std::byte(id >> 8);
  packet[5] = std::byte(id & 0xff);
  packet[6] = std::byte(seq >> 8);
  packet[7] = std::byte(seq & 0xff);
  std::copy(payload.begin(), payload.end(), packet.begin() + kHeaderSize);
  return packet;
}

std::uint16_t OnesComplementAdd(std::uint16_t a, std::uint16_t b) {
  const std::uint32_t sum = std::uint32_t{a} + b;
  return static_cast<std::uint16_t>((sum & 0xffff) + (sum >> 16));
}

std::uint16_t BalanceWord(std::uint16_t unbalanced, std::uint16_t flowChecksum) {
  // The checksum is the complement of the sum S. With a zero balance word S is ~unbalanced;
  // adding the word b makes it ~flowChecksum when b = ~flowChecksum - S, which in ones'
  // complement is ~flowChecksum + ~S = ~flowChecksum + unbalanced.
  return OnesComplementAdd(static_cast<std::uint16_t>(~flowChecksum), unbalanced);
}

}  // namespace platform::icmp
