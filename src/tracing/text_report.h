#pragma once

#include <string>
#include <string_view>

#include "platform/owners/owners.h"
#include "tracing/rounds_record.h"
#include "tracing/trace_observer.h"

// The text form of a run, as `ipdns trace` writes it and as the watch window saves and copies
// it: the trace display with its lines ended for a terminal, then the report of the rounds.
namespace tracing {

// `display` (the trace display's text, or a piece of it) with each CR LF turned into LF.
std::string TerminalText(std::string_view display);

// What follows the display once the rounds are over, or as they stand: a blank line and the
// rounds' table (with `owners`, its Owner column); nothing when no round was done (or there
// were no rounds).
std::string RoundsReport(const RoundsRecord* rounds, const platform::Owners* owners = nullptr);

// The whole text of a run from its display and its rounds: the display, its last line ended,
// then RoundsReport. What the text output writes when it shows no extension lines.
std::string TextReport(std::string_view display, const RoundsRecord* rounds,
                       const platform::Owners* owners = nullptr);

// The line a saved report starts with, which the display does not say: the destination as
// given, its address, and when the run started (UTC), such as
// "Route to example.net (192.0.2.1) watched from 2024-05-01 12:34:56 UTC".
std::string SavedReportHeader(const TraceStart& start);

}  // namespace tracing
