#include "window/trace_saver.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSaveFile>

#include "net/tracemod.h"
#include "tracing/trace_json.h"

namespace window {

namespace {

// The name the trace document gives as its tool.
constexpr const char* kToolName = "ipdns-lookup";
constexpr const char* kSaveTraceText = "Save Trace As\u2026";
constexpr const char* kUnableToSave = "Unable to save the trace to ";

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

SaveFileChooser SaveFileDialog() {
  return [](QWidget& parent, std::function<void(const QString&)> chosen) {
    auto* dialog = new QFileDialog(&parent, QString::fromUtf8(kSaveTraceText));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({QStringLiteral("Text (*.txt)"),
                            QStringLiteral("Trace document, JSON (*.json)"),
                            QStringLiteral("All files (*)")});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen = std::move(chosen)](const QString& path) { chosen(path); });
    dialog->open();
  };
}

QString SavedTraceText(const tracing::TraceReport& report, const QString& display) {
  const tracing::TraceStart& start = report.start();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      start.started.time_since_epoch());
  const QDateTime started = QDateTime::fromMSecsSinceEpoch(ms.count());
  const QString address = start.address ? FromUtf8(net::AddressToText(*start.address))
                                        : QStringLiteral("no address");
  return QStringLiteral("Trace Route to %1 (%2) on %3\n")
             .arg(FromUtf8(start.destinationName), address,
                  started.toOffsetFromUtc(started.offsetFromUtc()).toString(Qt::ISODate)) +
         display;
}

TraceSaver::TraceSaver(QPlainTextEdit& display, const tracing::TraceReport& report,
                       toolkit::Toolkit& ui, SaveFileChooser chooser)
    : QObject(&display),
      display_(display),
      report_(report),
      ui_(ui),
      chooser_(std::move(chooser)),
      saveAs_(new QAction(QString::fromUtf8(kSaveTraceText), this)) {
  saveAs_->setObjectName(QStringLiteral("saveTraceAs"));
  saveAs_->setEnabled(false);
  connect(saveAs_, &QAction::triggered, this, [this] {
    chooser_(*display_.window(), [this](const QString& path) { SaveTo(path); });
  });
  display_.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&display_, &QPlainTextEdit::customContextMenuRequested, this, &TraceSaver::ShowMenu);
}

TraceSaver::~TraceSaver() = default;

void TraceSaver::SetAvailable(bool available) { saveAs_->setEnabled(available && report_.started()); }

// The display's own menu with the save beneath it; popped up, not run in a loop of its own.
void TraceSaver::ShowMenu(const QPoint& at) {
  QMenu* menu = display_.createStandardContextMenu(at);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addSeparator();
  menu->addAction(saveAs_);
  menu->popup(display_.viewport()->mapToGlobal(at));
}

void TraceSaver::SaveTo(const QString& path) {
  if (!report_.started()) return;
  const QByteArray content =
      path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)
          ? QByteArray::fromStdString(tracing::TraceDocument(report_, kToolName))
          : SavedTraceText(report_, display_.toPlainText()).toUtf8();
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit()) {
    return;
  }
  failureBox_ = ui_.ShowAppMessage(kUnableToSave + path.toStdString() + ": " +
                                       file.errorString().toStdString(),
                                   toolkit::MessageIcon::Exclamation, [this] { failureBox_.reset(); });
}

}  // namespace window
