// The matcher the kernel tests compare ipdns output with: a hole for the time column only.

#include "kernel/display_pattern.h"

#include <gtest/gtest.h>

namespace {

using namespace kernel_tests;

// One printed display and whether it should match the expected single-hop text.
struct MatchCase {
  const char* actual;
  bool matches;
};

TEST(DisplayPattern, TimeColumnTakesOnlyTimeTexts) {
  // Hop 1's time column is the only hole.
  const std::string expected = Header("10.0.0.9") + Hop(1, "10.0.0.1") + std::string(kComplete);
  // The first four rows vary only the time text; the rest break the layout: an empty time, a
  // too-small time with a trailing tab, a missing final newline, a carriage return, and no blank
  // line after the header.
  const MatchCase cases[] = {
      {"Tracing Route to 10.0.0.9:\n\nHop #\t1\t<10 ms\t10.0.0.1\n\nTrace Route Complete\n", true},
      {"Tracing Route to 10.0.0.9:\n\nHop #\t1\t10 ms\t10.0.0.1\n\nTrace Route Complete\n", true},
      {"Tracing Route to 10.0.0.9:\n\nHop #\t1\t1200 ms\t10.0.0.1\n\nTrace Route Complete\n", true},
      {"Tracing Route to 10.0.0.9:\n\nHop #\t1\t*\t10.0.0.1\n\nTrace Route Complete\n", true},
      {"Tracing Route to 10.0.0.9:\n\nHop #\t1\t9 ms\t10.0.0.1\n\nTrace Route Complete\n", false},
      {"Tracing Route to 10.0.0.9:\n\nHop #\t1\t1201 ms\t10.0.0.1\n\nTrace Route Complete\n",
       false},
      {"Tracing Route to 10.0.0.9:\n\nHop #\t1\t010 ms\t10.0.0.1\n\nTrace Route Complete\n", false},
      {"Tracing Route to 10.0.0.9:\n\nHop #\t1\t\t10.0.0.1\n\nTrace Route Complete\n", false},
      {"Tracing Route to 10.0.0.9:\n\nHop #\t1\t5 ms\t10.0.0.1\t\n\nTrace Route Complete\n", false},
      {"Tracing Route to 10.0.0.9:\n\nHop #\t1\t<10 ms\t10.0.0.1\n\nTrace Route Complete", false},
      {"Tracing Route to 10.0.0.9:\n\nHop #\t1\t<10 ms\t10.0.0.1\r\n\nTrace Route Complete\n",
       false},
      {"Tracing Route to 10.0.0.9:\nHop #\t1\t<10 ms\t10.0.0.1\n\nTrace Route Complete\n", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.actual);
    // The AssertionResult is cast to bool so each row's outcome can be compared; SCOPED_TRACE
    // names the failing row.
    EXPECT_EQ(static_cast<bool>(MatchesDisplay(row.actual, expected)), row.matches);
  }
}

TEST(DisplayPattern, EmptyHostColumnKeepsItsTab) {
  // An empty host name still adds its tab, so a printed line without that trailing tab must not
  // match.
  EXPECT_EQ(Hop(2, "10.0.0.2", ""), "Hop #\t2\t{time}\t10.0.0.2\t\n");
  EXPECT_TRUE(MatchesDisplay("Hop #\t2\t<10 ms\t10.0.0.2\t\n", Hop(2, "10.0.0.2", "")));
  EXPECT_FALSE(MatchesDisplay("Hop #\t2\t<10 ms\t10.0.0.2\n", Hop(2, "10.0.0.2", "")));
}

}  // namespace
