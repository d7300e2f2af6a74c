// The book of requests in flight: which answer counts for which request. Requests are built as a
// socket builds them, one flow, so that every request's data is its own; answers are made from
// them by hand, as the decoders hand them over.

#include "platform/icmp/request_book.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/icmp/icmp6_packet.h"
#include "platform/icmp/icmp_packet.h"

namespace {

using namespace std::chrono_literals;
using platform::AddressFamily;
using platform::EchoAnswer;
using platform::IpAddress;
using platform::IpStatus;
using platform::RequestBook;
using Bytes = std::vector<std::byte>;

constexpr std::uint16_t kId = 0x4a4a;
constexpr std::uint16_t kFlow = 0x3c3c;
// The flow of an earlier run of the same identifier: its requests' data differ from ours.
constexpr std::uint16_t kEarlierFlow = 0x5d5d;
constexpr std::size_t kPayloadSize = 32;
constexpr std::chrono::milliseconds kTimeout{2400};

const RequestBook::Clock::time_point kSentAt = RequestBook::Clock::time_point{} + 1h;
const RequestBook::WallClock::time_point kSentWall = RequestBook::WallClock::now();

struct Family {
  AddressFamily family;
  IpAddress us;
  IpAddress target;
  IpAddress router;
  IpAddress other;

  [[nodiscard]] Bytes Request(std::uint16_t seq, std::uint16_t flow = kFlow,
                              std::size_t payloadSize = kPayloadSize) const {
    const Bytes payload(payloadSize, std::byte{'a'});
    if (family == AddressFamily::Ipv4) {
      return platform::icmp::BuildBalancedEchoRequest(kId, seq, payload, flow);
    }
    return platform::icmp6::BuildBalancedEchoRequest(kId, seq, payload, us.ipv6(),
                                                     target.ipv6(), flow);
  }
};

// 10.0.0.LAST
IpAddress V4(std::uint8_t last) {
  const std::uint8_t bytes[4] = {10, 0, 0, last};
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return IpAddress::Ipv4(address);
}
IpAddress V6(std::uint8_t last) {
  IpAddress::Ipv6Bytes bytes{0x20, 0x01, 0x0d, 0xb8};
  bytes[15] = last;
  return IpAddress::Ipv6(bytes);
}

const Family kFamilies[] = {
    {AddressFamily::Ipv4, V4(2), V4(99), V4(11), V4(77)},
    {AddressFamily::Ipv6, V6(2), V6(0x99), V6(0x11), V6(0x77)},
};

std::string Name(const Family& f) { return f.family == AddressFamily::Ipv6 ? "IPv6" : "IPv4"; }

// The echo reply that returns `request`'s data, its identifier and sequence.
EchoAnswer Reply(const Family& f, const Bytes& request) {
  EchoAnswer answer;
  answer.from = answer.target = f.target;
  answer.type = platform::IcmpTypeOf(IpStatus::Success, f.family);
  answer.id = static_cast<std::uint16_t>((std::to_integer<unsigned>(request[4]) << 8) |
                                         std::to_integer<unsigned>(request[5]));
  answer.sequence = static_cast<std::uint16_t>((std::to_integer<unsigned>(request[6]) << 8) |
                                               std::to_integer<unsigned>(request[7]));
  answer.echoedData = std::span(request).subspan(platform::icmp::kHeaderSize);
  return answer;
}

// A time-exceeded notice from a router quoting `request`, its checksum among the quote.
EchoAnswer Quote(const Family& f, const Bytes& request) {
  EchoAnswer answer = Reply(f, request);
  answer.type = platform::IcmpTypeOf(IpStatus::TtlExpiredTransit, f.family);
  answer.from = f.router;
  answer.echoedData = {};
  answer.quotedChecksum = platform::icmp::MessageChecksum(request);
  return answer;
}

RequestBook BookOf(const Family& f, const std::vector<Bytes>& requests) {
  RequestBook book(kId);
  for (const Bytes& request : requests) book.Add(f.target, request, kSentAt, kSentWall);
  return book;
}

TEST(RequestBook, TakesAnAnswerOnlyForTheRequestWhoseEverythingItCarries) {
  for (const Family& f : kFamilies) {
    const Bytes one = f.Request(1);
    const Bytes two = f.Request(2);
    const Bytes three = f.Request(3);
    const Bytes earlierRun = f.Request(2, kEarlierFlow);
    const Bytes longer = f.Request(2, kFlow, kPayloadSize + 1);
    const Bytes shorter(two.begin(), two.end() - 1);
    const auto with = [](EchoAnswer answer, auto change) {
      change(answer);
      return answer;
    };
    struct Row {
      const char* name;
      EchoAnswer answer;
      std::optional<std::uint16_t> takenFor;
    };
    const Row rows[] = {
        {"echo reply to request 2", Reply(f, two), 2},
        {"time exceeded quoting request 2", Quote(f, two), 2},
        {"quote whose checksum the entry cannot give", with(Quote(f, two), [](auto& a) {
           a.quotedChecksum.reset();
         }), 2},
        {"unreachable from the destination quoting request 3",
         with(Quote(f, three), [&](auto& a) {
           a.type = platform::IcmpTypeOf(IpStatus::DestUnreachable, f.family);
           a.from = f.target;
         }), 3},
        {"another request's sequence with its own data: that request's answer", Reply(f, one), 1},
        {"request 1's sequence with request 3's data",
         with(Reply(f, three), [](auto& a) { a.sequence = 1; }), std::nullopt},
        {"request 2's sequence with request 1's data",
         with(Reply(f, one), [](auto& a) { a.sequence = 2; }), std::nullopt},
        {"reply of an earlier run, same identifier and sequence", Reply(f, earlierRun),
         std::nullopt},
        {"quote of an earlier run's request", Quote(f, earlierRun), std::nullopt},
        {"data one byte short", Reply(f, shorter), std::nullopt},
        {"data one byte longer", with(Reply(f, longer), [](auto& a) { a.sequence = 2; }),
         std::nullopt},
        {"data empty", with(Reply(f, two), [](auto& a) { a.echoedData = {}; }), std::nullopt},
        {"another identifier", with(Reply(f, two), [](auto& a) { a.id ^= 0x8000; }),
         std::nullopt},
        {"quote with another identifier", with(Quote(f, two), [](auto& a) { a.id ^= 0x8000; }),
         std::nullopt},
        {"echo reply from another node", with(Reply(f, two), [&](auto& a) {
           a.from = a.target = f.other;
         }), std::nullopt},
        {"quote of a request to another destination",
         with(Quote(f, two), [&](auto& a) { a.target = f.other; }), std::nullopt},
        {"a sequence never sent", with(Reply(f, two), [](auto& a) { a.sequence = 9; }),
         std::nullopt},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(Name(f) + ": " + row.name);
      RequestBook book = BookOf(f, {one, two, three});
      EXPECT_EQ(book.Find(row.answer), row.takenFor);
      const auto taken = book.Take(row.answer, kTimeout, kSentAt + 15ms);
      ASSERT_EQ(taken.has_value(), row.takenFor.has_value());
      if (!taken) continue;
      EXPECT_EQ(taken->sequence, *row.takenFor);
      EXPECT_EQ(taken->roundTripMs(), 15);
      EXPECT_FALSE(book.Find(row.answer)) << "its request is answered";
    }
  }
}

// A request is answered once: a second copy of its answer takes nothing, and the others still
// wait for their own.
TEST(RequestBook, DuplicatesCountOnce) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(Name(f));
    const Bytes one = f.Request(1);
    const Bytes two = f.Request(2);
    RequestBook book = BookOf(f, {one, two});
    EXPECT_TRUE(book.Take(Reply(f, two), kTimeout, kSentAt + 5ms));
    EXPECT_FALSE(book.Take(Reply(f, two), kTimeout, kSentAt + 6ms));
    EXPECT_FALSE(book.Take(Quote(f, two), kTimeout, kSentAt + 6ms));
    EXPECT_FALSE(book.empty());
    EXPECT_TRUE(book.Take(Quote(f, one), kTimeout, kSentAt + 7ms));
    EXPECT_TRUE(book.empty());
  }
}

// An answer counts when it arrived within the timeout, by the kernel's stamp when there is one;
// a late one takes nothing and leaves its request, which the book forgets once no answer of it
// can count.
TEST(RequestBook, LateAnswersTakeNothingAndExpiryForgets) {
  const Family& f = kFamilies[0];
  const Bytes two = f.Request(2);
  RequestBook book = BookOf(f, {two});
  EXPECT_FALSE(book.Take(Reply(f, two), kTimeout, kSentAt + kTimeout + 1ms));
  EXPECT_EQ(book.Find(Reply(f, two)), 2);

  EchoAnswer stamped = Reply(f, two);
  stamped.arrived = kSentWall + 40ms + 250us;
  const auto taken = book.Take(stamped, kTimeout, kSentAt + kTimeout + 500ms);
  ASSERT_TRUE(taken) << "it arrived in time, however late it is read";
  EXPECT_EQ(taken->roundTripMs(), 40);
  EXPECT_EQ(taken->roundTrip, 40250us) << "the duration keeps what whole milliseconds drop";

  RequestBook expiring = BookOf(f, {two});
  expiring.ForgetExpired(kSentAt + 29s);
  EXPECT_EQ(expiring.Find(Reply(f, two)), 2);
  expiring.ForgetExpired(kSentAt + 31s);
  EXPECT_FALSE(expiring.Find(Reply(f, two)));
  EXPECT_TRUE(expiring.empty());
}

// Sequence numbers wrap after 65535; a sequence sent again takes the place of its earlier
// request, and its answer counts from the later sending.
TEST(RequestBook, SequenceWrap) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(Name(f));
    const Bytes last = f.Request(0xffff);
    const Bytes wrapped = f.Request(0);
    RequestBook book = BookOf(f, {last, wrapped});
    EXPECT_EQ(book.Take(Reply(f, wrapped), kTimeout, kSentAt + 1ms)->sequence, 0);
    EXPECT_EQ(book.Take(Reply(f, last), kTimeout, kSentAt + 1ms)->sequence, 0xffff);

    book.Add(f.target, wrapped, kSentAt, kSentWall);
    book.Add(f.target, wrapped, kSentAt + 10s, kSentWall + 10s);
    const auto again = book.Take(Reply(f, wrapped), kTimeout, kSentAt + 10s + 20ms);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->roundTripMs(), 20);
    EXPECT_TRUE(book.empty());
  }
}

}  // namespace
