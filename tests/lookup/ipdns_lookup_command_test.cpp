// `ipdns name` and `ipdns address` as a script sees them: standard output, standard error and
// the exit status, on the machine's hosts file and inside a network namespace with its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
      {{"name", ""}, 2, "", "IP/DNS LookUp: Enter an IP address to find its host name.\n"},
      {{"address", ""}, 2, "", "IP/DNS LookUp: Enter a host name to find its IP address.\n"},
      {{"address", " \t"}, 2, "", "IP/DNS LookUp: Enter a host name to find its IP address.\n"},
      {{"name", "localhost"}, 2, "", "IP/DNS LookUp: localhost is not an IP address\n"},
      {{"address", "0x7f.1"}, 2, "", "IP/DNS LookUp: The IP Address for :0x7f.1 does not exist \n"},
      {{"address", "0x7f000001"}, 2, "",
       "IP/DNS LookUp: The IP Address for :0x7f000001 does not exist \n"},
      {{"address", "2130706433"}, 2, "",
       "IP/DNS LookUp: The IP Address for :2130706433 does not exist \n"},
      {{"name", "0x7f.1"}, 2, "", "IP/DNS LookUp: 0x7f.1 is not an IP address\n"},
      {{"address", "2001:DB8::0:1"}, 0, "2001:db8::1\n", ""},
      {{"name", "2001:db8::g"}, 2, "", "IP/DNS LookUp: 2001:db8::g is not an IP address\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ipdns " + c.args[0] + " \"" + c.args[1] + "\"");
    std::vector<std::string> argv{kIpdns};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Expect(c, RunProgram(argv));
  }
}

// Options, operands and help as command-line programs take them. None of these gets as far as
// a name query or an echo request.
TEST(IpdnsLookupCommandTest, CommandLine) {
  const std::string usage = RunProgram({kIpdns, "--help"}).out;
  ASSERT_TRUE(usage.starts_with("Usage: ipdns ")) << usage;
  const auto usageError = [&](const std::string& problem) {
    return "ipdns: " + problem + "\n\n" + usage;
  };
  const CommandCase cases[] = {
      {{"-h"}, 0, usage, ""},
      {{"help"}, 0, usage, ""},
      {{"trace", "--help"}, 0, usage, ""},
      {{"name", "--help"}, 0, usage, ""},
      {{"address", "-h"}, 0, usage, ""},
      {{"trace", "192.0.2.1", "--help"}, 0, usage, ""},
      {{}, 2, "", usageError("no command given")},
      {{"ping", "192.0.2.1"}, 2, "", usageError("unknown command ping")},
      {{"--version"}, 2, "", usageError("unknown option --version")},
      {{"name"}, 2, "", usageError("name takes one ADDRESS")},
      {{"address"}, 2, "", usageError("address takes one NAME")},
      {{"address", "a", "b"}, 2, "", usageError("address takes one NAME")},
      {{"trace"}, 2, "", usageError("trace needs a HOST")},
      {{"trace", "a", "b"}, 2, "", usageError("trace takes one HOST")},
      {{"trace", "--resolv", "192.0.2.1"}, 2, "", usageError("unknown option --resolv")},
      {{"name", "-x", "127.0.0.1"}, 2, "", usageError("unknown option -x")},
      {{"address", "--payload", "64", "localhost"}, 2, "", usageError("unknown option --payload")},
      {{"trace", "--payload"}, 2, "", usageError("--payload needs a number")},
      {{"trace", "--payload", "20", "192.0.2.1"}, 2, "",
       usageError("--payload takes a whole number from 32 to 128, not \"20\"")},
      {{"trace", "--payload=200", "192.0.2.1"}, 2, "",
       usageError("--payload takes a whole number from 32 to 128, not \"200\"")},
      {{"trace", "--payload", "64.5", "192.0.2.1"}, 2, "",
       usageError("--payload takes a whole number from 32 to 128, not \"64.5\"")},
      {{"trace", "--payload", " 64", "192.0.2.1"}, 2, "",
       usageError("--payload takes a whole number from 32 to 128, not \" 64\"")},
      {{"trace", "--payload", "", "192.0.2.1"}, 2, "",
       usageError("--payload takes a whole number from 32 to 128, not \"\"")},
      // After --, what looks like an option is the operand.
      {{"name", "--", "-1"}, 2, "", "IP/DNS LookUp: -1 is not an IP address\n"},
      {{"name", "--", "--help"}, 2, "", "IP/DNS LookUp: --help is not an IP address\n"},
      {{"address", "--", "localhost"}, 0, "127.0.0.1\n", ""},
      {{"trace", "--payload", "128", "--resolve", "--", "0x7f.1"}, 2, "",
       "The Velmaron: Unable to resolve 0x7f.1\n"},
      {{"trace", "--", "0x7f.1", "--resolve"}, 2, "", usageError("trace takes one HOST")},
      // An address of the other family is no address of the family asked for; no query.
      {{"trace", "-4", "-6", "192.0.2.1"}, 2, "", usageError("trace takes -4 or -6, not both")},
      {{"name", "-6", "::1"}, 2, "", usageError("unknown option -6")},
      {{"trace", "-6", "192.0.2.1"}, 2, "", "The Velmaron: Unable to resolve 192.0.2.1\n"},
      {{"trace", "-4", "2001:db8::1"}, 2, "", "The Velmaron: Unable to resolve 2001:db8::1\n"},
  };
  for (const auto& c : cases) {
    std::string line = "ipdns";
    for (const auto& arg : c.args) line += " \"" + arg + "\"";
    SCOPED_TRACE(line);
    std::vector<std::string> argv{kIpdns};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Expect(c, RunProgram(argv));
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
             "10.20.30.50 xn--bcher-kva.test\n";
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
       "IP/DNS LookUp: The IP Address for :0x7f.1 does not exist \n"},
      {{"name", "10.20.30.99"}, 2, "",
       "IP/DNS LookUp: The Domain name for :10.20.30.99 does not exist \n"},
      {{"address", "gamma.test"}, 2, "",
       "IP/DNS LookUp: The IP Address for :gamma.test does not exist \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ipdns " + c.args[0] + " " + c.args[1]);
    Expect(c, RunInside(c.args));
  }
}

}  // namespace
