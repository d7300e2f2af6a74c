#include "watch/timeline_chart.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <algorithm>
#include <cmath>
#include <utility>

#include "tracing/trace_limits.h"

namespace watch {
namespace {

using tracing::TimelineClock;
using namespace std::chrono_literals;

// Every round's span reaches at least this far back, so that the first rounds are not spread
// over the whole width.
constexpr TimelineClock::duration kLeastAllSpan = 1min;
constexpr double kLineWidth = 2;
constexpr double kHalfLine = kLineWidth / 2;
// A folded minute's loss bar is at least this high, so that one loss in a minute shows.
constexpr int kLeastShareHeight = 3;
// The path-change mark: dashes this long with gaps as long.
constexpr int kDash = 3;
// Below this the chart draws its axes but no rounds.
constexpr int kLeastPlotSide = 8;

QString SpanWords(TimelineChart::ChartSpan span) {
  switch (span) {
    case TimelineChart::ChartSpan::Minute:
      return QStringLiteral("last minute");
    case TimelineChart::ChartSpan::TenMinutes:
      return QStringLiteral("last 10 minutes");
    case TimelineChart::ChartSpan::Hour:
      return QStringLiteral("last hour");
    case TimelineChart::ChartSpan::All:
      return QStringLiteral("all rounds");
  }
  return {};
}

// A round trip as the reports print it.
QString Milliseconds(double ms) { return QString::number(ms, 'f', 1) + QStringLiteral(" ms"); }

// A share in percent to one decimal, without a trailing ".0".
QString Percent(int part, int whole) {
  const double percent = std::round(1000.0 * part / whole) / 10;
  return QString::number(percent, 'f', percent == std::floor(percent) ? 0 : 1) +
         QStringLiteral(" %");
}

// A tick's time as the clock on the wall shows it, with seconds when the ticks are closer
// than a minute.
QString ClockText(TimelineClock::time_point at, std::chrono::seconds step) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count())
      .toString(step < 1min ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

// The seconds that local time is ahead of UTC at `at`: ticks fall on whole local minutes and
// hours.
std::chrono::seconds LocalOffset(TimelineClock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  return std::chrono::seconds(QDateTime::fromMSecsSinceEpoch(ms.count()).offsetFromUtc());
}

// The first tick at or before `left`, on a whole step of local time.
TimelineClock::time_point FirstTick(TimelineClock::time_point left, std::chrono::seconds step) {
  const auto offset = LocalOffset(left);
  const auto local = std::chrono::floor<std::chrono::seconds>((left + offset).time_since_epoch());
  return TimelineClock::time_point(std::chrono::floor<std::chrono::seconds>(local / step * step) -
                                   offset);
}

std::int64_t Nanoseconds(TimelineClock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

}  // namespace

bool TimelineChart::Layout::SameScale(const Layout& other) const {
  return plot == other.plot && axis == other.axis && grid.nsPerColumn == other.grid.nsPerColumn &&
         tickStep == other.tickStep && labelHeight == other.labelHeight;
}

TimelineChart::TimelineChart(const tracing::RouteTimeline& timeline, QWidget* parent)
    : QWidget(parent), timeline_(timeline), look_(ChartLookFor(palette())) {
  // Every pixel is painted here: Qt may then scroll what is drawn and ask only for the strip
  // that a scroll uncovers.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setBackgroundRole(QPalette::Base);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Round trip over time"));
  Measure();
}

void TimelineChart::Show(int ttl, QString what) {
  ttl_ = ttl;
  what_ = std::move(what);
  Measure();
  RepaintAll();
}

void TimelineChart::SetSpan(ChartSpan span) {
  span_ = span;
  Measure();
  RepaintAll();
}

void TimelineChart::SetClock(Clock now) {
  now_ = std::move(now);
  Measure();
  RepaintAll();
}

void TimelineChart::SetRoundInterval(std::chrono::nanoseconds interval) {
  interval_ = interval;
  RepaintAll();
}

TimelineClock::time_point TimelineChart::Now() const { return now_ ? now_() : timeline_.lastAt(); }

TimelineClock::duration TimelineChart::SpanLength(TimelineClock::time_point now) const {
  switch (span_) {
    case ChartSpan::Minute:
      return 1min;
    case ChartSpan::TenMinutes:
      return 10min;
    case ChartSpan::Hour:
      return 1h;
    case ChartSpan::All:
      return std::max(now - timeline_.firstAt(), kLeastAllSpan);
  }
  return 1h;
}

TimelineClock::duration TimelineChart::Gap() const {
  return std::chrono::duration_cast<TimelineClock::duration>(2 * interval_ +
                                                             tracing::kProbeTimeout);
}

void TimelineChart::Measure() {
  const auto now = Now();
  const auto length = SpanLength(now);
  timeline_.ReadInto(ttl_, now - length, now, shown_);
  summary_ = Summarize(shown_);
  drawnAt_ = timeline_.lastAt();

  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  const int pad = std::max(2, line / 3);
  Layout layout;
  layout.labelHeight = line;
  const int top = line + line / 2 + pad;
  const int bottom = line + 2 * pad;
  const int plotHeight = std::max(0, height() - top - bottom);
  layout.axis = RoundTripAxisFor(summary_.worstMs, plotHeight, 2 * line);
  int labelWidth = metrics.horizontalAdvance(QStringLiteral("ms"));
  for (double value = 0; value <= layout.axis.topMs * (1 + 1e-9); value += layout.axis.stepMs) {
    labelWidth = std::max(
        labelWidth, metrics.horizontalAdvance(QString::number(value, 'f', layout.axis.decimals)));
  }
  const int left = labelWidth + 2 * pad;
  layout.plot = QRect(left, top, std::max(0, width() - left - 2 * pad), plotHeight);
  const std::int64_t columns = std::max(1, layout.plot.width());
  layout.grid.nsPerColumn =
      std::max<std::int64_t>(1, (Nanoseconds(length) + columns - 1) / columns);
  layout.rightColumn = layout.grid.ColumnOf(now);
  layout.tickStep = TimeTickStep(layout.grid.nsPerColumn,
                                 metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 2 * line);
  layout_ = layout;
  setAccessibleDescription(Description());
}

void TimelineChart::RepaintAll() {
  repaintAllPending_ = true;
  update();
}

QRect TimelineChart::TimeLabelRow() const {
  const int top = layout_.plot.bottom() + 2;
  return {0, top, width(), std::max(0, height() - top)};
}

void TimelineChart::RoundAdded() {
  const Layout before = layout_;
  const auto drewTo = drawnAt_;
  const bool hadRounds = drewTo != TimelineClock::time_point{};
  Measure();
  const std::int64_t shift = layout_.rightColumn - before.rightColumn;
  // Every round moves the left edge of every round's span: that is a new scale each time. A
  // hidden chart has nothing on the screen to scroll.
  if (repaintAllPending_ || !isVisible() || !hadRounds || span_ == ChartSpan::All ||
      !layout_.SameScale(before) || shift < 0 || shift >= layout_.plot.width()) {
    RepaintAll();
    return;
  }
  if (shift > 0) scroll(static_cast<int>(-shift), 0, layout_.plot);
  // The new rounds, and the line that joins them to what came before: an answer joins one
  // at most a gap before it.
  const std::int64_t from = layout_.grid.ColumnOf(drewTo - Gap()) - 1;
  const int x = std::max(layout_.plot.left(), XOf(from));
  update(QRect(x, layout_.plot.top(), layout_.plot.right() - x + 1, layout_.plot.height()));
  // The time labels move with the rounds.
  update(TimeLabelRow());
}

QString TimelineChart::Description() const {
  const QString lead = what_.isEmpty() ? QString() : what_ + QStringLiteral(", ");
  if (!HasRounds())
    return lead.isEmpty() ? QStringLiteral("no rounds yet")
                          : what_ + QStringLiteral(": no rounds yet");
  QString text = lead + SpanWords(span_) + QStringLiteral(": ");
  if (summary_.sent == 0) return text + QStringLiteral("no rounds");
  if (summary_.answered() == 0) {
    text += QStringLiteral("no answers");
  } else {
    text += QStringLiteral("average ") + Milliseconds(summary_.averageMs()) +
            QStringLiteral(", worst ") + Milliseconds(summary_.worstMs);
  }
  text += QStringLiteral(", loss ") + Percent(summary_.lost, summary_.sent) +
          QStringLiteral(" (%1 of %2)").arg(summary_.lost).arg(summary_.sent);
  if (summary_.pathChanged) text += QStringLiteral(", path changed");
  return text;
}

QSize TimelineChart::sizeHint() const {
  const int line = fontMetrics().height();
  return {line * 40, line * 12};
}

QSize TimelineChart::minimumSizeHint() const {
  const int line = fontMetrics().height();
  return {line * 16, line * 6};
}

void TimelineChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Measure();
  RepaintAll();
}

void TimelineChart::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  switch (event->type()) {
    case QEvent::PaletteChange:
      look_ = ChartLookFor(palette());
      RepaintAll();
      break;
    case QEvent::FontChange:
    case QEvent::StyleChange:
      Measure();
      RepaintAll();
      break;
    default:
      break;
  }
}

void TimelineChart::keyPressEvent(QKeyEvent* event) {
  static constexpr std::pair<int, ChartSpan> kKeys[] = {{Qt::Key_1, ChartSpan::Minute},
                                                        {Qt::Key_2, ChartSpan::TenMinutes},
                                                        {Qt::Key_3, ChartSpan::Hour},
                                                        {Qt::Key_4, ChartSpan::All}};
  for (const auto& [key, span] : kKeys) {
    if (event->key() == key && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      SetSpan(span);
      emit spanChosen(span);
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

// The focus frame runs along the widget's edge, outside what a round scrolls.
void TimelineChart::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  RepaintAll();
}

void TimelineChart::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  RepaintAll();
}

double TimelineChart::YOf(double ms) const {
  const QRect& plot = layout_.plot;
  return plot.top() + plot.height() * (1 - ms / layout_.axis.topMs);
}

int TimelineChart::XOf(std::int64_t column) const {
  return layout_.plot.left() + static_cast<int>(column - layout_.leftColumn());
}

void TimelineChart::paintEvent(QPaintEvent* event) {
  if (event->rect().contains(rect())) repaintAllPending_ = false;
  QPainter painter(this);
  // Rect by rect: after a round that is the strip at the right and the time labels, not the
  // whole width that holds both.
  for (const QRect& area : event->region()) Paint(painter, area);
  if (hasFocus()) {
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = look_.background;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
}

void TimelineChart::Paint(QPainter& painter, const QRect& area) {
  painter.save();
  painter.setClipRect(area);
  painter.fillRect(area, look_.background);
  const QRect& plot = layout_.plot;
  const bool roomy = plot.width() >= kLeastPlotSide && plot.height() >= kLeastPlotSide;
  if (roomy && area.intersects(plot)) {
    painter.setClipRect(plot & area);
    DrawGrid(painter);
    if (HasRounds()) DrawRounds(painter, area & plot);
    painter.setClipRect(area);
  }
  if (roomy) DrawAxes(painter, area);
  if (roomy && !HasRounds()) {
    painter.setPen(look_.text);
    painter.drawText(plot, Qt::AlignCenter, QStringLiteral("No rounds yet"));
  }
  painter.restore();
}

void TimelineChart::DrawGrid(QPainter& painter) const {
  const QRect& plot = layout_.plot;
  const RoundTripAxis& axis = layout_.axis;
  for (int k = 1; k * axis.stepMs <= axis.topMs * (1 + 1e-9); ++k) {
    painter.fillRect(plot.left(), static_cast<int>(std::lround(YOf(k * axis.stepMs))), plot.width(),
                     1, look_.grid);
  }
  const ColumnGrid& grid = layout_.grid;
  const auto step = layout_.tickStep;
  for (auto at = FirstTick(grid.StartOf(layout_.leftColumn()), step);; at += step) {
    const std::int64_t column = grid.ColumnOf(at);
    if (column > layout_.rightColumn) break;
    if (column >= layout_.leftColumn()) {
      painter.fillRect(XOf(column), plot.top(), 1, plot.height(), look_.grid);
    }
  }
}

void TimelineChart::DrawRounds(QPainter& painter, const QRect& area) {
  const ColumnGrid& grid = layout_.grid;
  const QRect& plot = layout_.plot;
  const std::int64_t leftColumn = layout_.leftColumn();
  const std::int64_t first = leftColumn + (area.left() - plot.left()) - 1;
  // Up to a gap beyond the area: the line into a column there may cross it.
  const std::int64_t last = std::min(
      layout_.rightColumn,
      grid.ColumnOf(grid.StartOf(leftColumn + (area.right() - plot.left()) + 1) + Gap()) + 1);
  // From a gap before the first column: the line that comes into it joins an answer there at
  // the furthest, and the column it starts in is read whole.
  const std::int64_t readFrom = grid.ColumnOf(grid.StartOf(first) - Gap()) - 1;
  timeline_.ReadInto(ttl_, grid.StartOf(readFrom), grid.StartOf(last + 1) - 1ns, drawn_);
  FillColumns(drawn_, grid, readFrom, last, Gap(), columns_);

  // The line piece by piece, each column's own: a strip drawn after a scroll draws the same
  // pieces over a pixel as a whole repaint, in the same order. (One path for the whole line
  // would cover the overlaps once, but stroking a path of thousands of turns costs a
  // hundred times more.)
  const auto centre = [this](std::int64_t column) { return XOf(column) + 0.5; };
  const auto y = [this](float ms) { return std::round(YOf(ms)); };
  const std::int64_t from = std::max(first, leftColumn);
  for (std::int64_t column = from; column <= last; ++column) {
    DrawMarks(painter, columns_[static_cast<std::size_t>(column - readFrom)], XOf(column),
              Above::Under);
  }
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(look_.line, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  for (std::int64_t column = from; column <= last; ++column) {
    const ChartColumn& at = columns_[static_cast<std::size_t>(column - readFrom)];
    if (!at.hasLine) continue;
    const double x = centre(column);
    // A level or upright piece is a rectangle: filling one costs a fraction of stroking a line.
    if (at.joined && y(at.joinMs) == y(at.firstMs)) {
      const double from = centre(at.joinFrom);
      painter.fillRect(
          QRectF(from - kHalfLine, y(at.firstMs) - kHalfLine, x - from + kLineWidth, kLineWidth),
          look_.line);
    } else if (at.joined) {
      painter.drawLine(QLineF(centre(at.joinFrom), y(at.joinMs), x, y(at.firstMs)));
    }
    if (y(at.minMs) != y(at.maxMs)) {
      painter.fillRect(QRectF(x - kHalfLine, y(at.maxMs) - kHalfLine, kLineWidth,
                              y(at.minMs) - y(at.maxMs) + kLineWidth),
                       look_.line);
    } else if (!at.joined) {
      // A stroke of no length draws nothing: an answer between two losses shows as a short one.
      painter.drawLine(QLineF(x - 0.5, y(at.firstMs), x + 0.5, y(at.firstMs)));
    }
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (std::int64_t column = from; column <= last; ++column) {
    DrawMarks(painter, columns_[static_cast<std::size_t>(column - readFrom)], XOf(column),
              Above::Over);
  }
}

// The column's marks, each one pixel wide on whole pixels, so that they stay sharp at every
// whole device pixel ratio. A column where nothing was answered has its loss mark over the
// line, which would otherwise close the gap with the width of its ends; the rest go under it.
void TimelineChart::DrawMarks(QPainter& painter, const ChartColumn& column, int x,
                              Above layer) const {
  const QRect& plot = layout_.plot;
  if (layer == Above::Under && column.hasBand) {
    const int top = static_cast<int>(std::floor(YOf(column.bandMaxMs)));
    const int bottom = static_cast<int>(std::ceil(YOf(column.bandMinMs)));
    painter.fillRect(x, top, 1, std::max(1, bottom - top), look_.band);
  }
  if ((layer == Above::Over) == !column.hasLine) {
    if (column.lostRounds > 0) {
      painter.fillRect(x, plot.top(), 1, plot.height(), look_.loss);
    } else if (column.foldedLost > 0) {
      const int share = static_cast<int>(
          std::lround(static_cast<double>(plot.height()) * column.foldedLost / column.foldedSent));
      painter.fillRect(x, plot.top(), 1, std::max(kLeastShareHeight, share), look_.loss);
    }
  }
  if (layer == Above::Under && column.pathChanged) {
    for (int y = plot.top(); y <= plot.bottom(); y += 2 * kDash) {
      painter.fillRect(x, y, 1, std::min(kDash, plot.bottom() - y + 1), look_.pathChange);
    }
  }
}

void TimelineChart::DrawAxes(QPainter& painter, const QRect& area) const {
  const QRect& plot = layout_.plot;
  const RoundTripAxis& axis = layout_.axis;
  const QFontMetrics metrics = fontMetrics();
  const int line = layout_.labelHeight;
  const int pad = std::max(2, line / 3);
  painter.fillRect(plot.left() - 1, plot.top(), 1, plot.height() + 1, look_.axis);
  painter.fillRect(plot.left() - 1, plot.bottom() + 1, plot.width() + 1, 1, look_.axis);
  painter.setPen(look_.text);
  if (area.left() < plot.left()) {
    for (int k = 0; k * axis.stepMs <= axis.topMs * (1 + 1e-9); ++k) {
      const int y = static_cast<int>(std::lround(YOf(k * axis.stepMs)));
      painter.drawText(QRect(0, y - line / 2, plot.left() - pad, line),
                       Qt::AlignRight | Qt::AlignVCenter,
                       QString::number(k * axis.stepMs, 'f', axis.decimals));
    }
    painter.drawText(QRect(0, plot.top() - line / 2 - line, plot.left() - pad, line),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("ms"));
  }
  if (!area.intersects(TimeLabelRow()) || !HasRounds()) return;
  const ColumnGrid& grid = layout_.grid;
  const auto step = layout_.tickStep;
  for (auto at = FirstTick(grid.StartOf(layout_.leftColumn()), step);; at += step) {
    const std::int64_t column = grid.ColumnOf(at);
    if (column > layout_.rightColumn) break;
    if (column < layout_.leftColumn()) continue;
    const QString text = ClockText(at, step);
    const int width = metrics.horizontalAdvance(text);
    const QRect label(XOf(column) - width / 2, plot.bottom() + 1 + pad, width, line);
    if (label.left() >= 0 && label.right() < this->width()) {
      painter.drawText(label, Qt::AlignCenter, text);
    }
  }
}

}  // namespace watch
