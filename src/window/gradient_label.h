#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace window {

// A heading drawn on a horizontal colour gradient from `from` to `to`, its caption in
// `caption` raised by a `shadow` of `captionDepth` pixels.
class GradientLabel final : public QWidget {
  Q_OBJECT

 public:
  struct Look {
    QColor from;
    QColor to;
    int captionDepth = 1;
    QColor caption{Qt::white};
    QColor shadow{Qt::black};
  };

  GradientLabel(const QString& caption, const Look& look, QWidget* parent);

  [[nodiscard]] const QString& Caption() const { return caption_; }
  [[nodiscard]] const Look& Colours() const { return look_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
  Look look_;
};

}  // namespace window
