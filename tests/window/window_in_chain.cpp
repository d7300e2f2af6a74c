// The real window on real sockets and the system resolver, inside the client namespace of a
// chain that window_chain_tests builds: it runs this program there through `ip netns exec`,
// which also puts the namespace's hosts file and resolv.conf in place, and says in the
// environment what the chain holds. Run any other way, every test skips.
//
// What is measured: how late a timer that should fire every kTick fires while the window
// waits (for a silent router, a name server that never answers), and how soon a run ends
// after Stop, Escape, closing or destroying the window.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "platform/names/name_service.h"
#include "platform/system/socket_session.h"
#include "platform/icmp/system_echo_service.h"
#include "tracing/trace_limits.h"
#include "window/form_fixture.h"
#include "window/ipdns_lookup_form.h"

namespace window_tests {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kTick{20};
// How late the window may answer, and how soon after the user's word a run must end: at once,
// told apart from an answer that waited for a silence's end (the probe's timeout of 2.4 s, the
// name server's of 2 s) however busy the machine.
constexpr milliseconds kAnswers{1000};
// From the click into the silence of the run (a silent hop 2, or the destination's lookup on
// a silent name server) before the user ends it, early enough that its end is more than
// kAnswers away.
constexpr milliseconds kEndAfter{500};

// What the chain holds, from the environment; empty text when not run by window_chain_tests.
std::string Chain(const char* what) {
  const char* value = std::getenv(what);
  return value != nullptr ? value : "";
}

std::string Ms(Clock::duration d) {
  return std::to_string(std::chrono::duration_cast<milliseconds>(d).count()) + " ms";
}

// A timer that should fire every kTick, and the longest it has gone without firing.
class Heartbeat {
 public:
  Heartbeat() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
      if (onBeat) onBeat();
    });
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.start(kTick);
  }
  [[nodiscard]] Clock::duration Longest() const { return longest_; }
  std::function<void()> onBeat;

 private:
  QTimer timer_;
  Clock::time_point last_ = Clock::now();
  Clock::duration longest_{};
};

// The window as the app makes it, on the system's sockets and resolver.
struct InChain : ::testing::Test {
  void SetUp() override {
    if (Chain("IPDNS_CHAIN_DESTINATION").empty()) GTEST_SKIP() << "run by window_chain_tests";
    Make();
  }

  void Make() {
    window::FormServices services{std::make_shared<platform::SystemSocketSession>(),
                                  std::make_shared<platform::SystemEchoService>(),
                                  platform::NameService::System(), "", {}};
    form = std::make_unique<window::IPDnsLookUpForm>(std::move(services));
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }

  template <typename T>
  T* Find(const char* name) const {
    return form->findChild<T*>(QString::fromLatin1(name));
  }

  [[nodiscard]] std::string Display() const {
    return Find<QPlainTextEdit>("text4")->toPlainText().toStdString();
  }

  std::unique_ptr<window::IPDnsLookUpForm> form;
};

enum class EndBy { Nothing, StopButton, EscapeKey, Closing, Destroying };

const char* Name(EndBy by) {
  switch (by) {
    case EndBy::Nothing: return "to its end";
    case EndBy::StopButton: return "Stop";
    case EndBy::EscapeKey: return "Escape";
    case EndBy::Closing: return "closing";
    case EndBy::Destroying: return "destroying";
  }
  return "";
}

// Clicks Trace and, unless `by` is Nothing, ends the run kEndAfter later the way it says.
// Returns how long the run took, and how long after the user's word it ended.
struct Ended {
  Clock::duration run{};
  Clock::duration afterTheWord{};
  Clock::duration longestSilence{};
};
Ended TraceAndEnd(InChain& test, EndBy by) {
  QPointer<QToolButton> trace = test.Find<QToolButton>("command1");
  QPointer<QToolButton> stop = test.Find<QToolButton>("StopTrace");
  QPointer<QComboBox> combo = test.Find<QComboBox>("Combo1");
  Clock::time_point word = Clock::time_point::max();
  if (by != EndBy::Nothing) {
    QTimer::singleShot(kEndAfter, [&] {
      word = Clock::now();
      switch (by) {
        case EndBy::Nothing: break;
        case EndBy::StopButton: stop->click(); break;
        case EndBy::EscapeKey: QTest::keyClick(combo, Qt::Key_Escape); break;
        case EndBy::Closing: test.form->close(); break;
        case EndBy::Destroying: test.form.reset(); break;
      }
    });
  }
  Heartbeat heartbeat;
  const auto start = Clock::now();
  trace->click();
  // The click returns at once; the run goes on on the window's loop until it ends.
  FormFixture::RunUntil([&] { return trace.isNull() || trace->isEnabled(); },
                        std::chrono::seconds(60));
  const auto end = Clock::now();
  return {end - start, word == Clock::time_point::max() ? Clock::duration{} : end - word,
          heartbeat.Longest()};
}

// Router 2 drops its time-exceeded answers: hop 2 is waited out with two requests a second
// apart, 2.4 s each.
TEST_F(InChain, SilentRouterTheWindowAnswersThroughTheSilence) {
  Find<QComboBox>("Combo1")->setEditText(
      QString::fromStdString(Chain("IPDNS_CHAIN_DESTINATION")));
  const Ended ended = TraceAndEnd(*this, EndBy::Nothing);
  std::cout << "whole run " << Ms(ended.run) << ", the window at most "
            << Ms(ended.longestSilence) << " without answering\n";
  EXPECT_GE(ended.run, tracing::kRetryAfter + tracing::kProbeTimeout)
      << "both requests to router 2 had their whole wait";
  EXPECT_LT(ended.longestSilence, kTick + kAnswers);
  EXPECT_TRUE(Display().ends_with("\nTrace Route Complete")) << Display();
}

// What was measured stays: hop 2's line, its wait ended, and those of router 3 and the
// destination, which answered while it waited.
TEST_F(InChain, SilentRouterStopEscapeAndClosingEndTheRunAtOnce) {
  const std::string kept = "Hop #\t1\t<10 ms\t" + Chain("IPDNS_CHAIN_ROUTER1") +
                           "\nHop #\t2\t*\tRequest timed out.\nHop #\t3\t<10 ms\t" +
                           Chain("IPDNS_CHAIN_ROUTER3") + "\nHop #\t4\t<10 ms\t" +
                           Chain("IPDNS_CHAIN_DESTINATION") + "\n\nTrace Route Stopped";
  for (const EndBy by :
       {EndBy::StopButton, EndBy::EscapeKey, EndBy::Closing, EndBy::Destroying}) {
    SCOPED_TRACE(Name(by));
    if (!form) Make();
    Find<QComboBox>("Combo1")->setEditText(
        QString::fromStdString(Chain("IPDNS_CHAIN_DESTINATION")));
    const Ended ended = TraceAndEnd(*this, by);
    std::cout << Name(by) << " in the silence: the run ended " << Ms(ended.afterTheWord)
              << " after it\n";
    EXPECT_LT(ended.afterTheWord, kAnswers);
    EXPECT_LT(ended.longestSilence, kTick + kAnswers);
    if (by == EndBy::Destroying) {
      EXPECT_FALSE(form);
      continue;
    }
    EXPECT_TRUE(Display().ends_with(kept)) << Display();
    form.reset();
  }
}

// The name server never answers: each lookup of a name that the hosts file does not hold
// waits out the resolver's timeout.
TEST_F(InChain, SilentNameServerAPanelSearchLetsTheWindowLive) {
  const std::string name = Chain("IPDNS_CHAIN_SILENT_NAME");
  Find<QLineEdit>("DomainName")->setText(QString::fromStdString(name));
  auto* search = Find<QToolButton>("SearchIP");
  bool everEnabled = false;
  int beats = 0;
  Heartbeat heartbeat;
  MessageBoxAnswerer answerer;
  // Until its failure box has been answered: the window's loop may come round once more
  // between that and the end of the wait below.
  heartbeat.onBeat = [&] {
    ++beats;
    everEnabled |= search->isEnabled() && answerer.Seen().empty();
  };
  const auto start = Clock::now();
  search->click();
  FormFixture::RunUntil([&] { return search->isEnabled(); }, std::chrono::seconds(60));
  const auto took = Clock::now() - start;
  std::cout << "panel search " << Ms(took) << ", the window at most "
            << Ms(heartbeat.Longest()) << " without answering\n";
  EXPECT_GE(took, milliseconds(std::stoi(Chain("IPDNS_CHAIN_NAME_SERVER_TIMEOUT_MS"))));
  EXPECT_LT(heartbeat.Longest(), kTick + kAnswers);
  EXPECT_GT(beats, 10);
  EXPECT_FALSE(everEnabled) << "the Search button stays off while its lookup runs";
  EXPECT_TRUE(search->isEnabled());
  ASSERT_EQ(answerer.Seen().size(), 1u);
  EXPECT_EQ(answerer.Seen()[0].text.toStdString(), "No answer from the name service for " + name);
}

TEST_F(InChain, SilentNameServerATraceToANameLetsTheWindowLiveAndStopEndsItAtOnce) {
  const std::string name = Chain("IPDNS_CHAIN_SILENT_NAME");
  for (const EndBy by : {EndBy::Nothing, EndBy::StopButton}) {
    SCOPED_TRACE(Name(by));
    Find<QComboBox>("Combo1")->setEditText(QString::fromStdString(name));
    MessageBoxAnswerer answerer;
    const Ended ended = TraceAndEnd(*this, by);
    std::cout << "trace to a name, " << Name(by) << ": run " << Ms(ended.run);
    if (by != EndBy::Nothing) std::cout << ", ended " << Ms(ended.afterTheWord) << " after it";
    std::cout << ", the window at most " << Ms(ended.longestSilence) << " without answering\n";
    EXPECT_LT(ended.longestSilence, kTick + kAnswers);
    if (by == EndBy::Nothing) {
      ASSERT_EQ(answerer.Seen().size(), 1u);
      EXPECT_EQ(answerer.Seen()[0].text.toStdString(),
                "No answer from the name service for " + name);
    } else {
      EXPECT_LT(ended.afterTheWord, kAnswers);
      EXPECT_TRUE(answerer.Seen().empty());
      EXPECT_EQ(Display(), "\nTrace Route Stopped");
    }
  }
}

// With the resolve box checked, each hop's name is looked up; router 1 has none in the hosts
// file, so its lookup waits for the silent name server.
TEST_F(InChain, SilentNameServerReverseLookupsLetTheWindowLiveAndStopEndsThemAtOnce) {
  const std::string router1 = Chain("IPDNS_CHAIN_ROUTER1");
  Find<QCheckBox>("Check1")->setChecked(true);
  Find<QComboBox>("Combo1")->setEditText(
      QString::fromStdString(Chain("IPDNS_CHAIN_DESTINATION")));
  const Ended ended = TraceAndEnd(*this, EndBy::StopButton);
  std::cout << "reverse lookup, Stop: ended " << Ms(ended.afterTheWord)
            << " after the word, the window at most " << Ms(ended.longestSilence)
            << " without answering\n";
  EXPECT_LT(ended.afterTheWord, kAnswers);
  EXPECT_LT(ended.longestSilence, kTick + kAnswers);
  // The routers' names still wait when Stop comes: their lines are written without waiting,
  // the name column empty, with the silent hop's and the destination's between and after.
  const std::string kept = "Hop #\t1\t<10 ms\t" + router1 +
                           "\t\nHop #\t2\t*\tRequest timed out.\t\nHop #\t3\t<10 ms\t" +
                           Chain("IPDNS_CHAIN_ROUTER3") + "\t\nHop #\t4\t<10 ms\t" +
                           Chain("IPDNS_CHAIN_DESTINATION") + "\t";
  EXPECT_NE(Display().find(":\n\n" + kept), std::string::npos) << Display();
  EXPECT_TRUE(Display().ends_with("\n\nTrace Route Stopped")) << Display();
}

}  // namespace

}  // namespace window_tests
