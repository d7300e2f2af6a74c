#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/icmp/echo_service.h"
#include "platform/icmp/icmp_socket.h"
#include "platform/system/sys_error.h"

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
  [[nodiscard]] std::optional<SysError> OpenError() const override { return openError_; }

  // Why the last IcmpCreateFile or Icmp6CreateFile returned null, or else why the last request
  // through the handle it opened could not be sent (also after that handle is closed).
  [[nodiscard]] std::optional<SysError> LastError() const;
  // The kind of socket the last successful IcmpCreateFile or Icmp6CreateFile opened.
  [[nodiscard]] std::optional<IcmpSocketKind> LastKind() const { return lastKind_; }

  // Called with the reason whenever IcmpCreateFile or Icmp6CreateFile opens no handle.
  std::function<void(const SysError&)> onUnavailable;
  // Called with the receive queue of each socket that opens, which may be smaller than asked.
  std::function<void(const ReceiveQueue&)> onReceiveQueue;

 private:
  // Opens a handle of `family`, then gives up the raw capability when told to.
  std::unique_ptr<IcmpHandle> Create(AddressFamily family);
  std::unique_ptr<IcmpHandle> Open(AddressFamily family);

  IcmpSocketChoice choice_;
  RawCapabilityAfterOpen afterOpen_;
  std::optional<SysError> openError_;
  std::shared_ptr<const std::optional<SysError>> requestError_;
  std::optional<IcmpSocketKind> lastKind_;
};

}  // namespace platform
