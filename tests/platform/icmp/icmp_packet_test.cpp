/*
 * Tests the IPv4 ICMP echo codec. Requests come from BuildEchoRequest or BuildBalancedEchoRequest,
 * and answers are hand-built around them: Ip adds an IPv4 header, Error wraps a quote, ReplyTo
 * turns a request into its reply. These are then decoded the way a raw socket or a ping socket
 * (reply or error-queue entry) hands them over. AnswersOurRequest decides whether a decoded answer
 * counts: it puts the requests for kSeq - 1 and kSeq to kTarget into a RequestBook and asks which
 * sequence the answer matches. Helpers that take Bytes by value return an altered copy, so each
 * case starts from freshly built messages.
 */
#include "platform/icmp/icmp_packet.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/icmp/icmp_family.h"
#include "platform/icmp/ping_error.h"
#include "platform/icmp/request_book.h"

namespace {

using namespace platform::icmp;
using platform::EchoAnswer;
using platform::ErrorQueueEntry;
using platform::IpAddress;
using platform::IpStatus;
using Bytes = std::vector<std::byte>;

constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 7;
// Every EchoRequest() carries kFlow in its checksum field, whatever its sequence; kEarlierFlow
// gives a request with the same identifier and sequence but a different checksum and balance word.
constexpr std::uint16_t kFlow = 0x3c3c;
// The flow of an earlier run with the same identifier.
constexpr std::uint16_t kEarlierFlow = 0x5d5d;

// The bytes are copied in memory order, so the integer handed to IpAddress::Ipv4 is already in
// network order and reads 10, 0, 0, 2 on the wire for kUs.
IpAddress Addr(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t v;
  std::memcpy(&v, bytes, 4);
  return IpAddress::Ipv4(v);
}

const IpAddress kUs = Addr(10, 0, 0, 2);
const IpAddress kTarget = Addr(10, 0, 9, 9);
const IpAddress kRouter = Addr(10, 0, 1, 1);
// The IPv4 row of the family table; its errorOrigin fills the error-queue entries below, and
// DecodePingError takes it as the decoding rules.
const platform::IcmpFamily& kIcmp = platform::IcmpFamilyOf(platform::AddressFamily::Ipv4);

// The value is copied as it lies in memory, not swapped, because IpAddress::ipv4() already holds
// network order.
void Put32(Bytes& b, std::size_t at, std::uint32_t networkOrder) {
  std::memcpy(b.data() + at, &networkOrder, 4);
}

// A minimal IPv4 header (no options unless `optionWords`) followed by `body`.
Bytes Ip(const IpAddress& from, const IpAddress& to, const Bytes& body,
         std::uint8_t protocol = 1, int optionWords = 0) {
  // Only version, header length, TTL, protocol and both addresses are set; total length and header
  // checksum are left zero. With optionWords 2 the length nibble is 7, a 28-byte header whose
  // option bytes are zeros.
  Bytes b(20 + 4 * optionWords, std::byte{0});
  b[0] = std::byte(0x40 | (5 + optionWords));
  b[8] = std::byte{64};
  b[9] = std::byte{protocol};
  Put32(b, 12, from.ipv4());
  Put32(b, 16, to.ipv4());
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes Payload() { return Bytes(32, std::byte{'a'}); }

// Zeroing bytes 2 and 3 first makes the sum cover the message as if the field were empty; the
// result is written big-endian back into them, after which Checksum over the whole message comes
// to 0.
void Seal(Bytes& b) {
  b[2] = b[3] = std::byte{0};
  const std::uint16_t sum = Checksum(b);
  b[2] = std::byte(sum >> 8);
  b[3] = std::byte(sum & 0xff);
}

// A request of one flow, as a trace sends it: its data are its own.
Bytes EchoRequest(std::uint16_t id = kId, std::uint16_t seq = kSeq, std::uint16_t flow = kFlow) {
  // The checksum field stays at `flow` for every sequence, so the balance word at the start of the
  // payload has to change with the sequence; the data therefore differ between requests of one
  // run.
  return BuildBalancedEchoRequest(id, seq, Payload(), flow);
}

// The echo reply to `request`: its identifier, sequence and data.
Bytes ReplyTo(Bytes b) {
  // Only the type changes and the checksum is redone, so the reply keeps the request's identifier,
  // sequence and balance word but no longer carries the flow value as its checksum.
  b[0] = std::byte{kTypeEchoReply};
  Seal(b);
  return b;
}

Bytes EchoReply(std::uint16_t id = kId, std::uint16_t seq = kSeq) {
  return ReplyTo(EchoRequest(id, seq));
}

// `message` naming sequence `seq`, its checksum made right again.
Bytes WithSequence(Bytes b, std::uint16_t seq) {
  // Applied to the reply for kSeq - 1, this gives a reply naming kSeq but holding the earlier
  // request's balance word, which the book must not take for ours.
  b[6] = std::byte(seq >> 8);
  b[7] = std::byte(seq & 0xff);
  Seal(b);
  return b;
}

// An ICMP error of `type` and `code` quoting `quote`, with a valid checksum.
Bytes Error(std::uint8_t type, const Bytes& quote, std::uint8_t code = 0) {
  // Bytes 4 to 7 stay zero, so the error declares no extension length.
  Bytes b(8, std::byte{0});
  b[0] = std::byte{type};
  b[1] = std::byte{code};
  b.insert(b.end(), quote.begin(), quote.end());
  Seal(b);
  return b;
}

Bytes Truncate(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

Bytes Corrupt(Bytes b, std::size_t at) {
  // Flipping one bit of a byte breaks the checksum while leaving the checksum field as sealed.
  b[at] ^= std::byte{0x40};
  return b;
}

std::string Describe(const std::optional<EchoAnswer>& a) {
  if (!a) return "nothing";
  return "status " + std::to_string(static_cast<int>(a->status())) + " id " +
         std::to_string(a->id) + " seq " + std::to_string(a->sequence) +
         (a->from == kRouter ? " from router" : "") +
         (a->target == kTarget ? " for target" : " for another target");
}

// Whether `answer` answers the request EchoRequest() to kTarget, in flight beside its
// predecessor, as a socket's book would take it.
bool AnswersOurRequest(const std::optional<EchoAnswer>& answer) {
  // Both kSeq - 1 and kSeq are in flight, so a late answer to the earlier request is found as kSeq
  // - 1 and fails the comparison. A missing answer, or any Find result other than kSeq, also
  // yields false.
  platform::RequestBook book(kId);
  const auto now = platform::RequestBook::Clock::now();
  const auto wallNow = platform::RequestBook::WallClock::now();
  book.Add(kTarget, EchoRequest(kId, kSeq - 1), now, wallNow);
  book.Add(kTarget, EchoRequest(), now, wallNow);
  return answer && book.Find(*answer) == kSeq;
}

TEST(Checksum, BuiltRequestSumsToZeroAndCarriesIdAndSequence) {
  const Bytes request = BuildEchoRequest(kId, kSeq, Payload());
  EXPECT_EQ(Checksum(request), 0);
  EXPECT_EQ(request[0], std::byte{kTypeEchoRequest});
  // The 8-byte header plus the 32-byte payload.
  EXPECT_EQ(request.size(), 8u + 32u);
  // Odd length: the last byte is padded with zero.
  const Bytes odd = BuildEchoRequest(1, 2, Bytes(33, std::byte{'a'}));
  EXPECT_EQ(Checksum(odd), 0);
}

TEST(DecodeRawDatagram, TakesOnlyWellFormedAnswersToOurRequest) {
  const Bytes quotedRequest = Ip(kUs, kTarget, EchoRequest());
  const Bytes earlierRun = EchoRequest(kId, kSeq, kEarlierFlow);
  struct Case {
    const char* name;
    Bytes datagram;
    bool matches;
  };
  // Cut lengths count from the quoted IP header. 28 keeps its 20 bytes plus the 8-byte echo
  // header, while 26 loses the sequence in bytes 6 and 7. The Corrupt offsets 12 and 40 both hit
  // payload byte 4 of an echo message (40 = 8 error header + 20 quoted IP + 12). Length nibbles
  // 0xf and 0x4 ask for 60 and 16 header bytes.
  const Case cases[] = {
      {"echo reply from the target", Ip(kTarget, kUs, EchoReply()), true},
      {"echo reply after IP options", Ip(kTarget, kUs, EchoReply(), 1, 2), true},
      {"time exceeded quoting our request", Ip(kRouter, kUs, Error(kTypeTimeExceeded, quotedRequest)), true},
      {"unreachable quoting only 8 bytes of ICMP",
       Ip(kRouter, kUs, Error(kTypeDestUnreachable, Truncate(quotedRequest, 28))), true},
      {"echo reply of another identifier", Ip(kTarget, kUs, EchoReply(kId + 1)), false},
      {"late echo reply to an earlier sequence", Ip(kTarget, kUs, EchoReply(kId, kSeq - 1)), false},
      {"our sequence with the earlier request's data",
       Ip(kTarget, kUs, WithSequence(EchoReply(kId, kSeq - 1), kSeq)), false},
      {"reply of an earlier run, same identifier and sequence",
       Ip(kTarget, kUs, ReplyTo(earlierRun)), false},
      {"our reply with its data cut short", Ip(kTarget, kUs, ReplyTo(Truncate(EchoRequest(), 39))),
       false},
      {"time exceeded quoting a request of an earlier run",
       Ip(kRouter, kUs, Error(kTypeTimeExceeded, Ip(kUs, kTarget, earlierRun))), false},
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
    // Each datagram is decoded as a raw socket returns it, outer IP header included; only whether
    // the book takes the answer as ours is checked.
    const auto answer = DecodeRawDatagram(c.datagram);
    EXPECT_EQ(AnswersOurRequest(answer), c.matches) << c.name << ": decoded " << Describe(answer);
  }
}

TEST(DecodeRawDatagram, ReportsKindSenderAndEchoedData) {
  const Bytes quotedRequest = Ip(kUs, kTarget, EchoRequest());
  const Bytes datagram = Ip(kTarget, kUs, EchoReply());  // the answer's data points into it
  const auto reply = DecodeRawDatagram(datagram);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), IpStatus::Success);
  EXPECT_EQ(reply->from, kTarget);
  // echoedData should be everything after the 8-byte header, balance word included.
  const Bytes request = EchoRequest();
  EXPECT_EQ(Bytes(reply->echoedData.begin(), reply->echoedData.end()),
            Bytes(request.begin() + kHeaderSize, request.end()));
  // A direct reply quotes nothing. Each error below must instead report kFlow read from the quoted
  // request, and no echoed data.
  EXPECT_FALSE(reply->quotedChecksum);

  struct Case {
    std::uint8_t type;
    IpStatus status;
  };
  for (const Case& c : {Case{kTypeTimeExceeded, IpStatus::TtlExpiredTransit},
                        Case{kTypeDestUnreachable, IpStatus::DestUnreachable},
                        Case{kTypeParameterProblem, IpStatus::ParameterProblem}}) {
    const auto answer = DecodeRawDatagram(Ip(kRouter, kUs, Error(c.type, quotedRequest)));
    ASSERT_TRUE(answer) << "type " << int(c.type);
    EXPECT_EQ(answer->status(), c.status) << "type " << int(c.type);
    EXPECT_EQ(answer->from, kRouter);
    EXPECT_TRUE(answer->echoedData.empty());
    EXPECT_EQ(answer->quotedChecksum, kFlow) << "the request's own checksum, as quoted";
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
  // Codes 0, 6, 9 and 11 map to ENETUNREACH, and codes 1, 7, 10 and 13 map to EHOSTUNREACH.
  for (const Case& c : {Case{0, ENETUNREACH}, Case{1, EHOSTUNREACH}, Case{6, ENETUNREACH},
                        Case{7, EHOSTUNREACH}, Case{9, ENETUNREACH}, Case{10, EHOSTUNREACH},
                        Case{11, ENETUNREACH}, Case{13, EHOSTUNREACH}}) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    const auto raw =
        DecodeRawDatagram(Ip(kUs, kUs, Error(kTypeDestUnreachable, quotedRequest, c.code)));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->code, c.code);
    const Bytes request = EchoRequest();
    // The entry gives no extension offset; the trailing field left out of the aggregate takes its
    // default.
    const auto ping = DecodePingError(
        {kIcmp.errorOrigin, kTypeDestUnreachable, c.code, kUs, kTarget, request}, kIcmp);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->code, c.code);
    EXPECT_EQ(UnreachableErrno(c.code), c.error);
  }
}

TEST(DecodePing, RepliesAndErrorQueueEntries) {
  const Bytes message = EchoReply();
  // DecodePingReply takes the ICMP message alone, with the sender passed separately.
  const auto reply = DecodePingReply(message, kTarget);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(AnswersOurRequest(reply));
  // Byte 9 lies inside the balance word, so the checksum fails; 7 bytes are fewer than the 8-byte
  // header.
  EXPECT_FALSE(DecodePingReply(Corrupt(EchoReply(), 9), kTarget));
  EXPECT_FALSE(DecodePingReply(Truncate(EchoReply(), 7), kTarget));
  EXPECT_FALSE(DecodePingReply(EchoRequest(), kTarget)) << "a request is not a reply";
  const Bytes stale = WithSequence(EchoReply(kId, kSeq - 1), kSeq);
  EXPECT_FALSE(AnswersOurRequest(DecodePingReply(stale, kTarget)))
      << "our sequence with the earlier request's data";

  // The error queue's payload is the quoted echo header and what follows of it, checksum
  // included.
  const Bytes sent = EchoRequest();
  const Bytes earlier = EchoRequest(kId, kSeq - 1);
  const Bytes earlierRun = EchoRequest(kId, kSeq, kEarlierFlow);
  const std::uint8_t origin = kIcmp.errorOrigin;
  struct Case {
    const char* name;
    ErrorQueueEntry entry;
    bool matches;
  };
  // Each failing case changes one field of a good entry: origin 1 instead of kIcmp.errorOrigin,
  // type 5, the quoted target, a 7-byte quote that lacks the low byte of the sequence, or an IPv6
  // offender in the IPv4 family.
  const Case cases[] = {
      {"time exceeded", {origin, kTypeTimeExceeded, 0, kRouter, kTarget, sent}, true},
      {"unreachable", {origin, kTypeDestUnreachable, 1, kRouter, kTarget, sent}, true},
      {"local error", {1, kTypeTimeExceeded, 0, kRouter, kTarget, sent}, false},
      {"unknown type", {origin, 5, 0, kRouter, kTarget, sent}, false},
      {"other target", {origin, kTypeTimeExceeded, 0, kRouter, kRouter, sent}, false},
      {"short quote", {origin, kTypeTimeExceeded, 0, kRouter, kTarget,
                       std::span<const std::byte>(sent).first(7)}, false},
      {"earlier sequence", {origin, kTypeTimeExceeded, 0, kRouter, kTarget, earlier}, false},
      {"request of an earlier run", {origin, kTypeTimeExceeded, 0, kRouter, kTarget, earlierRun},
       false},
      {"IPv6 addresses", {origin, kTypeTimeExceeded, 0,
                          IpAddress::Ipv6({0x20, 0x01, 0x0d, 0xb8}), kTarget, sent}, false},
  };
  for (const Case& c : cases) {
    const auto answer = DecodePingError(c.entry, kIcmp);
    EXPECT_EQ(AnswersOurRequest(answer), c.matches) << c.name << ": " << Describe(answer);
    // Wherever an entry decodes at all, its offender becomes the answer's sender.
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
  struct Row {
    const char* name;
    std::uint16_t id;
    std::size_t payloadSize;
    std::uint16_t flowChecksum;
  };
  // Odd and even payload sizes from 32 to 128 bytes, with identifiers and flow values near both
  // ends of their range; each is built for sequences across byte and sign boundaries.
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
      // Bytes 2 and 3 must equal the flow value for every sequence, so only the balance word can
      // absorb the sequence's share of the sum.
      EXPECT_EQ(Bytes(request.begin(), request.begin() + kHeaderSize), header);
      // The tail starts after the balance word. Its length equals payloadSize - kBalanceSize only
      // when kBalanceAt equals kHeaderSize, that is, when the word opens the payload.
      EXPECT_EQ(Bytes(request.begin() + kBalanceAt + kBalanceSize, request.end()),
                Bytes(row.payloadSize - kBalanceSize, std::byte{'a'}));
    }
  }
}

TEST(BuildBalancedEchoRequest, PayloadWithoutRoomForTheBalanceStaysPlain) {
  const Bytes one(1, std::byte{'a'});
  // A 1-byte payload is shorter than kBalanceSize, so the flow value 0x1234 is dropped and the
  // result matches the plain request byte for byte.
  EXPECT_EQ(BuildBalancedEchoRequest(kId, kSeq, one, 0x1234), BuildEchoRequest(kId, kSeq, one));
}
