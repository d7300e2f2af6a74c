/*
 * Runs a function in a forked child of the test process, after placing the child in a network
 * namespace and optionally dropping to nobody, and returns the text the function produced.
 * RunPlaced opens a pipe and forks. The child runs RunChild: placement, credential drop and body,
 * then one message whose first byte tags it as output or a problem. The parent reads the pipe
 * until end of file or the deadline, reaps the child, kills it on timeout and turns the tag into a
 * ForkedResult. RunForked places the child by entering a named namespace, RunWithoutNetwork by
 * unsharing a new one.
 */
#include "netlab/forked_call.h"

#include <fcntl.h>
#include <sched.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "netlab/crash_cleanup.h"
#include "netlab/scoped_netns.h"
#include "platform/system/unique_fd.h"

namespace netlab {

namespace {

using Clock = std::chrono::steady_clock;

// The first byte the child writes says what the rest is.
constexpr char kOutputFollows = 'R';
constexpr char kProblemFollows = 'E';
constexpr std::size_t kReadChunk = 4096;
constexpr auto kReapPollInterval = std::chrono::milliseconds(5);

// Reads errno, so it must be called right after the failing call.
std::string Failed(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// Groups change first: after setresuid leaves uid 0, the process can no longer change them.
std::string DropToNobody() {
  if (::setgroups(0, nullptr) != 0) return Failed("setgroups");
  if (::setresgid(kNobodyId, kNobodyId, kNobodyId) != 0) return Failed("setresgid");
  // Leaving uid 0 clears the permitted and effective capabilities.
  if (::setresuid(kNobodyId, kNobodyId, kNobodyId) != 0) return Failed("setresuid");
  // Programs executed later cannot regain privileges through setuid bits or file capabilities.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Failed("prctl(PR_SET_NO_NEW_PRIVS)");
  return {};
}

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Where the child goes before it runs the body; empty text when it got there.
using Placement = std::function<std::string()>;

// The new namespace holds only a loopback interface. Without the needed privilege unshare fails,
// and the failure becomes the problem.
std::string LeaveForEmptyNetns() {
  return ::unshare(CLONE_NEWNET) == 0 ? std::string() : Failed("unshare(CLONE_NEWNET)");
}

[[noreturn]] void RunChild(int out, const Placement& place, Identity identity,
                           const std::function<std::string()>& body) {
  std::string problem = place();
  // Placement comes first, while still root; any identity other than Root,
  // NobodyWithFileCapabilities included, goes through DropToNobody.
  if (problem.empty() && identity != Identity::Root) problem = DropToNobody();
  std::string message;
  if (problem.empty()) {
    try {
      message = kOutputFollows + body();
    } catch (const std::exception& e) {
      message = kProblemFollows + std::string("exception: ") + e.what();
    }
  } else {
    message = kProblemFollows + problem;
  }
  WriteAll(out, message);
  // No exit handlers and no stdio flush: they belong to the parent's state.
  ::_exit(0);
}

}  // namespace

static ForkedResult RunPlaced(const Placement& place, Identity identity,
                       const std::function<std::string()>& body,
                       std::chrono::milliseconds timeout) {
  ForkedResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.problem = Failed("pipe2");
    return result;
  }
  platform::UniqueFd readEnd(fds[0]);
  platform::UniqueFd writeEnd(fds[1]);

  const pid_t pid = ::fork();
  if (pid < 0) {
    result.problem = Failed("fork");
    return result;
  }
  // RunChild never returns, so the child never runs the parent's code below.
  if (pid == 0) {
    readEnd.reset();
    RunChild(writeEnd.get(), place, identity, body);
  }
  // With its own write end closed, the parent's read returns 0 once the child exits, which ends
  // the loop below.
  writeEnd.reset();
  // A plain pid, not a group: the child stays in this process's group.
  KillOnFatalSignal(pid);

  const auto deadline = Clock::now() + timeout;
  std::string received;
  std::array<char, kReadChunk> buffer;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{readEnd.get(), POLLIN, 0};
    // A poll timeout or EINTR loops back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(readEnd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer.data(), static_cast<std::size_t>(n));
  }

  int status = 0;
  pid_t done = 0;
  // Shares the reading deadline, so reading and reaping together wait at most `timeout` before the
  // kill.
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(kReapPollInterval);
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ForgetKillOnFatalSignal(pid);
  // Reported even if part of a message arrived.
  if (done == 0) {
    result.problem = "the child did not finish within " + std::to_string(timeout.count()) + " ms";
    return result;
  }
  // Nothing arrived, so the child died before writing, for example from a signal raised in the
  // body.
  if (received.empty()) {
    result.problem = WIFSIGNALED(status)
                         ? "the child died of signal " + std::to_string(WTERMSIG(status))
                         : "the child ended without a word";
    return result;
  }
  // The tag byte is stripped: "Rdone" yields output "done".
  if (received.front() == kOutputFollows) {
    result.completed = true;
    result.output = received.substr(1);
  } else {
    result.problem = received.substr(1);
  }
  return result;
}

ForkedResult RunForked(std::string_view netns, Identity identity,
                       const std::function<std::string()>& body,
                       std::chrono::milliseconds timeout) {
  const std::string name(netns);
  // Capturing `name` by reference is enough, because RunPlaced returns before `name` goes out of
  // scope.
  return RunPlaced([&name] { return name.empty() ? std::string() : EnterNetns(name); }, identity,
                   body, timeout);
}

std::optional<std::string> RunWithoutNetwork(const std::function<std::string()>& work) {
  const ForkedResult result =
      RunPlaced(LeaveForEmptyNetns, Identity::Root, work, std::chrono::seconds(30));
  // Any problem, not only missing privilege, yields nothing.
  if (!result.completed) return std::nullopt;
  return result.output;
}

}  // namespace netlab
