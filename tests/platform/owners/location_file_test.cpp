/*
 * Tests CheckLocationFile, the structural check over a location database's bytes. Each test writes
 * a sound database with libloc, damages copies of its bytes at header offsets, and matches the
 * problem text the check returns. Check turns the variant result into either the problem string or
 * "sound", so each expectation is one string comparison or substring search. Read32 and Write32
 * handle the header's 32-bit fields in big-endian order.
 */
#include "platform/owners/location_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/owners/location_db_maker.h"

namespace platform {
namespace {

using owners_tests::SampleDb;
using owners_tests::TempFile;
using owners_tests::WriteLocationDb;

std::string Check(const std::string& bytes) {
  const auto checked = CheckLocationFile(
      {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
  if (const auto* problem = std::get_if<std::string>(&checked)) return *problem;
  return "sound";
}

// Big-endian read: the bytes 00 00 01 2c starting at `at` give 300. `at + 4` must lie within the
// bytes.
std::uint32_t Read32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// Inverse of Read32, most significant byte first. It overwrites existing characters and never
// appends, so the field must already lie inside the string.
void Write32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Where the header keeps the network tree's offset and the string pool's length.
constexpr std::size_t kTreeOffset = 8 + 8 + 12 + 2 * 8;
// Pairs of 32-bit offset and length, 8 bytes each, start at 28, after magic and version (8), the
// creation time (8) and 12 more bytes. The AS list's pair is at 28 and the tree's at 44. The
// pool's length is the second half of the fifth pair, at 64.
constexpr std::size_t kPoolLength = 8 + 8 + 12 + 4 * 8 + 4;
constexpr std::size_t kAsOffset = 8 + 8 + 12;

// Damage written into a sound file: every kind the check must catch, none that reaches libloc.
TEST(CheckLocationFile, CatchesEveryDamageThatWouldLeadLiblocAstray) {
  TempFile file;
  ASSERT_FALSE(WriteLocationDb(SampleDb(), file));
  const std::string sound = file.Read();
  ASSERT_EQ(Check(sound), "sound");
  // Nodes are 12 bytes, so node k starts at tree + 12 * k. Each node holds two child indices at +0
  // and +4 and a network index at +8, the fields the damages below rewrite.
  const std::size_t tree = Read32(sound, kTreeOffset);

  struct Row {
    const char* name;
    void (*damage)(std::string& bytes, std::size_t tree);
    const char* problem;
  };
  // Each damage edits a single field. Shortening the pool length by one leaves the pool's last
  // string without its end. The AS row rewrites the field 4 bytes into the first AS entry, which
  // the check reads as a name offset. The signature row raises the high byte at 68, just after the
  // pool length. Eight 0x7f bytes give a creation time near 9.2e18 seconds.
  const Row rows[] = {
      {"a child out of range",
       [](std::string& b, std::size_t t) { Write32(b, t, 0x00ffffff); },
       "network tree out of range at node 0"},
      {"a child back to its parent",
       [](std::string& b, std::size_t t) {
         // Takes whichever child of node 0 is set and makes that node's 0-child point to itself,
         // so walking down from it never ends.
         const std::uint32_t child = Read32(b, t) != 0 ? Read32(b, t) : Read32(b, t + 4);
         Write32(b, t + 12 * child, child);
       },
       "network tree loops at node"},
      {"a network out of range",
       [](std::string& b, std::size_t t) { Write32(b, t + 8, 0x7fffffff); },
       "network tree names a network out of range at node 0"},
      {"a pool that does not end",
       [](std::string& b, std::size_t) { Write32(b, kPoolLength, Read32(b, kPoolLength) - 1); },
       "string pool not ended"},
      {"an AS name beyond the pool",
       [](std::string& b, std::size_t) { Write32(b, Read32(b, kAsOffset) + 4, 0x00ffffff); },
       "AS name outside the string pool"},
      {"a section beyond the end",
       [](std::string& b, std::size_t) { Write32(b, kAsOffset, 0xfffffff0); },
       "AS list beyond the end"},
      {"a creation time no clock holds",
       [](std::string& b, std::size_t) { b.replace(8, 8, std::string(8, '\x7f')); },
       "creation time out of range"},
      {"a signature too long",
       [](std::string& b, std::size_t) { b[8 + 8 + 12 + 40] = '\x7f'; },
       "signature too long"},
  };
  // Each row damages a fresh copy of the sound bytes, so damages never combine. The message is
  // matched as a substring because it may carry more detail, such as a node number.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string bytes = sound;
    row.damage(bytes, tree);
    const std::string problem = Check(bytes);
    EXPECT_NE(problem.find(row.problem), std::string::npos) << problem;
  }
}

// A tree as deep as an address is long passes; one branch deeper does not.
TEST(CheckLocationFile, ATreeDeeperThanAnAddressIsLongIsRefused) {
  TempFile file;
  auto contents = SampleDb();
  // A /128 network makes a path as deep as an IPv6 address is long, which must still pass.
  contents.networks.push_back({"2a05:9::1/128", 64500, "US"});
  ASSERT_FALSE(WriteLocationDb(contents, file));
  EXPECT_EQ(Check(file.Read()), "sound");

  // A chain of 130 nodes, each the 0-child of the one before.
  std::string bytes = file.Read();
  const std::size_t tree = Read32(bytes, kTreeOffset);
  // Each node's 0-child is the next index, so node k sits k branches below node 0, and the chain
  // of 130 reaches past the 128 that an address allows.
  constexpr std::uint32_t kChain = 130;
  std::string nodes;
  for (std::uint32_t k = 0; k < kChain; ++k) {
    std::string node(12, '\0');
    // The last node's child is 0, which ends the chain; every network field is all ones.
    Write32(node, 0, k + 1 < kChain ? k + 1 : 0);
    Write32(node, 8, 0xffffffff);
    nodes += node;
  }
  // Inserting at the tree's offset makes the chain's first node the root, with the old tree's
  // nodes after it.
  bytes.replace(tree, 0, nodes);
  // The tree's length field, the second half of its pair, grows by 130 × 12 = 1560 bytes.
  Write32(bytes, kTreeOffset + 4, static_cast<std::uint32_t>(nodes.size()));
  // What the header places after the tree moved; a section placed before it did not.
  for (std::size_t k = 0; k < 5; ++k) {
    const std::size_t at = kAsOffset + 8 * k;
    if (Read32(bytes, at) > tree) Write32(bytes, at, Read32(bytes, at) + static_cast<std::uint32_t>(nodes.size()));
  }
  EXPECT_EQ(Check(bytes), "network tree too deep at node 128");
}

}  // namespace
}  // namespace platform
