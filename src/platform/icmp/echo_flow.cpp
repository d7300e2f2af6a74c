#include "platform/icmp/echo_flow.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <random>

#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/system/unique_fd.h"

namespace platform {

namespace {

// Any port will do: connecting a UDP socket only looks the route up and sends nothing.
constexpr std::uint16_t kAnyPort = 9;
constexpr std::uint16_t kLowestChecksum = 0x0001;
constexpr std::uint16_t kHighestChecksum = 0xfffe;

std::uint16_t RandomChecksum() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint16_t>{kLowestChecksum, kHighestChecksum}(
      generator);
}

// The source address the kernel chooses for datagrams to the IPv6 `destination`: a connected
// UDP socket shows it. Nothing when no route leads there; the request then fails to go out
// anyway.
std::optional<IpAddress::Ipv6Bytes> SourceToward(const IpAddress& destination) {
  const UniqueFd probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe) return std::nullopt;
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(kAnyPort);
  std::memcpy(&to.sin6_addr, destination.ipv6().data(), sizeof to.sin6_addr);
  to.sin6_scope_id = destination.zone();
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    return std::nullopt;
  }
  sockaddr_in6 from{};
  socklen_t length = sizeof from;
  if (::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&from), &length) != 0) {
    return std::nullopt;
  }
  IpAddress::Ipv6Bytes source{};
  std::memcpy(source.data(), &from.sin6_addr, source.size());
  return source;
}

}  // namespace

EchoFlow::EchoFlow() : checksum_(RandomChecksum()) {}

std::vector<std::byte> EchoFlow::Request(const IpAddress& destination, std::uint16_t id,
                                         std::uint16_t seq, std::span<const std::byte> payload) {
  if (!destination.IsIpv6()) return icmp::BuildBalancedEchoRequest(id, seq, payload, checksum_);
  // The kernel computes an ICMPv6 checksum over a pseudo-header with the source address, so
  // the balance needs that address to land on the flow's checksum. It is learned once per
  // destination: should the route change in the middle of a trace, the message still sums the
  // same and the checksum stays fixed, only at another value. Without a route the request
  // fails to go out anyway; the unspecified address keeps its sum fixed all the same.
  if (!route_ || route_->destination != destination) {
    route_.reset();
    if (const auto source = SourceToward(destination)) route_ = Route{destination, *source};
  }
  const IpAddress::Ipv6Bytes source = route_ ? route_->source : IpAddress::Ipv6Bytes{};
  return icmp6::BuildBalancedEchoRequest(id, seq, payload, source, destination.ipv6(),
                                         checksum_);
}

}  // namespace platform
