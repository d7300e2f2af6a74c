/*
 * Turns SIGINT and SIGTERM into a shared atomic flag plus a byte written to a pipe whose read end
 * callers poll.
 */
#include "platform/system/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> stopRequested{false};
int wakeRead = -1;
int wakeWrite = -1;

extern "C" void OnStopSignal(int) {
  stopRequested.store(true);
  // Async-signal-safe; a full pipe is readable already.
  const char byte = 1;
  (void)!::write(wakeWrite, &byte, 1);
}

}  // namespace

const StopSignals& StopSignals::Install() {
  static const StopSignals installed = [] {
    int ends[2];
    // Non-blocking so that the handler's write never blocks; if pipe2 fails, both ends stay -1 and
    // descriptor() reports that.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead = ends[0];
      wakeWrite = ends[1];
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // sa_flags stays zero, so without SA_RESTART an interrupted call returns EINTR.
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return StopSignals();
  }();
  return installed;
}

const std::atomic<bool>& StopSignals::requested() const { return stopRequested; }

int StopSignals::descriptor() const { return wakeRead; }

}  // namespace platform
