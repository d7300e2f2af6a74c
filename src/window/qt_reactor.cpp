#include "window/qt_reactor.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

namespace window {

namespace {

using toolkit::Clock;

// A notifier or timer registered for one callback. The callback is held apart from the Qt
// object and called through a shared copy, so that dropping the handle from inside it is safe;
// the Qt object goes with deleteLater, never inside its own signal.
class QtRegistration final : public toolkit::Pending {
 public:
  QtRegistration(QObject* object, std::function<void()> call)
      : object_(object), call_(std::make_shared<std::function<void()>>(std::move(call))) {}
  ~QtRegistration() override {
    if (!object_) return;
    object_->disconnect();
    if (auto* notifier = qobject_cast<QSocketNotifier*>(object_)) notifier->setEnabled(false);
    if (auto* timer = qobject_cast<QTimer*>(object_)) timer->stop();
    object_->deleteLater();
  }

  // Calls the callback; the registration may be gone when this returns.
  void Fire() {
    const auto call = call_;
    (*call)();
  }

 private:
  QPointer<QObject> object_;
  std::shared_ptr<std::function<void()>> call_;
};

std::chrono::milliseconds Remaining(Clock::time_point deadline) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds(0));
}

}  // namespace

QtReactor::QtReactor() = default;

QtReactor::~QtReactor() = default;

Clock::time_point QtReactor::Now() const { return Clock::now(); }

toolkit::Handle QtReactor::WatchReadable(int fd, std::function<void()> ready) {
  auto* notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, &owner_);
  auto registration = std::make_unique<QtRegistration>(notifier, std::move(ready));
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [raw = registration.get()] { raw->Fire(); });
  return registration;
}

toolkit::Handle QtReactor::StartTimer(Clock::time_point deadline, std::function<void()> due) {
  auto* timer = new QTimer(&owner_);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  auto registration = std::make_unique<QtRegistration>(timer, std::move(due));
  // A timer may fire a little early by the steady clock: it is set again for what is left.
  QObject::connect(timer, &QTimer::timeout, timer, [raw = registration.get(), timer, deadline] {
    if (Clock::now() < deadline) {
      timer->start(Remaining(deadline));
      return;
    }
    raw->Fire();
  });
  timer->start(Remaining(deadline));
  return registration;
}

toolkit::Handle QtReactor::Post(std::function<void()> next) {
  // A zero timer runs once the events waiting now have been handled.
  return StartTimer(Clock::now(), std::move(next));
}

}  // namespace window
