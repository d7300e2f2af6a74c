// The window from the keyboard, as desktop users expect it.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include "window/form_fixture.h"

namespace window_tests {

namespace {

using Keyboard = FormFixture;

// The trace display takes no tab characters from the keyboard: Tab and Shift+Tab move on. Its
// hop lines keep the tabs the trace writes.
TEST_F(Keyboard, TabAndShiftTabLeaveTheTraceDisplay) {
  ASSERT_TRUE(ShowActive(*form));
  auto* display = Find<QPlainTextEdit>("text4");
  display->setPlainText(QStringLiteral("Hop #\t1\t<10 ms\t10.0.0.1"));
  for (const auto modifier : {Qt::NoModifier, Qt::ShiftModifier}) {
    SCOPED_TRACE(modifier == Qt::NoModifier ? "Tab" : "Shift+Tab");
    display->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), display);
    QTest::keyClick(display, modifier == Qt::NoModifier ? Qt::Key_Tab : Qt::Key_Backtab,
                    modifier);
    EXPECT_NE(QApplication::focusWidget(), display);
    EXPECT_EQ(display->toPlainText(), QStringLiteral("Hop #\t1\t<10 ms\t10.0.0.1"));
  }
  display->setFocus();
  QTest::keyClick(display, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), Find<QCheckBox>("Check1")) << "back along the tab order";
}

// Enter, Return and Space press the button that has the focus.
TEST_F(Keyboard, EnterReturnAndSpacePressTheFocusedButton) {
  ASSERT_TRUE(ShowActive(*form));
  echo->AnswerAsPath({}, "192.0.2.9");
  Find<QComboBox>("Combo1")->setEditText("192.0.2.9");
  Find<QLineEdit>("DomainName")->setText("gw.example");
  auto* trace = Find<QToolButton>("command1");
  auto* searchIP = Find<QToolButton>("SearchIP");
  int runs = 0;
  const struct {
    Qt::Key key;
    const char* name;
  } keys[] = {{Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Enter"}, {Qt::Key_Space, "Space"}};
  for (const auto& [key, name] : keys) {
    SCOPED_TRACE(name);
    trace->setFocus();
    QTest::keyClick(trace, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    EXPECT_TRUE(RunUntil([trace] { return trace->isEnabled(); }));
    EXPECT_EQ(echo->opened, ++runs) << "a trace ran";

    Find<QLineEdit>("IPSearch")->clear();
    searchIP->setFocus();
    QTest::keyClick(searchIP, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    EXPECT_TRUE(RunUntil([searchIP] { return searchIP->isEnabled(); }));
    EXPECT_EQ(Find<QLineEdit>("IPSearch")->text(), "192.0.2.7") << "a lookup ran";
  }
}

}  // namespace

}  // namespace window_tests
