#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "platform/echo_service.h"
#include "platform/icmp_packet.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

// How an open handle reaches ICMP.
enum class IcmpSocketKind {
  Ping,  // SOCK_DGRAM ping socket: unprivileged where net.ipv4.ping_group_range admits the group
  Raw,   // SOCK_RAW: needs CAP_NET_RAW
};

// One open ICMP socket, ping or raw, sending echo requests and matching their answers.
class IcmpSocket final : public IcmpHandle {
 public:
  // Opens a socket of `kind` ready to send, or says which call failed.
  static std::variant<IcmpSocket, SysError> Open(IcmpSocketKind kind);

  std::uint32_t IcmpSendEcho(std::uint32_t destination, std::span<const std::byte> requestData,
                             const HopOptions& options, EchoReply& reply, std::uint32_t replySize,
                             std::chrono::milliseconds timeout) override;

  [[nodiscard]] IcmpSocketKind kind() const { return kind_; }
  [[nodiscard]] std::uint16_t identifier() const { return id_; }

 private:
  IcmpSocket(UniqueFd fd, IcmpSocketKind kind, std::uint16_t id)
      : fd_(std::move(fd)), kind_(kind), id_(id) {}

  bool ApplyOptions(const HopOptions& options);
  bool Send(const icmp::ProbeKey& key, std::span<const std::byte> requestData);
  void DiscardPending();
  // A ping socket keeps ICMP errors apart from echo replies.
  enum class Queue { Data, Errors };

  // Reads what is queued now, until `deadline`; returns the answer matching `key` if one was
  // among it.
  std::optional<icmp::Answer> ReadQueued(const icmp::ProbeKey& key, Queue queue,
                                         std::span<std::byte> buffer,
                                         std::chrono::steady_clock::time_point deadline);

  UniqueFd fd_;
  IcmpSocketKind kind_;
  std::uint16_t id_;
  std::uint16_t seq_ = 0;
  int ttl_ = -1;
  int tos_ = -1;
};

}  // namespace platform
