#include "watch/chart_columns.h"

#include <algorithm>

namespace watch {
namespace {

using tracing::TimelineClock;

// Where the line was last: the column and value a next answer joins, if nothing broke it.
struct LineEnd {
  std::int64_t column = 0;
  float ms = 0;
};

class Filler {
 public:
  Filler(std::int64_t first, std::int64_t last, TimelineClock::duration gap,
         std::vector<ChartColumn>& columns)
      : first_(first), last_(last), gap_(gap), columns_(columns) {}

  // Something was sent from `start` to `end`: a pause before it breaks the line.
  void Activity(TimelineClock::time_point start, TimelineClock::time_point end) {
    if (active_ && start - lastEnd_ > gap_) Break();
    lastEnd_ = active_ ? std::max(end, lastEnd_) : end;
    active_ = true;
  }

  void Break() { lineGoesOn_ = false; }

  // An answer of `ms` in `column`.
  void Answer(std::int64_t column, float ms) {
    if (ChartColumn* at = At(column)) {
      if (!at->hasLine) {
        at->hasLine = true;
        at->firstMs = at->minMs = at->maxMs = ms;
        if (lineGoesOn_ && line_.column < column) {
          at->joined = true;
          at->joinFrom = line_.column;
          at->joinMs = line_.ms;
        }
      }
      at->lastMs = ms;
      at->minMs = std::min(at->minMs, ms);
      at->maxMs = std::max(at->maxMs, ms);
    }
    line_ = LineEnd{column, ms};
    lineGoesOn_ = true;
  }

  ChartColumn* At(std::int64_t column) {
    if (column < first_ || column > last_) return nullptr;
    return &columns_[static_cast<std::size_t>(column - first_)];
  }

  [[nodiscard]] std::int64_t first() const { return first_; }
  [[nodiscard]] std::int64_t last() const { return last_; }

 private:
  std::int64_t first_;
  std::int64_t last_;
  TimelineClock::duration gap_;
  std::vector<ChartColumn>& columns_;
  // Optionals here draw GCC's false "may be used uninitialized".
  LineEnd line_;
  bool lineGoesOn_ = false;
  TimelineClock::time_point lastEnd_;
  bool active_ = false;
};

// Floor division, so that a time before the epoch still falls into the column that holds it.
std::int64_t FloorDivide(std::int64_t value, std::int64_t by) {
  const std::int64_t quotient = value / by;
  return quotient * by > value ? quotient - 1 : quotient;
}

void FillMinute(const tracing::TimelineMinute& minute, const ColumnGrid& grid, Filler& filler) {
  const TimelineClock::time_point start = minute.minute;
  const TimelineClock::time_point end = start + std::chrono::minutes(1);
  filler.Activity(start, end);
  const std::int64_t startColumn = grid.ColumnOf(start);
  const std::int64_t endColumn = grid.ColumnOf(end - std::chrono::nanoseconds(1));
  const std::int64_t from = std::max(startColumn, filler.first());
  const std::int64_t to = std::min(endColumn, filler.last());
  const bool answered = minute.sent > minute.lost;
  if (!answered) filler.Break();
  // A change is marked once, where its minute starts, not as a band as wide as the minute.
  if (ChartColumn* at = filler.At(startColumn)) {
    at->pathChanged = at->pathChanged || minute.pathChanged;
  }
  for (std::int64_t column = from; column <= to; ++column) {
    ChartColumn& at = *filler.At(column);
    at.foldedSent += minute.sent;
    at.foldedLost += minute.lost;
    if (!answered) continue;
    at.bandMinMs = at.hasBand ? std::min(at.bandMinMs, minute.minMs) : minute.minMs;
    at.bandMaxMs = at.hasBand ? std::max(at.bandMaxMs, minute.maxMs) : minute.maxMs;
    at.hasBand = true;
    filler.Answer(column, minute.avgMs);
  }
  // Also when the minute reaches past the columns: the line leaves it at its last column.
  if (answered) filler.Answer(endColumn, minute.avgMs);
}

}  // namespace

std::int64_t ColumnGrid::ColumnOf(TimelineClock::time_point at) const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  return FloorDivide(ns.count(), nsPerColumn);
}

TimelineClock::time_point ColumnGrid::StartOf(std::int64_t column) const {
  return TimelineClock::time_point(std::chrono::duration_cast<TimelineClock::duration>(
      std::chrono::nanoseconds(column * nsPerColumn)));
}

void FillColumns(const tracing::TimelineSpan& span, const ColumnGrid& grid, std::int64_t first,
                 std::int64_t last, TimelineClock::duration gap,
                 std::vector<ChartColumn>& columns) {
  columns.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, last - first + 1)), {});
  Filler filler(first, last, gap, columns);
  for (const tracing::TimelineMinute& minute : span.minutes) FillMinute(minute, grid, filler);
  for (const tracing::TimelinePoint& point : span.points) {
    filler.Activity(point.at, point.at);
    const std::int64_t column = grid.ColumnOf(point.at);
    if (!point.roundTripMs) {
      filler.Break();
      if (ChartColumn* at = filler.At(column)) ++at->lostRounds;
      continue;
    }
    if (ChartColumn* at = filler.At(column)) at->pathChanged = at->pathChanged || point.pathChanged;
    filler.Answer(column, *point.roundTripMs);
  }
}

}  // namespace watch
