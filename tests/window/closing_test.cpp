// Closing the window ends the application's event loop, also in the middle of a trace.

#include <xcb/xcb.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QWindow>
#include <cstring>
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

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
  std::free(reply);
  return atom;
}

// Asks `window` to close as the window manager does when its close button is pressed: on X,
// with a WM_DELETE_WINDOW message; elsewhere, through its platform window.
void CloseAsTheWindowManagerDoes(QWidget& window) {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    window.windowHandle()->close();
    return;
  }
  xcb_client_message_event_t request{};
  request.response_type = XCB_CLIENT_MESSAGE;
  request.format = 32;
  request.window = static_cast<xcb_window_t>(window.winId());
  request.type = InternAtom(x11->connection(), "WM_PROTOCOLS");
  request.data.data32[0] = InternAtom(x11->connection(), "WM_DELETE_WINDOW");
  request.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x11->connection(), 0, request.window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&request));
  xcb_flush(x11->connection());
}

TEST_F(Closing, ClosingTheIdleWindowEndsTheLoop) {
  form->show();
  QTimer::singleShot(0, form.get(), [this] { form->close(); });
  EXPECT_TRUE(ExecUntilQuit());
  EXPECT_FALSE(form->isVisible());
}

TEST_F(Closing, ClosingMidRunEndsTheLoopOnceTheRunHasUnwound) {
  Find<QComboBox>("Combo1")->setEditText("192.0.2.9");
  std::size_t probesAtTheClose = 0;
  echo->responder = [&](const fakes::Probe& probe) {
    if (probe.ttl == 2) {
      QTimer::singleShot(0, form.get(), [&] {
        probesAtTheClose = echo->probes.size();
        form->close();
      });
    }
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
  EXPECT_EQ(echo->probes.size(), probesAtTheClose) << "probes after the close";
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

// Message boxes of a lookup and of a trace are open, and the window's close button is pressed:
// the boxes close with the window and the application ends, as closing does at any other time.
TEST_F(Closing, ClosingWithMessageBoxesOpenClosesThemAndEndsTheLoop) {
  Find<QLineEdit>("DomainName")->setText("");
  Find<QComboBox>("Combo1")->setEditText("nowhere.invalid");
  form->show();
  QTimer::singleShot(0, form.get(), [this] {
    Find<QToolButton>("SearchIP")->click();
    Find<QToolButton>("command1")->click();
  });
  const auto openBoxes = [this] {
    int open = 0;
    for (const QMessageBox* box : form->findChildren<QMessageBox*>()) open += box->isVisible();
    return open;
  };
  int seenOpen = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (openBoxes() < 2) return;
    seenOpen = openBoxes();
    poll.stop();
    CloseAsTheWindowManagerDoes(*form);
  });
  poll.start(10);

  EXPECT_TRUE(ExecUntilQuit());
  EXPECT_EQ(seenOpen, 2);
  EXPECT_EQ(openBoxes(), 0);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(echo->openHandles(), 0);
  EXPECT_EQ(sockets->cleanups, 1);
}

}  // namespace

}  // namespace window_tests
