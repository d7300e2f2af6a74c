/*
 * Checks the text helpers that build the trace report: how a round trip in milliseconds becomes
 * its time column, how ReportHop appends a tab-separated hop line to the text4 control with or
 * without a host column, and the fixed header, timed-out, completion and stopped lines, each
 * ending in CRLF.
 */
#include "tracing/trace_display.h"

#include <gtest/gtest.h>

#include "toolkit/memory_toolkit.h"

namespace {

using toolkit::Control;

// Both -1 and 0 fall under "<10 ms", as does 9; 10 through 1200 print as they are; 1201 and above
// print "*".
TEST(TimeText, Thresholds) {
  struct Case {
    std::int32_t ms;
    const char* expected;
  };
  for (const Case& c : {Case{-1, "<10 ms"}, Case{0, "<10 ms"}, Case{9, "<10 ms"},
                        Case{10, "10 ms"}, Case{537, "537 ms"}, Case{1200, "1200 ms"},
                        Case{1201, "*"}, Case{2400, "*"}}) {
    EXPECT_EQ(tracing::TimeText(c.ms), c.expected) << "round trip " << c.ms << " ms";
  }
}

// Hop 7 at 3 ms prints "<10 ms"; with the column shown, an empty host still leaves its tab before
// the CRLF.
TEST(ReportHop, AppendsLineWithOrWithoutHostColumn) {
  struct Case {
    bool checked;
    const char* host;
    const char* expected;
  };
  for (const Case& c : {
           Case{false, "ignored.example", "Hop #\t7\t<10 ms\t10.0.0.1\r\n"},
           Case{true, "gw.example", "Hop #\t7\t<10 ms\t10.0.0.1\tgw.example\r\n"},
           Case{true, "", "Hop #\t7\t<10 ms\t10.0.0.1\t\r\n"},
       }) {
    SCOPED_TRACE(std::string("checked=") + (c.checked ? "yes" : "no") + " host=" + c.host);
    toolkit::MemoryToolkit ui;
    // The caller's one reading of the box decides, not the box as it reads now.
    ui.SetResolveChecked(!c.checked);
    tracing::ReportHop(ui, 7, 3, "10.0.0.1",
                       c.checked ? tracing::HostColumn::Shown : tracing::HostColumn::Left, c.host);
    EXPECT_EQ(ui.Text(Control::text4), c.expected);
  }
}

// Text added after a line is kept, and the next hop line follows it directly with no line break of
// its own.
TEST(ReportHop, KeepsWhatTheUserTypedAndAppendsAfterIt) {
  toolkit::MemoryToolkit ui;
  ui.SetText(Control::text4, tracing::HeaderLine("example.net"));
  tracing::ReportHop(ui, 1, 12, "10.0.0.1", tracing::HostColumn::Left, "");
  ui.SetText(Control::text4, ui.Text(Control::text4) + "my note");
  tracing::ReportHop(ui, 2, 1201, "10.0.0.2", tracing::HostColumn::Left, "");
  EXPECT_EQ(ui.Text(Control::text4),
            "Tracing Route to example.net:\r\n\r\n"
            "Hop #\t1\t12 ms\t10.0.0.1\r\n"
            "my noteHop #\t2\t*\t10.0.0.2\r\n");
}

TEST(TraceLines, HeaderTimedOutAndEndLines) {
  EXPECT_EQ(tracing::HeaderLine("a.example"), "Tracing Route to a.example:\r\n\r\n");
  EXPECT_EQ(tracing::TimedOutLine(4, false), "Hop #\t4\t*\tRequest timed out.\r\n");
  // Passing true adds the trailing tab, the empty host column.
  EXPECT_EQ(tracing::TimedOutLine(4, true), "Hop #\t4\t*\tRequest timed out.\t\r\n");
  EXPECT_EQ(tracing::CompletionLine(), "\r\nTrace Route Complete");
  EXPECT_EQ(tracing::StoppedLine(), "\r\nTrace Route Stopped");
  EXPECT_EQ(tracing::StoppedLine("destination unreachable"),
            "\r\nTrace Route Stopped: destination unreachable");
}

}  // namespace
