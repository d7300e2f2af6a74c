// Traces a destination in the window as a user would, for bench/trace: types it into the
// destination box, clicks Trace Route, and runs the window's loop until the button is enabled
// again, RUNS times, each in a window of its own on the system's sockets and resolver (host
// names off). Prints for each run "run MICROSECONDS", the display's lines, then "end".
//   window_trace DESTINATION RUNS        (QT_QPA_PLATFORM=offscreen is enough)

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "platform/icmp/system_echo_service.h"
#include "platform/names/name_service.h"
#include "platform/system/socket_session.h"
#include "window/ipdns_lookup_form.h"

namespace {

// A run that has not ended by then is reported as such.
constexpr int kRunLimitMs = 120'000;

template <typename T>
T* Find(QWidget& form, const char* name) {
  return form.findChild<T*>(QString::fromLatin1(name));
}

// One trace in a new window; the display, or nothing when the run did not end in time.
bool TraceOnce(const QString& destination) {
  window::FormServices services{std::make_shared<platform::SystemSocketSession>(),
                                std::make_shared<platform::SystemEchoService>(),
                                platform::NameService::System(), "", {}};
  window::IPDnsLookUpForm form(std::move(services));
  form.show();
  // Reverse lookups would ask the machine's name server about the simulated addresses.
  Find<QCheckBox>(form, "Check1")->setChecked(false);
  Find<QComboBox>(form, "Combo1")->setEditText(destination);
  QPointer<QToolButton> trace = Find<QToolButton>(form, "command1");

  QElapsedTimer took;
  bool ended = false;
  QTimer watch;
  // The end of a run enables the button again; a look every millisecond is its resolution.
  watch.setTimerType(Qt::PreciseTimer);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (trace->isEnabled() || took.elapsed() > kRunLimitMs) {
      ended = trace->isEnabled();
      watch.stop();
      QApplication::exit();
    }
  });
  took.start();
  trace->click();
  watch.start(1);
  QApplication::exec();
  const auto us = took.nsecsElapsed() / 1000;
  std::cout << "run " << (ended ? us : -1) << "\n"
            << Find<QPlainTextEdit>(form, "text4")->toPlainText().toStdString() << "\nend\n";
  return ended;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::cerr << "usage: window_trace DESTINATION RUNS\n";
    return 2;
  }
  const QString destination = QString::fromLocal8Bit(argv[1]);
  const int runs = std::atoi(argv[2]);
  bool allEnded = true;
  for (int run = 0; run < runs; ++run) allEnded = TraceOnce(destination) && allEnded;
  return allEnded ? 0 : 1;
}
