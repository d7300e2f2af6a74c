#include "window/qt_toolkit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include "toolkit/application_title.h"
#include "toolkit/follow_up.h"

namespace window {

namespace {

constexpr char kWidgetLineBreak = '\n';

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The display's text separates lines as the trace writes them; the widget keeps one '\n'.
QString DisplayLineBreak() { return ToQString(toolkit::kDisplayLineBreak); }

QString ToWidgetLines(std::string_view text) {
  return ToQString(text).replace(DisplayLineBreak(), QString(QChar(kWidgetLineBreak)));
}

// A box's further information keeps its lines, and the spaces that line them up, as written,
// and no line breaks inside: its lines are commands to copy. A last line end makes no empty
// line. Qt offers no plain-text format for that part of the box.
QString DetailsAsHtml(std::string_view details) {
  QString text = ToQString(details);
  while (text.endsWith(QChar(kWidgetLineBreak))) text.chop(1);
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

// Lets the user select the box's texts and copy them, also from the keyboard. QMessageBox sets
// this on its main text only; its further information is another label of the box.
void MakeSelectable(QMessageBox& box) {
  constexpr Qt::TextInteractionFlags kSelectable =
      Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
  box.setTextInteractionFlags(kSelectable);
  const QString details = box.informativeText();
  for (QLabel* label : box.findChildren<QLabel*>()) {
    if (label->text() == details) label->setTextInteractionFlags(kSelectable);
  }
}

QMessageBox::Icon ToQtIcon(toolkit::MessageIcon icon) {
  switch (icon) {
    case toolkit::MessageIcon::Exclamation: return QMessageBox::Warning;
    case toolkit::MessageIcon::Information: return QMessageBox::Information;
    case toolkit::MessageIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

QLineEdit* QtToolkit::LineEdit(toolkit::Control control) const {
  switch (control) {
    case toolkit::Control::Text1: return controls_.Text1;
    case toolkit::Control::Text3: return controls_.Text3;
    case toolkit::Control::IPAddress: return controls_.IPAddress;
    case toolkit::Control::DomainNameSearch: return controls_.DomainNameSearch;
    case toolkit::Control::DomainName: return controls_.DomainName;
    case toolkit::Control::IPSearch: return controls_.IPSearch;
    case toolkit::Control::Combo1:
    case toolkit::Control::text4: break;
  }
  return nullptr;
}

QtToolkit::QtToolkit(QtControls controls) : controls_(std::move(controls)) {
  // A result box too narrow for its value shows it whole in its tool tip, also once the user
  // has edited it.
  for (QLineEdit* box : {controls_.Text1.data(), controls_.DomainNameSearch.data(),
                         controls_.IPSearch.data()}) {
    if (box) QObject::connect(box, &QLineEdit::textChanged, box, &QWidget::setToolTip);
  }
}

std::string QtToolkit::Text(toolkit::Control control) const {
  if (control == toolkit::Control::Combo1) {
    return controls_.Combo1 ? controls_.Combo1->currentText().toStdString() : std::string();
  }
  if (control == toolkit::Control::text4) {
    if (!controls_.text4) return {};
    // toPlainText gives every paragraph end, also one the user typed, as '\n'.
    return controls_.text4->toPlainText()
        .replace(QChar(kWidgetLineBreak), DisplayLineBreak())
        .toStdString();
  }
  const QLineEdit* box = LineEdit(control);
  return box ? box->text().toStdString() : std::string();
}

void QtToolkit::SetText(toolkit::Control control, std::string_view text) {
  if (control == toolkit::Control::Combo1) {
    if (controls_.Combo1) controls_.Combo1->setEditText(ToQString(text));
    return;
  }
  if (control == toolkit::Control::text4) {
    QPlainTextEdit* display = controls_.text4;
    if (!display) return;
    display->setPlainText(ToWidgetLines(text));
    return;
  }
  if (QLineEdit* box = LineEdit(control)) {
    box->setText(ToQString(text));
    // setText leaves the cursor at the end, and a box too narrow for its value scrolls there: a
    // long IPv6 address would show only its last groups.
    box->setCursorPosition(0);
  }
}

void QtToolkit::Append(toolkit::Control control, std::string_view text) {
  if (control == toolkit::Control::text4) {
    QPlainTextEdit* display = controls_.text4;
    if (!display) return;
    // Inserted at the end through a cursor of its own, so that the user's cursor and selection
    // stay where they are, and a screen reader hears just the new line.
    // Undo is for what the user typed: the trace's text goes in with the document's undo stack
    // off, so that Undo can never erase a line the trace wrote. Turning the stack off clears it:
    // typing from before the line can no longer be taken back either, which Qt gives no way to
    // keep while leaving the line out of the stack.
    QTextDocument* document = display->document();
    document->setUndoRedoEnabled(false);
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(ToWidgetLines(text));
    document->setUndoRedoEnabled(true);
    // A trace appends at the end: keep the newest line in view.
    display->verticalScrollBar()->setValue(display->verticalScrollBar()->maximum());
    return;
  }
  SetText(control, Text(control).append(text));
}

bool QtToolkit::IsResolveChecked() const {
  return controls_.Check1 && controls_.Check1->isChecked();
}

toolkit::Handle QtToolkit::ShowMessage(toolkit::Message message, std::function<void()> closed) {
  auto* box = new QMessageBox(ToQtIcon(message.icon), ToQString(message.title),
                              ToQString(message.text), QMessageBox::Ok, controls_.window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Texts quote what the user typed: "<b>x</b>" must show as typed, not in bold.
  box->setTextFormat(Qt::PlainText);
  if (!message.details.empty()) {
    box->setInformativeText(DetailsAsHtml(message.details));
    MakeSelectable(*box);
    // The labels now take the focus too; Enter still closes the box from its OK button.
    box->button(QMessageBox::Ok)->setFocus();
  }
  auto followUp = std::make_unique<toolkit::FollowUp>(std::move(closed));
  // The box deletes itself later, once what follows has run.
  QObject::connect(box, &QDialog::finished, box, followUp->Trigger());
  // Window-modal, and no loop of its own: the window's loop carries on while the box is open.
  box->open();
  return followUp;
}

std::string QtToolkit::ApplicationTitle() const { return toolkit::kApplicationTitle; }

}  // namespace window
