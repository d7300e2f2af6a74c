#pragma once

#include <QComboBox>

namespace window {

// The trace's destination: an editable box with a list of hosts. A class of its own so that
// the accessibility bus can tell it apart from other combo boxes and name it for what it is
// (see accessible_roles.h), where Qt would name it by the text it holds.
class DestinationBox final : public QComboBox {
  Q_OBJECT

 public:
  explicit DestinationBox(QWidget* parent) : QComboBox(parent) {}
};

}  // namespace window
