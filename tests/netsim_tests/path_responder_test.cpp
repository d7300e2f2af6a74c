#include "netsim/path_responder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "netsim/answer_forge.h"

namespace netsim {
namespace {

using std::chrono::milliseconds;

constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 7;

const std::uint32_t kClient = Address(198, 18, 0, 1);
const std::uint32_t kDestination = Address(198, 19, 0, 1);

// An IPv4 datagram as a prober sends it: an echo request (or UDP) with `dataSize` bytes of data.
std::vector<std::byte> ProbeBytes(std::uint32_t to, std::uint8_t ttl, std::size_t dataSize,
                                  std::uint8_t protocol = kProtocolIcmp) {
  std::vector<std::byte> p(kIpv4HeaderSize + 8 + dataSize, std::byte{'a'});
  p[0] = std::byte{0x45};
  p[1] = std::byte{0};
  p[2] = std::byte(p.size() >> 8);
  p[3] = std::byte(p.size() & 0xff);
  p[8] = std::byte{ttl};
  p[9] = std::byte{protocol};
  std::memcpy(&p[12], &kClient, 4);
  std::memcpy(&p[16], &to, 4);
  p[20] = std::byte{protocol == kProtocolIcmp ? kIcmpEchoRequest : std::uint8_t{0x9c}};
  p[21] = std::byte{0};
  p[24] = std::byte{kId >> 8};
  p[25] = std::byte{kId & 0xff};
  p[26] = std::byte{0};
  p[27] = std::byte{kSeq};
  return p;
}

std::uint8_t At(const std::vector<std::byte>& b, std::size_t i) {
  return std::to_integer<std::uint8_t>(b[i]);
}

std::uint32_t Source(const std::vector<std::byte>& datagram) {
  std::uint32_t a = 0;
  std::memcpy(&a, &datagram[12], 4);
  return a;
}

PathResponder Responder(const char* routers, const char* destination) {
  std::string problem;
  return PathResponder({*ParseRouters(routers, problem), *ParseNode(destination, problem)},
                       kDestination);
}

TEST(PathResponder, TheNodeWhereTheTtlRunsOutAnswers) {
  struct Case {
    const char* what;
    std::uint32_t to;
    std::uint8_t ttl;
    std::uint8_t protocol;
    std::size_t node;
    std::string kind;
    std::uint32_t from;
    std::uint8_t type, code;
  };
  const Case cases[] = {
      {"router 1", kDestination, 1, kProtocolIcmp, 1, "time-exceeded", RouterAddress(1),
       kIcmpTimeExceeded, kCodeTtlExceeded},
      {"router 3", kDestination, 3, kProtocolIcmp, 3, "time-exceeded", RouterAddress(3),
       kIcmpTimeExceeded, kCodeTtlExceeded},
      {"destination at its TTL", kDestination, 4, kProtocolIcmp, 4, "echo-reply", kDestination,
       kIcmpEchoReply, 0},
      {"destination beyond it", kDestination, 64, kProtocolIcmp, 4, "echo-reply", kDestination,
       kIcmpEchoReply, 0},
      {"UDP at the destination", kDestination, 9, kProtocolUdp, 4, "port-unreachable",
       kDestination, kIcmpUnreachable, kCodePortUnreachable},
      {"UDP at a router", kDestination, 2, kProtocolUdp, 2, "time-exceeded", RouterAddress(2),
       kIcmpTimeExceeded, kCodeTtlExceeded},
      {"a router's own address", RouterAddress(2), 5, kProtocolIcmp, 2, "echo-reply",
       RouterAddress(2), kIcmpEchoReply, 0},
      {"short of a router's own address", RouterAddress(2), 1, kProtocolIcmp, 1, "time-exceeded",
       RouterAddress(1), kIcmpTimeExceeded, kCodeTtlExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = Responder("1*3", "1");
    const auto bytes = ProbeBytes(c.to, c.ttl, 32, c.protocol);
    const auto response = path.Respond(*ReadProbe(bytes));
    EXPECT_EQ(response.node, c.node);
    EXPECT_EQ(response.kind, c.kind);
    ASSERT_EQ(response.replies.size(), 1u);
    const auto& answer = response.replies[0].datagram;
    EXPECT_EQ(Source(answer), c.from);
    EXPECT_EQ(At(answer, 20), c.type);
    EXPECT_EQ(At(answer, 21), c.code);
    // Each node sends with TTL 64 and every router on the way back takes one off.
    EXPECT_EQ(At(answer, 8), 64 - (c.node - 1));
  }
}

TEST(PathResponder, IgnoresWhatThePathDoesNotHold) {
  auto path = Responder("1*3", "1");
  for (const auto& bytes : {ProbeBytes(Address(198, 18, 9, 9), 64, 32),
                            ProbeBytes(kDestination, 64, 32, /*TCP*/ 6)}) {
    const auto response = path.Respond(*ReadProbe(bytes));
    EXPECT_EQ(response.kind, "ignored");
    EXPECT_TRUE(response.replies.empty());
  }
  const std::vector<std::byte> ipv6(48, std::byte{0x60});
  EXPECT_FALSE(ReadProbe(ipv6));
}

// The header fields a probe's cleanliness is judged by: as the prober set them, options
// included in the header's length.
TEST(ReadProbe, ReadsTypeOfServiceFlagsAndHeaderLength) {
  auto plain = ProbeBytes(kDestination, 3, 32);
  for (std::size_t at = 4; at < 8; ++at) plain[at] = std::byte{0};  // identification, flags
  const auto read = ReadProbe(plain);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tos, 0);
  EXPECT_EQ(read->flags, 0);
  EXPECT_EQ(read->headerLength, kIpv4HeaderSize);

  // Type of service 0x10, Don't Fragment, and a 4-byte option (end of options) in front of
  // the echo request.
  auto marked = plain;
  marked.insert(marked.begin() + kIpv4HeaderSize, 4, std::byte{0});
  marked[0] = std::byte{0x46};
  marked[1] = std::byte{0x10};
  marked[2] = std::byte(marked.size() >> 8);
  marked[3] = std::byte(marked.size() & 0xff);
  marked[6] = std::byte{0x40};
  const auto readMarked = ReadProbe(marked);
  ASSERT_TRUE(readMarked);
  EXPECT_EQ(readMarked->tos, 0x10);
  EXPECT_EQ(readMarked->flags, 2) << "Don't Fragment is the middle flag";
  EXPECT_EQ(readMarked->headerLength, kIpv4HeaderSize + 4);
  EXPECT_TRUE(readMarked->IsEchoRequest());
}

TEST(PathResponder, FollowsEachNodesPlanProbeByProbe) {
  auto path = Responder("dup:5:200|silent|unreach:9", "late:2600|500");
  const auto router = ProbeBytes(kDestination, 1, 32);
  const auto dest = ProbeBytes(kDestination, 2, 32);

  const auto dup = path.Respond(*ReadProbe(router));
  ASSERT_EQ(dup.replies.size(), 2u);
  EXPECT_EQ(dup.replies[0].after, milliseconds{5});
  EXPECT_EQ(dup.replies[1].after, milliseconds{205});
  EXPECT_EQ(dup.replies[0].datagram, dup.replies[1].datagram);

  // The destination counts its own probes, apart from the router's.
  EXPECT_EQ(path.Respond(*ReadProbe(dest)).replies.at(0).after, milliseconds{2600});

  const auto silent = path.Respond(*ReadProbe(router));
  EXPECT_EQ(silent.kind, "silent");
  EXPECT_TRUE(silent.replies.empty());

  for (int i = 0; i < 2; ++i) {
    const auto unreachable = path.Respond(*ReadProbe(router));
    EXPECT_EQ(unreachable.kind, "host-unreachable");
    EXPECT_EQ(At(unreachable.replies.at(0).datagram, 21), kCodeHostUnreachable);
  }
  EXPECT_EQ(path.Respond(*ReadProbe(dest)).replies.at(0).after, milliseconds{500});
}

TEST(AnswerForge, ErrorsQuoteTheProbeWithinTheSizeLimitAndCheckOut) {
  for (const std::size_t dataSize : {std::size_t{0}, std::size_t{32}, std::size_t{1472}}) {
    SCOPED_TRACE("probe data " + std::to_string(dataSize));
    const auto bytes = ProbeBytes(kDestination, 1, dataSize);
    const auto probe = *ReadProbe(bytes);
    const auto answer = BuildIcmpError(RouterAddress(1), kIcmpTimeExceeded, 0, probe, 64);

    EXPECT_EQ(answer.size(), std::min(kMaxErrorDatagram, 28 + bytes.size()));
    EXPECT_EQ(ReadU16(answer, 2), answer.size());
    EXPECT_EQ(InternetChecksum(std::span(answer).first(kIpv4HeaderSize)), 0);
    EXPECT_EQ(InternetChecksum(std::span(answer).subspan(kIpv4HeaderSize)), 0);
    std::uint32_t to = 0;
    std::memcpy(&to, &answer[16], 4);
    EXPECT_EQ(to, kClient);
    const std::vector<std::byte> quote(answer.begin() + 28, answer.end());
    const std::vector<std::byte> original(bytes.begin(),
                                          bytes.begin() + static_cast<long>(quote.size()));
    EXPECT_EQ(quote, original);
  }
}

TEST(AnswerForge, EchoReplyReturnsIdentifierSequenceAndData) {
  auto bytes = ProbeBytes(kDestination, 9, 56);
  bytes[40] = std::byte{'z'};  // data that differs from its neighbours
  const auto probe = *ReadProbe(bytes);
  const auto reply = BuildEchoReply(probe, 60);

  ASSERT_EQ(reply.size(), bytes.size());
  EXPECT_EQ(Source(reply), kDestination);
  EXPECT_EQ(At(reply, 20), kIcmpEchoReply);
  EXPECT_EQ(ReadU16(reply, 24), kId);
  EXPECT_EQ(ReadU16(reply, 26), kSeq);
  EXPECT_TRUE(std::equal(reply.begin() + 28, reply.end(), bytes.begin() + 28));
  EXPECT_EQ(InternetChecksum(std::span(reply).first(kIpv4HeaderSize)), 0);
  EXPECT_EQ(InternetChecksum(std::span(reply).subspan(kIpv4HeaderSize)), 0);
}

}  // namespace
}  // namespace netsim
