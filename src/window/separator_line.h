#pragma once

#include <QFrame>

namespace window {

// A horizontal line between two panels. A class of its own so that the accessibility bus
// shows it as a separator (see accessible_roles.h), where Qt shows a plain frame.
class SeparatorLine final : public QFrame {
  Q_OBJECT

 public:
  explicit SeparatorLine(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::HLine | QFrame::Sunken);
  }
};

}  // namespace window
