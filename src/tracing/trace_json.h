#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tracing/address_names.h"
#include "tracing/rounds_tally.h"
#include "tracing/trace_observer.h"
#include "tracing/trace_report.h"

// A run as JSON: the whole trace document, and the events of its line-by-line form. Keys keep
// their types within a format version; a changed meaning is a new version. Text that is not
// UTF-8 (a host name from the hosts file may hold any byte) has each bad sequence replaced by
// U+FFFD, so that the output always parses.
namespace tracing {

inline constexpr std::string_view kTraceFormat = "ipdns-trace";
inline constexpr int kTraceFormatVersion = 1;

// The version of the programs, as the documents name it.
std::string_view ToolVersion();

// "2024-05-01T12:34:56.789Z".
std::string Rfc3339Utc(std::chrono::system_clock::time_point at);

// The stop_reason value, such as "no_name_answer".
std::string_view StopReasonName(StopReason reason);

// What the rounds after a trace add to its record. Not owned.
struct RoundsRecord {
  int requested = 1;
  std::chrono::nanoseconds interval{0};
  const RoundsTally* tally = nullptr;
  // With the host column shown: the names found, none otherwise.
  const AddressNames* names = nullptr;
};

// The trace document of a started run, written by `tool`, indented, ending in a line break.
// With rounds that were done, its hops are the rounds' (every reply, with its round) with
// their statistics; the first round is the trace.
std::string TraceDocument(const TraceReport& report, std::string_view tool,
                          const RoundsRecord* rounds = nullptr);

// The events of the line-by-line form, one JSON object each, on one line without its break.
std::string StartEvent(const TraceStart& start, std::string_view tool);
std::string HopEvent(const HopRecord& hop);
// Each round once done; host names as far as they are known then.
std::string RoundEvent(const RoundResult& round, const AddressNames* names);
// With rounds: also what they came to, hop by hop.
std::string EndEvent(const TraceEnd& end, const RoundsRecord* rounds = nullptr);

}  // namespace tracing
