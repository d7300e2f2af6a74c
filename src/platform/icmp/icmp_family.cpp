#include "platform/icmp/icmp_family.h"

#include <time.h>  // before errqueue.h, which uses timespec
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_packet.h"

// Linux 5.9 added these; headers of older systems lack them, and their kernels refuse them.
#ifndef IP_RECVERR_RFC4884
#define IP_RECVERR_RFC4884 26
#endif
#ifndef IPV6_RECVERR_RFC4884
#define IPV6_RECVERR_RFC4884 31
#endif

namespace platform {

namespace {

// A raw ICMP socket sees every ICMP packet of the host, even our own outgoing requests on
// loopback. Let the kernel pass only the kinds that can answer an echo request.
bool InstallIpv4Filter(int fd) {
  icmp_filter filter{};
  filter.data = ~static_cast<std::uint32_t>((1u << icmp::kTypeEchoReply) |
                                            (1u << icmp::kTypeDestUnreachable) |
                                            (1u << icmp::kTypeTimeExceeded) |
                                            (1u << icmp::kTypeParameterProblem));
  return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
}

bool InstallIpv6Filter(int fd) {
  icmp6_filter filter{};
  ICMP6_FILTER_SETBLOCKALL(&filter);
  for (const std::uint8_t type : {icmp6::kTypeEchoReply, icmp6::kTypeDestUnreachable,
                                  icmp6::kTypeTimeExceeded, icmp6::kTypeParameterProblem}) {
    ICMP6_FILTER_SETPASS(type, &filter);
  }
  return ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
}

const IcmpFamily kIpv4{
    AddressFamily::Ipv4,
    AF_INET,
    IPPROTO_ICMP,
    SOL_IP,
    IP_TTL,
    IP_TOS,
    IP_RECVERR,
    IP_RECVERR_RFC4884,
    IP_MTU_DISCOVER,
    IP_PMTUDISC_DONT,
    sizeof(sockaddr_in),
    "socket(SOCK_DGRAM, IPPROTO_ICMP)",
    "socket(SOCK_RAW, IPPROTO_ICMP)",
    "setsockopt(IP_TTL)",
    "setsockopt(IP_TOS)",
    "setsockopt(IP_RECVERR)",
    "setsockopt(IP_MTU_DISCOVER)",
    "setsockopt(ICMP_FILTER)",
    SO_EE_ORIGIN_ICMP,
    icmp::kTypeEchoRequest,
    icmp::kTypeTimeExceeded,
    icmp::kTypeDestUnreachable,
    icmp::kTypeParameterProblem,
    ChecksumScope::Message,
    // A raw IPv4 socket delivers the IP header too, which names the sender itself.
    [](std::span<const std::byte> bytes, const IpAddress&) {
      return icmp::DecodeRawDatagram(bytes);
    },
    icmp::DecodePingReply,
    icmp::UnreachableErrno,
    InstallIpv4Filter,
};

const IcmpFamily kIpv6{
    AddressFamily::Ipv6,
    AF_INET6,
    IPPROTO_ICMPV6,
    SOL_IPV6,
    IPV6_UNICAST_HOPS,
    IPV6_TCLASS,
    IPV6_RECVERR,
    IPV6_RECVERR_RFC4884,
    IPV6_MTU_DISCOVER,
    IPV6_PMTUDISC_DONT,
    sizeof(sockaddr_in6),
    "socket(SOCK_DGRAM, IPPROTO_ICMPV6)",
    "socket(SOCK_RAW, IPPROTO_ICMPV6)",
    "setsockopt(IPV6_UNICAST_HOPS)",
    "setsockopt(IPV6_TCLASS)",
    "setsockopt(IPV6_RECVERR)",
    "setsockopt(IPV6_MTU_DISCOVER)",
    "setsockopt(ICMP6_FILTER)",
    SO_EE_ORIGIN_ICMP6,
    icmp6::kTypeEchoRequest,
    icmp6::kTypeTimeExceeded,
    icmp6::kTypeDestUnreachable,
    icmp6::kTypeParameterProblem,
    ChecksumScope::MessageAndAddresses,
    // A raw ICMPv6 socket delivers the message without its IPv6 header.
    icmp6::DecodeRawMessage,
    icmp6::DecodePingReply,
    icmp6::UnreachableErrno,
    InstallIpv6Filter,
};

}  // namespace

const IcmpFamily& IcmpFamilyOf(AddressFamily family) {
  return family == AddressFamily::Ipv6 ? kIpv6 : kIpv4;
}

}  // namespace platform
