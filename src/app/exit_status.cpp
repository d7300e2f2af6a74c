/*
 * Turns how a run ended into the process's exit status, and puts its remarks on standard error,
 * each prefixed "ipdns: ". FinishOutput closes standard output through CloseOut, so nothing can be
 * written to it afterwards.
 */
#include "app/exit_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/checked_output.h"

namespace app {

int TraceExitStatus(tracing::StopReason reason) {
  if (reason == tracing::StopReason::Complete) return kExitComplete;
  // A trace that stopped before probing is a failure (2); one that probed but did not complete is
  // incomplete (1).
  return tracing::FailedBeforeProbing(reason) ? kExitFailure : kExitIncomplete;
}

void PrintMessages(toolkit::MemoryToolkit& ui) {
  // The box's title names the window it would belong to; here the command speaks, as in its
  // other errors.
  ui.onMessage = [](const toolkit::Message& message) {
    std::fprintf(stderr, "ipdns: %s\n", message.text.c_str());
    std::fflush(stderr);
  };
}

void TellHostDrops(std::uint32_t dropped) {
  if (dropped == 0) return;
  std::fprintf(stderr,
               "ipdns: this host dropped %u answer%s: the socket's receive queue was full "
               "(requests they answered read as timed out)\n",
               dropped, dropped == 1 ? "" : "s");
}

void TellShortQueue(const platform::ReceiveQueue& queue) {
  // Linux grants up to net.core.rmem_max; a little less than asked still holds a burst.
  if (queue.granted <= 0 || queue.granted * 2 >= queue.asked) return;
  std::fprintf(stderr,
               "ipdns: the receive queue holds %d bytes of the %d asked for, so answers that "
               "come together may be dropped; to raise the limit: sysctl -w "
               "net.core.rmem_max=%d\n",
               queue.granted, queue.asked, queue.asked);
  std::fflush(stderr);
}

int StartFailure(const platform::SysError& error) {
  std::fprintf(stderr, "ipdns: %s\n", error.Describe().c_str());
  return kExitFailure;
}

int Usage(const std::string& problem, std::string_view command) {
  const std::string help = command.empty() ? "--help" : std::string(command) + " --help";
  std::fprintf(stderr, "ipdns: %s\nTry 'ipdns %s'.\n", problem.c_str(), help.c_str());
  return kExitFailure;
}

int FinishOutput(int status) {
  const int error = CloseOut(stdout);
  if (error == 0) return status;
  std::fprintf(stderr, "ipdns: write error: %s\n", std::strerror(error));
  // std::max keeps a failure's 2 above the write error's 1, and turns a complete run's 0 into 1.
  return std::max(status, kExitWriteError);
}

}  // namespace app
