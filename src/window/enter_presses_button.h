#pragma once

#include <QObject>

namespace window {

// Lets Enter and Return press the button that has the keyboard focus, as Space does: a tool
// button takes neither by itself. Install it on each button as its event filter.
class EnterPressesButton final : public QObject {
 public:
  explicit EnterPressesButton(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace window
