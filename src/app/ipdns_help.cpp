/*
 * Builds the texts that --help, COMMAND --help and --version print, all from fixed string pieces.
 * Each command's usage lines, option entries and exit-status entries are defined once and shared
 * by both kinds of help. GeneralHelp strings every command's pieces together under per-command
 * headings. CommandHelp picks one command's CommandText through TextOf and lays it out with its
 * own -h and -- entries. Nothing here writes output or keeps state: each call returns a new
 * string, and the entries' fixed indentation keeps their descriptions in one column.
 */
#include "app/ipdns_help.h"

#include <string_view>

#include "tracing/json_vocabulary.h"

namespace app {

namespace {

// The general help gives each form on one line: help2man, which makes the manual page of it,
// takes a usage out of the description only so. The manual's synopsis spells out the options
// of trace (man/ipdns.h2m); trace's own help keeps them in its usage.
constexpr std::string_view kTraceUsageShort = "ipdns trace [OPTION]... [--] HOST";
// Used only by CommandHelp, after "Usage: " (7 characters) and "ipdns trace " (12 characters), so
// the continuation lines start with 19 spaces to line their brackets up under the first one.
constexpr std::string_view kTraceUsage =
    "ipdns trace [--resolve] [--extensions] [--payload N] [--max-hops N]\n"
    "                   [--window N] [-4 | -6] [--rounds N [--interval SECONDS]]\n"
    "                   [--owners [--location-db FILE]] [--json | --json-lines] [--] HOST";
// Each of these one-line usages serves both the general help's list of forms and its command's own
// help.
constexpr std::string_view kNameUsage = "ipdns name [--json] [--] ADDRESS";
constexpr std::string_view kAddressUsage = "ipdns address [--json] [--] NAME";
// The bar separates the two forms of owner: an address to look up, or the database's own facts
// with no address.
constexpr std::string_view kOwnerUsage =
    "ipdns owner [--location-db FILE] [--] ADDRESS | --location-db-info";

// The entries of the options of trace, and of the exit statuses, as both kinds of help list
// them.
constexpr std::string_view kTraceOptions =
    "  -r, --resolve   also print the host name of every answering node\n"
    "  -e, --extensions\n"
    "                  under each hop line, print what the node said about itself\n"
    "                  in the extensions of its ICMP error (RFC 4884), one indented\n"
    "                  line each: the MPLS label stack entries, and the interfaces\n"
    "                  it named (role, name, index, address, MTU); the JSON forms\n"
    "                  always carry them\n"
    "  --payload N     bytes of payload per request, a whole number from 32 to 128\n"
    "                  (default 32)\n"
    "  --max-hops N    the last TTL to probe, from 1 to 255 (default 255)\n"
    "  --window N      TTLs waiting for their answers at once, from 1 to 255\n"
    "                  (default 16; 1 probes one TTL at a time)\n"
    "  --rounds N      after the trace, probe every hop up to the destination again,\n"
    "                  all at once, until N rounds are done (1 to 1000000), then\n"
    "                  print each hop's loss and round trips, and where loss starts\n"
    "  --interval S    seconds between rounds (default 1; at least 0.2 but for root)\n"
    "  -4              trace to an IPv4 address of HOST only\n"
    "  -6              trace to an IPv6 address of HOST only, over ICMPv6\n"
    "  -P, --protocol icmp|tcp|udp\n"
    "                  what the probes are (default icmp, echo requests): TCP SYNs\n"
    "                  or UDP datagrams pass firewalls that drop echo requests; the\n"
    "                  destination's line says whether its port is open or closed.\n"
    "                  tcp and udp need CAP_NET_RAW (root, or the package's file\n"
    "                  capability: setcap cap_net_raw+p on ipdns)\n"
    "  -T              the same as --protocol tcp\n"
    "  -U              the same as --protocol udp\n"
    "  --port N        the destination's port for tcp and udp probes, from 1 to\n"
    "                  65535 (default 80 for tcp, 53 for udp)\n"
    "  -o, --owners    after each address, its owner from the location database on\n"
    "                  this machine: AS number, AS name and country, as in\n"
    "                  \"AS64500 Example Org (US)\" (the network when it names no AS),\n"
    "                  or the word for a special-purpose address such as \"private\";\n"
    "                  nothing for an address the database does not cover; an Owner\n"
    "                  column in the rounds table, and \"owner\" in the JSON forms.\n"
    "                  Nothing is sent or asked of a name service for it\n"
    "  --location-db FILE\n"
    "                  with --owners, the location database to read instead of\n"
    "                  /usr/share/libloc-location/location.db (package\n"
    "                  libloc-database)\n"
    "  --json          print one JSON document (format ipdns-trace) once the trace\n"
    "                  is over, however it ended, instead of the display\n"
    "  --json-lines    print one JSON object per line as the trace goes: a start\n"
    "                  event, one hop event per hop, an end event\n";

// Shared by name and address, whose options are the same; the general help prints it once under
// one heading for both.
constexpr std::string_view kLookupOptions =
    "  --json          print one JSON document (format ipdns-lookup), also when\n"
    "                  the lookup fails, instead of the answer\n";

// Entries start with two spaces and their descriptions start after six characters, so continuation
// lines start with six spaces.
constexpr std::string_view kTraceExitStatus =
    "  0   the destination answered (\"Trace Route Complete\")\n"
    "  1   the trace ended without it: stopped by SIGINT or SIGTERM, the destination\n"
    "      unreachable, a request not sent, silent hops, the last hop passed; or\n"
    "      standard output could not be written\n"
    "  2   a usage error, HOST could not be resolved, or a permission error (no ICMP\n"
    "      socket could be opened, or the capability sets could not be adjusted)\n";

// Unlike the trace entry for --location-db, this one says nothing of --owners, since owner takes
// --location-db alone.
constexpr std::string_view kOwnerOptions =
    "  --location-db FILE\n"
    "                  the location database to read instead of\n"
    "                  /usr/share/libloc-location/location.db (package\n"
    "                  libloc-database)\n"
    "  --location-db-info\n"
    "                  instead of an owner, print the database's path, the day it\n"
    "                  was made and its vendor\n";

// Here status 2 also covers an address the database does not cover, whereas trace --owners just
// prints nothing for such an address.
constexpr std::string_view kOwnerExitStatus =
    "  0   the owner (or the database's facts) was printed\n"
    "  1   standard output could not be written\n"
    "  2   a usage error, no database could be read, or the database does not cover\n"
    "      ADDRESS (its message is on standard error)\n";

// Shared by name and address in both help forms.
constexpr std::string_view kLookupExitStatus =
    "  0   the answer was printed\n"
    "  1   standard output could not be written\n"
    "  2   a usage error, or the lookup failed (its message is on standard error)\n";

// Starts with a line break to leave a blank line after the usage lines, and ends with the heading
// that kTraceOptions follows directly in GeneralHelp.
constexpr std::string_view kGeneralMiddle =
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
    "  owner ADDRESS   Prints who holds ADDRESS, from the location database on this\n"
    "                  machine, as trace --owners shows it, and the network, after a\n"
    "                  tab, when it comes from the database. Sends nothing.\n"
    "  help            The same as --help.\n"
    "\n"
    "Options of trace:\n";

// Follows the owner options in GeneralHelp; its leading line break makes the blank line before
// "Other options:", which lists -h, --version and -- once for all commands.
constexpr std::string_view kGeneralEnd =
    "\n"
    "Other options:\n"
    "  -h, --help      print this help and exit; after a command, print the help of\n"
    "                  that command instead\n"
    "  --version       print the name and version and exit\n"
    "  --              ends the options: what follows is HOST, ADDRESS or NAME even\n"
    "                  when it starts with -\n"
    "\n"
    "Names and addresses come from the system resolver (hosts file, then DNS), in the\n"
    "order it gives them. IPv6 addresses are printed in their canonical form (RFC 5952),\n"
    "without a zone.\n"
    "What the window shows in a message box goes to standard error after \"ipdns: \".\n"
    "The JSON forms write JSON alone on standard output; the schemas of their\n"
    "documents and events are in /usr/share/ipdns-lookup/schema/.\n"
    "Sending ICMP needs a ping socket for one of your groups (sysctl\n"
    "net.ipv4.ping_group_range, which governs ICMPv6 ping sockets too) or the\n"
    "cap_net_raw capability on the binary.\n";

// What one command's own help is made of.
struct CommandText {
  // One line for name, address and owner, and three for trace; CommandHelp puts it after "Usage: "
  // and follows it with a blank line.
  std::string_view usage;
  // Ends in a line break, and CommandHelp adds another before the options heading, which leaves a
  // blank line between them.
  std::string_view description;
  std::string_view options;  // the entries of its own options, before -h and --
  // The entry for --, which CommandHelp places after its own -h entry, worded with the command's
  // operand name.
  std::string_view endOfOptions;
  // Printed under the "Exit status:" heading, with the same entries the general help lists under
  // that command's heading.
  std::string_view exitStatus;
};

// Trace's own help uses the long usage that spells out its options, where the general help has
// kTraceUsageShort.
constexpr CommandText kTrace{
    kTraceUsage,
    "Traces the route to HOST with ICMP echo requests of TTL 1, 2, 3 ... and prints\n"
    "each answering node as it answers, one line per hop, columns separated by tabs.\n"
    "HOST is a host name, a dotted IPv4 address, or an IPv6 address with a zone such\n"
    "as %eth0 where it is link-local. A name is traced to its first IPv4 address, or\n"
    "over ICMPv6 to its first IPv6 address when it has none. SIGINT and SIGTERM stop\n"
    "the trace.\n",
    kTraceOptions,
    "  --              ends the options: what follows is HOST even when it starts\n"
    "                  with -\n",
    kTraceExitStatus,
};

// Name and address share kLookupOptions and kLookupExitStatus; only their usage, description and
// operand word differ.
constexpr CommandText kName{
    kNameUsage,
    "Prints the host name of ADDRESS, a dotted IPv4 address (as in 192.0.2.1) or an\n"
    "IPv6 address (as in 2001:db8::1), as the system resolver gives it.\n",
    kLookupOptions,
    "  --              ends the options: what follows is ADDRESS even when it starts\n"
    "                  with -\n",
    kLookupExitStatus,
};

// Owner's help has the same shape as the lookups' but its own options and statuses, with no --json
// entry.
constexpr CommandText kOwner{
    kOwnerUsage,
    "Prints who holds ADDRESS (an IPv4 or IPv6 address), from the location database\n"
    "on this machine, as trace --owners shows it: \"AS64500 Example Org (US)\" and,\n"
    "after a tab, the database's network that holds it; the word alone for a\n"
    "special-purpose address (\"private\", \"loopback\", \"documentation\" ...), which\n"
    "needs no database. Nothing is sent and no name service is asked. A database\n"
    "made more than a year ago is said so on standard error.\n",
    kOwnerOptions,
    "  --              ends the options: what follows is ADDRESS even when it starts\n"
    "                  with -\n",
    kOwnerExitStatus,
};

constexpr CommandText kAddress{
    kAddressUsage,
    "Prints the first IPv4 address of the host name NAME, or its first IPv6 address\n"
    "when it has none, as the system resolver gives them.\n",
    kLookupOptions,
    "  --              ends the options: what follows is NAME even when it starts\n"
    "                  with -\n",
    kLookupExitStatus,
};

const CommandText& TextOf(IpdnsCommand command) {
  switch (command) {
    case IpdnsCommand::Trace: return kTrace;
    case IpdnsCommand::Name: return kName;
    case IpdnsCommand::Owner: return kOwner;
    // Address breaks out to the return below the switch, so every path returns a text, and a value
    // outside the four listed also gets address's.
    case IpdnsCommand::Address: break;
  }
  return kAddress;
}

}  // namespace

// Lays out the usage forms, the description and commands, each command's options, the other
// options, and then each command's exit statuses, with each section after the usages set off by a
// blank line.
std::string GeneralHelp() {
  std::string help;
  help.append("Usage: ").append(kTraceUsageShort).append("\n");
  help.append("  or:  ").append(kNameUsage).append("\n");
  help.append("  or:  ").append(kAddressUsage).append("\n");
  help.append("  or:  ").append(kOwnerUsage).append("\n");
  help.append("  or:  ipdns --help, ipdns COMMAND --help, ipdns --version\n");
  help.append(kGeneralMiddle).append(kTraceOptions);
  help.append("\nOptions of name and address:\n").append(kLookupOptions);
  // kGeneralEnd's "Other options" come after owner's options, so -h, --version and -- are listed
  // once, after every command's own options.
  help.append("\nOptions of owner:\n").append(kOwnerOptions).append(kGeneralEnd);
  // Exit statuses come last, one heading per command, with name and address sharing one.
  help.append("\nExit status of trace:\n").append(kTraceExitStatus);
  help.append("\nExit status of name and address:\n").append(kLookupExitStatus);
  help.append("\nExit status of owner:\n").append(kOwnerExitStatus);
  return help;
}

// Gives one command's help: its usage, description, its options followed by -h and --, then its
// exit statuses, in that order with blank lines between.
std::string CommandHelp(IpdnsCommand command) {
  const CommandText& text = TextOf(command);
  std::string help;
  help.append("Usage: ").append(text.usage).append("\n\n");
  help.append(text.description).append("\nOptions:\n").append(text.options);
  // This -h entry leaves out the general help's note about following a command, since here the
  // command is already given.
  help.append("  -h, --help      print this help and exit\n").append(text.endOfOptions);
  help.append("\nExit status:\n").append(text.exitStatus);
  return help;
}

// One line: the program's name, the package name in parentheses, and the version that
// tracing::ToolVersion gives.
std::string VersionText() {
  return "ipdns (ipdns-lookup) " + std::string(tracing::ToolVersion()) + "\n";
}

}  // namespace app
