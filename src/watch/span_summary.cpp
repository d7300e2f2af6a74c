/*
 * Folds a span's folded minutes and its single rounds into one SpanSummary. The worst round trip
 * only counts minutes or rounds that had answers.
 */
#include "watch/span_summary.h"

#include <algorithm>

namespace watch {

SpanSummary Summarize(const tracing::TimelineSpan& span) {
  SpanSummary summary;
  for (const tracing::TimelineMinute& minute : span.minutes) {
    summary.sent += minute.sent;
    summary.lost += minute.lost;
    const int answered = minute.sent - minute.lost;
    // Weighting by answers makes averageMs() the mean over answered requests: 10 answers averaging
    // 20 ms add 200.
    summary.sumMs += static_cast<double>(minute.avgMs) * answered;
    if (answered > 0) summary.worstMs = std::max(summary.worstMs, minute.maxMs);
    summary.pathChanged = summary.pathChanged || minute.pathChanged;
  }
  for (const tracing::TimelinePoint& point : span.points) {
    ++summary.sent;
    // A round with no round trip counts as lost, and its path change is skipped.
    if (!point.roundTripMs) {
      ++summary.lost;
      continue;
    }
    summary.sumMs += *point.roundTripMs;
    summary.worstMs = std::max(summary.worstMs, *point.roundTripMs);
    summary.pathChanged = summary.pathChanged || point.pathChanged;
  }
  return summary;
}

}  // namespace watch
