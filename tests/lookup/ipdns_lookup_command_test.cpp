// `ipdns name` and `ipdns address` as a script sees them: standard output, standard error and
// the exit status, on the machine's hosts file and inside a network namespace with its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/schema_check.h"
#include "netlab/command.h"

namespace {

using netlab::Command;
using netlab::CommandResult;

CommandResult RunProgram(const std::vector<std::string>& argv) {
  return netlab::RunCommand(Command(argv));
}

constexpr const char* kIpdns = IPDNS_BINARY;

std::string Show(const CommandResult& o) { return o.Describe(); }

struct CommandCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

void Expect(const CommandCase& c, const CommandResult& got) {
  EXPECT_EQ(got.exitCode, c.status) << Show(got);
  EXPECT_EQ(got.out, c.out) << Show(got);
  EXPECT_EQ(got.err, c.err) << Show(got);
}

TEST(IpdnsLookupCommandTest, AnswersAndMessagesOnTheMachine) {
  const CommandResult local = RunProgram({kIpdns, "name", "127.0.0.1"});
  EXPECT_EQ(local.exitCode, 0) << Show(local);
  EXPECT_TRUE(local.out.starts_with("localhost") && local.out.ends_with("\n")) << Show(local);
  EXPECT_EQ(local.out.find('\n'), local.out.size() - 1) << "one line: " << Show(local);
  EXPECT_EQ(local.err, "");

  // None of these reaches DNS: a hosts-file name, and input that is refused before any query.
  const CommandCase cases[] = {
      {{"address", "localhost"}, 0, "127.0.0.1\n", ""},
      {{"name", ""}, 2, "", "ipdns: Enter an IP address to find its host name.\n"},
      {{"address", ""}, 2, "", "ipdns: Enter a host name to find its IP address.\n"},
      {{"address", " \t"}, 2, "", "ipdns: Enter a host name to find its IP address.\n"},
      {{"name", "localhost"}, 2, "", "ipdns: localhost is not an IP address\n"},
      {{"address", "0x7f.1"}, 2, "", "ipdns: The IP Address for :0x7f.1 does not exist \n"},
      {{"address", "0x7f000001"}, 2, "",
       "ipdns: The IP Address for :0x7f000001 does not exist \n"},
      {{"address", "2130706433"}, 2, "",
       "ipdns: The IP Address for :2130706433 does not exist \n"},
      {{"name", "0x7f.1"}, 2, "", "ipdns: 0x7f.1 is not an IP address\n"},
      {{"address", "2001:DB8::0:1"}, 0, "2001:db8::1\n", ""},
      {{"name", "2001:db8::g"}, 2, "", "ipdns: 2001:db8::g is not an IP address\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ipdns " + c.args[0] + " \"" + c.args[1] + "\"");
    std::vector<std::string> argv{kIpdns};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Expect(c, RunProgram(argv));
  }
}

std::string Quoted(const std::vector<std::string>& args) {
  std::string line = "ipdns";
  for (const auto& arg : args) line += " \"" + arg + "\"";
  return line;
}

CommandResult RunIpdns(const std::vector<std::string>& args,
                       netlab::Output output = netlab::Output::Collected) {
  std::vector<std::string> argv{kIpdns};
  argv.insert(argv.end(), args.begin(), args.end());
  return netlab::RunCommand(Command(argv).WithOutput(output));
}

// The lines of the section of `help` that starts with the line `heading`, up to the blank line
// that ends it.
std::string Section(const std::string& help, const std::string& heading) {
  const auto start = help.find("\n" + heading + "\n");
  if (start == std::string::npos) return "no section " + heading;
  const auto body = start + heading.size() + 2;
  const auto end = help.find("\n\n", body);
  return help.substr(body, end == std::string::npos ? std::string::npos : end + 1 - body);
}

// Options and operands as command-line programs take them. None of these gets as far as a
// name query or an echo request.
TEST(IpdnsLookupCommandTest, OptionsAndOperands) {
  const CommandCase cases[] = {
      // After --, what looks like an option is the operand.
      {{"name", "--", "-1"}, 2, "", "ipdns: -1 is not an IP address\n"},
      {{"name", "--", "--help"}, 2, "", "ipdns: --help is not an IP address\n"},
      {{"address", "--", "localhost"}, 0, "127.0.0.1\n", ""},
      {{"trace", "--payload", "128", "--resolve", "--", "0x7f.1"}, 2, "",
       "ipdns: Unable to resolve 0x7f.1\n"},
      {{"--version"}, 0, "ipdns (ipdns-lookup) 1.0\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quoted(c.args));
    Expect(c, RunIpdns(c.args));
  }
}

// A usage error is its reason in one line, then the help to read: the command's own when the
// error lies in the command's arguments. Status 2, nothing on standard output.
TEST(IpdnsLookupCommandTest, UsageErrorIsOneLineAndAHint) {
  struct UsageCase {
    std::vector<std::string> args;
    std::string problem;
    std::string help;
  };
  const UsageCase cases[] = {
      {{}, "no command given", "ipdns --help"},
      {{"ping", "192.0.2.1"}, "unknown command ping", "ipdns --help"},
      {{"--versions"}, "unknown option --versions", "ipdns --help"},
      // An address of the other family can never be one of the family asked for.
      {{"trace", "-6", "192.0.2.1"}, "-6 asks for an IPv6 address, but 192.0.2.1 is an IPv4 address",
       "ipdns trace --help"},
      {{"trace", "-4", " 2001:db8::1%lo"},
       "-4 asks for an IPv4 address, but 2001:db8::1%lo is an IPv6 address", "ipdns trace --help"},
      // Only the commands have JSON forms, and only trace its lines.
      {{"--json"}, "--json needs a command that has a JSON form: trace, name or address",
       "ipdns --help"},
      {{"--json", "help"}, "--json needs a command that has a JSON form: trace, name or address",
       "ipdns --help"},
      {{"name", "--json-lines", "127.0.0.1"}, "--json-lines is an option of trace only; use --json",
       "ipdns name --help"},
      {{"trace", "--json", "--json-lines", "192.0.2.1"},
       "--json and --json-lines exclude each other", "ipdns trace --help"},
      {{"name"}, "name takes one ADDRESS", "ipdns name --help"},
      {{"name", "-x", "127.0.0.1"}, "unknown option -x", "ipdns name --help"},
      {{"name", "-6", "::1"}, "unknown option -6", "ipdns name --help"},
      {{"address"}, "address takes one NAME", "ipdns address --help"},
      {{"address", "a", "b"}, "address takes one NAME", "ipdns address --help"},
      {{"address", "--payload", "64", "localhost"}, "unknown option --payload",
       "ipdns address --help"},
      {{"trace"}, "trace needs a HOST", "ipdns trace --help"},
      {{"trace", "--location-db", "x.db", "192.0.2.1"}, "--location-db goes with --owners",
       "ipdns trace --help"},
      {{"trace", "-o", "--location-db"}, "--location-db needs a FILE", "ipdns trace --help"},
      {{"owner"}, "owner takes one ADDRESS", "ipdns owner --help"},
      {{"owner", "example.org"}, "owner takes an IPv4 or IPv6 address, not \"example.org\"",
       "ipdns owner --help"},
      {{"owner", "--location-db-info", "192.0.2.1"}, "--location-db-info takes no ADDRESS",
       "ipdns owner --help"},
      {{"owner", "--json", "192.0.2.1"}, "unknown option --json", "ipdns owner --help"},
      {{"--json", "owner", "192.0.2.1"}, "--json is not an option of owner", "ipdns owner --help"},
      {{"trace", "a", "b"}, "trace takes one HOST", "ipdns trace --help"},
      {{"trace", "--", "0x7f.1", "--resolve"}, "trace takes one HOST", "ipdns trace --help"},
      {{"trace", "--resolv", "192.0.2.1"}, "unknown option --resolv", "ipdns trace --help"},
      // An error before --help is the error: options are read in order.
      {{"trace", "--resolv", "--help"}, "unknown option --resolv", "ipdns trace --help"},
      {{"trace", "-4", "-6", "192.0.2.1"}, "trace takes -4 or -6, not both", "ipdns trace --help"},
      {{"trace", "--payload"}, "--payload needs a number", "ipdns trace --help"},
      {{"trace", "--payload", "20", "192.0.2.1"},
       "--payload takes a whole number from 32 to 128, not \"20\"", "ipdns trace --help"},
      {{"trace", "--payload=200", "192.0.2.1"},
       "--payload takes a whole number from 32 to 128, not \"200\"", "ipdns trace --help"},
      {{"trace", "--window", "0", "192.0.2.1"},
       "--window takes a whole number from 1 to 255, not \"0\"", "ipdns trace --help"},
      {{"trace", "--max-hops=256", "192.0.2.1"},
       "--max-hops takes a whole number from 1 to 255, not \"256\"", "ipdns trace --help"},
      {{"trace", "--max-hops"}, "--max-hops needs a number", "ipdns trace --help"},
      {{"trace", "--payload", "64.5", "192.0.2.1"},
       "--payload takes a whole number from 32 to 128, not \"64.5\"", "ipdns trace --help"},
      {{"trace", "--payload", " 64", "192.0.2.1"},
       "--payload takes a whole number from 32 to 128, not \" 64\"", "ipdns trace --help"},
      {{"trace", "--payload", "", "192.0.2.1"},
       "--payload takes a whole number from 32 to 128, not \"\"", "ipdns trace --help"},
      {{"trace", "--rounds", "0", "192.0.2.1"},
       "--rounds takes a whole number from 1 to 1000000, not \"0\"", "ipdns trace --help"},
      {{"trace", "--interval", "2", "192.0.2.1"}, "--interval goes with --rounds",
       "ipdns trace --help"},
      {{"trace", "--rounds", "3", "--interval"}, "--interval needs a number of seconds",
       "ipdns trace --help"},
      // Root alone may probe a path more often than five times a second.
      {{"trace", "--rounds=3", "--interval=0.1", "192.0.2.1"},
       geteuid() == 0 ? "" : "--interval takes seconds from 0.2 to 3600, not \"0.1\" (only root "
                             "may probe more often)",
       "ipdns trace --help"},
      {{"trace", "--rounds=3", "--interval=nan", "192.0.2.1"},
       geteuid() == 0 ? "--interval takes seconds from more than 0 to 3600, not \"nan\""
                      : "--interval takes seconds from 0.2 to 3600, not \"nan\" (only root may "
                        "probe more often)",
       "ipdns trace --help"},
  };
  for (const auto& c : cases) {
    if (c.problem.empty()) continue;  // no problem for this user
    SCOPED_TRACE(Quoted(c.args));
    Expect({c.args, 2, "", "ipdns: " + c.problem + "\nTry '" + c.help + "'.\n"},
           RunIpdns(c.args));
  }
}

// `ipdns --help` is the manual page's source: it names every command, and the exit statuses
// each one gives (the other tests of this file and tests/kernel show each of them given).
// `ipdns COMMAND --help` is that command's usage, its options and its exit statuses, in the
// words of the manual page.
TEST(IpdnsLookupCommandTest, GeneralHelpAndTheHelpOfEachCommand) {
  const CommandResult general = RunIpdns({"--help"});
  ASSERT_EQ(general.exitCode, 0) << Show(general);
  EXPECT_EQ(general.err, "");
  // The package check and the shell completion read these lines.
  EXPECT_TRUE(general.out.starts_with(
      "Usage: ipdns trace [OPTION]... [--] HOST\n"
      "  or:  ipdns name [--json] [--] ADDRESS\n"
      "  or:  ipdns address [--json] [--] NAME\n"
      "  or:  ipdns owner [--location-db FILE] [--] ADDRESS | --location-db-info\n"
      "  or:  ipdns --help, ipdns COMMAND --help, ipdns --version\n"))
      << general.out;
  EXPECT_EQ(Section(general.out, "Exit status of trace:"),
            "  0   the destination answered (\"Trace Route Complete\")\n"
            "  1   the trace ended without it: stopped by SIGINT or SIGTERM, the destination\n"
            "      unreachable, a request not sent, silent hops, the last hop passed; or\n"
            "      standard output could not be written\n"
            "  2   a usage error, HOST could not be resolved, or a permission error (no ICMP\n"
            "      socket could be opened, or the capability sets could not be adjusted)\n");
  EXPECT_EQ(Section(general.out, "Exit status of name and address:"),
            "  0   the answer was printed\n"
            "  1   standard output could not be written\n"
            "  2   a usage error, or the lookup failed (its message is on standard error)\n");
  for (const auto& args : {std::vector<std::string>{"-h"}, std::vector<std::string>{"help"}}) {
    SCOPED_TRACE(Quoted(args));
    Expect({args, 0, general.out, ""}, RunIpdns(args));
  }

  struct HelpCase {
    std::vector<std::string> args;
    std::string usage;
    std::string generalOptions;  // the section of the general help with the command's options
    std::string generalExitStatus;
  };
  const std::string traceUsage =
      "Usage: ipdns trace [--resolve] [--extensions] [--payload N] [--max-hops N]\n"
      "                   [--window N] [-4 | -6] [--rounds N [--interval SECONDS]]\n"
      "                   [--owners [--location-db FILE]] [--json | --json-lines] [--] HOST";
  const HelpCase cases[] = {
      {{"trace", "--help"}, traceUsage, "Options of trace:", "Exit status of trace:"},
      {{"trace", "-r", "192.0.2.1", "-h"}, traceUsage, "Options of trace:",
       "Exit status of trace:"},
      {{"name", "--help"}, "Usage: ipdns name [--json] [--] ADDRESS",
       "Options of name and address:", "Exit status of name and address:"},
      {{"address", "-h"}, "Usage: ipdns address [--json] [--] NAME",
       "Options of name and address:", "Exit status of name and address:"},
      {{"owner", "--help"},
       "Usage: ipdns owner [--location-db FILE] [--] ADDRESS | --location-db-info",
       "Options of owner:", "Exit status of owner:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quoted(c.args));
    const CommandResult help = RunIpdns(c.args);
    EXPECT_EQ(help.exitCode, 0) << Show(help);
    EXPECT_EQ(help.err, "");
    // One usage line, its own, and no other command's.
    EXPECT_TRUE(help.out.starts_with(c.usage + "\n\n")) << help.out;
    const std::string options = Section(help.out, "Options:");
    const std::string ownOptions =
        c.generalOptions.empty() ? "" : Section(general.out, c.generalOptions);
    EXPECT_TRUE(options.starts_with(ownOptions + "  -h, --help      print this help and exit\n"))
        << options;
    EXPECT_EQ(Section(help.out, "Exit status:"), Section(general.out, c.generalExitStatus));
  }
}

// The text of the section `name` of the manual page `page` (roff), up to the next section, with
// "\-" read as "-".
std::string ManualSection(const std::string& page, const std::string& name) {
  const auto start = page.find("\n.SH " + name + "\n");
  if (start == std::string::npos) return "no section " + name;
  const auto body = start + name.size() + 6;
  std::string text = page.substr(body, page.find("\n.SH ", body) - body);
  for (auto at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
    text.erase(at, 1);
  }
  return text;
}

// The manual page, made from `ipdns --help`: its synopsis has every form with every option,
// its description none of the usage, and its examples each kind of use.
TEST(IpdnsLookupCommandTest, ManualPageHasTheWholeSynopsisAndExamples) {
  std::ifstream file(IPDNS_MANPAGE);
  ASSERT_TRUE(file) << IPDNS_MANPAGE;
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string synopsis = ManualSection(page, "SYNOPSIS");
  for (const char* command : {"trace", "name", "address", "owner"}) {
    const CommandResult help = RunIpdns({command, "--help"});
    const std::string usage = help.out.substr(0, help.out.find("\n\n"));
    SCOPED_TRACE(usage);
    std::istringstream words(usage.substr(usage.find(command)));
    for (std::string word; words >> word;) {
      word.erase(0, word.find_first_not_of("[|"));
      word.erase(word.find_last_not_of("]|") + 1);
      if (word.empty()) continue;
      EXPECT_NE(synopsis.find(word), std::string::npos) << word;
    }
  }
  for (const char* option : {"--help", "--version", "COMMAND"}) {
    EXPECT_NE(synopsis.find(option), std::string::npos) << option;
  }

  const std::string description = ManualSection(page, "DESCRIPTION");
  EXPECT_EQ(description.find("Usage"), std::string::npos) << description.substr(0, 400);
  EXPECT_EQ(description.find("or:"), std::string::npos) << description.substr(0, 400);
  EXPECT_EQ(description.find("--window N]"), std::string::npos) << description.substr(0, 400);

  const std::string examples = ManualSection(page, "EXAMPLES");
  for (const char* example :
       {".B ipdns trace example.org\n", ".B ipdns address ", ".B ipdns name ", " --rounds ",
        "--json example.org | jq "}) {
    EXPECT_NE(examples.find(example), std::string::npos) << example << " in\n" << examples;
  }
}

// Output that cannot be written is an error of its own, status 1, named on standard error with
// the system's text, whether standard output is full or closed. A run that wrote nothing lost
// nothing: it ends as it would anyway.
TEST(IpdnsLookupCommandTest, WriteErrorIsReportedWithStatus1) {
  using netlab::Output;
  const std::string full = "ipdns: write error: No space left on device\n";
  const std::string closed = "ipdns: write error: Bad file descriptor\n";
  struct WriteCase {
    std::vector<std::string> args;
    Output output;
    int status;
    std::string err;
  };
  const WriteCase cases[] = {
      {{"address", "localhost"}, Output::DevFull, 1, full},
      {{"address", "localhost"}, Output::Closed, 1, closed},
      {{"name", "127.0.0.1"}, Output::DevFull, 1, full},
      {{"name", "127.0.0.1"}, Output::Closed, 1, closed},
      {{"--help"}, Output::DevFull, 1, full},
      {{"--help"}, Output::Closed, 1, closed},
      {{"trace", "--help"}, Output::DevFull, 1, full},
      {{"address", "0x7f.1"}, Output::Closed, 2,
       "ipdns: The IP Address for :0x7f.1 does not exist \n"},
      {{"trace", "0x7f.1"}, Output::DevFull, 2, "ipdns: Unable to resolve 0x7f.1\n"},
      {{"trace", "0x7f.1"}, Output::Closed, 2, "ipdns: Unable to resolve 0x7f.1\n"},
      {{"trace"}, Output::DevFull, 2, "ipdns: trace needs a HOST\nTry 'ipdns trace --help'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Quoted(c.args) + (c.output == Output::DevFull ? " >/dev/full" : " >&-"));
    Expect({c.args, c.status, "", c.err}, RunIpdns(c.args, c.output));
  }
}

// A network namespace of our own, with its own hosts file and a name service of that file
// alone: `ip netns exec` puts /etc/netns/NAME/hosts and nsswitch.conf in place of those in /etc
// for what it runs. What the file does not hold, the name service answers as not there.
class NamespaceHostsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    name_ = "ipdns-lookup-" + std::to_string(::getpid());
    RemoveNamespace();
    const CommandResult added = RunProgram({"ip", "netns", "add", name_});
    if (added.exitCode != 0) {
      setupProblem_ = "ip netns add failed: " + Show(added);
      return;
    }
    // The second address of multi.test is on a link of the namespace, the first unroutable:
    // sorting by destination preferences would swap them.
    for (const auto& args : {std::vector<std::string>{"link", "set", "lo", "up"},
                             std::vector<std::string>{"addr", "add", kLinkAddress, "dev", "lo"}}) {
      std::vector<std::string> argv{"ip", "-n", name_};
      argv.insert(argv.end(), args.begin(), args.end());
      const CommandResult done = RunProgram(argv);
      if (done.exitCode != 0) setupProblem_ = "ip failed: " + Show(done);
    }
    std::filesystem::create_directories(Etc());
    std::ofstream hosts(Etc() / "hosts");
    hosts << "127.0.0.1 localhost\n"
             "10.20.30.40 alpha.test alpha\n"
             "10.20.30.41 beta.test\n"
             "10.20.30.40 second.test\n"
             "198.51.100.7 multi.test\n"
             "192.0.2.1 multi.test\n"
             "10.20.30.50 xn--bcher-kva.test\n"
             // A hosts file may hold any byte: this name is no UTF-8.
             "10.20.30.60 bad\xff\xc3(.test\n";
    if (!hosts.flush()) setupProblem_ = "cannot write " + (Etc() / "hosts").string();
    std::ofstream nsswitch(Etc() / "nsswitch.conf");
    nsswitch << "hosts: files\n";
    if (!nsswitch.flush()) setupProblem_ = "cannot write " + (Etc() / "nsswitch.conf").string();
  }

  static void TearDownTestSuite() {
    if (!name_.empty()) RemoveNamespace();
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ASSERT_EQ(setupProblem_, "");
  }

  static CommandResult RunInside(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kIpdns};
    argv.insert(argv.end(), args.begin(), args.end());
    return netlab::RunCommand(Command(argv).In(name_));
  }

 private:
  static std::filesystem::path Etc() { return std::filesystem::path("/etc/netns") / name_; }

  // Also clears what an earlier, killed run with the same process id may have left.
  static void RemoveNamespace() {
    RunProgram({"ip", "netns", "delete", name_});
    std::error_code ignored;
    std::filesystem::remove_all(Etc(), ignored);
  }

  static constexpr const char* kLinkAddress = "192.0.2.5/24";
  static inline std::string name_;
  static inline std::string setupProblem_;
};

TEST_F(NamespaceHostsTest, NamesAndAddressesFromTheNamespacesHostsFile) {
  const CommandCase cases[] = {
      {{"name", "10.20.30.40"}, 0, "alpha.test\n", ""},
      {{"name", "10.20.30.41"}, 0, "beta.test\n", ""},
      {{"address", "alpha.test"}, 0, "10.20.30.40\n", ""},
      {{"address", "alpha"}, 0, "10.20.30.40\n", ""},
      {{"address", "second.test"}, 0, "10.20.30.40\n", ""},
      {{"address", "beta.test"}, 0, "10.20.30.41\n", ""},
      {{"address", "multi.test"}, 0, "198.51.100.7\n", ""},
      {{"address", "b\xc3\xbc" "cher.test"}, 0, "10.20.30.50\n", ""},
      {{"address", "B\xc3\x9c" "CHER.test"}, 0, "10.20.30.50\n", ""},
      {{"name", "10.20.30.50"}, 0, "xn--bcher-kva.test\n", ""},
      {{"address", "0x7f.1"}, 2, "",
       "ipdns: The IP Address for :0x7f.1 does not exist \n"},
      {{"name", "10.20.30.99"}, 2, "",
       "ipdns: The Domain name for :10.20.30.99 does not exist \n"},
      {{"address", "gamma.test"}, 2, "",
       "ipdns: The IP Address for :gamma.test does not exist \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ipdns " + c.args[0] + " " + c.args[1]);
    Expect(c, RunInside(c.args));
  }
}

// The lookups as JSON documents, checked against their schema: found, with the family of an
// address; not found; and a name that is no UTF-8, its bad bytes replaced so that the
// document still parses. The exit statuses are those of the plain form.
TEST_F(NamespaceHostsTest, LookupDocumentsFromTheNamespacesHostsFile) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* status;
    nlohmann::json answer;
    nlohmann::json family;  // null: no family key
  };
  const Case cases[] = {
      {{"address", "--json", "alpha.test"}, 0, "found", "10.20.30.40", "ipv4"},
      {{"name", "--json", "10.20.30.40"}, 0, "found", "alpha.test", nullptr},
      {{"address", "--json", "gamma.test"}, 2, "not_found", nullptr, nullptr},
      {{"name", "--json", "10.20.30.99"}, 2, "not_found", nullptr, nullptr},
      {{"name", "--json", "10.20.30.60"}, 0, "found", "bad\xef\xbf\xbd\xef\xbf\xbd(.test", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ipdns " + c.args[0] + " " + c.args[2]);
    const CommandResult run = RunInside(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << Show(run);
    ASSERT_TRUE(json_tests::MatchesSchema("lookup", run.out));
    const auto document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["query"], c.args[2]);
    EXPECT_EQ(document["status"], c.status);
    EXPECT_EQ(document["answer"], c.answer);
    EXPECT_EQ(document.contains("family"), !c.family.is_null());
    if (!c.family.is_null()) EXPECT_EQ(document["family"], c.family);
  }
}

}  // namespace
