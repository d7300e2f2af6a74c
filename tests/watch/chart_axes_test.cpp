#include "watch/chart_axes.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The round-trip axis reaches a little above the highest value, in tidy steps that its height
// has room for.
TEST(ChartAxesTest, RoundTripAxisIsTidy) {
  struct Case {
    const char* name;
    double highestMs;
    int height;
    watch::RoundTripAxis expected;
  };
  const Case cases[] = {
      {"20 ms, room for five ticks", 20, 200, {25, 5, 0}},
      {"40.1 ms", 40.1, 200, {50, 10, 0}},
      {"a tidy value gets headroom", 100, 200, {150, 50, 0}},
      {"room for two ticks only", 40.1, 80, {50, 50, 0}},
      {"loopback", 0.043, 200, {0.1, 0.02, 2}},
      {"half a millisecond", 0.5, 200, {0.6, 0.2, 1}},
      {"nothing answered", 0, 200, {1, 0.2, 1}},
      {"seconds", 1830, 200, {2000, 500, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto axis = watch::RoundTripAxisFor(c.highestMs, c.height, 40);
    EXPECT_DOUBLE_EQ(axis.topMs, c.expected.topMs);
    EXPECT_DOUBLE_EQ(axis.stepMs, c.expected.stepMs);
    EXPECT_EQ(axis.decimals, c.expected.decimals);
    EXPECT_GE(axis.topMs, c.highestMs);
    EXPECT_LE(axis.topMs / axis.stepMs, c.height / 40 + 1e-9);
  }
}

// Labelled times are a clock-tidy step apart, the smallest whose labels do not overlap.
TEST(ChartAxesTest, TimeStepFitsTheLabels) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds perColumn;
    std::chrono::seconds expected;
  };
  const Case cases[] = {
      {"a minute over 600 columns", 100ms, 10s}, {"ten minutes over 600 columns", 1s, 2min},
      {"an hour over 600 columns", 6s, 10min},   {"a day over 600 columns", 144s, 6h},
      {"a month over 600 columns", 4320s, 24h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(watch::TimeTickStep(c.perColumn.count(), 80), c.expected);
  }
}

}  // namespace
