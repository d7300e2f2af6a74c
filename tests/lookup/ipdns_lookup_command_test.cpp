// `ipdns name` and `ipdns address` as a script sees them: standard output, standard error and
// the exit status, on the machine's hosts file and inside a network namespace with its own.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace {

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// Runs `argv` with standard output and error caught in memory files, which cannot fill up
// and block the child the way pipes read one after the other could.
Outcome RunProgram(const std::vector<std::string>& argv) {
  platform::UniqueFd out(::memfd_create("stdout", 0));
  platform::UniqueFd err(::memfd_create("stderr", 0));
  if (!out || !err) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::dup2(out.get(), STDOUT_FILENO);
    ::dup2(err.get(), STDERR_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out.get()), ReadAll(err.get())};
}

constexpr const char* kIpdns = IPDNS_BINARY;

std::string Show(const Outcome& o) {
  return "exit " + std::to_string(o.status) + ", stdout \"" + o.out + "\", stderr \"" + o.err +
         "\"";
}

struct CommandCase {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

void Expect(const CommandCase& c, const Outcome& got) {
  EXPECT_EQ(got.status, c.status) << Show(got);
  EXPECT_EQ(got.out, c.out) << Show(got);
  EXPECT_EQ(got.err, c.err) << Show(got);
}

TEST(IpdnsLookupCommandTest, AnswersAndMessagesOnTheMachine) {
  const Outcome local = RunProgram({kIpdns, "name", "127.0.0.1"});
  EXPECT_EQ(local.status, 0) << Show(local);
  EXPECT_TRUE(local.out.starts_with("localhost") && local.out.ends_with("\n")) << Show(local);
  EXPECT_EQ(local.out.find('\n'), local.out.size() - 1) << "one line: " << Show(local);
  EXPECT_EQ(local.err, "");

  // None of these reaches DNS: a hosts-file name, and input the component refuses itself.
  const CommandCase cases[] = {
      {{"address", "localhost"}, 0, "127.0.0.1\n", ""},
      {{"name", ""}, 2, "", "IP/DNS LookUp: The Domain name for : does not exist \n"},
      {{"address", ""}, 2, "", "IP/DNS LookUp: The IP Address for : does not exist \n"},
      {{"name", "localhost"}, 2, "", "IP/DNS LookUp: localhost is not an IPv4 address\n"},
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
    const Outcome got = RunProgram(argv);
    SCOPED_TRACE(Show(got));
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(got.err.starts_with(c.problem));
    EXPECT_NE(got.err.find("ipdns name ADDRESS"), std::string::npos);
  }
  const Outcome help = RunProgram({kIpdns, "--help"});
  EXPECT_EQ(help.status, 0);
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
    const Outcome added = RunProgram({"ip", "netns", "add", name_});
    if (added.status != 0) {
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

  static Outcome RunInside(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip", "netns", "exec", name_, kIpdns};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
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
