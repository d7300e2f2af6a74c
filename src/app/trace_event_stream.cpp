/*
 * Each observer callback builds one JSON event from its report and the owners given by ShowOwners,
 * with the start event also naming the tool, and writes that event as a line to out_.
 */
#include "app/trace_event_stream.h"

#include <string>

#include "app/checked_output.h"
#include "tracing/trace_json.h"

namespace app {

void TraceEventStream::Started(const tracing::TraceStart& start) {
  WriteLine(tracing::StartEvent(start, tool_, owners_));
}

void TraceEventStream::Hop(const tracing::HopRecord& hop) {
  WriteLine(tracing::HopEvent(hop, owners_));
}

void TraceEventStream::Round(const tracing::RoundResult& round,
                             const tracing::AddressNames* names) {
  WriteLine(tracing::RoundEvent(round, names, owners_));
}

void TraceEventStream::Ended(const tracing::TraceEnd& end, const tracing::RoundsRecord* rounds) {
  WriteLine(tracing::EndEvent(end, rounds, owners_));
}

void TraceEventStream::WriteLine(std::string line) {
  line.push_back('\n');
  // onFailure runs for every failed write, not only the first one.
  if (!WriteOut(out_, line) && onFailure) onFailure();
}

}  // namespace app
