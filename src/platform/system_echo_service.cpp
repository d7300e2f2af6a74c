#include "platform/system_echo_service.h"

#include <cerrno>

#include "platform/icmp_socket.h"
#include "platform/raw_capability.h"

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
      lastError_ = *error;
      lastKind_.reset();
      return nullptr;
    }
  }
  return handle;
}

std::unique_ptr<IcmpHandle> SystemEchoService::Open(AddressFamily family) {
  lastError_.reset();
  lastKind_.reset();
  auto tryOpen = [this, family](IcmpSocketKind kind) -> std::unique_ptr<IcmpHandle> {
    auto opened = IcmpSocket::Open(kind, family);
    if (auto* error = std::get_if<SysError>(&opened)) {
      lastError_ = *error;
      return nullptr;
    }
    lastKind_ = kind;
    return std::make_unique<IcmpSocket>(std::move(std::get<IcmpSocket>(opened)));
  };

  if (choice_ != IcmpSocketChoice::RawOnly) {
    if (auto handle = tryOpen(IcmpSocketKind::Ping)) return handle;
    if (choice_ == IcmpSocketChoice::PingOnly || !RawMayStillOpen(*lastError_)) return nullptr;
  }
  return tryOpen(IcmpSocketKind::Raw);
}

}  // namespace platform
