#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "tracing/route_timeline.h"
#include "watch/chart_axes.h"
#include "watch/chart_columns.h"
#include "watch/chart_look.h"
#include "watch/span_summary.h"

namespace watch {

// The round trip of one TTL over time, drawn from a RouteTimeline: a line of the round trips
// (folded minutes as their spread around their average), a full-height mark where a round was
// lost (a bar as high as its share of losses for a folded minute), a dashed mark where the
// path changed; no line across a pause. The right edge is the last round. Each pixel column
// draws what fell into it as one stretch of the line, however many rounds that is, so a day
// costs its columns, not its rounds. A round that leaves the scale as it was scrolls the chart
// and paints only the strip it changed; on a new scale, and with every round's span, whose
// left edge moves with each round, the chart is painted whole.
class TimelineChart final : public QWidget {
  Q_OBJECT

 public:
  // How far back the chart reaches: the last minute, ten minutes, hour, or every round kept.
  enum class ChartSpan { Minute, TenMinutes, Hour, All };
  Q_ENUM(ChartSpan)

  using Clock = std::function<tracing::TimelineClock::time_point()>;

  explicit TimelineChart(const tracing::RouteTimeline& timeline, QWidget* parent = nullptr);

  // Draws TTL `ttl` from now on, named `what` in the description ("hop 7, 10.0.0.7").
  void Show(int ttl, QString what);
  void SetSpan(ChartSpan span);
  [[nodiscard]] ChartSpan span() const { return span_; }
  // What the right edge is; by default the time of the last round.
  void SetClock(Clock now);
  // How often rounds leave: two rounds further apart than twice this and a request's whole
  // wait had a pause between them, which the line does not bridge. 1 s unless told.
  void SetRoundInterval(std::chrono::nanoseconds interval);

  // The timeline gained a round.
  void RoundAdded();

  // In words what the chart shows: the TTL, the span, the average and worst round trip and
  // the loss over the span. Also the accessible description, kept current.
  [[nodiscard]] QString Description() const;

  // Where the rounds are drawn, inside the axes.
  [[nodiscard]] QRect PlotArea() const { return layout_.plot; }
  [[nodiscard]] const ChartLook& Colours() const { return look_; }

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 signals:
  // The user chose a span with the keys 1 to 4.
  void spanChosen(watch::TimelineChart::ChartSpan span);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Where everything is drawn; while none of it but the right column changes, a new round
  // scrolls the chart.
  struct Layout {
    QRect plot;
    RoundTripAxis axis;
    ColumnGrid grid;
    std::chrono::seconds tickStep{60};
    int labelHeight = 0;
    std::int64_t rightColumn = 0;  // the column at plot.right()

    [[nodiscard]] bool SameScale(const Layout& other) const;
    [[nodiscard]] std::int64_t leftColumn() const { return rightColumn - plot.width() + 1; }
  };

  [[nodiscard]] tracing::TimelineClock::time_point Now() const;
  [[nodiscard]] tracing::TimelineClock::duration SpanLength(
      tracing::TimelineClock::time_point now) const;
  [[nodiscard]] tracing::TimelineClock::duration Gap() const;
  [[nodiscard]] bool HasRounds() const { return timeline_.lastRound() > 0; }
  // Reads the span shown, sums it up and lays the chart out for it.
  void Measure();
  void RepaintAll();
  [[nodiscard]] QRect TimeLabelRow() const;

  void Paint(QPainter& painter, const QRect& area);
  void DrawGrid(QPainter& painter) const;
  void DrawRounds(QPainter& painter, const QRect& area);
  // The marks drawn before the line, and those drawn over it.
  enum class Above { Under, Over };
  void DrawMarks(QPainter& painter, const ChartColumn& column, int x, Above layer) const;
  void DrawAxes(QPainter& painter, const QRect& area) const;
  [[nodiscard]] double YOf(double ms) const;
  [[nodiscard]] int XOf(std::int64_t column) const;

  const tracing::RouteTimeline& timeline_;
  Clock now_;
  std::chrono::nanoseconds interval_{std::chrono::seconds(1)};
  int ttl_ = 0;
  QString what_;
  ChartSpan span_ = ChartSpan::TenMinutes;
  ChartLook look_;
  Layout layout_;
  SpanSummary summary_;
  // The last round's time when the chart was last laid out: a new round redraws from there.
  tracing::TimelineClock::time_point drawnAt_;
  // A whole repaint is on its way: a scroll before it would move pixels that it replaces.
  bool repaintAllPending_ = true;

  // Kept between draws, so that a redraw allocates nothing once they have grown.
  tracing::TimelineSpan shown_;
  tracing::TimelineSpan drawn_;
  std::vector<ChartColumn> columns_;
};

}  // namespace watch
