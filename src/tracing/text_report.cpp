/*
 * Turns a run's trace display into terminal text, then appends the rounds' table, and builds the
 * first line of a saved report. TextReport calls TerminalText, ends the last line, then adds
 * RoundsReport; SavedReportHeader reads only a TraceStart.
 */
#include "tracing/text_report.h"

#include <chrono>
#include <ctime>

#include "net/tracemod.h"
#include "toolkit/toolkit.h"
#include "tracing/rounds_table.h"

namespace tracing {

namespace {

constexpr char kTerminalLineBreak = '\n';

}  // namespace

std::string TerminalText(std::string_view display) {
  std::string text;
  text.reserve(display.size());
  // Checks for the display's line break at each position; any other character, a lone CR too, is
  // copied as it is, so the text never outgrows its reserve.
  for (std::size_t at = 0; at < display.size();) {
    if (display.substr(at).starts_with(toolkit::kDisplayLineBreak)) {
      text.push_back(kTerminalLineBreak);
      at += toolkit::kDisplayLineBreak.size();
    } else {
      text.push_back(display[at++]);
    }
  }
  return text;
}

std::string RoundsReport(const RoundsRecord* rounds, const platform::Owners* owners) {
  if (!rounds || rounds->tally->roundsDone() == 0) return {};
  return "\n" + RoundsTable(*rounds->tally, rounds->requested, rounds->names, owners);
}

std::string TextReport(std::string_view display, const RoundsRecord* rounds,
                       const platform::Owners* owners) {
  std::string text = TerminalText(display);
  // An empty display stays empty; otherwise the last line is ended so that RoundsReport's leading
  // "\n" makes a blank line.
  if (!text.empty() && text.back() != kTerminalLineBreak) text.push_back(kTerminalLineBreak);
  return text + RoundsReport(rounds, owners);
}

std::string SavedReportHeader(const TraceStart& start) {
  std::string line = "Route to " + start.destinationName;
  if (start.address) line += " (" + net::AddressToText(*start.address) + ")";
  // Floored to whole seconds first, then broken down in UTC by gmtime_r.
  const std::time_t whole = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(start.started));
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &utc);
  return line + " watched from " + when + " UTC\n";
}

}  // namespace tracing
