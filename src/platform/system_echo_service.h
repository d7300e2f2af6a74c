#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/echo_service.h"
#include "platform/sys_error.h"

namespace platform {

// How an open handle reaches ICMP.
enum class IcmpSocketKind {
  Ping,  // SOCK_DGRAM ping socket: unprivileged where net.ipv4.ping_group_range admits the group
  Raw,   // SOCK_RAW: needs CAP_NET_RAW
};

// Where the kernel lets us open ICMP sockets, which kinds to try, in order.
enum class IcmpSocketChoice { PingThenRaw, PingOnly, RawOnly };

// The echo service on real Linux sockets.
class SystemEchoService final : public EchoService {
 public:
  explicit SystemEchoService(IcmpSocketChoice choice = IcmpSocketChoice::PingThenRaw)
      : choice_(choice) {}

  std::unique_ptr<IcmpHandle> IcmpCreateFile() override;

  // Why the last IcmpCreateFile returned null, or else why the last request through the handle
  // it opened could not be sent (also after that handle is closed).
  [[nodiscard]] std::optional<SysError> LastError() const;
  // The kind of socket the last successful IcmpCreateFile opened.
  [[nodiscard]] std::optional<IcmpSocketKind> LastKind() const { return lastKind_; }

  // Called with the reason whenever IcmpCreateFile opens no handle.
  std::function<void(const SysError&)> onUnavailable;

 private:
  IcmpSocketChoice choice_;
  std::optional<SysError> openError_;
  std::shared_ptr<const std::optional<SysError>> requestError_;
  std::optional<IcmpSocketKind> lastKind_;
};

}  // namespace platform
