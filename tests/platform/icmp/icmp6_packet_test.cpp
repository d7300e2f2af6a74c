/*
 * Tests the ICMPv6 side of echo probing: building plain and flow-balanced echo requests, the
 * checksum over the pseudo-header and message, and decoding answers from a raw socket, from a ping
 * socket's data and from its error queue. Local helpers assemble requests as the kernel sends
 * them, replies, IPv6 headers and error messages that quote a request. Each decoded answer is
 * judged by a RequestBook holding the request and its predecessor, so a test passes only when the
 * decoder's fields lead the book to the right sequence. Malformed, foreign and stale inputs must
 * decode to nothing the book accepts.
 */
#include "platform/icmp/icmp6_packet.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/icmp/icmp_family.h"
#include "platform/icmp/icmp_packet.h"
#include "platform/icmp/ping_error.h"
#include "platform/icmp/request_book.h"

namespace {

using namespace platform::icmp6;
using platform::EchoAnswer;
using platform::ErrorQueueEntry;
using platform::IpAddress;
using platform::IpStatus;
using Bytes = std::vector<std::byte>;

constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 7;
constexpr std::uint16_t kFlow = 0x3c3c;
// The flow of an earlier run with the same identifier.
constexpr std::uint16_t kEarlierFlow = 0x5d5d;
// Passed to DecodePingError, which judges an error-queue entry's origin by this family.
const platform::IcmpFamily& kIcmp6 = platform::IcmpFamilyOf(platform::AddressFamily::Ipv6);

// 2001:db8::LAST
Address Addr(std::uint8_t last) {
  // Only the first four bytes and the last are set, and the bytes between stay zero.
  Address a{0x20, 0x01, 0x0d, 0xb8};
  a[15] = last;
  return a;
}

const Address kUs = Addr(2);
const Address kTarget = Addr(0x99);
const Address kRouter = Addr(0x11);

// An IPv6 header of `nextHeader` from `from` to `to`, followed by `body`.
Bytes Ip6(const Address& from, const Address& to, const Bytes& body,
          std::uint8_t nextHeader = kNextHeaderIcmpv6) {
  Bytes b(kIpv6HeaderSize, std::byte{0});
  // 0x60 puts version 6 in the top four bits and leaves traffic class and flow label zero.
  b[0] = std::byte{0x60};
  // Payload length is big-endian in bytes 4 and 5, byte 6 is the next header and byte 7 the hop
  // limit.
  b[4] = std::byte(body.size() >> 8);
  b[5] = std::byte(body.size() & 0xff);
  b[6] = std::byte{nextHeader};
  b[7] = std::byte{64};
  for (std::size_t i = 0; i < 16; ++i) {
    // Source address at offset 8, destination at offset 24.
    b[8 + i] = std::byte{from[i]};
    b[24 + i] = std::byte{to[i]};
  }
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes Payload() { return Bytes(32, std::byte{'a'}); }

Bytes EchoRequest(std::uint16_t id = kId, std::uint16_t seq = kSeq) {
  return BuildEchoRequest(id, seq, Payload());
}

// A request of one flow from us to the target as the kernel sends it, its checksum filled in:
// its data are its own.
Bytes Sent(std::uint16_t id = kId, std::uint16_t seq = kSeq, std::uint16_t flow = kFlow) {
  Bytes b = BuildBalancedEchoRequest(id, seq, Payload(), kUs, kTarget, flow);
  // The checksum goes big-endian into bytes 2 and 3, so a quote of this request carries the
  // checksum the kernel would have written.
  const std::uint16_t sum = Checksum(b, kUs, kTarget);
  b[2] = std::byte(sum >> 8);
  b[3] = std::byte(sum & 0xff);
  return b;
}

// The echo reply to `request`: its identifier, sequence and data. The kernel checks ICMPv6
// checksums before a socket sees a message, so the decoders never look at it.
Bytes ReplyTo(Bytes b) {
  // Only the type changes, and the checksum computed for the request stays in place.
  b[0] = std::byte{kTypeEchoReply};
  return b;
}

Bytes EchoReply(std::uint16_t id = kId, std::uint16_t seq = kSeq) {
  return ReplyTo(Sent(id, seq));
}

// An ICMPv6 message of `type` quoting `quote` after its 4 unused bytes.
Bytes Error(std::uint8_t type, const Bytes& quote) {
  // kHeaderSize zero bytes give code 0, a zero checksum and the unused word.
  Bytes b(kHeaderSize, std::byte{0});
  b[0] = std::byte{type};
  b.insert(b.end(), quote.begin(), quote.end());
  return b;
}

Bytes Truncate(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

Bytes WithByte(Bytes b, std::size_t at, std::uint8_t value) {
  b[at] = std::byte{value};
  return b;
}

// Names the test's addresses so a failure message reads plainly.
std::string Text(const Address& a) {
  if (a == kUs) return "us";
  if (a == kTarget) return "target";
  if (a == kRouter) return "router";
  return "another node";
}

std::string Describe(const std::optional<EchoAnswer>& a) {
  if (!a) return "nothing";
  return "status " + std::to_string(static_cast<int>(a->status())) + " id " +
         std::to_string(a->id) + " seq " + std::to_string(a->sequence) + " from " +
         Text(a->from.ipv6()) + " for " + Text(a->target.ipv6());
}

// Whether `answer` answers the request Sent() to the target, in flight beside its predecessor,
// as a socket's book would take it.
bool AnswersOurRequest(const std::optional<EchoAnswer>& answer) {
  // A book for identifier kId.
  platform::RequestBook book(kId);
  const auto now = platform::RequestBook::Clock::now();
  const auto wallNow = platform::RequestBook::WallClock::now();
  // Two requests in flight, kSeq - 1 and kSeq, both with kFlow, so an answer to the predecessor or
  // to a request of another flow leads Find to something other than kSeq.
  book.Add(IpAddress::Ipv6(kTarget), Sent(kId, kSeq - 1), now, wallNow);
  book.Add(IpAddress::Ipv6(kTarget), Sent(), now, wallNow);
  return answer && book.Find(*answer) == kSeq;
}

TEST(Icmp6EchoRequest, CarriesTypeIdSequenceAndPayloadAndLeavesTheChecksumToTheKernel) {
  const Bytes request = BuildEchoRequest(kId, kSeq, Payload());
  // Type 128, code 0, a zero checksum, identifier 0x1234 and sequence 7, each big-endian.
  const Bytes header{std::byte{128}, std::byte{0}, std::byte{0},    std::byte{0},
                     std::byte{0x12}, std::byte{0x34}, std::byte{0}, std::byte{7}};
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 8), header);
  EXPECT_EQ(Bytes(request.begin() + 8, request.end()), Payload());
}

// Worked out apart from the code under test, for 2001:db8::2 to 2001:db8::99.
TEST(Icmp6Checksum, CoversThePseudoHeaderAndTheMessage) {
  EXPECT_EQ(Checksum(EchoRequest(), kUs, kTarget), 0xfb3e);
  const Bytes odd = BuildEchoRequest(kId, kSeq, Bytes(33, std::byte{'a'}));
  EXPECT_EQ(Checksum(odd, kUs, kTarget), 0x9a3d);
  // Byte 2 is the high byte of the checksum field.
  EXPECT_EQ(Checksum(WithByte(EchoRequest(), 2, 0x77), kUs, kTarget), 0xfb3e)
      << "the checksum field itself counts as zero";
  EXPECT_NE(Checksum(EchoRequest(), kRouter, kTarget), 0xfb3e) << "the source counts";
}

// One flow over ICMPv6: the checksum the kernel will compute for the pair of addresses stays
// the same whatever the sequence number; the field itself is left to the kernel.
TEST(Icmp6BuildBalancedEchoRequest, KeepsTheFlowsChecksumForEverySequence) {
  // Each row fixes the checksum that every sequence of the flow must come to.
  struct Row {
    const char* name;
    std::uint16_t id;
    std::size_t payloadSize;
    Address source;
    std::uint16_t flowChecksum;
  };
  const Row rows[] = {
      {"smallest payload", kId, 32, kUs, 0x5a5a},
      {"odd payload", 0x0001, 33, kUs, 0x8000},
      {"largest payload", 0xffff, 128, kRouter, 0x1234},
      {"odd largest but one", 0x8000, 127, kUs, 0xabcd},
      {"lowest checksum", 0x0000, 64, kRouter, 0x0001},
      {"highest checksum", 0xfffe, 64, kUs, 0xfffe},
  };
  // The sequences cross the byte boundary (255, 256), the top bit (0x7fff, 0x8000) and both ends
  // of the range.
  const std::uint16_t sequences[] = {0, 1, 2, 7, 255, 256, 0x7fff, 0x8000, 0xfffe, 0xffff};
  for (const Row& row : rows) {
    const Bytes payload(row.payloadSize, std::byte{'a'});
    for (const std::uint16_t seq : sequences) {
      SCOPED_TRACE(std::string(row.name) + ", sequence " + std::to_string(seq));
      const Bytes request =
          BuildBalancedEchoRequest(row.id, seq, payload, row.source, kTarget, row.flowChecksum);
      // The balance adds no bytes, so it must sit inside the payload.
      ASSERT_EQ(request.size(), kHeaderSize + row.payloadSize);
      EXPECT_EQ(Checksum(request, row.source, kTarget), row.flowChecksum);
      const Bytes header{std::byte{kTypeEchoRequest}, std::byte{0},
                         std::byte{0},                std::byte{0},
                         std::byte(row.id >> 8),      std::byte(row.id & 0xff),
                         std::byte(seq >> 8),         std::byte(seq & 0xff)};
      EXPECT_EQ(Bytes(request.begin(), request.begin() + kHeaderSize), header);
      // Only the payload after the balance bytes stays as it was, and the length check works only
      // if the balance starts right after the header.
      EXPECT_EQ(Bytes(request.begin() + platform::icmp::kBalanceAt + platform::icmp::kBalanceSize,
                      request.end()),
                Bytes(row.payloadSize - platform::icmp::kBalanceSize, std::byte{'a'}));
    }
  }
}

TEST(Icmp6DecodeRawMessage, TakesOnlyAnswersToOurRequest) {
  const Bytes quotedRequest = Ip6(kUs, kTarget, Sent());
  // Same identifier and sequence as Sent(), but another flow, so its balance bytes differ.
  const Bytes earlierRun = Sent(kId, kSeq, kEarlierFlow);
  Bytes staleSequence = EchoReply(kId, kSeq - 1);
  // The reply to sequence 6 gets 7 written into the sequence's low byte, and the high byte is
  // already 0, so it reads as our sequence but still carries the earlier request's data.
  staleSequence[7] = std::byte{kSeq};
  struct Case {
    const char* name;
    Bytes message;
    Address from;
    std::optional<IpStatus> matches;  // nullopt: must not be taken for our request
  };
  // A reply is 8 header bytes and 32 of payload, so the cut to 39 drops one data byte. The quoted
  // sequence is in bytes 6 and 7 of the ICMPv6 header, so a quote cut at kIpv6HeaderSize + 6 ends
  // just before it. Byte kIpv6HeaderSize + 3 is the low byte of the quoted checksum.
  const Case cases[] = {
      {"echo reply from the target", EchoReply(), kTarget, IpStatus::Success},
      {"time exceeded quoting our request", Error(kTypeTimeExceeded, quotedRequest), kRouter,
       IpStatus::TtlExpiredTransit},
      {"unreachable quoting only 8 bytes of ICMPv6",
       Error(kTypeDestUnreachable, Truncate(quotedRequest, kIpv6HeaderSize + 8)), kRouter,
       IpStatus::DestUnreachable},
      {"parameter problem quoting our request", Error(kTypeParameterProblem, quotedRequest),
       kRouter, IpStatus::ParameterProblem},
      {"echo reply of another identifier", EchoReply(kId + 1), kTarget, std::nullopt},
      {"late echo reply to an earlier sequence", EchoReply(kId, kSeq - 1), kTarget, std::nullopt},
      {"our sequence with the earlier request's data", staleSequence, kTarget, std::nullopt},
      {"reply of an earlier run, same identifier and sequence", ReplyTo(earlierRun), kTarget,
       std::nullopt},
      {"our reply with its data cut short", Truncate(EchoReply(), 39), kTarget, std::nullopt},
      {"time exceeded quoting a request of an earlier run",
       Error(kTypeTimeExceeded, Ip6(kUs, kTarget, earlierRun)), kRouter, std::nullopt},
      {"quote whose checksum is not the one the kernel gave our request",
       Error(kTypeTimeExceeded, WithByte(quotedRequest, kIpv6HeaderSize + 3, 0)), kRouter,
       std::nullopt},
      {"echo reply from another host", EchoReply(), kRouter, std::nullopt},
      {"our own request looped back", Sent(), kTarget, std::nullopt},
      {"quote too short to hold the sequence",
       Error(kTypeTimeExceeded, Truncate(quotedRequest, kIpv6HeaderSize + 6)), kRouter,
       std::nullopt},
      {"quote of a request to another target",
       Error(kTypeTimeExceeded, Ip6(kUs, kRouter, Sent())), kRouter, std::nullopt},
      {"quote of another identifier",
       Error(kTypeTimeExceeded, Ip6(kUs, kTarget, Sent(kId + 1))), kRouter, std::nullopt},
      {"quote of a UDP datagram", Error(kTypeTimeExceeded, Ip6(kUs, kTarget, Sent(), 17)),
       kRouter, std::nullopt},
      {"quote of an echo reply", Error(kTypeTimeExceeded, Ip6(kUs, kTarget, EchoReply())),
       kRouter, std::nullopt},
      {"quote with an IPv4 version", Error(kTypeTimeExceeded, WithByte(quotedRequest, 0, 0x45)),
       kRouter, std::nullopt},
      {"packet too big is no answer", Error(kTypePacketTooBig, quotedRequest), kRouter,
       std::nullopt},
      {"redirect is no answer", Error(137, quotedRequest), kRouter, std::nullopt},
      {"IPv4 time exceeded type", Error(11, quotedRequest), kRouter, std::nullopt},
      {"header cut short", Truncate(EchoReply(), 7), kTarget, std::nullopt},
      {"empty", Bytes{}, kTarget, std::nullopt},
  };
  for (const Case& c : cases) {
    // The source address comes beside the message, as a raw socket gives it.
    const auto answer = DecodeRawMessage(c.message, IpAddress::Ipv6(c.from));
    const bool matched = AnswersOurRequest(answer);
    EXPECT_EQ(matched, c.matches.has_value()) << c.name << ": decoded " << Describe(answer);
    // Status and source are checked only when the book accepted the answer.
    if (matched) {
      EXPECT_EQ(answer->status(), *c.matches) << c.name;
      EXPECT_EQ(answer->from, IpAddress::Ipv6(c.from)) << c.name;
    }
  }
}

// A quote's checksum covers the quoted addresses; taken apart from them it is the request's
// own, whichever source the kernel chose.
TEST(Icmp6DecodeRawMessage, QuotedChecksumIsTheMessagesOwn) {
  for (const Address& source : {kUs, kRouter}) {
    // Built from each source, so the quoted header's source differs from case to case.
    Bytes request = BuildBalancedEchoRequest(kId, kSeq, Payload(), source, kTarget, kFlow);
    const std::uint16_t sum = Checksum(request, source, kTarget);
    // Filled in as the kernel would for that source.
    request[2] = std::byte(sum >> 8);
    request[3] = std::byte(sum & 0xff);
    const auto answer =
        DecodeRawMessage(Error(kTypeTimeExceeded, Ip6(source, kTarget, request)),
                         IpAddress::Ipv6(kRouter));
    ASSERT_TRUE(answer);
    // The decoder leaves out the quoted addresses' share of the sum, so both sources give the same
    // value.
    EXPECT_EQ(answer->quotedChecksum, platform::icmp::MessageChecksum(request));
  }
}

TEST(Icmp6DecodeRawMessage, EchoedDataIsTheReplyPayloadOnly) {
  const Bytes reply = EchoReply();
  const auto answer = DecodeRawMessage(reply, IpAddress::Ipv6(kTarget));
  ASSERT_TRUE(answer);
  // The 8-byte header is left out.
  EXPECT_EQ(Bytes(answer->echoedData.begin(), answer->echoedData.end()),
            Bytes(reply.begin() + kHeaderSize, reply.end()));
  const Bytes error = Error(kTypeTimeExceeded, Ip6(kUs, kTarget, Sent()));
  const auto quoted = DecodeRawMessage(error, IpAddress::Ipv6(kRouter));
  ASSERT_TRUE(quoted);
  // Errors quote a request and echo no data.
  EXPECT_TRUE(quoted->echoedData.empty());
}

TEST(Icmp6DecodePing, RepliesAndErrorQueueEntries) {
  const IpAddress target = IpAddress::Ipv6(kTarget);
  const IpAddress router = IpAddress::Ipv6(kRouter);
  const Bytes reply = EchoReply();
  EXPECT_TRUE(AnswersOurRequest(DecodePingReply(reply, target)));
  EXPECT_FALSE(DecodePingReply(Truncate(EchoReply(), 7), target));
  // Sent() keeps type 128, and only a reply type decodes.
  EXPECT_FALSE(DecodePingReply(Sent(), target)) << "a request is not a reply";
  EXPECT_FALSE(DecodePingReply(Error(kTypeTimeExceeded, Ip6(kUs, kTarget, Sent())), router))
      << "errors come on the error queue, not as data";
  // Its identifier and sequence are ours, but its data belong to another flow, so the book does
  // not take it.
  EXPECT_FALSE(AnswersOurRequest(DecodePingReply(ReplyTo(Sent(kId, kSeq, kEarlierFlow)), target)))
      << "a reply of an earlier run";

  // The entry gives no source address, which the quoted checksum covers: the quote of a
  // request of an earlier run counts by identifier, sequence and target alone.
  const Bytes sent = Sent();
  const Bytes earlier = Sent(kId, kSeq - 1);
  const std::uint8_t origin = kIcmp6.errorOrigin;
  // An origin other than the ICMPv6 one, which must be refused.
  constexpr std::uint8_t kIpv4Origin = 2;
  struct Case {
    const char* name;
    ErrorQueueEntry entry;
    std::optional<IpStatus> matches;
  };
  // Each entry differs from the first row in one field only.
  const Case cases[] = {
      {"time exceeded", {origin, kTypeTimeExceeded, 0, router, target, sent},
       IpStatus::TtlExpiredTransit},
      {"address unreachable", {origin, kTypeDestUnreachable, 3, router, target, sent},
       IpStatus::DestUnreachable},
      {"parameter problem", {origin, kTypeParameterProblem, 0, router, target, sent},
       IpStatus::ParameterProblem},
      {"raised by ICMP for IPv4", {kIpv4Origin, kTypeTimeExceeded, 0, router, target, sent},
       std::nullopt},
      {"local error", {1, kTypeTimeExceeded, 0, router, target, sent}, std::nullopt},
      {"packet too big", {origin, kTypePacketTooBig, 0, router, target, sent}, std::nullopt},
      {"other target", {origin, kTypeTimeExceeded, 0, router, router, sent}, std::nullopt},
      {"short quote",
       {origin, kTypeTimeExceeded, 0, router, target, std::span<const std::byte>(sent).first(7)},
       std::nullopt},
      {"earlier sequence", {origin, kTypeTimeExceeded, 0, router, target, earlier}, std::nullopt},
      {"IPv4 addresses", {origin, kTypeTimeExceeded, 0, IpAddress::Ipv4(1), target, sent},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // The family tells which origin value and which message types count as answers.
    const auto decoded = platform::DecodePingError(c.entry, kIcmp6);
    const bool matched = AnswersOurRequest(decoded);
    EXPECT_EQ(matched, c.matches.has_value()) << c.name << ": " << Describe(decoded);
    if (matched) {
      EXPECT_EQ(decoded->status(), *c.matches) << c.name;
      EXPECT_EQ(decoded->from, router) << c.name;
      // An entry's answer carries no quoted checksum.
      EXPECT_FALSE(decoded->quotedChecksum);
    }
  }
}

}  // namespace
