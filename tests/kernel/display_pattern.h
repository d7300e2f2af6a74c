#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// The display text that `ipdns trace` prints, as a test expects it. Round-trip times vary
// from run to run, so expected hop lines hold kAnyTime in the time column; everything else
// is compared byte for byte.
namespace kernel_tests {

inline constexpr std::string_view kAnyTime = "{time}";

std::string Header(std::string_view destination);
// An answered hop, with or without the host-name column.
std::string Hop(int ttl, std::string_view address);
std::string Hop(int ttl, std::string_view address, std::string_view hostName);
std::string TimedOut(int ttl);
inline constexpr std::string_view kComplete = "\nTrace Route Complete\n";
inline constexpr std::string_view kStopped = "\nTrace Route Stopped\n";
inline constexpr std::string_view kStoppedUnreachable =
    "\nTrace Route Stopped: destination unreachable\n";

// Whether `actual` is `expected` with each kAnyTime standing for one time text ("<10 ms",
// "10 ms" to "1200 ms", or "*"); a failure shows both texts and the first line that differs.
testing::AssertionResult MatchesDisplay(std::string_view actual, std::string_view expected);

// Whether `text` holds `line` as a whole line.
bool HasLine(std::string_view text, std::string_view line);

}  // namespace kernel_tests
