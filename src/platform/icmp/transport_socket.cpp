/*
 * Sends TCP SYN or UDP probes through raw sockets and matches the answers that come back. Open
 * makes a raw ICMP socket that reads router errors and a raw socket of the probe protocol that
 * sends. For TCP the probe socket also reads, and every reading socket goes into one epoll set.
 * The first SendRequest binds to the route's source address and holds a source port. Each send
 * books its key (from KeyOf) with its send times, and ReadAnswers decodes queued messages and lets
 * Take match them against that book. Entries older than kForgetAfter are dropped on the next send.
 */
#include "platform/icmp/transport_socket.h"

#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/address/socket_address.h"
#include "platform/icmp/arrival_time.h"
#include "platform/icmp/round_trip.h"
#include "platform/icmp/transport_probe.h"
#include "platform/system/raw_capability.h"
#include "platform/system/wait_readable.h"

namespace platform {

namespace {

// As for echo requests: a probe is forgotten this long after it was sent.
constexpr std::chrono::seconds kForgetAfter{30};
constexpr std::size_t kReceiveBufferSize = 2048;
constexpr std::size_t kControlBufferSize = 512;
// Caps the reads per socket in one ReadAnswers call; whatever is left stays queued, so the
// level-triggered epoll set still reports it readable.
constexpr int kReadsPerCall = 64;
// The kernel may grant less than this, and PrepareReading ignores a refusal.
constexpr int kReceiveQueueBytes = 1 << 20;
// How long a send that failed on a passing error waits for room before its one retry.
constexpr std::chrono::milliseconds kSendRoomWait{100};
// Any port will do: connecting a UDP socket only looks the route up and sends nothing.
constexpr std::uint16_t kAnyPort = 9;
// UDP keys run over the checksums other than 0x0000 and 0xFFFF.
constexpr std::uint32_t kUdpKeys = 0xfffe;

// One generator, seeded once, serves every handle; its value offsets all keys of the handle it is
// drawn for.
std::uint32_t RandomBase() {
  static std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint32_t>(generator());
}

int ProtocolNumber(ProbeProtocol protocol) {
  return protocol == ProbeProtocol::Udp ? IPPROTO_UDP : IPPROTO_TCP;
}

// Only names the call in a SysError; the socket itself is opened with ProtocolNumber.
const char* OpenProbesCall(ProbeProtocol protocol, AddressFamily family) {
  if (family == AddressFamily::Ipv6) {
    return protocol == ProbeProtocol::Udp ? "socket(AF_INET6, SOCK_RAW, IPPROTO_UDP)"
                                          : "socket(AF_INET6, SOCK_RAW, IPPROTO_TCP)";
  }
  return protocol == ProbeProtocol::Udp ? "socket(AF_INET, SOCK_RAW, IPPROTO_UDP)"
                                        : "socket(AF_INET, SOCK_RAW, IPPROTO_TCP)";
}

// A raw UDP socket would queue every UDP datagram of the host, and its UDP probes are answered
// on the ICMP socket: a filter that keeps nothing leaves it for sending alone.
bool KeepNothing(int fd) {
  // A single instruction that returns 0 bytes to keep, so the kernel discards every packet before
  // it is queued.
  sock_filter dropAll{BPF_RET | BPF_K, 0, 0, 0};
  const sock_fprog program{1, &dropAll};
  return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// The timestamps are what ArrivalOf reads. Only their failure is an error.
std::optional<SysError> PrepareReading(int fd) {
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
    return LastSysError("setsockopt(SO_TIMESTAMPNS)");
  }
  // Every answer of a window of TTLs may come at once; a short queue would read as silence.
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveQueueBytes, sizeof kReceiveQueueBytes);
  return std::nullopt;
}

std::optional<SysError> PrepareSending(int fd, const IcmpFamily& calls) {
  // Probes go out as they are, without Don't Fragment, as echo requests do.
  if (::setsockopt(fd, calls.level, calls.mtuDiscovery, &calls.fragment, sizeof calls.fragment) !=
      0) {
    return LastSysError(calls.setMtuDiscovery);
  }
  const int off = 0;
  if (calls.domain == AF_INET6 &&
      ::setsockopt(fd, SOL_IPV6, IPV6_AUTOFLOWLABEL, &off, sizeof off) != 0) {
    return LastSysError("setsockopt(IPV6_AUTOFLOWLABEL)");
  }
  return std::nullopt;
}

// Level-triggered, since no EPOLLET is set. ReadAnswers reads each socket whatever fd the event
// names.
std::optional<SysError> Watch(int events, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (::epoll_ctl(events, EPOLL_CTL_ADD, fd, &event) != 0) return LastSysError("epoll_ctl");
  return std::nullopt;
}

// The address that `fd` is bound or connected to on this side.
std::optional<IpAddress> LocalAddress(int fd, std::uint16_t* port = nullptr) {
  sockaddr_storage name{};
  socklen_t length = sizeof name;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length) != 0) return std::nullopt;
  if (port != nullptr) {
    // The port sits at the same place in both families' socket addresses.
    sockaddr_in bound{};
    std::memcpy(&bound, &name, sizeof bound);
    *port = ntohs(bound.sin_port);
  }
  return FromSocketAddress(reinterpret_cast<const sockaddr*>(&name));
}

}  // namespace

// Each UniqueFd closes its socket on an early return, so a failure at any step leaks nothing. The
// UDP probe socket is neither watched nor given timestamps, since its filter keeps nothing. The
// TCP one reads the destination's SYN-ACK or reset.
std::variant<std::unique_ptr<TransportSocket>, SysError> TransportSocket::Open(
    ProbeProtocol protocol, AddressFamily family, std::uint16_t port) {
  const IcmpFamily& calls = IcmpFamilyOf(family);
  auto errors = OpenWithRawCapability(
      {calls.domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, calls.protocol, calls.openRaw});
  if (auto* error = std::get_if<SysError>(&errors)) return *error;
  auto probes = OpenWithRawCapability({calls.domain, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                       ProtocolNumber(protocol), OpenProbesCall(protocol, family)});
  if (auto* error = std::get_if<SysError>(&probes)) return *error;
  UniqueFd errorsFd = std::move(std::get<UniqueFd>(errors));
  UniqueFd probesFd = std::move(std::get<UniqueFd>(probes));
  if (!calls.installRawFilter(errorsFd.get())) return LastSysError(calls.setFilter);
  if (auto error = PrepareReading(errorsFd.get())) return *error;
  if (auto error = PrepareSending(probesFd.get(), calls)) return *error;
  UniqueFd events(::epoll_create1(EPOLL_CLOEXEC));
  if (!events) return LastSysError("epoll_create1");
  if (auto error = Watch(events.get(), errorsFd.get())) return *error;
  if (protocol == ProbeProtocol::Tcp) {
    if (auto error = PrepareReading(probesFd.get())) return *error;
    if (auto error = Watch(events.get(), probesFd.get())) return *error;
  } else if (!KeepNothing(probesFd.get())) {
    return LastSysError("setsockopt(SO_ATTACH_FILTER)");
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<TransportSocket>(new TransportSocket(
      protocol, calls, port, std::move(events), std::move(errorsFd), std::move(probesFd)));
}

TransportSocket::TransportSocket(ProbeProtocol protocol, const IcmpFamily& family,
                                 std::uint16_t port, UniqueFd events, UniqueFd errors,
                                 UniqueFd probes)
    : protocol_(protocol),
      calls_(&family),
      port_(port),
      events_(std::move(events)),
      errors_(std::move(errors)),
      probes_(std::move(probes)),
      keyBase_(RandomBase()) {}

// TCP keys wrap modulo 2^32. UDP keys fall in 1..0xFFFE. For example, with keyBase_ 0x12345678 the
// base modulo 0xFFFE is 31456: sequence 1 gives 31458, and sequence 34078 wraps to 0, giving key
// 1. UDP keys therefore repeat every 65534 sequences.
std::uint32_t TransportSocket::KeyOf(std::uint16_t sequence) const {
  if (protocol_ == ProbeProtocol::Tcp) return keyBase_ + sequence;
  return 1 + (keyBase_ % kUdpKeys + sequence) % kUdpKeys;
}

// source_ is set only after every step succeeds, so a failed Bind leaves it empty and the next
// SendRequest tries again. heldPort_ keeps the source port reserved for as long as the handle
// lives.
std::optional<SysError> TransportSocket::Bind(const IpAddress& destination) {
  SocketAddress to = ToSocketAddress(destination);
  // The checksums cover the source address: learn the one the route gives, and send from it.
  const UniqueFd route(::socket(calls_->domain, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!route) return LastSysError("socket(SOCK_DGRAM)");
  // This writes through sockaddr_in; for IPv6 sin6_port sits at the same offset.
  reinterpret_cast<sockaddr_in*>(&to.storage)->sin_port = htons(kAnyPort);
  if (::connect(route.get(), to.get(), to.length) != 0) return LastSysError("connect");
  const auto source = LocalAddress(route.get());
  if (!source) return LastSysError("getsockname");
  const SocketAddress from = ToSocketAddress(*source);
  const int held = protocol_ == ProbeProtocol::Tcp ? SOCK_STREAM : SOCK_DGRAM;
  UniqueFd port(::socket(calls_->domain, held | SOCK_CLOEXEC, 0));
  if (!port) return LastSysError("socket");
  if (::bind(port.get(), from.get(), from.length) != 0) return LastSysError("bind");
  // sourcePort_ is whatever port the bind left on the held socket. Every probe carries it, and
  // Take checks answers against it.
  if (!LocalAddress(port.get(), &sourcePort_)) return LastSysError("getsockname");
  // Binding the raw socket makes its probes leave from the address their checksums were computed
  // over.
  if (::bind(probes_.get(), from.get(), from.length) != 0) return LastSysError("bind");
  heldPort_ = std::move(port);
  source_ = *source;
  return std::nullopt;
}

// An IPv6 hop limit travels with each message as ancillary data. An IPv4 TTL is a socket option,
// set only when it changes; ttl_ starts at -1, so the first send always sets it. There are at most
// two attempts, and only EINTR, EAGAIN and ENOBUFS earn the second, after up to kSendRoomWait for
// POLLOUT.
std::optional<SysError> TransportSocket::SendProbe(std::span<const std::byte> packet,
                                                   const IpAddress& destination,
                                                   std::uint8_t ttl) {
  const SocketAddress to = ToSocketAddress(destination);
  iovec io{const_cast<std::byte*>(packet.data()), packet.size()};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr*>(to.get());
  msg.msg_namelen = to.length;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) std::array<std::byte, CMSG_SPACE(sizeof(int))> control{};
  const int hops = ttl;
  if (destination.IsIpv6()) {
    // The hop limit of each probe rides with it.
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_IPV6;
    c->cmsg_type = IPV6_HOPLIMIT;
    c->cmsg_len = CMSG_LEN(sizeof hops);
    std::memcpy(CMSG_DATA(c), &hops, sizeof hops);
  } else if (hops != ttl_) {
    if (::setsockopt(probes_.get(), SOL_IP, IP_TTL, &hops, sizeof hops) != 0) {
      return LastSysError("setsockopt(IP_TTL)");
    }
    ttl_ = hops;
  }
  for (int attempt = 1;; ++attempt) {
    if (::sendmsg(probes_.get(), &msg, 0) >= 0) return std::nullopt;
    const SysError error = LastSysError("sendmsg");
    const bool passing = error.error == EINTR || error.error == EAGAIN || error.error == ENOBUFS;
    if (attempt == 2 || !passing) return error;
    (void)WaitForEvents(probes_.get(), POLLOUT, Clock::now() + kSendRoomWait);
  }
}

// Reads without blocking until recv fails, which happens once the queue is empty.
void TransportSocket::Drain(int fd) {
  std::array<std::byte, kReceiveBufferSize> buffer;
  while (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0) {
  }
}

// seq_ is 16 bits and wraps. Times are taken just before sending, and the probe is booked only
// once the send succeeds. insert_or_assign replaces an older entry that has the same key, which
// UDP keys reach after 65534 sends.
std::optional<std::uint16_t> TransportSocket::SendRequest(const IpAddress& destination,
                                                          std::span<const std::byte> requestData,
                                                          const HopOptions& options) {
  *lastError_ = std::nullopt;
  const auto now = Clock::now();
  // Expiry runs on every send; it is the only thing that removes unanswered or late probes.
  std::erase_if(book_, [now](const auto& entry) { return now - entry.second.at > kForgetAfter; });
  if (destination.family() != calls_->family) {
    *lastError_ = SysError{"sendmsg", EAFNOSUPPORT};
    return std::nullopt;
  }
  if (!source_) {
    if (auto error = Bind(destination)) {
      *lastError_ = *error;
      return std::nullopt;
    }
  }
  // Answers to probes nobody waits for any more only fill the queues.
  if (book_.empty()) {
    // With nothing booked, whatever is queued cannot match, so it is discarded before new probes
    // add to it.
    Drain(errors_.get());
    if (protocol_ == ProbeProtocol::Tcp) Drain(probes_.get());
  }
  const std::uint16_t seq = ++seq_;
  const std::uint32_t key = KeyOf(seq);
  const auto packet =
      protocol_ == ProbeProtocol::Tcp
          ? transport::BuildTcpSyn(*source_, destination, sourcePort_, port_, key)
          : transport::BuildUdpProbe(*source_, destination, sourcePort_, port_, requestData,
                                     static_cast<std::uint16_t>(key));
  const auto at = Clock::now();
  const auto wallAt = WallClock::now();
  if (auto error = SendProbe(packet, destination, options.Ttl)) {
    *lastError_ = *error;
    return std::nullopt;
  }
  book_.insert_or_assign(key, Probe{seq, destination, at, wallAt});
  return seq;
}

// The ports and source are those of the probe that was answered or quoted; a message from another
// flow returns nothing and leaves the book untouched.
std::optional<EchoAnswer> TransportSocket::Take(const transport::TransportAnswer& read,
                                                std::optional<WallClock::time_point> arrived,
                                                std::chrono::milliseconds timeout) {
  if (!source_ || read.protocol != protocol_ || read.sourcePort != sourcePort_ ||
      read.destinationPort != port_ || (read.source && !SameHost(*read.source, *source_))) {
    return std::nullopt;
  }
  const auto found = book_.find(read.probeKey);
  if (found == book_.end()) return std::nullopt;
  const Probe& probe = found->second;
  if (!SameHost(read.answer.target, probe.destination)) return std::nullopt;
  const auto took = RoundTrip(arrived, probe.wallAt, Clock::now() - probe.at);
  // A late answer returns nothing but stays booked, so a later copy of it is also refused, until
  // expiry removes it.
  if (took > timeout) return std::nullopt;
  EchoAnswer answer = read.answer;
  answer.id = sourcePort_;
  answer.sequence = probe.sequence;
  answer.arrived = arrived;
  answer.roundTrip = took;
  // A port-unreachable from the destination itself means the probe arrived and the port is closed.
  // The same notice from a router leaves the port state as decoded.
  if (transport::IsPortUnreachable(answer.type, answer.code, calls_->family) &&
      SameHost(answer.from, probe.destination)) {
    answer.port = PortState::Closed;
  }
  book_.erase(found);
  return answer;
}

// Nothing means the queue is empty or recvmsg failed, which ends the reading loop. An empty inner
// value means a message was consumed but gave no answer: it was truncated, undecodable, or not
// ours.
std::optional<std::optional<EchoAnswer>> TransportSocket::ReadOne(
    From from, std::chrono::milliseconds timeout) {
  std::array<std::byte, kReceiveBufferSize> buffer;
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
  const int fd = from == From::Errors ? errors_.get() : probes_.get();
  const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  if ((msg.msg_flags & MSG_TRUNC) != 0) return std::optional<EchoAnswer>();
  const auto bytes = std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(n));
  // Only IPv6 decoders take the sender, since a raw IPv6 socket delivers messages without their IP
  // header.
  const IpAddress sender = FromSocketAddress(reinterpret_cast<const sockaddr*>(&name));
  const bool ipv6 = calls_->family == AddressFamily::Ipv6;
  std::optional<transport::TransportAnswer> read;
  if (from == From::Errors) {
    read = ipv6 ? transport::DecodeIpv6Error(bytes, sender, protocol_)
                : transport::DecodeIpv4Error(bytes, protocol_);
  } else {
    read = ipv6 ? transport::DecodeIpv6Tcp(bytes, sender) : transport::DecodeIpv4Tcp(bytes);
  }
  if (!read) return std::optional<EchoAnswer>();
  return std::optional<EchoAnswer>(Take(*read, ArrivalOf(msg), timeout));
}

// Router errors are read first; the probe socket is read only for TCP, whose SYN-ACKs and resets
// arrive there.
void TransportSocket::ReadAnswers(std::chrono::milliseconds timeout,
                                  const std::function<void(const EchoAnswer&)>& answered) {
  for (const From from : {From::Errors, From::Probes}) {
    if (from == From::Probes && protocol_ != ProbeProtocol::Tcp) continue;
    for (int i = 0; i < kReadsPerCall; ++i) {
      const auto read = ReadOne(from, timeout);
      if (!read) break;
      if (*read) answered(**read);
    }
  }
}

}  // namespace platform
