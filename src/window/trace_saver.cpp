/*
 * Saves a trace run, as text or as a JSON trace document, through a "Save Trace As…" action in the
 * display's context menu. TraceSaver, a child of the display, builds a new menu on each request,
 * whether by mouse or by key through its event filter: the display's standard menu plus fresh
 * items that trigger saveAs_ and any added actions. Triggering saveAs_ calls the chooser, whose
 * callback later calls SaveTo. SaveTo writes through QSaveFile and keeps the handle of any failure
 * box until that box closes. SetAvailable enables saveAs_ only once report_ has started.
 */
#include "window/trace_saver.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <algorithm>

#include "net/tracemod.h"
#include "tracing/trace_json.h"

namespace window {

namespace {

// The name the trace document gives as its tool.
constexpr const char* kToolName = "ipdns-lookup";
// Serves as both the dialog title and the action text.
constexpr const char* kSaveTraceText = "Save Trace As\u2026";
// The path, a colon and the file's error string follow this prefix.
constexpr const char* kUnableToSave = "Unable to save the trace to ";

QString FromUtf8(std::string_view text) {
  // The explicit size means the view need not end in a null.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The dialog's filters, in the order offered, each with the extension it adds.
struct SaveFilter {
  const char* filter;
  const char* extension;
  SavedForm form;
};
// Order matters: the first entry gives the starting default suffix and is FilterNamed's fallback.
constexpr SaveFilter kSaveFilters[] = {
    {"Text (*.txt)", "txt", SavedForm::Text},
    {"Trace document, JSON (*.json)", "json", SavedForm::Document},
};

const SaveFilter& FilterOf(SavedForm form) {
  // Relies on every SavedForm value having an entry here, which both values do.
  return *std::ranges::find(kSaveFilters, form, &SaveFilter::form);
}

const SaveFilter& FilterNamed(const QString& filter) {
  for (const SaveFilter& known : kSaveFilters) {
    if (filter == QLatin1String(known.filter)) return known;
  }
  return kSaveFilters[0];
}

}  // namespace

SaveFileChooser SaveFileDialog() {
  return [](QWidget& parent, std::function<void(const QString&, SavedForm)> chosen) {
    // Parented to the window and deleted on close, set just below.
    auto* dialog = new QFileDialog(&parent, QString::fromUtf8(kSaveTraceText));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    QStringList filters;
    for (const SaveFilter& filter : kSaveFilters) filters << QLatin1String(filter.filter);
    dialog->setNameFilters(filters);
    // The dialog asks before overwriting a file: it must see the name that will be written.
    dialog->setDefaultSuffix(QLatin1String(kSaveFilters[0].extension));
    // Keeps the suffix in step with the filter, so the overwrite check sees "run.json", not
    // "run.txt", once JSON is picked.
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& filter) {
      dialog->setDefaultSuffix(QLatin1String(FilterNamed(filter).extension));
    });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [dialog, chosen = std::move(chosen)](const QString& path) {
                       // The form comes from the filter chosen, whatever extension the typed name
                       // has.
                       chosen(path, FilterNamed(dialog->selectedNameFilter()).form);
                     });
    dialog->open();
  };
}

QString SavedTraceText(const tracing::TraceReport& report, const QString& display) {
  const tracing::TraceStart& start = report.start();
  // The start is cut to whole milliseconds, the precision QDateTime takes.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      start.started.time_since_epoch());
  const QDateTime started = QDateTime::fromMSecsSinceEpoch(ms.count());
  const QString address = start.address ? FromUtf8(net::AddressToText(*start.address))
                                        : QStringLiteral("no address");
  // The offset is kept in the ISO text, so local time reads with its offset, such as +02:00.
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
  // Stays off until SetAvailable turns it on.
  saveAs_->setEnabled(false);
  connect(saveAs_, &QAction::triggered, this, [this] {
    chooser_(*display_.window(),
             [this](const QString& path, SavedForm form) { SaveTo(path, form); });
  });
  // With this policy the display emits customContextMenuRequested instead of showing its own menu.
  display_.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&display_, &QPlainTextEdit::customContextMenuRequested, this, &TraceSaver::ShowMenu);
  display_.installEventFilter(this);
}

TraceSaver::~TraceSaver() = default;

// Both must hold: SetAvailable(true) before any run has started leaves the action off.
void TraceSaver::SetAvailable(bool available) { saveAs_->setEnabled(available && report_.started()); }

// The display's own menu with the save beneath it; popped up, not run in a loop of its own.
void TraceSaver::ShowMenu(const QPoint& at) {
  QMenu* menu = display_.createStandardContextMenu(at);
  // The menu owns the items from ItemFor, so they go when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addSeparator();
  menu->addAction(ItemFor(*menu, *saveAs_));
  for (QAction* action : more_) menu->addAction(ItemFor(*menu, *action));
  // `at` is in viewport coordinates, as both the signal and cursorRect give it.
  menu->popup(display_.viewport()->mapToGlobal(at));
}

// An item of `menu`'s own that does what `action` does. The accessibility bus keeps a menu
// item by its action: an action shared by every menu opened would reach a screen reader as the
// item of the first menu, which is gone, and the later menus would be read without it.
QAction* TraceSaver::ItemFor(QMenu& menu, const QAction& action) {
  auto* item = new QAction(action.text(), &menu);
  item->setObjectName(action.objectName());
  item->setEnabled(action.isEnabled());
  item->setShortcut(action.shortcut());
  item->setShortcutContext(Qt::WidgetShortcut);
  connect(item, &QAction::triggered, &action, &QAction::trigger);
  return item;
}

bool TraceSaver::eventFilter(QObject* watched, QEvent* event) {
  // Every other event goes on to the display unchanged.
  if (watched != &display_ || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool menuKey = key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier;
  const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
  if (!menuKey && !shiftF10) return false;
  ShowMenu(display_.cursorRect().center());
  // Consumes the key, so the display does not handle it as well.
  return true;
}

void TraceSaver::SaveTo(const QString& chosenPath, SavedForm form) {
  // Also guards a direct call made before any run.
  if (!report_.started()) return;
  QString path = chosenPath;
  // "run" becomes "run.json" for the document form, while "run.log" stays as it is.
  if (QFileInfo(path).suffix().isEmpty()) {
    path += QLatin1Char('.') + QLatin1String(FilterOf(form).extension);
  }
  const QByteArray content =
      form == SavedForm::Document
          ? QByteArray::fromStdString(tracing::TraceDocument(report_, kToolName))
          : SavedTraceText(report_, display_.toPlainText()).toUtf8();
  QSaveFile file(path);
  // A short write or a failed commit leaves any existing file as it was; QSaveFile drops the
  // partial copy.
  if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit()) {
    return;
  }
  // The handle is kept until the box closes, when its callback clears it. A later failure replaces
  // it.
  failureBox_ = ui_.ShowAppMessage(kUnableToSave + path.toStdString() + ": " +
                                       file.errorString().toStdString(),
                                   toolkit::MessageIcon::Exclamation, [this] { failureBox_.reset(); });
}

}  // namespace window
