#include "tracing/reply_spool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/recorded_rounds.h"
#include "tracing/reply_record.h"

namespace {

using namespace std::chrono_literals;

bool Same(const tracing::RoundReply& a, const tracing::RoundReply& b) {
  return a.round == b.round && a.ttl == b.ttl && a.reply.address == b.reply.address &&
         a.reply.roundTrip == b.reply.roundTrip && a.reply.icmpType == b.reply.icmpType &&
         a.reply.icmpCode == b.reply.icmpCode && a.reply.extensions == b.reply.extensions;
}

// Replies of every kind come back from their records as they went in, but for the host name,
// which the document takes from the names found; a record cut anywhere is none.
TEST(ReplyRecord, ComesBackWholeAndACutRecordIsNone) {
  tracing::HopReply withExtensions = fakes::Answer("10.0.1.2", 2ms + 1ns);
  withExtensions.extensions = fakes::SomeExtensions();
  tracing::HopReply six = fakes::Answer("2001:db8::9", 9ms, 129);
  six.address = platform::IpAddress::Ipv6(six.address.ipv6(), 3);
  six.icmpCode = 4;
  tracing::HopReply named = fakes::Answer("10.0.0.9", 0ns, 0);
  named.hostName = "left.out";
  const tracing::RoundReply replies[] = {{1000000, 1, withExtensions}, {2, 255, six}, {3, 4, named}};
  for (const auto& reply : replies) {
    SCOPED_TRACE(testing::Message() << "round " << reply.round << ", TTL " << reply.ttl);
    std::vector<std::byte> bytes;
    tracing::AppendReplyRecord(bytes, reply);
    bytes.push_back(std::byte{0x55});  // the next record's first byte
    std::span<const std::byte> in = bytes;
    const auto back = tracing::TakeReplyRecord(in);
    ASSERT_TRUE(back);
    EXPECT_TRUE(Same(*back, reply));
    EXPECT_FALSE(back->reply.hostName);
    EXPECT_EQ(in.size(), 1u);
    for (std::size_t cut = 0; cut + 1 < bytes.size(); ++cut) {
      std::span<const std::byte> part(bytes.data(), cut);
      EXPECT_FALSE(tracing::TakeReplyRecord(part)) << "cut at " << cut;
      EXPECT_EQ(part.size(), cut);
    }
  }
}

// Replies come back TTL by TTL in the order they went in, whether they stayed in memory or
// went to the file in chunks; a TTL that had none has none.
TEST(ReplySpool, GivesEachTtlItsRepliesInOrder) {
  for (const std::size_t chunk : {tracing::ReplySpool::kChunkBytes, std::size_t{64}}) {
    SCOPED_TRACE(testing::Message() << "chunks of " << chunk << " bytes");
    tracing::ReplySpool spool(chunk);
    tracing::HopReply extended = fakes::Answer("10.0.1.2", 2ms);
    extended.extensions = fakes::SomeExtensions();
    for (int round = 1; round <= 50; ++round) {
      ASSERT_FALSE(spool.Add({round, 1, fakes::Answer("10.0.1.1", std::chrono::microseconds(round))}));
      if (round % 3 == 0) ASSERT_FALSE(spool.Add({round, 3, extended}));
    }
    std::vector<int> first, third, second;
    ASSERT_FALSE(spool.ForEach(1, [&](const tracing::RoundReply& r) {
      first.push_back(r.round);
      EXPECT_EQ(r.reply.roundTrip, std::chrono::microseconds(r.round));
    }));
    ASSERT_FALSE(spool.ForEach(3, [&](const tracing::RoundReply& r) {
      third.push_back(r.round);
      EXPECT_EQ(r.reply.extensions, extended.extensions);
    }));
    ASSERT_FALSE(spool.ForEach(2, [&](const tracing::RoundReply& r) { second.push_back(r.round); }));
    ASSERT_FALSE(spool.ForEach(9, [&](const tracing::RoundReply& r) { second.push_back(r.round); }));
    ASSERT_EQ(first.size(), 50u);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(first[static_cast<std::size_t>(k)], k + 1);
    ASSERT_EQ(third.size(), 16u);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(third[static_cast<std::size_t>(k)], 3 * (k + 1));
    EXPECT_TRUE(second.empty());
  }
}

// No temporary folder to put the file in: the error is told once, and the replies stay in
// memory, all of them still given back.
TEST(ReplySpool, AFileThatCannotBeMadeKeepsTheRepliesInMemory) {
  const char* before = std::getenv("TMPDIR");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TMPDIR", "/nonexistent/ipdns-spool-test", 1);
  tracing::ReplySpool spool(64);
  std::vector<platform::SysError> errors;
  for (int round = 1; round <= 20; ++round) {
    if (auto error = spool.Add({round, 2, fakes::Answer("10.0.1.2", 2ms)})) errors.push_back(*error);
  }
  if (saved) {
    ::setenv("TMPDIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error, ENOENT) << errors[0].Describe();
  int back = 0;
  EXPECT_FALSE(spool.ForEach(2, [&](const tracing::RoundReply& r) { EXPECT_EQ(r.round, ++back); }));
  EXPECT_EQ(back, 20);
}

}  // namespace
