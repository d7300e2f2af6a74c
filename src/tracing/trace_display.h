#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/toolkit.h"

// The text of the trace display: lines end in CR LF, columns are separated by one tab.
namespace tracing {

inline constexpr std::string_view kLineBreak = toolkit::kDisplayLineBreak;

// "<10 ms", "N ms" or "*" for a round-trip time in milliseconds.
std::string TimeText(std::int32_t roundTripMs);

// "Tracing Route to DEST:" and two line breaks.
std::string HeaderLine(std::string_view destination);

// Whether a hop line carries the host-name column.
enum class HostColumn { Left, Shown };

// "Hop #", TTL, time, address and, when `withHostColumn`, the host name; tab-separated, one
// line break at the end.
std::string HopLine(std::uint8_t ttl, std::string_view timeText, std::string_view addressText,
                    bool withHostColumn, std::string_view hostName);

// The line for a TTL that stayed silent: "*" in the time column, "Request timed out." for the
// address.
std::string TimedOutLine(std::uint8_t ttl, bool withHostColumn);

// Line break and "Trace Route Complete", no line break after it.
std::string CompletionLine();

// Why a run ended early, as its last line: line break and "Trace Route Stopped", with `reason`
// after a colon when there is one.
std::string StoppedLine(std::string_view reason = {});

// Appends `text` at the end of the display, after whatever the user typed into it.
void AppendToDisplay(toolkit::Toolkit& ui, std::string_view text);

// Appends the line of an answered hop, with the host-name column as `column` says.
void ReportHop(toolkit::Toolkit& ui, std::uint8_t ttl, std::int32_t roundTripMs,
               std::string_view addressText, HostColumn column, std::string_view hostName);

}  // namespace tracing
