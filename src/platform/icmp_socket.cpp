#include "platform/icmp_socket.h"

#include <arpa/inet.h>
#include <time.h>  // before errqueue.h, which uses timespec
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <random>

#include "platform/icmp6_packet.h"
#include "platform/raw_capability.h"

namespace platform {

static_assert(icmp::kErrorOriginIcmp == SO_EE_ORIGIN_ICMP);
static_assert(icmp6::kErrorOriginIcmp6 == SO_EE_ORIGIN_ICMP6);

namespace {

using Clock = std::chrono::steady_clock;

// Big enough for any answer to our requests (at most 128 bytes of payload) with headers and
// quotes; anything longer is not an answer of ours and arrives truncated, then is dropped.
constexpr std::size_t kReceiveBufferSize = 2048;
constexpr std::size_t kControlBufferSize = 512;
// A send fails once when an ICMP error to an earlier request is still pending on the socket;
// the second attempt follows clearing it.
constexpr int kSendAttempts = 2;

// The calls and options of one family.
struct FamilyCalls {
  int domain;
  int protocol;
  int level;           // of the options below
  int hopLimit;        // IP_TTL, IPV6_UNICAST_HOPS
  int trafficClass;    // IP_TOS, IPV6_TCLASS
  int receiveErrors;   // IP_RECVERR, IPV6_RECVERR
  const char* openPing;
  const char* openRaw;
  const char* setReceiveErrors;
  const char* setFilter;
};

constexpr FamilyCalls kIpv4Calls{AF_INET,
                                 IPPROTO_ICMP,
                                 SOL_IP,
                                 IP_TTL,
                                 IP_TOS,
                                 IP_RECVERR,
                                 "socket(SOCK_DGRAM, IPPROTO_ICMP)",
                                 "socket(SOCK_RAW, IPPROTO_ICMP)",
                                 "setsockopt(IP_RECVERR)",
                                 "setsockopt(ICMP_FILTER)"};
constexpr FamilyCalls kIpv6Calls{AF_INET6,
                                 IPPROTO_ICMPV6,
                                 SOL_IPV6,
                                 IPV6_UNICAST_HOPS,
                                 IPV6_TCLASS,
                                 IPV6_RECVERR,
                                 "socket(SOCK_DGRAM, IPPROTO_ICMPV6)",
                                 "socket(SOCK_RAW, IPPROTO_ICMPV6)",
                                 "setsockopt(IPV6_RECVERR)",
                                 "setsockopt(ICMP6_FILTER)"};

const FamilyCalls& CallsOf(AddressFamily family) {
  return family == AddressFamily::Ipv6 ? kIpv6Calls : kIpv4Calls;
}

// A socket address of either family, as the socket calls take it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

SocketAddress ToSocketAddress(const IpAddress& address) {
  SocketAddress to;
  if (address.IsIpv6()) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    std::memcpy(&sa.sin6_addr, address.ipv6().data(), sizeof sa.sin6_addr);
    sa.sin6_scope_id = address.zone();
    std::memcpy(&to.storage, &sa, sizeof sa);
    to.length = sizeof sa;
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address.ipv4();
    std::memcpy(&to.storage, &sa, sizeof sa);
    to.length = sizeof sa;
  }
  return to;
}

// The address in `name`, of the family it says; an empty IPv6 address for anything else.
IpAddress FromSocketAddress(const sockaddr* name) {
  if (name->sa_family == AF_INET) {
    sockaddr_in sa{};
    std::memcpy(&sa, name, sizeof sa);
    return IpAddress::Ipv4(sa.sin_addr.s_addr);
  }
  IpAddress::Ipv6Bytes bytes{};
  if (name->sa_family == AF_INET6) {
    sockaddr_in6 sa{};
    std::memcpy(&sa, name, sizeof sa);
    std::memcpy(bytes.data(), &sa.sin6_addr, bytes.size());
  }
  return IpAddress::Ipv6(bytes);
}

// A raw ICMP socket sees every ICMP packet of the host, even our own outgoing requests on
// loopback. Let the kernel pass only the kinds that can answer an echo request.
bool InstallRawFilter(int fd, AddressFamily family) {
  if (family == AddressFamily::Ipv6) {
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (const std::uint8_t type : {icmp6::kTypeEchoReply, icmp6::kTypeDestUnreachable,
                                    icmp6::kTypeTimeExceeded, icmp6::kTypeParameterProblem}) {
      ICMP6_FILTER_SETPASS(type, &filter);
    }
    return ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
  }
  icmp_filter filter{};
  filter.data = ~static_cast<std::uint32_t>((1u << icmp::kTypeEchoReply) |
                                            (1u << icmp::kTypeDestUnreachable) |
                                            (1u << icmp::kTypeTimeExceeded) |
                                            (1u << icmp::kTypeParameterProblem));
  return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
}

std::uint16_t RandomIdentifier() {
  static std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint16_t>(generator());
}

IpStatus StatusOf(icmp::AnswerKind kind) {
  switch (kind) {
    case icmp::AnswerKind::EchoReply: return IpStatus::Success;
    case icmp::AnswerKind::TimeExceeded: return IpStatus::TtlExpiredTransit;
    case icmp::AnswerKind::Unreachable: return IpStatus::DestUnreachable;
    case icmp::AnswerKind::ParameterProblem: return IpStatus::ParameterProblem;
  }
  return IpStatus::ParameterProblem;
}

timespec ToTimespec(Clock::duration d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
}

std::optional<SysError> OpenPing(UniqueFd& fd, std::uint16_t& id, AddressFamily family) {
  const FamilyCalls& calls = CallsOf(family);
  fd.reset(::socket(calls.domain, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, calls.protocol));
  if (!fd) return LastSysError(calls.openPing);
  // Without IP_RECVERR (IPV6_RECVERR) a ping socket drops time-exceeded and unreachable
  // answers; with it they arrive on the error queue.
  const int on = 1;
  if (::setsockopt(fd.get(), calls.level, calls.receiveErrors, &on, sizeof on) != 0) {
    return LastSysError(calls.setReceiveErrors);
  }
  // The kernel writes the socket's local port into the echo identifier; bind now to learn it.
  SocketAddress any;
  any.storage.ss_family = static_cast<sa_family_t>(calls.domain);
  any.length = family == AddressFamily::Ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd.get(), any.get(), any.length) != 0) return LastSysError("bind");
  socklen_t length = sizeof any.storage;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&any.storage), &length) != 0) {
    return LastSysError("getsockname");
  }
  // The port sits at the same place in both families' socket addresses.
  sockaddr_in bound{};
  std::memcpy(&bound, &any.storage, sizeof bound);
  id = ntohs(bound.sin_port);
  return std::nullopt;
}

std::optional<SysError> OpenRaw(UniqueFd& fd, std::uint16_t& id, AddressFamily family) {
  const FamilyCalls& calls = CallsOf(family);
  auto opened = OpenWithRawCapability(
      {calls.domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, calls.protocol, calls.openRaw});
  if (auto* error = std::get_if<SysError>(&opened)) return *error;
  fd = std::move(std::get<UniqueFd>(opened));
  if (!InstallRawFilter(fd.get(), family)) return LastSysError(calls.setFilter);
  id = RandomIdentifier();
  return std::nullopt;
}

using Answer = IcmpSocket::Answer;
using Request = IcmpSocket::Request;

std::optional<Answer> IfAnswers(const std::optional<icmp::Answer>& decoded,
                                const Request& request) {
  if (!decoded ||
      !icmp::Matches(*decoded, {request.id, request.seq, request.destination.ipv4()})) {
    return std::nullopt;
  }
  return Answer{decoded->kind, IpAddress::Ipv4(decoded->from), decoded->echoedData};
}

std::optional<Answer> IfAnswers(const std::optional<icmp6::Answer>& decoded,
                                const Request& request) {
  if (!decoded ||
      !icmp6::Matches(*decoded, {request.id, request.seq, request.destination.ipv6()})) {
    return std::nullopt;
  }
  return Answer{decoded->kind, IpAddress::Ipv6(decoded->from), decoded->echoedData};
}

// The answer to `request` that one error-queue entry of a ping socket carries, if any.
std::optional<Answer> FromErrorQueue(const sock_extended_err& ee, const sockaddr* offender,
                                     const IpAddress& target, std::span<const std::byte> quoted,
                                     const Request& request) {
  const IpAddress node = FromSocketAddress(offender);
  if (request.destination.IsIpv6()) {
    if (offender->sa_family != AF_INET6) return std::nullopt;
    return IfAnswers(icmp6::DecodePingError({ee.ee_origin, ee.ee_type, ee.ee_code, node.ipv6(),
                                             target.ipv6(), quoted}),
                     request);
  }
  if (offender->sa_family != AF_INET) return std::nullopt;
  return IfAnswers(icmp::DecodePingError({ee.ee_origin, ee.ee_type, ee.ee_code, node.ipv4(),
                                          target.ipv4(), quoted}),
                   request);
}

}  // namespace

std::variant<IcmpSocket, SysError> IcmpSocket::Open(IcmpSocketKind kind, AddressFamily family) {
  UniqueFd fd;
  std::uint16_t id = 0;
  const auto error =
      kind == IcmpSocketKind::Ping ? OpenPing(fd, id, family) : OpenRaw(fd, id, family);
  if (error) return *error;
  return IcmpSocket(std::move(fd), kind, family, id);
}

bool IcmpSocket::ApplyOptions(const HopOptions& options) {
  const FamilyCalls& calls = CallsOf(family_);
  if (options.Ttl != ttl_) {
    const int ttl = options.Ttl;
    if (::setsockopt(fd_.get(), calls.level, calls.hopLimit, &ttl, sizeof ttl) != 0) return false;
    ttl_ = ttl;
  }
  if (options.Tos != tos_) {
    const int tos = options.Tos;
    if (::setsockopt(fd_.get(), calls.level, calls.trafficClass, &tos, sizeof tos) != 0) {
      return false;
    }
    tos_ = tos;
  }
  return true;
}

void IcmpSocket::DiscardPending() {
  std::array<std::byte, kReceiveBufferSize> buffer;
  while (::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0) {
  }
  if (kind_ != IcmpSocketKind::Ping) return;
  // Reading the error queue also clears the pending socket error that would fail the next send.
  while (::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_ERRQUEUE) >= 0) {
  }
}

bool IcmpSocket::Send(const Request& request, std::span<const std::byte> requestData) {
  // A ping socket fills in identifier and checksum itself; a raw socket sends what we build,
  // and for ICMPv6 the kernel computes the checksum over its pseudo-header in any case.
  const std::uint16_t id = kind_ == IcmpSocketKind::Raw ? request.id : 0;
  const auto packet = family_ == AddressFamily::Ipv6
                          ? icmp6::BuildEchoRequest(id, request.seq, requestData)
                          : icmp::BuildEchoRequest(id, request.seq, requestData);
  const SocketAddress to = ToSocketAddress(request.destination);
  for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
    if (::sendto(fd_.get(), packet.data(), packet.size(), 0, to.get(), to.length) >= 0) {
      return true;
    }
    // An ICMP error that arrived after the last wait is still pending on the socket and fails
    // this send; clear it and try once more.
    DiscardPending();
  }
  return false;
}

std::optional<IcmpSocket::Answer> IcmpSocket::ReadQueued(const Request& request, Queue queue,
                                                         std::span<std::byte> buffer,
                                                         Clock::time_point deadline) {
  const bool errorQueue = queue == Queue::Errors;
  const bool ipv6 = family_ == AddressFamily::Ipv6;
  const FamilyCalls& calls = CallsOf(family_);
  // A flood of foreign packets may keep the queue full: the deadline still holds.
  while (Clock::now() < deadline) {
    sockaddr_storage name{};
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::array<std::byte, kControlBufferSize> control;
    msghdr msg{};
    msg.msg_name = &name;
    msg.msg_namelen = sizeof name;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT | (errorQueue ? MSG_ERRQUEUE : 0));
    if (n < 0) return std::nullopt;
    if (msg.msg_flags & MSG_TRUNC) continue;
    const auto bytes = buffer.first(static_cast<std::size_t>(n));
    // The sender of a message, or the destination of the request an error-queue entry is
    // about.
    const IpAddress named = FromSocketAddress(reinterpret_cast<const sockaddr*>(&name));

    std::optional<Answer> answer;
    if (kind_ == IcmpSocketKind::Raw) {
      // A raw ICMPv6 socket delivers the message without its IPv6 header.
      answer = ipv6 ? IfAnswers(icmp6::DecodeRawMessage(bytes, named.ipv6()), request)
                    : IfAnswers(icmp::DecodeRawDatagram(bytes), request);
    } else if (!errorQueue) {
      answer = ipv6 ? IfAnswers(icmp6::DecodePingReply(bytes, named.ipv6()), request)
                    : IfAnswers(icmp::DecodePingReply(bytes, named.ipv4()), request);
    } else {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != calls.level || c->cmsg_type != calls.receiveErrors) continue;
        const auto* ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        answer = FromErrorQueue(*ee, SO_EE_OFFENDER(ee), named, bytes, request);
      }
    }
    if (answer) return answer;
  }
  return std::nullopt;
}

std::uint32_t IcmpSocket::IcmpSendEcho(std::uint32_t destination,
                                       std::span<const std::byte> requestData,
                                       const HopOptions& options, EchoReply& reply,
                                       std::uint32_t replySize,
                                       std::chrono::milliseconds timeout) {
  IpAddress from;
  return SendEcho(IpAddress::Ipv4(destination), requestData, options, reply, replySize, timeout,
                  from);
}

std::uint32_t IcmpSocket::Icmp6SendEcho(const IpAddress& destination,
                                        std::span<const std::byte> requestData,
                                        const HopOptions& options, EchoReply& reply,
                                        std::uint32_t replySize,
                                        std::chrono::milliseconds timeout, IpAddress& from) {
  return SendEcho(destination, requestData, options, reply, replySize, timeout, from);
}

std::uint32_t IcmpSocket::SendEcho(const IpAddress& destination,
                                   std::span<const std::byte> requestData,
                                   const HopOptions& options, EchoReply& reply,
                                   std::uint32_t replySize, std::chrono::milliseconds timeout,
                                   IpAddress& from) {
  if (destination.family() != family_) return 0;
  if (!ApplyOptions(options)) return 0;
  DiscardPending();
  const Request request{destination, id_, ++seq_};

  const auto start = Clock::now();
  const auto deadline = start + timeout;
  if (!Send(request, requestData)) return 0;

  std::array<std::byte, kReceiveBufferSize> buffer;
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    pollfd p{fd_.get(), POLLIN, 0};
    const timespec remaining = ToTimespec(deadline - now);
    const int ready = ::ppoll(&p, 1, &remaining, nullptr);
    if (ready < 0 && errno != EINTR) return 0;
    if (ready <= 0) continue;

    std::optional<Answer> answer;
    if (p.revents & POLLERR) answer = ReadQueued(request, Queue::Errors, buffer, deadline);
    if (!answer && (p.revents & POLLIN)) {
      answer = ReadQueued(request, Queue::Data, buffer, deadline);
    }
    if (!answer) continue;

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    from = answer->from;
    reply.Address = answer->from.ipv4();
    reply.Status = static_cast<std::uint32_t>(StatusOf(answer->kind));
    reply.RoundTripTime = static_cast<std::int32_t>(elapsed.count());
    const std::size_t room =
        replySize > offsetof(EchoReply, Data) ? replySize - offsetof(EchoReply, Data) : 0;
    const std::size_t copied = std::min({answer->echoedData.size(), reply.Data.size(), room});
    std::copy_n(reinterpret_cast<const char*>(answer->echoedData.data()), copied,
                reply.Data.begin());
    return 1;
  }
  return 0;
}

}  // namespace platform
