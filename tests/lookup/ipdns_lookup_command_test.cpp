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

  // None of these reaches DNS: a hosts-file name, and input the component refuses itself.
  const CommandCase cases[] = {
      {{"address", "localhost"}, 0, "127.0.0.1\n", ""},
      {{"name", ""}, 2, "", "IP/DNS LookUp: The Domain name for : does not exist \n"},
      {{"address", ""}, 2, "", "IP/DNS LookUp: The IP Address for : does not exist \n"},
      {{"name", "localhost"}, 2, "", "IP/DNS LookUp: localhost is not an IP address\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ipdns " + c.args[0] + " \"" + c.args[1] + "\"");
    std::vector<std::string> argv{kIpdns};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Expect(c, RunProgram(argv));
  }
}

TEST(IpdnsLookupCommandTest, BadUsage) {
  const struct {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {{{"name"}, "ipdns: name takes one ADDRESS\n"},
               {{"address"}, "ipdns: address takes one NAME\n"},
               {{"address", "a", "b"}, "ipdns: address takes one NAME\n"}};
  for (const auto& c : cases) {
    std::vector<std::string> argv{kIpdns};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const CommandResult got = RunProgram(argv);
    SCOPED_TRACE(Show(got));
    EXPECT_EQ(got.exitCode, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(got.err.starts_with(c.problem));
    EXPECT_NE(got.err.find("ipdns name ADDRESS"), std::string::npos);
  }
  const CommandResult help = RunProgram({kIpdns, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("ipdns address NAME"), std::string::npos) << Show(help);
}

// A network namespace of our own, with its own hosts file: `ip netns exec` puts
// /etc/netns/NAME/hosts in place of /etc/hosts for what it runs. The namespace has no network,
// so a name missing from that file fails at once.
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
    std::filesystem::create_directories(Etc());
    std::ofstream hosts(Etc() / "hosts");
    hosts << "127.0.0.1 localhost\n"
             "10.20.30.40 alpha.test alpha\n"
             "10.20.30.41 beta.test\n"
             "10.20.30.40 second.test\n";
    if (!hosts.flush()) setupProblem_ = "cannot write " + (Etc() / "hosts").string();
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
