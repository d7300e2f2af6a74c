#include "platform/owners/special_address.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Each row: an address, and its word (none: a public address).
TEST(SpecialAddressName, NamesTheBlocksOfBothRegistriesAndNothingElse) {
  struct Row {
    const char* address;
    const char* word;
  };
  const Row rows[] = {
      {"10.1.2.3", "private"},
      {"172.16.0.1", "private"},
      {"172.31.255.255", "private"},
      {"172.32.0.1", nullptr},
      {"192.168.100.1", "private"},
      {"100.64.0.1", "shared (CGNAT)"},
      {"100.127.255.255", "shared (CGNAT)"},
      {"100.128.0.1", nullptr},
      {"127.0.0.1", "loopback"},
      {"169.254.1.1", "link-local"},
      {"198.18.1.1", "benchmarking"},
      {"198.19.255.255", "benchmarking"},
      {"198.20.0.1", nullptr},
      {"192.0.2.1", "documentation"},
      {"198.51.100.7", "documentation"},
      {"203.0.113.9", "documentation"},
      {"0.1.2.3", "this network"},
      {"192.0.0.1", "DS-Lite"},
      {"192.0.0.8", "dummy"},
      {"192.0.0.9", nullptr},
      {"192.0.0.10", nullptr},
      {"192.0.0.100", "protocol assignments"},
      {"192.0.0.171", "NAT64 discovery"},
      {"192.88.99.1", "6to4 relay"},
      {"224.0.0.1", "multicast"},
      {"239.255.255.250", "multicast"},
      {"240.0.0.1", "reserved"},
      {"255.255.255.254", "reserved"},
      {"255.255.255.255", "broadcast"},
      {"8.8.8.8", nullptr},
      {"1.1.1.1", nullptr},
      {"::", "unspecified"},
      {"::1", "loopback"},
      {"::2", nullptr},
      {"::ffff:8.8.8.8", "IPv4-mapped"},
      {"64:ff9b::808:808", "NAT64"},
      {"64:ff9b:1::1", "NAT64 (local)"},
      {"100::1", "discard"},
      {"2001::1", "Teredo"},
      {"2001:1::1", nullptr},
      {"2001:1::4", "protocol assignments"},
      {"2001:2::5", "benchmarking"},
      {"2001:2:1::5", "protocol assignments"},
      {"2001:3::1", nullptr},
      {"2001:4:112::1", nullptr},
      {"2001:10::1", "ORCHID"},
      {"2001:20::1", nullptr},
      {"2001:1ff::1", "protocol assignments"},
      {"2001:200::1", nullptr},
      {"2001:db8::1", "documentation"},
      {"3fff::1", "documentation"},
      {"3fff:1000::1", nullptr},
      {"2002:c000:201::1", "6to4"},
      {"5f00::1", "segment routing"},
      {"fc00::1", "unique-local"},
      {"fdff::1", "unique-local"},
      {"fe80::1", "link-local"},
      {"febf::1", "link-local"},
      {"fec0::1", "site-local"},
      {"ff02::1", "multicast"},
      {"2a00:1450::1", nullptr},
      {"2620:4f:8000::1", nullptr},
  };
  // Every address must parse. A row with a word shows "(none)" when nothing is found. In a row
  // without a word, *word in the failure message is evaluated only when a word was found.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    const auto address = ParseIpAddress(row.address);
    ASSERT_TRUE(address);
    const auto word = SpecialAddressName(*address);
    if (row.word) {
      EXPECT_EQ(word.value_or("(none)"), row.word);
    } else {
      EXPECT_FALSE(word) << *word;
    }
  }
}

}  // namespace
}  // namespace platform
