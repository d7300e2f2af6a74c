#include "watch/latency_bars.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "watch/chart_look.h"
#include "watch/hop_table_model.h"

namespace watch {

namespace {

// Loss is told in a warm red, apart from the latency bars.
constexpr QRgb kLossColour = 0xc82828;
// How much of the loss colour the tint behind the Loss cell's text takes at most.
constexpr double kLossTintShare = 0.3;

// `from` taken `share` of the way to `to`.
QColor Mix(const QColor& from, const QColor& to, double share) {
  const auto channel = [share](int a, int b) {
    return static_cast<int>(std::lround(a + (b - a) * share));
  };
  return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                channel(from.blue(), to.blue()));
}

// `wanted`, or the nearest mix of it towards black or white (whichever stands out more from
// `background`) that holds `ratio` against it. Black or white holds at least 4.5:1 against
// any colour, so 3:1 is always reached.
QColor Legible(const QColor& wanted, const QColor& background, double ratio) {
  const QColor extreme = ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background)
                             ? QColor(Qt::black)
                             : QColor(Qt::white);
  for (int step = 0; step < 10; ++step) {
    const QColor mixed = Mix(wanted, extreme, step / 10.0);
    if (ContrastRatio(mixed, background) >= ratio) return mixed;
  }
  return extreme;
}

QPalette::ColorGroup GroupOf(const QStyleOptionViewItem& option) {
  if (!(option.state & QStyle::State_Enabled)) return QPalette::Disabled;
  return option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
}

// The colour behind a cell's drawing, and that of its text.
struct CellSurface {
  QColor background;
  QColor text;
};

CellSurface SurfaceOf(const QStyleOptionViewItem& option) {
  const QPalette::ColorGroup group = GroupOf(option);
  if (option.state & QStyle::State_Selected) {
    return {option.palette.color(group, QPalette::Highlight),
            option.palette.color(group, QPalette::HighlightedText)};
  }
  const QColor text = option.palette.color(group, QPalette::Text);
  if (option.backgroundBrush.style() != Qt::NoBrush) return {option.backgroundBrush.color(), text};
  const bool alternate = option.features & QStyleOptionViewItem::Alternate;
  return {option.palette.color(group, alternate ? QPalette::AlternateBase : QPalette::Base), text};
}

// Rounds `value`, in logical pixels, to the nearest edge between device pixels.
double Snap(double value, double ratio) { return std::round(value * ratio) / ratio; }

double RatioOf(const QPainter* painter) {
  return painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
}

QStyle* StyleOf(const QStyleOptionViewItem& option) {
  return option.widget ? option.widget->style() : QApplication::style();
}

// The cell as the style draws it without text: its background, selection and focus. A
// style may highlight only behind a selected cell's text, which here is none or drawn over
// the shading: the whole cell is highlighted, as in the rest of a selected row.
void PaintCellWithoutText(QPainter* painter, QStyleOptionViewItem option) {
  if (option.state & QStyle::State_Selected) {
    painter->fillRect(option.rect, option.palette.brush(GroupOf(option), QPalette::Highlight));
  }
  option.text.clear();
  StyleOf(option)->drawControl(QStyle::CE_ItemViewItem, &option, painter, option.widget);
}

}  // namespace

BarColours BarColoursOn(const QPalette& palette, const QColor& background, const QColor& text) {
  BarColours colours;
  colours.range = Legible(palette.color(QPalette::Highlight), background, kMarkContrast);
  colours.marks = Legible(text, background, kMarkContrast);
  colours.lossEdge = Legible(QColor::fromRgb(kLossColour), background, kMarkContrast);
  // As much tint as leaves the text as readable as on the bare background, or at 4.5:1.
  const double textRatio = std::min(4.5, ContrastRatio(text, background));
  colours.lossTint = background;
  for (double share = kLossTintShare; share > 0.01; share -= 0.05) {
    const QColor tint = Mix(background, colours.lossEdge, share);
    if (ContrastRatio(text, tint) >= textRatio) {
      colours.lossTint = tint;
      break;
    }
  }
  return colours;
}

void LatencyBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  if (index.data(kLatencyRole).isValid()) {
    PaintLatency(painter, option, index);
    return;
  }
  const QVariant share = index.data(kLossShareRole);
  if (share.isValid()) {
    PaintLoss(painter, option, index, share.toDouble());
    return;
  }
  QStyledItemDelegate::paint(painter, option, index);
}

QSize LatencyBarDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  if (index.data(kLatencyRole).isValid()) size.setWidth(std::max(size.width(), kBarMinimumWidth));
  return size;
}

void LatencyBarDelegate::PaintLatency(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  QStyleOptionViewItem cell(option);
  initStyleOption(&cell, index);
  PaintCellWithoutText(painter, cell);
  const auto bar = index.data(kLatencyRole).value<LatencyBar>();
  const double scale = index.data(kScaleRole).toDouble();
  if (!bar.any || scale <= 0) return;

  const CellSurface surface = SurfaceOf(cell);
  const BarColours colours = BarColoursOn(cell.palette, surface.background, surface.text);
  const double ratio = RatioOf(painter);
  const QRectF area = QRectF(cell.rect).adjusted(kBarInset, 2, -kBarInset, -2);
  const auto x = [&](double ms) {
    return Snap(area.left() + std::clamp(ms / scale, 0.0, 1.0) * area.width(), ratio);
  };
  const double middle = area.center().y();
  // The range is two fifths of the cell's height, the marks as tall as the cell allows.
  const double half = std::max(2.0, Snap(area.height() / 5, ratio));
  const double top = Snap(middle - half, ratio);
  const double bottom = Snap(middle + half, ratio);

  painter->save();
  painter->setPen(Qt::NoPen);
  // At least one logical pixel wide, so that a steady node still shows where it stands.
  const double left = x(bar.bestMs);
  const double right = std::max(x(bar.worstMs), left + 1);
  painter->fillRect(QRectF(left, top, right - left, bottom - top), colours.range);
  // The average: a tick across the whole height, seen above and below the range as well.
  const double tick = x(bar.avgMs);
  painter->fillRect(QRectF(tick - 1, Snap(area.top(), ratio), 2,
                           Snap(area.bottom(), ratio) - Snap(area.top(), ratio)),
                    colours.marks);
  // The last round: a dot, ringed in the background so that it stands apart from the range
  // and the tick beneath it. Round, so drawn smooth.
  painter->setRenderHint(QPainter::Antialiasing, true);
  const QPointF last(x(bar.lastMs), middle);
  const double radius = half + 1;
  painter->setBrush(surface.background);
  painter->drawEllipse(last, radius + 1, radius + 1);
  painter->setBrush(colours.marks);
  painter->drawEllipse(last, radius, radius);
  painter->restore();
}

void LatencyBarDelegate::PaintLoss(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index, double share) const {
  QStyleOptionViewItem cell(option);
  initStyleOption(&cell, index);
  PaintCellWithoutText(painter, cell);

  const CellSurface surface = SurfaceOf(cell);
  const BarColours colours = BarColoursOn(cell.palette, surface.background, surface.text);
  const double ratio = RatioOf(painter);
  const QRectF whole(cell.rect);
  const double width = Snap(whole.width() * std::clamp(share, 0.0, 1.0), ratio);
  if (width > 0) {
    const double edgeTop = Snap(whole.bottom() - kLossEdgeHeight, ratio);
    painter->fillRect(QRectF(whole.left(), whole.top(), width, edgeTop - whole.top()),
                      colours.lossTint);
    painter->fillRect(QRectF(whole.left(), edgeTop, width, whole.bottom() - edgeTop),
                      colours.lossEdge);
  }

  // The text over the shading, where and as the style would have put it.
  QStyle* style = StyleOf(cell);
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
  const QRect textArea =
      style->subElementRect(QStyle::SE_ItemViewItemText, &cell, cell.widget)
          .adjusted(margin, 0, -margin, 0);
  const QString text = cell.fontMetrics.elidedText(cell.text, cell.textElideMode, textArea.width());
  painter->save();
  painter->setFont(cell.font);
  painter->setPen(surface.text);
  painter->drawText(textArea, static_cast<int>(cell.displayAlignment), text);
  painter->restore();
}

}  // namespace watch
