#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_services.h"
#include "window/ipdns_lookup_form.h"

namespace window_tests {

// Lookups that take a while, as on a slow name server, or that wait until let go, as on a
// silent one. Shared with the resolver threads, which may outlive a test.
struct NameDelays {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;

  // Waits until the gate opens (the fixture opens it as it ends).
  void WaitForTheGate() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [this] { return open; });
  }
  void OpenTheGate() {
    {
      const std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

// How long the slow names of the fixture take: twice what a test allows for "at once", so
// that a click or a Stop that waited for such a lookup fails even on a busy machine.
inline constexpr std::chrono::milliseconds kAtOnce{1000};
inline constexpr std::chrono::milliseconds kSlowLookup = 2 * kAtOnce;

// A form on fake sockets and a fake echo service. Dotted addresses resolve to themselves,
// "gw.example" to 192.0.2.7 and "fast.test" to 192.0.2.10, so a destination is given as a
// dotted address; every node's name is "name-of-" its address. "slow.test" resolves to
// 192.0.2.50 and 192.0.2.50 is named "slow-name" after kSlowLookup; "late-missing.test" and
// 192.0.2.66 are found to have nothing after kSlowLookup; "held.test", 192.0.2.77 and the routers
// 192.0.2.71 to 192.0.2.76 wait until the gate opens and then have no answer.
struct FormFixture : ::testing::Test {
  FormFixture() { Rebuild(Names()); }
  ~FormFixture() override { delays->OpenTheGate(); }

  // Shows `window` and makes it the active window, which key events need; false when it
  // did not become active.
  static bool ShowActive(QWidget& window);

  // Runs the application's events until `done` says so; false when `limit` passed first.
  static bool RunUntil(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

  // A new form on `names` in place of the one there is.
  void Rebuild(platform::NameService names) {
    form.reset();
    window::FormServices services{sockets, echo, std::move(names), /*applicationFolder=*/"",
                                  /*onStartupStep=*/{}};
    form = std::make_unique<window::IPDnsLookUpForm>(std::move(services));
  }

  platform::NameService Names() const { return Names(delays); }
  static platform::NameService Names(std::shared_ptr<NameDelays> gate);

  template <typename T>
  T* Find(const char* name) const {
    T* control = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  std::shared_ptr<fakes::FakeSocketSession> sockets = std::make_shared<fakes::FakeSocketSession>();
  std::shared_ptr<fakes::FakeEchoService> echo = std::make_shared<fakes::FakeEchoService>();
  std::shared_ptr<NameDelays> delays = std::make_shared<NameDelays>();
  std::unique_ptr<window::IPDnsLookUpForm> form;
};

// A message box as the user saw it.
struct SeenMessage {
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat format = Qt::AutoText;
  QString informativeText;
};

// Answers every modal message box that opens while it lives: records it and presses OK.
class MessageBoxAnswerer {
 public:
  // `after`: how long each box stays open before OK is pressed.
  explicit MessageBoxAnswerer(std::chrono::milliseconds after = std::chrono::milliseconds(0));
  [[nodiscard]] const std::vector<SeenMessage>& Seen() const { return seen_; }
  // Called as a box is first seen open, and right before its OK is pressed.
  std::function<void()> onOpen;
  std::function<void()> onAnswer;

 private:
  QTimer timer_;
  std::chrono::milliseconds after_;
  std::optional<std::chrono::steady_clock::time_point> openSince_;
  std::vector<SeenMessage> seen_;
};

}  // namespace window_tests
