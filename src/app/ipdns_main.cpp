// ipdns: the trace and the lookups of the window, without a window, for scripts and tests.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/checked_output.h"
#include "app/display_stream.h"
#include "app/ipdns_help.h"
#include "lookup/lookup_panels.h"
#include "platform/system/executable_folder.h"
#include "platform/icmp/icmp_unavailable.h"
#include "platform/names/name_service.h"
#include "platform/system/raw_capability.h"
#include "platform/system/socket_session.h"
#include "platform/system/standard_descriptors.h"
#include "platform/system/stop_signals.h"
#include "platform/icmp/system_echo_service.h"
#include "tracing/trace_limits.h"
#include "tracing/trace_rt.h"
#include "toolkit/memory_toolkit.h"
#include "toolkit/poll_reactor.h"

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitFailure = 2;
// The run's output was lost, in full or in part.
constexpr int kExitWriteError = 1;

// Message boxes go to standard error, each closed at once: there is no one to press OK.
void PrintMessages(toolkit::MemoryToolkit& ui) {
  ui.onMessage = [](const toolkit::Message& message) {
    std::fprintf(stderr, "%s: %s\n", message.title.c_str(), message.text.c_str());
    std::fflush(stderr);
  };
}

// A step of the start that failed, such as a capability step: the process does not go on
// with privileges it meant to shed.
int StartFailure(const platform::SysError& error) {
  std::fprintf(stderr, "ipdns: %s\n", error.Describe().c_str());
  return kExitFailure;
}

// A usage error: the problem in one line, then where the right usage is, the help of
// `command` when the problem lies in its arguments.
int Usage(const std::string& problem, std::string_view command = {}) {
  const std::string help = command.empty() ? "--help" : std::string(command) + " --help";
  std::fprintf(stderr, "ipdns: %s\nTry 'ipdns %s'.\n", problem.c_str(), help.c_str());
  return kExitFailure;
}

int Help(const std::string& text) {
  app::WriteOut(stdout, text);
  return kExitComplete;
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// An argument that names an option rather than an operand. A lone "-" is an operand.
bool IsOption(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// The arguments of one command: its options as given, and its operands.
struct Parsed {
  bool help = false;
  bool resolve = false;
  std::optional<int> payload;
  std::optional<int> maxHops;
  std::optional<int> window;
  std::optional<platform::AddressFamily> family;
  std::vector<std::string> operands;
};

// An option of trace that takes a whole number in a range.
struct NumberOption {
  std::string_view name;
  int least;
  int most;
  std::optional<int> Parsed::*value;
};

constexpr NumberOption kNumberOptions[] = {
    {"--payload", tracing::kMinPayloadSize, tracing::kMaxPayloadSize, &Parsed::payload},
    {"--max-hops", 1, tracing::kMaxHops, &Parsed::maxHops},
    {"--window", 1, tracing::kMaxHops, &Parsed::window},
};

// The value of `option` given as `text`, when it is a whole number in its range.
std::optional<int> ParseNumber(const NumberOption& option, std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < option.least || value > option.most) return std::nullopt;
  return value;
}

std::string NumberProblem(const NumberOption& option, std::string_view text) {
  return std::string(option.name) + " takes a whole number from " +
         std::to_string(option.least) + " to " + std::to_string(option.most) + ", not \"" +
         std::string(text) + "\"";
}

// The number option that `arg` names, alone or as "--name=value".
const NumberOption* NumberOptionOf(std::string_view arg) {
  for (const auto& option : kNumberOptions) {
    if (arg == option.name || (arg.starts_with(option.name) && arg.size() > option.name.size() &&
                               arg[option.name.size()] == '=')) {
      return &option;
    }
  }
  return nullptr;
}

enum class Options { None, Trace };

// Reads `args` (the arguments after the command's name); on a problem, says what it is.
std::optional<Parsed> Parse(const std::vector<std::string_view>& args, Options accepted,
                            std::string& problem) {
  Parsed parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || !IsOption(arg)) {
      parsed.operands.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (IsHelp(arg)) {
      parsed.help = true;
    } else if (accepted == Options::Trace && (arg == "--resolve" || arg == "-r")) {
      parsed.resolve = true;
    } else if (accepted == Options::Trace && (arg == "-4" || arg == "-6")) {
      const auto family =
          arg == "-4" ? platform::AddressFamily::Ipv4 : platform::AddressFamily::Ipv6;
      if (parsed.family && *parsed.family != family) {
        problem = "trace takes -4 or -6, not both";
        return std::nullopt;
      }
      parsed.family = family;
    } else if (const NumberOption* option = accepted == Options::Trace ? NumberOptionOf(arg)
                                                                        : nullptr) {
      std::string_view value;
      if (arg != option->name) {
        value = arg.substr(option->name.size() + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        problem = std::string(option->name) + " needs a number";
        return std::nullopt;
      }
      parsed.*option->value = ParseNumber(*option, value);
      if (!(parsed.*option->value)) {
        problem = NumberProblem(*option, value);
        return std::nullopt;
      }
    } else {
      problem = "unknown option " + std::string(arg);
      return std::nullopt;
    }
  }
  return parsed;
}

struct TraceArgs {
  std::string host;
  bool resolve = false;
  std::optional<int> payload;
  std::optional<platform::AddressFamily> family;
  int maxHops = tracing::kMaxHops;
  int window = tracing::kTtlWindow;
};

int Trace(const TraceArgs& args) {
  toolkit::PollReactor loop;
  toolkit::MemoryToolkit ui(loop);
  app::DisplayStream display(stdout);
  display.Attach(ui);
  PrintMessages(ui);
  ui.SetText(toolkit::Control::Combo1, args.host);
  ui.SetResolveChecked(args.resolve);
  if (args.payload) ui.SetText(toolkit::Control::Text3, std::to_string(*args.payload));

  platform::SystemSocketSession sockets;
  // One trace, one ICMP socket: CAP_NET_RAW has no use once it is open, or once it failed.
  platform::SystemEchoService echo(platform::IcmpSocketChoice::PingThenRaw,
                                   platform::RawCapabilityAfterOpen::Drop);
  echo.onUnavailable = [](const platform::SysError& error) {
    std::fprintf(stderr, "ipdns: %s",
                 platform::IcmpUnavailableHint(error, platform::ExecutablePath()).c_str());
    std::fflush(stderr);
  };
  tracing::TraceServices services{sockets, echo, platform::NameService::System(), args.family};
  services.maxHops = args.maxHops;
  services.window = args.window;
  std::optional<tracing::TraceOutcome> outcome;
  tracing::TraceRT run(ui, loop, std::move(services),
                       [&outcome](tracing::TraceOutcome ended) { outcome = ended; });
  // A signal ends the run at once, also in the middle of a wait for a name or an answer.
  const auto& stop = platform::StopSignals::Install();
  toolkit::Handle stopWatch;
  if (stop.descriptor() >= 0) {
    stopWatch = loop.WatchReadable(stop.descriptor(), [&run] { run.Stop(); });
  }
  // Output that cannot be written ends the run, as a stop would.
  toolkit::Handle writeFailed;
  display.onFailure = [&] {
    if (!writeFailed) writeFailed = loop.Post([&run] { run.Stop(); });
  };
  run.Start();
  loop.Run([&] {
    if (stop.requested().load()) run.Stop();
    return outcome.has_value();
  });
  if (!outcome) outcome = tracing::TraceOutcome::Stopped;
  display.Finish();

  if (*outcome == tracing::TraceOutcome::NotSent && echo.LastError()) {
    const platform::SysError error = *echo.LastError();
    std::fprintf(stderr, "ipdns: request not sent: %s (errno %d)\n", error.Describe().c_str(),
                 error.error);
  }
  switch (*outcome) {
    case tracing::TraceOutcome::Complete: return kExitComplete;
    case tracing::TraceOutcome::Failed: return kExitFailure;
    default: return kExitIncomplete;
  }
}

// A lookup panel without the window: `input` into its input box, a click on its Search button,
// the answer box on standard output.
int Lookup(toolkit::Control input, std::string_view text, void (lookup::LookupPanels::*click)(),
           toolkit::Control answer) {
  toolkit::PollReactor loop;
  toolkit::MemoryToolkit ui(loop);
  PrintMessages(ui);
  ui.SetText(input, text);
  lookup::LookupPanels panels(ui, loop, platform::NameService::System());
  (panels.*click)();
  loop.Run([&panels] { return !panels.AnyBusy(); });
  const std::string result = ui.Text(answer);
  if (!ui.Messages().empty() || result.empty()) return kExitFailure;
  app::WriteOut(stdout, result + "\n");
  return kExitComplete;
}

// The command that `word` names, if it names one.
std::optional<app::IpdnsCommand> CommandNamed(std::string_view word) {
  if (word == "trace") return app::IpdnsCommand::Trace;
  if (word == "name") return app::IpdnsCommand::Name;
  if (word == "address") return app::IpdnsCommand::Address;
  return std::nullopt;
}

// Runs the command line `args` (without the program's name) and returns the exit status.
int Run(const std::vector<std::string_view>& args) {
  if (args.empty()) return Usage("no command given");
  if (IsHelp(args[0]) || args[0] == "help") return Help(app::GeneralHelp());
  const std::string_view word = args[0];
  const auto command = CommandNamed(word);
  if (!command) {
    return Usage(IsOption(word) ? "unknown option " + std::string(word)
                                : "unknown command " + std::string(word));
  }
  const bool trace = *command == app::IpdnsCommand::Trace;

  std::string problem;
  const auto parsed =
      Parse({args.begin() + 1, args.end()}, trace ? Options::Trace : Options::None, problem);
  if (!parsed) return Usage(problem, word);
  if (parsed->help) return Help(app::CommandHelp(*command));
  if (parsed->operands.size() != 1) {
    if (trace) {
      return Usage(parsed->operands.empty() ? "trace needs a HOST" : "trace takes one HOST", word);
    }
    return Usage(*command == app::IpdnsCommand::Name ? "name takes one ADDRESS"
                                                     : "address takes one NAME",
                 word);
  }
  const std::string& input = parsed->operands.front();
  if (trace) {
    return Trace({input, parsed->resolve, parsed->payload, parsed->family,
                  parsed->maxHops.value_or(tracing::kMaxHops),
                  parsed->window.value_or(tracing::kTtlWindow)});
  }
  // Nothing else opens an ICMP socket.
  if (auto error = platform::DropRawCapability()) return StartFailure(*error);
  if (*command == app::IpdnsCommand::Name) {
    return Lookup(toolkit::Control::IPAddress, input, &lookup::LookupPanels::SearchDomainClick,
                  toolkit::Control::DomainNameSearch);
  }
  return Lookup(toolkit::Control::DomainName, input, &lookup::LookupPanels::SearchIPClick,
                toolkit::Control::IPSearch);
}

// The last step of every run, as for any program whose output may go to a full disk or a
// closed descriptor: standard output flushed and closed, and a write to it that failed, now
// or earlier, reported. A run whose output was lost did not succeed; a failure already
// reported keeps its own status.
int FinishOutput(int status) {
  const int error = app::CloseOut(stdout);
  if (error == 0) return status;
  std::fprintf(stderr, "ipdns: write error: %s\n", std::strerror(error));
  return std::max(status, kExitWriteError);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor, so that none takes the number of a closed standard one.
  if (auto error = platform::FillClosedStandardDescriptors()) return StartFailure(*error);
  // Nothing but CAP_NET_RAW held from here on, also when started by root, and nothing in
  // effect: a trace raises CAP_NET_RAW for the one socket() call of the raw fallback.
  if (auto error = platform::NarrowToRawCapability()) return StartFailure(*error);
  return FinishOutput(Run({argv + 1, argv + argc}));
}
