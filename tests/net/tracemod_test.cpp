/*
 * Tests the net helpers: IPv4 text conversion in network byte order, a null-tolerant C string
 * copy, host address and name requests over the system name service, and starting and stopping the
 * socket session. The resolution helpers poll the request's descriptor for up to 30 seconds and
 * then take its result. Lookups that must fail run in a namespace without network, which only root
 * can create.
 */
#include "net/tracemod.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "support/fake_services.h"
#include "netlab/forked_call.h"
#include "toolkit/memory_toolkit.h"

namespace {

// The text a finished resolution gives: the address, or empty text.
std::string ResolvedText(std::string_view name) {
  auto request = net::ResolveHostAddress(platform::NameService::System(), name);
  // The request becomes ready when its descriptor is readable; poll returns 1 then, or 0 when the
  // 30000 ms timeout passes.
  pollfd p{request->descriptor(), POLLIN, 0};
  if (::poll(&p, 1, 30000) != 1) return "<no answer>";
  const auto found = request->Take();
  // A finished lookup that found nothing gives empty text, which is different from "<no answer>"
  // on timeout.
  return found && found->found() ? net::AddressToText(found->value) : std::string();
}

std::string HostName(const platform::NameService& names, const platform::IpAddress& address) {
  auto request = net::LookupHostName(names, address);
  pollfd p{request->descriptor(), POLLIN, 0};
  if (::poll(&p, 1, 30000) != 1) return "<no answer>";
  auto found = request->Take();
  return found ? net::HostNameOf(std::move(*found)) : "<none>";
}

std::uint32_t FromBytes(std::array<std::uint8_t, 4> bytes) {
  std::uint32_t address = 0;
  std::memcpy(&address, bytes.data(), 4);
  return address;
}

platform::IpAddress Ipv4(std::array<std::uint8_t, 4> bytes) {
  return platform::IpAddress::Ipv4(FromBytes(bytes));
}

TEST(AddressToText, KeepsNetworkByteOrder) {
  struct Case {
    std::array<std::uint8_t, 4> bytes;
    const char* expected;
  };
  for (const Case& c : {Case{{10, 0, 0, 1}, "10.0.0.1"}, Case{{192, 168, 7, 254}, "192.168.7.254"},
                        Case{{0, 0, 0, 0}, "0.0.0.0"}, Case{{255, 255, 255, 255}, "255.255.255.255"}}) {
    EXPECT_EQ(net::AddressToText(FromBytes(c.bytes)), c.expected);
  }
}

TEST(InetAddr, ParsesDottedTextOnly) {
  EXPECT_EQ(net::InetAddr("10.0.0.1"), FromBytes({10, 0, 0, 1}));
  // A three-part form, a part over 255, letters and a leading blank all give kNoAddress.
  for (const char* text : {"", "10.0.0", "256.1.1.1", "a.b.c.d", " 10.0.0.1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(net::InetAddr(text), net::kNoAddress);
  }
}

TEST(CopyCString, CopiesWholeStringAndToleratesNull) {
  EXPECT_EQ(net::CopyCString("host.example"), "host.example");
  EXPECT_EQ(net::CopyCString(""), "");
  EXPECT_EQ(net::CopyCString(nullptr), "");
}

TEST(ResolveHostAddress, FromHostsFileAndDottedText) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Digits and dots are an address in strict form or nothing: no short, octal or out-of-range
  // forms, which the resolver would otherwise turn into some other address. Nor is any other
  // text that the C library's numeric parser reads as an address (hexadecimal parts, one
  // number for the whole address, anything after a blank). None of these asks DNS. IPv6 text
  // is an address in any form, written back in the canonical one without its zone.
  for (const Case& c : {Case{"localhost", "127.0.0.1"}, Case{"10.1.2.3", "10.1.2.3"},
                        Case{"", ""}, Case{"1.2.3", ""}, Case{"010.001.001.001", ""},
                        Case{"256.1.1.1", ""}, Case{"10.1.2.3.", ""}, Case{"4294967295", ""},
                        Case{"2130706433", ""}, Case{"0x7f.1", ""}, Case{"0x7f000001", ""},
                        Case{"0x7F.0.0.1", ""}, Case{"0177.0.0.1", ""}, Case{"127.1", ""},
                        Case{"127.0.0.1 x", ""}, Case{"127.0.0.1\tlocalhost", ""},
                        Case{"2001:DB8:0::0:1", "2001:db8::1"}, Case{"fe80::1%lo", "fe80::1"},
                        Case{"2001:db8::g", ""}, Case{"fe80::1%no-such-if0", ""}}) {
    SCOPED_TRACE(c.name);
    // Each name is resolved through the system name service, and the text of a strict-form or IPv6
    // answer is compared.
    EXPECT_EQ(ResolvedText(c.name), c.expected);
  }
}

TEST(ResolveHostAddress, NameThatDoesNotResolveGivesEmptyText) {
  if (::geteuid() != 0) GTEST_SKIP() << "a namespace without network needs root";
  const auto result = netlab::RunWithoutNetwork([] {
    return "[" + ResolvedText("no-such-host.invalid") + "]";
  });
  ASSERT_TRUE(result) << "could not run in a namespace without network";
  EXPECT_EQ(*result, "[]");
}

TEST(LookupHostName, NameFromHostsFileAndEmptyTextWithoutOne) {
  const auto names = platform::NameService::System();
  EXPECT_EQ(HostName(names, Ipv4({127, 0, 0, 1})), "localhost");
  if (::geteuid() != 0) GTEST_SKIP() << "a namespace without network needs root";
  const auto result = netlab::RunWithoutNetwork([&] {
    return "[" + HostName(names, Ipv4({192, 0, 2, 1})) + "]";
  });
  ASSERT_TRUE(result) << "could not run in a namespace without network";
  EXPECT_EQ(*result, "[]");
}

TEST(SocketSession, StartReportsSuccessAndFailedCleanupWarns) {
  fakes::FakeSocketSession session;
  toolkit::MemoryToolkit ui;
  EXPECT_TRUE(net::StartSockets(session));
  // A nonzero startup result makes StartSockets return false.
  session.startupResult = 10091;
  EXPECT_FALSE(net::StartSockets(session));

  int closed = 0;
  // A zero cleanup result shows no box, returns nullptr and leaves the callback unrun, as the zero
  // count after the next call shows.
  EXPECT_EQ(net::StopSockets(session, ui, [&closed] { ++closed; }), nullptr);
  EXPECT_TRUE(ui.Messages().empty());
  session.cleanupResult = 10093;
  // A failed cleanup returns the handle of its open box and runs the callback only when that box
  // is closed.
  const toolkit::Handle box = net::StopSockets(session, ui, [&closed] { ++closed; });
  EXPECT_NE(box, nullptr);
  ASSERT_EQ(ui.OpenMessages().size(), 1u);
  EXPECT_EQ(ui.OpenMessages()[0].text, "Windows Sockets error occurred during Cleanup.");
  EXPECT_EQ(ui.OpenMessages()[0].icon, toolkit::MessageIcon::Exclamation);
  EXPECT_EQ(ui.OpenMessages()[0].title, ui.ApplicationTitle());
  EXPECT_EQ(closed, 0) << "what follows waits for the box";
  ui.CloseMessage();
  EXPECT_EQ(closed, 1);
}

}  // namespace
