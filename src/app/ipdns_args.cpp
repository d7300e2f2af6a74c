#include "app/ipdns_args.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/checked_output.h"
#include "app/exit_status.h"
#include "platform/system/trimmed.h"

namespace app {

namespace {

// Rounds after the trace: as many as anyone would wait for.
constexpr int kMaxRounds = 1000000;
constexpr double kMaxInterval = 3600.0;
// Below this, only root may probe a path: a user may not flood the routers on it.
constexpr double kLeastUserInterval = 0.2;
constexpr int kMaxPort = 65535;

int Help(const std::string& text) {
  WriteOut(stdout, text);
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
  std::optional<platform::ProbeProtocol> protocol;
  std::optional<int> port;
  std::vector<std::string> operands;
  bool extensions = false;
  bool owners = false;
  bool info = false;
  std::optional<std::string> locationDb;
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
    {"--rounds", 1, kMaxRounds, &Parsed::rounds},
    {"--port", 1, kMaxPort, &Parsed::port},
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

enum class Options { Lookup, Trace, Owner };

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

bool ParseFamily(std::string_view arg, Parsed& parsed, std::string& problem) {
  const auto family = arg == "-4" ? platform::AddressFamily::Ipv4 : platform::AddressFamily::Ipv6;
  if (parsed.family && *parsed.family != family) {
    problem = "trace takes -4 or -6, not both";
    return false;
  }
  parsed.family = family;
  return true;
}

// Takes `protocol`, asked for by `arg`; on a problem, says what it is.
bool TakeProtocol(std::optional<platform::ProbeProtocol> protocol, std::string_view arg,
                  Parsed& parsed, std::string& problem) {
  if (!protocol) {
    problem = "--protocol takes icmp, tcp or udp, not \"" + std::string(arg) + "\"";
    return false;
  }
  if (parsed.protocol && *parsed.protocol != *protocol) {
    problem = "trace probes with one protocol, not both " +
              std::string(platform::ProtocolName(*parsed.protocol)) + " and " +
              std::string(platform::ProtocolName(*protocol));
    return false;
  }
  parsed.protocol = protocol;
  return true;
}

// Takes --protocol NAME (--protocol=NAME, -P NAME), -T or -U at args[i].
bool ParseProtocol(const std::vector<std::string_view>& args, std::size_t& i, Parsed& parsed,
                   std::string& problem) {
  const std::string_view arg = args[i];
  if (arg == "-T") return TakeProtocol(platform::ProbeProtocol::Tcp, arg, parsed, problem);
  if (arg == "-U") return TakeProtocol(platform::ProbeProtocol::Udp, arg, parsed, problem);
  const auto value = arg == "-P" ? (i + 1 < args.size() ? std::optional(args[++i]) : std::nullopt)
                                 : OptionValue("--protocol", args, i);
  if (!value) {
    problem = "--protocol needs icmp, tcp or udp";
    return false;
  }
  return TakeProtocol(platform::ProtocolNamed(*value), *value, parsed, problem);
}

// Takes an option of trace that has a value: args[i], and the next argument when that holds
// the value.
bool ParseValueOption(const std::vector<std::string_view>& args, std::size_t& i, Parsed& parsed,
                      std::string& problem) {
  const std::string_view arg = args[i];
  if (arg == "--interval" || arg.starts_with("--interval=")) {
    const auto value = OptionValue("--interval", args, i);
    if (!value) {
      problem = "--interval needs a number of seconds";
      return false;
    }
    parsed.interval = ParseInterval(*value, problem);
    return parsed.interval.has_value();
  }
  const NumberOption* option = NumberOptionOf(arg);
  if (!option) {
    problem = "unknown option " + std::string(arg);
    return false;
  }
  const auto value = OptionValue(option->name, args, i);
  if (!value) {
    problem = std::string(option->name) + " needs a number";
    return false;
  }
  parsed.*option->value = ParseNumber(*option, *value);
  if (!(parsed.*option->value)) problem = NumberProblem(*option, *value);
  return (parsed.*option->value).has_value();
}

// Takes --location-db FILE (or --location-db=FILE) at args[i]; on a problem, says what it is.
bool ParseLocationDb(const std::vector<std::string_view>& args, std::size_t& i, Parsed& parsed,
                     std::string& problem) {
  const auto value = OptionValue("--location-db", args, i);
  if (!value || value->empty()) {
    problem = "--location-db needs a FILE";
    return false;
  }
  parsed.locationDb = std::string(*value);
  return true;
}

// Takes the option args[i] (and its value); on a problem, says what it is.
bool ParseOption(const std::vector<std::string_view>& args, std::size_t& i, Options accepted,
                 Parsed& parsed, std::string& problem) {
  const std::string_view arg = args[i];
  const bool trace = accepted == Options::Trace;
  const bool owner = accepted == Options::Owner;
  if (IsHelp(arg)) {
    parsed.help = true;
  } else if ((trace || owner) && (arg == "--location-db" || arg.starts_with("--location-db="))) {
    return ParseLocationDb(args, i, parsed, problem);
  } else if (trace && (arg == "--owners" || arg == "-o")) {
    parsed.owners = true;
  } else if (owner && arg == "--location-db-info") {
    parsed.info = true;
  } else if (owner) {
    problem = "unknown option " + std::string(arg);
    return false;
  } else if (arg == "--json" || arg == "--json-lines") {
    return ParseOutput(arg, accepted, parsed, problem);
  } else if (trace && (arg == "--resolve" || arg == "-r")) {
    parsed.resolve = true;
  } else if (trace && (arg == "--extensions" || arg == "-e")) {
    parsed.extensions = true;
  } else if (trace && (arg == "-4" || arg == "-6")) {
    return ParseFamily(arg, parsed, problem);
  } else if (trace && (arg == "-T" || arg == "-U" || arg == "-P" || arg == "--protocol" ||
                       arg.starts_with("--protocol="))) {
    return ParseProtocol(args, i, parsed, problem);
  } else if (trace) {
    return ParseValueOption(args, i, parsed, problem);
  } else {
    problem = "unknown option " + std::string(arg);
    return false;
  }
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
    } else if (!ParseOption(args, i, accepted, parsed, problem)) {
      return std::nullopt;
    }
  }
  return parsed;
}

// The command that `word` names, if it names one.
std::optional<IpdnsCommand> CommandNamed(std::string_view word) {
  if (word == "trace") return IpdnsCommand::Trace;
  if (word == "name") return IpdnsCommand::Name;
  if (word == "address") return IpdnsCommand::Address;
  if (word == "owner") return IpdnsCommand::Owner;
  return std::nullopt;
}

// The problem with tracing `host` with `family` asked for, when `host` is an address of the
// other family: no name service could turn it into one of the family asked for.
std::optional<std::string> FamilyProblem(std::optional<platform::AddressFamily> family,
                                         std::string_view host) {
  // The trace ignores blanks around its destination.
  host = platform::Trimmed(host);
  if (!family || host.empty()) return std::nullopt;
  // A zone naming no interface here is no reason to take an IPv6 address for a name.
  const auto address = platform::ParseIpAddress(host.substr(0, host.find('%')));
  if (!address || address->family() == *family) return std::nullopt;
  return *family == platform::AddressFamily::Ipv4
             ? "-4 asks for an IPv4 address, but " + std::string(host) + " is an IPv6 address"
             : "-6 asks for an IPv6 address, but " + std::string(host) + " is an IPv4 address";
}

// The trace that `parsed` asks for, or the exit status of its usage error.
CommandLine TraceOf(const Parsed& parsed, std::string_view word) {
  const std::string& host = parsed.operands.front();
  if (auto mismatch = FamilyProblem(parsed.family, host)) return Usage(*mismatch, word);
  if (parsed.interval && !parsed.rounds) return Usage("--interval goes with --rounds", word);
  if (parsed.locationDb && !parsed.owners) return Usage("--location-db goes with --owners", word);
  const auto protocol = parsed.protocol.value_or(platform::ProbeProtocol::Icmp);
  if (parsed.port && protocol == platform::ProbeProtocol::Icmp) {
    return Usage("--port goes with --protocol tcp or udp", word);
  }
  return TraceArgs{host,
                   parsed.resolve,
                   parsed.payload,
                   parsed.family,
                   parsed.maxHops.value_or(tracing::kMaxHops),
                   parsed.window.value_or(tracing::kTtlWindow),
                   parsed.output,
                   parsed.rounds,
                   parsed.interval.value_or(kDefaultInterval),
                   parsed.extensions,
                   parsed.owners,
                   parsed.locationDb,
                   protocol,
                   static_cast<std::uint16_t>(
                       parsed.port.value_or(platform::DefaultPort(protocol)))};
}

// The owner lookup that `parsed` asks for, or the exit status of its usage error.
CommandLine OwnerOf(const Parsed& parsed, std::string_view word) {
  if (parsed.info) {
    if (!parsed.operands.empty()) return Usage("--location-db-info takes no ADDRESS", word);
    return OwnerArgs{{}, true, parsed.locationDb};
  }
  if (parsed.operands.size() != 1) return Usage("owner takes one ADDRESS", word);
  return OwnerArgs{parsed.operands.front(), false, parsed.locationDb};
}

// The usage error of a command given other than one operand.
int OperandsProblem(IpdnsCommand command, const Parsed& parsed, std::string_view word) {
  switch (command) {
    case IpdnsCommand::Trace:
      return Usage(parsed.operands.empty() ? "trace needs a HOST" : "trace takes one HOST", word);
    case IpdnsCommand::Name: return Usage("name takes one ADDRESS", word);
    case IpdnsCommand::Owner: return Usage("owner takes one ADDRESS", word);
    case IpdnsCommand::Address: break;
  }
  return Usage("address takes one NAME", word);
}

}  // namespace

CommandLine ReadCommandLine(std::vector<std::string_view> args) {
  if (args.empty()) return Usage("no command given");
  if (args[0] == "--version") return Help(VersionText());
  // A JSON form may also be asked for before the command; it belongs to the command.
  std::optional<std::string_view> jsonFirst;
  if (args[0] == "--json" || args[0] == "--json-lines") {
    jsonFirst = args[0];
    args.erase(args.begin());
    if (args.empty() || !CommandNamed(args[0])) {
      return Usage(std::string(*jsonFirst) +
                   " needs a command that has a JSON form: trace, name or address");
    }
    if (*CommandNamed(args[0]) == IpdnsCommand::Owner) {
      return Usage(std::string(*jsonFirst) + " is not an option of owner", args[0]);
    }
  }
  if (IsHelp(args[0]) || args[0] == "help") return Help(GeneralHelp());
  const std::string_view word = args[0];
  const auto command = CommandNamed(word);
  if (!command) {
    return Usage(IsOption(word) ? "unknown option " + std::string(word)
                                : "unknown command " + std::string(word));
  }
  std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (jsonFirst) rest.insert(rest.begin(), *jsonFirst);
  std::string problem;
  const Options accepted = *command == IpdnsCommand::Trace   ? Options::Trace
                           : *command == IpdnsCommand::Owner ? Options::Owner
                                                             : Options::Lookup;
  const auto parsed = Parse(rest, accepted, problem);
  if (!parsed) return Usage(problem, word);
  if (parsed->help) return Help(CommandHelp(*command));
  if (*command == IpdnsCommand::Owner) return OwnerOf(*parsed, word);
  if (parsed->operands.size() != 1) return OperandsProblem(*command, *parsed, word);
  if (*command == IpdnsCommand::Trace) return TraceOf(*parsed, word);
  return LookupArgs{*command, parsed->operands.front(), parsed->output};
}

}  // namespace app
