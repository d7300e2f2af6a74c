// A Qt Wayland decoration plugin that draws CaptionFrame: the window's caption and a close
// button, for the compositors that leave the frame to the application. Qt's own decoration
// always adds minimise and maximise.

#include <QGuiApplication>
#include <QIcon>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QWindow>

#include "window/caption_decoration.h"
#include "window/caption_frame.h"
#include "window/wayland_decoration_abi.h"

namespace window {

namespace {

// With CaptionFrame's 20-pixel close button, 6 pixels off each side leaves an 8 by 8 square for
// the cross.
constexpr int kCrossInset = 6;
constexpr qreal kCrossWidth = 1.5;
constexpr int kTitlePixels = 13;

// Each call from Qt's Wayland client rebuilds a CaptionFrame from the window's current size. The
// only state kept between calls is whether the pointer is over the close button and whether a
// press began there.
class CaptionDecoration final : public QtWaylandClient::QWaylandAbstractDecoration {
 public:
  [[nodiscard]] QMargins margins(MarginsType type) const override {
    // ShadowsOnly asks for room for shadows, and this frame draws none.
    return type == ShadowsOnly ? QMargins() : CaptionFrame::kMargins;
  }

  // Close needs a left press and a left release both over the close button, so a press dragged off
  // before release closes nothing. A press on the caption starts a move by the compositor. Every
  // point outside the client area returns true, border included.
  bool handleMouse(QtWaylandClient::QWaylandInputDevice* device, const QPointF& local,
                   const QPointF&, Qt::MouseButtons buttons, Qt::KeyboardModifiers) override {
    const CaptionFrame::Part part = Frame().PartAt(local.toPoint());
    SetHovered(part == CaptionFrame::Part::Close);
    if (isLeftClicked(buttons)) {
      pressedClose_ = part == CaptionFrame::Part::Close;
      if (part == CaptionFrame::Part::Caption) startMove(device, buttons);
    } else if (isLeftReleased(buttons)) {
      if (pressedClose_ && part == CaptionFrame::Part::Close) Close();
      pressedClose_ = false;
    }
    // Keeping the buttons lets the next event's isLeftClicked and isLeftReleased compare against
    // this one's.
    setMouseButtons(buttons);
    return part != CaptionFrame::Part::Client;
  }

  bool handleTouch(QtWaylandClient::QWaylandInputDevice*, const QPointF& local, const QPointF&,
                   QEventPoint::State state, Qt::KeyboardModifiers) override {
    const CaptionFrame::Part part = Frame().PartAt(local.toPoint());
    // A touch closes on the press alone and never moves the window.
    if (part == CaptionFrame::Part::Close && state == QEventPoint::Pressed) Close();
    return part != CaptionFrame::Part::Client;
  }

 protected:
  void paint(QPaintDevice* device) override {
    const CaptionFrame frame = Frame();
    const QPalette palette = QGuiApplication::palette();
    const bool active = window()->isActive();
    QPainter painter(device);
    painter.setRenderHint(QPainter::Antialiasing);
    // The client area covers the rest; the frame's border is the bar's colour, a shade darker.
    painter.fillRect(frame.Surface(), palette.color(QPalette::Window).darker(115));
    // Insetting by 1 on the left, top and right leaves a one-pixel band of the darker fill as the
    // border. A 402-pixel-wide surface gets a bar from (1, 1) that is 400 by 27.
    painter.fillRect(frame.CaptionBar().marginsRemoved({1, 1, 1, 0}),
                     palette.color(QPalette::Window));

    const QIcon icon = window()->icon();
    if (!icon.isNull()) icon.paint(&painter, frame.Icon());

    const QColor text = palette.color(active ? QPalette::Active : QPalette::Inactive,
                                      QPalette::WindowText);
    QFont font = QGuiApplication::font();
    font.setPixelSize(kTitlePixels);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(text);
    painter.drawText(frame.Title(), Qt::AlignCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(window()->title(), Qt::ElideRight,
                                                      frame.Title().width()));

    const QRect close = frame.CloseButton();
    if (hovered_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette.color(QPalette::Highlight));
      painter.drawRoundedRect(close, 3, 3);
    }
    painter.setPen(QPen(hovered_ ? palette.color(QPalette::HighlightedText) : text,
                        kCrossWidth));
    const QRect cross = close.adjusted(kCrossInset, kCrossInset, -kCrossInset, -kCrossInset);
    // The extra pixel reaches the square's far edge: a cross from (x, y) to (x + 7, y + 7) is
    // stroked to (x + 8, y + 8), so both arms span all 8 pixels.
    painter.drawLine(cross.topLeft(), cross.bottomRight() + QPoint(1, 1));
    painter.drawLine(cross.bottomLeft() + QPoint(0, 1), cross.topRight() + QPoint(1, 0));
  }

 private:
  // The window's geometry is its client area, so a 400 by 300 window gives a 402 by 329 surface.
  [[nodiscard]] CaptionFrame Frame() const { return CaptionFrame(window()->geometry().size()); }

  void SetHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    update();
  }

  // Closes the window once the input event that asked for it has been handled: closing may
  // destroy the window, and this decoration with it.
  void Close() {
    pressedClose_ = false;
    QPointer<QWindow> target = window();
    QMetaObject::invokeMethod(
        target, [target] { if (target) target->close(); }, Qt::QueuedConnection);
  }

  bool hovered_ = false;
  bool pressedClose_ = false;
};

class CaptionDecorationPlugin final : public QtWaylandClient::QWaylandDecorationPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID IPDNS_WAYLAND_DECORATION_IID FILE "caption_decoration.json")

 public:
  QtWaylandClient::QWaylandAbstractDecoration* create(const QString&,
                                                      const QStringList&) override {
    return new CaptionDecoration;
  }
};

}  // namespace

}  // namespace window

#include "caption_decoration_plugin.moc"
