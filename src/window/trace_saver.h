#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "toolkit/reactor.h"
#include "toolkit/toolkit.h"
#include "tracing/trace_report.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QWidget;

namespace window {

// What a saved trace holds; the file dialog offers each as a filter of its own.
enum class SavedForm { Text, Document };

// Asks the user for the name of a file to save to and returns at once: `chosen` comes later,
// from the loop, with the path and the form of the filter chosen, or never when the user
// cancels.
using SaveFileChooser = std::function<void(
    QWidget& parent, std::function<void(const QString& path, SavedForm form)> chosen)>;

// The file dialog, window-modal and opened without a loop of its own.
SaveFileChooser SaveFileDialog();

// What "Save Trace As…" writes as text: a line naming the run's destination, its address and
// when the run started (local time with its offset), then the display's text.
QString SavedTraceText(const tracing::TraceReport& report, const QString& display);

// "Save Trace As…" in the trace display's context menu: the display as text, or the trace
// document of the last run, as the filter chosen says whatever the name ends in; a name
// without an extension gets the filter's. Offered once a run has ended and while none runs:
// the record then matches the display.
class TraceSaver final : public QObject {
  Q_OBJECT

 public:
  TraceSaver(QPlainTextEdit& display, const tracing::TraceReport& report, toolkit::Toolkit& ui,
             SaveFileChooser chooser);
  ~TraceSaver() override;

  // Whether a run's record may be saved now.
  void SetAvailable(bool available);
  // Offers `action` in the menu too, beneath the save.
  void AddAction(QAction* action) { more_.push_back(action); }
  // Saves `form` to `path`, with the form's extension when it has none, at once; a failure is
  // shown in a message box.
  void SaveTo(const QString& path, SavedForm form);

 private:
  void ShowMenu(const QPoint& at);
  static QAction* ItemFor(QMenu& menu, const QAction& action);
  // The Menu key and Shift+F10 open the menu at the text cursor.
  bool eventFilter(QObject* watched, QEvent* event) override;

  QPlainTextEdit& display_;
  const tracing::TraceReport& report_;
  toolkit::Toolkit& ui_;
  SaveFileChooser chooser_;
  QAction* saveAs_;
  std::vector<QAction*> more_;
  toolkit::Handle failureBox_;
};

}  // namespace window
