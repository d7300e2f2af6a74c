/*
 * Turns each round into the progress line's text.
 */
#include "app/rounds_progress.h"

#include <chrono>

#include "tracing/trace_rounds.h"
#include "tracing/trace_limits.h"

namespace app {

void RoundsProgress::Round(const tracing::RoundResult& round, const tracing::AddressNames*) {
  if (round.round >= requested_) return;
  // Example: round 3 of 50 at 1 s gives 47 s plus one probe timeout.
  const double left = (requested_ - round.round) * interval_ +
                      std::chrono::duration<double>(tracing::kProbeTimeout).count();
  char text[96];
  std::snprintf(text, sizeof text, "round %d of %d, %.0f s left", round.round, requested_, left);
  if (beforeShown) beforeShown();
  line_.Show(text);
}

}  // namespace app
