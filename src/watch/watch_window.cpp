/*
 * Builds a window around one RouteWatch run: a header with the destination, Start/Pause, the
 * interval and a status line; a hop table and a timeline chart in a splitter; and buttons to save
 * or copy the rounds. Begin makes the run, a fresh HopTableModel and a fresh TimelineChart that
 * reads that run's timeline, then wires the run's callbacks. Each round feeds the model, points
 * the chart at the selected or destination row, tells the chart a round came and refreshes the
 * status. The button and status texts are set only in ShowStatus, so each change of state ends by
 * calling it. Closing deletes the chart before the run it reads.
 */
#include "watch/watch_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageWriter>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <array>
#include <chrono>

#include "net/tracemod.h"
#include "tracing/text_report.h"
#include "tracing/trace_json.h"
#include "watch/hop_table_model.h"
#include "watch/latency_bars.h"
#include "watch/timeline_chart.h"

namespace watch {

namespace {

// The name the saved document gives as its tool.
constexpr const char* kToolName = "ipdns-lookup";

// The least interval: the command's least for a user, which spares the routers on the way.
constexpr double kLeastInterval = 0.2;
// Upper bound of the interval spin box, in seconds.
constexpr double kMostInterval = 60.0;
// The same 1 s the chart assumes until SetRoundInterval tells it otherwise.
constexpr double kDefaultInterval = 1.0;

// Built from pointer and size, so the view needs no terminating null.
QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

using ChartSpan = TimelineChart::ChartSpan;

// The chart's spans, in the order the list offers them.
struct SpanChoice {
  // Shown in the span list; an entry's place in kSpans is its index in the combo box, and both
  // directions of the mapping rely on it.
  const char* text;
  ChartSpan span;
};
// Combo index i selects kSpans[i].span in SpanChosen, Begin and the chart's spanChosen handler.
constexpr std::array kSpans{
    SpanChoice{"Last minute", ChartSpan::Minute},
    SpanChoice{"Last 10 minutes", ChartSpan::TenMinutes},
    SpanChoice{"Last hour", ChartSpan::Hour},
    SpanChoice{"All", ChartSpan::All},
};
// Index 1 is "Last 10 minutes", matching the chart's own default span.
constexpr int kDefaultSpan = 1;

// A single filter, so the chosen filter index is ignored and the image is always PNG.
const std::vector<SaveFilter>& ImageFilters() {
  static const std::vector<SaveFilter> filters{{QStringLiteral("PNG image (*.png)"),
                                                QStringLiteral("png")}};
  return filters;
}

// In the order of WatchFileForm.
const std::vector<SaveFilter>& FileFilters() {
  // CreateButtons maps index 0 to the document form and every other index to text.
  static const std::vector<SaveFilter> filters{
      {QStringLiteral("Trace document, JSON (*.json)"), QStringLiteral("json")},
      {QStringLiteral("Text (*.txt)"), QStringLiteral("txt")},
  };
  return filters;
}

// C locale, 'g' with three significant digits: 0.2 gives "every 0.2 s", 1.0 gives "every 1 s",
// 12.5 gives "every 12.5 s".
QString IntervalText(double seconds) {
  return QStringLiteral("every %1 s").arg(QLocale::c().toString(seconds, 'g', 3));
}

// Writes `content` to `path` whole or not at all; the error's text when it could not.
std::optional<QString> WriteWhole(const QString& path, const QByteArray& content) {
  // QSaveFile writes beside the target and replaces it only on commit; a short write skips commit,
  // so the old file stays.
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit()) {
    return std::nullopt;
  }
  // The text of whichever of open, write or commit failed.
  return file.errorString();
}

}  // namespace

// CreateControls must come before Begin: Begin reads the interval and span controls and fills the
// table and chartPlace_.
WatchWindow::WatchWindow(toolkit::Reactor& loop, tracing::WatchServices services,
                         std::string destination, SaveChooser chooser,
                         const platform::Owners* owners, QWidget* parent)
    : QWidget(parent, Qt::Window),
      loop_(loop),
      services_(services),
      destination_(std::move(destination)),
      chooser_(std::move(chooser)),
      owners_(owners) {
  setObjectName(QStringLiteral("watchWindow"));
  setWindowTitle(QStringLiteral("Watch Route to %1").arg(FromUtf8(destination_)));
  // The window deletes itself after closing; closeEvent has already stopped the run by then.
  setAttribute(Qt::WA_DeleteOnClose);
  CreateControls();
  Begin();
}

WatchWindow::~WatchWindow() = default;

void WatchWindow::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  // Holds the header and the splitter but not the button row, so Picture leaves the buttons out.
  picture_ = new QWidget(this);
  picture_->setObjectName(QStringLiteral("watchPicture"));
  auto* pictureLayout = new QVBoxLayout(picture_);
  pictureLayout->setContentsMargins(0, 0, 0, 0);
  pictureLayout->addWidget(CreateHeader());

  table_ = new QTableView(picture_);
  table_->setObjectName(QStringLiteral("hopTable"));
  table_->setAccessibleName(QStringLiteral("hops"));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setTabKeyNavigation(false);
  table_->verticalHeader()->hide();
  table_->setItemDelegate(new LatencyBarDelegate(table_));

  auto* chartBox = new QWidget(picture_);
  auto* chartLayout = new QVBoxLayout(chartBox);
  chartLayout->setContentsMargins(0, 0, 0, 0);
  auto* spanRow = new QHBoxLayout;
  auto* spanLabel = new QLabel(QStringLiteral("&Chart span:"), chartBox);
  span_ = new QComboBox(chartBox);
  span_->setObjectName(QStringLiteral("chartSpan"));
  // Items are added in kSpans order so the combo index is the kSpans index.
  for (const SpanChoice& choice : kSpans) span_->addItem(QString::fromLatin1(choice.text));
  // Set before the connect below, so this does not reach SpanChosen.
  span_->setCurrentIndex(kDefaultSpan);
  span_->setAccessibleName(QStringLiteral("chart span"));
  spanLabel->setBuddy(span_);
  spanRow->addWidget(spanLabel);
  spanRow->addWidget(span_);
  spanRow->addStretch();
  chartLayout->addLayout(spanRow);
  // Empty until Begin adds the first chart or swaps in a new one.
  chartPlace_ = new QVBoxLayout;
  chartLayout->addLayout(chartPlace_, 1);
  connect(span_, &QComboBox::currentIndexChanged, this, &WatchWindow::SpanChosen);

  auto* splitter = new QSplitter(Qt::Vertical, picture_);
  splitter->addWidget(table_);
  splitter->addWidget(chartBox);
  // Neither the table nor the chart can be dragged down to nothing.
  splitter->setChildrenCollapsible(false);
  pictureLayout->addWidget(splitter, 1);

  layout->addWidget(picture_, 1);
  layout->addWidget(CreateButtons());
  // The keyboard starts on the table, what the window is for.
  table_->setFocus();
  resize(960, 720);
}

QWidget* WatchWindow::CreateHeader() {
  auto* header = new QWidget(picture_);
  auto* grid = new QGridLayout(header);
  grid->setContentsMargins(0, 0, 0, 0);
  destinationLabel_ = new QLabel(header);
  destinationLabel_->setObjectName(QStringLiteral("watchDestination"));
  destinationLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont bold = destinationLabel_->font();
  bold.setBold(true);
  destinationLabel_->setFont(bold);

  startPause_ = new QPushButton(header);
  startPause_->setObjectName(QStringLiteral("startPause"));
  connect(startPause_, &QPushButton::clicked, this, &WatchWindow::StartOrPause);

  auto* intervalLabel = new QLabel(QStringLiteral("&Interval:"), header);
  interval_ = new QDoubleSpinBox(header);
  interval_->setObjectName(QStringLiteral("interval"));
  // Typed values are clamped to 0.2–60 s.
  interval_->setRange(kLeastInterval, kMostInterval);
  interval_->setDecimals(1);
  interval_->setSingleStep(0.2);
  interval_->setSuffix(QStringLiteral(" s"));
  interval_->setValue(kDefaultInterval);
  interval_->setAccessibleName(QStringLiteral("interval in seconds"));
  intervalLabel->setBuddy(interval_);
  // Fires on every step, so the running watch and the chart take a new interval at once.
  connect(interval_, &QDoubleSpinBox::valueChanged, this, &WatchWindow::IntervalChanged);

  status_ = new QLabel(header);
  status_->setObjectName(QStringLiteral("watchStatus"));
  status_->setAccessibleName(QStringLiteral("status"));

  // Row 0: the destination across all four columns; row 1: button, label, spin box, then the
  // status, which takes the spare width.
  grid->addWidget(destinationLabel_, 0, 0, 1, 4);
  grid->addWidget(startPause_, 1, 0);
  grid->addWidget(intervalLabel, 1, 1);
  grid->addWidget(interval_, 1, 2);
  grid->addWidget(status_, 1, 3);
  grid->setColumnStretch(3, 1);
  return header;
}

QWidget* WatchWindow::CreateButtons() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // The accessible name drops the mnemonic and the ellipsis: "Save &Image…" becomes "Save Image".
  const auto button = [&](const char* name, const char* text, auto slot) {
    auto* made = new QPushButton(QString::fromUtf8(text), row);
    made->setObjectName(QString::fromLatin1(name));
    made->setAccessibleName(made->text().remove(QLatin1Char('&')).remove(QChar(0x2026)));
    connect(made, &QPushButton::clicked, this, slot);
    layout->addWidget(made);
    return made;
  };
  button("saveImage", "Save &Image\u2026", [this] {
    chooser_(*this, QStringLiteral("Save Image"), ImageFilters(),
             [this](const QString& path, int) { SaveImageTo(WithExtension(path, ImageFilters()[0])); });
  });
  button("saveAs", "Save &As\u2026", [this] {
    chooser_(*this, QStringLiteral("Save As"), FileFilters(), [this](const QString& path, int filter) {
      // A filter index out of range is pulled in: -1 gives 0 (document), 5 gives 1 (text).
      const int index = std::clamp(filter, 0, static_cast<int>(FileFilters().size()) - 1);
      SaveTo(WithExtension(path, FileFilters()[index]),
             index == 0 ? WatchFileForm::Document : WatchFileForm::Text);
    });
  });
  button("copyReport", "&Copy", [this] { CopyReport(); });
  layout->addStretch();
  // Goes through closeEvent, which stops the run.
  button("closeWatch", "Close", [this] { close(); });
  return row;
}

// The table and the chart read the run: the old run goes only once they read the new one.
void WatchWindow::Begin() {
  // A restarted run starts with no reason left over from the last one.
  why_.clear();
  tracing::WatchOptions options;
  options.destination = destination_;
  // Seconds as a double rounded to nanoseconds: 0.2 gives 200000000 ns.
  options.interval = std::chrono::round<std::chrono::nanoseconds>(
      std::chrono::duration<double>(interval_->value()));
  auto run = std::make_unique<tracing::RouteWatch>(loop_, services_, options);

  // The old model is released only after the view holds the new one, and later rather than now.
  auto* model = new HopTableModel(table_);
  model->SetOwners(owners_);
  table_->setModel(model);
  if (model_) model_->deleteLater();
  model_ = model;
  // Column sizing and hiding are reapplied because each run brings a new model.
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(static_cast<int>(HopColumn::Latency),
                                                   QHeaderView::Stretch);
  // Hidden until RoundDone sees a round with labels.
  table_->setColumnHidden(static_cast<int>(HopColumn::Mpls), true);
  table_->setColumnHidden(static_cast<int>(HopColumn::Owner), owners_ == nullptr);
  // setModel gives the view a new selection model, so this connection is remade on every Begin.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &WatchWindow::SelectionChanged);

  // The chart keeps a reference to the run's timeline, so it must go before the run does.
  auto* chart = new TimelineChart(run->timeline(), this);
  chart->setObjectName(QStringLiteral("timelineChart"));
  // Taken from the list, so a restart keeps the span the user chose.
  chart->SetSpan(kSpans[static_cast<std::size_t>(span_->currentIndex())].span);
  chart->SetRoundInterval(options.interval);
  // The chart's own keys choose a span too: the list follows.
  connect(chart, &TimelineChart::spanChosen, span_, [this](ChartSpan chosen) {
    for (std::size_t i = 0; i < kSpans.size(); ++i) {
      if (kSpans[i].span == chosen) span_->setCurrentIndex(static_cast<int>(i));
    }
  });
  // The old chart is deleted here, while the old run it reads is still alive until watch_ is
  // replaced below.
  if (chart_) {
    chartPlace_->replaceWidget(chart_, chart);
    delete chart_;
  } else {
    chartPlace_->addWidget(chart);
  }
  chart_ = chart;
  // Tab goes table, span list, chart.
  setTabOrder(table_, span_);
  setTabOrder(span_, chart_);
  watch_ = std::move(run);

  // The handlers are in place before Start, so no event of the run goes unhandled.
  watch_->onStarted = [this](const tracing::TraceStart&) { ShowStatus(); };
  watch_->onRound = [this](const tracing::RoundResult& round) { RoundDone(round); };
  watch_->onNames = [this] { model_->NamesChanged(watch_->names()); };
  watch_->onEnded = [this](const tracing::TraceEnd& end) { Ended(end); };
  watch_->onMessage = [this](const std::string& text) { why_ = FromUtf8(text); ShowStatus(); };
  watch_->Start();
  // Milliseconds since the epoch, shown as HH:mm:ss in the status.
  since_ = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(watch_->since().time_since_epoch())
          .count());
  ShowStatus();
}

void WatchWindow::StartOrPause() {
  // With no run or a stopped one, Start begins afresh with a new table and chart; otherwise the
  // button toggles pause.
  if (!watch_ || !watch_->running()) {
    Begin();
  } else if (watch_->paused()) {
    watch_->Resume();
  } else {
    watch_->Pause();
  }
  ShowStatus();
}

void WatchWindow::IntervalChanged(double seconds) {
  const auto interval =
      std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
  // The chart needs the interval too: rounds further apart than twice it count as a pause the line
  // does not bridge.
  if (watch_) watch_->SetInterval(interval);
  if (chart_) chart_->SetRoundInterval(interval);
  ShowStatus();
}

void WatchWindow::SpanChosen(int index) {
  // The combo box reports -1 when it has no current item.
  if (index < 0 || !chart_) return;
  chart_->SetSpan(kSpans[static_cast<std::size_t>(index)].span);
}

// The chart follows the selected row; without one, the destination.
void WatchWindow::SelectionChanged() {
  if (!model_ || !chart_) return;
  const QModelIndex current = table_->selectionModel()->currentIndex();
  // With no current row the destination's row is used; before it is known that is -1 and the chart
  // keeps what it shows.
  const int row = current.isValid() ? current.row() : model_->destinationRow();
  if (row < 0) return;
  chart_->Show(model_->KeyOf(row).ttl, model_->RowDescription(row));
}

void WatchWindow::RoundDone(const tracing::RoundResult& round) {
  // The model comes first, so destinationRow and hasLabels below reflect this round.
  model_->AddRound(round, watch_->tally(), watch_->names());
  // The destination's row is the current one until the user picks another: the keyboard,
  // coming into the table, lands there, and the chart stays on it.
  if (!table_->currentIndex().isValid() && model_->destinationRow() >= 0) {
    // This fires currentRowChanged and so SelectionChanged; the call below covers rounds where the
    // row did not change.
    table_->setCurrentIndex(model_->index(model_->destinationRow(), 0));
  }
  table_->setColumnHidden(static_cast<int>(HopColumn::Mpls), !model_->hasLabels());
  SelectionChanged();
  // After Show, so the new round is drawn for the TTL just chosen.
  if (chart_) chart_->RoundAdded();
  ShowStatus();
}

void WatchWindow::Ended(const tracing::TraceEnd& end) {
  // A reason already given by a run message wins over the end's reason.
  if (why_.isEmpty()) {
    // A user stop leaves no reason text, though a detail is still appended; otherwise "ended:
    // <reason name> (<detail>)".
    why_ = end.reason == tracing::StopReason::Stopped
               ? QString()
               : QStringLiteral("ended: %1").arg(FromUtf8(tracing::StopReasonName(end.reason)));
    if (end.detail) why_ += QStringLiteral(" (%1)").arg(FromUtf8(*end.detail));
  }
  ShowStatus();
}

// The button names what it does next; the status line says where the rounds stand.
void WatchWindow::ShowStatus() {
  const bool running = watch_ && watch_->running();
  // Paused counts only while running.
  const bool paused = running && watch_->paused();
  startPause_->setText(!running ? QStringLiteral("&Start")
                                : paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
  startPause_->setAccessibleName(startPause_->text().remove(QLatin1Char('&')));

  // No start before the run has begun; the address is added once the start names one.
  const auto& start = watch_ ? watch_->start() : std::nullopt;
  QString where = FromUtf8(destination_);
  if (start && start->address) {
    where += QStringLiteral(" (%1)").arg(FromUtf8(net::AddressToText(*start->address)));
  }
  destinationLabel_->setText(where);
  destinationLabel_->setAccessibleName(QStringLiteral("destination %1").arg(where));

  const int rounds = watch_ ? watch_->roundsTold() : 0;
  // Later assignments win: stopped over paused over the round count, so 12 rounds after a stop
  // read "stopped after round 12, since HH:mm:ss, every 1 s".
  QString status = rounds == 0 ? QStringLiteral("tracing")
                               : QStringLiteral("round %1").arg(rounds);
  if (paused) status = QStringLiteral("paused after round %1").arg(rounds);
  if (!running) status = QStringLiteral("stopped after round %1").arg(rounds);
  status += QStringLiteral(", since %1, %2")
                .arg(since_.toString(QStringLiteral("HH:mm:ss")), IntervalText(interval_->value()));
  if (!why_.isEmpty()) status += QStringLiteral("; ") + why_;
  status_->setText(status);
  status_->setAccessibleDescription(status);
}

// The line that heads the saved files: the destination, its address and the start.
QString WatchWindow::TitleLine() const {
  // Before the run has started there is only the destination to name.
  const auto& start = watch_ ? watch_->start() : std::nullopt;
  if (!start) return QStringLiteral("Route to %1").arg(FromUtf8(destination_));
  // trimmed drops the header's trailing line break, since the caller adds its own.
  return FromUtf8(tracing::SavedReportHeader(*start)).trimmed();
}

QString WatchWindow::ReportText() const {
  // No run, as after closing: empty text.
  if (!watch_) return {};
  return TitleLine() + QLatin1Char('\n') + FromUtf8(watch_->TextReport());
}

QImage WatchWindow::Picture() const {
  // Grabs only picture_, at the screen's device pixel ratio.
  QImage image = picture_->grab().toImage();
  // The file names what it shows without its window's title.
  image.setText(QStringLiteral("Title"), TitleLine());
  image.setText(QStringLiteral("Software"), QString::fromLatin1(kToolName));
  return image;
}

void WatchWindow::SaveImageTo(const QString& path) {
  QSaveFile file(path);
  QImageWriter writer(&file, "png");
  const QImage image = Picture();
  // Commit happens only after the image was written whole; otherwise the target stays as it was.
  if (file.open(QIODevice::WriteOnly) && writer.write(image) && file.commit()) return;
  // The writer's error when it has one, else the file's.
  ShowFailure(path + QStringLiteral(": ") +
              (writer.error() != QImageWriter::UnknownError ? writer.errorString()
                                                            : file.errorString()));
}

void WatchWindow::SaveTo(const QString& path, WatchFileForm form) {
  // After closing there is no run: nothing is written and no message shown.
  if (!watch_) return;
  QByteArray content;
  if (form == WatchFileForm::Document) {
    // Each piece is appended and true returned to keep the writer going; an unread failure is
    // shown and nothing written.
    const auto written = watch_->WriteDocument([&content](std::string_view piece) {
      content.append(piece.data(), static_cast<qsizetype>(piece.size()));
      return true;
    });
    if (written.unread) {
      ShowFailure(path + QStringLiteral(": ") + FromUtf8(written.unread->Describe()));
      return;
    }
  } else {
    content = ReportText().toUtf8();
  }
  if (const auto error = WriteWhole(path, content)) ShowFailure(path + QStringLiteral(": ") + *error);
}

void WatchWindow::CopyReport() { QGuiApplication::clipboard()->setText(ReportText()); }

// The message reads "Unable to save to <path>: <reason>".
void WatchWindow::ShowFailure(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                              QStringLiteral("Unable to save to ") + text, QMessageBox::Ok, this);
  // Opened modeless and deleted once dismissed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// Its probes stop now, not when the loop gets round to deleting the window.
void WatchWindow::closeEvent(QCloseEvent* event) {
  // The chart reads the run's timeline, so it is deleted first and nulled so later calls skip it.
  delete chart_;
  chart_ = nullptr;
  watch_.reset();
  // Accepting lets the close go on, and WA_DeleteOnClose deletes the window afterwards.
  event->accept();
}

}  // namespace watch
