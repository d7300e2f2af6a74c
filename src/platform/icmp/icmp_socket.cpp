#include "platform/icmp/icmp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/system/raw_capability.h"
#include "platform/address/socket_address.h"
#include "platform/icmp/receive_drops.h"
#include "platform/system/wait_readable.h"

namespace platform {

namespace {

// A send that fails on a passing condition (an ICMP error to an earlier request still pending
// on the socket, an interrupted call, a full send buffer) is tried once more, after waiting at
// most this long for room.
constexpr int kSendAttempts = 2;
constexpr std::chrono::milliseconds kSendRoomWait{100};
// Room asked for the queue of received messages: a few thousand small ones.
constexpr int kReceiveQueueBytes = 1 << 20;

std::uint16_t RandomIdentifier() {
  static std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint16_t>(generator());
}

// Errors after which the same send may well pass: an interrupted call, a full send buffer.
bool IsPassing(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
}

// A raw socket gets every ICMP message the host receives, and all the requests in flight may
// be answered at once: a queue the size of the default (about 256 messages) overflows while
// the loop is busy elsewhere, and every answer it drops would read as silence. The kernel
// grants at most its limit (net.core.rmem_max); a queue smaller than asked still works, and
// what was granted is read back so that the caller can say so.
ReceiveQueue SizeReceiveQueue(int fd) {
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveQueueBytes, sizeof kReceiveQueueBytes);
  int reported = 0;
  socklen_t length = sizeof reported;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &reported, &length) != 0) return {};
  // Linux reports twice what it granted: the other half is its room for bookkeeping.
  return {kReceiveQueueBytes, reported / 2};
}

// Requests go out as they are: the kernel's default path-MTU discovery would set Don't
// Fragment on every IPv4 one of them. And every answer carries the time the kernel received it,
// so that its round trip does not grow by however long the caller took to come and read it.
std::optional<SysError> PrepareSocket(int fd, const IcmpFamily& calls, ReceiveQueue& queue) {
  if (::setsockopt(fd, calls.level, calls.mtuDiscovery, &calls.fragment, sizeof calls.fragment) !=
      0) {
    return LastSysError(calls.setMtuDiscovery);
  }
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
    return LastSysError("setsockopt(SO_TIMESTAMPNS)");
  }
  queue = SizeReceiveQueue(fd);
  // Whatever the queue, it may still overflow: the kernel counts what it drops, and says so.
  if (!AskForDropCounts(fd)) return LastSysError("setsockopt(SO_RXQ_OVFL)");
  // The kernel would label each IPv6 request's flow as it sees fit, and routers that balance
  // load per flow hash the label: with it off every request carries label 0.
  const int off = 0;
  if (calls.domain == AF_INET6 &&
      ::setsockopt(fd, SOL_IPV6, IPV6_AUTOFLOWLABEL, &off, sizeof off) != 0) {
    return LastSysError("setsockopt(IPV6_AUTOFLOWLABEL)");
  }
  return std::nullopt;
}

std::optional<SysError> OpenPing(UniqueFd& fd, std::uint16_t& id, ReceiveQueue& queue,
                                 const IcmpFamily& calls) {
  fd.reset(::socket(calls.domain, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, calls.protocol));
  if (!fd) return LastSysError(calls.openPing);
  // Without IP_RECVERR (IPV6_RECVERR) a ping socket drops time-exceeded and unreachable
  // answers; with it they arrive on the error queue.
  const int on = 1;
  if (::setsockopt(fd.get(), calls.level, calls.receiveErrors, &on, sizeof on) != 0) {
    return LastSysError(calls.setReceiveErrors);
  }
  // With it the kernel says where an error's RFC 4884 extensions start, which the queued bytes
  // alone cannot tell. A kernel older than 5.9 refuses it: its errors then carry none.
  (void)::setsockopt(fd.get(), calls.level, calls.receiveErrorExtensions, &on, sizeof on);
  if (auto error = PrepareSocket(fd.get(), calls, queue)) return error;
  // The kernel writes the socket's local port into the echo identifier; bind now to learn it.
  SocketAddress any;
  any.storage.ss_family = static_cast<sa_family_t>(calls.domain);
  any.length = static_cast<socklen_t>(calls.socketAddressSize);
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

std::optional<SysError> OpenRaw(UniqueFd& fd, std::uint16_t& id, ReceiveQueue& queue,
                                const IcmpFamily& calls) {
  auto opened = OpenWithRawCapability(
      {calls.domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, calls.protocol, calls.openRaw});
  if (auto* error = std::get_if<SysError>(&opened)) return *error;
  fd = std::move(std::get<UniqueFd>(opened));
  if (!calls.installRawFilter(fd.get())) return LastSysError(calls.setFilter);
  if (auto error = PrepareSocket(fd.get(), calls, queue)) return error;
  id = RandomIdentifier();
  return std::nullopt;
}

}  // namespace

std::variant<IcmpSocket, SysError> IcmpSocket::Open(IcmpSocketKind kind, AddressFamily family) {
  const IcmpFamily& calls = IcmpFamilyOf(family);
  UniqueFd fd;
  std::uint16_t id = 0;
  ReceiveQueue queue;
  const auto error = kind == IcmpSocketKind::Ping ? OpenPing(fd, id, queue, calls)
                                                  : OpenRaw(fd, id, queue, calls);
  if (error) return *error;
  return IcmpSocket(std::move(fd), kind, calls, id, queue);
}

std::optional<SysError> IcmpSocket::ApplyOptions(const HopOptions& options) {
  if (options.Ttl != ttl_) {
    const int ttl = options.Ttl;
    if (::setsockopt(fd_.get(), calls_->level, calls_->hopLimit, &ttl, sizeof ttl) != 0) {
      return LastSysError(calls_->setHopLimit);
    }
    ttl_ = ttl;
  }
  if (options.Tos != tos_) {
    const int tos = options.Tos;
    if (::setsockopt(fd_.get(), calls_->level, calls_->trafficClass, &tos, sizeof tos) != 0) {
      return LastSysError(calls_->setTrafficClass);
    }
    tos_ = tos;
  }
  return std::nullopt;
}

void IcmpSocket::DiscardPending() {
  std::array<std::byte, 2048> buffer;
  while (::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0) {
  }
  if (kind_ != IcmpSocketKind::Ping) return;
  while (::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_ERRQUEUE) >= 0) {
  }
  setAside_.clear();
}

std::optional<SysError> IcmpSocket::Send(std::span<const std::byte> packet,
                                         const IpAddress& destination) {
  const SocketAddress to = ToSocketAddress(destination);
  for (int attempt = 1;; ++attempt) {
    if (::sendto(fd_.get(), packet.data(), packet.size(), 0, to.get(), to.length) >= 0) {
      return std::nullopt;
    }
    const SysError error = LastSysError("sendto");
    // An ICMP error that arrived after the last read is still pending on the socket and fails
    // this send with its own errno; it may answer a request still on its way.
    const bool wasPending = SetErrorsAside();
    if (attempt == kSendAttempts || !(wasPending || IsPassing(error.error))) return error;
    if (error.error != EINTR) {
      (void)WaitForEvents(fd_.get(), POLLOUT, Clock::now() + kSendRoomWait);
    }
  }
}

std::optional<std::uint16_t> IcmpSocket::SendRequest(const IpAddress& destination,
                                                     std::span<const std::byte> requestData,
                                                     const HopOptions& options) {
  *lastError_ = std::nullopt;
  requests_.ForgetExpired(Clock::now());
  // A handle of one family has no socket for the other.
  if (destination.family() != family_) {
    *lastError_ = SysError{"sendto", EAFNOSUPPORT};
    return std::nullopt;
  }
  if (auto error = ApplyOptions(options)) {
    *lastError_ = *error;
    return std::nullopt;
  }
  // Answers to requests nobody waits for any more only fill the queue.
  if (requests_.empty()) DiscardPending();
  const std::uint16_t seq = ++seq_;
  // Every request of the socket is one flow. A ping socket writes its own identifier, which is
  // id_, into each request; the flow is balanced for that one.
  const auto packet = flow_.Request(destination, id_, seq, requestData);
  const auto at = Clock::now();
  const auto wallAt = WallClock::now();
  if (auto error = Send(packet, destination)) {
    *lastError_ = *error;
    return std::nullopt;
  }
  requests_.Add(destination, packet, at, wallAt);
  return seq;
}

}  // namespace platform
