// The two Search buttons reach the lookup panels: a click starts the lookup and returns, the
// answer lands in the panel's own box when it comes.

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <chrono>

#include "window/form_fixture.h"

namespace window_tests {

namespace {

using Clock = std::chrono::steady_clock;
using SearchButtons = FormFixture;

TEST_F(SearchButtons, AnswersLandInTheReadOnlyBoxes) {
  MessageBoxAnswerer answerer;
  auto* searchDomain = Find<QToolButton>("SearchDomain");
  auto* searchIP = Find<QToolButton>("SearchIP");
  Find<QLineEdit>("IPAddress")->setText("192.0.2.8");
  searchDomain->click();
  ASSERT_TRUE(RunUntil([&] { return searchDomain->isEnabled(); }));
  EXPECT_EQ(Find<QLineEdit>("DomainNameSearch")->text(), "name-of-192.0.2.8");

  Find<QLineEdit>("DomainName")->setText("gw.example");
  searchIP->click();
  ASSERT_TRUE(RunUntil([&] { return searchIP->isEnabled(); }));
  EXPECT_EQ(Find<QLineEdit>("IPSearch")->text(), "192.0.2.7");
  EXPECT_TRUE(answerer.Seen().empty());
}

TEST_F(SearchButtons, MessagesQuoteTheInputAsTyped) {
  MessageBoxAnswerer answerer;
  auto* searchDomain = Find<QToolButton>("SearchDomain");
  Find<QLineEdit>("IPAddress")->setText("<b>x</b>");
  searchDomain->click();
  ASSERT_TRUE(RunUntil([&] { return searchDomain->isEnabled(); }));
  ASSERT_EQ(answerer.Seen().size(), 1u);
  EXPECT_TRUE(answerer.Seen()[0].text.startsWith("<b>x</b>"))
      << answerer.Seen()[0].text.toStdString();
  EXPECT_EQ(answerer.Seen()[0].format, Qt::PlainText);
  EXPECT_TRUE(Find<QLineEdit>("DomainNameSearch")->text().isEmpty());
}

// Closing the window, or destroying it, gives a lookup in progress up at once: no message
// comes, and nothing that is gone is touched.
TEST_F(SearchButtons, ClosingOrDestroyingTheWindowGivesUpALookupAtOnce) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    Rebuild(Names());
    form->show();
    Find<QLineEdit>("DomainName")->setText("held.test");
    QPointer<QToolButton> searchIP = Find<QToolButton>("SearchIP");
    MessageBoxAnswerer answerer;
    searchIP->click();
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    const auto endedAt = Clock::now();
    if (destroy) {
      form.reset();
    } else {
      form->close();
    }
    EXPECT_LT(Clock::now() - endedAt, kAtOnce) << "not held by the lookup";
    RunUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(answerer.Seen().empty());
    EXPECT_EQ(searchIP.isNull(), destroy);
    if (!destroy) {
      EXPECT_TRUE(Find<QLineEdit>("IPSearch")->text().isEmpty());
      EXPECT_TRUE(searchIP->isEnabled()) << "the given-up lookup gave its button back";
    }
  }
}

}  // namespace

}  // namespace window_tests
