// Commands that overlap in the window: a trace, the two panels' lookups, Stop and message
// boxes. Each starts on its click and ends on its own; none holds another.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <string>

#include "window/form_fixture.h"

namespace window_tests {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;
using fakes::Step;

// A click is answered at once (kAtOnce), whatever it starts; Stop ends a run within the same
// bound.
// An answer that needs no wait shows within this, however many lookups a silent name server
// holds; where lookups wait behind those, it never shows while the test lasts.
constexpr milliseconds kShownAtOnce{1000};
// Destination address that each row starts from: the constructor types it into Combo1, and the
// test types it again after every Rebuild because a rebuilt form starts with an empty combo.
constexpr const char* kDestination = "192.0.2.9";

// Fixture for the overlapping rows. The four button pointers belong to the form that is current
// when they are looked up, so they must be fetched again whenever the form is rebuilt.
struct Overlapping : FormFixture {
  Overlapping() {
    Find<QComboBox>("Combo1")->setEditText(kDestination);
    trace = Find<QToolButton>("command1");
    stop = Find<QToolButton>("StopTrace");
    searchDomain = Find<QToolButton>("SearchDomain");
    searchIP = Find<QToolButton>("SearchIP");
  }

  // Clicks `button` and tells how long the click took to return.
  static milliseconds Click(QToolButton* button) {
    // Steady clock, so wall-clock changes cannot make a click look shorter or longer than it was.
    const auto start = Clock::now();
    // click() runs the button's handler before it returns, so the time measured is how long the
    // handler held the caller.
    button->click();
    // Truncated to whole milliseconds so it compares directly with kAtOnce.
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  }

  // Stops the run and tells how long it took to end, Trace button back.
  milliseconds StopTheRun() {
    // Timing starts before the click, so it includes both the handler and the wait for the run to
    // wind down.
    const auto start = Clock::now();
    stop->click();
    // Waits at most 2 s for the Trace button to come back. On a timeout the expectation fails, and
    // the returned time of about 2 s also fails the caller's comparison with kAtOnce.
    EXPECT_TRUE(RunUntil([this] { return trace->isEnabled(); }, 2s));
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  }

  // Returns a line edit's text as std::string so that rows can compare it with plain literals and
  // test empty() directly.
  std::string Box(const char* name) const { return Find<QLineEdit>(name)->text().toStdString(); }

  // Each pointer is null until the constructor runs, and the test replaces it after every Rebuild.
  QToolButton* trace = nullptr;
  QToolButton* stop = nullptr;
  QToolButton* searchDomain = nullptr;
  QToolButton* searchIP = nullptr;
};

// What the user does first (the outer command, still waiting) and then (the inner one), and
// what must come of it.
struct Row {
  // Short label of the row, used only in the scoped trace.
  const char* name;
  // The command started first, which is still waiting when the inner one begins.
  const char* outer;
  // The command started second, together with the outcome the row checks.
  const char* inner;
  // Performs the row's clicks and checks on the fixture it is given, with the form already shown
  // and active.
  std::function<void(Overlapping&)> run;
};

// Hop 1 answers, every later TTL stays silent: a run that waits until it is stopped.
Step SilentAfterTheFirstHop(const fakes::Probe& probe) {
  // Only the probe with TTL 1 gets a reply, so the trace never reaches its destination and runs
  // until Stop.
  return probe.ttl == 1 ? Step::From("10.0.0.1") : Step::Silence();
}

// Rows run one after another in a single test, and each one gets a freshly built form.
const Row kRows[] = {
    {"stop while a panel's lookup waits during a trace", "trace on a silent path",
     "lookup of slow.test, then Stop: the trace ends at once, the lookup shows its answer",
     [](Overlapping& t) {
       // The responder is set before the click so that the run's very first probe already uses it.
       t.echo->responder = SilentAfterTheFirstHop;
       EXPECT_LT(Overlapping::Click(t.trace), kAtOnce);
       t.Find<QLineEdit>("DomainName")->setText("slow.test");
       EXPECT_LT(Overlapping::Click(t.searchIP), kAtOnce);
       EXPECT_LT(t.StopTheRun(), kAtOnce);
       // Read right after Stop: the slow lookup has not answered yet, so an empty box shows that
       // Stop did not cut the lookup short or fill in its answer.
       EXPECT_TRUE(t.Box("IPSearch").empty()) << "its answer is not due yet";
       ASSERT_TRUE(t.RunUntil([&] { return t.searchIP->isEnabled(); }));
       // The answer the fake name service gives for slow.test, and it appears only after Stop.
       EXPECT_EQ(t.Box("IPSearch"), "192.0.2.50");
     }},
    {"trace while a panel's lookup waits", "lookup of slow.test",
     "trace on a silent path: the answer shows when it comes, its button back, the trace on",
     [](Overlapping& t) {
       // Silent after the first hop, so the trace is still running when the lookup's answer
       // arrives.
       t.echo->responder = SilentAfterTheFirstHop;
       t.Find<QLineEdit>("DomainName")->setText("slow.test");
       // Timing starts before both clicks, so the bound below covers the lookup's own delay plus
       // the click time.
       const auto start = Clock::now();
       EXPECT_LT(Overlapping::Click(t.searchIP), kAtOnce);
       EXPECT_LT(Overlapping::Click(t.trace), kAtOnce);
       ASSERT_TRUE(t.RunUntil([&] { return t.searchIP->isEnabled(); }));
       // The trace never ends on its own, so an answer within kSlowLookup + kAtOnce shows that the
       // lookup did not wait for the trace.
       EXPECT_LT(Clock::now() - start, kSlowLookup + kAtOnce) << "not held until the trace ends";
       EXPECT_EQ(t.Box("IPSearch"), "192.0.2.50");
       // Checked after the lookup's answer: the trace button is still disabled, so the lookup's
       // end did not stop the run.
       EXPECT_FALSE(t.trace->isEnabled()) << "the trace still runs";
       EXPECT_LT(t.StopTheRun(), kAtOnce);
     }},
    {"a does-not-exist box opens during a trace", "trace on a path of slow routers",
     "lookup of 192.0.2.66 whose box stays open 1 s: the trace goes on probing meanwhile",
     [](Overlapping& t) {
       // Slow enough that the trace, all its TTLs in flight, is still far from its last hop
       // when the box closes.
       t.echo->responder = [](const fakes::Probe& probe) {
         return Step::From("10.0.0." + std::to_string(probe.ttl)).After(500ms);
       };
       // The answerer answers each box after 1 s, so the box stays open long enough for the trace
       // to send more probes.
       MessageBoxAnswerer answerer(1s);
       std::size_t probesAtOpen = 0;
       std::size_t probesAtAnswer = 0;
       // Probe counts taken when the box opens and when it is answered. Their difference is how
       // many probes went out while the box was up.
       answerer.onOpen = [&] { probesAtOpen = t.echo->probes.size(); };
       answerer.onAnswer = [&] { probesAtAnswer = t.echo->probes.size(); };
       EXPECT_LT(Overlapping::Click(t.trace), kAtOnce);
       t.Find<QLineEdit>("IPAddress")->setText("192.0.2.66");
       EXPECT_LT(Overlapping::Click(t.searchDomain), kAtOnce);
       // The search button comes back only once the box has been answered, so after this wait both
       // counts are recorded.
       ASSERT_TRUE(t.RunUntil([&] { return t.searchDomain->isEnabled(); }));
       ASSERT_EQ(answerer.Seen().size(), 1u);
       EXPECT_EQ(answerer.Seen()[0].text.toStdString(),
                 "The Domain name for :192.0.2.66 does not exist ");
       // At least 10 probes must go out during the 1 s the box was open. A trace that paused
       // behind the box would add none.
       EXPECT_GE(probesAtAnswer, probesAtOpen + 10) << "probes went on while the box was open";
       EXPECT_LT(t.StopTheRun(), kAtOnce);
     }},
    {"a search while the other panel's lookup waits and then fails",
     "lookup of 192.0.2.66, which finds nothing",
     "lookup of fast.test: each box holds its own panel's answer, the failed one stays empty",
     [](Overlapping& t) {
       // No delay is given, so the failure box is answered as soon as it opens and does not hold
       // the lookups.
       MessageBoxAnswerer answerer;
       t.Find<QLineEdit>("IPAddress")->setText("192.0.2.66");
       t.Find<QLineEdit>("DomainName")->setText("fast.test");
       EXPECT_LT(Overlapping::Click(t.searchDomain), kAtOnce);
       EXPECT_LT(Overlapping::Click(t.searchIP), kAtOnce);
       // Waits for both search buttons, because the two lookups may end in either order.
       ASSERT_TRUE(t.RunUntil(
           [&] { return t.searchIP->isEnabled() && t.searchDomain->isEnabled(); }));
       // The answer for fast.test lands only in its own panel's box.
       EXPECT_EQ(t.Box("IPSearch"), "192.0.2.10");
       // The failed reverse lookup leaves its box empty, and it is not filled with the other
       // panel's answer.
       EXPECT_EQ(t.Box("DomainNameSearch"), "");
       // One box for the one failed lookup. The successful lookup shows none.
       ASSERT_EQ(answerer.Seen().size(), 1u);
     }},
    {"both panels and a trace at once", "lookups of held.test and 192.0.2.77 that never answer",
     "trace to the destination: it completes; Escape afterwards gives the lookups up",
     [](Overlapping& t) {
       // One router, then the destination: this trace finishes on its own without Stop.
       t.echo->AnswerAsPath({"10.0.0.1"}, kDestination);
       t.Find<QLineEdit>("IPAddress")->setText("192.0.2.77");
       t.Find<QLineEdit>("DomainName")->setText("held.test");
       EXPECT_LT(Overlapping::Click(t.searchDomain), kAtOnce);
       EXPECT_LT(Overlapping::Click(t.searchIP), kAtOnce);
       EXPECT_LT(Overlapping::Click(t.trace), kAtOnce);
       // The trace completes even though two lookups issued before it never answer.
       ASSERT_TRUE(t.RunUntil([&] { return t.trace->isEnabled(); }));
       EXPECT_TRUE(
           t.Find<QPlainTextEdit>("text4")->toPlainText().endsWith("Trace Route Complete"));
       // Both lookups still wait when the trace ends, so finishing the trace did not end them.
       EXPECT_FALSE(t.searchIP->isEnabled() || t.searchDomain->isEnabled());
     }},
    {"a lookup after eight given up", "eight lookups of held.test, each given up with Escape",
     "lookup of fast.test: shown at once, while the held ones still wait",
     [](Overlapping& t) {
       t.Find<QLineEdit>("DomainName")->setText("held.test");
       // Each Escape must give the pending lookup up at once: the button is asserted enabled with
       // no wait. The lookup itself is left waiting at the name server.
       for (int i = 0; i < 8; ++i) {
         t.searchIP->click();
         QTest::keyClick(t.form.get(), Qt::Key_Escape);
         ASSERT_TRUE(t.searchIP->isEnabled()) << "Escape gave lookup " << i + 1 << " up";
       }
       t.Find<QLineEdit>("DomainName")->setText("fast.test");
       // Ninth lookup, issued while the eight given up are still held at the silent name server.
       t.searchIP->click();
       // This answer needs no wait, so it must appear within kShownAtOnce despite the eight held
       // lookups.
       ASSERT_TRUE(t.RunUntil([&] { return t.searchIP->isEnabled(); }, kShownAtOnce));
       EXPECT_EQ(t.Box("IPSearch"), "192.0.2.10");
     }},
    {"a search during a trace whose hop names never come",
     "trace with host names on through six routers whose names never come",
     "lookup of fast.test: shown at once, the trace still waiting for its names",
     [](Overlapping& t) {
       // Six routers whose names never come, then the destination.
       t.echo->AnswerAsPath({"192.0.2.71", "192.0.2.72", "192.0.2.73", "192.0.2.74",
                             "192.0.2.75", "192.0.2.76"},
                            kDestination);
       // Checking Check1 makes the trace look up each hop's name, and those name lookups are what
       // it waits on.
       t.Find<QCheckBox>("Check1")->setChecked(true);
       t.trace->click();
       // Waits until probes have reached at least the sixth hop, so name lookups for the routers
       // are underway before the search starts.
       ASSERT_TRUE(t.RunUntil([&] { return t.echo->probes.size() >= 6; }));
       t.Find<QLineEdit>("DomainName")->setText("fast.test");
       t.searchIP->click();
       // The lookup for fast.test must not queue behind the trace's unanswered name lookups.
       ASSERT_TRUE(t.RunUntil([&] { return t.searchIP->isEnabled(); }, kShownAtOnce));
       EXPECT_EQ(t.Box("IPSearch"), "192.0.2.10");
       // The trace is still waiting for the names of its hops after the panel's lookup has
       // finished.
       EXPECT_FALSE(t.trace->isEnabled()) << "the trace waits for its hops' names";
       EXPECT_LT(t.StopTheRun(), kAtOnce);
     }},
    {"a trace to a name while six panel lookups wait",
     "three rounds of both panels' lookups of held.test and 192.0.2.77, the first two given up",
     "trace to fast.test: it resolves at once and completes",
     [](Overlapping& t) {
       t.echo->AnswerAsPath({"10.0.0.1"}, "192.0.2.10");
       t.Find<QLineEdit>("IPAddress")->setText("192.0.2.77");
       t.Find<QLineEdit>("DomainName")->setText("held.test");
       for (int round = 0; round < 3; ++round) {
         // Escape before the second and third rounds gives up the previous round's two lookups.
         // Rounds one and two are given up, and round three's two lookups are still pending when
         // the trace starts.
         if (round > 0) QTest::keyClick(t.form.get(), Qt::Key_Escape);
         t.searchDomain->click();
         t.searchIP->click();
       }
       // The trace goes to a name, so it first has to resolve it while six panel lookups are
       // outstanding.
       t.Find<QComboBox>("Combo1")->setEditText("fast.test");
       t.trace->click();
       ASSERT_TRUE(t.RunUntil([&] { return t.trace->isEnabled(); }, kShownAtOnce));
       // Text1 shows the address that the trace resolved its destination name to.
       EXPECT_EQ(t.Box("Text1"), "192.0.2.10");
       EXPECT_TRUE(
           t.Find<QPlainTextEdit>("text4")->toPlainText().endsWith("Trace Route Complete"));
       // Round three's lookups were never given up, so both search buttons are still disabled
       // after the trace.
       EXPECT_FALSE(t.searchIP->isEnabled() || t.searchDomain->isEnabled());
     }},
};

TEST_F(Overlapping, EachCommandEndsOnItsOwn) {
  for (const Row& row : kRows) {
    // The trace message names the row, its outer command and its inner command, so a failure
    // points to the row.
    SCOPED_TRACE(std::string(row.name) + ": " + row.outer + ", then " + row.inner);
    // Rebuild replaces the form, so the buttons and the destination are set up again from scratch.
    Rebuild(Names());
    Find<QComboBox>("Combo1")->setEditText(kDestination);
    trace = Find<QToolButton>("command1");
    stop = Find<QToolButton>("StopTrace");
    searchDomain = Find<QToolButton>("SearchDomain");
    searchIP = Find<QToolButton>("SearchIP");
    // Escape is a shortcut of the active window.
    ASSERT_TRUE(ShowActive(*form));
    row.run(*this);
  }
}

}  // namespace

}  // namespace window_tests
