// Times the window's answer to a click while watch windows run, for bench/watch_click: the
// address of a dotted address ("Search for IP Address"), which needs no name server, so that
// what is timed is the window's own loop. Each click is posted to the button as a click would
// come from the display, behind whatever the loop already holds, and timed until the answer
// box has been painted with the answer; between clicks a random pause, so that they land at
// every moment of the watches' rounds. First with no watch, then with WATCHES watches of
// DESTINATION opened by the window's own "Watch Route…" at the least interval, all in one
// window on the system's sockets, echo service and resolver.
//   watch_click DESTINATION ADDRESS CLICKS WATCHES     (QT_QPA_PLATFORM=offscreen is enough)
// Prints for each phase "phase WATCHES", one "click MICROSECONDS" a click (-1: no answer in
// time), the watches' rounds during the phase as "rounds N", the process's CPU over the phase
// as "cpu MILLISECONDS WALL_MILLISECONDS", then "end".

#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "platform/icmp/system_echo_service.h"
#include "platform/names/name_service.h"
#include "platform/system/socket_session.h"
#include "window/ipdns_lookup_form.h"

namespace {

// A click not answered by then is reported as such.
constexpr int kClickLimitMs = 5'000;
// The pause between clicks: longer than a round of the watches at their least interval, so the
// clicks fall at every point of a round.
constexpr int kLeastPauseMs = 20;
constexpr int kMostPauseMs = 250;
// The watches' interval, the least the window allows, and how many rounds each has done before
// the clicks start, so that their tables and charts are full and the path's far hops answer.
constexpr double kWatchIntervalS = 0.2;
constexpr int kWarmRounds = 10;
constexpr int kWarmLimitMs = 60'000;

template <typename T>
T* Find(QObject& parent, const char* name) {
  return parent.findChild<T*>(QString::fromLatin1(name));
}

void Pump(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

double CpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The round a watch window's status line tells ("round 214, since …").
int RoundsTold(QWidget& watch) {
  static const QRegularExpression round(QStringLiteral("round (\\d+)"));
  const auto found = round.match(Find<QLabel>(watch, "watchStatus")->text());
  return found.hasMatch() ? found.captured(1).toInt() : 0;
}

// Ends the answer's wait at the first paint of the answer box that shows the answer, with the
// button enabled again: the moment the user sees it.
class AnswerShown final : public QObject {
 public:
  AnswerShown(QLineEdit& box, QToolButton& button, QString answer)
      : box_(box), button_(button), answer_(std::move(answer)) {
    box_.installEventFilter(this);
  }

  void Arm(QEventLoop& loop) {
    loop_ = &loop;
    seen_ = false;
  }
  [[nodiscard]] bool seen() const { return seen_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (loop_ && event->type() == QEvent::Paint && box_.text() == answer_ && button_.isEnabled()) {
      // The paint goes on; the wait ends once it is done.
      seen_ = true;
      QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
      loop_ = nullptr;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QLineEdit& box_;
  QToolButton& button_;
  QString answer_;
  QEventLoop* loop_ = nullptr;
  bool seen_ = false;
};

// One click, from its posting to the paint of its answer, in µs; -1 when none came in time.
qint64 ClickOnce(QLineEdit& answerBox, QToolButton& search, AnswerShown& shown) {
  answerBox.clear();
  Pump(kLeastPauseMs);
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  shown.Arm(loop);
  QElapsedTimer took;
  took.start();
  QMetaObject::invokeMethod(&search, &QToolButton::click, Qt::QueuedConnection);
  limit.start(kClickLimitMs);
  loop.exec();
  const qint64 us = took.nsecsElapsed() / 1000;
  return shown.seen() ? us : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 5) {
    std::cerr << "usage: watch_click DESTINATION ADDRESS CLICKS WATCHES\n";
    return 2;
  }
  const QString destination = QString::fromLocal8Bit(argv[1]);
  const QString address = QString::fromLocal8Bit(argv[2]);
  const int clicks = std::atoi(argv[3]);
  const int watchCount = std::atoi(argv[4]);

  window::FormServices services{std::make_shared<platform::SystemSocketSession>(),
                                std::make_shared<platform::SystemEchoService>(),
                                platform::NameService::System(), "", {}};
  window::IPDnsLookUpForm form(std::move(services));
  form.show();
  Find<QCheckBox>(form, "Check1")->setChecked(false);
  Find<QComboBox>(form, "Combo1")->setEditText(destination);
  Find<QLineEdit>(form, "DomainName")->setText(address);
  auto& answerBox = *Find<QLineEdit>(form, "IPSearch");
  auto& search = *Find<QToolButton>(form, "SearchIP");
  AnswerShown shown(answerBox, search, address);

  bool allAnswered = true;
  std::vector<QWidget*> watches;
  std::vector<int> phases{0};
  if (watchCount > 0) phases.push_back(watchCount);
  for (const int phase : phases) {
    while (static_cast<int>(watches.size()) < phase) {
      Find<QAction>(form, "watchRoute")->trigger();
      const auto opened = form.findChildren<QWidget*>(QStringLiteral("watchWindow"));
      if (static_cast<int>(opened.size()) != static_cast<int>(watches.size()) + 1) {
        std::cerr << "watch_click: the watch window did not open\n";
        return 1;
      }
      watches = std::vector<QWidget*>(opened.begin(), opened.end());
      Find<QDoubleSpinBox>(*watches.back(), "interval")->setValue(kWatchIntervalS);
    }
    QElapsedTimer warm;
    warm.start();
    for (QWidget* watch : watches) {
      while (RoundsTold(*watch) < kWarmRounds && warm.elapsed() < kWarmLimitMs) Pump(50);
    }
    std::vector<int> roundsBefore;
    for (QWidget* watch : watches) roundsBefore.push_back(RoundsTold(*watch));

    std::cout << "phase " << phase << "\n";
    const double cpuBefore = CpuMs();
    QElapsedTimer wall;
    wall.start();
    for (int click = 0; click < clicks; ++click) {
      const qint64 us = ClickOnce(answerBox, search, shown);
      if (us < 0) {
        allAnswered = false;
        std::cerr << "watch_click: no answer in time; the box shows \""
                  << answerBox.text().toStdString() << "\"\n";
      }
      std::cout << "click " << us << "\n";
      Pump(static_cast<int>(QRandomGenerator::global()->bounded(kLeastPauseMs, kMostPauseMs)));
    }
    const double cpu = CpuMs() - cpuBefore;
    const qint64 wallMs = wall.elapsed();
    for (std::size_t i = 0; i < watches.size(); ++i) {
      std::cout << "rounds " << RoundsTold(*watches[i]) - roundsBefore[i] << "\n";
    }
    std::cout << "cpu " << cpu << " " << wallMs << "\nend\n" << std::flush;
  }
  return allAnswered ? 0 : 1;
}
