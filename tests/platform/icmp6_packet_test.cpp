/*
 * Tests the ICMPv6 helpers that build echo requests, decode raw messages, ping-socket replies and
 * error-queue entries, and check decoded answers against a probe key of identifier, sequence and
 * target. Local builders make IPv6 headers, echo requests and replies, and error messages that
 * quote a packet, so each case controls every byte the decoders see. Table-driven cases say which
 * inputs must be taken as answers to our probe and of what kind. The checksum is never set here;
 * the expectations show the decoders taking messages whose checksum field was not computed for
 * their content.
 */
#include "platform/icmp6_packet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform::icmp6;
using Bytes = std::vector<std::byte>;

constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 7;

// 2001:db8::LAST
Address Addr(std::uint8_t last) {
  // The four leading bytes give the 2001:db8 prefix; aggregate initialisation zeroes the rest, so
  // only the last byte tells the test nodes apart.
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
  // Fixed IPv6 header: 0x60 is version 6 with traffic class and flow label zero, bytes 4-5 hold
  // the payload length big-endian, byte 6 the next header and byte 7 a hop limit of 64. Source
  // goes to bytes 8-23 and destination to 24-39. For the 40-byte echo request used below, bytes
  // 4-5 are 0x00 and 0x28.
  Bytes b(kIpv6HeaderSize, std::byte{0});
  b[0] = std::byte{0x60};
  b[4] = std::byte(body.size() >> 8);
  b[5] = std::byte(body.size() & 0xff);
  b[6] = std::byte{nextHeader};
  b[7] = std::byte{64};
  for (std::size_t i = 0; i < 16; ++i) {
    b[8 + i] = std::byte{from[i]};
    b[24 + i] = std::byte{to[i]};
  }
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The 32 bytes a reply must echo back, compared against echoedData.
Bytes Payload() { return Bytes(32, std::byte{'a'}); }

Bytes EchoRequest(std::uint16_t id = kId, std::uint16_t seq = kSeq) {
  return BuildEchoRequest(id, seq, Payload());
}

// Only the type byte changes. The checksum field keeps what the request builder left, and the
// cases below still expect such replies to match.
Bytes EchoReply(std::uint16_t id = kId, std::uint16_t seq = kSeq) {
  Bytes b = EchoRequest(id, seq);
  b[0] = std::byte{kTypeEchoReply};
  return b;
}

// An ICMPv6 message of `type` quoting `quote` after its 4 unused bytes.
Bytes Error(std::uint8_t type, const Bytes& quote) {
  // kHeaderSize zero bytes stand for type, code, checksum and the four unused bytes; the quote
  // starts right after them.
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

// Names the known nodes so failure messages read as roles rather than raw addresses.
std::string Text(const Address& a) {
  if (a == kUs) return "us";
  if (a == kTarget) return "target";
  if (a == kRouter) return "router";
  return "another node";
}

std::string Describe(const std::optional<Answer>& a) {
  if (!a) return "nothing";
  return "kind " + std::to_string(static_cast<int>(a->kind)) + " id " + std::to_string(a->id) +
         " seq " + std::to_string(a->seq) + " from " + Text(a->from) + " for " + Text(a->target);
}

// The probe every decoded answer is matched against: identifier 0x1234 and sequence 7, sent to the
// target.
const ProbeKey kKey{kId, kSeq, kTarget};

// The expected header is type 128, code 0, a zero checksum, then 0x1234 and 7 in big-endian order.
TEST(Icmp6EchoRequest, CarriesTypeIdSequenceAndPayloadAndLeavesTheChecksumToTheKernel) {
  const Bytes request = BuildEchoRequest(kId, kSeq, Payload());
  const Bytes header{std::byte{128}, std::byte{0}, std::byte{0},    std::byte{0},
                     std::byte{0x12}, std::byte{0x34}, std::byte{0}, std::byte{7}};
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 8), header);
  EXPECT_EQ(Bytes(request.begin() + 8, request.end()), Payload());
}

TEST(Icmp6DecodeRawMessage, TakesOnlyAnswersToOurRequest) {
  // What a router quotes back: our own IPv6 header from us to the target, followed by the echo
  // request we sent.
  const Bytes quotedRequest = Ip6(kUs, kTarget, EchoRequest());
  struct Case {
    const char* name;
    Bytes message;
    Address from;
    std::optional<AnswerKind> matches;  // nullopt: must not be taken for our request
  };
  // Keeping kIpv6HeaderSize + 8 bytes of the quote still holds the ICMPv6 identifier and sequence,
  // so it matches. Cutting it to + 6 loses the sequence, so it must not. Types 137 and 11 sit
  // beside the accepted error types to show that only the listed ICMPv6 types count.
  const Case cases[] = {
      {"echo reply from the target", EchoReply(), kTarget, AnswerKind::EchoReply},
      {"time exceeded quoting our request", Error(kTypeTimeExceeded, quotedRequest), kRouter,
       AnswerKind::TimeExceeded},
      {"unreachable quoting only 8 bytes of ICMPv6",
       Error(kTypeDestUnreachable, Truncate(quotedRequest, kIpv6HeaderSize + 8)), kRouter,
       AnswerKind::Unreachable},
      {"parameter problem quoting our request", Error(kTypeParameterProblem, quotedRequest),
       kRouter, AnswerKind::ParameterProblem},
      {"echo reply of another identifier", EchoReply(kId + 1), kTarget, std::nullopt},
      {"late echo reply to an earlier sequence", EchoReply(kId, kSeq - 1), kTarget, std::nullopt},
      {"echo reply from another host", EchoReply(), kRouter, std::nullopt},
      {"our own request looped back", EchoRequest(), kTarget, std::nullopt},
      {"quote too short to hold the sequence",
       Error(kTypeTimeExceeded, Truncate(quotedRequest, kIpv6HeaderSize + 6)), kRouter,
       std::nullopt},
      {"quote of a request to another target",
       Error(kTypeTimeExceeded, Ip6(kUs, kRouter, EchoRequest())), kRouter, std::nullopt},
      {"quote of another identifier",
       Error(kTypeTimeExceeded, Ip6(kUs, kTarget, EchoRequest(kId + 1))), kRouter, std::nullopt},
      {"quote of a UDP datagram", Error(kTypeTimeExceeded, Ip6(kUs, kTarget, EchoRequest(), 17)),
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
    const auto answer = DecodeRawMessage(c.message, c.from);
    // A message can decode and still fail Matches, for example another identifier or an earlier
    // sequence, so both steps decide the outcome.
    const bool matched = answer && Matches(*answer, kKey);
    EXPECT_EQ(matched, c.matches.has_value()) << c.name << ": decoded " << Describe(answer);
    if (matched) {
      EXPECT_EQ(answer->kind, *c.matches) << c.name;
      // The raw message carries no IPv6 header, so the sender reported is the address passed in
      // alongside it.
      EXPECT_EQ(answer->from, c.from) << c.name;
    }
  }
}

// For a reply, echoedData is everything after the 8-byte header. An error that quotes our request
// echoes nothing.
TEST(Icmp6DecodeRawMessage, EchoedDataIsTheReplyPayloadOnly) {
  const Bytes reply = EchoReply();
  const auto answer = DecodeRawMessage(reply, kTarget);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Bytes(answer->echoedData.begin(), answer->echoedData.end()), Payload());
  const Bytes error = Error(kTypeTimeExceeded, Ip6(kUs, kTarget, EchoRequest()));
  const auto quoted = DecodeRawMessage(error, kRouter);
  ASSERT_TRUE(quoted);
  EXPECT_TRUE(quoted->echoedData.empty());
}

// The ping-socket path: data reads yield only echo replies, and errors must come through
// DecodePingError instead.
TEST(Icmp6DecodePing, RepliesAndErrorQueueEntries) {
  const Bytes reply = EchoReply();
  const auto answer = DecodePingReply(reply, kTarget);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(Matches(*answer, kKey));
  EXPECT_FALSE(DecodePingReply(Truncate(EchoReply(), 7), kTarget));
  EXPECT_FALSE(DecodePingReply(EchoRequest(), kTarget)) << "a request is not a reply";
  EXPECT_FALSE(DecodePingReply(Error(kTypeTimeExceeded, Ip6(kUs, kTarget, EchoRequest())),
                               kRouter))
      << "errors come on the error queue, not as data";

  const Bytes sent = EchoRequest();
  const Bytes earlier = EchoRequest(kId, kSeq - 1);
  // Error origins are plain numbers in these entries; the case names label 2 as raised by ICMP for
  // IPv4 and 1 as a local error, and neither may be taken.
  constexpr std::uint8_t kIpv4Origin = 2;
  struct Case {
    const char* name;
    ErrorQueueEntry entry;
    std::optional<AnswerKind> matches;
  };
  // Entry fields in order: origin, type, code, sender, target and the quoted request without its
  // IPv6 header. Seven quoted bytes end before the sequence is complete, so that entry cannot
  // match.
  const Case cases[] = {
      {"time exceeded", {kErrorOriginIcmp6, kTypeTimeExceeded, 0, kRouter, kTarget, sent},
       AnswerKind::TimeExceeded},
      {"address unreachable", {kErrorOriginIcmp6, kTypeDestUnreachable, 3, kRouter, kTarget, sent},
       AnswerKind::Unreachable},
      {"parameter problem", {kErrorOriginIcmp6, kTypeParameterProblem, 0, kRouter, kTarget, sent},
       AnswerKind::ParameterProblem},
      {"raised by ICMP for IPv4", {kIpv4Origin, kTypeTimeExceeded, 0, kRouter, kTarget, sent},
       std::nullopt},
      {"local error", {1, kTypeTimeExceeded, 0, kRouter, kTarget, sent}, std::nullopt},
      {"packet too big", {kErrorOriginIcmp6, kTypePacketTooBig, 0, kRouter, kTarget, sent},
       std::nullopt},
      {"other target", {kErrorOriginIcmp6, kTypeTimeExceeded, 0, kRouter, kRouter, sent},
       std::nullopt},
      {"short quote",
       {kErrorOriginIcmp6, kTypeTimeExceeded, 0, kRouter, kTarget,
        std::span<const std::byte>(sent).first(7)},
       std::nullopt},
      {"earlier sequence", {kErrorOriginIcmp6, kTypeTimeExceeded, 0, kRouter, kTarget, earlier},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto decoded = DecodePingError(c.entry);
    const bool matched = decoded && Matches(*decoded, kKey);
    EXPECT_EQ(matched, c.matches.has_value()) << c.name << ": " << Describe(decoded);
    if (matched) {
      EXPECT_EQ(decoded->kind, *c.matches) << c.name;
      // The sender comes from the entry's fourth field, which is the router in every case.
      EXPECT_EQ(decoded->from, kRouter) << c.name;
    }
  }
}

}  // namespace
