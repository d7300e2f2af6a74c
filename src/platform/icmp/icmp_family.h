#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_answer.h"

namespace platform {

enum class ChecksumScope { Message, MessageAndAddresses };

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
  int receiveErrorExtensions;  // IP_RECVERR_RFC4884, IPV6_RECVERR_RFC4884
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

  // The numbers of the family's messages, for what both families read alike.
  std::uint8_t errorOrigin;  // SO_EE_ORIGIN_ICMP, SO_EE_ORIGIN_ICMP6
  std::uint8_t echoRequest;
  std::uint8_t timeExceeded;
  std::uint8_t unreachable;
  std::uint8_t parameterProblem;
  // What a checksum covers: ICMPv6 adds a pseudo-header of addresses to the message.
  ChecksumScope checksumScope;

  // A message read from a raw socket, sent by `sender`.
  std::optional<EchoAnswer> (*decodeRaw)(std::span<const std::byte> bytes,
                                         const IpAddress& sender);
  // An echo reply read from a ping socket, sent by `sender`.
  std::optional<EchoAnswer> (*decodePingReply)(std::span<const std::byte> bytes,
                                               const IpAddress& sender);
  // The errno that an unreachable notice of `code` stands for.
  int (*unreachableErrno)(std::uint8_t code);
  // Lets a raw socket receive only the kinds of message that can answer an echo request.
  bool (*installRawFilter)(int fd);
};

const IcmpFamily& IcmpFamilyOf(AddressFamily family);

}  // namespace platform
