#include "window/qt_toolkit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>

#include "toolkit/application_title.h"
#include "tracing/trace_display.h"

namespace window {

namespace {

constexpr char kWidgetLineBreak = '\n';

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The display's text separates lines as the trace writes them; the widget keeps one '\n'.
QString DisplayLineBreak() { return ToQString(tracing::kLineBreak); }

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
    display->setPlainText(ToQString(text).replace(DisplayLineBreak(),
                                                  QString(QChar(kWidgetLineBreak))));
    // A trace appends at the end: keep the newest line in view.
    display->verticalScrollBar()->setValue(display->verticalScrollBar()->maximum());
    return;
  }
  if (QLineEdit* box = LineEdit(control)) box->setText(ToQString(text));
}

bool QtToolkit::IsResolveChecked() const {
  return controls_.Check1 && controls_.Check1->isChecked();
}

void QtToolkit::ShowMessage(std::string_view text, toolkit::MessageIcon icon, std::string_view title) {
  QMessageBox box(ToQtIcon(icon), ToQString(title), ToQString(text), QMessageBox::Ok,
                  controls_.window);
  // Texts quote what the user typed: "<b>x</b>" must show as typed, not in bold.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

void QtToolkit::DoEvents() { QCoreApplication::processEvents(); }

// Handles the window's events one batch at a time, as a local event loop would, and looks after
// each batch whether the descriptor is ready, the deadline has passed or a handler has set
// `stop`. The notifier and the timer only wake the loop; neither belongs to the window, so a
// handler may destroy the window meanwhile.
bool QtToolkit::WaitForReadable(int fd, std::chrono::steady_clock::time_point deadline,
                                const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  bool ready = false;
  QSocketNotifier notifier(static_cast<qintptr>(fd), QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    ready = true;
    // The descriptor stays readable until the caller reads it.
    notifier.setEnabled(false);
  });
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  if (deadline != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    timer.start(std::max(left, std::chrono::milliseconds(0)));
  }
  while (!ready && !stop.load() && Clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return ready;
}

std::string QtToolkit::ApplicationTitle() const { return toolkit::kApplicationTitle; }

}  // namespace window
