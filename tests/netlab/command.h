#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/unique_fd.h"

// Running programs for the namespace tests: argv vectors only, never a shell.
namespace netlab {

// Who a command runs as.
enum class Identity {
  Root,    // the test process's own credentials
  Nobody,  // uid and gid kNobodyId, no supplementary groups, no capabilities
  // As Nobody, but the file capabilities of the program it runs apply, as they do for a user
  // starting an installed binary (no no_new_privs, bounding set kept).
  NobodyWithFileCapabilities,
};

inline constexpr uid_t kNobodyId = 65534;

// Where a command's standard output goes.
enum class Output {
  Collected,  // a pipe read into CommandResult::out
  DevFull,    // /dev/full, where every write fails with ENOSPC
  Closed,     // nowhere: the command starts without descriptor 1
};

// A program and where and how to run it:
//   Command({"nft", "-f", "-"}).In(router).WithInput(rules)
struct Command {
  explicit Command(std::vector<std::string> arguments) : argv(std::move(arguments)) {}
  Command& In(std::string name) {
    netns = std::move(name);
    return *this;
  }
  Command& As(Identity who) {
    identity = who;
    return *this;
  }
  Command& WithInput(std::string text) {
    input = std::move(text);
    return *this;
  }
  Command& WithOutput(Output where) {
    output = where;
    return *this;
  }
  // Sets `name` to `value` in the command's environment, or removes it when `value` is nothing.
  Command& WithEnv(std::string name, std::optional<std::string> value) {
    env[std::move(name)] = std::move(value);
    return *this;
  }

  std::vector<std::string> argv;
  // Run through `ip netns exec`, which also puts /etc/netns/NAME/* over /etc/*; empty: here.
  std::string netns;
  Identity identity = Identity::Root;
  // Written to the command's standard input, which is then closed; empty: /dev/null.
  std::string input;
  // Changes to the test process's environment: a value to set, or nothing to remove.
  std::map<std::string, std::optional<std::string>> env;
  Output output = Output::Collected;
};

struct CommandResult {
  std::string commandLine;
  int exitCode = -1;      // -1 when the command did not exit by itself
  int termSignal = 0;     // the signal that ended it, 0 when it exited
  bool timedOut = false;  // killed because it outlived its time
  std::string out;  // empty when the output was not Collected
  std::string err;

  [[nodiscard]] bool Succeeded() const { return exitCode == 0; }
  // The command line, how it ended and both outputs, for failure messages.
  [[nodiscard]] std::string Describe() const;
};

// A started command whose output is collected while it runs. Killed and reaped on destruction
// if still running, so a failing test leaves no process behind.
class ChildProcess {
 public:
  // Starts `command`; when it cannot start, Finish() says why in `err`, with exit code 127.
  explicit ChildProcess(const Command& command);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Collects output until standard output contains `text`; false when the command closed its
  // outputs or `timeout` passed first.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout);
  // Sends `signal` to the command's process group.
  bool Signal(int signal);
  // Waits for the command to end, killing it after `timeout`, and returns what it did.
  CommandResult Finish(std::chrono::milliseconds timeout);

  [[nodiscard]] const std::string& OutputSoFar() const { return result_.out; }
  // The started process (`ip netns exec` and setpriv replace themselves with the command).
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  // Waits once for output until `deadline` and reads what came; false when both outputs
  // have closed.
  bool Pump(std::chrono::steady_clock::time_point deadline);
  void Kill();

  pid_t pid_ = -1;
  bool reaped_ = false;
  platform::UniqueFd out_;
  platform::UniqueFd err_;
  CommandResult result_;
};

// Runs `command` to its end, killing it after `timeout`.
CommandResult RunCommand(const Command& command,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace netlab
