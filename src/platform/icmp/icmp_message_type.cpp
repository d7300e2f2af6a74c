#include "platform/icmp/icmp_message_type.h"

#include <array>

namespace platform {

namespace {

// Each kind of answer with its type in either family: read one way by the decoders, the other
// by whatever writes an answer of a given kind.
struct TypeRow {
  IpStatus status;
  std::uint8_t ipv4;
  std::uint8_t ipv6;
};

constexpr std::array<TypeRow, 4> kTypes{{
    {IpStatus::Success, icmp::kTypeEchoReply, icmp6::kTypeEchoReply},
    {IpStatus::TtlExpiredTransit, icmp::kTypeTimeExceeded, icmp6::kTypeTimeExceeded},
    {IpStatus::DestUnreachable, icmp::kTypeDestUnreachable, icmp6::kTypeDestUnreachable},
    {IpStatus::ParameterProblem, icmp::kTypeParameterProblem, icmp6::kTypeParameterProblem},
}};

std::uint8_t TypeIn(const TypeRow& row, AddressFamily family) {
  return family == AddressFamily::Ipv6 ? row.ipv6 : row.ipv4;
}

}  // namespace

std::optional<IpStatus> StatusOfType(std::uint8_t type, AddressFamily family) {
  for (const TypeRow& row : kTypes) {
    if (TypeIn(row, family) == type) return row.status;
  }
  return std::nullopt;
}

std::uint8_t IcmpTypeOf(IpStatus status, AddressFamily family) {
  for (const TypeRow& row : kTypes) {
    if (row.status == status) return TypeIn(row, family);
  }
  return TypeIn(kTypes.back(), family);
}

}  // namespace platform
