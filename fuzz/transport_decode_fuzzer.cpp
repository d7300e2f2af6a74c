// Feeds arbitrary bytes to every decoder of the answers to TCP and UDP probes: as a raw ICMP or
// ICMPv6 socket delivers an error quoting a probe of either protocol, and as a raw TCP socket of
// either family delivers a segment. What a decoder takes must hold together: an error names no
// port state (the socket decides that against its probe), a TCP answer always does and reads as
// reaching the destination. The seed corpus holds real answers: errors of routers and of the
// destination quoting a SYN or a UDP probe, a SYN-ACK, a reset, and cut-short ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/icmp/transport_answer.h"

namespace {

using namespace platform;

const IpAddress kSender6 = IpAddress::Ipv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0x11});

void Check(bool holds) {
  if (!holds) std::abort();
}

void CheckError(const std::optional<transport::TransportAnswer>& read, ProbeProtocol protocol) {
  if (!read) return;
  Check(!read->answer.port);
  Check(read->protocol == protocol);
  Check(read->source.has_value());
  Check(read->answer.status() != IpStatus::Success);
  Check(protocol == ProbeProtocol::Tcp || read->probeKey <= 0xffff);
}

void CheckTcp(const std::optional<transport::TransportAnswer>& read) {
  if (!read) return;
  Check(read->answer.port.has_value());
  Check(read->answer.status() == IpStatus::Success);
  Check(read->answer.target == read->answer.from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  for (const auto protocol : {ProbeProtocol::Tcp, ProbeProtocol::Udp}) {
    CheckError(transport::DecodeIpv4Error(bytes, protocol), protocol);
    CheckError(transport::DecodeIpv6Error(bytes, kSender6, protocol), protocol);
  }
  CheckTcp(transport::DecodeIpv4Tcp(bytes));
  CheckTcp(transport::DecodeIpv6Tcp(bytes, kSender6));
  return 0;
}
