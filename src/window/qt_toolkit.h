#pragma once

#include <QPointer>

#include "toolkit/toolkit.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace window {

// The window's controls that the toolkit reaches. Guarded pointers: a control that has been
// destroyed reads as empty and ignores writes, so code that outlives the window touches no
// freed widget.
struct QtControls {
  QPointer<QWidget> window;  // owner of message boxes
  QPointer<QComboBox> Combo1;
  QPointer<QLineEdit> Text1;
  QPointer<QLineEdit> Text3;
  QPointer<QPlainTextEdit> text4;
  QPointer<QCheckBox> Check1;
  QPointer<QLineEdit> IPAddress;
  QPointer<QLineEdit> DomainNameSearch;
  QPointer<QLineEdit> DomainName;
  QPointer<QLineEdit> IPSearch;
};

// The toolkit operations over real Qt widgets. Texts pass as UTF-8. The trace display keeps
// its lines apart with CR LF, as the trace code writes them; the widget holds plain line ends.
// New text that only adds to the display's text is appended to the widget, so that a selection
// and the reading position of a screen reader survive it. A text box shows a value it is given
// from its start; a result box's tool tip holds its whole value.
class QtToolkit final : public toolkit::Toolkit {
 public:
  explicit QtToolkit(QtControls controls);

  [[nodiscard]] std::string Text(toolkit::Control control) const override;
  void SetText(toolkit::Control control, std::string_view text) override;
  void Append(toolkit::Control control, std::string_view text) override;
  [[nodiscard]] bool IsResolveChecked() const override;
  // A box modal to the window, closed by the window's closing like every other.
  [[nodiscard]] toolkit::Handle ShowMessage(toolkit::Message message,
                                            std::function<void()> closed) override;
  [[nodiscard]] std::string ApplicationTitle() const override;

 private:
  [[nodiscard]] QLineEdit* LineEdit(toolkit::Control control) const;

  QtControls controls_;
};

}  // namespace window
