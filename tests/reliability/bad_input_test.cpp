// Whatever is typed into the destination and payload boxes, a run ends with a clear message or
// a trace, promptly. Runs without a network so that names cannot reach a real DNS server.

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fake_services.h"
#include "netlab/forked_call.h"
#include "tracing/trace_rt.h"
#include "support/trace_to_end.h"
#include "toolkit/memory_toolkit.h"

namespace {

using toolkit::Control;

// Runs a trace with the system resolver and a path that answers at once; returns the message
// boxes and the outcome as text.
std::optional<std::string> TraceInIsolation(const std::string& destination,
                                            const std::string& payload = "") {
  return netlab::RunWithoutNetwork([&] {
    toolkit::MemoryToolkit ui;
    ui.SetText(Control::Combo1, destination);
    ui.SetText(Control::Text3, payload);
    fakes::FakeEchoService echo;
    echo.AnswerAsPath({}, "127.0.0.1");
    fakes::FakeSocketSession sockets;
    tracing::TraceServices services{sockets, echo, platform::NameService::System()};
    const auto outcome = fakes::TraceToEnd(ui, services);
    std::string result = outcome == tracing::StopReason::Complete ? "complete" : "not complete";
    for (const auto& message : ui.Messages()) result += "|" + message.title + ": " + message.text;
    if (!echo.probes.empty()) result += "|payload " + std::to_string(echo.probes[0].payload.size());
    return result;
  });
}

TEST(BadInput, DestinationsThatAreNoAddressGetAClearMessage) {
  if (::geteuid() != 0) GTEST_SKIP() << "a namespace without network needs root";
  const std::string cases[] = {
      "",
      "   ",
      std::string(10000, 'x'),
      "bad\x01\x1fname\n",
      "256.1.1.1",
      "1.2.3",
      "010.001.001.001",
      "0x7f.1",
      "0x7f000001",
      "2130706433",
      "-1",
      "host name with blanks",
  };
  for (const std::string& destination : cases) {
    const auto result = TraceInIsolation(destination);
    ASSERT_TRUE(result) << "could not run in a namespace without network";
    EXPECT_EQ(*result, "not complete|The Velmaron: Unable to resolve " + destination)
        << "destination of " << destination.size() << " bytes: \"" << destination.substr(0, 40)
        << '"';
  }
  // A well-formed name is asked of the name service, which cannot be reached here: that is said
  // as such, not taken for a name that does not exist.
  const std::string name = "b\xc3\xbc" "cher.invalid";
  const auto result = TraceInIsolation(name);
  ASSERT_TRUE(result) << "could not run in a namespace without network";
  EXPECT_EQ(*result, "not complete|The Velmaron: No answer from the name service for " + name);
}

TEST(BadInput, PayloadJunkFallsBackToTheSmallestPayload) {
  if (::geteuid() != 0) GTEST_SKIP() << "a namespace without network needs root";
  struct Case {
    std::string payload;
    const char* expected;
  };
  const Case cases[] = {
      {"junk", "complete|payload 32"},     {"\x01\x02", "complete|payload 32"},
      {"NaN", "complete|payload 32"},      {"-inf", "complete|payload 32"},
      {"12abc", "complete|payload 32"},    {"1e309", "complete|payload 128"},
      {std::string(10000, '9'), "complete|payload 128"},
  };
  for (const Case& c : cases) {
    const auto result = TraceInIsolation("127.0.0.1", c.payload);
    ASSERT_TRUE(result) << "could not run in a namespace without network";
    EXPECT_EQ(*result, c.expected) << "payload field \"" << c.payload.substr(0, 20) << '"';
  }
}

}  // namespace
