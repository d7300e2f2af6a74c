#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>

#include "toolkit/reactor.h"
#include "toolkit/toolkit.h"
#include "tracing/trace_report.h"

class QAction;
class QPlainTextEdit;
class QWidget;

namespace window {

// Asks the user for the name of a file to save to and returns at once: `chosen` comes later,
// from the loop, with the path, or never when the user cancels.
using SaveFileChooser =
    std::function<void(QWidget& parent, std::function<void(const QString& path)> chosen)>;

// The file dialog, window-modal and opened without a loop of its own.
SaveFileChooser SaveFileDialog();

// What "Save Trace As…" writes as text: a line naming the run's destination, its address and
// when the run started (local time with its offset), then the display's text.
QString SavedTraceText(const tracing::TraceReport& report, const QString& display);

// "Save Trace As…" in the trace display's context menu: the display as text, or, for a file
// name ending in ".json", the trace document of the last run. Offered once a run has ended
// and while none runs: the record then matches the display.
class TraceSaver final : public QObject {
  Q_OBJECT

 public:
  TraceSaver(QPlainTextEdit& display, const tracing::TraceReport& report, toolkit::Toolkit& ui,
             SaveFileChooser chooser);
  ~TraceSaver() override;

  // Whether a run's record may be saved now.
  void SetAvailable(bool available);
  // Saves to `path` at once; a failure is shown in a message box.
  void SaveTo(const QString& path);

 private:
  void ShowMenu(const QPoint& at);

  QPlainTextEdit& display_;
  const tracing::TraceReport& report_;
  toolkit::Toolkit& ui_;
  SaveFileChooser chooser_;
  QAction* saveAs_;
  toolkit::Handle failureBox_;
};

}  // namespace window
