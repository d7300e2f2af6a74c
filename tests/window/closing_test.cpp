// Closing the window ends the application's event loop, also in the middle of a trace.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

#include "window/form_fixture.h"

namespace window_tests {

namespace {

// Far longer than any of these loops needs; reaching it means the loop did not end.
constexpr int kLoopDeadlineMs = 20000;

struct Closing : FormFixture {
  // Runs the application's event loop until it ends; false when the deadline ended it.
  bool ExecUntilQuit() {
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] {
      timedOut = true;
      QApplication::exit(1);
    });
    deadline.start(kLoopDeadlineMs);
    const int code = QApplication::exec();
    return !timedOut && code == 0;
  }
};

TEST_F(Closing, ClosingTheIdleWindowEndsTheLoop) {
  form->show();
  QTimer::singleShot(0, form.get(), [this] { form->close(); });
  EXPECT_TRUE(ExecUntilQuit());
  EXPECT_FALSE(form->isVisible());
}

TEST_F(Closing, ClosingMidRunEndsTheLoopOnceTheRunHasUnwound) {
  Find<QComboBox>("Combo1")->setEditText("192.0.2.9");
  echo->responder = [this](const fakes::Probe& probe) {
    if (probe.ttl == 2) QTimer::singleShot(0, form.get(), [this] { form->close(); });
    return fakes::Step::From("10.0.0." + std::to_string(probe.ttl));
  };
  // Another window is open too, as a message box of the run could be: it closes with the
  // main window.
  QMessageBox other;
  other.show();
  form->show();
  QTimer::singleShot(0, form.get(), [this] { Find<QToolButton>("command1")->click(); });

  EXPECT_TRUE(ExecUntilQuit());
  EXPECT_FALSE(other.isVisible());
  EXPECT_EQ(echo->probes.size(), 2u);
  EXPECT_EQ(echo->openHandles(), 0);
  EXPECT_EQ(sockets->cleanups, 1);
}

// A lookup on a silent name server is pending: closing ends the loop at once, and nothing of
// the lookup comes after.
TEST_F(Closing, ClosingWithALookupPendingEndsTheLoopAtOnce) {
  Find<QLineEdit>("DomainName")->setText("held.test");
  form->show();
  std::chrono::steady_clock::time_point closedAt;
  QTimer::singleShot(0, form.get(), [this] { Find<QToolButton>("SearchIP")->click(); });
  QTimer::singleShot(100, form.get(), [&] {
    closedAt = std::chrono::steady_clock::now();
    form->close();
  });
  EXPECT_TRUE(ExecUntilQuit());
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, kAtOnce) << "not held by the lookup";
  delays->OpenTheGate();
  RunUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(Find<QLineEdit>("IPSearch")->text().isEmpty()) << "no answer lands after closing";
}

}  // namespace

}  // namespace window_tests
