#include "platform/icmp_socket.h"

#include <arpa/inet.h>
#include <time.h>  // before errqueue.h, which uses timespec
#include <linux/errqueue.h>
#include <linux/icmp.h>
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

#include "platform/raw_capability.h"

namespace platform {

static_assert(icmp::kErrorOriginIcmp == SO_EE_ORIGIN_ICMP);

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

sockaddr_in Ipv4(std::uint32_t address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  return sa;
}

// A raw ICMP socket sees every ICMP packet of the host, even our own outgoing requests on
// loopback. Let the kernel pass only the kinds that can answer an echo request.
bool InstallRawFilter(int fd) {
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

// Whether `address` is one of this host's own IPv4 addresses.
bool IsThisHost(std::uint32_t address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  const std::unique_ptr<ifaddrs, IfAddrsDeleter> owner(list);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address) {
      return true;
    }
  }
  return false;
}

// An unreachable notice about one of our requests, of this probe or an earlier one, that this
// host sent itself: the request never left (its next hop did not answer address resolution,
// or a local rule rejected it). It reaches us some time after the send, so it may concern a
// request whose wait has ended.
bool RefusedByThisHost(const icmp::Answer& answer, const icmp::ProbeKey& key) {
  return answer.kind == icmp::AnswerKind::Unreachable && answer.id == key.id &&
         answer.target == key.destination && IsThisHost(answer.from);
}

// Errors after which the same send may well pass: an interrupted call, a full send buffer.
bool IsPassing(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
}

// Requests go out as they are: the kernel's default path-MTU discovery would set Don't
// Fragment on every one of them. And every answer carries the time the kernel received it, so
// that its round trip does not grow by however long the caller took to come and read it.
std::optional<SysError> PrepareSocket(int fd) {
  const int dont = IP_PMTUDISC_DONT;
  if (::setsockopt(fd, SOL_IP, IP_MTU_DISCOVER, &dont, sizeof dont) != 0) {
    return LastSysError("setsockopt(IP_MTU_DISCOVER)");
  }
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
    return LastSysError("setsockopt(SO_TIMESTAMPNS)");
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

std::optional<SysError> OpenPing(UniqueFd& fd, std::uint16_t& id) {
  fd.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP));
  if (!fd) return LastSysError("socket(SOCK_DGRAM, IPPROTO_ICMP)");
  // Without IP_RECVERR a ping socket drops time-exceeded and unreachable answers; with it
  // they arrive on the error queue.
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_IP, IP_RECVERR, &on, sizeof on) != 0) {
    return LastSysError("setsockopt(IP_RECVERR)");
  }
  if (auto error = PrepareSocket(fd.get())) return error;
  // The kernel writes the socket's local port into the echo identifier; bind now to learn it.
  sockaddr_in any = Ipv4(INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return LastSysError("bind");
  }
  socklen_t length = sizeof any;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&any), &length) != 0) {
    return LastSysError("getsockname");
  }
  id = ntohs(any.sin_port);
  return std::nullopt;
}

std::optional<SysError> OpenRaw(UniqueFd& fd, std::uint16_t& id) {
  auto opened = OpenWithRawCapability({AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                       IPPROTO_ICMP, "socket(SOCK_RAW, IPPROTO_ICMP)"});
  if (auto* error = std::get_if<SysError>(&opened)) return *error;
  fd = std::move(std::get<UniqueFd>(opened));
  if (!InstallRawFilter(fd.get())) return LastSysError("setsockopt(ICMP_FILTER)");
  if (auto error = PrepareSocket(fd.get())) return error;
  id = RandomIdentifier();
  return std::nullopt;
}

}  // namespace

std::variant<IcmpSocket, SysError> IcmpSocket::Open(IcmpSocketKind kind) {
  UniqueFd fd;
  std::uint16_t id = 0;
  const auto error = kind == IcmpSocketKind::Ping ? OpenPing(fd, id) : OpenRaw(fd, id);
  if (error) return *error;
  return IcmpSocket(std::move(fd), kind, id);
}

std::optional<SysError> IcmpSocket::ApplyOptions(const HopOptions& options) {
  if (options.Ttl != ttl_) {
    const int ttl = options.Ttl;
    if (::setsockopt(fd_.get(), SOL_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
      return LastSysError("setsockopt(IP_TTL)");
    }
    ttl_ = ttl;
  }
  if (options.Tos != tos_) {
    const int tos = options.Tos;
    if (::setsockopt(fd_.get(), SOL_IP, IP_TOS, &tos, sizeof tos) != 0) {
      return LastSysError("setsockopt(IP_TOS)");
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

std::optional<SysError> IcmpSocket::Send(const icmp::ProbeKey& key,
                                         std::span<const std::byte> requestData,
                                         Clock::time_point deadline,
                                         WallClock::time_point& sentAt) {
  // A ping socket fills in identifier and checksum itself; a raw socket sends what we build.
  const auto packet =
      icmp::BuildEchoRequest(kind_ == IcmpSocketKind::Raw ? key.id : 0, key.seq, requestData);
  const sockaddr_in to = Ipv4(key.destination);
  for (int attempt = 1;; ++attempt) {
    sentAt = WallClock::now();
    if (::sendto(fd_.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) >= 0) {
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

std::optional<IcmpSocket::Received> IcmpSocket::ReadQueued(const icmp::ProbeKey& key,
                                                           Queue queue,
                                                           std::span<std::byte> buffer,
                                                           Clock::time_point deadline) {
  const bool errorQueue = queue == Queue::Errors;
  // A flood of foreign packets may keep the queue full: the deadline still holds, but what
  // was queued first is always looked at.
  for (bool first = true; first || Clock::now() < deadline; first = false) {
    sockaddr_in name{};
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

    std::optional<icmp::Answer> answer;
    if (kind_ == IcmpSocketKind::Raw) {
      answer = icmp::DecodeRawDatagram(bytes);
    } else if (!errorQueue) {
      answer = icmp::DecodePingReply(bytes, name.sin_addr.s_addr);
    } else {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
        const auto* ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(ee));
        if (offender->sin_family != AF_INET) continue;
        answer = icmp::DecodePingError({ee->ee_origin, ee->ee_type, ee->ee_code,
                                        offender->sin_addr.s_addr, name.sin_addr.s_addr, bytes});
      }
    }
    if (answer && (icmp::Matches(*answer, key) || RefusedByThisHost(*answer, key))) {
      return Received{*answer, ArrivalOf(msg)};
    }
  }
  return std::nullopt;
}

std::uint32_t IcmpSocket::IcmpSendEcho(std::uint32_t destination,
                                       std::span<const std::byte> requestData,
                                       const HopOptions& options, EchoReply& reply,
                                       std::uint32_t replySize,
                                       std::chrono::milliseconds timeout,
                                       const WaitReadable& wait) {
  *lastError_ = std::nullopt;
  if (auto error = ApplyOptions(options)) return Failed(*error);
  DiscardPending();
  const icmp::ProbeKey key{id_, ++seq_, destination};

  const auto start = Clock::now();
  const auto deadline = start + timeout;
  WallClock::time_point sentAt;
  if (auto error = Send(key, requestData, deadline, sentAt)) return Failed(*error);

  std::array<std::byte, kReceiveBufferSize> buffer;
  for (;;) {
    const bool ready = wait(fd_.get(), deadline);
    // What is queued is read also when the wait ended late, after an event handler that ran
    // long: an answer counts by when it arrived.
    const auto readUntil = std::max(deadline, Clock::now() + kLateReadAllowance);
    const short events = PendingEvents(fd_.get());
    std::optional<Received> received;
    if (events & POLLERR) received = ReadQueued(key, Queue::Errors, buffer, readUntil);
    if (!received && (events & POLLIN)) {
      received = ReadQueued(key, Queue::Data, buffer, readUntil);
    }
    const auto took = received && received->arrived
                          ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                *received->arrived - sentAt)
                          : std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() -
                                                                                 start);
    if (received && took <= timeout) {
      const icmp::Answer& answer = received->answer;
      if (RefusedByThisHost(answer, key)) {
        return Failed(SysError{kRefusedByThisHost, icmp::UnreachableErrno(answer.code)});
      }
      reply.Address = answer.from;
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
