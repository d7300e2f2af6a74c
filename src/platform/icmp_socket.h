#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "platform/echo_flow.h"
#include "platform/echo_service.h"
#include "platform/icmp_packet.h"
#include "platform/ip_address.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"
#include "platform/wait_readable.h"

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
                             std::chrono::milliseconds timeout,
                             const WaitReadable& wait) override;
  std::uint32_t Icmp6SendEcho(const IpAddress& destination, std::span<const std::byte> requestData,
                              const HopOptions& options, EchoReply& reply,
                              std::uint32_t replySize, std::chrono::milliseconds timeout,
                              const WaitReadable& wait, IpAddress& from) override;

  [[nodiscard]] std::optional<SysError> LastError() const override { return *lastError_; }

  // Where LastError is kept: shared, so that whoever opened the socket can still read it once
  // the socket is closed.
  [[nodiscard]] std::shared_ptr<const std::optional<SysError>> ErrorRecord() const {
    return lastError_;
  }

  [[nodiscard]] IcmpSocketKind kind() const { return kind_; }
  [[nodiscard]] AddressFamily family() const { return family_; }
  [[nodiscard]] std::uint16_t identifier() const { return id_; }

  // One request on the wire: where it goes, and the identifier and sequence its answer names.
  struct Request {
    IpAddress destination;
    std::uint16_t id = 0;
    std::uint16_t seq = 0;
  };
  // An answer about a request: how and by whom it was answered, the echoed data, and the code
  // of an error notice.
  struct Answer {
    icmp::AnswerKind kind = icmp::AnswerKind::EchoReply;
    IpAddress from;
    std::span<const std::byte> echoedData;
    std::uint8_t code = 0;
  };

 private:
  using Clock = std::chrono::steady_clock;
  // The clock of the kernel's receive timestamps.
  using WallClock = std::chrono::system_clock;

  // An answer as read from the socket, with the kernel's time of its arrival when it gave one.
  struct Received {
    Answer answer;
    std::optional<WallClock::time_point> arrived;
  };

  IcmpSocket(UniqueFd fd, IcmpSocketKind kind, AddressFamily family, std::uint16_t id)
      : fd_(std::move(fd)), kind_(kind), family_(family), id_(id) {}

  // Sends one request to `destination` of this socket's family and waits for its answer.
  std::uint32_t SendEcho(const IpAddress& destination, std::span<const std::byte> requestData,
                         const HopOptions& options, EchoReply& reply, std::uint32_t replySize,
                         std::chrono::milliseconds timeout, const WaitReadable& wait,
                         IpAddress& from);
  std::optional<SysError> ApplyOptions(const HopOptions& options);
  // Sends the request, trying once more after a passing error or a pending ICMP error; sets
  // `sentAt` right before the send that went out.
  std::optional<SysError> Send(const Request& request, std::span<const std::byte> requestData,
                               Clock::time_point deadline, WallClock::time_point& sentAt);
  void WaitWritable(Clock::time_point deadline);
  // Drops whatever is queued on the socket; true when the error queue held something.
  bool DiscardPending();
  // Records `error` as the reason of this request's failure; returns the reply count 0.
  std::uint32_t Failed(const SysError& error);
  // A ping socket keeps ICMP errors apart from echo replies.
  enum class Queue { Data, Errors };

  // Reads what is queued now (the first message always, the rest until `deadline`); returns the
  // answer to `request`, or this host's own refusal of it, if one was among it.
  std::optional<Received> ReadQueued(const Request& request, Queue queue,
                                     std::span<std::byte> buffer, Clock::time_point deadline);

  UniqueFd fd_;
  IcmpSocketKind kind_;
  AddressFamily family_;
  std::uint16_t id_;
  std::uint16_t seq_ = 0;
  int ttl_ = -1;
  int tos_ = -1;
  // Every request of this socket is one flow: one trace, one path through load balancers.
  EchoFlow flow_;
  std::shared_ptr<std::optional<SysError>> lastError_ = std::make_shared<std::optional<SysError>>();
};

}  // namespace platform
