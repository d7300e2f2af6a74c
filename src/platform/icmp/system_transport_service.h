#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/icmp/echo_service.h"
#include "platform/icmp/probe_protocol.h"
#include "platform/system/sys_error.h"

namespace platform {

// Opens handles whose probes are TCP SYNs or UDP datagrams to `port` (see TransportSocket), in
// place of echo endpoints. Each open gives up CAP_NET_RAW once its raw sockets are open, or once
// they failed to: one trace, one handle.
class SystemTransportService final : public EchoService {
 public:
  SystemTransportService(ProbeProtocol protocol, std::uint16_t port)
      : protocol_(protocol), port_(port) {}

  std::unique_ptr<IcmpHandle> IcmpCreateFile() override { return Create(AddressFamily::Ipv4); }
  std::unique_ptr<IcmpHandle> Icmp6CreateFile() override { return Create(AddressFamily::Ipv6); }
  [[nodiscard]] std::optional<SysError> OpenError() const override { return openError_; }
  // Why the last open failed, or else why the last probe through its handle was not sent.
  [[nodiscard]] std::optional<SysError> LastError() const;

 private:
  std::unique_ptr<IcmpHandle> Create(AddressFamily family);

  ProbeProtocol protocol_;
  std::uint16_t port_;
  std::optional<SysError> openError_;
  std::shared_ptr<const std::optional<SysError>> requestError_;
};

}  // namespace platform
