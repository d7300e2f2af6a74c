#pragma once

#include <QRgb>

class QPalette;
class QWidget;

namespace window {

// One colour scheme of the skin: each surface it colours with the text drawn on it, so that
// no text of the skin's own meets a surface of the desktop's, or the other way round.
struct SkinScheme {
  QRgb window;
  QRgb windowText;
  QRgb button;
  QRgb buttonText;
  QRgb highlight;
  QRgb highlightedText;
  // Captions of controls that are switched off: faint, as a desktop shows them.
  QRgb disabledText;
  // The edge of a check box's indicator, at 3 : 1 or more against the window so that an
  // unchecked box is seen (the box's inside is the desktop's base, close to the window).
  QRgb indicatorEdge;
};

inline constexpr SkinScheme kLightSkin{
    .window = qRgb(228, 233, 241),
    .windowText = qRgb(0, 0, 0),
    .button = qRgb(212, 220, 232),
    .buttonText = qRgb(0, 0, 0),
    .highlight = qRgb(0, 84, 166),
    .highlightedText = qRgb(255, 255, 255),
    .disabledText = qRgb(190, 190, 190),
    .indicatorEdge = qRgb(97, 101, 108),
};

inline constexpr SkinScheme kDarkSkin{
    .window = qRgb(40, 44, 52),
    .windowText = qRgb(240, 240, 240),
    .button = qRgb(55, 62, 74),
    .buttonText = qRgb(240, 240, 240),
    .highlight = qRgb(0, 84, 166),
    .highlightedText = qRgb(255, 255, 255),
    .disabledText = qRgb(130, 130, 130),
    .indicatorEdge = qRgb(148, 152, 158),
};

// The scheme that suits a desktop whose palette is `desktop`: the dark one where its window
// text is lighter than its window, as in a dark theme, else the light one.
const SkinScheme& SchemeFor(const QPalette& desktop);

// Gives `window` the application's look: one widget style on every desktop and the colours
// of the skin's scheme for the desktop's palette, which the window's controls inherit. The
// boxes' text and base stay the desktop's. Returns false, leaving the look as it was, when
// the style is not available.
bool ApplySkin(QWidget& window);

// Gives `checkBox`, a control of a skinned window, its scheme's indicator edge.
void SkinCheckBox(QWidget& checkBox);

}  // namespace window
