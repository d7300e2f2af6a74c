// Receiving: what comes back on an ICMP socket, read without blocking, checked and decoded, and
// handed over when the book of requests takes it for one of this socket's requests.

#include <time.h>  // before errqueue.h, which uses timespec
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/address/socket_address.h"
#include "platform/icmp/arrival_time.h"
#include "platform/icmp/icmp_socket.h"
#include "platform/icmp/ping_error.h"
#include "platform/icmp/receive_drops.h"

namespace platform {

namespace {

// Big enough for any answer to our requests (at most 128 bytes of payload) with headers and
// quotes; anything longer is not an answer of ours and arrives truncated, then is dropped.
constexpr std::size_t kReceiveBufferSize = 2048;
constexpr std::size_t kControlBufferSize = 512;
// At most this many messages are read in one go, so that a flood of foreign packets cannot
// hold the loop; the descriptor stays readable for the rest.
constexpr int kReadsPerCall = 64;
// Named in place of a system call when this host itself answered a request with an
// unreachable notice: the kernel reports that only after the send, once it has given up on
// passing the request on.
constexpr const char* kRefusedByThisHost = "send (unreachable notice from this host)";

struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// Whether `address` is one of this host's own addresses.
bool IsThisHost(const IpAddress& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  const std::unique_ptr<ifaddrs, IfAddrsDeleter> owner(list);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const auto family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    if (SameHost(FromSocketAddress(entry->ifa_addr), address)) return true;
  }
  return false;
}

// The data of a control message when it is at least `size` bytes long.
const unsigned char* DataOf(const cmsghdr* c, std::size_t size) {
  return c->cmsg_len >= CMSG_LEN(size) ? CMSG_DATA(c) : nullptr;
}

// The error-queue entry of a ping socket's message, decoded; `target` is the destination of
// the request it is about.
std::optional<EchoAnswer> FromErrorQueue(msghdr& msg, const IcmpFamily& calls,
                                            const IpAddress& target,
                                            std::span<const std::byte> quoted) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != calls.level || c->cmsg_type != calls.receiveErrors) continue;
    // The entry, then the address of the node that raised it.
    const unsigned char* data = DataOf(c, sizeof(sock_extended_err) + calls.socketAddressSize);
    if (data == nullptr) return std::nullopt;
    sock_extended_err ee{};
    std::memcpy(&ee, data, sizeof ee);
    sockaddr_storage offender{};
    std::memcpy(&offender, data + sizeof ee, calls.socketAddressSize);
    const auto* name = reinterpret_cast<const sockaddr*>(&offender);
    if (name->sa_family != calls.domain) return std::nullopt;
    // The offset of an RFC 4884 extension sits in the first two bytes of ee_data, which newer
    // headers name ee_rfc4884.len; read so also where the headers predate that name. 0 when
    // there is none.
    std::uint16_t extensionAt = 0;
    std::memcpy(&extensionAt, data + offsetof(sock_extended_err, ee_data), sizeof extensionAt);
    return DecodePingError({ee.ee_origin, ee.ee_type, ee.ee_code, FromSocketAddress(name), target,
                            quoted, extensionAt},
                           calls);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::optional<EchoAnswer>> IcmpSocket::ReadOne(
    Queue queue, std::span<std::byte> buffer) {
  const bool errorQueue = queue == Queue::Errors;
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
  CountDrops(DropCountOf(msg), overflowing_);
  if ((msg.msg_flags & MSG_TRUNC) != 0) return std::optional<EchoAnswer>();
  const auto bytes = std::span<const std::byte>(buffer.first(static_cast<std::size_t>(n)));
  // The sender of a message, or the destination of the request an error-queue entry is about.
  const IpAddress named = FromSocketAddress(reinterpret_cast<const sockaddr*>(&name));

  std::optional<EchoAnswer> decoded;
  if (kind_ == IcmpSocketKind::Raw) {
    decoded = calls_->decodeRaw(bytes, named);
  } else if (!errorQueue) {
    decoded = calls_->decodePingReply(bytes, named);
  } else {
    decoded = FromErrorQueue(msg, *calls_, named, bytes);
  }
  if (decoded) decoded->arrived = ArrivalOf(msg);
  return std::optional<std::optional<EchoAnswer>>(decoded);
}

void IcmpSocket::CountDrops(std::optional<std::uint32_t> told, bool overflowing) {
  if (!told || *told <= toldDrops_) return;
  if (overflowing) dropped_ += *told - toldDrops_;
  toldDrops_ = *told;
}

void IcmpSocket::Consider(const EchoAnswer& answer, std::chrono::milliseconds timeout,
                          const std::function<void(const EchoAnswer&)>& answered) {
  const auto sequence = requests_.Find(answer);
  if (!sequence) return;
  // An unreachable notice from this host itself means the request never left. The kernel sends
  // it only once it gives up on the next hop's address, which may be after the request's wait.
  if (answer.status() == IpStatus::DestUnreachable && IsThisHost(answer.from)) {
    requests_.Forget(*sequence);
    *lastError_ = SysError{kRefusedByThisHost, calls_->unreachableErrno(answer.code)};
    return;
  }
  if (const auto taken = requests_.Take(answer, timeout, Clock::now())) answered(*taken);
}

void IcmpSocket::ReadAnswers(std::chrono::milliseconds timeout,
                             const std::function<void(const EchoAnswer&)>& answered) {
  for (const EchoAnswer& answer : std::exchange(setAside_, {})) {
    Consider(answer, timeout, answered);
  }
  // Drops counted while the queue was not full were of datagrams the kernel refused for what
  // they were (a wrong checksum): they answered nothing of ours.
  const auto before = ReadQueueNow(fd_.get());
  overflowing_ = before && before->full();
  CountDrops(before ? std::optional(before->drops) : std::nullopt, overflowing_);
  std::array<std::byte, kReceiveBufferSize> buffer;
  // Errors first: an error queue that is not read keeps the descriptor readable for ever.
  for (const Queue queue : {Queue::Errors, Queue::Data}) {
    if (queue == Queue::Errors && kind_ != IcmpSocketKind::Ping) continue;
    for (int i = 0; i < kReadsPerCall; ++i) {
      const auto read = ReadOne(queue, buffer);
      if (!read) break;
      if (*read) Consider(**read, timeout, answered);
    }
  }
  // The messages read tell only the drops before each was queued; the last drops are told by
  // no message when nothing came after them.
  const auto after = ReadQueueNow(fd_.get());
  CountDrops(after ? std::optional(after->drops) : std::nullopt, overflowing_);
  requests_.ForgetExpired(Clock::now());
}

bool IcmpSocket::SetErrorsAside() {
  if (kind_ != IcmpSocketKind::Ping) return false;
  std::array<std::byte, kReceiveBufferSize> buffer;
  bool any = false;
  for (int i = 0; i < kReadsPerCall; ++i) {
    const auto read = ReadOne(Queue::Errors, buffer);
    if (!read) break;
    any = true;
    // Error notices carry no echoed data that would point into the buffer.
    if (*read) setAside_.push_back(**read);
  }
  return any;
}

}  // namespace platform
