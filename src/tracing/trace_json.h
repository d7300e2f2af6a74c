#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owners/owners.h"
#include "platform/system/sys_error.h"

#include "tracing/address_names.h"
#include "tracing/reply_spool.h"
#include "tracing/rounds_record.h"
#include "tracing/rounds_tally.h"
#include "tracing/trace_observer.h"
#include "tracing/trace_report.h"

// A run as JSON (in the words of json_vocabulary.h): the whole trace document, and the events
// of its line-by-line form.
namespace tracing {

// The stop_reason value, such as "no_name_answer".
std::string_view StopReasonName(StopReason reason);

// The trace document of a run, written by `tool`, indented, ending in a line break: written as
// the run goes, in pieces, so that its size bounds nothing. DocumentStart as soon as the run
// started, WriteDocumentRest once it ended. With rounds that were done, its hops are the
// rounds' (every reply, with its round, read back from the spool TTL by TTL) with their
// statistics; the first round is the trace. With `owners`, every object that carries an address
// also carries its owner (owner_json.h); without, the document is as it always was. The same
// holds for each event below.
std::string DocumentStart(const TraceStart& start, std::string_view tool,
                          const platform::Owners* owners = nullptr);

// Takes each piece of the document in turn; false when it could not be written.
using DocumentSink = std::function<bool(std::string_view piece)>;

struct DocumentWrite {
  // Every piece went to the sink; after one that did not, none was offered.
  bool written = true;
  // Why replies could not be read back from the spool: the document lists those it had.
  std::optional<platform::SysError> unread;
};

// What follows DocumentStart: the end, the rounds, the hops (`traced` without rounds).
DocumentWrite WriteDocumentRest(const TraceEnd& end, const std::vector<HopRecord>& traced,
                                const RoundsRecord* rounds, const ReplySpool* replies,
                                const DocumentSink& sink,
                                const platform::Owners* owners = nullptr);

// The document of a trace without rounds, whole.
std::string TraceDocument(const TraceReport& report, std::string_view tool);

// The events of the line-by-line form, one JSON object each, on one line without its break.
std::string StartEvent(const TraceStart& start, std::string_view tool,
                       const platform::Owners* owners = nullptr);
std::string HopEvent(const HopRecord& hop, const platform::Owners* owners = nullptr);
// Each round once done; host names as far as they are known then.
std::string RoundEvent(const RoundResult& round, const AddressNames* names,
                       const platform::Owners* owners = nullptr);
// With rounds: also what they came to, hop by hop.
std::string EndEvent(const TraceEnd& end, const RoundsRecord* rounds = nullptr,
                     const platform::Owners* owners = nullptr);

}  // namespace tracing
