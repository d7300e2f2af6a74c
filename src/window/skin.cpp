#include "window/skin.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace window {

namespace {

// The controls are placed to the pixel in a window that does not resize. Fusion draws them
// the same on every desktop, where a desktop's own style may want more room than they have.
constexpr const char* kSkinStyle = "Fusion";

constexpr QRgb kSkinWindow = qRgb(228, 233, 241);
constexpr QRgb kSkinButton = qRgb(212, 220, 232);
constexpr QRgb kSkinHighlight = qRgb(0, 84, 166);

}  // namespace

bool ApplySkin(QWidget& window) {
  if (QApplication::style()->name().compare(kSkinStyle, Qt::CaseInsensitive) != 0) {
    QStyle* style = QStyleFactory::create(kSkinStyle);
    if (style == nullptr) return false;
    QApplication::setStyle(style);  // the application owns it from here
  }
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, kSkinWindow);
  palette.setColor(QPalette::Button, kSkinButton);
  palette.setColor(QPalette::Highlight, kSkinHighlight);
  window.setPalette(palette);
  return true;
}

}  // namespace window
