#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "tracing/route_timeline.h"

namespace watch {

// The time axis cut into pixel columns of `nsPerColumn` each, counted from the clock's epoch:
// a time falls into the same column however far the chart has scrolled, so a strip drawn
// after a scroll matches what a whole redraw would have drawn there.
struct ColumnGrid {
  std::int64_t nsPerColumn = 1;

  [[nodiscard]] std::int64_t ColumnOf(tracing::TimelineClock::time_point at) const;
  [[nodiscard]] tracing::TimelineClock::time_point StartOf(std::int64_t column) const;
};

// What one pixel column of the chart shows: the round trips answered in it as the line, the
// folded minutes over it as their spread and loss share, the whole rounds lost in it, and
// whether the path changed in it.
struct ChartColumn {
  // The line through this column: the first and last value in it, and its extremes between.
  bool hasLine = false;
  float firstMs = 0;
  float lastMs = 0;
  float minMs = 0;
  float maxMs = 0;
  // The line comes in from column `joinFrom`'s last value; false where it starts here.
  bool joined = false;
  std::int64_t joinFrom = 0;
  float joinMs = 0;

  // The spread of the folded minutes over this column.
  bool hasBand = false;
  float bandMinMs = 0;
  float bandMaxMs = 0;
  // Their requests and losses.
  int foldedSent = 0;
  int foldedLost = 0;

  int lostRounds = 0;  // whole rounds that went unanswered
  bool pathChanged = false;
};

// Sorts `span` into the columns `first` to `last` of `grid`; `columns[k]` is column first + k.
// The storage of `columns` is reused. The line joins each answer to the one before it, unless
// a lost round or a pause came between: two rounds more than `gap` apart had none sent between
// them. A folded minute gives the line its average and joins the minute before it in the
// same way; its rounds are a minute long.
void FillColumns(const tracing::TimelineSpan& span, const ColumnGrid& grid, std::int64_t first,
                 std::int64_t last, tracing::TimelineClock::duration gap,
                 std::vector<ChartColumn>& columns);

}  // namespace watch
