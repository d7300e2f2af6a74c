#include "window/skin.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace window {

namespace {

// The controls are placed to the pixel in a window that does not resize. Fusion draws them
// the same on every desktop, where a desktop's own style may want more room than they have.
constexpr const char* kSkinStyle = "Fusion";

// Fusion draws a check box's indicator edge in the box's window colour, made darker by 140 %
// and then lighter by 110 %; the reverse steps give the window colour whose edge is the
// scheme's. A check box fills no background, so its window colour shows nowhere else.
constexpr int kFusionOutlineDarker = 140;
constexpr int kFusionIndicatorLighter = 110;

// Perceived lightness, enough to tell a light colour from a dark one.
int Lightness(const QColor& colour) { return colour.toHsl().lightness(); }

}  // namespace

const SkinScheme& SchemeFor(const QPalette& desktop) {
  const bool dark = Lightness(desktop.color(QPalette::Active, QPalette::WindowText)) >
                    Lightness(desktop.color(QPalette::Active, QPalette::Window));
  return dark ? kDarkSkin : kLightSkin;
}

bool ApplySkin(QWidget& window) {
  if (QApplication::style()->name().compare(kSkinStyle, Qt::CaseInsensitive) != 0) {
    QStyle* style = QStyleFactory::create(kSkinStyle);
    if (style == nullptr) return false;
    QApplication::setStyle(style);  // the application owns it from here
  }
  QPalette palette = window.palette();
  const SkinScheme& scheme = SchemeFor(palette);
  palette.setColor(QPalette::Window, scheme.window);
  palette.setColor(QPalette::Button, scheme.button);
  palette.setColor(QPalette::Highlight, scheme.highlight);
  palette.setColor(QPalette::HighlightedText, scheme.highlightedText);
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, scheme.windowText);
    palette.setColor(group, QPalette::ButtonText, scheme.buttonText);
  }
  palette.setColor(QPalette::Disabled, QPalette::WindowText, scheme.disabledText);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, scheme.disabledText);
  window.setPalette(palette);
  return true;
}

void SkinCheckBox(QWidget& checkBox) {
  QPalette palette = checkBox.palette();
  const QColor edge = QColor(SchemeFor(palette).indicatorEdge);
  palette.setColor(QPalette::Window,
                   edge.darker(kFusionIndicatorLighter).lighter(kFusionOutlineDarker));
  checkBox.setPalette(palette);
}

}  // namespace window
