#pragma once

#include <optional>

#include "support/run_loop.h"
#include "toolkit/poll_reactor.h"
#include "tracing/trace_rt.h"

namespace fakes {

// Runs one whole trace on a loop of its own (the steady clock unless told otherwise) and tells
// how it ended; nothing when it never did.
inline std::optional<tracing::StopReason> TraceToEnd(
    toolkit::Toolkit& ui, tracing::TraceServices services,
    toolkit::PollReactor::TimeSource time = toolkit::PollReactor::TimeSource::Steady) {
  toolkit::PollReactor loop(time);
  std::optional<tracing::StopReason> outcome;
  tracing::TraceRT run(ui, loop, std::move(services),
                       [&outcome](tracing::StopReason ended) { outcome = ended; });
  run.Start();
  RunUntil(loop, [&outcome] { return outcome.has_value(); }, std::chrono::minutes(10));
  return outcome;
}

}  // namespace fakes
