/*
 * Turns a trace's observer calls into one JSON document on `out_`: Started writes its beginning,
 * Hop keeps each hop, Round sends each reply to the spool, and Ended writes the rest with the
 * spooled replies read back. A failed write, or the spool's first failure, calls onFailure.
 */
#include "app/document_output.h"

#include "app/checked_output.h"
#include "tracing/trace_json.h"
#include "tracing/trace_rounds.h"

namespace app {

void DocumentOutput::Started(const tracing::TraceStart& start) {
  Write(tracing::DocumentStart(start, tool_, owners_));
}

void DocumentOutput::Round(const tracing::RoundResult& round, const tracing::AddressNames*) {
  for (const tracing::RoundHop& hop : round.hops) {
    // Hops that got no reply are not spooled.
    if (!hop.reply) continue;
    if (auto error = replies_.Add({round.round, hop.ttl, *hop.reply})) SpoolFailed(*error);
  }
}

void DocumentOutput::Ended(const tracing::TraceEnd& end, const tracing::RoundsRecord* rounds) {
  const auto written = tracing::WriteDocumentRest(
      end, traced_, rounds, &replies_,
      [this](std::string_view piece) { return WriteOut(out_, piece); }, owners_);
  // Replies that could not be read back leave the rest still written.
  if (written.unread) SpoolFailed(*written.unread);
  if (!written.written && onFailure) onFailure();
}

void DocumentOutput::Write(std::string_view text) {
  if (!WriteOut(out_, text) && onFailure) onFailure();
}

void DocumentOutput::SpoolFailed(const platform::SysError& error) {
  if (spoolError_) return;
  spoolError_ = error;
  // From here on memory would grow with every round: the run ends, as for a write that
  // failed.
  if (onFailure) onFailure();
}

}  // namespace app
