#pragma once

class QWidget;

namespace window {

// Gives `window` the application's look: one widget style on every desktop and the skin's
// colours, which the window's controls inherit. Returns false, leaving the look as it was,
// when the style is not available.
bool ApplySkin(QWidget& window);

}  // namespace window
