#include "platform/icmp_socket.h"

#include <arpa/inet.h>
#include <time.h>  // before errqueue.h, which uses timespec
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <ifaddrs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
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
// How long past its deadline a wait that ended late may still read what is queued.
constexpr std::chrono::milliseconds kLateReadAllowance{50};
// A send that fails on a passing condition (an ICMP error to an earlier request still pending
// on the socket, an interrupted call, a full send buffer) is tried once more.
constexpr int kSendAttempts = 2;
// Named in place of a system call when this host itself answered a request with an
// unreachable notice: the kernel reports that only after the send, once it has given up on
// passing the request on.
constexpr const char* kRefusedByThisHost = "send (unreachable notice from this host)";

// The calls and options of one family.
struct FamilyCalls {
  int domain;
  int protocol;
  int level;          // of the options below
  int hopLimit;       // IP_TTL, IPV6_UNICAST_HOPS
  int trafficClass;   // IP_TOS, IPV6_TCLASS
  int receiveErrors;  // IP_RECVERR, IPV6_RECVERR
  int mtuDiscovery;   // IP_MTU_DISCOVER, IPV6_MTU_DISCOVER
  int fragment;       // IP_PMTUDISC_DONT, IPV6_PMTUDISC_DONT
  const char* openPing;
  const char* openRaw;
  const char* setHopLimit;
  const char* setTrafficClass;
  const char* setReceiveErrors;
  const char* setMtuDiscovery;
  const char* setFilter;
};

constexpr FamilyCalls kIpv4Calls{AF_INET,
                                 IPPROTO_ICMP,
                                 SOL_IP,
                                 IP_TTL,
                                 IP_TOS,
                                 IP_RECVERR,
                                 IP_MTU_DISCOVER,
                                 IP_PMTUDISC_DONT,
                                 "socket(SOCK_DGRAM, IPPROTO_ICMP)",
                                 "socket(SOCK_RAW, IPPROTO_ICMP)",
                                 "setsockopt(IP_TTL)",
                                 "setsockopt(IP_TOS)",
                                 "setsockopt(IP_RECVERR)",
                                 "setsockopt(IP_MTU_DISCOVER)",
                                 "setsockopt(ICMP_FILTER)"};
constexpr FamilyCalls kIpv6Calls{AF_INET6,
                                 IPPROTO_ICMPV6,
                                 SOL_IPV6,
                                 IPV6_UNICAST_HOPS,
                                 IPV6_TCLASS,
                                 IPV6_RECVERR,
                                 IPV6_MTU_DISCOVER,
                                 IPV6_PMTUDISC_DONT,
                                 "socket(SOCK_DGRAM, IPPROTO_ICMPV6)",
                                 "socket(SOCK_RAW, IPPROTO_ICMPV6)",
                                 "setsockopt(IPV6_UNICAST_HOPS)",
                                 "setsockopt(IPV6_TCLASS)",
                                 "setsockopt(IPV6_RECVERR)",
                                 "setsockopt(IPV6_MTU_DISCOVER)",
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

struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// Whether `address` is one of this host's own addresses.
bool IsThisHost(const IpAddress& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  const std::unique_ptr<ifaddrs, IfAddrsDeleter> owner(list);
  const int family = address.IsIpv6() ? AF_INET6 : AF_INET;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) continue;
    const IpAddress own = FromSocketAddress(entry->ifa_addr);
    if (address.IsIpv6() ? own.ipv6() == address.ipv6() : own.ipv4() == address.ipv4()) {
      return true;
    }
  }
  return false;
}

IpAddress AddressOf(std::uint32_t ipv4) { return IpAddress::Ipv4(ipv4); }
IpAddress AddressOf(const icmp6::Address& ipv6) { return IpAddress::Ipv6(ipv6); }

icmp::ProbeKey KeyOf(const IcmpSocket::Request& request, const icmp::Answer&) {
  return {request.id, request.seq, request.destination.ipv4()};
}
icmp6::ProbeKey KeyOf(const IcmpSocket::Request& request, const icmp6::Answer&) {
  return {request.id, request.seq, request.destination.ipv6()};
}

using Answer = IcmpSocket::Answer;
using Request = IcmpSocket::Request;

// The decoded message (icmp::Answer or icmp6::Answer) as an answer about `request`: its own
// answer, or an unreachable notice about one of our requests, of this probe or an earlier one,
// that this host sent itself. Such a request never left (its next hop did not answer address
// resolution, or a local rule rejected it); the notice reaches us some time after the send,
// so it may concern a request whose wait has ended.
template <typename Decoded>
std::optional<Answer> AnswerAbout(const std::optional<Decoded>& decoded, const Request& request) {
  if (!decoded) return std::nullopt;
  const auto key = KeyOf(request, *decoded);
  const IpAddress from = AddressOf(decoded->from);
  const bool refusedHere = decoded->kind == icmp::AnswerKind::Unreachable &&
                           decoded->id == key.id && decoded->target == key.destination &&
                           IsThisHost(from);
  if (!Matches(*decoded, key) && !refusedHere) return std::nullopt;
  return Answer{decoded->kind, from, decoded->echoedData, decoded->code};
}

// The answer about `request` that one error-queue entry of a ping socket carries, if any.
std::optional<Answer> FromErrorQueue(const sock_extended_err& ee, const sockaddr* offender,
                                     const IpAddress& target, std::span<const std::byte> quoted,
                                     const Request& request) {
  const IpAddress node = FromSocketAddress(offender);
  if (request.destination.IsIpv6()) {
    if (offender->sa_family != AF_INET6) return std::nullopt;
    return AnswerAbout(icmp6::DecodePingError({ee.ee_origin, ee.ee_type, ee.ee_code,
                                               node.ipv6(), target.ipv6(), quoted}),
                       request);
  }
  if (offender->sa_family != AF_INET) return std::nullopt;
  return AnswerAbout(icmp::DecodePingError({ee.ee_origin, ee.ee_type, ee.ee_code, node.ipv4(),
                                            target.ipv4(), quoted}),
                     request);
}

// The errno that this host's unreachable notice of `code` stands for.
int UnreachableErrno(AddressFamily family, std::uint8_t code) {
  return family == AddressFamily::Ipv6 ? icmp6::UnreachableErrno(code)
                                       : icmp::UnreachableErrno(code);
}

// Errors after which the same send may well pass: an interrupted call, a full send buffer.
bool IsPassing(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
}

// Requests go out as they are: the kernel's default path-MTU discovery would set Don't
// Fragment on every IPv4 one of them. And every answer carries the time the kernel received it,
// so that its round trip does not grow by however long the caller took to come and read it.
std::optional<SysError> PrepareSocket(int fd, const FamilyCalls& calls) {
  if (::setsockopt(fd, calls.level, calls.mtuDiscovery, &calls.fragment, sizeof calls.fragment) !=
      0) {
    return LastSysError(calls.setMtuDiscovery);
  }
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
    return LastSysError("setsockopt(SO_TIMESTAMPNS)");
  }
  // Load balancers hash the IPv6 flow label. The kernel's automatic one is a hash of its own;
  // with it off every request carries label 0.
  const int off = 0;
  if (calls.domain == AF_INET6 &&
      ::setsockopt(fd, SOL_IPV6, IPV6_AUTOFLOWLABEL, &off, sizeof off) != 0) {
    return LastSysError("setsockopt(IPV6_AUTOFLOWLABEL)");
  }
  return std::nullopt;
}

// The kernel's receive time of a message, from its control data; error-queue entries carry
// it too.
std::optional<std::chrono::system_clock::time_point> ArrivalOf(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<
        std::chrono::system_clock::duration>(std::chrono::seconds(stamp.tv_sec) +
                                             std::chrono::nanoseconds(stamp.tv_nsec)));
  }
  return std::nullopt;
}

// What is waiting on the socket now, without waiting.
short PendingEvents(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 ? p.revents : 0;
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
  if (auto error = PrepareSocket(fd.get(), calls)) return error;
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
  if (auto error = PrepareSocket(fd.get(), calls)) return error;
  id = RandomIdentifier();
  return std::nullopt;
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

std::optional<SysError> IcmpSocket::ApplyOptions(const HopOptions& options) {
  const FamilyCalls& calls = CallsOf(family_);
  if (options.Ttl != ttl_) {
    const int ttl = options.Ttl;
    if (::setsockopt(fd_.get(), calls.level, calls.hopLimit, &ttl, sizeof ttl) != 0) {
      return LastSysError(calls.setHopLimit);
    }
    ttl_ = ttl;
  }
  if (options.Tos != tos_) {
    const int tos = options.Tos;
    if (::setsockopt(fd_.get(), calls.level, calls.trafficClass, &tos, sizeof tos) != 0) {
      return LastSysError(calls.setTrafficClass);
    }
    tos_ = tos;
  }
  return std::nullopt;
}

bool IcmpSocket::DiscardPending() {
  std::array<std::byte, kReceiveBufferSize> buffer;
  while (::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0) {
  }
  if (kind_ != IcmpSocketKind::Ping) return false;
  // Reading the error queue also clears the pending socket error that would fail the next send.
  bool errors = false;
  while (::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_ERRQUEUE) >= 0) {
    errors = true;
  }
  return errors;
}

void IcmpSocket::WaitWritable(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return;
  pollfd p{fd_.get(), POLLOUT, 0};
  const timespec remaining = ToTimespec(deadline - now);
  (void)::ppoll(&p, 1, &remaining, nullptr);
}

std::optional<SysError> IcmpSocket::Send(const Request& request,
                                         std::span<const std::byte> requestData,
                                         Clock::time_point deadline,
                                         WallClock::time_point& sentAt) {
  // A ping socket writes its own identifier (request.id) and the checksum, a raw ICMPv6 socket
  // the checksum; each computes the one the flow balanced for.
  const auto packet = flow_.Request(request.destination, request.id, request.seq, requestData);
  const SocketAddress to = ToSocketAddress(request.destination);
  for (int attempt = 1;; ++attempt) {
    sentAt = WallClock::now();
    if (::sendto(fd_.get(), packet.data(), packet.size(), 0, to.get(), to.length) >= 0) {
      return std::nullopt;
    }
    const SysError error = LastSysError("sendto");
    // An ICMP error that arrived after the last wait is still pending on the socket and fails
    // this send with its own errno; reading it clears it.
    const bool wasPending = DiscardPending();
    if (attempt == kSendAttempts || !(wasPending || IsPassing(error.error))) return error;
    if (error.error != EINTR) WaitWritable(deadline);
  }
}

std::optional<IcmpSocket::Received> IcmpSocket::ReadQueued(const Request& request, Queue queue,
                                                           std::span<std::byte> buffer,
                                                           Clock::time_point deadline) {
  const bool errorQueue = queue == Queue::Errors;
  const bool ipv6 = family_ == AddressFamily::Ipv6;
  const FamilyCalls& calls = CallsOf(family_);
  // A flood of foreign packets may keep the queue full: the deadline still holds, but what was
  // queued first is always looked at.
  for (bool first = true; first || Clock::now() < deadline; first = false) {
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
      answer = ipv6 ? AnswerAbout(icmp6::DecodeRawMessage(bytes, named.ipv6()), request)
                    : AnswerAbout(icmp::DecodeRawDatagram(bytes), request);
    } else if (!errorQueue) {
      answer = ipv6 ? AnswerAbout(icmp6::DecodePingReply(bytes, named.ipv6()), request)
                    : AnswerAbout(icmp::DecodePingReply(bytes, named.ipv4()), request);
    } else {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != calls.level || c->cmsg_type != calls.receiveErrors) continue;
        const auto* ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        answer = FromErrorQueue(*ee, SO_EE_OFFENDER(ee), named, bytes, request);
      }
    }
    if (answer) return Received{*answer, ArrivalOf(msg)};
  }
  return std::nullopt;
}

std::uint32_t IcmpSocket::IcmpSendEcho(std::uint32_t destination,
                                       std::span<const std::byte> requestData,
                                       const HopOptions& options, EchoReply& reply,
                                       std::uint32_t replySize,
                                       std::chrono::milliseconds timeout,
                                       const WaitReadable& wait) {
  IpAddress from;
  return SendEcho(IpAddress::Ipv4(destination), requestData, options, reply, replySize, timeout,
                  wait, from);
}

std::uint32_t IcmpSocket::Icmp6SendEcho(const IpAddress& destination,
                                        std::span<const std::byte> requestData,
                                        const HopOptions& options, EchoReply& reply,
                                        std::uint32_t replySize,
                                        std::chrono::milliseconds timeout,
                                        const WaitReadable& wait, IpAddress& from) {
  return SendEcho(destination, requestData, options, reply, replySize, timeout, wait, from);
}

std::uint32_t IcmpSocket::SendEcho(const IpAddress& destination,
                                   std::span<const std::byte> requestData,
                                   const HopOptions& options, EchoReply& reply,
                                   std::uint32_t replySize, std::chrono::milliseconds timeout,
                                   const WaitReadable& wait, IpAddress& from) {
  *lastError_ = std::nullopt;
  // A handle of one family has no socket for the other.
  if (destination.family() != family_) return Failed(SysError{"sendto", EAFNOSUPPORT});
  if (auto error = ApplyOptions(options)) return Failed(*error);
  DiscardPending();
  const Request request{destination, id_, ++seq_};

  const auto start = Clock::now();
  const auto deadline = start + timeout;
  WallClock::time_point sentAt;
  if (auto error = Send(request, requestData, deadline, sentAt)) return Failed(*error);

  std::array<std::byte, kReceiveBufferSize> buffer;
  for (;;) {
    const bool ready = wait(fd_.get(), deadline);
    // What is queued is read also when the wait ended late, after an event handler that ran
    // long: an answer counts by when it arrived.
    const auto readUntil = std::max(deadline, Clock::now() + kLateReadAllowance);
    const short events = PendingEvents(fd_.get());
    std::optional<Received> received;
    if (events & POLLERR) received = ReadQueued(request, Queue::Errors, buffer, readUntil);
    if (!received && (events & POLLIN)) {
      received = ReadQueued(request, Queue::Data, buffer, readUntil);
    }
    const auto took = received && received->arrived
                          ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                *received->arrived - sentAt)
                          : std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() -
                                                                                 start);
    if (received && took <= timeout) {
      const Answer& answer = received->answer;
      // Answers are taken for this request only; an unreachable notice from this host itself
      // means the request never left.
      if (answer.kind == icmp::AnswerKind::Unreachable && IsThisHost(answer.from)) {
        return Failed(SysError{kRefusedByThisHost, UnreachableErrno(family_, answer.code)});
      }
      from = answer.from;
      reply.Address = answer.from.ipv4();
      reply.Status = static_cast<std::uint32_t>(StatusOf(answer.kind));
      // The wall clock may have been set back in between.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took);
      reply.RoundTripTime = static_cast<std::int32_t>(std::max<std::int64_t>(ms.count(), 0));
      const std::size_t room =
          replySize > offsetof(EchoReply, Data) ? replySize - offsetof(EchoReply, Data) : 0;
      const std::size_t copied = std::min({answer.echoedData.size(), reply.Data.size(), room});
      std::copy_n(reinterpret_cast<const char*>(answer.echoedData.data()), copied,
                  reply.Data.begin());
      return 1;
    }
    if (!ready || Clock::now() >= deadline) return 0;
  }
}

std::uint32_t IcmpSocket::Failed(const SysError& error) {
  *lastError_ = error;
  return 0;
}

}  // namespace platform
