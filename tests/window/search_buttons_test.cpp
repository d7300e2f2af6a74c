// The two Search buttons reach the lookup panels.

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <chrono>

#include "platform/aside_call.h"
#include "platform/resolver.h"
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

using Clock = std::chrono::steady_clock;

// The fixture's names, except that the address of "slow.example" comes only once `answer` is
// signalled, and comes as 192.0.2.50.
platform::NameService WithASlowName(const platform::Completion& answer) {
  platform::NameService names = FormFixture::Names();
  const auto table = names.addressOf;
  names.addressOf = [table, &answer](std::string_view name, platform::AddressFamily family,
                                     const platform::WaitReadable& wait) {
    if (name != "slow.example" || family != platform::AddressFamily::Ipv4) {
      return table(name, family, wait);
    }
    if (!wait(answer.descriptor(), Clock::time_point::max())) {
      return platform::AddressLookup::Abandoned();
    }
    return platform::AddressLookup::Found(*platform::ParseIpAddress("192.0.2.50"));
  };
  return names;
}

// While a lookup waits for its answer the window lives: its own Search button is off, the
// other panel's works.
TEST_F(SearchButtons, ALookupLetsTheWindowLiveWithItsOwnButtonOff) {
  platform::Completion answer;
  Rebuild(WithASlowName(answer));
  auto* searchIP = Find<QToolButton>("SearchIP");
  auto* searchDomain = Find<QToolButton>("SearchDomain");
  Find<QLineEdit>("DomainName")->setText("slow.example");
  Find<QLineEdit>("IPAddress")->setText("192.0.2.8");
  bool ownButtonDuring = true;
  bool otherButtonDuring = false;
  QTimer::singleShot(50, [&] {
    ownButtonDuring = searchIP->isEnabled();
    otherButtonDuring = searchDomain->isEnabled();
    searchDomain->click();
    answer.Signal();
  });
  MessageBoxAnswerer answerer;

  searchIP->click();

  EXPECT_FALSE(ownButtonDuring);
  EXPECT_TRUE(otherButtonDuring);
  EXPECT_EQ(Find<QLineEdit>("IPSearch")->text(), "192.0.2.50");
  EXPECT_EQ(Find<QLineEdit>("DomainNameSearch")->text(), "name-of-192.0.2.8");
  EXPECT_TRUE(searchIP->isEnabled());
  EXPECT_TRUE(answerer.Seen().empty());
}

// Closing the window, or destroying it, gives a lookup in progress up at once: no message
// comes, and nothing that is gone is touched.
TEST_F(SearchButtons, ClosingOrDestroyingTheWindowGivesUpALookupAtOnce) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    platform::Completion never;
    Rebuild(WithASlowName(never));
    form->show();
    Find<QLineEdit>("DomainName")->setText("slow.example");
    QPointer<QToolButton> searchIP = Find<QToolButton>("SearchIP");
    Clock::time_point endedAt;
    QTimer::singleShot(50, [&] {
      endedAt = Clock::now();
      if (destroy) {
        form.reset();
      } else {
        form->close();
      }
    });
    MessageBoxAnswerer answerer;

    searchIP->click();

    EXPECT_LT(Clock::now() - endedAt, std::chrono::milliseconds(100));
    EXPECT_TRUE(answerer.Seen().empty());
    EXPECT_EQ(searchIP.isNull(), destroy);
    if (!destroy) {
      EXPECT_TRUE(Find<QLineEdit>("IPSearch")->text().isEmpty());
    }
  }
}

}  // namespace

}  // namespace window_tests
