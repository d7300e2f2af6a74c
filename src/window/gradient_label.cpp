/*
 * Paints a heading: a left-to-right gradient over the whole widget, then the caption centred
 * twice. It goes first in the shadow colour, moved right and down by captionDepth pixels, then in
 * the caption colour on top.
 */
#include "window/gradient_label.h"

#include <QLinearGradient>
#include <QPainter>

namespace window {

GradientLabel::GradientLabel(const QString& caption, const Look& look, QWidget* parent)
    : QWidget(parent), caption_(caption), look_(look) {
  // Trimmed, so the padding spaces of a caption are not read out.
  setAccessibleName(caption.trimmed());
}

void GradientLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient gradient(rect().topLeft(), rect().topRight());
  gradient.setColorAt(0, look_.from);
  gradient.setColorAt(1, look_.to);
  painter.fillRect(rect(), gradient);

  painter.setFont(font());
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  painter.setPen(look_.shadow);
  painter.drawText(rect().translated(look_.captionDepth, look_.captionDepth), flags, caption_);
  painter.setPen(look_.caption);
  painter.drawText(rect(), flags, caption_);
}

}  // namespace window
