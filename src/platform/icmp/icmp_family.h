#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/icmp/icmp_packet.h"
#include "platform/address/ip_address.h"

namespace platform {

// An answer decoded from either family's packets: who answered, about which request, and how.
struct DecodedAnswer {
  icmp::AnswerKind kind = icmp::AnswerKind::EchoReply;
  IpAddress from;    // the node that answered
  IpAddress target;  // where the request it answers was going
  std::uint16_t id = 0;
  std::uint16_t seq = 0;
  std::span<const std::byte> echoedData;  // payload of an echo reply, empty otherwise
  std::uint8_t code = 0;                  // code of an error notice
};

// What a ping socket's error queue says about one of its requests, in either family.
struct ErrorEntry {
  std::uint8_t origin = 0;
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  IpAddress offender;
  IpAddress target;
  std::span<const std::byte> quoted;
};

// Everything an ICMP socket does differently for IPv4 and IPv6, in one table per family, so
// that the socket code never asks which family it serves.
struct IcmpFamily {
  AddressFamily family;
  // Socket calls: domain, protocol, and the options' level and names.
  int domain;
  int protocol;
  int level;
  int hopLimit;       // IP_TTL, IPV6_UNICAST_HOPS
  int trafficClass;   // IP_TOS, IPV6_TCLASS
  int receiveErrors;  // IP_RECVERR, IPV6_RECVERR
  int mtuDiscovery;   // IP_MTU_DISCOVER, IPV6_MTU_DISCOVER
  int fragment;       // IP_PMTUDISC_DONT, IPV6_PMTUDISC_DONT
  std::size_t socketAddressSize;
  // The calls' names, for the errors that name them.
  const char* openPing;
  const char* openRaw;
  const char* setHopLimit;
  const char* setTrafficClass;
  const char* setReceiveErrors;
  const char* setMtuDiscovery;
  const char* setFilter;

  // A message read from a raw socket, sent by `sender`.
  std::optional<DecodedAnswer> (*decodeRaw)(std::span<const std::byte> bytes,
                                            const IpAddress& sender);
  // An echo reply read from a ping socket, sent by `sender`.
  std::optional<DecodedAnswer> (*decodePingReply)(std::span<const std::byte> bytes,
                                                  const IpAddress& sender);
  // An entry of a ping socket's error queue.
  std::optional<DecodedAnswer> (*decodePingError)(const ErrorEntry& entry);
  // The errno that an unreachable notice of `code` stands for.
  int (*unreachableErrno)(std::uint8_t code);
  // Lets a raw socket receive only the kinds of message that can answer an echo request.
  bool (*installRawFilter)(int fd);
};

const IcmpFamily& IcmpFamilyOf(AddressFamily family);

}  // namespace platform
