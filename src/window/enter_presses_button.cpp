/*
 * Turns an Enter or Return press on an enabled button into a click and consumes it. Keypad Enter
 * counts, since only the keypad modifier is ignored; any other modifier, or a disabled button,
 * lets the key pass on.
 */
#include "window/enter_presses_button.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace window {

bool EnterPressesButton::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  auto* button = qobject_cast<QAbstractButton*>(watched);
  if (button == nullptr || !button->isEnabled()) return false;
  button->click();
  return true;
}

}  // namespace window
