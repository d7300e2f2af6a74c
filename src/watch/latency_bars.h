#pragma once

#include <QColor>
#include <QStyledItemDelegate>

class QPalette;

namespace watch {

// How far a latency bar keeps from its cell's left and right edges, in logical pixels: 0 ms
// lies this far in from the left, the scale's end this far in from the right.
inline constexpr int kBarInset = 4;
// The narrowest the Latency column asks to be, in logical pixels.
inline constexpr int kBarMinimumWidth = 120;
// The height of the strip that ends the Loss cell's shading, along its bottom.
inline constexpr int kLossEdgeHeight = 2;

// The colours of the drawn parts of a cell, for one background. Each part that carries
// meaning holds 3:1 against the background; the tint behind the Loss cell's text leaves that
// text as readable as it was.
struct BarColours {
  QColor range;     // the bar from best to worst
  QColor marks;     // the average's tick and the last round's dot
  QColor lossTint;  // behind the Loss cell's text, as far as the loss goes
  QColor lossEdge;  // the strip along the bottom of the tint
};

// The colours for a cell of `palette` whose background is `background` and whose text is
// `text` (Base and Text; Highlight and HighlightedText when selected).
[[nodiscard]] BarColours BarColoursOn(const QPalette& palette, const QColor& background,
                                      const QColor& text);

// Draws the cells of a HopTableModel that carry more than text: in the Latency column a bar
// from the best round trip to the worst on the table's one scale, a tick at the average and a
// dot at the last round; in the Loss column a shading from the left as wide as the share
// lost, under the cell's text. Other cells are drawn as usual. Edges fall on device pixels.
class LatencyBarDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                               const QModelIndex& index) const override;

 private:
  void PaintLatency(QPainter* painter, const QStyleOptionViewItem& option,
                    const QModelIndex& index) const;
  void PaintLoss(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                 double share) const;
};

}  // namespace watch
