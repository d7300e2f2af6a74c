// A round on an unchanged scale scrolls the chart and repaints only the strip it changed; what
// the screen then shows is what a whole repaint draws.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <vector>

#include "watch/chart_pixels.h"
#include "watch/timeline_chart.h"
#include "watch/timeline_rounds.h"

namespace watch_tests {
namespace {

using ChartSpan = watch::TimelineChart::ChartSpan;

// The regions of the paint events that a widget gets.
class PaintRecorder final : public QObject {
 public:
  QRegion painted;
  int events = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      painted += static_cast<QPaintEvent*>(event)->region();
      ++events;
    }
    return QObject::eventFilter(watched, event);
  }
};

// The pixels where the window on the screen differs from the chart painted whole by more than
// the rounding of a smoothed edge: a line drawn a whole pixel further on is not rasterized to
// the last bit as it was, but a missing or misplaced mark is a difference of most of the range.
int DifferingPixels(watch::TimelineChart& chart) {
  constexpr int kRounding = 12;
  const QImage shown =
      chart.screen()->grabWindow(chart.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage whole = Render(chart).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown.size(), whole.size());
  int differing = 0;
  for (int y = 0; y < std::min(shown.height(), whole.height()); ++y) {
    for (int x = 0; x < std::min(shown.width(), whole.width()); ++x) {
      const QColor a = shown.pixelColor(x, y);
      const QColor b = whole.pixelColor(x, y);
      if (std::abs(a.red() - b.red()) > kRounding || std::abs(a.green() - b.green()) > kRounding ||
          std::abs(a.blue() - b.blue()) > kRounding) {
        if (differing == 0) {
          ADD_FAILURE() << "first difference at " << x << "," << y << ": " << a.name().toStdString()
                        << " shown, " << b.name().toStdString() << " painted whole";
        }
        ++differing;
      }
    }
  }
  return differing;
}

TEST(TimelineChartRepaintTest, ARoundOnTheSameScaleRepaintsOnlyTheStripItChanged) {
  for (const ChartSpan span : {ChartSpan::Minute, ChartSpan::TenMinutes}) {
    SCOPED_TRACE(span == ChartSpan::Minute ? "minute" : "ten minutes");
    tracing::RouteTimeline timeline;
    watch::TimelineChart chart(timeline);
    chart.resize(640, 240);
    chart.SetSpan(span);
    for (int k = 0; k <= 30; ++k) AddOne(timeline, kStart + k * 1s, Answer("10.0.0.1", 20));
    chart.Show(1, QStringLiteral("hop 1"));
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    QApplication::processEvents();

    PaintRecorder recorder;
    chart.installEventFilter(&recorder);
    const QRect plot = chart.PlotArea();
    // Losses, a path change and a pause of 10 s, every one on the scale that 20 ms set.
    for (int k = 31; k <= 60; ++k) {
      if (k > 40 && k < 50) continue;
      const Hop hop =
          k == 33 || k == 57 ? Lost() : Answer(k < 55 ? "10.0.0.1" : "10.0.9.1", k % 3 + 18.5f);
      AddOne(timeline, kStart + k * 1s, hop);
      chart.RoundAdded();
      QApplication::processEvents();
    }
    EXPECT_EQ(chart.PlotArea(), plot) << "the scale changed";
    EXPECT_GT(recorder.events, 0);
    const QRect left(plot.left(), plot.top(), plot.width() / 2, plot.height());
    EXPECT_TRUE((recorder.painted & left).isEmpty())
        << "painted " << recorder.painted.boundingRect().x() << "+"
        << recorder.painted.boundingRect().width();
    EXPECT_EQ(DifferingPixels(chart), 0);

    // 90 ms: the axis grows, and the whole chart is painted anew.
    recorder.painted = QRegion();
    AddOne(timeline, kStart + 61s, Answer("10.0.9.1", 90));
    chart.RoundAdded();
    QApplication::processEvents();
    EXPECT_TRUE(recorder.painted.contains(chart.rect()));
    EXPECT_EQ(DifferingPixels(chart), 0);
  }
}

}  // namespace
}  // namespace watch_tests
