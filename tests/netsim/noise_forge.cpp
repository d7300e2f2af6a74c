#include "netsim/noise_forge.h"

#include <algorithm>
#include <cstring>

#include "netsim/answer_forge.h"

namespace netsim {

namespace {

constexpr std::uint8_t kNoiseTtl = 64;
constexpr std::uint8_t kIcmpRedirect = 5;
constexpr std::uint8_t kCodeRedirectHost = 1;
// Flipping the top bit gives an identifier no other prober of the run holds, and a sequence
// that a prober reaches only after 32768 requests.
constexpr std::uint16_t kOtherHalf = 0x8000;
// Moves an address to the other half of its last byte's range.
constexpr std::uint8_t kOtherHost = 0x80;
// Off the path: routers sit at 198.18.1.k, the client at 198.18.0.1.
constexpr std::uint8_t kOffPath[4] = {198, 18, 9, 9};
// What a quote keeps of the request's ICMP header when it is cut short: type, code, checksum
// and identifier, but no sequence.
constexpr std::size_t kShortQuoteIcmpBytes = 6;
constexpr std::uint16_t kJunkSourcePort = 7;
constexpr std::uint16_t kJunkDestinationPort = 33434;

void PutU16(std::span<std::byte> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = std::byte(value >> 8);
  bytes[at + 1] = std::byte(value & 0xff);
}

std::size_t IpHeaderLength(std::span<const std::byte> datagram) {
  return (std::to_integer<std::size_t>(datagram[0]) & 0x0f) * 4;
}

void ResealIpHeader(std::vector<std::byte>& datagram) {
  const auto header = std::span(datagram).first(IpHeaderLength(datagram));
  PutU16(header, 10, 0);
  PutU16(header, 10, InternetChecksum(header));
}

void ResealIcmp(std::vector<std::byte>& datagram) {
  std::vector<std::byte> icmp(datagram.begin() + static_cast<std::ptrdiff_t>(
                                                     IpHeaderLength(datagram)),
                              datagram.end());
  SetIcmpChecksum(icmp);
  std::copy(icmp.begin(), icmp.end(), datagram.end() - static_cast<std::ptrdiff_t>(icmp.size()));
}

// A copy of the probe's datagram, to be changed and then quoted.
std::vector<std::byte> ProbeCopy(const Probe& probe) {
  return {probe.datagram.begin(), probe.datagram.end()};
}

// Offset of the probe's ICMP header in its datagram.
std::size_t TransportAt(const Probe& probe) {
  return probe.datagram.size() - probe.transport.size();
}

// Time exceeded from `from` quoting `quoted` (a changed copy of the probe), as a router would.
std::vector<std::byte> QuoteOf(std::vector<std::byte> quoted, std::uint32_t from,
                               std::uint8_t type = kIcmpTimeExceeded,
                               std::uint8_t code = kCodeTtlExceeded) {
  ResealIpHeader(quoted);
  const auto probe = ReadProbe(quoted);
  return BuildIcmpError(from, type, code, *probe, kNoiseTtl);
}

// An echo reply to the probe with `id` and `seq`, `size` bytes in all (padded with the probe's
// payload letter), from `from`.
std::vector<std::byte> EchoReplyLike(const Probe& probe, std::uint32_t from, std::uint16_t id,
                                     std::uint16_t seq, std::size_t size = 0) {
  std::vector<std::byte> icmp(probe.transport.begin(), probe.transport.end());
  const std::byte fill = icmp.size() > kIcmpHeaderSize ? icmp.back() : std::byte{'a'};
  if (size > kIpv4HeaderSize + icmp.size()) icmp.resize(size - kIpv4HeaderSize, fill);
  icmp[0] = std::byte{kIcmpEchoReply};
  icmp[1] = std::byte{0};
  PutU16(icmp, 4, id);
  PutU16(icmp, 6, seq);
  SetIcmpChecksum(icmp);
  return BuildIpv4(from, probe.source, kNoiseTtl, kProtocolIcmp, icmp);
}

std::vector<std::byte> Genuine(const NoiseSource& source) {
  return {source.genuine.begin(), source.genuine.end()};
}

}  // namespace

std::uint32_t OffPathAddress(std::uint32_t destination) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, kOffPath, sizeof bytes);
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  if (address == destination) {
    ++bytes[3];
    std::memcpy(&address, bytes, sizeof address);
  }
  return address;
}

std::vector<std::byte> BuildNoise(NoiseKind kind, const NoiseSource& source) {
  const Probe& probe = source.probe;
  const std::uint16_t id = probe.FirstField();
  const std::uint16_t seq = probe.SecondField();
  const std::size_t icmpAt = TransportAt(probe);
  const std::uint16_t otherId = id ^ kOtherHalf;
  const std::uint16_t otherSeq = seq ^ kOtherHalf;

  switch (kind) {
    case NoiseKind::ForeignId:
      return EchoReplyLike(probe, probe.destination, otherId, seq);
    case NoiseKind::WrongSequence:
      return EchoReplyLike(probe, probe.destination, id, otherSeq);
    case NoiseKind::OtherSource:
      return EchoReplyLike(probe, OffPathAddress(probe.destination), id, seq);
    case NoiseKind::QuoteId: {
      auto quoted = ProbeCopy(probe);
      PutU16(quoted, icmpAt + 4, otherId);
      return QuoteOf(std::move(quoted), source.node);
    }
    case NoiseKind::QuoteSequence: {
      auto quoted = ProbeCopy(probe);
      PutU16(quoted, icmpAt + 6, otherSeq);
      return QuoteOf(std::move(quoted), source.node);
    }
    case NoiseKind::QuoteTarget: {
      auto quoted = ProbeCopy(probe);
      quoted[19] ^= std::byte{kOtherHost};
      return QuoteOf(std::move(quoted), source.node);
    }
    case NoiseKind::QuoteUdp: {
      // The probe's own bytes, marked as UDP: identifier and sequence sit where an echo
      // request has them, so only the quoted protocol tells it apart.
      auto quoted = ProbeCopy(probe);
      quoted[9] = std::byte{kProtocolUdp};
      return QuoteOf(std::move(quoted), source.node);
    }
    case NoiseKind::Redirect: {
      auto datagram = QuoteOf(ProbeCopy(probe), source.node, kIcmpRedirect, kCodeRedirectHost);
      std::memcpy(datagram.data() + kIpv4HeaderSize + 4, &source.node, sizeof source.node);
      ResealIcmp(datagram);
      return datagram;
    }
    case NoiseKind::BadChecksum: {
      auto datagram = Genuine(source);
      datagram[IpHeaderLength(datagram) + 3] ^= std::byte{0x01};
      return datagram;
    }
    case NoiseKind::BadIpChecksum: {
      auto datagram = Genuine(source);
      datagram[11] ^= std::byte{0x01};
      return datagram;
    }
    case NoiseKind::Truncated: {
      auto datagram = Genuine(source);
      datagram.resize(IpHeaderLength(datagram) + kShortQuoteIcmpBytes);
      return datagram;
    }
    case NoiseKind::ShortQuote: {
      auto quoted = ProbeCopy(probe);
      quoted.resize(icmpAt + kShortQuoteIcmpBytes);
      PutU16(quoted, 2, static_cast<std::uint16_t>(quoted.size()));
      return QuoteOf(std::move(quoted), source.node);
    }
    case NoiseKind::LengthLie: {
      auto datagram = Genuine(source);
      PutU16(datagram, 2,
             static_cast<std::uint16_t>(IpHeaderLength(datagram) + kShortQuoteIcmpBytes));
      ResealIpHeader(datagram);
      return datagram;
    }
    case NoiseKind::Oversized:
      return EchoReplyLike(probe, probe.destination, id, otherSeq, kOversizedDatagram);
    case NoiseKind::Jumbo:
      return EchoReplyLike(probe, probe.destination, id, otherSeq, kJumboDatagram);
    case NoiseKind::Junk: {
      const auto icmp = source.genuine.subspan(IpHeaderLength(source.genuine));
      std::vector<std::byte> udp(kUdpHeaderSize + icmp.size());
      PutU16(udp, 0, kJunkSourcePort);
      PutU16(udp, 2, kJunkDestinationPort);
      PutU16(udp, 4, static_cast<std::uint16_t>(udp.size()));
      std::copy(icmp.begin(), icmp.end(), udp.begin() + kUdpHeaderSize);
      return BuildIpv4(OffPathAddress(probe.destination), probe.source, kNoiseTtl, kProtocolUdp,
                       udp);
    }
  }
  return {};
}

}  // namespace netsim
