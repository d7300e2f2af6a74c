// ipdns: the trace and the lookups of the window, without a window, for scripts and tests.

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/display_stream.h"
#include "lookup/lookup_panels.h"
#include "platform/executable_folder.h"
#include "platform/icmp_unavailable.h"
#include "platform/name_service.h"
#include "platform/raw_capability.h"
#include "platform/socket_session.h"
#include "platform/stop_signals.h"
#include "platform/system_echo_service.h"
#include "tracing/trace_limits.h"
#include "tracing/trace_rt.h"
#include "toolkit/memory_toolkit.h"

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitFailure = 2;

// Also the source of the manual page ipdns(1) (help2man): a line ending in ':' starts a
// section, and each "  ITEM  text" line under it becomes an entry.
constexpr const char* kUsage =
    "Usage: ipdns trace [--resolve] [--payload N] [-4 | -6] [--] HOST\n"
    "  or:  ipdns name [--] ADDRESS\n"
    "  or:  ipdns address [--] NAME\n"
    "  or:  ipdns --help, ipdns COMMAND --help\n"
    "\n"
    "Runs the route trace and the name lookups of the ipdns-lookup window from the\n"
    "command line, over IPv4 and IPv6.\n"
    "\n"
    "Commands:\n"
    "  trace HOST      Traces the route to HOST (a host name, a dotted IPv4 address,\n"
    "                  or an IPv6 address with a zone such as %eth0 where it is\n"
    "                  link-local) with ICMP echo requests of TTL 1, 2, 3 ... and\n"
    "                  prints each answering node as it answers, one line per hop,\n"
    "                  columns separated by tabs. A name is traced to its first IPv4\n"
    "                  address, or over ICMPv6 to its first IPv6 address when it has\n"
    "                  none. SIGINT and SIGTERM stop the trace as the window's Stop\n"
    "                  button does.\n"
    "  name ADDRESS    Prints the host name of ADDRESS, a dotted IPv4 address (as in\n"
    "                  192.0.2.1) or an IPv6 address (as in 2001:db8::1).\n"
    "  address NAME    Prints the first IPv4 address of the host name NAME, or its\n"
    "                  first IPv6 address when it has none.\n"
    "  help            The same as --help.\n"
    "\n"
    "Options of trace:\n"
    "  -r, --resolve   also print the host name of every answering node\n"
    "  --payload N     bytes of payload per request, a whole number from 32 to 128\n"
    "                  (default 32)\n"
    "  -4              trace to an IPv4 address of HOST only\n"
    "  -6              trace to an IPv6 address of HOST only, over ICMPv6\n"
    "\n"
    "Other options:\n"
    "  -h, --help      print this help and exit, also after a command\n"
    "  --              ends the options: what follows is HOST, ADDRESS or NAME even\n"
    "                  when it starts with -\n"
    "\n"
    "Names and addresses come from the system resolver (hosts file, then DNS), in the\n"
    "order it gives them. IPv6 addresses are printed in their canonical form (RFC 5952),\n"
    "without a zone.\n"
    "Message boxes of the window go to standard error as \"TITLE: TEXT\".\n"
    "Sending ICMP needs a ping socket for one of your groups (sysctl\n"
    "net.ipv4.ping_group_range, which governs ICMPv6 ping sockets too) or the\n"
    "cap_net_raw capability on the binary.\n"
    "\n"
    "Exit status of trace:\n"
    "  0   the destination answered (\"Trace Route Complete\")\n"
    "  1   the run ended without it (hop 255 passed, stopped by SIGINT or SIGTERM,\n"
    "      destination unreachable, silent hops, a request that could not be sent)\n"
    "  2   a failure message was shown, or the usage was wrong\n"
    "\n"
    "Exit status of name and address:\n"
    "  0   the answer was printed\n"
    "  2   a failure message was shown, or the usage was wrong\n";

void PrintMessages(toolkit::MemoryToolkit& ui) {
  ui.onMessage = [](const toolkit::MemoryToolkit::Message& message) {
    std::fprintf(stderr, "%s: %s\n", message.title.c_str(), message.text.c_str());
    std::fflush(stderr);
  };
}

// A capability step that failed: the process does not go on with privileges it meant to shed.
int CapabilityFailure(const platform::SysError& error) {
  std::fprintf(stderr, "ipdns: %s\n", error.Describe().c_str());
  return kExitFailure;
}

int Usage(const std::string& problem) {
  std::fprintf(stderr, "ipdns: %s\n\n%s", problem.c_str(), kUsage);
  return kExitFailure;
}

int Help() {
  std::fputs(kUsage, stdout);
  return kExitComplete;
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// An argument that names an option rather than an operand. A lone "-" is an operand.
bool IsOption(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// The payload size as a whole number in its range, or nothing.
std::optional<int> ParsePayload(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < tracing::kMinPayloadSize || value > tracing::kMaxPayloadSize) return std::nullopt;
  return value;
}

std::string PayloadProblem(std::string_view text) {
  return "--payload takes a whole number from " + std::to_string(tracing::kMinPayloadSize) +
         " to " + std::to_string(tracing::kMaxPayloadSize) + ", not \"" + std::string(text) + "\"";
}

// The arguments of one command: its options as given, and its operands.
struct Parsed {
  bool help = false;
  bool resolve = false;
  std::optional<int> payload;
  std::optional<platform::AddressFamily> family;
  std::vector<std::string> operands;
};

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
    } else if (accepted == Options::Trace &&
               (arg == "--payload" || arg.starts_with("--payload="))) {
      std::string_view value;
      if (arg != "--payload") {
        value = arg.substr(arg.find('=') + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        problem = "--payload needs a number";
        return std::nullopt;
      }
      parsed.payload = ParsePayload(value);
      if (!parsed.payload) {
        problem = PayloadProblem(value);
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
};

int Trace(const TraceArgs& args) {
  toolkit::MemoryToolkit ui;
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
  // A signal ends the wait in progress (for a name or an answer) at once, and the run with it.
  const auto& stop = platform::StopSignals::Install();
  ui.wakeDescriptor = stop.descriptor();
  const auto outcome = tracing::TraceRT(ui, services, stop.requested());
  display.Finish();

  if (outcome == tracing::TraceOutcome::NotSent && echo.LastError()) {
    const platform::SysError error = *echo.LastError();
    std::fprintf(stderr, "ipdns: request not sent: %s (errno %d)\n", error.Describe().c_str(),
                 error.error);
  }
  switch (outcome) {
    case tracing::TraceOutcome::Complete: return kExitComplete;
    case tracing::TraceOutcome::Failed: return kExitFailure;
    default: return kExitIncomplete;
  }
}

// A lookup panel without the window: `input` into its input box, a click on its Search button,
// the answer box on standard output.
int Lookup(toolkit::Control input, std::string_view text, void (lookup::LookupPanels::*click)(),
           toolkit::Control answer) {
  toolkit::MemoryToolkit ui;
  PrintMessages(ui);
  ui.SetText(input, text);
  lookup::LookupPanels panels(ui, platform::NameService::System());
  (panels.*click)();
  const std::string result = ui.Text(answer);
  if (!ui.Messages().empty() || result.empty()) return kExitFailure;
  std::printf("%s\n", result.c_str());
  return kExitComplete;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing but CAP_NET_RAW held from here on, also when started by root, and nothing in
  // effect: a trace raises CAP_NET_RAW for the one socket() call of the raw fallback.
  if (auto error = platform::NarrowToRawCapability()) return CapabilityFailure(*error);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no command given");
  if (IsHelp(args[0]) || args[0] == "help") return Help();
  const std::string_view command = args[0];
  const bool trace = command == "trace";
  if (!trace && command != "name" && command != "address") {
    return Usage(IsOption(command) ? "unknown option " + std::string(command)
                                   : "unknown command " + std::string(command));
  }

  std::string problem;
  const auto parsed =
      Parse({args.begin() + 1, args.end()}, trace ? Options::Trace : Options::None, problem);
  if (!parsed) return Usage(problem);
  if (parsed->help) return Help();
  if (parsed->operands.size() != 1) {
    if (trace) {
      return Usage(parsed->operands.empty() ? "trace needs a HOST" : "trace takes one HOST");
    }
    return Usage(command == "name" ? "name takes one ADDRESS" : "address takes one NAME");
  }
  const std::string& input = parsed->operands.front();
  if (trace) return Trace({input, parsed->resolve, parsed->payload, parsed->family});
  // Nothing else opens an ICMP socket.
  if (auto error = platform::DropRawCapability()) return CapabilityFailure(*error);
  if (command == "name") {
    return Lookup(toolkit::Control::IPAddress, input, &lookup::LookupPanels::SearchDomainClick,
                  toolkit::Control::DomainNameSearch);
  }
  return Lookup(toolkit::Control::DomainName, input, &lookup::LookupPanels::SearchIPClick,
                toolkit::Control::IPSearch);
}
