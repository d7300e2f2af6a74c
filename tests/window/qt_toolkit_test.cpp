// The toolkit operations over real widgets.

#include "window/qt_toolkit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>
#include <chrono>
#include <memory>

#include "window/qt_reactor.h"
#include "window/form_fixture.h"

namespace window_tests {

namespace {

using toolkit::Control;
using toolkit::MessageIcon;

struct QtToolkitTest : ::testing::Test {
  QtToolkitTest() {
    controls.window = &window;
    controls.Combo1 = new QComboBox(&window);
    controls.Combo1->setEditable(true);
    controls.text4 = new QPlainTextEdit(&window);
    controls.Check1 = new QCheckBox(&window);
    for (QPointer<QLineEdit>* box : {&controls.Text1, &controls.Text3, &controls.IPAddress,
                                     &controls.DomainNameSearch, &controls.DomainName,
                                     &controls.IPSearch}) {
      *box = new QLineEdit(&window);
    }
  }

  QWidget window;
  window::QtControls controls;
};

TEST_F(QtToolkitTest, EachControlKeepsItsOwnText) {
  window::QtToolkit ui(controls);
  const Control all[] = {Control::Combo1,    Control::Text1,
                         Control::Text3,     Control::text4,
                         Control::IPAddress, Control::DomainNameSearch,
                         Control::DomainName, Control::IPSearch};
  for (const Control control : all) {
    ui.SetText(control, "text of " + std::to_string(static_cast<int>(control)) + " é");
  }
  for (const Control control : all) {
    SCOPED_TRACE(static_cast<int>(control));
    EXPECT_EQ(ui.Text(control), "text of " + std::to_string(static_cast<int>(control)) + " é");
  }
  EXPECT_EQ(controls.IPSearch->text(), QString::fromUtf8("text of 7 é"));
}

TEST_F(QtToolkitTest, DisplayKeepsCrLfLinesAndWhatTheUserTyped) {
  window::QtToolkit ui(controls);
  ui.SetText(Control::text4, "Tracing Route to x:\r\n\r\nHop #\t1\t<10 ms\t10.0.0.1\r\n");
  EXPECT_EQ(controls.text4->document()->blockCount(), 4);
  EXPECT_EQ(controls.text4->document()->findBlockByNumber(2).text(), "Hop #\t1\t<10 ms\t10.0.0.1");

  QTextCursor cursor(controls.text4->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText("typed");
  cursor.insertBlock();
  EXPECT_EQ(ui.Text(Control::text4),
            "Tracing Route to x:\r\n\r\nHop #\t1\t<10 ms\t10.0.0.1\r\ntyped\r\n");
}

TEST_F(QtToolkitTest, ComboTextIsWhatIsTypedOrPicked) {
  window::QtToolkit ui(controls);
  controls.Combo1->addItems({"first.example", "second.example"});
  controls.Combo1->setCurrentIndex(1);
  EXPECT_EQ(ui.Text(Control::Combo1), "second.example");
  controls.Combo1->lineEdit()->setText("typed.example");
  EXPECT_EQ(ui.Text(Control::Combo1), "typed.example");
  ui.SetText(Control::Combo1, "10.1.2.3");
  EXPECT_EQ(controls.Combo1->currentText(), "10.1.2.3");
}

TEST_F(QtToolkitTest, ResolveFollowsTheCheckMark) {
  window::QtToolkit ui(controls);
  EXPECT_FALSE(ui.IsResolveChecked());
  controls.Check1->setChecked(true);
  EXPECT_TRUE(ui.IsResolveChecked());
}

// The boxes of the toolkit that are open now, oldest first.
std::vector<QMessageBox*> OpenBoxes(const QWidget& window) {
  std::vector<QMessageBox*> open;
  for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
    if (box->isVisible()) open.push_back(box);
  }
  return open;
}

void PressOk(QMessageBox& box) { box.button(QMessageBox::Ok)->click(); }

// A box opens modal to the window and the call returns at once; what follows the box runs once
// its OK is pressed, and the box goes.
TEST_F(QtToolkitTest, MessageBoxesShowPlainTextWithIconTitleAndOkOnly) {
  window::QtToolkit ui(controls);
  const struct {
    MessageIcon icon;
    QMessageBox::Icon shown;
  } cases[] = {{MessageIcon::None, QMessageBox::NoIcon},
               {MessageIcon::Exclamation, QMessageBox::Warning},
               {MessageIcon::Information, QMessageBox::Information}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.icon));
    int closed = 0;
    const toolkit::Handle handle =
        ui.ShowMessage({"<b>x</b> & y", c.icon, "The Velmaron", {}}, [&closed] { ++closed; });
    const auto open = OpenBoxes(window);
    ASSERT_EQ(open.size(), 1u);
    QMessageBox& box = *open[0];
    EXPECT_EQ(box.text(), "<b>x</b> & y");
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    EXPECT_EQ(box.windowTitle(), "The Velmaron");
    EXPECT_EQ(box.icon(), c.shown);
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box.windowModality(), Qt::WindowModal);
    EXPECT_EQ(box.parentWidget(), &window);
    EXPECT_TRUE(box.informativeText().isEmpty());
    EXPECT_EQ(closed, 0);

    PressOk(box);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(OpenBoxes(window).empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.findChildren<QMessageBox*>().empty()) << "a closed box is deleted";
  }
}

TEST_F(QtToolkitTest, MessagesWithoutTitleCarryTheApplicationTitle) {
  window::QtToolkit ui(controls);
  const toolkit::Handle handle = ui.ShowAppMessage("hello", MessageIcon::None, [] {});
  const auto open = OpenBoxes(window);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->windowTitle(), QString::fromStdString(ui.ApplicationTitle()));
  EXPECT_FALSE(ui.ApplicationTitle().empty());
  PressOk(*open[0]);
}

// Two boxes open at once close on their own, in either order, and what follows each runs when
// that box closes. A handle dropped withdraws what follows its box, which stays open.
TEST_F(QtToolkitTest, BoxesOpenAtOnceCloseInAnyOrder) {
  window::QtToolkit ui(controls);
  for (const bool newerFirst : {false, true}) {
    SCOPED_TRACE(newerFirst ? "newer box closed first" : "older box closed first");
    std::vector<std::string> followed;
    toolkit::Handle first = ui.ShowAppMessage("first", MessageIcon::None,
                                              [&] { followed.push_back("first"); });
    toolkit::Handle second = ui.ShowAppMessage("second", MessageIcon::None,
                                               [&] { followed.push_back("second"); });
    auto open = OpenBoxes(window);
    ASSERT_EQ(open.size(), 2u);
    QMessageBox* older = open[0]->text() == "first" ? open[0] : open[1];
    QMessageBox* newer = older == open[0] ? open[1] : open[0];

    PressOk(newerFirst ? *newer : *older);
    EXPECT_EQ(followed, std::vector<std::string>{newerFirst ? "second" : "first"});
    ASSERT_EQ(OpenBoxes(window).size(), 1u);
    PressOk(newerFirst ? *older : *newer);
    EXPECT_EQ(followed, (newerFirst ? std::vector<std::string>{"second", "first"}
                                    : std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(OpenBoxes(window).empty());
  }

  bool followed = false;
  toolkit::Handle dropped =
      ui.ShowAppMessage("dropped", MessageIcon::None, [&followed] { followed = true; });
  dropped.reset();
  const auto open = OpenBoxes(window);
  ASSERT_EQ(open.size(), 1u) << "the box stays for the user to read";
  PressOk(*open[0]);
  EXPECT_FALSE(followed);
}

// The box that tells how to allow ICMP: its remedies are commands, shown line by line as
// written and never broken inside, and the user can select and copy them with the keyboard.
// The focus starts on OK, so that Enter closes the box as before.
TEST_F(QtToolkitTest, DetailsKeepTheirLinesWholeAndSelectable) {
  window::QtToolkit ui(controls);
  const std::string remedy =
      "  raw sockets for the program:  sudo setcap cap_net_raw+p "
      "/a/rather/long/path/to/the/installed/program/ipdns-lookup";
  const toolkit::Handle handle = ui.ShowMessage(
      {"Unable to Open an Icmp File Handle", MessageIcon::None, "The Velmaron",
       "socket(AF_INET, SOCK_RAW): Operation not permitted (errno 1)\n" + remedy + "\n"},
      [] {});
  const auto open = OpenBoxes(window);
  ASSERT_EQ(open.size(), 1u);
  QMessageBox& box = *open[0];
  QLabel* details = nullptr;
  for (QLabel* label : box.findChildren<QLabel*>()) {
    if (label->text() == box.informativeText()) details = label;
  }
  ASSERT_NE(details, nullptr);
  const Qt::TextInteractionFlags selectable =
      Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
  EXPECT_EQ(details->textInteractionFlags() & selectable, selectable);
  EXPECT_EQ(box.textInteractionFlags() & selectable, selectable);
  EXPECT_EQ(box.focusWidget(), box.button(QMessageBox::Ok));

  // Laid out as shown: the remedy's line fits the label whole.
  box.adjustSize();
  const int lineWidth = details->fontMetrics().horizontalAdvance(QString::fromStdString(remedy));
  EXPECT_GE(details->contentsRect().width(), lineWidth);
  EXPECT_EQ(details->heightForWidth(details->contentsRect().width()),
            details->heightForWidth(lineWidth * 4))
      << "no line of the details wraps";
  PressOk(box);
}

TEST_F(QtToolkitTest, ControlsDestroyedReadEmptyAndIgnoreWrites) {
  window::QtToolkit ui(controls);
  ui.SetText(Control::text4, "before");
  ui.SetText(Control::Text1, "10.0.0.1");
  delete controls.text4;
  delete controls.Text1;
  delete controls.Check1;
  ui.SetText(Control::text4, "after");
  EXPECT_EQ(ui.Text(Control::text4), "");
  EXPECT_EQ(ui.Text(Control::Text1), "");
  EXPECT_FALSE(ui.IsResolveChecked());
  ui.SetText(Control::IPSearch, "still here");
  EXPECT_EQ(ui.Text(Control::IPSearch), "still here");
}

// Appending to the display keeps what the user selected, and reaches the widget as an
// insertion of the new text only.
TEST_F(QtToolkitTest, AppendedDisplayTextKeepsTheSelection) {
  window::QtToolkit ui(controls);
  ui.SetText(Control::text4, "Tracing Route to x:\r\n\r\nHop #\t1\t<10 ms\t10.0.0.1\r\n");
  QTextCursor selection = controls.text4->textCursor();
  selection.setPosition(0);
  selection.setPosition(7, QTextCursor::KeepAnchor);
  controls.text4->setTextCursor(selection);
  int added = -1;
  int removed = -1;
  QObject::connect(controls.text4->document(), &QTextDocument::contentsChange,
                   [&](int, int charsRemoved, int charsAdded) {
                     removed = charsRemoved;
                     added = charsAdded;
                   });
  ui.Append(Control::text4, "Hop #\t2\t<10 ms\t10.0.0.2\r\n");
  EXPECT_EQ(controls.text4->textCursor().selectedText(), "Tracing");
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(added, static_cast<int>(std::string_view("Hop #\t2\t<10 ms\t10.0.0.2\n").size()));
  ui.SetText(Control::text4, "other");
  EXPECT_EQ(controls.text4->toPlainText(), "other");
}

// Undo in the display takes back what the user typed, never what the trace wrote.
TEST_F(QtToolkitTest, UndoTakesBackWhatTheUserTypedOnly) {
  window::QtToolkit ui(controls);
  QPlainTextEdit& display = *controls.text4;
  const std::string header = "Tracing Route to x:\r\n\r\n";
  const std::string hop1 = "Hop #\t1\t<10 ms\t10.0.0.1\r\n";
  const std::string hop2 = "Hop #\t2\t<10 ms\t10.0.0.2\r\n";
  ui.SetText(Control::text4, header);
  ui.Append(Control::text4, hop1);
  EXPECT_FALSE(display.document()->isUndoAvailable()) << "nothing typed yet";
  display.undo();
  EXPECT_EQ(ui.Text(Control::text4), header + hop1);

  // Undo, as often as the display offers it.
  const auto undoAll = [&display] {
    for (int left = 100; left > 0 && display.document()->isUndoAvailable(); --left) display.undo();
  };
  display.moveCursor(QTextCursor::End);
  QTest::keyClicks(&display, "typed");
  EXPECT_EQ(ui.Text(Control::text4), header + hop1 + "typed");
  undoAll();
  EXPECT_EQ(ui.Text(Control::text4), header + hop1);

  // Typed, then a line of the trace, then typed again: Undo stops at the line.
  QTest::keyClicks(&display, "note ");
  ui.Append(Control::text4, hop2);
  display.moveCursor(QTextCursor::End);
  QTest::keyClicks(&display, "more");
  EXPECT_TRUE(display.document()->isUndoAvailable());
  undoAll();
  EXPECT_EQ(ui.Text(Control::text4), header + hop1 + "note " + hop2);
}

// The window's reactor: watches, timers and posted calls ride on the application's own loop,
// and a handle dropped from inside its callback, or after its window is gone, is safe.
TEST(QtReactorTest, WatchesTimersAndPostsRunOnTheApplicationsLoop) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  window::QtReactor loop;
  std::vector<std::string> order;
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const auto start = Clock::now();
  toolkit::Handle watch;
  watch = loop.WatchReadable(fd, [&] {
    order.push_back("readable");
    watch.reset();  // the descriptor stays readable: a watch kept would fire again and again
  });
  toolkit::Handle timer = toolkit::StartTimer(loop, 150ms, [&] {
    order.push_back("timer");
    EXPECT_GE(Clock::now() - start, 150ms) << "never early";
  });
  toolkit::Handle cancelled = toolkit::StartTimer(loop, 100ms, [&] { order.push_back("cancelled"); });
  toolkit::Handle posted = loop.Post([&] {
    order.push_back("posted");
    cancelled.reset();
    (void)::eventfd_write(fd, 1);
  });
  ASSERT_TRUE(FormFixture::RunUntil([&] { return order.size() == 3; }, 2s));
  FormFixture::RunUntil([] { return false; }, 100ms);
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "readable", "timer"}));
  ::close(fd);
}

}  // namespace

}  // namespace window_tests
