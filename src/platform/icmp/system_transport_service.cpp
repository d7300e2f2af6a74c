#include "platform/icmp/system_transport_service.h"

#include "platform/icmp/transport_socket.h"
#include "platform/system/raw_capability.h"

namespace platform {

std::unique_ptr<IcmpHandle> SystemTransportService::Create(AddressFamily family) {
  openError_.reset();
  requestError_.reset();
  auto opened = TransportSocket::Open(protocol_, family, port_);
  // No trace at all rather than one that keeps a capability it meant to give up.
  if (auto error = DropRawCapability()) {
    openError_ = *error;
    return nullptr;
  }
  if (auto* error = std::get_if<SysError>(&opened)) {
    openError_ = *error;
    return nullptr;
  }
  auto socket = std::move(std::get<std::unique_ptr<TransportSocket>>(opened));
  requestError_ = socket->ErrorRecord();
  return socket;
}

std::optional<SysError> SystemTransportService::LastError() const {
  if (openError_) return openError_;
  if (requestError_) return *requestError_;
  return std::nullopt;
}

}  // namespace platform
