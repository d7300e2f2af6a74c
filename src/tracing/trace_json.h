#pragma once

#include <string>
#include <string_view>

#include "tracing/address_names.h"
#include "tracing/rounds_record.h"
#include "tracing/rounds_tally.h"
#include "tracing/trace_observer.h"
#include "tracing/trace_report.h"

// A run as JSON (in the words of json_vocabulary.h): the whole trace document, and the events
// of its line-by-line form.
namespace tracing {

// The stop_reason value, such as "no_name_answer".
std::string_view StopReasonName(StopReason reason);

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
