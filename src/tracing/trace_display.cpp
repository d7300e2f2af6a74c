/*
 * Builds the lines of the trace display, each column separated by a tab, and appends them to the
 * toolkit's text4 control. ReportHop joins TimeText and HopLine. The completion and stopped lines
 * put their break first and none after, so the display ends without a final break.
 */
#include "tracing/trace_display.h"

#include "tracing/trace_limits.h"

namespace tracing {

std::string TimeText(std::int32_t roundTripMs) {
  // Below kFastRoundTripMs a time reads "<10 ms" and above kSlowRoundTripMs it reads "*"; both
  // bounds themselves print as "N ms".
  if (roundTripMs < kFastRoundTripMs) return "<10 ms";
  if (roundTripMs > kSlowRoundTripMs) return "*";
  return std::to_string(roundTripMs) + " ms";
}

std::string HeaderLine(std::string_view destination) {
  std::string line = "Tracing Route to ";
  line.append(destination).append(":").append(kLineBreak).append(kLineBreak);
  return line;
}

std::string HopLine(std::uint8_t ttl, std::string_view timeText, std::string_view addressText,
                    bool withHostColumn, std::string_view hostName) {
  std::string line = "Hop #\t";
  line.append(std::to_string(ttl)).append("\t").append(timeText).append("\t").append(addressText);
  if (withHostColumn) line.append("\t").append(hostName);
  line.append(kLineBreak);
  return line;
}

std::string TimedOutLine(std::uint8_t ttl, bool withHostColumn) {
  // A silent TTL has an empty host name, so with the column shown its line ends in a tab before
  // the break.
  return HopLine(ttl, "*", "Request timed out.", withHostColumn, {});
}

std::string CompletionLine() { return std::string(kLineBreak) + "Trace Route Complete"; }

std::string StoppedLine(std::string_view reason) {
  std::string line = std::string(kLineBreak) + "Trace Route Stopped";
  if (!reason.empty()) line.append(": ").append(reason);
  return line;
}

void AppendToDisplay(toolkit::Toolkit& ui, std::string_view text) {
  ui.Append(toolkit::Control::text4, text);
}

void ReportHop(toolkit::Toolkit& ui, std::uint8_t ttl, std::int32_t roundTripMs,
               std::string_view addressText, HostColumn column, std::string_view hostName) {
  AppendToDisplay(ui, HopLine(ttl, TimeText(roundTripMs), addressText,
                              column == HostColumn::Shown, hostName));
}

}  // namespace tracing
