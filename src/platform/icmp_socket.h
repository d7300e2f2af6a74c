#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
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
                             std::chrono::milliseconds timeout,
                             const WaitReadable& wait) override;

  [[nodiscard]] std::optional<SysError> LastError() const override { return *lastError_; }

  // Where LastError is kept: shared, so that whoever opened the socket can still read it once
  // the socket is closed.
  [[nodiscard]] std::shared_ptr<const std::optional<SysError>> ErrorRecord() const {
    return lastError_;
  }

  [[nodiscard]] IcmpSocketKind kind() const { return kind_; }
  [[nodiscard]] std::uint16_t identifier() const { return id_; }

 private:
  using Clock = std::chrono::steady_clock;
  // The kernel stamps arrivals with the wall clock.
  using WallClock = std::chrono::system_clock;

  // An answer of ours, and when the kernel received it, where it says.
  struct Received {
    icmp::Answer answer;
    std::optional<WallClock::time_point> arrived;
  };

  IcmpSocket(UniqueFd fd, IcmpSocketKind kind, std::uint16_t id)
      : fd_(std::move(fd)), kind_(kind), id_(id) {}

  std::optional<SysError> ApplyOptions(const HopOptions& options);
  // Sends the request, trying once more after a passing error or a pending ICMP error; sets
  // `sentAt` right before the send that went out.
  std::optional<SysError> Send(const icmp::ProbeKey& key, std::span<const std::byte> requestData,
                               Clock::time_point deadline, WallClock::time_point& sentAt);
  void WaitWritable(Clock::time_point deadline);
  // Drops whatever is queued on the socket; true when the error queue held something.
  bool DiscardPending();
  // Records `error` as the reason of this request's failure; returns the reply count 0.
  std::uint32_t Failed(const SysError& error);
  // A ping socket keeps ICMP errors apart from echo replies.
  enum class Queue { Data, Errors };

  // Reads what is queued now (the first message always, the rest until `deadline`); returns
  // the answer matching `key` if one was among it.
  std::optional<Received> ReadQueued(const icmp::ProbeKey& key, Queue queue,
                                     std::span<std::byte> buffer, Clock::time_point deadline);

  UniqueFd fd_;
  IcmpSocketKind kind_;
  std::uint16_t id_;
  std::uint16_t seq_ = 0;
  int ttl_ = -1;
  int tos_ = -1;
  std::shared_ptr<std::optional<SysError>> lastError_ = std::make_shared<std::optional<SysError>>();
};

}  // namespace platform
