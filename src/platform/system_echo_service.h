#pragma once

#include <memory>
#include <optional>

#include "platform/echo_service.h"
#include "platform/icmp_socket.h"
#include "platform/sys_error.h"

namespace platform {

// Where the kernel lets us open ICMP sockets, which kinds to try, in order.
enum class IcmpSocketChoice { PingThenRaw, PingOnly, RawOnly };

// What becomes of CAP_NET_RAW once IcmpCreateFile has run.
enum class RawCapabilityAfterOpen {
  Keep,  // stays permitted, out of effect, for the raw sockets of later runs
  Drop,  // leaves the permitted set after the first IcmpCreateFile, whatever it opened
};

// The echo service on real Linux sockets.
class SystemEchoService final : public EchoService {
 public:
  explicit SystemEchoService(IcmpSocketChoice choice = IcmpSocketChoice::PingThenRaw,
                             RawCapabilityAfterOpen afterOpen = RawCapabilityAfterOpen::Keep)
      : choice_(choice), afterOpen_(afterOpen) {}

  std::unique_ptr<IcmpHandle> IcmpCreateFile() override;
  std::unique_ptr<IcmpHandle> Icmp6CreateFile() override;

  // Why the last IcmpCreateFile or Icmp6CreateFile returned null.
  [[nodiscard]] const std::optional<SysError>& LastError() const { return lastError_; }
  // The kind of socket the last successful IcmpCreateFile or Icmp6CreateFile opened.
  [[nodiscard]] std::optional<IcmpSocketKind> LastKind() const { return lastKind_; }

 private:
  // Opens a handle of `family`, then gives up the raw capability when told to.
  std::unique_ptr<IcmpHandle> Create(AddressFamily family);
  std::unique_ptr<IcmpHandle> Open(AddressFamily family);

  IcmpSocketChoice choice_;
  RawCapabilityAfterOpen afterOpen_;
  std::optional<SysError> lastError_;
  std::optional<IcmpSocketKind> lastKind_;
};

}  // namespace platform
