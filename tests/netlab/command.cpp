/*
 * Starts a program from an argv vector, optionally wrapped in `ip netns exec` and setpriv, and
 * collects what it prints. ChildProcess's constructor builds the full argv and environment, opens
 * pipes, spawns the child as leader of its own process group, registers that group for crash
 * clean-up and writes any input. Pump reads whatever is ready on the stdout and stderr pipes.
 * WaitForOutput and Finish call Pump repeatedly until their deadlines. Finish then reaps the
 * child, killing the group and draining briefly when time runs out; the destructor kills and reaps
 * a child that Finish never reaped.
 */
#include "netlab/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "netlab/crash_cleanup.h"

namespace netlab {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
// Finish polls waitpid with WNOHANG at this interval until its deadline.
constexpr auto kReapPollInterval = std::chrono::milliseconds(5);
// Output that still arrives after a kill, from a pipe buffer, is read for this long at most.
constexpr auto kDrainAfterKill = std::chrono::milliseconds(200);

// Signals that a test process may have caught or ignored, which a command must see as usual.
constexpr std::array kDefaultSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

// Arguments holding a space or tab are wrapped in single quotes, for reading only: {"echo", "a b"}
// gives "echo 'a b'".
std::string JoinForDisplay(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    line += arg.find_first_of(" \t") == std::string::npos ? arg : "'" + arg + "'";
  }
  return line;
}

// The prefix that turns a command into one running as `identity` (empty for Root).
std::vector<std::string> IdentityPrefix(Identity identity) {
  if (identity == Identity::Root) return {};
  const std::string id = std::to_string(kNobodyId);
  // A uid change away from 0 clears the permitted and effective capabilities.
  std::vector<std::string> prefix{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                  "--inh-caps=-all"};
  // NobodyWithFileCapabilities skips these two options, so file capabilities of the program it
  // runs can still apply.
  if (identity == Identity::Nobody) {
    // The bounding set emptied and no_new_privs: nothing the command runs can regain any,
    // not even from a file capability.
    prefix.insert(prefix.end(), {"--bounding-set=-all", "--no-new-privs"});
  }
  // "--" ends setpriv's options, so a command whose first argument starts with '-' is not read as
  // an option.
  prefix.emplace_back("--");
  return prefix;
}

// The test process's environment with the command's changes.
std::vector<std::string> Environment(const Command& command) {
  std::vector<std::string> entries;
  // An inherited entry is dropped when its name, the text before the first '=', is a key of
  // command.env, whether to set or remove it. With env {"LANG": nothing}, LANG=... is dropped and
  // nothing is added.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!command.env.contains(std::string(entry.substr(0, entry.find('='))))) {
      entries.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : command.env) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

std::vector<std::string> FullArgv(const Command& command) {
  std::vector<std::string> argv;
  // The order is ip netns exec, then setpriv, then the command, so the namespace is entered before
  // setpriv drops the credentials.
  if (!command.netns.empty()) argv = {"ip", "netns", "exec", command.netns};
  for (auto& arg : IdentityPrefix(command.identity)) argv.push_back(std::move(arg));
  argv.insert(argv.end(), command.argv.begin(), command.argv.end());
  return argv;
}

// Rounds up so that 0.3 ms left becomes 1 rather than 0, a poll that would return at once; a past
// deadline gives 0.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Retries after EINTR and partial writes; stops on any other error or a zero-length write.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the command closed its input early; what it read is what it gets
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Owns the spawn attributes and file actions for the span of one posix_spawnp call.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    // Its own process group, so that a kill reaches everything the command started.
    posix_spawnattr_setpgroup(&attr_, 0);
    // Ignored dispositions survive exec, so these signals are reset to default in the child.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : kDefaultSignals) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    // An empty mask, so that signals blocked in the spawning thread are not blocked in the
    // command.
    posix_spawnattr_setsigmask(&attr_, &none);
    // Without its flag, each of the three settings above is not applied.
    posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

struct Pipe {
  platform::UniqueFd read;
  platform::UniqueFd write;
};

bool OpenPipe(Pipe& pipe) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of other spawned programs; the dup2 onto 0, 1 or 2 in the child
  // yields a descriptor without the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return true;
}

}  // namespace

std::string CommandResult::Describe() const {
  std::string text = "command: " + commandLine + "\n";
  // Checked first because a timed-out command, killed with SIGKILL, also has termSignal set.
  if (timedOut) {
    text += "status: killed after its time ran out\n";
  } else if (termSignal != 0) {
    text += "status: ended by signal " + std::to_string(termSignal) + "\n";
  } else {
    text += "status: exit " + std::to_string(exitCode) + "\n";
  }
  text += "stdout:\n" + out + "\nstderr:\n" + err + "\n";
  return text;
}

ChildProcess::ChildProcess(const Command& command) {
  const std::vector<std::string> argv = FullArgv(command);
  result_.commandLine = JoinForDisplay(argv);

  // A stdout pipe is made only for Collected output, a stdin pipe only when there is input; stderr
  // is always piped.
  const bool collected = command.output == Output::Collected;
  Pipe out, err, in;
  if ((collected && !OpenPipe(out)) || !OpenPipe(err) ||
      (!command.input.empty() && !OpenPipe(in))) {
    // pipe2 set errno. With reaped_ set and pid_ still -1, Finish returns this result and the
    // destructor does nothing.
    result_.err = std::string("pipe2: ") + std::strerror(errno);
    result_.exitCode = 127;
    reaped_ = true;
    return;
  }
  SpawnSetup setup;
  switch (command.output) {
    case Output::Collected:
      posix_spawn_file_actions_adddup2(setup.actions(), out.write.get(), STDOUT_FILENO);
      break;
    case Output::DevFull:
      posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
    case Output::Closed:
      posix_spawn_file_actions_addclose(setup.actions(), STDOUT_FILENO);
      break;
  }
  posix_spawn_file_actions_adddup2(setup.actions(), err.write.get(), STDERR_FILENO);
  if (command.input.empty()) {
    posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(setup.actions(), in.read.get(), STDIN_FILENO);
  }

  std::vector<char*> args;
  // posix_spawnp takes a char* const array; the strings live in argv for the whole call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment = Environment(command);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // posix_spawnp searches PATH for args[0] and returns an error number instead of setting errno,
  // hence strerror(failed) below.
  const int failed =
      ::posix_spawnp(&pid_, args[0], setup.actions(), setup.attr(), args.data(), envp.data());
  if (failed != 0) {
    result_.err = "cannot start " + argv[0] + ": " + std::strerror(failed);
    result_.exitCode = 127;
    reaped_ = true;
    return;
  }
  // The child leads its own group, so -pid_ names that group.
  KillOnFatalSignal(-pid_);
  // The write ends of these pipes close when the Pipe locals go out of scope, so the reads see end
  // of file once the command and its descendants close theirs.
  out_ = std::move(out.read);
  err_ = std::move(err.read);
  if (!command.input.empty()) {
    // If the parent still held this read end, a write to a command that stopped reading would
    // block instead of failing with EPIPE.
    in.read.reset();
    // Ignored while writing: a command that quits before reading all of it must not kill us.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    // Blocks until the command has taken all the input, or closed stdin, when the input exceeds
    // the pipe's buffer.
    WriteAll(in.write.get(), command.input);
    sigaction(SIGPIPE, &previous, nullptr);
  }
}

ChildProcess::~ChildProcess() {
  if (reaped_) return;
  Kill();
  ::waitpid(pid_, nullptr, 0);
  ForgetKillOnFatalSignal(-pid_);
}

bool ChildProcess::Pump(Clock::time_point deadline) {
  std::array<pollfd, 2> fds{pollfd{out_.get(), POLLIN, 0}, pollfd{err_.get(), POLLIN, 0}};
  // With both streams closed there is nothing to wait for.
  if (!out_ && !err_) return false;
  const int ready = ::poll(fds.data(), fds.size(), MillisecondsUntil(deadline));
  // A timeout, or an error such as EINTR, reads nothing; callers check their own deadlines.
  if (ready <= 0) return true;

  std::array<char, kReadChunk> buffer;
  auto drain = [&buffer](const pollfd& p, platform::UniqueFd& fd, std::string& into) {
    // At most one read of 4096 bytes per ready stream per call. A hang-up also sets revents, and
    // its read of 0 closes the stream.
    if (!fd || p.revents == 0) return;
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      fd.reset();
    }
  };
  drain(fds[0], out_, result_.out);
  drain(fds[1], err_, result_.err);
  return out_ || err_;
}

bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The search covers all output collected so far, including output read by earlier calls.
    if (result_.out.find(text) != std::string::npos) return true;
    if (!Pump(deadline) || Clock::now() >= deadline) {
      // Checked once more because the last Pump may have brought the text.
      return result_.out.find(text) != std::string::npos;
    }
  }
}

// False once the child has been reaped, or when kill fails.
bool ChildProcess::Signal(int signal) { return !reaped_ && ::kill(-pid_, signal) == 0; }

void ChildProcess::Kill() {
  if (!reaped_) ::kill(-pid_, SIGKILL);
}

CommandResult ChildProcess::Finish(std::chrono::milliseconds timeout) {
  if (reaped_) return result_;
  const auto deadline = Clock::now() + timeout;
  // A descendant that keeps a pipe open holds this loop until the deadline.
  while (Clock::now() < deadline && Pump(deadline)) {
  }

  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(kReapPollInterval);
  }
  // On timeout the group is killed and output still buffered in the pipes is read for up to
  // kDrainAfterKill; the blocking waitpid then reaps the process.
  if (done == 0) {
    result_.timedOut = true;
    Kill();
    const auto drainDeadline = Clock::now() + kDrainAfterKill;
    while (Clock::now() < drainDeadline && Pump(drainDeadline)) {
    }
    done = ::waitpid(pid_, &status, 0);
  }
  // A second Finish returns this stored result at once.
  reaped_ = true;
  ForgetKillOnFatalSignal(-pid_);
  out_.reset();
  err_.reset();
  // A command killed after its timeout gets termSignal 9 and keeps exitCode -1.
  if (done == pid_ && WIFEXITED(status) && !result_.timedOut) {
    result_.exitCode = WEXITSTATUS(status);
  } else if (done == pid_ && WIFSIGNALED(status)) {
    result_.termSignal = WTERMSIG(status);
  }
  return result_;
}

CommandResult RunCommand(const Command& command, std::chrono::milliseconds timeout) {
  // The temporary's destructor runs after Finish and finds reaped_ set.
  return ChildProcess(command).Finish(timeout);
}

}  // namespace netlab
