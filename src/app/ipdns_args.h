#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/ipdns_help.h"
#include "platform/address/ip_address.h"
#include "platform/icmp/probe_protocol.h"
#include "tracing/trace_limits.h"

// The command line of ipdns, read: which command, with what.
namespace app {

// What a command writes on standard output.
enum class Output {
  Display,     // the window's text: the trace display, or the lookup's answer
  Document,    // --json: one JSON document once the command is over
  EventLines,  // --json-lines: one JSON object per line as the trace goes
};

// Rounds after the trace: a second apart unless asked.
inline constexpr double kDefaultInterval = 1.0;

struct TraceArgs {
  std::string host;
  bool resolve = false;  // the host column, as the window's check box
  std::optional<int> payload;
  std::optional<platform::AddressFamily> family;
  int maxHops = tracing::kMaxHops;
  int window = tracing::kTtlWindow;
  Output output = Output::Display;
  // Rounds after the trace (with --rounds), and their interval in seconds.
  std::optional<int> rounds;
  double interval = kDefaultInterval;
  bool extensions = false;  // the lines of each hop's extensions under it
  bool owners = false;      // each address's owner, from the location database
  std::optional<std::string> locationDb;  // another database than the system's
  // What the probes are: echo requests, or TCP SYNs or UDP datagrams to `port`.
  platform::ProbeProtocol protocol = platform::ProbeProtocol::Icmp;
  std::uint16_t port = 0;
};

// `name ADDRESS` or `address NAME`.
struct LookupArgs {
  IpdnsCommand command = IpdnsCommand::Name;
  std::string input;
  Output output = Output::Display;
};

// `owner ADDRESS`, or `owner --location-db-info`.
struct OwnerArgs {
  std::string address;  // empty with `info`
  bool info = false;    // what the database says of itself instead
  std::optional<std::string> locationDb;
};

// A command to run, or the exit status of a command line that is done once read: the help or
// the version written, or a usage error said.
using CommandLine = std::variant<int, TraceArgs, LookupArgs, OwnerArgs>;

// Reads `args`, the command line without the program's name.
CommandLine ReadCommandLine(std::vector<std::string_view> args);

}  // namespace app
