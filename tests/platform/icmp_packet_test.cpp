/*
 * Tests the ICMPv4 helpers: the Internet checksum, plain and flow-balanced echo request builders,
 * decoding whole IPv4 datagrams from a raw socket, decoding ping-socket replies and error-queue
 * entries, and mapping unreachable codes to errno. Unlike the IPv6 tests, replies and errors here
 * are built with valid checksums, and corrupted ones must be rejected. Raw datagrams include the
 * IPv4 header, so the decoder takes the sender from it, while ping-socket replies get the sender
 * passed in. Table-driven cases fix which inputs count as answers to the probe key of identifier,
 * sequence and target.
 */
#include "platform/icmp/icmp_packet.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using namespace platform::icmp;
using Bytes = std::vector<std::byte>;

constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 7;

std::uint32_t Addr(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

const std::uint32_t kUs = Addr(10, 0, 0, 2);
const std::uint32_t kTarget = Addr(10, 0, 9, 9);
const std::uint32_t kRouter = Addr(10, 0, 1, 1);

// Writes the value as stored, which keeps network byte order in the header.
void Put32(Bytes& b, std::size_t at, std::uint32_t networkOrder) {
  std::memcpy(b.data() + at, &networkOrder, 4);
}

// A minimal IPv4 header (no options unless `optionWords`) followed by `body`.
Bytes Ip(std::uint32_t from, std::uint32_t to, const Bytes& body, std::uint8_t protocol = 1,
         int optionWords = 0) {
  // The low nibble of byte 0 is the header length in 32-bit words, 5 plus the option words. With
  // two option words it is 0x47 and the header is 28 bytes. Byte 8 is the TTL, byte 9 the protocol
  // (1 by default, 17 for the UDP case), and bytes 12 and 16 the source and destination.
  Bytes b(20 + 4 * optionWords, std::byte{0});
  b[0] = std::byte(0x40 | (5 + optionWords));
  b[8] = std::byte{64};
  b[9] = std::byte{protocol};
  Put32(b, 12, from);
  Put32(b, 16, to);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes Payload() { return Bytes(32, std::byte{'a'}); }

Bytes EchoRequest(std::uint16_t id = kId, std::uint16_t seq = kSeq) {
  return BuildEchoRequest(id, seq, Payload());
}

Bytes EchoReply(std::uint16_t id = kId, std::uint16_t seq = kSeq) {
  Bytes b = EchoRequest(id, seq);
  b[0] = std::byte{kTypeEchoReply};
  // The checksum field must be zero while summing. The stored sum then makes the whole message add
  // up to zero, which is what Checksum returns for a valid message.
  b[2] = b[3] = std::byte{0};
  const std::uint16_t sum = Checksum(b);
  b[2] = std::byte(sum >> 8);
  b[3] = std::byte(sum & 0xff);
  return b;
}

// An ICMP error of `type` and `code` quoting `quote`, with a valid checksum.
Bytes Error(std::uint8_t type, const Bytes& quote, std::uint8_t code = 0) {
  // The 8-byte header is type, code, a checksum computed last over header and quote, and four
  // unused zero bytes.
  Bytes b(8, std::byte{0});
  b[0] = std::byte{type};
  b[1] = std::byte{code};
  b.insert(b.end(), quote.begin(), quote.end());
  const std::uint16_t sum = Checksum(b);
  b[2] = std::byte(sum >> 8);
  b[3] = std::byte(sum & 0xff);
  return b;
}

Bytes Truncate(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

// Flipping one bit anywhere in the covered bytes breaks the zero sum. The callers corrupt payload
// or quote bytes, not header fields.
Bytes Corrupt(Bytes b, std::size_t at) {
  b[at] ^= std::byte{0x40};
  return b;
}

std::string Describe(const std::optional<Answer>& a) {
  if (!a) return "nothing";
  return "kind " + std::to_string(static_cast<int>(a->kind)) + " id " + std::to_string(a->id) +
         " seq " + std::to_string(a->seq) + (a->from == kRouter ? " from router" : "") +
         (a->target == kTarget ? " for target" : " for another target");
}

const ProbeKey kKey{kId, kSeq, kTarget};

// A valid message, stored checksum included, sums to zero. The request is 8 header bytes plus the
// 32-byte payload.
TEST(Checksum, BuiltRequestSumsToZeroAndCarriesIdAndSequence) {
  const Bytes request = BuildEchoRequest(kId, kSeq, Payload());
  EXPECT_EQ(Checksum(request), 0);
  EXPECT_EQ(request[0], std::byte{kTypeEchoRequest});
  EXPECT_EQ(request.size(), 8u + 32u);
  // Odd length: the last byte is padded with zero.
  const Bytes odd = BuildEchoRequest(1, 2, Bytes(33, std::byte{'a'}));
  EXPECT_EQ(Checksum(odd), 0);
}

TEST(DecodeRawDatagram, TakesOnlyWellFormedAnswersToOurRequest) {
  const Bytes quotedRequest = Ip(kUs, kTarget, EchoRequest());
  struct Case {
    const char* name;
    Bytes datagram;
    bool matches;
  };
  // Truncating the quote to 28 bytes keeps the 20-byte IPv4 header and the 8-byte ICMP header with
  // identifier and sequence. Cutting it to 26 loses the sequence. 0x4f claims a 60-byte header
  // inside a 20-byte datagram, and 0x44 claims 16 bytes, below the minimum of 20. A 25-byte
  // datagram leaves only 5 ICMP bytes after the header.
  const Case cases[] = {
      {"echo reply from the target", Ip(kTarget, kUs, EchoReply()), true},
      {"echo reply after IP options", Ip(kTarget, kUs, EchoReply(), 1, 2), true},
      {"time exceeded quoting our request", Ip(kRouter, kUs, Error(kTypeTimeExceeded, quotedRequest)), true},
      {"unreachable quoting only 8 bytes of ICMP",
       Ip(kRouter, kUs, Error(kTypeDestUnreachable, Truncate(quotedRequest, 28))), true},
      {"echo reply of another identifier", Ip(kTarget, kUs, EchoReply(kId + 1)), false},
      {"late echo reply to an earlier sequence", Ip(kTarget, kUs, EchoReply(kId, kSeq - 1)), false},
      {"echo reply from another host", Ip(kRouter, kUs, EchoReply()), false},
      {"echo reply with a bad checksum", Ip(kTarget, kUs, Corrupt(EchoReply(), 12)), false},
      {"time exceeded with a bad checksum",
       Ip(kRouter, kUs, Corrupt(Error(kTypeTimeExceeded, quotedRequest), 40)), false},
      {"quote too short to hold the sequence",
       Ip(kRouter, kUs, Error(kTypeTimeExceeded, Truncate(quotedRequest, 26))), false},
      {"quote of a request to another target",
       Ip(kRouter, kUs, Error(kTypeTimeExceeded, Ip(kUs, kRouter, EchoRequest()))), false},
      {"quote of a UDP datagram", Ip(kRouter, kUs, Error(kTypeTimeExceeded, Ip(kUs, kTarget, EchoRequest(), 17))), false},
      {"quote of an echo reply", Ip(kRouter, kUs, Error(kTypeTimeExceeded, Ip(kUs, kTarget, EchoReply()))), false},
      {"redirect is no answer", Ip(kRouter, kUs, Error(5, quotedRequest)), false},
      {"not ICMP", Ip(kTarget, kUs, EchoReply(), 17), false},
      {"IPv6 version nibble", [] { Bytes b = Ip(kTarget, kUs, EchoReply()); b[0] = std::byte{0x65}; return b; }(), false},
      {"header length beyond the datagram", [] { Bytes b = Ip(kTarget, kUs, Bytes{}); b[0] = std::byte{0x4f}; return b; }(), false},
      {"header length below 20", [] { Bytes b = Ip(kTarget, kUs, EchoReply()); b[0] = std::byte{0x44}; return b; }(), false},
      {"ICMP header cut short", Truncate(Ip(kTarget, kUs, EchoReply()), 25), false},
      {"empty", Bytes{}, false},
  };
  for (const Case& c : cases) {
    const auto answer = DecodeRawDatagram(c.datagram);
    // Decoding alone is not enough: a well-formed reply of another identifier decodes but must
    // fail Matches.
    const bool matched = answer && Matches(*answer, kKey);
    EXPECT_EQ(matched, c.matches) << c.name << ": decoded " << Describe(answer);
  }
}

TEST(DecodeRawDatagram, ReportsKindSenderAndEchoedData) {
  const Bytes quotedRequest = Ip(kUs, kTarget, EchoRequest());
  const Bytes datagram = Ip(kTarget, kUs, EchoReply());  // the answer's data points into it
  const auto reply = DecodeRawDatagram(datagram);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, AnswerKind::EchoReply);
  EXPECT_EQ(reply->from, kTarget);
  // echoedData is the reply's payload after its 8-byte header.
  EXPECT_EQ(Bytes(reply->echoedData.begin(), reply->echoedData.end()), Payload());

  struct Case {
    std::uint8_t type;
    AnswerKind kind;
  };
  // Each accepted error type maps to its own kind. The sender is the router from the outer IP
  // header, and errors echo no data.
  for (const Case& c : {Case{kTypeTimeExceeded, AnswerKind::TimeExceeded},
                        Case{kTypeDestUnreachable, AnswerKind::Unreachable},
                        Case{kTypeParameterProblem, AnswerKind::ParameterProblem}}) {
    const auto answer = DecodeRawDatagram(Ip(kRouter, kUs, Error(c.type, quotedRequest)));
    ASSERT_TRUE(answer) << "type " << int(c.type);
    EXPECT_EQ(answer->kind, c.kind) << "type " << int(c.type);
    EXPECT_EQ(answer->from, kRouter);
    EXPECT_TRUE(answer->echoedData.empty());
  }
}

// Which errno an unreachable notice stands for depends on its code: the kernel's own mapping
// for sockets, network codes apart from all others. Both decoders keep the code.
TEST(UnreachableErrno, FromTheNoticesCodeAsDecoded) {
  const Bytes quotedRequest = Ip(kUs, kTarget, EchoRequest());
  struct Case {
    std::uint8_t code;
    int error;
  };
  // Per this table, codes 0, 6, 9 and 11 give ENETUNREACH and codes 1, 7, 10 and 13 give
  // EHOSTUNREACH. The outer addresses do not matter here, only the code carried through each
  // decoder.
  for (const Case& c : {Case{0, ENETUNREACH}, Case{1, EHOSTUNREACH}, Case{6, ENETUNREACH},
                        Case{7, EHOSTUNREACH}, Case{9, ENETUNREACH}, Case{10, EHOSTUNREACH},
                        Case{11, ENETUNREACH}, Case{13, EHOSTUNREACH}}) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    const auto raw =
        DecodeRawDatagram(Ip(kUs, kUs, Error(kTypeDestUnreachable, quotedRequest, c.code)));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->code, c.code);
    const auto ping = DecodePingError(
        {kErrorOriginIcmp, kTypeDestUnreachable, c.code, kUs, kTarget, EchoRequest()});
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->code, c.code);
    EXPECT_EQ(UnreachableErrno(c.code), c.error);
  }
}

// Ping-socket replies must pass the checksum, hold a full 8-byte header and be replies rather than
// requests.
TEST(DecodePing, RepliesAndErrorQueueEntries) {
  const Bytes message = EchoReply();
  const auto reply = DecodePingReply(message, kTarget);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(Matches(*reply, kKey));
  EXPECT_FALSE(DecodePingReply(Corrupt(EchoReply(), 9), kTarget));
  EXPECT_FALSE(DecodePingReply(Truncate(EchoReply(), 7), kTarget));
  EXPECT_FALSE(DecodePingReply(EchoRequest(), kTarget)) << "a request is not a reply";

  const Bytes sent = EchoRequest();
  const Bytes earlier = EchoRequest(kId, kSeq - 1);
  struct Case {
    const char* name;
    ErrorQueueEntry entry;
    bool matches;
  };
  // Type 5, the redirect from the raw cases, is not an answer type, and a local origin is refused
  // whatever the type.
  const Case cases[] = {
      {"time exceeded", {kErrorOriginIcmp, kTypeTimeExceeded, 0, kRouter, kTarget, sent}, true},
      {"unreachable", {kErrorOriginIcmp, kTypeDestUnreachable, 1, kRouter, kTarget, sent}, true},
      {"local error", {1, kTypeTimeExceeded, 0, kRouter, kTarget, sent}, false},
      {"unknown type", {kErrorOriginIcmp, 5, 0, kRouter, kTarget, sent}, false},
      {"other target", {kErrorOriginIcmp, kTypeTimeExceeded, 0, kRouter, kRouter, sent}, false},
      {"short quote", {kErrorOriginIcmp, kTypeTimeExceeded, 0, kRouter, kTarget,
                       std::span<const std::byte>(sent).first(7)}, false},
      {"earlier sequence", {kErrorOriginIcmp, kTypeTimeExceeded, 0, kRouter, kTarget, earlier}, false},
  };
  for (const Case& c : cases) {
    const auto answer = DecodePingError(c.entry);
    EXPECT_EQ(answer && Matches(*answer, kKey), c.matches) << c.name << ": " << Describe(answer);
    // The sender is checked whenever an entry decodes, even when it fails the key, so the decoder
    // reports the router regardless of target or sequence.
    if (answer) {
      EXPECT_EQ(answer->from, kRouter) << c.name;
    }
  }
}

}  // namespace

// One flow: whatever the sequence number, the request keeps its checksum, so its first four
// bytes (type, code, checksum), which load balancers hash, are the same. The balance word
// takes the first two payload bytes; the rest of the payload goes out as given.
TEST(BuildBalancedEchoRequest, KeepsTheFlowsChecksumForEverySequence) {
  // Rows cover odd and even payloads, identifiers at both ends of their range and flow checksums
  // near both limits. The sequences cross byte boundaries, the sign bit and the maximum, so the
  // balance word must absorb every change of sequence.
  struct Row {
    const char* name;
    std::uint16_t id;
    std::size_t payloadSize;
    std::uint16_t flowChecksum;
  };
  const Row rows[] = {
      {"smallest payload", kId, 32, 0x5a5a},
      {"odd payload, last byte padded", 0x0001, 33, 0x8000},
      {"largest payload", 0xffff, 128, 0x1234},
      {"odd largest but one", 0x8000, 127, 0xabcd},
      {"lowest checksum", 0x0000, 64, 0x0001},
      {"highest checksum", 0xfffe, 64, 0xfffe},
  };
  const std::uint16_t sequences[] = {0, 1, 2, 7, 255, 256, 0x7fff, 0x8000, 0xfffe, 0xffff};
  for (const Row& row : rows) {
    const Bytes payload(row.payloadSize, std::byte{'a'});
    for (const std::uint16_t seq : sequences) {
      SCOPED_TRACE(std::string(row.name) + ", sequence " + std::to_string(seq));
      const Bytes request = BuildBalancedEchoRequest(row.id, seq, payload, row.flowChecksum);
      ASSERT_EQ(request.size(), kHeaderSize + row.payloadSize);
      EXPECT_EQ(Checksum(request), 0) << "the checksum field must make the message sum right";
      const Bytes header{std::byte{kTypeEchoRequest},   std::byte{0},
                         std::byte(row.flowChecksum >> 8), std::byte(row.flowChecksum & 0xff),
                         std::byte(row.id >> 8),           std::byte(row.id & 0xff),
                         std::byte(seq >> 8),              std::byte(seq & 0xff)};
      EXPECT_EQ(Bytes(request.begin(), request.begin() + kHeaderSize), header);
      // Only the bytes after the balance word are compared. The balance word itself is checked
      // only through the zero-sum expectation.
      EXPECT_EQ(Bytes(request.begin() + kBalanceAt + kBalanceSize, request.end()),
                Bytes(row.payloadSize - kBalanceSize, std::byte{'a'}));
    }
  }
}

// One payload byte cannot hold the balance word, so the builder returns the plain request with its
// own checksum and ignores 0x1234.
TEST(BuildBalancedEchoRequest, PayloadWithoutRoomForTheBalanceStaysPlain) {
  const Bytes one(1, std::byte{'a'});
  EXPECT_EQ(BuildBalancedEchoRequest(kId, kSeq, one, 0x1234), BuildEchoRequest(kId, kSeq, one));
}
