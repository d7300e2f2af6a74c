// The toolkit operations over real widgets.

#include "window/qt_toolkit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>

#include "platform/aside_call.h"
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
    QMessageBox::StandardButtons buttons;
    Qt::WindowModality modality = Qt::NonModal;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      buttons = box->standardButtons();
      modality = box->windowModality();
    });
    MessageBoxAnswerer answerer;
    ui.ShowMessage("<b>x</b> & y", c.icon, "The Velmaron");
    ASSERT_EQ(answerer.Seen().size(), 1u);
    const SeenMessage& seen = answerer.Seen()[0];
    EXPECT_EQ(seen.text, "<b>x</b> & y");
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.title, "The Velmaron");
    EXPECT_EQ(seen.icon, c.shown);
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_EQ(modality, Qt::ApplicationModal);
  }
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

TEST_F(QtToolkitTest, MessagesWithoutTitleCarryTheApplicationTitle) {
  window::QtToolkit ui(controls);
  MessageBoxAnswerer answerer;
  ui.ShowAppMessage("hello");
  ASSERT_EQ(answerer.Seen().size(), 1u);
  EXPECT_EQ(answerer.Seen()[0].title, QString::fromStdString(ui.ApplicationTitle()));
  EXPECT_FALSE(ui.ApplicationTitle().empty());
}

// What ends a wait for a descriptor, and that window events run while it lasts: a repeating
// timer keeps firing, and a handler may destroy the window without the wait minding.
TEST(QtToolkitWait, RunsEventsUntilReadyDeadlineOrStop) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  enum class During { Nothing, Signal, Stop, DestroyTheWindow };
  const struct {
    const char* name;
    During during;
    bool deadline;
    bool expected;
    milliseconds atLeast;
    milliseconds below;
  } cases[] = {
      {"nothing comes", During::Nothing, true, false, milliseconds(200), milliseconds(300)},
      {"the descriptor turns readable", During::Signal, true, true, milliseconds(100),
       milliseconds(190)},
      {"a handler sets stop", During::Stop, false, false, milliseconds(100), milliseconds(190)},
      {"a handler destroys the window", During::DestroyTheWindow, true, false,
       milliseconds(200), milliseconds(300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = std::make_unique<QWidget>();
    window::QtControls controls;
    controls.window = window.get();
    controls.text4 = new QPlainTextEdit(window.get());
    window::QtToolkit ui(controls);
    platform::Completion watched;
    std::atomic<bool> stop{false};

    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    QTimer::singleShot(100, [&] {
      switch (c.during) {
        case During::Nothing: break;
        case During::Signal: watched.Signal(); break;
        case During::Stop: stop = true; break;
        case During::DestroyTheWindow: window.reset(); break;
      }
    });

    const auto start = Clock::now();
    const auto deadline = c.deadline ? start + milliseconds(200) : Clock::time_point::max();
    EXPECT_EQ(ui.WaitForReadable(watched.descriptor(), deadline, stop), c.expected);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    EXPECT_GE(ticks, 5) << "the timer kept firing during the wait";
    ui.SetText(Control::text4, "after the wait");
  }
}

}  // namespace

}  // namespace window_tests
