#pragma once

#include <optional>

#include "support/run_loop.h"
#include "toolkit/poll_reactor.h"
#include "tracing/trace_rt.h"

namespace fakes {

// Runs one whole trace on a loop of its own (the steady clock unless told otherwise) and tells
// how it ended; Failed when it never did.
inline tracing::TraceOutcome TraceToEnd(
    toolkit::Toolkit& ui, tracing::TraceServices services,
    toolkit::PollReactor::TimeSource time = toolkit::PollReactor::TimeSource::Steady) {
  toolkit::PollReactor loop(time);
  std::optional<tracing::TraceOutcome> outcome;
  tracing::TraceRT run(ui, loop, std::move(services),
                       [&outcome](tracing::TraceOutcome ended) { outcome = ended; });
  run.Start();
  RunUntil(loop, [&outcome] { return outcome.has_value(); }, std::chrono::minutes(10));
  return outcome.value_or(tracing::TraceOutcome::Failed);
}

}  // namespace fakes
