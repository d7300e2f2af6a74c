#pragma once

#include <QObject>
#include <QRect>

#include "window/caption_frame.h"

class QWidget;

namespace window {

// The frame that a window draws around itself where the desktop leaves that to it
// (CaptionFrame's layout): a caption bar with the window's icon and title, a close button,
// and a thin border. Pressing the caption moves the window, through the desktop.
class DrawnFrame final : public QObject {
  Q_OBJECT

 public:
  // Frames `window`, a fixed-size window whose controls are in place: it becomes frameless to
  // the desktop and grows by the frame, and its controls move into the frame's client area.
  // The window owns the frame.
  explicit DrawnFrame(QWidget& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Paint();

  QWidget& window_;
  CaptionFrame layout_;
};

// The part of `window` inside the frame it draws itself, or all of it where it draws none.
[[nodiscard]] QRect ClientArea(const QWidget& window);

}  // namespace window
