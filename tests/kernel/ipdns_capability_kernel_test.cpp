// Copies of `ipdns` and `ipdns-lookup` carrying CAP_NET_RAW as a file capability, run by
// nobody where ping sockets are closed to it (the raw socket is the only way to ICMP), and the
// same programs run by root. Whoever starts them, both narrow themselves at start to CAP_NET_RAW
// alone, permitted and not in effect, in every thread; root's bounding set goes down to it
// too. `ipdns` holds the capability only until its socket is open, so while it waits on a
// silent hop it holds none. The threads that look names up hold nothing at all, in both
// programs, however the program was started.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "kernel/display_pattern.h"
#include "netlab/command.h"
#include "netlab/suite_chain.h"

namespace {

using namespace kernel_tests;
using netlab::Identity;
using netlab::PingGroups;
using netlab::RouterMode;

constexpr int kRouters = 3;
constexpr int kSilentRouter = 2;
// A name that neither the hosts file nor the chain's silent name server answers: resolving it
// waits out the resolver's timeout.
constexpr const char* kSilentName = "silent.netlab.test";
// The destination's name in the client's hosts file; the routers have none, so their names are
// asked of the silent name server.
constexpr const char* kDestinationName = "d.netlab.test";
constexpr auto kRunTimeout = std::chrono::seconds(60);
// How long a started program may take to narrow every thread; the window lives on after it.
constexpr auto kNarrowedTimeout = std::chrono::seconds(10);
constexpr auto kMaskPollInterval = std::chrono::milliseconds(10);
// How long the window must then stay up to count as started.
constexpr auto kStartedGrace = std::chrono::milliseconds(500);
constexpr std::uint64_t kRawOnly = std::uint64_t{1} << CAP_NET_RAW;
// rwxr-xr-x: the folder and the copy are open to the user nobody, and writable by root alone.
constexpr auto kOpenToNobody = static_cast<std::filesystem::perms>(0755);

// A copy of a built program in a temporary folder of its own, so that a file capability set
// on it touches nothing else. Removed with its folder.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::filesystem::path& program) : name_(program.filename()) {
    std::string pattern = std::filesystem::temp_directory_path() / "ipdns-caps-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    std::error_code error;
    std::filesystem::permissions(folder_, kOpenToNobody, error);
    if (!error) std::filesystem::copy_file(program, folder_ / name_, error);
    if (!error) std::filesystem::permissions(folder_ / name_, kOpenToNobody, error);
    if (error) problem_ = "preparing " + folder_.string() + ": " + error.message();
  }
  ~ProgramCopy() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;

  [[nodiscard]] std::string Path() const { return folder_ / name_; }
  // Why the copy is not usable; empty when it is.
  [[nodiscard]] std::string Problem() const {
    return folder_.empty() ? "mkdtemp failed" : problem_;
  }

  // Gives the copy the file capability `text` (as setcap takes it), or none for "".
  // Fails when the file system does not keep it.
  testing::AssertionResult SetCapability(const std::string& text) const {
    const auto set = text.empty() ? netlab::RunCommand(netlab::Command({"setcap", "-r", Path()}))
                                  : netlab::RunCommand(netlab::Command({"setcap", text, Path()}));
    // Removing from a file that has none fails; what counts is what getcap sees afterwards.
    if (!text.empty() && !set.Succeeded()) return testing::AssertionFailure() << set.Describe();
    const auto get = netlab::RunCommand(netlab::Command({"getcap", Path()}));
    const bool kept =
        text.empty() ? get.out.empty() : get.out.find("cap_net_raw") != std::string::npos;
    if (!get.Succeeded() || !kept) {
      return testing::AssertionFailure()
             << "the file system did not keep '" << text << "': " << get.Describe();
    }
    return testing::AssertionSuccess();
  }

 private:
  std::filesystem::path name_;
  std::filesystem::path folder_;
  std::string problem_;
};

// The capability masks of one thread, as /proc/PID/task/TID/status shows them.
struct CapabilityMasks {
  std::uint64_t inheritable = 0;
  std::uint64_t permitted = 0;
  std::uint64_t effective = 0;
  std::uint64_t bounding = 0;
};

std::optional<CapabilityMasks> ReadMasks(const std::filesystem::path& status) {
  std::ifstream in(status);
  std::optional<CapabilityMasks> masks;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    std::string hex;
    fields >> key >> hex;
    std::uint64_t CapabilityMasks::*field = nullptr;
    if (key == "CapInh:") field = &CapabilityMasks::inheritable;
    if (key == "CapPrm:") field = &CapabilityMasks::permitted;
    if (key == "CapEff:") field = &CapabilityMasks::effective;
    if (key == "CapBnd:") field = &CapabilityMasks::bounding;
    if (field == nullptr) continue;
    if (!masks) masks.emplace();
    (*masks).*field = std::stoull(hex, nullptr, 16);
  }
  return masks;
}

// The threads that run name lookups carry this name; they hold nothing, whatever the others do.
constexpr const char* kResolverThread = "resolver";

// One thread's masks as a line: "resolver" or "thread" (any other), and its masks.
std::string Line(const std::string& kind, const CapabilityMasks& masks) {
  std::ostringstream text;
  text << kind << ": " << std::hex << "inheritable " << masks.inheritable << " permitted "
       << masks.permitted << " effective " << masks.effective << " bounding " << masks.bounding
       << "\n";
  return text.str();
}

// What a thread of `kind` holds in a program whose other threads hold `others`: a resolver
// thread no capability at all, within the same bounding set.
std::string Expected(const std::string& kind, const CapabilityMasks& others) {
  if (kind != kResolverThread) return Line(kind, others);
  CapabilityMasks none;
  none.bounding = others.bounding;
  return Line(kind, none);
}

// The masks of every thread of `pid`, one line each; empty once the process is gone.
std::vector<std::string> ThreadMasks(pid_t pid) {
  std::vector<std::string> lines;
  std::error_code error;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    const std::string kind = name == kResolverThread ? kResolverThread : "thread";
    if (const auto masks = ReadMasks(task.path() / "status")) lines.push_back(Line(kind, *masks));
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

// Whether the threads whose masks `lines` shows are resolver threads, at least one.
bool WithResolverThreads(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with(std::string(kResolverThread) + ":");
  });
}

// The kind a line of ThreadMasks names.
std::string KindOf(const std::string& line) { return line.substr(0, line.find(':')); }

// Reads the masks of every thread of `pid` until each thread's read what it should in a program
// whose threads but the resolver ones hold `others` (and, with `resolving`, until resolver
// threads are among them), or `timeout` passes; returns what they read last, one line per
// thread.
std::vector<std::string> AwaitThreadMasks(pid_t pid, const CapabilityMasks& others,
                                          std::chrono::milliseconds timeout,
                                          bool resolving = false) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto lines = ThreadMasks(pid);
    const bool all = !lines.empty() && std::all_of(lines.begin(), lines.end(), [&](auto& line) {
      return line == Expected(KindOf(line), others);
    });
    if ((all && (!resolving || WithResolverThreads(lines))) ||
        std::chrono::steady_clock::now() >= deadline) {
      return lines;
    }
    std::this_thread::sleep_for(kMaskPollInterval);
  }
}

// An X display of the test's own, open to every local user (the window may run as nobody), and
// the keyboard on it, which goes to the window of the app. Ended with the object.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    for (int number = kFirstDisplay; number < kFirstDisplay + kDisplays; ++number) {
      if (std::filesystem::exists(SocketOf(number)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        continue;
      }
      name_ = ":" + std::to_string(number);
      server_ = std::make_unique<netlab::ChildProcess>(netlab::Command(
          {"Xvfb", name_, "-ac", "-nolisten", "tcp", "-screen", "0", "1024x768x24"}));
      const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
      while (!std::filesystem::exists(SocketOf(number)) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kMaskPollInterval);
      }
      if (!std::filesystem::exists(SocketOf(number))) problem_ = "Xvfb did not start on " + name_;
      return;
    }
    problem_ = "no free display number";
  }

  [[nodiscard]] bool Ready() const { return problem_.empty(); }
  [[nodiscard]] const std::string& Problem() const { return problem_; }
  [[nodiscard]] const std::string& Name() const { return name_; }

  // Presses `keys` in the app's window once it is shown (there is no window manager to give it
  // the keyboard).
  [[nodiscard]] bool Keys(const std::vector<std::string>& keys) const {
    if (!Focus()) return false;
    std::vector<std::string> argv{"xdotool", "key", "--delay", "50"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return Run(argv);
  }
  [[nodiscard]] bool Type(const std::string& text) const {
    return Focus() && Run({"xdotool", "type", "--delay", "30", text});
  }

 private:
  static constexpr int kFirstDisplay = 90;
  static constexpr int kDisplays = 100;
  static constexpr auto kStartTimeout = std::chrono::seconds(20);
  static constexpr const char* kCaption = "^IP/DNS LookUp/Trace Route$";

  static std::string SocketOf(int number) {
    return "/tmp/.X11-unix/X" + std::to_string(number);
  }

  [[nodiscard]] bool Focus() const {
    const auto found = netlab::RunCommand(
        netlab::Command({"xdotool", "search", "--sync", "--onlyvisible", "--name", kCaption})
            .WithEnv("DISPLAY", name_),
        kStartTimeout);
    std::istringstream ids(found.out);
    std::string id;
    ids >> id;
    return !id.empty() && Run({"xdotool", "windowfocus", "--sync", id});
  }

  [[nodiscard]] bool Run(const std::vector<std::string>& argv) const {
    return netlab::RunCommand(netlab::Command(argv).WithEnv("DISPLAY", name_), kStartTimeout)
        .Succeeded();
  }

  std::string name_;
  std::string problem_;
  std::unique_ptr<netlab::ChildProcess> server_;
};

// Who runs the copy and which file capability it carries.
struct Holder {
  const char* name;
  Identity identity;
  const char* fileCapability;  // "" for none
};
void PrintTo(const Holder& holder, std::ostream* out) { *out << holder.name; }

const Holder kHolders[] = {
    {"NobodyWithPermittedOnly", Identity::NobodyWithFileCapabilities, "cap_net_raw+p"},
    {"NobodyWithPermittedAndEffective", Identity::NobodyWithFileCapabilities, "cap_net_raw+ep"},
    {"Root", Identity::Root, ""},
};

netlab::ChainOptions Options() {
  netlab::ChainOptions options;
  options.routers = kRouters;
  options.routerModes[kSilentRouter] = RouterMode::Silent;
  options.pingGroups = PingGroups::Nobody;
  options.nameServer = netlab::NameServer::Silent;
  options.names.destination = kDestinationName;
  return options;
}

// The bounding set this test runs with, which a program started as nobody keeps.
std::uint64_t OwnBoundingSet() {
  const auto own = ReadMasks("/proc/self/status");
  return own ? own->bounding : 0;
}

// What a program started by `holder` holds in every thread once narrowed, with `permitted` its
// permitted set: nothing in effect; root's bounding set down to CAP_NET_RAW, nobody's, which
// nobody cannot change, as it was.
CapabilityMasks Narrowed(const Holder& holder, std::uint64_t permitted) {
  CapabilityMasks masks;
  masks.permitted = permitted;
  masks.bounding = holder.identity == Identity::Root ? kRawOnly : OwnBoundingSet();
  return masks;
}

// Whether the process `pid` runs the program at `path` (and not a wrapper that started it).
testing::AssertionResult Runs(pid_t pid, const std::string& path) {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (exe.string() == path) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the started process runs " << exe << ", not " << path
                                     << " " << error.message();
}

class IpdnsCapabilityKernel : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    chain.Build(Options());
    copy = std::make_unique<ProgramCopy>(IPDNS_BINARY);
    window = std::make_unique<ProgramCopy>(IPDNS_LOOKUP_BINARY);
    if (copy->Problem().empty() && !chain.SkipReason()) {
      // Some file systems (or a missing setcap) keep no file capability: nothing to test then.
      if (const auto probe = copy->SetCapability("cap_net_raw+p"); !probe) {
        noFileCapabilities = probe.message();
      }
    }
  }
  static void TearDownTestSuite() {
    copy.reset();
    window.reset();
    chain.Remove();
  }

  void SetUp() override {
    if (auto why = chain.SkipReason()) GTEST_SKIP() << *why;
    ASSERT_TRUE(chain.Ready());
    ASSERT_EQ(copy->Problem(), "");
    ASSERT_EQ(window->Problem(), "");
    if (!noFileCapabilities.empty()) GTEST_SKIP() << noFileCapabilities;
  }

  static netlab::Command Trace(const ProgramCopy& ipdns, Identity identity,
                               const std::string& host) {
    return netlab::Command({ipdns.Path(), "trace", host}).In(chain->Client()).As(identity);
  }

  static std::string Router(int router) { return chain->RouterAddress(router); }
  static std::string Destination() { return chain->DestinationAddress(); }

  static inline netlab::SuiteChain chain;
  // One copy of each program for the suite: each test sets the file capability it needs.
  static inline std::unique_ptr<ProgramCopy> copy;
  static inline std::unique_ptr<ProgramCopy> window;
  static inline std::string noFileCapabilities;
};

class IpdnsCapabilityKernelByHolder : public IpdnsCapabilityKernel,
                                      public testing::WithParamInterface<Holder> {};

TEST_P(IpdnsCapabilityKernelByHolder, TracesOverRawSocketAndHoldsNoRawCapabilityWhileWaiting) {
  const Holder& holder = GetParam();
  ASSERT_TRUE(copy->SetCapability(holder.fileCapability));

  netlab::ChildProcess ipdns(Trace(*copy, holder.identity, Destination()));
  // Once hop 1 is printed, the probe at the silent hop waits out its timeout.
  ASSERT_TRUE(ipdns.WaitForOutput(Router(1) + "\n", kRunTimeout)) << ipdns.OutputSoFar();
  EXPECT_TRUE(Runs(ipdns.Pid(), copy->Path()));
  const std::string masks = Joined(ThreadMasks(ipdns.Pid()));
  const auto run = ipdns.Finish(kRunTimeout);

  // The socket is open: CAP_NET_RAW is gone, and nothing else was left.
  EXPECT_EQ(masks, Line("thread", Narrowed(holder, 0)));
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(MatchesDisplay(run.out, Header(Destination()) + Hop(1, Router(1)) +
                                          TimedOut(kSilentRouter) + Hop(3, Router(3)) +
                                          Hop(4, Destination()) + std::string(kComplete)));
}

// Before its socket is open, while it waits for a name that is never answered, the trace
// holds CAP_NET_RAW permitted and nothing else; the threads that look the name up hold nothing.
TEST_P(IpdnsCapabilityKernelByHolder, TraceHoldsRawAloneUntilItsSocketIsOpen) {
  const Holder& holder = GetParam();
  ASSERT_TRUE(copy->SetCapability(holder.fileCapability));

  netlab::ChildProcess ipdns(Trace(*copy, holder.identity, kSilentName));
  const CapabilityMasks expected = Narrowed(holder, kRawOnly);
  const auto threads = AwaitThreadMasks(ipdns.Pid(), expected, kNarrowedTimeout, true);
  EXPECT_TRUE(Runs(ipdns.Pid(), copy->Path()));
  const auto run = ipdns.Finish(kRunTimeout);

  ASSERT_FALSE(threads.empty()) << "ended first: " << run.Describe();
  EXPECT_TRUE(WithResolverThreads(threads)) << Joined(threads);
  for (const auto& masks : threads) EXPECT_EQ(masks, Expected(KindOf(masks), expected));
  EXPECT_TRUE(HasLine(run.err,
                      std::string("ipdns: No answer from the name service for ") +
                          kSilentName))
      << run.Describe();
}

// The window keeps CAP_NET_RAW permitted for the traces to come, and nothing else, in every
// thread Qt starts.
TEST_P(IpdnsCapabilityKernelByHolder, WindowHoldsRawAlone) {
  const Holder& holder = GetParam();
  ASSERT_TRUE(window->SetCapability(holder.fileCapability));

  netlab::ChildProcess app(netlab::Command({window->Path()})
                               .WithEnv("QT_QPA_PLATFORM", "offscreen")
                               .WithEnv("DISPLAY", std::nullopt)
                               .WithEnv("WAYLAND_DISPLAY", std::nullopt)
                               .As(holder.identity));
  const CapabilityMasks expected = Narrowed(holder, kRawOnly);
  const auto threads = AwaitThreadMasks(app.Pid(), expected, kNarrowedTimeout);
  EXPECT_TRUE(Runs(app.Pid(), window->Path()));
  const auto run = app.Finish(kStartedGrace);

  ASSERT_FALSE(threads.empty()) << "ended first: " << run.Describe();
  for (const auto& masks : threads) EXPECT_EQ(masks, Expected(KindOf(masks), expected));
  EXPECT_TRUE(run.timedOut) << "the window did not stay up: " << run.Describe();
}

// A trace to a name with host names on: the hop names are looked up on resolver threads while
// the trace runs. Those threads hold nothing; the others, once the socket is open, nothing more.
TEST_P(IpdnsCapabilityKernelByHolder, TraceToANameWithHostNamesResolvesWithoutCapabilities) {
  const Holder& holder = GetParam();
  ASSERT_TRUE(copy->SetCapability(holder.fileCapability));

  netlab::ChildProcess ipdns(netlab::Command({copy->Path(), "trace", "-r", kDestinationName})
                                 .In(chain->Client())
                                 .As(holder.identity));
  // Hop 1's line comes once its name has been waited out; later hops' names are still asked.
  ASSERT_TRUE(ipdns.WaitForOutput(Router(1), kRunTimeout)) << ipdns.OutputSoFar();
  const auto threads = AwaitThreadMasks(ipdns.Pid(), Narrowed(holder, 0), kNarrowedTimeout, true);
  EXPECT_TRUE(Runs(ipdns.Pid(), copy->Path()));
  const auto run = ipdns.Finish(kRunTimeout);

  EXPECT_TRUE(WithResolverThreads(threads)) << Joined(threads);
  for (const auto& masks : threads) {
    EXPECT_EQ(masks, Expected(KindOf(masks), Narrowed(holder, 0)));
  }
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
}

// The sanitizer's options for an app on an X display: libxkbcommon-x11 copies names out of X
// replies with strndup and a bound past their end, which AddressSanitizer's strict string
// checks take for an overflow of the reply.
std::optional<std::string> WithoutStrictStringChecks() {
  const char* options = std::getenv("ASAN_OPTIONS");
  if (options == nullptr) return std::nullopt;
  return std::string(options) + ":strict_string_checks=0";
}

// The window traced to a name with host names on, from the keyboard: its resolver threads hold
// nothing, its other threads CAP_NET_RAW permitted alone.
TEST_P(IpdnsCapabilityKernelByHolder, WindowTracingToANameWithHostNamesResolvesWithoutCapabilities) {
  const Holder& holder = GetParam();
  ASSERT_TRUE(window->SetCapability(holder.fileCapability));
  const VirtualDisplay display;
  ASSERT_TRUE(display.Ready()) << display.Problem();

  netlab::ChildProcess app(netlab::Command({window->Path()})
                               .In(chain->Client())
                               .WithEnv("QT_QPA_PLATFORM", "xcb")
                               .WithEnv("DISPLAY", display.Name())
                               .WithEnv("XAUTHORITY", std::nullopt)
                               .WithEnv("WAYLAND_DISPLAY", std::nullopt)
                               .WithEnv("XDG_RUNTIME_DIR", std::nullopt)
                               .WithEnv("ASAN_OPTIONS", WithoutStrictStringChecks())
                               .As(holder.identity));
  // From the first field: Tab to "Trace Route To:", the name over what it holds, Tab to the
  // check box and check it, back to Trace and press it.
  ASSERT_TRUE(display.Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "ctrl+a"}));
  ASSERT_TRUE(display.Type(kDestinationName));
  ASSERT_TRUE(display.Keys({"Tab", "Tab", "Tab", "space", "shift+Tab", "shift+Tab", "Return"}));
  const CapabilityMasks expected = Narrowed(holder, kRawOnly);
  const auto threads = AwaitThreadMasks(app.Pid(), expected, kNarrowedTimeout, true);
  EXPECT_TRUE(Runs(app.Pid(), window->Path()));
  const auto run = app.Finish(kStartedGrace);

  EXPECT_TRUE(WithResolverThreads(threads)) << "no trace started: " << Joined(threads);
  for (const auto& masks : threads) EXPECT_EQ(masks, Expected(KindOf(masks), expected));
  EXPECT_TRUE(run.timedOut) << "the window did not stay up: " << run.Describe();
}

INSTANTIATE_TEST_SUITE_P(Holders, IpdnsCapabilityKernelByHolder, testing::ValuesIn(kHolders),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(IpdnsCapabilityKernel, WithoutTheCapabilityNobodyCannotOpenAnIcmpHandle) {
  ASSERT_TRUE(copy->SetCapability(""));
  const auto run = netlab::RunCommand(
      Trace(*copy, Identity::NobodyWithFileCapabilities, Destination()), kRunTimeout);
  EXPECT_EQ(run.exitCode, 2) << run.Describe();
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(HasLine(run.err, "ipdns: Unable to Open an Icmp File Handle")) << run.err;
  EXPECT_NE(run.err.find("socket(SOCK_RAW, IPPROTO_ICMP): Operation not permitted"),
            std::string::npos)
      << run.err;
}

}  // namespace
