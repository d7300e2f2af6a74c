#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "platform/address/ip_address.h"
#include "platform/icmp/echo_service.h"
#include "platform/icmp/icmp_family.h"
#include "platform/icmp/probe_protocol.h"
#include "platform/icmp/transport_answer.h"
#include "platform/system/sys_error.h"
#include "platform/system/unique_fd.h"

namespace platform {

// A handle whose probes are TCP SYNs or UDP datagrams to one port of the destination, for paths
// that drop echo requests; the run drives it as it drives an ICMP socket. Every probe is one
// flow: the same addresses, ports, type of service and (IPv6) flow label 0; a TCP probe is told
// apart by its sequence number, a UDP one by its checksum.
//
// Needs CAP_NET_RAW: the probes leave through a raw socket of their protocol, which sets the
// TTL of each; the routers' errors are read from a raw ICMP socket, and the destination's SYN-ACK
// or reset from the raw TCP socket. A SYN-ACK finds no socket of ours listening, so this host's
// kernel resets it and nothing stays half-open. The source port is held by an ordinary socket
// bound to it and never listening, so that no other program takes it meanwhile. Descriptor() is
// an epoll descriptor over the raw sockets that read.
class TransportSocket final : public IcmpHandle {
 public:
  static std::variant<std::unique_ptr<TransportSocket>, SysError> Open(ProbeProtocol protocol,
                                                                     AddressFamily family,
                                                                     std::uint16_t port);

  [[nodiscard]] int Descriptor() const override { return events_.get(); }
  // `requestData` is a UDP probe's payload; a TCP SYN carries none.
  std::optional<std::uint16_t> SendRequest(const IpAddress& destination,
                                           std::span<const std::byte> requestData,
                                           const HopOptions& options) override;
  void ReadAnswers(std::chrono::milliseconds timeout,
                   const std::function<void(const EchoAnswer&)>& answered) override;
  [[nodiscard]] std::optional<SysError> LastError() const override { return *lastError_; }
  [[nodiscard]] std::uint32_t DroppedByHost() const override { return 0; }

  [[nodiscard]] std::shared_ptr<const std::optional<SysError>> ErrorRecord() const {
    return lastError_;
  }

  // The value that tells the probe of `sequence` apart: its TCP sequence number, or its UDP
  // checksum (never 0x0000 nor 0xFFFF).
  [[nodiscard]] std::uint32_t KeyOf(std::uint16_t sequence) const;

 private:
  using Clock = std::chrono::steady_clock;
  using WallClock = std::chrono::system_clock;

  struct Probe {
    std::uint16_t sequence;
    IpAddress destination;
    Clock::time_point at;
    WallClock::time_point wallAt;
  };

  TransportSocket(ProbeProtocol protocol, const IcmpFamily& family, std::uint16_t port,
                  UniqueFd events, UniqueFd errors, UniqueFd probes);

  // Learns the source address toward `destination` and holds a source port from there.
  std::optional<SysError> Bind(const IpAddress& destination);
  std::optional<SysError> SendProbe(std::span<const std::byte> packet,
                                    const IpAddress& destination, std::uint8_t ttl);
  enum class From { Errors, Probes };
  // Reads one message of `from`; nothing when none is queued, an empty answer when it is none
  // of ours.
  std::optional<std::optional<EchoAnswer>> ReadOne(From from, std::chrono::milliseconds timeout);
  // `read` as the answer to one of our probes, taken out of the book; none when it is not one
  // of ours or came too late.
  std::optional<EchoAnswer> Take(const transport::TransportAnswer& read,
                                 std::optional<WallClock::time_point> arrived,
                                 std::chrono::milliseconds timeout);
  void Drain(int fd);

  ProbeProtocol protocol_;
  const IcmpFamily* calls_;
  std::uint16_t port_;
  UniqueFd events_;
  UniqueFd errors_;  // raw ICMP or ICMPv6
  UniqueFd probes_;  // raw TCP or UDP
  UniqueFd heldPort_;
  std::optional<IpAddress> source_;
  std::uint16_t sourcePort_ = 0;
  std::uint32_t keyBase_;
  std::uint16_t seq_ = 0;
  int ttl_ = -1;
  std::map<std::uint32_t, Probe> book_;
  std::shared_ptr<std::optional<SysError>> lastError_ = std::make_shared<std::optional<SysError>>();
};

}  // namespace platform
