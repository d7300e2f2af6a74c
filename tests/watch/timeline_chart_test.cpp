// The chart as drawn: its marks read back from pixels rendered offscreen.

#include "watch/timeline_chart.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "watch/chart_look.h"
#include "watch/chart_pixels.h"
#include "watch/timeline_rounds.h"

namespace watch_tests {
namespace {

using watch::TimelineChart;
using ChartSpan = watch::TimelineChart::ChartSpan;

const QSize kSize(640, 240);

std::string Rgb(const QColor& c) {
  return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

// The palette of a dark desktop, as Fusion gives it.
QPalette DarkPalette() {
  QPalette palette(QColor(50, 50, 50));
  palette.setColor(QPalette::Base, QColor(36, 36, 36));
  palette.setColor(QPalette::Text, QColor(240, 240, 240));
  palette.setColor(QPalette::WindowText, QColor(240, 240, 240));
  return palette;
}

class TimelineChartTest : public testing::Test {
 protected:
  void SetUp() override {
    chart.resize(kSize);
    chart.Show(1, QStringLiteral("hop 1"));
  }

  // Rounds at kStart + 0 s, 1 s … `last` s, of `answer(k)` at second k.
  template <typename Answer>
  void EverySecond(int last, Answer answer) {
    for (int k = 0; k <= last; ++k) AddOne(timeline, kStart + k * 1s, answer(k));
    chart.RoundAdded();
  }

  tracing::RouteTimeline timeline;
  TimelineChart chart{timeline};
};

// A minute of rounds, two of them lost: a full-height mark in the loss colour where each was
// lost, one pixel wide, and nowhere else.
TEST_F(TimelineChartTest, MarksEachLostRoundWhereItWasLost) {
  chart.SetSpan(ChartSpan::Minute);
  EverySecond(60, [](int k) { return k == 15 || k == 40 ? Lost() : Answer("10.0.0.1", 20); });
  const QImage image = Render(chart);
  const auto marks = ColumnsWith(image, chart.PlotArea(), chart.Colours().loss, 0.9);
  ASSERT_EQ(marks.size(), 2u) << "loss marks";
  EXPECT_NEAR(marks[0], ExpectedX(chart, 45s, 1min), 1);
  EXPECT_NEAR(marks[1], ExpectedX(chart, 20s, 1min), 1);
  EXPECT_TRUE(ColumnsWith(image, chart.PlotArea(), chart.Colours().pathChange, 0.01).empty());
}

// The node answering changes at second 30: one dashed mark there, about half its pixels in
// the path-change colour.
TEST_F(TimelineChartTest, MarksAPathChangeWithADashedLine) {
  chart.SetSpan(ChartSpan::Minute);
  EverySecond(60, [](int k) { return Answer(k < 30 ? "10.0.0.1" : "10.0.9.1", 20); });
  const QImage image = Render(chart);
  const auto marks = ColumnsWith(image, chart.PlotArea(), chart.Colours().pathChange, 0.01);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NEAR(marks[0], ExpectedX(chart, 30s, 1min), 1);
  const QRect plot = chart.PlotArea();
  const int dashes =
      CountInColumn(image, marks[0], plot.top(), plot.bottom(), chart.Colours().pathChange);
  EXPECT_NEAR(static_cast<double>(dashes) / plot.height(), 0.5, 0.1) << "dashed, not solid";
  EXPECT_TRUE(ColumnsWith(image, plot, chart.Colours().loss, 0.01).empty());
}

// 10 ms for half a minute, then 30 ms: the line lies three times as high above the axis's 0
// in the second half as in the first, level in each.
TEST_F(TimelineChartTest, DrawsTheLineAtTheRoundTrip) {
  chart.SetSpan(ChartSpan::Minute);
  EverySecond(60, [](int k) { return Answer("10.0.0.1", k < 30 ? 10 : 30); });
  const QImage image = Render(chart);
  const QRect plot = chart.PlotArea();
  const QColor line = chart.Colours().line;
  // The middle of the line's rows in column x; its rows are no more than its width.
  const auto lineAt = [&](int x) {
    std::vector<int> rows;
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
      if (image.pixelColor(x, y) == line) rows.push_back(y);
    }
    EXPECT_FALSE(rows.empty()) << "no line at x " << x;
    EXPECT_LE(rows.size(), 3u) << "at x " << x;
    return rows.empty() ? 0.0 : (rows.front() + rows.back() + 1) / 2.0;
  };
  const double zero = plot.bottom() + 1;
  const double low = zero - lineAt(ExpectedX(chart, 45s, 1min));
  const double high = zero - lineAt(ExpectedX(chart, 10s, 1min));
  EXPECT_NEAR(low, zero - lineAt(ExpectedX(chart, 55s, 1min)), 0.5);
  EXPECT_GT(low, 0);
  EXPECT_NEAR(high / low, 3.0, 0.1) << "10 ms at " << low << " px, 30 ms at " << high << " px";
  EXPECT_LT(high, plot.height());
}

// Losses 30 s, 5 min and 30 min before the last of an hour of rounds: each span shows those
// inside it, where they fall in it.
TEST_F(TimelineChartTest, SpansSelectWhatIsDrawn) {
  constexpr int kLast = 3700;
  const int lostAgo[] = {30, 300, 1800};
  EverySecond(kLast, [&](int k) {
    return std::ranges::count(lostAgo, kLast - k) ? Lost() : Answer("10.0.0.1", 20);
  });
  struct Case {
    const char* name;
    ChartSpan span;
    TimelineClock::duration length;
    std::size_t marks;
  };
  const Case cases[] = {
      {"minute", ChartSpan::Minute, 1min, 1},
      {"ten minutes", ChartSpan::TenMinutes, 10min, 2},
      {"hour", ChartSpan::Hour, 1h, 3},
      {"all", ChartSpan::All, kLast * 1s, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chart.SetSpan(c.span);
    EXPECT_EQ(chart.span(), c.span);
    const QImage image = Render(chart);
    const auto marks = ColumnsWith(image, chart.PlotArea(), chart.Colours().loss, 0.9);
    ASSERT_EQ(marks.size(), c.marks);
    for (std::size_t k = 0; k < c.marks; ++k) {
      EXPECT_NEAR(marks[c.marks - 1 - k], ExpectedX(chart, lostAgo[k] * 1s, c.length), 1)
          << "the loss " << lostAgo[k] << " s back";
    }
  }
}

// Three hours at 5 s: the first two are folded into minutes, drawn as their spread (10 to
// 50 ms) with the line at their average, a fully lost minute as a full-height bar, a half
// lost minute as a bar half as high; the last hour is whole rounds, a line without spread.
TEST_F(TimelineChartTest, DrawsFoldedMinutesAsTheirSpreadAndLossShare) {
  constexpr int kRounds = 3 * 720;
  for (int k = 0; k < kRounds; ++k) {
    const int minute = k / 12;
    Hop hop = Answer("10.0.0.1", k % 2 ? 50 : 10);
    if (minute == 20 || (minute == 40 && k % 2)) hop = Lost();
    if (minute >= 120) hop = Answer("10.0.0.1", 20);
    AddOne(timeline, kStart + k * 5s, hop);
  }
  ASSERT_GT(timeline.foldedThrough(), 0);
  chart.SetRoundInterval(5s);
  chart.SetSpan(ChartSpan::All);
  const QImage image = Render(chart);
  const QRect plot = chart.PlotArea();
  const auto& look = chart.Colours();
  const auto length = (kRounds - 1) * 5s;
  // The column in the middle of minute `m` from the start.
  const auto minuteX = [&](int m) { return ExpectedX(chart, length - m * 1min - 30s, length); };

  const int full = CountInColumn(image, minuteX(20), plot.top(), plot.bottom(), look.loss);
  EXPECT_GE(full, plot.height() * 9 / 10) << "the minute whose rounds were all lost";
  const int half =
      CountInColumn(image, minuteX(40), plot.top(), plot.top() + plot.height() - 1, look.loss);
  EXPECT_NEAR(half, plot.height() / 2, 3) << "the minute that lost half its rounds";
  for (int y = plot.top(); y < plot.top() + half; ++y) {
    ASSERT_EQ(image.pixelColor(minuteX(40), y), look.loss) << "the bar hangs from the top, y " << y;
  }

  // A minute of 10 and 50 ms: its band spans them, the line at 30 ms halfway up it.
  const int x = minuteX(60);
  std::vector<int> band, line;
  for (int y = plot.top(); y <= plot.bottom(); ++y) {
    if (image.pixelColor(x, y) == look.band) band.push_back(y);
    if (Near(image.pixelColor(x, y), look.line)) line.push_back(y);
  }
  ASSERT_FALSE(band.empty());
  ASSERT_FALSE(line.empty());
  const double bandMiddle = (band.front() + band.back()) / 2.0;
  EXPECT_NEAR((line.front() + line.back()) / 2.0, bandMiddle, 2.5);
  EXPECT_NEAR((plot.bottom() + 1 - band.front()) / double(plot.bottom() + 1 - band.back()), 5.0,
              0.5)
      << "the band from 10 to 50 ms: rows " << band.front() << " to " << band.back();
  EXPECT_EQ(CountInColumn(image, x, plot.top(), plot.bottom(), look.loss), 0);

  // The last hour: whole rounds, no spread.
  const int whole = ExpectedX(chart, 30min, length);
  EXPECT_EQ(CountInColumn(image, whole, plot.top(), plot.bottom(), look.band), 0);
  EXPECT_GT(CountInColumn(image, whole, plot.top(), plot.bottom(), look.line), 0);
}

// The marks and the line hold 3:1 against the background on a light and a dark desktop, at
// one and at two device pixels per pixel, as drawn: a mark is whole device pixels of its own
// colour, nothing blended beside it.
TEST_F(TimelineChartTest, MarksStandOutInLightAndDarkAndStaySharp) {
  chart.SetSpan(ChartSpan::Minute);
  EverySecond(
      60, [](int k) { return k == 20 ? Lost() : Answer(k < 40 ? "10.0.0.1" : "10.0.9.1", 20); });
  const struct {
    const char* name;
    QPalette palette;
  } themes[] = {{"light", QApplication::style()->standardPalette()}, {"dark", DarkPalette()}};
  for (const auto& theme : themes) {
    chart.setPalette(theme.palette);
    const auto& look = chart.Colours();
    for (const qreal ratio : {1.0, 2.0}) {
      SCOPED_TRACE(std::string(theme.name) + " at ratio " + std::to_string(ratio));
      const QImage image = Render(chart, ratio);
      const QRect plot = InImage(chart.PlotArea(), image);
      // Below the grid line at the top of the axis.
      const QColor background =
          image.pixelColor(plot.left() + 3, plot.top() + 3 * static_cast<int>(ratio));
      EXPECT_EQ(background, theme.palette.color(QPalette::Base));
      const struct {
        const char* name;
        QColor colour;
        double least;
        std::size_t columns;
      } marks[] = {{"loss", look.loss, 0.9, 1}, {"path change", look.pathChange, 0.3, 1}};
      for (const auto& mark : marks) {
        SCOPED_TRACE(mark.name);
        const double ratioToBackground = watch::ContrastRatio(mark.colour, background);
        std::printf("%s at %.0f: %s %s on %s: %.2f\n", theme.name, ratio, mark.name,
                    Rgb(mark.colour).c_str(), Rgb(background).c_str(), ratioToBackground);
        EXPECT_GE(ratioToBackground, watch::kMarkContrast);
        const auto columns = ColumnsWith(image, chart.PlotArea(), mark.colour, mark.least);
        ASSERT_EQ(columns.size(), mark.columns * static_cast<std::size_t>(ratio));
        // Nothing blended into the device columns beside it: only the background, the grid,
        // and the line where it passes (its smoothed edge there left out).
        for (const int beside : {columns.front() - 1, columns.back() + 1}) {
          std::vector<int> lineRows;
          for (int y = plot.top(); y <= plot.bottom(); ++y) {
            if (image.pixelColor(beside, y) == look.line) lineRows.push_back(y);
          }
          const int margin = 2 * static_cast<int>(ratio);
          for (int y = plot.top(); y <= plot.bottom(); ++y) {
            if (!lineRows.empty() && y >= lineRows.front() - margin &&
                y <= lineRows.back() + margin) {
              continue;
            }
            const QColor pixel = image.pixelColor(beside, y);
            ASSERT_TRUE(pixel == background || pixel == look.grid)
                << "blur beside the mark at " << beside << "," << y << ": " << Rgb(pixel);
          }
        }
      }
      int linePixels = 0;
      for (int x = plot.left(); x <= plot.right(); ++x) {
        linePixels += CountInColumn(image, x, plot.top(), plot.bottom(), look.line);
      }
      EXPECT_GT(linePixels, plot.width()) << "the line in its own colour";
      EXPECT_GE(watch::ContrastRatio(look.line, background), watch::kMarkContrast)
          << Rgb(look.line) << " on " << Rgb(background);
    }
  }
}

// What a screen reader hears: the TTL, the span, the average, the worst and the loss.
TEST_F(TimelineChartTest, DescribesTheSpanInWords) {
  const QString what = QStringLiteral("hop 7, 10.0.0.7, destination");
  EXPECT_EQ(chart.Description(), QStringLiteral("hop 1: no rounds yet"));
  chart.Show(1, QString());
  EXPECT_EQ(chart.Description(), QStringLiteral("no rounds yet"));
  EXPECT_EQ(chart.accessibleName(), QStringLiteral("Round trip over time"));

  // 150 rounds 4 s apart over the last 10 minutes, three lost, one of 40 ms, the rest 12.
  // And one before them, 11 minutes back, out of the span.
  AddOne(timeline, kStart, Answer("10.0.0.7", 100));
  const auto first = kStart + 11min - 596s;
  for (int k = 0; k < 150; ++k) {
    const Hop hop = k % 50 == 7 ? Lost() : Answer("10.0.0.7", k == 100 ? 40 : 12);
    AddOne(timeline, first + k * 4s, hop);
    chart.RoundAdded();
  }
  chart.Show(1, what);
  chart.SetSpan(ChartSpan::TenMinutes);
  EXPECT_EQ(chart.Description(),
            what + QStringLiteral(
                       ", last 10 minutes: average 12.2 ms, worst 40.0 ms, loss 2 % (3 of 150)"));
  EXPECT_EQ(chart.accessibleDescription(), chart.Description());

  struct Case {
    const char* name;
    ChartSpan span;
    Hop next;
    const char* expected;
  };
  const Case cases[] = {
      {"a minute of 16 rounds, the last lost", ChartSpan::Minute, Lost(),
       "last minute: average 12.0 ms, worst 12.0 ms, loss 6.3 % (1 of 16)"},
      {"every round, the path changed", ChartSpan::All, Answer("10.0.0.70", 12),
       "all rounds: average 12.8 ms, worst 100.0 ms, loss 2.6 % (4 of 153), path changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddOne(timeline, timeline.lastAt() + 4s, c.next);
    chart.SetSpan(c.span);
    chart.RoundAdded();
    EXPECT_EQ(chart.Description(), what + QStringLiteral(", ") + QString::fromUtf8(c.expected));
    EXPECT_EQ(chart.accessibleDescription(), chart.Description());
  }

  // Another TTL: nothing answered it, or it had no rounds in the span.
  tracing::RouteTimeline lost;
  TimelineChart other(lost);
  for (int k = 0; k < 3; ++k) lost.Add(Round(k + 1, {Lost(), Lost()}), kStart + k * 1s);
  other.Show(2, QStringLiteral("hop 2"));
  EXPECT_EQ(other.Description(),
            QStringLiteral("hop 2, last 10 minutes: no answers, loss 100 % (3 of 3)"));
  other.Show(3, QStringLiteral("hop 3"));
  EXPECT_EQ(other.Description(), QStringLiteral("hop 3, last 10 minutes: no rounds"));
}

// The chart takes the focus, so that a screen reader reaches it; keys 1 to 4 choose the span.
TEST_F(TimelineChartTest, KeysChooseTheSpan) {
  EXPECT_EQ(chart.focusPolicy(), Qt::StrongFocus);
  QSignalSpy chosen(&chart, &TimelineChart::spanChosen);
  const std::pair<Qt::Key, ChartSpan> keys[] = {{Qt::Key_1, ChartSpan::Minute},
                                                {Qt::Key_3, ChartSpan::Hour},
                                                {Qt::Key_4, ChartSpan::All},
                                                {Qt::Key_2, ChartSpan::TenMinutes}};
  for (const auto& [key, span] : keys) {
    QTest::keyClick(&chart, key);
    EXPECT_EQ(chart.span(), span);
  }
  ASSERT_EQ(chosen.size(), 4);
  EXPECT_EQ(chosen.at(1).at(0).value<ChartSpan>(), ChartSpan::Hour);
  QTest::keyClick(&chart, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(chart.span(), ChartSpan::TenMinutes) << "Ctrl+1 is not the chart's";
}

}  // namespace
}  // namespace watch_tests
