// Watch windows through the desktop's accessibility bus and the keyboard, on a simulated path:
// runs watch_bus.py in the path's namespace, under a session bus of its own and a fresh
// XDG_RUNTIME_DIR, then reads from pathsim's log what the path saw at the moments the script
// marked: nothing while a watch was paused, nothing from 100 ms after it closed.
//
// IPv4 as root and IPv6 as a user without privilege, under Xvfb. Under Weston the keyboard
// did not always reach the app (a run of the suite where no key arrived at all), and these runs
// drive the menu and the shortcut by keys: Weston is left out until that is understood; the
// watch window's own tests run natively under Weston all the same (display_tests.sh).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>

#include "net/tracemod.h"
#include "netlab/command.h"
#include "netsim/simulated_path.h"

namespace {

using platform::AddressFamily;
using Seconds = std::chrono::duration<double>;

constexpr auto kRunTimeout = std::chrono::minutes(6);
// What the probes of a closed watch may still take to reach the path.
constexpr Seconds kClosedWithin{0.1};

struct BusRun {
  const char* display;
  AddressFamily family;
  netlab::Identity identity;
};

std::string NameOf(const BusRun& run) {
  return std::string(run.display) + (run.family == AddressFamily::Ipv4 ? "Ipv4" : "Ipv6") +
         (run.identity == netlab::Identity::Root ? "Root" : "Nobody");
}

std::string TestNameOf(const testing::TestParamInfo<BusRun>& info) { return NameOf(info.param); }

// Names the run in the log, not its bytes.
void PrintTo(const BusRun& run, std::ostream* out) { *out << NameOf(run); }

// A folder of the user's own for the run, as a login session has, removed at the end.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(uid_t owner) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ipdns-watch-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr && ::chown(pattern.c_str(), owner, owner) == 0) {
      path_ = pattern;
    }
  }
  ~RuntimeFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The script's "mark NAME SECONDS" lines, on the monotonic clock that the log's lines are on.
std::map<std::string, std::chrono::steady_clock::time_point> Marks(const std::string& out) {
  std::map<std::string, std::chrono::steady_clock::time_point> marks;
  std::istringstream lines(out);
  std::string word;
  std::string name;
  double seconds = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    if (fields >> word >> name >> seconds && word == "mark") {
      marks[name] = std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(seconds)));
    }
  }
  return marks;
}

int ProbesBetween(const std::vector<netsim::LogLine>& log,
                  std::chrono::steady_clock::time_point from,
                  std::chrono::steady_clock::time_point to) {
  int probes = 0;
  for (const netsim::LogLine& line : log) {
    if (line.event == "probe" && line.at > from && line.at < to) ++probes;
  }
  return probes;
}

class WatchOnTheBus : public testing::TestWithParam<BusRun> {};

TEST_P(WatchOnTheBus, LossReadHonestlyPausedClosedAndTwoWatchesApart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces and TUN devices";
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/net/tun";
  const BusRun& param = GetParam();
  // Hop 2 answers every second probe that expires there; router 3 drops 30 % of what it
  // forwards, so the loss starts at hop 4; hops 4 and 5 sit behind a per-flow balancer.
  auto started = netsim::SimulatedPath::Start({.hops = "5,5|silent/cycle,5/lose:30,5,5",
                                               .destination = "5",
                                               .family = param.family,
                                               .balance = "4-5",
                                               .seed = "27"});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<netsim::SimulatedPath>>(started))
      << std::get<std::string>(started);
  const auto& path = std::get<std::unique_ptr<netsim::SimulatedPath>>(started);
  const bool asRoot = param.identity == netlab::Identity::Root;
  const RuntimeFolder runtime(asRoot ? 0 : netlab::kNobodyId);
  ASSERT_FALSE(runtime.Path().empty());

  const auto address = [&](const platform::IpAddress& of) { return net::AddressToText(of); };
  const auto run = netlab::RunCommand(
      netlab::Command({"dbus-run-session", "--", "/usr/bin/python3", WATCH_BUS_PY, "--display",
                       param.display, "--app", IPDNS_LOOKUP_APP})
          .In(path->name())
          .As(param.identity)
          .WithEnv("XDG_RUNTIME_DIR", runtime.Path())
          .WithEnv("HOME", runtime.Path())
          .WithEnv("DISPLAY", std::nullopt)
          .WithEnv("WAYLAND_DISPLAY", std::nullopt)
          .WithEnv("QT_QPA_PLATFORM", std::nullopt)
          .WithEnv("DBUS_SESSION_BUS_ADDRESS", std::nullopt)
          .WithEnv("IPDNS_SIM_DESTINATION", address(netsim::SimulatedPath::Destination(param.family)))
          .WithEnv("IPDNS_SIM_ROUTER3", address(netsim::SimulatedPath::Router(3, param.family)))
          .WithEnv("IPDNS_SIM_LIMITED", "2")
          .WithEnv("IPDNS_SIM_LOSS_FROM", "4")
          .WithEnv("IPDNS_SIM_BALANCED", "4-5"),
      kRunTimeout);
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  // The rows as a screen reader read them, for whoever reads the log.
  std::cout << run.out << run.err;

  const auto marks = Marks(run.out);
  ASSERT_TRUE(marks.contains("paused") && marks.contains("resumed") && marks.contains("closed") &&
              marks.contains("quiet"))
      << run.out;
  const auto log = path->ReadLog();
  EXPECT_GT(ProbesBetween(log, {}, marks.at("paused")), 0) << "the watch probed the path";
  EXPECT_EQ(ProbesBetween(log, marks.at("paused"), marks.at("resumed")), 0)
      << "a paused watch sends nothing";
  EXPECT_EQ(ProbesBetween(log,
                          marks.at("closed") +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  kClosedWithin),
                          marks.at("quiet")),
            0)
      << "a closed watch's probes end at once";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WatchOnTheBus,
    testing::Values(BusRun{"xvfb", AddressFamily::Ipv4, netlab::Identity::Root},
                    BusRun{"xvfb", AddressFamily::Ipv6, netlab::Identity::Nobody}),
    TestNameOf);

}  // namespace
