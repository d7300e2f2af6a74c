#include "platform/icmp/system_echo_service.h"

#include <cerrno>

#include "platform/icmp/icmp_socket.h"
#include "platform/system/raw_capability.h"

namespace platform {

namespace {

// The errors with which the kernel refuses a ping socket where a raw one may still open:
// the group is outside net.ipv4.ping_group_range (root included; the range governs ICMPv6
// ping sockets too), or ping sockets are absent.
bool RawMayStillOpen(const SysError& error) {
  return error.error == EACCES || error.error == EPERM || error.error == EAFNOSUPPORT ||
         error.error == EPROTONOSUPPORT;
}

}  // namespace

std::unique_ptr<IcmpHandle> SystemEchoService::IcmpCreateFile() {
  return Create(AddressFamily::Ipv4);
}

std::unique_ptr<IcmpHandle> SystemEchoService::Icmp6CreateFile() {
  return Create(AddressFamily::Ipv6);
}

std::unique_ptr<IcmpHandle> SystemEchoService::Create(AddressFamily family) {
  auto handle = Open(family);
  if (afterOpen_ == RawCapabilityAfterOpen::Drop) {
    // No trace at all rather than one that keeps a capability it meant to give up.
    if (auto error = DropRawCapability()) {
      handle.reset();
      openError_ = *error;
      requestError_.reset();
      lastKind_.reset();
    }
  }
  if (!handle && onUnavailable) onUnavailable(*openError_);
  return handle;
}

std::unique_ptr<IcmpHandle> SystemEchoService::Open(AddressFamily family) {
  openError_.reset();
  requestError_.reset();
  lastKind_.reset();
  auto tryOpen = [this, family](IcmpSocketKind kind) -> std::unique_ptr<IcmpHandle> {
    auto opened = IcmpSocket::Open(kind, family);
    if (auto* error = std::get_if<SysError>(&opened)) {
      openError_ = *error;
      return nullptr;
    }
    auto socket = std::make_unique<IcmpSocket>(std::move(std::get<IcmpSocket>(opened)));
    openError_.reset();
    lastKind_ = kind;
    requestError_ = socket->ErrorRecord();
    if (onReceiveQueue) onReceiveQueue(socket->receiveQueue());
    return socket;
  };

  std::unique_ptr<IcmpHandle> handle;
  if (choice_ != IcmpSocketChoice::RawOnly) handle = tryOpen(IcmpSocketKind::Ping);
  if (!handle && (choice_ == IcmpSocketChoice::RawOnly ||
                  (choice_ == IcmpSocketChoice::PingThenRaw && RawMayStillOpen(*openError_)))) {
    handle = tryOpen(IcmpSocketKind::Raw);
  }
  return handle;
}

std::optional<SysError> SystemEchoService::LastError() const {
  if (openError_) return openError_;
  if (requestError_) return *requestError_;
  return std::nullopt;
}

}  // namespace platform
