#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace window {

// The frame that the window draws around itself where the desktop leaves that to the
// application (Wayland compositors without server-side decorations, such as Weston): a
// caption bar with the window's icon, its title and a close button, and a thin border. A
// fixed-size tool window has nothing to minimise or maximise, and nothing to resize.
class CaptionFrame {
 public:
  // What a point of the frame does when pressed.
  enum class Part { Client, Close, Caption, Border };

  // How far the frame reaches beyond the window's client area, in logical pixels.
  static constexpr QMargins kMargins{1, 28, 1, 1};

  // A frame around a client area of `clientSize`.
  explicit CaptionFrame(QSize clientSize) : clientSize_(clientSize) {}

  // The whole surface, frame and client area, with the frame's top left at 0, 0.
  [[nodiscard]] QRect Surface() const;
  [[nodiscard]] QRect CaptionBar() const;
  [[nodiscard]] QRect Icon() const;
  [[nodiscard]] QRect Title() const;
  [[nodiscard]] QRect CloseButton() const;
  [[nodiscard]] Part PartAt(QPoint point) const;

 private:
  QSize clientSize_;
};

}  // namespace window
