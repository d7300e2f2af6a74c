#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "platform/echo_service.h"
#include "platform/icmp_packet.h"
#include "platform/ip_address.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace platform {

// How an open handle reaches ICMP.
enum class IcmpSocketKind {
  Ping,  // SOCK_DGRAM ping socket: unprivileged where net.ipv4.ping_group_range admits the group
  Raw,   // SOCK_RAW: needs CAP_NET_RAW
};

// One open ICMP or ICMPv6 socket, ping or raw, sending echo requests and matching their
// answers. The two families differ only in constants, socket addresses and packet layouts; the
// sending and waiting are the same.
class IcmpSocket final : public IcmpHandle {
 public:
  // Opens a socket of `kind` and `family` ready to send, or says which call failed.
  static std::variant<IcmpSocket, SysError> Open(IcmpSocketKind kind,
                                                 AddressFamily family = AddressFamily::Ipv4);

  std::uint32_t IcmpSendEcho(std::uint32_t destination, std::span<const std::byte> requestData,
                             const HopOptions& options, EchoReply& reply, std::uint32_t replySize,
                             std::chrono::milliseconds timeout) override;
  std::uint32_t Icmp6SendEcho(const IpAddress& destination, std::span<const std::byte> requestData,
                              const HopOptions& options, EchoReply& reply,
                              std::uint32_t replySize, std::chrono::milliseconds timeout,
                              IpAddress& from) override;

  [[nodiscard]] IcmpSocketKind kind() const { return kind_; }
  [[nodiscard]] AddressFamily family() const { return family_; }
  [[nodiscard]] std::uint16_t identifier() const { return id_; }

  // One request on the wire: where it goes, and the identifier and sequence its answer names.
  struct Request {
    IpAddress destination;
    std::uint16_t id = 0;
    std::uint16_t seq = 0;
  };
  // The answer to a request: how and by whom it was answered, and the echoed data.
  struct Answer {
    icmp::AnswerKind kind = icmp::AnswerKind::EchoReply;
    IpAddress from;
    std::span<const std::byte> echoedData;
  };

 private:
  IcmpSocket(UniqueFd fd, IcmpSocketKind kind, AddressFamily family, std::uint16_t id)
      : fd_(std::move(fd)), kind_(kind), family_(family), id_(id) {}

  // Sends one request to `destination` of this socket's family and waits for its answer.
  std::uint32_t SendEcho(const IpAddress& destination, std::span<const std::byte> requestData,
                         const HopOptions& options, EchoReply& reply, std::uint32_t replySize,
                         std::chrono::milliseconds timeout, IpAddress& from);
  bool ApplyOptions(const HopOptions& options);
  bool Send(const Request& request, std::span<const std::byte> requestData);
  void DiscardPending();
  // A ping socket keeps ICMP errors apart from echo replies.
  enum class Queue { Data, Errors };

  // Reads what is queued now, until `deadline`; returns the answer to `request` if one was
  // among it.
  std::optional<Answer> ReadQueued(const Request& request, Queue queue,
                                   std::span<std::byte> buffer,
                                   std::chrono::steady_clock::time_point deadline);

  UniqueFd fd_;
  IcmpSocketKind kind_;
  AddressFamily family_;
  std::uint16_t id_;
  std::uint16_t seq_ = 0;
  int ttl_ = -1;
  int tos_ = -1;
};

}  // namespace platform
