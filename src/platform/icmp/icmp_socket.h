#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "platform/icmp/echo_flow.h"
#include "platform/icmp/echo_service.h"
#include "platform/icmp/icmp_family.h"
#include "platform/icmp/request_book.h"
#include "platform/address/ip_address.h"
#include "platform/system/sys_error.h"
#include "platform/system/unique_fd.h"

namespace platform {

// How an open handle reaches ICMP.
enum class IcmpSocketKind {
  Ping,  // SOCK_DGRAM ping socket: unprivileged where net.ipv4.ping_group_range admits the group
  Raw,   // SOCK_RAW: needs CAP_NET_RAW
};

// The room for received messages that a socket asked for, and what the kernel granted: at
// most net.core.rmem_max.
struct ReceiveQueue {
  int asked = 0;
  int granted = 0;
};

// One open ICMP or ICMPv6 socket, ping or raw, non-blocking, sending echo requests and handing
// over their answers, which its RequestBook matches. What differs between the families is in
// its IcmpFamily; opening and sending are in icmp_socket.cpp, receiving in
// icmp_socket_receive.cpp.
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
  [[nodiscard]] std::uint32_t DroppedByHost() const override { return dropped_; }

  // Where LastError is kept: shared, so that whoever opened the socket can still read it once
  // the socket is closed.
  [[nodiscard]] std::shared_ptr<const std::optional<SysError>> ErrorRecord() const {
    return lastError_;
  }

  [[nodiscard]] IcmpSocketKind kind() const { return kind_; }
  [[nodiscard]] AddressFamily family() const { return family_; }
  [[nodiscard]] std::uint16_t identifier() const { return id_; }
  [[nodiscard]] ReceiveQueue receiveQueue() const { return queue_; }

 private:
  using Clock = RequestBook::Clock;
  using WallClock = RequestBook::WallClock;

  IcmpSocket(UniqueFd fd, IcmpSocketKind kind, const IcmpFamily& family, std::uint16_t id,
             ReceiveQueue queue)
      : fd_(std::move(fd)),
        kind_(kind),
        family_(family.family),
        calls_(&family),
        id_(id),
        queue_(queue),
        requests_(id) {}

  std::optional<SysError> ApplyOptions(const HopOptions& options);
  // Sends the packet, trying once more after a passing error or a pending ICMP error.
  std::optional<SysError> Send(std::span<const std::byte> packet, const IpAddress& destination);
  // Drops whatever is queued on the socket.
  void DiscardPending();
  // Moves what the error queue holds aside, to be handed over by the next ReadAnswers; true
  // when it held something. Reading it clears the socket error that fails the next send.
  bool SetErrorsAside();

  enum class Queue { Data, Errors };
  // Reads one message of `queue` into `buffer`. Nothing when the queue is empty; an empty
  // answer when the message is none of ours.
  std::optional<std::optional<EchoAnswer>> ReadOne(Queue queue, std::span<std::byte> buffer);
  // Hands over `answer` when it answers a request of ours in time.
  // Takes the drops the kernel has counted since it last told, `told` of them in all: as
  // answers this host dropped when the queue overflowed (`overflowing`), else as datagrams it
  // refused for what they were, which answered nothing of ours.
  void CountDrops(std::optional<std::uint32_t> told, bool overflowing);
  void Consider(const EchoAnswer& answer, std::chrono::milliseconds timeout,
                const std::function<void(const EchoAnswer&)>& answered);

  UniqueFd fd_;
  IcmpSocketKind kind_;
  AddressFamily family_;
  const IcmpFamily* calls_;
  std::uint16_t id_;
  ReceiveQueue queue_;
  std::uint16_t seq_ = 0;
  std::uint32_t dropped_ = 0;
  // The kernel's count of drops as last told, whatever their cause.
  std::uint32_t toldDrops_ = 0;
  // Whether the queue was full as the read in progress started.
  bool overflowing_ = false;
  int ttl_ = -1;
  int tos_ = -1;
  EchoFlow flow_;
  RequestBook requests_;
  std::vector<EchoAnswer> setAside_;
  std::shared_ptr<std::optional<SysError>> lastError_ = std::make_shared<std::optional<SysError>>();
};

}  // namespace platform
