/*
 * Builds the expected text of a trace display and compares printed output with it line by line.
 * Header, Hop and TimedOut return whole lines ending in a newline, with kAnyTime in the time
 * column of answered hops. MatchesDisplay splits both texts at each newline and checks each pair
 * through LineMatches, which lets only what IsTimeText accepts fill an expected line's first
 * kAnyTime.
 */
#include "kernel/display_pattern.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace kernel_tests {

namespace {

constexpr int kFastestShownMs = 10;
constexpr int kSlowestShownMs = 1200;

bool IsTimeText(std::string_view text) {
  if (text == "<10 ms" || text == "*") return true;
  constexpr std::string_view kUnit = " ms";
  if (!text.ends_with(kUnit)) return false;
  const std::string_view digits = text.substr(0, text.size() - kUnit.size());
  // A leading zero is refused, so "010 ms" fails although from_chars would read 10.
  if (digits.empty() || digits.front() == '0') return false;
  int ms = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  // All digits must be consumed and in range: "10 ms" and "1200 ms" pass, "9 ms" and "1201 ms"
  // fail.
  return error == std::errc() && end == digits.data() + digits.size() && ms >= kFastestShownMs &&
         ms <= kSlowestShownMs;
}

bool LineMatches(std::string_view actual, std::string_view expected) {
  const auto hole = expected.find(kAnyTime);
  // Only the first kAnyTime is a hole; a line without one must be equal byte for byte.
  if (hole == std::string_view::npos) return actual == expected;
  const std::string_view before = expected.substr(0, hole);
  const std::string_view after = expected.substr(hole + kAnyTime.size());
  return actual.size() >= before.size() + after.size() && actual.starts_with(before) &&
         actual.ends_with(after) &&
         IsTimeText(actual.substr(before.size(), actual.size() - before.size() - after.size()));
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    // A trailing newline yields a final empty element, so "a\n" gives {"a", ""} and a missing last
    // newline changes the line count.
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// Tabs and carriage returns made visible, so that a missing column shows.
std::string Visible(std::string_view text) {
  std::string shown;
  for (char c : text) {
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::string Header(std::string_view destination) {
  return "Tracing Route to " + std::string(destination) + ":\n\n";
}

std::string Hop(int ttl, std::string_view address) {
  return "Hop #\t" + std::to_string(ttl) + "\t" + std::string(kAnyTime) + "\t" +
         std::string(address) + "\n";
}

std::string Hop(int ttl, std::string_view address, std::string_view hostName) {
  std::string line = Hop(ttl, address);
  // The name goes before the trailing newline, so an empty name still leaves its tab.
  line.insert(line.size() - 1, "\t" + std::string(hostName));
  return line;
}

std::string TimedOut(int ttl) {
  return "Hop #\t" + std::to_string(ttl) + "\t*\tRequest timed out.\n";
}

testing::AssertionResult MatchesDisplay(std::string_view actual, std::string_view expected) {
  const auto got = Lines(actual);
  const auto want = Lines(expected);
  const std::size_t common = std::min(got.size(), want.size());
  std::size_t line = 0;
  while (line < common && LineMatches(got[line], want[line])) ++line;
  // Success needs every shared line to match and equal counts; otherwise `line` is the first
  // mismatch, or the shorter count when one text merely has more lines.
  if (line == common && got.size() == want.size()) return testing::AssertionSuccess();

  auto failure = testing::AssertionFailure();
  failure << "line " << line + 1 << " differs: ";
  failure << (line < got.size() ? "\"" + Visible(got[line]) + "\"" : "(no line)") << " where \""
          << (line < want.size() ? Visible(want[line]) : "(no line)") << "\" was expected\n";
  failure << "--- printed ---\n" << Visible(actual) << "\n--- expected ---\n" << Visible(expected);
  return failure;
}

bool HasLine(std::string_view text, std::string_view line) {
  const auto lines = Lines(text);
  // Compared exactly, without time holes; any text ending in a newline holds an empty last line.
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace kernel_tests
