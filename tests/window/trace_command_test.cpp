// The Trace and Stop buttons, Escape, and closing the window while a trace runs.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <string>

#include "tracing/trace_limits.h"
#include "window/form_fixture.h"

namespace window_tests {

namespace {

using fakes::Step;
using platform::IpStatus;

constexpr const char* kDestination = "192.0.2.9";

// Every TTL is answered by a router "10.0.0.TTL"; the destination never answers.
Step EndlessRouters(const fakes::Probe& probe) {
  return Step::From("10.0.0." + std::to_string(probe.ttl));
}

struct TraceCommand : FormFixture {
  TraceCommand() {
    Find<QComboBox>("Combo1")->setEditText(kDestination);
    command1 = Find<QToolButton>("command1");
    stop = Find<QToolButton>("StopTrace");
  }

  // Clicks Trace and runs the window's events until the run has ended.
  void Trace() {
    command1->click();
    EXPECT_FALSE(command1->isEnabled()) << "the click returned with the run going on";
    EXPECT_TRUE(RunUntil([this] { return command1->isEnabled(); })) << "the run never ended";
  }

  [[nodiscard]] std::string Display() const {
    return Find<QPlainTextEdit>("text4")->toPlainText().toStdString();
  }

  // Handles and sessions opened by the run are all closed again.
  void ExpectEverythingReleased() const {
    EXPECT_EQ(echo->opened, 1);
    EXPECT_EQ(echo->closed, 1);
    EXPECT_EQ(sockets->startups, 1);
    EXPECT_EQ(sockets->cleanups, 1);
  }

  QToolButton* command1 = nullptr;
  QToolButton* stop = nullptr;
};

TEST_F(TraceCommand, TraceButtonDisabledWhileRunningAndResultsInTheWindow) {
  Find<QCheckBox>("Check1")->setChecked(true);
  echo->AnswerAsPath({"10.0.1.1", "10.0.2.1"}, kDestination, 25);
  struct State {
    bool traceEnabled;
    bool stopEnabled;
  };
  std::vector<State> duringProbes;
  std::vector<State> duringEvents;
  const auto responder = echo->responder;
  echo->responder = [&](const fakes::Probe& probe) {
    duringProbes.push_back({command1->isEnabled(), stop->isEnabled()});
    // Runs inside the run's next event processing.
    QTimer::singleShot(0, [&] { duringEvents.push_back({command1->isEnabled(), stop->isEnabled()}); });
    return responder(probe);
  };

  Trace();

  ASSERT_GE(duringProbes.size(), 3u);
  ASSERT_EQ(duringEvents.size(), duringProbes.size());
  for (const auto& states : {duringProbes, duringEvents}) {
    for (const State& state : states) {
      EXPECT_FALSE(state.traceEnabled);
      EXPECT_TRUE(state.stopEnabled);
    }
  }
  EXPECT_TRUE(command1->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_EQ(Find<QLineEdit>("Text1")->text(), kDestination);
  EXPECT_EQ(Find<QLineEdit>("Text3")->text(), "32");
  EXPECT_EQ(Display(),
            "Tracing Route to 192.0.2.9:\n\n"
            "Hop #\t1\t25 ms\t10.0.1.1\tname-of-10.0.1.1\n"
            "Hop #\t2\t25 ms\t10.0.2.1\tname-of-10.0.2.1\n"
            "Hop #\t3\t25 ms\t192.0.2.9\tname-of-192.0.2.9\n"
            "\nTrace Route Complete");
  ExpectEverythingReleased();
}

TEST_F(TraceCommand, SecondRunStartsAfresh) {
  echo->AnswerAsPath({}, kDestination);
  Trace();
  Find<QComboBox>("Combo1")->setEditText("192.0.2.78");
  echo->AnswerAsPath({}, "192.0.2.78");
  Trace();
  EXPECT_EQ(Display(), "Tracing Route to 192.0.2.78:\n\nHop #\t1\t<10 ms\t192.0.2.78\n\nTrace Route Complete");
  EXPECT_EQ(echo->opened, 2);
  EXPECT_EQ(echo->closed, 2);
}

enum class StopBy { StopButton, EscapeKey };

struct StopCase {
  const char* name;
  StopBy by;
};

// Stop acts at once, also from a handler of the display's change, in the middle of the run's
// own work (and again from the changes it makes itself): after hop 3's line come the lines of
// the TTLs that have answered meanwhile, each once and in order, and the stop line.
TEST_F(TraceCommand, StopMidRunEndsTheRunThere) {
  ASSERT_TRUE(ShowActive(*form));
  const StopCase cases[] = {{"Stop button", StopBy::StopButton}, {"Escape", StopBy::EscapeKey}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    echo->probes.clear();
    echo->opened = echo->closed = 0;
    sockets->startups = sockets->cleanups = 0;
    echo->responder = EndlessRouters;
    auto* display = Find<QPlainTextEdit>("text4");
    std::size_t probesAtTheStop = 0;
    const auto connection = QObject::connect(display, &QPlainTextEdit::textChanged, [&] {
      if (!display->toPlainText().contains("10.0.0.3") || !stop->isEnabled()) return;
      probesAtTheStop = echo->probes.size();
      if (c.by == StopBy::StopButton) {
        stop->click();
      } else {
        QTest::keyClick(Find<QComboBox>("Combo1"), Qt::Key_Escape);
      }
    });
    Trace();
    QObject::disconnect(connection);
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(echo->probes.size(), probesAtTheStop) << "probes after the stop";
    // The window's first TTLs went at once, and their answers were read before hop 1's line.
    int highest = 0;
    for (const auto& probe : echo->probes) highest = std::max(highest, int{probe.ttl});
    std::string kept;
    int last = 0;
    for (int ttl = 1; ttl <= highest; ++ttl) {
      const std::string line = "Hop #\t" + std::to_string(ttl) + "\t<10 ms\t10.0.0." +
                               std::to_string(ttl) + "\n";
      if (Display().find(line) == std::string::npos) break;
      kept += line;
      last = ttl;
    }
    EXPECT_GE(last, tracing::kTtlWindow);
    EXPECT_EQ(Display(), "Tracing Route to 192.0.2.9:\n\n" + kept + "\nTrace Route Stopped");
    ExpectEverythingReleased();
    EXPECT_TRUE(command1->isEnabled());
    EXPECT_FALSE(stop->isEnabled());
  }
}

TEST_F(TraceCommand, StopAndEscapeWhileIdleDoNothing) {
  ASSERT_TRUE(ShowActive(*form));
  QTest::keyClick(form.get(), Qt::Key_Escape);
  stop->click();
  EXPECT_TRUE(form->isVisible());
  echo->AnswerAsPath({}, kDestination);
  Trace();
  EXPECT_TRUE(Display().ends_with("Trace Route Complete"));
}

TEST_F(TraceCommand, ClosingMidRunStopsTheRunAndReleasesEverything) {
  form->show();
  std::size_t probesAtTheClose = 0;
  echo->responder = [&](const fakes::Probe& probe) {
    if (probe.ttl == 2) {
      QTimer::singleShot(0, [&] {
        probesAtTheClose = echo->probes.size();
        form->close();
      });
    }
    return EndlessRouters(probe);
  };
  Trace();

  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(echo->probes.size(), probesAtTheClose) << "probes after the close";
  EXPECT_TRUE(Display().ends_with("\nTrace Route Stopped"));
  ExpectEverythingReleased();
  form.reset();
  EXPECT_EQ(echo->openHandles(), 0);
}

// The window destroyed inside the run (by code, not by the user) takes its controls with it.
// The run must touch none of them, probe no more and still close what it opened.
TEST_F(TraceCommand, WindowDestroyedMidRunIsNotTouched) {
  form->show();
  std::size_t probesWhenDestroyed = 0;
  echo->responder = [&](const fakes::Probe& probe) {
    if (probe.ttl == 2) {
      QTimer::singleShot(0, [&] {
        form.reset();
        probesWhenDestroyed = echo->probes.size();
      });
    }
    return EndlessRouters(probe);
  };
  QPointer<QToolButton> button = command1;
  button->click();
  ASSERT_TRUE(RunUntil([&] { return button.isNull(); }));
  RunUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(echo->probes.size(), probesWhenDestroyed);
  EXPECT_EQ(echo->opened, 1);
  EXPECT_EQ(echo->closed, 1);
  EXPECT_EQ(sockets->startups, 1);
  EXPECT_EQ(sockets->cleanups, 1);
}

enum class EndBy { StopButton, EscapeKey, Closing, Destroying };

// A silent hop's wait lets the window live: a timer keeps firing on time through it. Stop,
// Escape, closing and destroying the window each end it, and the run, at once.
TEST_F(TraceCommand, WindowLivesThroughASilentWaitAndEndingItActsAtOnce) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  constexpr milliseconds kTick{20};
  const struct {
    const char* name;
    EndBy by;
  } cases[] = {{"Stop button", EndBy::StopButton},
               {"Escape", EndBy::EscapeKey},
               {"closing", EndBy::Closing},
               {"destroying", EndBy::Destroying}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild(Names());
    Find<QComboBox>("Combo1")->setEditText(kDestination);
    ASSERT_TRUE(ShowActive(*form));
    QPointer<QToolButton> trace = Find<QToolButton>("command1");
    QPointer<QToolButton> stopButton = Find<QToolButton>("StopTrace");
    QPointer<QComboBox> combo = Find<QComboBox>("Combo1");
    QPointer<QPlainTextEdit> display = Find<QPlainTextEdit>("text4");
    echo->probes.clear();
    echo->opened = echo->closed = 0;
    // Hop 1 answers; hop 2 stays silent, and is ended 500 ms into its wait: a run that waited
    // for its timeout would end 1.9 s later.
    Clock::time_point endedAt;
    echo->responder = [&](const fakes::Probe& probe) {
      if (probe.ttl == 1) return Step::From("10.0.0.1");
      if (probe.ttl != 2 || probe.attempt != 1) return Step::Silence();
      QTimer::singleShot(500, [&] {
        endedAt = Clock::now();
        switch (c.by) {
          case EndBy::StopButton: stopButton->click(); break;
          case EndBy::EscapeKey: QTest::keyClick(combo, Qt::Key_Escape); break;
          case EndBy::Closing: form->close(); break;
          case EndBy::Destroying: form.reset(); break;
        }
      });
      return Step::Silence();
    };
    milliseconds longestGap{0};
    auto last = Clock::now();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      longestGap = std::max(longestGap, std::chrono::duration_cast<milliseconds>(now - last));
      last = now;
    });
    tick.start(kTick);
    trace->click();
    ASSERT_TRUE(RunUntil([&] { return trace.isNull() || trace->isEnabled(); }));
    const auto tookToEnd = Clock::now() - endedAt;
    EXPECT_LT(tookToEnd, kAtOnce);
    EXPECT_LT(longestGap, kTick + kAtOnce) << "the window answered all along";
    const std::size_t probesAtTheEnd = echo->probes.size();
    RunUntil([] { return false; }, milliseconds(50));
    EXPECT_EQ(echo->probes.size(), probesAtTheEnd) << "probes after the end";
    EXPECT_EQ(echo->openHandles(), 0);
    if (c.by == EndBy::Destroying) {
      EXPECT_TRUE(trace.isNull());
      continue;
    }
    EXPECT_TRUE(
        display->toPlainText().endsWith("Hop #\t1\t<10 ms\t10.0.0.1\n\nTrace Route Stopped"))
        << display->toPlainText().toStdString();
  }
}

TEST_F(TraceCommand, LookupDuringATraceCompletesAndTheTraceGoesOn) {
  Find<QLineEdit>("DomainName")->setText("gw.example");
  echo->AnswerAsPath({"10.0.1.1"}, kDestination);
  const auto responder = echo->responder;
  echo->responder = [&](const fakes::Probe& probe) {
    if (probe.ttl == 1) {
      QTimer::singleShot(0, [&] { Find<QToolButton>("SearchIP")->click(); });
    }
    return responder(probe);
  };
  MessageBoxAnswerer answerer;
  Trace();
  ASSERT_TRUE(RunUntil([&] { return Find<QToolButton>("SearchIP")->isEnabled(); }));
  EXPECT_EQ(Find<QLineEdit>("IPSearch")->text(), "192.0.2.7");
  EXPECT_TRUE(answerer.Seen().empty());
  EXPECT_TRUE(Display().ends_with("Hop #\t2\t<10 ms\t192.0.2.9\n\nTrace Route Complete"));
}

TEST_F(TraceCommand, FailureMessagesComeAsBoxesAndTheButtonComesBack) {
  echo->failOpen = true;
  MessageBoxAnswerer answerer;
  Trace();
  ASSERT_EQ(answerer.Seen().size(), 1u);
  EXPECT_EQ(answerer.Seen()[0].text, "Unable to Open an Icmp File Handle");
  EXPECT_EQ(answerer.Seen()[0].title, "The Velmaron");
  EXPECT_TRUE(command1->isEnabled());
  EXPECT_EQ(sockets->cleanups, 1);
}

}  // namespace

}  // namespace window_tests
