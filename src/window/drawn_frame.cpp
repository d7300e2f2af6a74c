#include "window/drawn_frame.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include "window/caption_frame.h"

namespace window {

namespace {

constexpr int kTitlePixels = 13;
constexpr int kCrossInset = 6;
constexpr qreal kCrossWidth = 1.5;
constexpr qreal kHoverRadius = 3;

// The caption's close button: a cross, on the highlight colour while the pointer is over it.
// Like a desktop's frame buttons it takes no keyboard focus.
class CloseButton final : public QAbstractButton {
 public:
  explicit CloseButton(QWidget* window) : QAbstractButton(window) {
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Close"));
    setAccessibleDescription(QStringLiteral("Closes the window"));
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hovered = underMouse() || isDown();
    QColor cross = palette().color(QPalette::WindowText);
    if (hovered) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette().color(QPalette::Highlight));
      painter.drawRoundedRect(rect(), kHoverRadius, kHoverRadius);
      cross = palette().color(QPalette::HighlightedText);
    }
    painter.setPen(QPen(cross, kCrossWidth));
    const QRectF arms = QRectF(rect()).adjusted(kCrossInset, kCrossInset, -kCrossInset,
                                                -kCrossInset);
    painter.drawLine(arms.topLeft(), arms.bottomRight());
    painter.drawLine(arms.bottomLeft(), arms.topRight());
  }
};

}  // namespace

DrawnFrame::DrawnFrame(QWidget& window)
    : QObject(&window), window_(window), layout_(window.size()) {
  for (QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    control->move(control->pos() + QPoint(CaptionFrame::kMargins.left(),
                                          CaptionFrame::kMargins.top()));
  }
  // Nothing else frames the window, so the hints for a frame (its title and close button)
  // go: Qt keeps no frameless hint beside them.
  // Qt also takes new flags of a tool window for a reason to let the application run on when it
  // closes: whether it does stays the window's choice.
  const bool quitOnClose = window.testAttribute(Qt::WA_QuitOnClose);
  window.setWindowFlags((window.windowFlags() & Qt::WindowType_Mask) | Qt::FramelessWindowHint);
  window.setAttribute(Qt::WA_QuitOnClose, quitOnClose);
  window.setFixedSize(layout_.Surface().size());

  auto* close = new CloseButton(&window);
  close->setGeometry(layout_.CloseButton());
  // First among the window's children, so that a screen reader meets it where the eye does:
  // above the controls.
  close->lower();
  connect(close, &QAbstractButton::clicked, &window, &QWidget::close);
  window.installEventFilter(this);
}

bool DrawnFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_) return false;
  switch (event->type()) {
    case QEvent::Paint:
      // Qt has filled the background; the window itself paints nothing, its controls paint
      // over the client area afterwards.
      Paint();
      break;
    case QEvent::WindowTitleChange:
    case QEvent::WindowIconChange:
    case QEvent::ActivationChange:
      window_.update(layout_.CaptionBar());
      break;
    case QEvent::MouseButtonPress: {
      const auto* press = static_cast<QMouseEvent*>(event);
      if (press->button() == Qt::LeftButton &&
          layout_.PartAt(press->position().toPoint()) == CaptionFrame::Part::Caption &&
          window_.windowHandle() != nullptr) {
        window_.windowHandle()->startSystemMove();
        return true;
      }
      break;
    }
    default:
      break;
  }
  return false;
}

void DrawnFrame::Paint() {
  const QPalette& palette = window_.palette();
  QPainter painter(&window_);
  // The border a shade darker than the window's own colour, which the caption bar has.
  painter.setPen(palette.color(QPalette::Window).darker(115));
  painter.drawRect(layout_.Surface().adjusted(0, 0, -1, -1));

  const QIcon icon = window_.windowIcon();
  if (!icon.isNull()) icon.paint(&painter, layout_.Icon());

  QFont font = QGuiApplication::font();
  font.setPixelSize(kTitlePixels);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(palette.color(window_.isActiveWindow() ? QPalette::Active : QPalette::Inactive,
                               QPalette::WindowText));
  painter.drawText(layout_.Title(), Qt::AlignCenter | Qt::TextSingleLine,
                   painter.fontMetrics().elidedText(window_.windowTitle(), Qt::ElideRight,
                                                    layout_.Title().width()));
}

QRect ClientArea(const QWidget& window) {
  if (window.findChild<DrawnFrame*>(QString(), Qt::FindDirectChildrenOnly) == nullptr) {
    return window.rect();
  }
  return window.rect().marginsRemoved(CaptionFrame::kMargins);
}

}  // namespace window
