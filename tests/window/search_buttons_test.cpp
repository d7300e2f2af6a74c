// The two Search buttons reach the lookup panels.

#include <QLineEdit>
#include <QToolButton>

#include "window/form_fixture.h"

namespace window_tests {

namespace {

using SearchButtons = FormFixture;

TEST_F(SearchButtons, AnswersLandInTheReadOnlyBoxes) {
  MessageBoxAnswerer answerer;
  Find<QLineEdit>("IPAddress")->setText("192.0.2.8");
  Find<QToolButton>("SearchDomain")->click();
  EXPECT_EQ(Find<QLineEdit>("DomainNameSearch")->text(), "name-of-192.0.2.8");

  Find<QLineEdit>("DomainName")->setText("gw.example");
  Find<QToolButton>("SearchIP")->click();
  EXPECT_EQ(Find<QLineEdit>("IPSearch")->text(), "192.0.2.7");
  EXPECT_TRUE(answerer.Seen().empty());
}

TEST_F(SearchButtons, MessagesQuoteTheInputAsTyped) {
  MessageBoxAnswerer answerer;
  Find<QLineEdit>("IPAddress")->setText("<b>x</b>");
  Find<QToolButton>("SearchDomain")->click();
  ASSERT_EQ(answerer.Seen().size(), 1u);
  EXPECT_TRUE(answerer.Seen()[0].text.startsWith("<b>x</b>")) << answerer.Seen()[0].text.toStdString();
  EXPECT_EQ(answerer.Seen()[0].format, Qt::PlainText);
  EXPECT_TRUE(Find<QLineEdit>("DomainNameSearch")->text().isEmpty());
}

}  // namespace

}  // namespace window_tests
