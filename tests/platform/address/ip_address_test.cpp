/*
 * Checks that ParseIpAddress takes only strict dotted quads and the IPv6 text forms, that
 * FormatIpAddress gives each parsed value back as canonical text, that a zone suffix becomes an
 * interface index which counts in equality, and that an IPv4 value is held in network byte order.
 */
#include "platform/address/ip_address.h"

#include <net/if.h>

#include <gtest/gtest.h>

namespace {

using platform::AddressFamily;
using platform::FormatIpAddress;
using platform::ParseIpAddress;

TEST(ParseIpAddress, TakesStrictDottedQuadsAndEveryIpv6FormAndGivesCanonicalText) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: not an address
    // IPv6 is the default, so only the IPv4 rows name their family.
    AddressFamily family = AddressFamily::Ipv6;
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1", AddressFamily::Ipv4},
      {"0.0.0.0", "0.0.0.0", AddressFamily::Ipv4},
      {"1.2.3", nullptr},
      {"010.1.1.1", nullptr},
      {"256.1.1.1", nullptr},
      {"0x7f.0.0.1", nullptr},
      {"192.0.2.1%lo", nullptr},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"::1", "::1"},
      {"::", "::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"fe80::1%1", "fe80::1"},
      {"fe80::1%lo", "fe80::1"},
      {"fe80::1%", nullptr},
      {"fe80::1%no-such-if0", nullptr},
      {"2001:db8::1 ", nullptr},
      {"[2001:db8::1]", nullptr},
      {"2001:db8::g", nullptr},
      {"2001:db8:::1", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = ParseIpAddress(c.text);
    if (c.canonical == nullptr) {
      // gtest streams the message only when the check fails, so `*address` is read only when the
      // result holds a value.
      EXPECT_FALSE(address) << "parsed as " << FormatIpAddress(*address);
      continue;
    }
    ASSERT_TRUE(address);
    EXPECT_EQ(FormatIpAddress(*address), c.canonical);
    EXPECT_EQ(address->family(), c.family);
  }
}

TEST(ParseIpAddress, KeepsTheZoneAsAnInterfaceIndex) {
  const unsigned loopback = ::if_nametoindex("lo");
  // if_nametoindex gives 0 when there is no such interface, and the comparison below needs a real
  // index for "lo".
  ASSERT_NE(loopback, 0u);
  EXPECT_EQ(ParseIpAddress("fe80::1%lo")->zone(), loopback);
  EXPECT_EQ(ParseIpAddress("fe80::1%7")->zone(), 7u);
  EXPECT_EQ(ParseIpAddress("fe80::1")->zone(), 0u);
  // The zone takes part in equality, while letter case and zero compression do not.
  EXPECT_NE(*ParseIpAddress("fe80::1%7"), *ParseIpAddress("fe80::1"));
  EXPECT_EQ(*ParseIpAddress("2001:db8::1"), *ParseIpAddress("2001:DB8:0::1"));
}

TEST(ParseIpAddress, Ipv4KeepsNetworkByteOrder) {
  const auto address = ParseIpAddress("10.0.0.1");
  ASSERT_TRUE(address);
  const std::uint32_t value = address->ipv4();
  // The first and last bytes of the stored word are read in memory order, so 10 first and 1 last
  // means network order on any host.
  const auto* b = reinterpret_cast<const std::uint8_t*>(&value);
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[3], 1);
}

}  // namespace
