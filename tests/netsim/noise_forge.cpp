#include "netsim/noise_forge.h"

#include <algorithm>
#include <cstring>

#include "netsim/answer_forge.h"
#include "netsim/path_responder.h"

namespace netsim {

namespace {

constexpr std::uint8_t kNoiseTtl = 64;
constexpr std::uint8_t kIcmpRedirect = 5;
constexpr std::uint8_t kCodeRedirectHost = 1;
// An ICMPv6 redirect: its own hop limit must be 255, and the packet it is about travels in a
// "redirected header" option after the target and destination addresses.
constexpr std::uint8_t kIcmp6Redirect = 137;
constexpr std::uint8_t kNdHopLimit = 255;
constexpr std::uint8_t kOptionRedirectedHeader = 4;
constexpr std::size_t kOptionUnit = 8;
constexpr std::size_t kRedirectFixedSize = kIcmpHeaderSize + 2 * 16;
// Flipping the top bit gives an identifier no other prober of the run holds, and a sequence
// that a prober reaches only after 32768 requests.
constexpr std::uint16_t kOtherHalf = 0x8000;
// Moves an address to the other half of its last byte's range.
constexpr std::uint8_t kOtherHost = 0x80;
// Off the path: routers sit at 198.18.1.k and 2001:2:0:1::k, the client at 198.18.0.1 and
// 2001:2::1.
constexpr std::uint8_t kOffPath[4] = {198, 18, 9, 9};
constexpr const char* kOffPath6 = "2001:2:0:9::9";
// What a quote keeps of the request's ICMP header when it is cut short: type, code, checksum
// and identifier, but no sequence.
constexpr std::size_t kShortQuoteIcmpBytes = 6;
constexpr std::uint16_t kJunkSourcePort = 7;
constexpr std::uint16_t kJunkDestinationPort = 33434;
constexpr std::size_t kIpv6PayloadLengthAt = 4;
constexpr std::size_t kIpv6NextHeaderAt = 6;
constexpr std::size_t kIpv4TotalLengthAt = 2;
constexpr std::size_t kIpv4ProtocolAt = 9;
constexpr std::size_t kIpv4ChecksumAt = 10;
// The two payload bytes with which a prober's flow balances its checksum, and how those of an
// earlier run's flow differ.
constexpr std::size_t kBalanceSize = 2;
constexpr std::byte kOtherFlow{0x80};

void PutU16(std::span<std::byte> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = std::byte(value >> 8);
  bytes[at + 1] = std::byte(value & 0xff);
}

bool IsIpv6(std::span<const std::byte> datagram) {
  return (std::to_integer<unsigned>(datagram[0]) >> 4) == 6;
}

std::size_t IpHeaderLength(std::span<const std::byte> datagram) {
  if (IsIpv6(datagram)) return kIpv6HeaderSize;
  return (std::to_integer<std::size_t>(datagram[0]) & 0x0f) * 4;
}

// Says in the IP header that the datagram ends after `length` bytes, whatever it holds.
void SetLength(std::vector<std::byte>& datagram, std::size_t length) {
  if (IsIpv6(datagram)) {
    PutU16(datagram, kIpv6PayloadLengthAt, static_cast<std::uint16_t>(length - kIpv6HeaderSize));
  } else {
    PutU16(datagram, kIpv4TotalLengthAt, static_cast<std::uint16_t>(length));
  }
}

void SetProtocol(std::vector<std::byte>& datagram, std::uint8_t protocol) {
  datagram[IsIpv6(datagram) ? kIpv6NextHeaderAt : kIpv4ProtocolAt] = std::byte{protocol};
}

// IPv6 has no header checksum; an IPv4 header gets its own again.
void ResealIpHeader(std::vector<std::byte>& datagram) {
  if (IsIpv6(datagram)) return;
  const auto header = std::span(datagram).first(IpHeaderLength(datagram));
  PutU16(header, kIpv4ChecksumAt, 0);
  PutU16(header, kIpv4ChecksumAt, InternetChecksum(header));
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
std::vector<std::byte> QuoteOf(std::vector<std::byte> quoted, const IpAddress& from) {
  ResealIpHeader(quoted);
  const auto probe = ReadProbe(quoted);
  const IcmpNumbers& icmp = IcmpOf(from.family());
  return BuildIcmpError(from, icmp.timeExceeded, icmp.codeTtlExceeded, *probe, kNoiseTtl);
}

// A redirect from `node` that names it the better first hop towards the probe's destination
// and quotes the probe exactly.
std::vector<std::byte> RedirectOf(const Probe& probe, const IpAddress& node) {
  if (probe.family() == AddressFamily::Ipv4) {
    auto datagram = BuildIcmpError(node, kIcmpRedirect, kCodeRedirectHost, probe, kNoiseTtl);
    WriteAddress(datagram, kIpv4HeaderSize + 4, node);
    SealTransport(datagram);
    return datagram;
  }
  const std::size_t room = kMaxErrorDatagram6 - kIpv6HeaderSize - kRedirectFixedSize - kOptionUnit;
  const std::size_t quoted = std::min(room, probe.datagram.size()) / kOptionUnit * kOptionUnit;
  std::vector<std::byte> icmp(kRedirectFixedSize + kOptionUnit + quoted);
  icmp[0] = std::byte{kIcmp6Redirect};
  WriteAddress(icmp, kIcmpHeaderSize, node);
  WriteAddress(icmp, kIcmpHeaderSize + 16, probe.destination);
  icmp[kRedirectFixedSize] = std::byte{kOptionRedirectedHeader};
  icmp[kRedirectFixedSize + 1] = std::byte(1 + quoted / kOptionUnit);
  std::copy_n(probe.datagram.begin(), quoted, icmp.begin() + kRedirectFixedSize + kOptionUnit);
  auto datagram = BuildIp(node, probe.source, kNdHopLimit, kProtocolIcmpv6, icmp);
  SealTransport(datagram);
  return datagram;
}

// An echo reply to the probe with `id` and `seq`, `size` bytes in all (padded with the probe's
// payload letter), from `from`.
std::vector<std::byte> EchoReplyLike(const Probe& probe, const IpAddress& from, std::uint16_t id,
                                     std::uint16_t seq, std::size_t size = 0) {
  std::vector<std::byte> icmp(probe.transport.begin(), probe.transport.end());
  const std::byte fill = icmp.size() > kIcmpHeaderSize ? icmp.back() : std::byte{'a'};
  const std::size_t headerSize = IpHeaderSize(probe.family());
  if (size > headerSize + icmp.size()) icmp.resize(size - headerSize, fill);
  icmp[0] = std::byte{IcmpOf(probe.family()).echoReply};
  icmp[1] = std::byte{0};
  PutU16(icmp, 4, id);
  PutU16(icmp, 6, seq);
  auto datagram = BuildIp(from, probe.source, kNoiseTtl, IcmpOf(probe.family()).protocol, icmp);
  SealTransport(datagram);
  return datagram;
}

std::vector<std::byte> Genuine(const NoiseSource& source) {
  return {source.genuine.begin(), source.genuine.end()};
}

// The destination's echo reply to the probe as if the request of an earlier run with the same
// identifier and sequence had been answered: that run's flow balanced the data otherwise.
// Nothing for a probe whose data are too short to hold a balance.
std::vector<std::byte> EarlierRunReply(const Probe& probe) {
  if (probe.transport.size() < kIcmpHeaderSize + kBalanceSize) return {};
  auto datagram = EchoReplyLike(probe, probe.destination, probe.FirstField(), probe.SecondField());
  datagram[IpHeaderLength(datagram) + kIcmpHeaderSize] ^= kOtherFlow;
  SealTransport(datagram);
  return datagram;
}

// One datagram for each request in `others`, made by `make`.
template <typename Make>
std::vector<std::vector<std::byte>> ForEachOther(std::span<const Probe> others, Make make) {
  std::vector<std::vector<std::byte>> datagrams;
  for (const Probe& other : others) datagrams.push_back(make(other));
  return datagrams;
}

// The one datagram of a kind that is about the probe alone.
std::vector<std::byte> BuildOne(NoiseKind kind, const NoiseSource& source) {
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
      const std::size_t lastByte =
          DestinationOffset(probe.family()) + AddressSize(probe.family()) - 1;
      quoted[lastByte] ^= std::byte{kOtherHost};
      return QuoteOf(std::move(quoted), source.node);
    }
    case NoiseKind::QuoteUdp: {
      // The probe's own bytes, marked as UDP: identifier and sequence sit where an echo
      // request has them, so only the quoted protocol tells it apart.
      auto quoted = ProbeCopy(probe);
      SetProtocol(quoted, kProtocolUdp);
      return QuoteOf(std::move(quoted), source.node);
    }
    case NoiseKind::Redirect:
      return RedirectOf(probe, source.node);
    case NoiseKind::BadChecksum: {
      auto datagram = Genuine(source);
      datagram[IpHeaderLength(datagram) + 3] ^= std::byte{0x01};
      return datagram;
    }
    case NoiseKind::BadIpChecksum: {
      auto datagram = Genuine(source);
      datagram[kIpv4ChecksumAt + 1] ^= std::byte{0x01};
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
      SetLength(quoted, quoted.size());
      return QuoteOf(std::move(quoted), source.node);
    }
    case NoiseKind::LengthLie: {
      auto datagram = Genuine(source);
      SetLength(datagram, IpHeaderLength(datagram) + kShortQuoteIcmpBytes);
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
      auto datagram = BuildIp(OffPathAddress(probe.destination), probe.source, kNoiseTtl,
                              kProtocolUdp, udp);
      // IPv6 requires a UDP checksum; IPv4 lets it stay zero.
      if (probe.family() == AddressFamily::Ipv6) SealTransport(datagram);
      return datagram;
    }
    case NoiseKind::EarlierRun:
      return EarlierRunReply(probe);
    case NoiseKind::OtherSequence:
    case NoiseKind::OtherData:
      break;
  }
  return {};
}

}  // namespace

IpAddress OffPathAddress(const IpAddress& destination) {
  IpAddress address;
  if (destination.IsIpv6()) {
    address = Address6(kOffPath6);
    if (address != destination) return address;
    auto bytes = address.ipv6();
    ++bytes[15];
    return IpAddress::Ipv6(bytes);
  }
  std::uint8_t bytes[4];
  std::memcpy(bytes, kOffPath, sizeof bytes);
  address = Address(bytes[0], bytes[1], bytes[2], bytes[3]);
  if (address == destination) address = Address(bytes[0], bytes[1], bytes[2], bytes[3] + 1);
  return address;
}

bool HasForm(NoiseKind kind, AddressFamily family) {
  return !(kind == NoiseKind::BadIpChecksum && family == AddressFamily::Ipv6);
}

std::vector<std::vector<std::byte>> BuildNoise(NoiseKind kind, const NoiseSource& source) {
  const Probe& probe = source.probe;
  if (!HasForm(kind, probe.family())) return {};
  switch (kind) {
    case NoiseKind::OtherSequence:
      return ForEachOther(source.others, [&](const Probe& other) {
        return EchoReplyLike(probe, probe.destination, probe.FirstField(), other.SecondField());
      });
    case NoiseKind::OtherData:
      return ForEachOther(source.others, [&](const Probe& other) {
        return EchoReplyLike(other, probe.destination, probe.FirstField(), probe.SecondField());
      });
    default: break;
  }
  auto datagram = BuildOne(kind, source);
  if (datagram.empty()) return {};
  return {std::move(datagram)};
}

}  // namespace netsim
