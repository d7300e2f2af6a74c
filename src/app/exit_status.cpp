#include "app/exit_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/checked_output.h"

namespace app {

int TraceExitStatus(tracing::StopReason reason) {
  if (reason == tracing::StopReason::Complete) return kExitComplete;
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
  return std::max(status, kExitWriteError);
}

}  // namespace app
