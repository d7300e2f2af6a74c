/*
 * Supplies the fixture's helpers: a way to make a window active, a fake name service, an event
 * pump with a deadline, and a timer-driven message-box answerer. The fake forward and reverse
 * resolvers both capture the shared NameDelays gate. Held names block on that gate until the
 * fixture's destructor opens it. Slow names sleep kSlowLookup before answering. All other names
 * are answered from a small fixed table. RunUntil keeps Qt events flowing while a test waits, and
 * that is what lets the answerer's timer fire.
 */
#include "window/form_fixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>
#include <set>
#include <string>
#include <thread>

#include "platform/address/ip_address.h"

namespace window_tests {

namespace {

// Answerer poll period, so a box is pressed at most about this long after its `after_` has
// elapsed.
constexpr int kAnswerPollMs = 10;
constexpr std::string_view kTableName = "gw.example";
constexpr std::string_view kTableAddress = "192.0.2.7";
// Reverse lookups of these addresses block on the gate and then give no answer.
const std::set<std::string> kHeldAddresses = {"192.0.2.71", "192.0.2.72", "192.0.2.73",
                                              "192.0.2.74", "192.0.2.75", "192.0.2.76",
                                              "192.0.2.77"};

}  // namespace

bool FormFixture::ShowActive(QWidget& window) {
  window.show();
  window.activateWindow();
  // On Wayland the compositor alone gives a window the keyboard, and a headless one has no
  // keyboard to give. The tests send their keys in-process, which needs only Qt's own idea of
  // the active window.
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    if (!QTest::qWaitForWindowExposed(&window)) return false;
    QApplication::setActiveWindow(&window);
    return window.isActiveWindow();
  }
  return QTest::qWaitForWindowActive(&window);
}

platform::NameService FormFixture::Names(std::shared_ptr<NameDelays> gate) {
  return platform::NameService(
      [gate](const std::string& name, platform::AddressFamily family) {
        // Captures the gate by shared_ptr, so a resolver thread still blocked here keeps
        // NameDelays alive after the fixture is gone.
        if (name == "held.test") {
          gate->WaitForTheGate();
          return platform::AddressLookup::NoAnswer();
        }
        if (name == "slow.test" || name == "late-missing.test") {
          std::this_thread::sleep_for(kSlowLookup);
        }
        std::string_view text;
        if (name == kTableName) text = kTableAddress;
        if (name == "fast.test") text = "192.0.2.10";
        if (name == "slow.test") text = "192.0.2.50";
        const auto address = platform::ParseIpAddress(text);
        // A family mismatch gives NotFound: an IPv6 query for "fast.test" finds only its IPv4
        // table address.
        if (!address || address->family() != family) {
          return platform::AddressLookup::NotFound();
        }
        return platform::AddressLookup::Found(*address);
      },
      [gate](const platform::IpAddress& address) {
        const std::string text = platform::FormatIpAddress(address);
        if (kHeldAddresses.contains(text)) {
          gate->WaitForTheGate();
          return platform::NameLookup::NoAnswer();
        }
        if (text == "192.0.2.50" || text == "192.0.2.66") std::this_thread::sleep_for(kSlowLookup);
        if (text == "192.0.2.66") return platform::NameLookup::NotFound();
        if (text == "192.0.2.50") return platform::NameLookup::Found("slow-name");
        return platform::NameLookup::Found("name-of-" + text);
      });
}

bool FormFixture::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  // `done` is checked before the deadline, so a condition already true returns true without
  // processing events.
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    // Blocks for at most 10 ms when idle, so the deadline is rechecked even if no event arrives.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

MessageBoxAnswerer::MessageBoxAnswerer(std::chrono::milliseconds after) : after_(after) {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Ticks with no modal QMessageBox leave openSince_ alone.
    if (box == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    // openSince_ marks the first tick that saw this box, so onOpen runs once per box.
    if (!openSince_) {
      openSince_ = now;
      if (onOpen) onOpen();
    }
    // With after_ of 0 the box is pressed on its first tick; with 500 ms it is pressed about 50
    // ticks later.
    if (now - *openSince_ < after_) return;
    // Cleared before pressing OK, so the next box times itself from its own first tick.
    openSince_.reset();
    if (onAnswer) onAnswer();
    // Recorded before the click, while the box still holds its text.
    seen_.push_back(
        {box->text(), box->windowTitle(), box->icon(), box->textFormat(), box->informativeText()});
    box->button(QMessageBox::Ok)->click();
  });
  // The timer fires only while the event loop runs, e.g. inside RunUntil.
  timer_.start(kAnswerPollMs);
}

}  // namespace window_tests
