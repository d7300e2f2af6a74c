#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_answer.h"
#include "platform/icmp/probe_protocol.h"

// Reading the answers to TCP and UDP probes: ICMP errors that quote a probe, and the TCP
// segments with which a destination answers a SYN. Pure functions over bytes, like the echo
// decoders: every length is read from the packet and checked before what it covers is read.
namespace platform::transport {

// What an answer says of the probe it answers, as the decoders read it; the socket matches it
// against all that its probe carried.
struct TransportAnswer {
  // From, type, code and extensions of an ICMP error, or from and PortState of a TCP answer
  // (its type and code are then those of an echo reply); `target` is the probe's destination.
  EchoAnswer answer;
  ProbeProtocol protocol = ProbeProtocol::Tcp;
  // The probe's source: as quoted, or where a TCP answer went. None for a TCP answer over IPv6,
  // whose raw socket gives no destination address.
  std::optional<IpAddress> source;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  // TCP: the probe's sequence number (a SYN-ACK or reset acknowledges one more); UDP: the
  // probe's checksum.
  std::uint32_t probeKey = 0;
};

// A datagram as a raw ICMP socket delivers it (IPv4 header, then the message): a time-exceeded,
// unreachable or parameter-problem message that quotes a probe of `protocol`.
[[nodiscard]] std::optional<TransportAnswer> DecodeIpv4Error(std::span<const std::byte> datagram,
                                                             ProbeProtocol protocol);

// A message as a raw ICMPv6 socket delivers it (no IPv6 header), sent by `from`: the same.
[[nodiscard]] std::optional<TransportAnswer> DecodeIpv6Error(std::span<const std::byte> message,
                                                             const IpAddress& from,
                                                             ProbeProtocol protocol);

// A datagram as a raw IPv4 TCP socket delivers it: a SYN-ACK (open port) or a reset that
// acknowledges a SYN (closed port). Anything else is no answer.
[[nodiscard]] std::optional<TransportAnswer> DecodeIpv4Tcp(std::span<const std::byte> datagram);

// A segment as a raw IPv6 TCP socket delivers it (no IPv6 header), sent by `from`: the same.
[[nodiscard]] std::optional<TransportAnswer> DecodeIpv6Tcp(std::span<const std::byte> segment,
                                                           const IpAddress& from);

// Whether an ICMP error of `type` and `code` from the family of `from` says that the port is
// closed: a port-unreachable notice.
[[nodiscard]] bool IsPortUnreachable(std::uint8_t type, std::uint8_t code, AddressFamily family);

}  // namespace platform::transport
