#pragma once

#include <QDateTime>
#include <QWidget>
#include <memory>
#include <string>

#include "platform/owners/owners.h"
#include "toolkit/reactor.h"
#include "tracing/route_watch.h"
#include "watch/save_chooser.h"

class QAbstractButton;
class QCloseEvent;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableView;
class QVBoxLayout;

namespace watch {

class HopTableModel;
class TimelineChart;

// What "Save As…" writes: the rounds' document (the command's JSON) or the command's text.
enum class WatchFileForm { Document, Text };

// A route watched in a window of its own: the destination, Start/Pause, the interval and where
// the rounds stand; a table of the hops with latency bars; a chart of the selected hop's round
// trips over time; and the rounds saved as a picture, a document or text, or copied. Its probes
// stop and its handle closes the moment it closes.
class WatchWindow final : public QWidget {
  Q_OBJECT

 public:
  // Starts watching `destination` at once. `loop`, what `services` names and `owners` (who
  // holds each address; none: no Owner column) must outlive the window.
  WatchWindow(toolkit::Reactor& loop, tracing::WatchServices services, std::string destination,
              SaveChooser chooser, const platform::Owners* owners, QWidget* parent = nullptr);
  ~WatchWindow() override;

  // The three ways out, at once and without a dialog; a failure is shown in a message box.
  void SaveImageTo(const QString& path);
  void SaveTo(const QString& path, WatchFileForm form);
  void CopyReport();

  // What the picture holds: the destination and status rows, the table and the chart, drawn
  // as the user sees them, at the screen's scale.
  [[nodiscard]] QImage Picture() const;
  // The command's text report, headed by the destination, its address and the start.
  [[nodiscard]] QString ReportText() const;

  // The run behind the window; null after the window closed.
  [[nodiscard]] const tracing::RouteWatch* route() const { return watch_.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  QWidget* CreateHeader();
  QWidget* CreateButtons();
  // A fresh run, table and chart.
  void Begin();
  void StartOrPause();
  void IntervalChanged(double seconds);
  void SpanChosen(int index);
  void SelectionChanged();
  void RoundDone(const tracing::RoundResult& round);
  void Ended(const tracing::TraceEnd& end);
  void ShowStatus();
  void ShowFailure(const QString& text);
  QString TitleLine() const;

  toolkit::Reactor& loop_;
  tracing::WatchServices services_;
  std::string destination_;
  SaveChooser chooser_;
  const platform::Owners* owners_;
  std::unique_ptr<tracing::RouteWatch> watch_;
  QDateTime since_;
  QString why_;  // why the run ended, once it did

  QLabel* destinationLabel_ = nullptr;
  QPushButton* startPause_ = nullptr;
  QDoubleSpinBox* interval_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* picture_ = nullptr;  // what Save Image… draws
  QTableView* table_ = nullptr;
  QComboBox* span_ = nullptr;
  QVBoxLayout* chartPlace_ = nullptr;
  HopTableModel* model_ = nullptr;
  TimelineChart* chart_ = nullptr;
};

}  // namespace watch
