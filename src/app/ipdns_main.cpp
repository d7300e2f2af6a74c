// ipdns: the trace and the lookups of the window, without a window, for scripts and tests.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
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
#include "app/lookup_document.h"
#include "app/progress_line.h"
#include "app/rounds_session.h"
#include "app/rounds_table.h"
#include "app/trace_event_stream.h"
#include "lookup/lookup_panels.h"
#include "platform/address/ip_address.h"
#include "platform/system/executable_folder.h"
#include "platform/icmp/icmp_unavailable.h"
#include "platform/names/name_service.h"
#include "platform/system/raw_capability.h"
#include "platform/system/socket_session.h"
#include "platform/system/standard_descriptors.h"
#include "platform/system/stop_signals.h"
#include "platform/icmp/system_echo_service.h"
#include "tracing/trace_json.h"
#include "tracing/trace_limits.h"
#include "tracing/trace_report.h"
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

// The name the JSON documents give as their tool.
constexpr std::string_view kToolName = "ipdns";

// What a command writes on standard output.
enum class Output {
  Display,     // the window's text: the trace display, or the lookup's answer
  Document,    // --json: one JSON document once the command is over
  EventLines,  // --json-lines: one JSON object per line as the trace goes
};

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
  Output output = Output::Display;
  bool resolve = false;
  std::optional<int> payload;
  std::optional<int> maxHops;
  std::optional<int> window;
  std::optional<int> rounds;
  std::optional<double> interval;
  std::optional<platform::AddressFamily> family;
  std::vector<std::string> operands;
};

// Rounds after the trace: as many as anyone would wait for, a second apart unless asked.
constexpr int kMaxRounds = 1000000;
constexpr double kDefaultInterval = 1.0;
constexpr double kMaxInterval = 3600.0;
// Below this, only root may probe a path: a user may not flood the routers on it.
constexpr double kLeastUserInterval = 0.2;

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
    {"--rounds", 1, kMaxRounds, &Parsed::rounds},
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

// The least interval between rounds that this user may ask for.
double LeastInterval() { return geteuid() == 0 ? 0.0 : kLeastUserInterval; }

// The seconds of --interval given as `text`; on a problem, says what it is.
std::optional<double> ParseInterval(std::string_view text, std::string& problem) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  const double least = LeastInterval();
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(seconds) || seconds <= 0 || seconds < least || seconds > kMaxInterval) {
    char range[96];
    std::snprintf(range, sizeof range, "%s%g to %g", least > 0 ? "" : "more than ",
                  least, kMaxInterval);
    problem = "--interval takes seconds from " + std::string(range) + ", not \"" +
              std::string(text) + "\"";
    if (least > 0) problem += " (only root may probe more often)";
    return std::nullopt;
  }
  return seconds;
}

// The value of an option that takes one, given as "--name=value" or as the next argument.
std::optional<std::string_view> OptionValue(std::string_view name,
                                            const std::vector<std::string_view>& args,
                                            std::size_t& i) {
  const std::string_view arg = args[i];
  if (arg != name) return arg.substr(name.size() + 1);
  if (i + 1 < args.size()) return args[++i];
  return std::nullopt;
}

enum class Options { Lookup, Trace };

// Takes `arg` when it names a JSON form that `accepted` has; on a problem, says what it is.
bool ParseOutput(std::string_view arg, Options accepted, Parsed& parsed, std::string& problem) {
  const Output output = arg == "--json-lines" ? Output::EventLines : Output::Document;
  if (output == Output::EventLines && accepted != Options::Trace) {
    problem = "--json-lines is an option of trace only; use --json";
    return false;
  }
  if (parsed.output != Output::Display && parsed.output != output) {
    problem = "--json and --json-lines exclude each other";
    return false;
  }
  parsed.output = output;
  return true;
}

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
    } else if (arg == "--json" || arg == "--json-lines") {
      if (!ParseOutput(arg, accepted, parsed, problem)) return std::nullopt;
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
    } else if (accepted == Options::Trace &&
               (arg == "--interval" || arg.starts_with("--interval="))) {
      const auto value = OptionValue("--interval", args, i);
      if (!value) {
        problem = "--interval needs a number of seconds";
        return std::nullopt;
      }
      parsed.interval = ParseInterval(*value, problem);
      if (!parsed.interval) return std::nullopt;
    } else if (const NumberOption* option = accepted == Options::Trace ? NumberOptionOf(arg)
                                                                        : nullptr) {
      const auto value = OptionValue(option->name, args, i);
      if (!value) {
        problem = std::string(option->name) + " needs a number";
        return std::nullopt;
      }
      parsed.*option->value = ParseNumber(*option, *value);
      if (!(parsed.*option->value)) {
        problem = NumberProblem(*option, *value);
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
  Output output = Output::Display;
  // Rounds after the trace (with --rounds), and their interval.
  std::optional<int> rounds;
  double interval = kDefaultInterval;
};

// Writes what the JSON form still owes once the run is over: the whole document, or the end
// of the lines. A run reports its start and end itself; one that never did still gets both,
// as stopped. With rounds, the end is the session's, with what the rounds came to.
void FinishJson(const TraceArgs& args, tracing::TraceReport& report,
                app::TraceEventStream& events, const app::RoundsSession* rounds) {
  const tracing::TraceStart unstarted{args.host,
                                      std::nullopt,
                                      args.family.value_or(platform::AddressFamily::Ipv4),
                                      args.payload.value_or(tracing::kMinPayloadSize),
                                      tracing::kProbeTimeout,
                                      std::chrono::system_clock::now()};
  const auto record = rounds ? std::optional(rounds->Record()) : std::nullopt;
  if (args.output == Output::Document) {
    if (!report.started()) report.Started(unstarted);
    if (rounds) report.Ended(rounds->End());
    app::WriteOut(stdout, tracing::TraceDocument(report, kToolName, record ? &*record : nullptr));
    return;
  }
  if (!events.started()) events.Started(unstarted);
  if (rounds && !events.ended()) return events.Ended(rounds->End(), *record);
  if (!events.ended()) events.Ended(tracing::TraceReport().end());
}

std::chrono::nanoseconds Seconds(double seconds) {
  return std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// "round 3 of 50, 47 s left": the rounds still to leave, and the last one's wait at most.
std::string RoundProgress(int done, const TraceArgs& args) {
  const double left = (*args.rounds - done) * args.interval +
                      std::chrono::duration<double>(tracing::kProbeTimeout).count();
  char text[96];
  std::snprintf(text, sizeof text, "round %d of %d, %.0f s left", done, *args.rounds, left);
  return text;
}

int Trace(const TraceArgs& args) {
  toolkit::PollReactor loop;
  toolkit::MemoryToolkit ui(loop);
  app::DisplayStream display(stdout);
  // In a JSON form the display is not shown: standard output carries JSON alone.
  tracing::TraceReport report;
  app::TraceEventStream events(stdout, kToolName);
  if (args.output == Output::Display) display.Attach(ui);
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
  if (args.output == Output::Document) services.observer = &report;
  if (args.output == Output::EventLines) services.observer = &events;
  // Rounds after the trace hear it first, and go on on its flow.
  std::optional<app::RoundsSession> rounds;
  app::ProgressLine progress(stderr);
  if (args.rounds) {
    rounds.emplace(loop, services.names,
                   app::RoundsOptions{*args.rounds, Seconds(args.interval), args.resolve,
                                      args.output == Output::Document},
                   services.observer);
    rounds->onRound = [&](const tracing::RoundResult& round) {
      if (args.output == Output::EventLines) events.Round(round, rounds->names());
      if (round.round < *args.rounds) progress.Show(RoundProgress(round.round, args));
    };
    services.observer = &*rounds;
    services.keepFlow = true;
  }
  std::optional<tracing::TraceOutcome> outcome;
  std::unique_ptr<tracing::TraceRT> run;
  run = std::make_unique<tracing::TraceRT>(
      ui, loop, std::move(services), [&](tracing::TraceOutcome ended) {
        outcome = ended;
        if (rounds) rounds->Continue(ended, run->TakeFlow());
      });
  // A signal ends the run at once, also in the middle of a wait for a name or an answer.
  const auto& stop = platform::StopSignals::Install();
  const auto stopAll = [&] {
    run->Stop();
    if (rounds) rounds->Stop();
  };
  toolkit::Handle stopWatch;
  if (stop.descriptor() >= 0) stopWatch = loop.WatchReadable(stop.descriptor(), stopAll);
  // Output that cannot be written ends the run, as a stop would.
  toolkit::Handle writeFailed;
  const auto stopOnFailure = [&] {
    if (!writeFailed) writeFailed = loop.Post(stopAll);
  };
  display.onFailure = stopOnFailure;
  events.onFailure = stopOnFailure;
  run->Start();
  loop.Run([&] {
    if (stop.requested().load()) stopAll();
    return outcome.has_value() && !(rounds && rounds->running());
  });
  if (!outcome) outcome = tracing::TraceOutcome::Stopped;
  if (rounds) outcome = rounds->Outcome(*outcome);
  progress.Clear();
  display.Finish();
  if (args.output == Output::Display && rounds && rounds->tally().roundsDone() > 0) {
    app::WriteOut(stdout, "\n" + app::RoundsTable(rounds->tally(), *args.rounds, rounds->names()));
  }
  if (args.output != Output::Display) FinishJson(args, report, events, rounds ? &*rounds : nullptr);

  if (*outcome == tracing::TraceOutcome::NotSent && rounds && rounds->notSentDetail()) {
    std::fprintf(stderr, "ipdns: request not sent: %s\n", rounds->notSentDetail()->c_str());
  } else if (*outcome == tracing::TraceOutcome::NotSent && echo.LastError()) {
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
           toolkit::Control answer, Output output) {
  toolkit::PollReactor loop;
  toolkit::MemoryToolkit ui(loop);
  PrintMessages(ui);
  ui.SetText(input, text);
  lookup::LookupPanels panels(ui, loop, platform::NameService::System());
  (panels.*click)();
  loop.Run([&panels] { return !panels.AnyBusy(); });
  const std::string result = ui.Text(answer);
  const bool failed = !ui.Messages().empty() || result.empty();
  if (output == Output::Document) {
    const auto kind =
        answer == toolkit::Control::IPSearch ? app::LookupKind::Address : app::LookupKind::Name;
    app::WriteOut(stdout, app::LookupDocument(kind, text, result, ui.Messages()));
    return failed ? kExitFailure : kExitComplete;
  }
  if (failed) return kExitFailure;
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

// The problem with tracing `host` with `family` asked for, when `host` is an address of the
// other family: no name service could turn it into one of the family asked for.
std::optional<std::string> FamilyProblem(std::optional<platform::AddressFamily> family,
                                         std::string_view host) {
  if (!family) return std::nullopt;
  // The trace ignores blanks around its destination.
  const auto first = host.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  host = host.substr(first, host.find_last_not_of(" \t\r\n") - first + 1);
  // A zone naming no interface here is no reason to take an IPv6 address for a name.
  const auto address = platform::ParseIpAddress(host.substr(0, host.find('%')));
  if (!address || address->family() == *family) return std::nullopt;
  return *family == platform::AddressFamily::Ipv4
             ? "-4 asks for an IPv4 address, but " + std::string(host) + " is an IPv6 address"
             : "-6 asks for an IPv6 address, but " + std::string(host) + " is an IPv4 address";
}

// Runs the command line `args` (without the program's name) and returns the exit status.
int Run(std::vector<std::string_view> args) {
  if (args.empty()) return Usage("no command given");
  if (args[0] == "--version") return Help(app::VersionText());
  // A JSON form may also be asked for before the command; it belongs to the command.
  std::optional<std::string_view> jsonFirst;
  if (args[0] == "--json" || args[0] == "--json-lines") {
    jsonFirst = args[0];
    args.erase(args.begin());
    if (args.empty() || !CommandNamed(args[0])) {
      return Usage(std::string(*jsonFirst) +
                   " needs a command that has a JSON form: trace, name or address");
    }
  }
  if (IsHelp(args[0]) || args[0] == "help") return Help(app::GeneralHelp());
  const std::string_view word = args[0];
  const auto command = CommandNamed(word);
  if (!command) {
    return Usage(IsOption(word) ? "unknown option " + std::string(word)
                                : "unknown command " + std::string(word));
  }
  const bool trace = *command == app::IpdnsCommand::Trace;

  std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (jsonFirst) rest.insert(rest.begin(), *jsonFirst);
  std::string problem;
  const auto parsed = Parse(rest, trace ? Options::Trace : Options::Lookup, problem);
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
    if (auto mismatch = FamilyProblem(parsed->family, input)) return Usage(*mismatch, word);
    if (parsed->interval && !parsed->rounds) return Usage("--interval goes with --rounds", word);
    return Trace({input, parsed->resolve, parsed->payload, parsed->family,
                  parsed->maxHops.value_or(tracing::kMaxHops),
                  parsed->window.value_or(tracing::kTtlWindow), parsed->output, parsed->rounds,
                  parsed->interval.value_or(kDefaultInterval)});
  }
  // Nothing else opens an ICMP socket.
  if (auto error = platform::DropRawCapability()) return StartFailure(*error);
  if (*command == app::IpdnsCommand::Name) {
    return Lookup(toolkit::Control::IPAddress, input, &lookup::LookupPanels::SearchDomainClick,
                  toolkit::Control::DomainNameSearch, parsed->output);
  }
  return Lookup(toolkit::Control::DomainName, input, &lookup::LookupPanels::SearchIPClick,
                toolkit::Control::IPSearch, parsed->output);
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
