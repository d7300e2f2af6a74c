// Watch windows opened from the form, on the fake echo service: how they open (the display's
// menu from the keyboard, the shortcut), that they run beside the form's own trace, that Pause
// sends nothing and closing ends their probes at once, and what they save and copy.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <set>

#include "json/schema_check.h"
#include "net/tracemod.h"
#include "watch/hop_table_model.h"
#include "watch/timeline_chart.h"
#include "watch/watch_window.h"
#include "window/form_fixture.h"

namespace window_tests {
namespace {

constexpr const char* kDestination = "192.0.2.10";

struct WatchWindowTest : FormFixture {
  WatchWindowTest() {
    echo->AnswerAsPath({"192.0.2.1", "192.0.2.2"}, kDestination);
    form->findChild<QComboBox*>(QStringLiteral("Combo1"))->setEditText(QString::fromLatin1(kDestination));
  }

  [[nodiscard]] QList<watch::WatchWindow*> Watches() const {
    return form->findChildren<watch::WatchWindow*>();
  }

  // Opens a watch with the form's shortcut, as fast as it may probe.
  watch::WatchWindow* OpenWatch() {
    if (!ShowActive(*form)) return nullptr;
    const auto before = Watches().size();
    QTest::keyClick(form.get(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    const auto opened = Watches();
    if (opened.size() != before + 1) return nullptr;
    auto* watch = opened.back();
    watch->findChild<QDoubleSpinBox*>(QStringLiteral("interval"))->setValue(0.2);
    return watch;
  }

  static int Rounds(const watch::WatchWindow& watch) {
    return watch.route() ? watch.route()->roundsTold() : 0;
  }

  static bool RunRounds(const watch::WatchWindow& watch, int rounds) {
    return RunUntil([&] { return Rounds(watch) >= rounds; });
  }
};

TEST_F(WatchWindowTest, OpensFromTheDisplaysMenuByKeyboardAndFromItsShortcut) {
  ASSERT_TRUE(ShowActive(*form));
  auto* display = Find<QPlainTextEdit>("text4");
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::NoModifier},
                                       std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
    display->setFocus();
    QTest::keyClick(display, key, modifiers);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "key " << key;
    QAction* watchRoute = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == QStringLiteral("Watch Route\u2026")) watchRoute = action;
    }
    ASSERT_NE(watchRoute, nullptr);
    EXPECT_EQ(watchRoute->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    const auto before = Watches().size();
    watchRoute->trigger();
    menu->close();
    ASSERT_EQ(Watches().size(), before + 1);
    EXPECT_EQ(Watches().back()->windowTitle(), QStringLiteral("Watch Route to 192.0.2.10"));
  }
  // The shortcut is told where the Trace button is described.
  EXPECT_TRUE(Find<QToolButton>("command1")->accessibleDescription().contains(
      QKeySequence(QStringLiteral("Ctrl+Shift+W")).toString(QKeySequence::NativeText)));

  auto* third = OpenWatch();
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(third->isVisible());
  EXPECT_EQ(Watches().size(), 3);
}

// The form's own trace runs and ends while two watches go on; each watch has its own handle.
TEST_F(WatchWindowTest, WatchesRunBesideTheFormsTraceEachOnItsOwnHandle) {
  auto* first = OpenWatch();
  auto* second = OpenWatch();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(RunRounds(*first, 3) && RunRounds(*second, 3));
  EXPECT_EQ(echo->openHandles(), 2);

  Find<QToolButton>("command1")->click();
  ASSERT_TRUE(RunUntil([&] { return Find<QToolButton>("command1")->isEnabled(); }));
  EXPECT_TRUE(Find<QPlainTextEdit>("text4")->toPlainText().contains(QStringLiteral("192.0.2.10")));
  EXPECT_EQ(echo->openHandles(), 2) << "the trace's handle closed, the watches' stay";

  for (auto* watch : {first, second}) {
    const auto& hops = watch->route()->tally().hops();
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_EQ(net::AddressToText(hops.back().addresses.front().address), kDestination);
    // Every round's request answered once: nothing of the other watch counted here.
    for (const auto& hop : hops) EXPECT_EQ(hop.received, hop.sent);
  }
}

TEST_F(WatchWindowTest, PauseSendsNothingUntilResumeAndClosingEndsTheProbesAtOnce) {
  auto* watch = OpenWatch();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(RunRounds(*watch, 2));
  auto* startPause = watch->findChild<QPushButton*>(QStringLiteral("startPause"));
  EXPECT_EQ(startPause->accessibleName(), QStringLiteral("Pause"));
  startPause->click();
  EXPECT_EQ(startPause->accessibleName(), QStringLiteral("Resume"));
  EXPECT_TRUE(watch->findChild<QLabel*>(QStringLiteral("watchStatus"))->text().startsWith(
      QStringLiteral("paused after round")));
  // Rounds in flight may still settle; none leaves.
  RunUntil([] { return false; }, std::chrono::milliseconds(100));
  const auto sentWhenPaused = echo->probes.size();
  RunUntil([] { return false; }, std::chrono::milliseconds(800));
  EXPECT_EQ(echo->probes.size(), sentWhenPaused);

  startPause->click();
  const int resumedAt = Rounds(*watch);
  ASSERT_TRUE(RunRounds(*watch, resumedAt + 2));
  EXPECT_GT(echo->probes.size(), sentWhenPaused);

  watch->close();
  EXPECT_EQ(echo->openHandles(), 0) << "the handle closes with the window";
  const auto sentWhenClosed = echo->probes.size();
  RunUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(echo->probes.size(), sentWhenClosed);
  EXPECT_TRUE(Watches().empty()) << "a closed watch is deleted";
}

// The three ways out carry the destination, its address and the start; the document is the
// command's, the text its report, the picture the table and the chart as shown.
TEST_F(WatchWindowTest, SavesAPictureTheDocumentAndTheReportAndCopiesTheReport) {
  auto* watch = OpenWatch();
  ASSERT_NE(watch, nullptr);
  watch->resize(900, 700);
  ASSERT_TRUE(ShowActive(*watch));
  ASSERT_TRUE(RunRounds(*watch, 4));
  watch->findChild<QPushButton*>(QStringLiteral("startPause"))->click();
  // Whatever was in flight has settled: the window stays as it is from here.
  RunUntil([] { return false; }, std::chrono::milliseconds(300));
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());

  const QString report = watch->ReportText();
  const QString title = report.section(QLatin1Char('\n'), 0, 0);
  EXPECT_TRUE(title.startsWith(QStringLiteral("Route to 192.0.2.10 (192.0.2.10) watched from ")))
      << title.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("192.0.2.2")));

  watch->SaveTo(folder.filePath(QStringLiteral("watch.json")), watch::WatchFileForm::Document);
  QFile document(folder.filePath(QStringLiteral("watch.json")));
  ASSERT_TRUE(document.open(QIODevice::ReadOnly));
  const std::string json = document.readAll().toStdString();
  EXPECT_TRUE(json_tests::MatchesSchema("trace", json));
  EXPECT_NE(json.find("\"destination\""), std::string::npos);

  watch->SaveTo(folder.filePath(QStringLiteral("watch.txt")), watch::WatchFileForm::Text);
  QFile text(folder.filePath(QStringLiteral("watch.txt")));
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(text.readAll()), report);

  watch->CopyReport();
  // A Wayland compositor hands the clipboard only to a client that has a seat's focus, and a
  // headless one has no seat: there the copy has nowhere to go.
  if (QGuiApplication::platformName() != QStringLiteral("wayland")) {
    EXPECT_EQ(QGuiApplication::clipboard()->text(), report);
  }

  const QString picturePath = folder.filePath(QStringLiteral("watch.png"));
  watch->SaveImageTo(picturePath);
  QImage saved(picturePath);
  ASSERT_FALSE(saved.isNull());
  EXPECT_TRUE(saved.text(QStringLiteral("Title")).startsWith(QStringLiteral("Route to 192.0.2.10 (192.0.2.10)")));
  // The table and the chart, each where it is shown, pixel for pixel.
  auto* picture = watch->findChild<QWidget*>(QStringLiteral("watchPicture"));
  const qreal scale = saved.devicePixelRatio();
  for (QWidget* part : {static_cast<QWidget*>(watch->findChild<QTableView*>(QStringLiteral("hopTable"))),
                        static_cast<QWidget*>(watch->findChild<watch::TimelineChart*>())}) {
    ASSERT_NE(part, nullptr);
    const QImage shown = part->grab().toImage().convertToFormat(saved.format());
    const QPoint at = part->mapTo(picture, QPoint(0, 0)) * scale;
    EXPECT_EQ(saved.copy(QRect(at, shown.size())), shown) << part->objectName().toStdString();
  }

  watch->SaveTo(QStringLiteral("/proc/no-such-folder/watch.json"), watch::WatchFileForm::Document);
  ASSERT_TRUE(RunUntil([&] { return watch->findChild<QMessageBox*>() != nullptr; }));
  EXPECT_TRUE(watch->findChild<QMessageBox*>()->text().startsWith(QStringLiteral("Unable to save to")));
}

// Every control of the watch is reached with Tab alone, and Space works the button it is on.
TEST_F(WatchWindowTest, TheWholeWatchWorksFromTheKeyboard) {
  auto* watch = OpenWatch();
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(ShowActive(*watch));
  ASSERT_NE(watch->focusWidget(), nullptr) << "the watch starts with the keyboard on a control";
  ASSERT_TRUE(RunRounds(*watch, 1));
  std::set<QString> reached;
  for (int press = 0; press < 24; ++press) {
    QTest::keyClick(watch->focusWidget(), Qt::Key_Tab);
    if (QWidget* focused = watch->focusWidget()) reached.insert(focused->objectName());
  }
  for (const char* name : {"startPause", "interval", "hopTable", "chartSpan", "timelineChart",
                           "saveImage", "saveAs", "copyReport", "closeWatch"}) {
    EXPECT_TRUE(reached.contains(QString::fromLatin1(name))) << name;
  }
  // Coming through the table left its current row, and the chart, on the destination.
  auto* table = watch->findChild<QTableView*>(QStringLiteral("hopTable"));
  const auto* model = qobject_cast<const watch::HopTableModel*>(table->model());
  EXPECT_EQ(table->currentIndex().row(), model->destinationRow());
  EXPECT_TRUE(watch->findChild<watch::TimelineChart*>()->Description().startsWith(
      QStringLiteral("hop 3,")));
  auto* startPause = watch->findChild<QPushButton*>(QStringLiteral("startPause"));
  startPause->setFocus();
  QTest::keyClick(startPause, Qt::Key_Space);
  EXPECT_TRUE(watch->route()->paused());
}

// The form may go while watches run: each stops, and every handle closes.
TEST_F(WatchWindowTest, TheFormGoingTakesItsWatchesWithIt) {
  auto* first = OpenWatch();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(OpenWatch(), nullptr);
  ASSERT_TRUE(RunRounds(*first, 1));
  form.reset();
  EXPECT_EQ(echo->openHandles(), 0);
  const auto sent = echo->probes.size();
  RunUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(echo->probes.size(), sent);
}

}  // namespace
}  // namespace window_tests
