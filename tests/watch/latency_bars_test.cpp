// The drawn cells of the table of hops, painted into images under a light and a dark palette,
// selected or not, at device pixel ratios 1 and 2: where the latency bar and its marks fall on
// the table's scale, how far the loss shading reaches, and that each stands out from the
// cell's background by at least 3:1.

#include "watch/latency_bars.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <cmath>
#include <string>
#include <vector>

#include "watch/hop_table_model.h"
#include "watch/watch_rounds.h"

namespace watch_tests {

namespace {

using watch::HopColumn;

// What tells a mark apart from what is around it (WCAG 2, non-text contrast).
constexpr double kMarkRatio = 3.0;
// What text needs over its background.
constexpr double kTextRatio = 4.5;

double Luminance(const QColor& colour) {
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
         0.0722 * linear(colour.blue());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette PaletteOf(QColor window, QColor base, QColor alternate, QColor text, QColor highlight,
                   QColor highlightedText) {
  QPalette palette(window);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, alternate);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Highlight, highlight);
  palette.setColor(QPalette::HighlightedText, highlightedText);
  return palette;
}

// How a desktop's light scheme and its dark one (as Fusion has them under Adwaita) look.
struct Look {
  const char* name;
  QPalette palette;
  bool selected;
};

std::vector<Look> Looks() {
  const QPalette light = PaletteOf(QColor(239, 239, 239), Qt::white, QColor(247, 247, 247),
                                   Qt::black, QColor(48, 140, 198), Qt::white);
  const QPalette dark = PaletteOf(QColor(50, 50, 50), QColor(36, 36, 36), QColor(43, 43, 43),
                                  QColor(240, 240, 240), QColor(48, 140, 198),
                                  QColor(240, 240, 240));
  return {{"light", light, false}, {"dark", dark, false}, {"light, selected", light, true},
          {"dark, selected", dark, true}};
}

// The cell `index` as the delegate draws it on a view's Base, `size` logical pixels large.
QImage Painted(const QModelIndex& index, const Look& look, double ratio, QSize size) {
  QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(look.palette.color(QPalette::Base));
  QStyleOptionViewItem option;
  option.rect = QRect(QPoint(0, 0), size);
  option.palette = look.palette;
  option.state = QStyle::State_Enabled | QStyle::State_Active;
  if (look.selected) option.state |= QStyle::State_Selected;
  option.font = QApplication::font();
  option.fontMetrics = QFontMetrics(option.font);
  QPainter painter(&image);
  watch::LatencyBarDelegate().paint(&painter, option, index);
  return image;
}

// The spans of device pixels of row `y` (logical) that `inside` holds, as [first, end) in
// logical pixels.
struct Span {
  double from;
  double to;
  [[nodiscard]] double centre() const { return (from + to) / 2; }
};
template <typename Test>
std::vector<Span> Spans(const QImage& image, int y, Test inside) {
  const double ratio = image.devicePixelRatio();
  const int row = static_cast<int>(y * ratio);
  std::vector<Span> spans;
  int start = -1;
  for (int x = 0; x <= image.width(); ++x) {
    const bool in = x < image.width() && inside(image.pixelColor(x, row));
    if (in && start < 0) start = x;
    if (!in && start >= 0) {
      spans.push_back({start / ratio, x / ratio});
      start = -1;
    }
  }
  return spans;
}

QColor At(const QImage& image, double x, double y) {
  const double ratio = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
}

// One node over three rounds: best 20 ms, worst 90, last 80, average 63.3, on a scale of 100.
// The Latency cell is 208 pixels wide: 200 between its insets, 2 pixels a millisecond.
TEST(LatencyBarDelegateTest, BarSpansBestToWorstWithTheAverageAndTheLastMarked) {
  WatchedRounds watched;
  for (const double ms : {20.0, 90.0, 80.0}) watched.Add({From("10.0.0.1", ms), std::nullopt});
  ASSERT_DOUBLE_EQ(watched.model.scaleMaxMs(), 100);
  const QModelIndex bar = watched.model.index(0, static_cast<int>(HopColumn::Latency));
  const QModelIndex silent = watched.model.index(1, static_cast<int>(HopColumn::Latency));
  const QSize cell(200 + 2 * watch::kBarInset, 24);
  const auto x = [](double ms) { return watch::kBarInset + 2 * ms; };
  const double average = (20.0 + 90.0 + 80.0) / 3;

  for (const Look& look : Looks()) {
    for (const double ratio : {1.0, 2.0}) {
      SCOPED_TRACE(std::string(look.name) + " at ratio " + std::to_string(ratio));
      // One device pixel either way, and what snapping to device pixels moves.
      const double slack = 1.0;
      const QImage image = Painted(bar, look, ratio, cell);
      const QColor background = At(image, 1, 1);
      const auto drawn = [&](const QColor& colour) { return colour != background; };

      // Above the range and the dot, only the average's tick crosses the cell.
      const std::vector<Span> tick = Spans(image, 3, drawn);
      ASSERT_EQ(tick.size(), 1u);
      EXPECT_NEAR(tick[0].centre(), x(average), slack);
      const QColor marks = At(image, tick[0].centre(), 3);
      EXPECT_GE(ContrastRatio(marks, background), kMarkRatio);

      // Through the range, above the dot: from best to worst.
      const std::vector<Span> range = Spans(image, 9, drawn);
      ASSERT_FALSE(range.empty());
      EXPECT_NEAR(range.front().from, x(20), slack);
      EXPECT_NEAR(range.back().to, x(90), slack);
      const QColor rangeColour = At(image, x(20) + 2, 9);
      EXPECT_GE(ContrastRatio(rangeColour, background), kMarkRatio);

      // Through the middle: the tick, and the dot of the last round, in the marks' colour.
      const std::vector<Span> marked =
          Spans(image, 12, [&](const QColor& colour) { return colour == marks; });
      ASSERT_EQ(marked.size(), 2u);
      EXPECT_NEAR(marked[0].centre(), x(average), slack);
      EXPECT_NEAR(marked[1].centre(), x(80), slack);
      EXPECT_GT(marked[1].to - marked[1].from, 4) << "a dot, wider than the tick";
      EXPECT_NE(rangeColour, marks);

      // A node that never answered: nothing drawn.
      const QImage empty = Painted(silent, look, ratio, cell);
      EXPECT_TRUE(Spans(empty, 12, [&](const QColor& c) { return c != At(empty, 1, 1); }).empty());
    }
  }
}

// A hop that lost half of 100 requests: the Loss cell is shaded from the left to its middle, a
// strip along the bottom marks where it ends, and the text over the shading stays readable.
TEST(LatencyBarDelegateTest, LossShadingReachesAsFarAsTheShareLost) {
  WatchedRounds watched;
  for (int round = 0; round < 100; ++round) {
    watched.Add({From("10.0.0.1", 1), round % 2 ? std::nullopt : Answer(From("10.0.0.2", 2)),
                 From("10.0.0.3", 3)});
  }
  const QModelIndex loss = watched.model.index(1, static_cast<int>(HopColumn::Loss));
  ASSERT_DOUBLE_EQ(loss.data(watch::kLossShareRole).toDouble(), 0.5);
  const QSize cell(200, 24);

  for (const Look& look : Looks()) {
    for (const double ratio : {1.0, 2.0}) {
      SCOPED_TRACE(std::string(look.name) + " at ratio " + std::to_string(ratio));
      const QImage image = Painted(loss, look, ratio, cell);
      const QColor background = At(image, 199, 1);
      const std::vector<Span> edge =
          Spans(image, cell.height() - 1, [&](const QColor& c) { return c != background; });
      ASSERT_EQ(edge.size(), 1u);
      EXPECT_EQ(edge[0].from, 0);
      EXPECT_EQ(edge[0].to, 100);
      EXPECT_GE(ContrastRatio(At(image, 50, cell.height() - 1), background), kMarkRatio);

      const QColor tint = At(image, 99, 1);
      EXPECT_NE(tint, background);
      const QColor text = look.palette.color(look.selected ? QPalette::HighlightedText
                                                           : QPalette::Text);
      EXPECT_GE(ContrastRatio(text, tint), kTextRatio);
      // The text is drawn over the shading, not hidden by it.
      bool textOnTint = false;
      for (int y = 4; y < 20 && !textOnTint; ++y) {
        for (const Span& run : Spans(image, y, [&](const QColor& c) {
               return ContrastRatio(c, tint) >= kMarkRatio;
             })) {
          textOnTint = textOnTint || run.from < 100;
        }
      }
      EXPECT_TRUE(textOnTint);
    }
  }
}

}  // namespace

}  // namespace watch_tests
