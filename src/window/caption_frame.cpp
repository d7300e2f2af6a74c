/*
 * Lays out the caption frame from the client size alone. The surface is the client area plus
 * kMargins, and the caption bar spans the top margin. The icon and close button are 20-pixel
 * squares centred in the bar's height: (28 - 20) / 2 puts them 4 pixels down. The title takes what
 * lies between them. PartAt tests the close button before the caption bar, so the button wins
 * inside the bar it sits in.
 */
#include "window/caption_frame.h"

#include <algorithm>

namespace window {

namespace {

constexpr int kButtonSize = 20;
constexpr int kIconSize = 20;
constexpr int kSpacing = 6;

}  // namespace

QRect CaptionFrame::Surface() const {
  return {0, 0, clientSize_.width() + kMargins.left() + kMargins.right(),
          clientSize_.height() + kMargins.top() + kMargins.bottom()};
}

QRect CaptionFrame::CaptionBar() const {
  return {0, 0, Surface().width(), kMargins.top()};
}

QRect CaptionFrame::Icon() const {
  return {kMargins.left() + kSpacing, (kMargins.top() - kIconSize) / 2, kIconSize, kIconSize};
}

QRect CaptionFrame::CloseButton() const {
  return {Surface().width() - kMargins.right() - kSpacing - kButtonSize,
          (kMargins.top() - kButtonSize) / 2, kButtonSize, kButtonSize};
}

// Between the icon and the close button, kept centred on the bar as far as it goes.
QRect CaptionFrame::Title() const {
  const int left = Icon().right() + 1 + kSpacing;
  const int right = CloseButton().left() - kSpacing;
  // For a 400-pixel client the surface is 402 wide. Left is 26 + 1 + 6 = 33, right is 375 - 6 =
  // 369 and the half is 201. Room is min(168, 168), so the title runs from 33, 336 wide.
  const int room = std::min(Surface().width() / 2 - left, right - Surface().width() / 2);
  return {Surface().width() / 2 - room, 0, 2 * room, kMargins.top()};
}

CaptionFrame::Part CaptionFrame::PartAt(QPoint point) const {
  if (CloseButton().contains(point)) return Part::Close;
  if (CaptionBar().contains(point)) return Part::Caption;
  const QRect client = Surface().marginsRemoved(kMargins);
  if (client.contains(point)) return Part::Client;
  return Part::Border;
}

}  // namespace window
