// ipdns: the trace and the lookups of the window, without a window, for scripts and tests.

#include <string_view>
#include <variant>
#include <vector>

#include "app/exit_status.h"
#include "app/ipdns_args.h"
#include "app/lookup_command.h"
#include "app/owner_command.h"
#include "app/trace_command.h"
#include "platform/system/raw_capability.h"
#include "platform/system/standard_descriptors.h"

namespace {

// Runs the command line `args` (without the program's name) and returns the exit status.
int Run(std::vector<std::string_view> args) {
  const app::CommandLine line = app::ReadCommandLine(std::move(args));
  if (const int* status = std::get_if<int>(&line)) return *status;
  if (const auto* trace = std::get_if<app::TraceArgs>(&line)) return app::Trace(*trace);
  // Nothing else opens an ICMP socket.
  if (auto error = platform::DropRawCapability()) return app::StartFailure(*error);
  if (const auto* owner = std::get_if<app::OwnerArgs>(&line)) return app::Owner(*owner);
  return app::Lookup(std::get<app::LookupArgs>(line));
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor, so that none takes the number of a closed standard one.
  if (auto error = platform::FillClosedStandardDescriptors()) return app::StartFailure(*error);
  // Nothing but CAP_NET_RAW held from here on, also when started by root, and nothing in
  // effect: a trace raises CAP_NET_RAW for the one socket() call of the raw fallback.
  if (auto error = platform::NarrowToRawCapability()) return app::StartFailure(*error);
  return app::FinishOutput(Run({argv + 1, argv + argc}));
}
