// The window as its start-up leaves it, and the trace display's columns.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "window/form_fixture.h"
#include "window/qt_toolkit.h"

namespace window_tests {

namespace {

using FormStartup = FormFixture;

TEST_F(FormStartup, SecondDefaultDestinationShownResultsEmptyResolveUnchecked) {
  auto* combo = Find<QComboBox>("Combo1");
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_EQ(combo->currentText(), combo->itemText(1));
  for (int i = 0; i < combo->count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(combo->itemText(i).isEmpty());
    EXPECT_FALSE(combo->itemText(i).contains(' '));
  }
  for (const char* name : {"Text1", "IPAddress", "DomainNameSearch", "DomainName", "IPSearch"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Find<QLineEdit>(name)->text().isEmpty());
  }
  EXPECT_TRUE(Find<QPlainTextEdit>("text4")->toPlainText().isEmpty());
  EXPECT_FALSE(Find<QCheckBox>("Check1")->isChecked());
  EXPECT_TRUE(Find<QToolButton>("command1")->isEnabled());
  EXPECT_FALSE(Find<QToolButton>("StopTrace")->isEnabled());
  // Nothing is contacted at start.
  EXPECT_EQ(sockets->startups, 0);
  EXPECT_EQ(echo->opened, 0);
}

// The start-up's steps, each as it begins, in their fixed order; the switch is read from the
// settings file beside the application.
TEST(FormStartupOrder, SkinThenSwitchThenDestinationsThenClearingThenTabStops) {
  std::string folder = (std::filesystem::temp_directory_path() / "ipdns-form-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  std::ofstream(std::filesystem::path(folder) / "settings.ini") << "[Velmaron]\nstatus=On\n";

  using window::StartupStep;
  std::vector<StartupStep> steps;
  window::FormServices services{std::make_shared<fakes::FakeSocketSession>(),
                                std::make_shared<fakes::FakeEchoService>(), FormFixture::Names(std::make_shared<NameDelays>()),
                                folder, [&](StartupStep step) { steps.push_back(step); }};
  const window::IPDnsLookUpForm form(std::move(services));
  std::filesystem::remove_all(folder);

  EXPECT_EQ(steps, (std::vector<StartupStep>{StartupStep::Skin, StartupStep::SettingsSwitch,
                                             StartupStep::Destinations, StartupStep::ClearResults,
                                             StartupStep::TabStops}));
  EXPECT_EQ(form.SettingsStatus(), "On");
}

// Where the text after the n-th tab of a line starts, in the display's pixels.
int ColumnX(QPlainTextEdit& display, int line, int tabIndex) {
  const QTextBlock block = display.document()->findBlockByNumber(line);
  int position = -1;
  for (int seen = 0; seen <= tabIndex; ++seen) {
    position = static_cast<int>(block.text().indexOf('\t', position + 1));
    if (position < 0) return -1;
  }
  QTextCursor cursor(block);
  cursor.setPosition(block.position() + position + 1);
  return display.cursorRect(cursor).left();
}

TEST_F(FormStartup, HopColumnsLineUpWhateverTheFieldWidths) {
  auto* display = Find<QPlainTextEdit>("text4");
  window::QtControls controls;
  controls.text4 = display;
  window::QtToolkit ui(controls);
  ui.SetText(toolkit::Control::text4,
             "Tracing Route to somewhere:\r\n\r\n"
             "Hop #\t1\t<10 ms\t10.0.0.1\tgw.example\r\n"
             "Hop #\t12\t1200 ms\t192.168.100.200\tfar-away-router.example\r\n"
             "Hop #\t255\t*\t1.2.3.4\t\r\n");
  for (int column = 0; column < 4; ++column) {
    SCOPED_TRACE(column);
    const int x = ColumnX(*display, 2, column);
    EXPECT_GT(x, 0);
    EXPECT_EQ(ColumnX(*display, 3, column), x);
    EXPECT_EQ(ColumnX(*display, 4, column), x);
  }
  // Four left-aligned stops, and the columns stand at them: hop number, time, address and host
  // name at 30, 54, 105 and 182 dialog units, one unit being the same width throughout.
  const auto tabs = display->document()->defaultTextOption().tabs();
  ASSERT_EQ(tabs.size(), 4);
  for (const auto& tab : tabs) EXPECT_EQ(tab.type, QTextOption::LeftTab);
  const double unit = (ColumnX(*display, 2, 3) - ColumnX(*display, 2, 0)) / (182.0 - 30.0);
  EXPECT_GT(unit, 0.0);
  for (const auto& [column, dialogUnits] : {std::pair{1, 54}, std::pair{2, 105}}) {
    SCOPED_TRACE(dialogUnits);
    EXPECT_NEAR(ColumnX(*display, 2, column) - ColumnX(*display, 2, 0),
                (dialogUnits - 30) * unit, 2.0);
  }
}

}  // namespace

}  // namespace window_tests
