#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "platform/icmp/echo_flow.h"
#include "platform/icmp/echo_service.h"
#include "platform/icmp/icmp_family.h"
#include "platform/address/ip_address.h"
#include "platform/system/sys_error.h"
#include "platform/system/unique_fd.h"

namespace platform {

// How an open handle reaches ICMP.
enum class IcmpSocketKind {
  Ping,  // SOCK_DGRAM ping socket: unprivileged where net.ipv4.ping_group_range admits the group
  Raw,   // SOCK_RAW: needs CAP_NET_RAW
};

// One open ICMP or ICMPv6 socket, ping or raw, non-blocking, sending echo requests and matching
// their answers. What differs between the families is in its IcmpFamily; opening and sending
// are here, receiving and matching in icmp_socket_receive.cpp.
class IcmpSocket final : public IcmpHandle {
 public:
  // Opens a socket of `kind` and `family` ready to send, or says which call failed.
  static std::variant<IcmpSocket, SysError> Open(IcmpSocketKind kind,
                                                 AddressFamily family = AddressFamily::Ipv4);

  [[nodiscard]] int Descriptor() const override { return fd_.get(); }
  std::optional<std::uint16_t> SendRequest(const IpAddress& destination,
                                           std::span<const std::byte> requestData,
                                           const HopOptions& options) override;
  void ReadAnswers(std::chrono::milliseconds timeout,
                   const std::function<void(const EchoAnswer&)>& answered) override;
  [[nodiscard]] std::optional<SysError> LastError() const override { return *lastError_; }

  // Where LastError is kept: shared, so that whoever opened the socket can still read it once
  // the socket is closed.
  [[nodiscard]] std::shared_ptr<const std::optional<SysError>> ErrorRecord() const {
    return lastError_;
  }

  [[nodiscard]] IcmpSocketKind kind() const { return kind_; }
  [[nodiscard]] AddressFamily family() const { return family_; }
  [[nodiscard]] std::uint16_t identifier() const { return id_; }

 private:
  using Clock = std::chrono::steady_clock;
  // The clock of the kernel's receive timestamps.
  using WallClock = std::chrono::system_clock;

  // A request on its way: where it went and when, on both clocks.
  struct Sent {
    IpAddress destination;
    Clock::time_point at;
    WallClock::time_point wallAt;
  };

  IcmpSocket(UniqueFd fd, IcmpSocketKind kind, const IcmpFamily& family, std::uint16_t id)
      : fd_(std::move(fd)), kind_(kind), family_(family.family), calls_(&family), id_(id) {}

  std::optional<SysError> ApplyOptions(const HopOptions& options);
  // Sends the packet, trying once more after a passing error or a pending ICMP error.
  std::optional<SysError> Send(std::span<const std::byte> packet, const IpAddress& destination);
  // Drops whatever is queued on the socket.
  void DiscardPending();
  // Moves what the error queue holds aside, to be handed over by the next ReadAnswers; true
  // when it held something. Reading it clears the socket error that fails the next send.
  bool SetErrorsAside();
  // Forgets requests whose answers can no longer count.
  void ForgetExpired(Clock::time_point now);

  // An answer as read from the socket, with the kernel's time of its arrival when it gave one.
  struct Received {
    DecodedAnswer answer;
    std::optional<WallClock::time_point> arrived;
  };
  enum class Queue { Data, Errors };
  // Reads one message of `queue` into `buffer`. Nothing when the queue is empty; an empty
  // answer when the message is none of ours.
  std::optional<std::optional<Received>> ReadOne(Queue queue, std::span<std::byte> buffer);
  // Hands over `received` when it answers a request of ours in time.
  void Consider(const Received& received, std::chrono::milliseconds timeout,
                const std::function<void(const EchoAnswer&)>& answered);

  UniqueFd fd_;
  IcmpSocketKind kind_;
  AddressFamily family_;
  const IcmpFamily* calls_;
  std::uint16_t id_;
  std::uint16_t seq_ = 0;
  int ttl_ = -1;
  int tos_ = -1;
  EchoFlow flow_;
  std::map<std::uint16_t, Sent> sent_;
  std::vector<Received> setAside_;
  std::shared_ptr<std::optional<SysError>> lastError_ = std::make_shared<std::optional<SysError>>();
};

}  // namespace platform
