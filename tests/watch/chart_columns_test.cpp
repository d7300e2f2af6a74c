#include "watch/chart_columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "watch/timeline_rounds.h"

namespace watch_tests {
namespace {

// Columns of a second each, from kStart on.
const watch::ColumnGrid kSeconds{1'000'000'000};
const std::int64_t kFirst = kSeconds.ColumnOf(kStart);
constexpr auto kGap = 5s;

std::vector<watch::ChartColumn> Fill(const tracing::RouteTimeline& timeline, int columns) {
  std::vector<watch::ChartColumn> filled;
  const auto span = timeline.Read(1, kStart, kStart + 1h * 24);
  watch::FillColumns(span, kSeconds, kFirst, kFirst + columns - 1, kGap, filled);
  return filled;
}

// Many rounds in one column are one stretch of the line, from its first value through its
// extremes to its last; the next column joins its last.
TEST(ChartColumnsTest, FoldsTheRoundsOfAColumnIntoOneStretch) {
  tracing::RouteTimeline timeline;
  const float ms[] = {5, 9, 2, 7};
  for (int k = 0; k < 4; ++k) AddOne(timeline, kStart + k * 200ms, Answer("10.0.0.1", ms[k]));
  AddOne(timeline, kStart + 1s, Answer("10.0.0.1", 4));
  const auto columns = Fill(timeline, 2);
  ASSERT_TRUE(columns[0].hasLine);
  EXPECT_FALSE(columns[0].joined);
  EXPECT_EQ(columns[0].firstMs, 5);
  EXPECT_EQ(columns[0].minMs, 2);
  EXPECT_EQ(columns[0].maxMs, 9);
  EXPECT_EQ(columns[0].lastMs, 7);
  ASSERT_TRUE(columns[1].joined);
  EXPECT_EQ(columns[1].joinFrom, kFirst);
  EXPECT_EQ(columns[1].joinMs, 7);
}

// The line joins an answer to the one before it across empty columns, but not across a lost
// round or a pause longer than the gap.
TEST(ChartColumnsTest, BreaksTheLineAtALossAndAtAPause) {
  tracing::RouteTimeline timeline;
  AddOne(timeline, kStart, Answer("10.0.0.1", 1));
  AddOne(timeline, kStart + 3s, Answer("10.0.0.1", 2));  // joins across two empty columns
  AddOne(timeline, kStart + 4s, Lost());
  AddOne(timeline, kStart + 5s, Answer("10.0.0.1", 3));   // after a loss: starts anew
  AddOne(timeline, kStart + 10s, Answer("10.0.0.1", 4));  // 5 s later: still joined
  AddOne(timeline, kStart + 16s, Answer("10.0.0.9", 5));  // 6 s later: a pause
  const auto columns = Fill(timeline, 20);
  struct Expected {
    int column;
    bool joined;
    int from;
  };
  const Expected expected[] = {
      {0, false, 0}, {3, true, 0}, {5, false, 0}, {10, true, 5}, {16, false, 0}};
  for (const auto& e : expected) {
    SCOPED_TRACE("column " + std::to_string(e.column));
    const auto& column = columns[static_cast<std::size_t>(e.column)];
    ASSERT_TRUE(column.hasLine);
    EXPECT_EQ(column.joined, e.joined);
    if (e.joined) EXPECT_EQ(column.joinFrom, kFirst + e.from);
  }
  EXPECT_EQ(columns[4].lostRounds, 1);
  EXPECT_FALSE(columns[4].hasLine);
  EXPECT_TRUE(columns[16].pathChanged);
  int lost = 0, changed = 0;
  for (const auto& column : columns) {
    lost += column.lostRounds;
    changed += column.pathChanged ? 1 : 0;
  }
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(changed, 1);
}

// A folded minute spreads over every column it covers, with its requests and losses; the line
// runs at its average and joins the next minute and the first whole round.
TEST(ChartColumnsTest, SpreadsAFoldedMinuteOverItsColumns) {
  tracing::RouteTimeline timeline;
  AddOne(timeline, kStart, Answer("10.0.0.1", 10));
  AddOne(timeline, kStart + 20s, Lost());
  AddOne(timeline, kStart + 40s, Answer("10.0.0.1", 30));
  AddOne(timeline, kStart + 1min, Answer("10.0.0.9", 50));
  AddOne(timeline, kStart + 1h + 2min, Answer("10.0.0.9", 7));
  ASSERT_EQ(timeline.foldedThrough(), 4);
  // Minute columns, and the whole hour's: 64 one-minute columns.
  const watch::ColumnGrid minutes{60'000'000'000};
  const auto span = timeline.Read(1, kStart, kStart + 2h);
  std::vector<watch::ChartColumn> columns;
  const std::int64_t first = minutes.ColumnOf(kStart);
  watch::FillColumns(span, minutes, first, first + 63, kGap, columns);
  const auto& a = columns[0];
  EXPECT_TRUE(a.hasBand);
  EXPECT_EQ(a.bandMinMs, 10);
  EXPECT_EQ(a.bandMaxMs, 30);
  EXPECT_EQ(a.foldedSent, 3);
  EXPECT_EQ(a.foldedLost, 1);
  EXPECT_EQ(a.firstMs, 20);
  EXPECT_FALSE(a.pathChanged);
  const auto& b = columns[1];
  EXPECT_TRUE(b.pathChanged);
  EXPECT_TRUE(b.joined);
  EXPECT_EQ(b.joinMs, 20);
  EXPECT_EQ(b.firstMs, 50);
  // The whole round an hour later is not joined to the minute: nothing was sent between.
  const auto& whole = columns[62];
  ASSERT_TRUE(whole.hasLine);
  EXPECT_FALSE(whole.joined);
  EXPECT_EQ(whole.firstMs, 7);
  EXPECT_EQ(whole.foldedSent, 0);
}

}  // namespace
}  // namespace watch_tests
