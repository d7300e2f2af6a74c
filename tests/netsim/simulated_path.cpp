/*
 * Runs pathsim in a new, uniquely named network namespace for one test and parses its log
 * afterwards. Start clears abandoned namespaces with the same prefix, registers the name for
 * removal on a fatal signal, adds the namespace with `ip`, then opens its file under /run/netns.
 * Launch then uses Inside to move the calling thread into that namespace, so the sysctl writes and
 * the pathsim child land there. The destructor undoes Start in reverse: it stops pathsim, closes
 * and deletes the namespace, unregisters the name and removes the log.
 */
#include "netsim/simulated_path.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "netlab/crash_cleanup.h"
#include "netlab/sysctl.h"
#include "netsim/path_responder.h"


namespace netsim {

namespace {

constexpr const char* kPathsim = NETSIM_PATHSIM;
constexpr const char* kNamePrefix = "ipdns-sim-";
constexpr const char* kNamespaceDir = "/run/netns/";
constexpr const char* kDestination = "198.19.0.1";
constexpr const char* kClient6 = "2001:2::1/48";
constexpr const char* kDestination6 = "2001:2:0:2::1";
constexpr std::chrono::seconds kReadyTimeout{5};
constexpr std::chrono::seconds kStopTimeout{2};

// Reads errno, so it must be called straight after the failing call, before anything else can
// overwrite errno.
std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

bool Run(std::vector<std::string> argv) {
  return netlab::RunCommand(netlab::Command(std::move(argv))).Succeeded();
}

// The pid keeps concurrent test processes apart, and the atomic counter keeps repeated or
// concurrent starts within one process apart: the second call in pid 4312 yields
// "ipdns-sim-4312-1".
std::string UniqueName() {
  static std::atomic<int> made{0};
  return kNamePrefix + std::to_string(::getpid()) + "-" + std::to_string(made++);
}

}  // namespace

long LogLine::Number(const std::string& key) const {
  const auto it = fields.find(key);
  // A missing key gives -1, and a value that is not a number gives 0 (atol's result).
  return it == fields.end() ? -1 : std::atol(it->second.c_str());
}

// The thread's current namespace is opened before setns, so the destructor has a way back;
// entered_ stays false if the open or the setns fails.
SimulatedPath::Inside::Inside(int target)
    : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  entered_ = home_ && ::setns(target, CLONE_NEWNET) == 0;
}

SimulatedPath::Inside::~Inside() {
  // Restores only what was entered, so a failed entry leaves the thread untouched.
  if (entered_) ::setns(home_.get(), CLONE_NEWNET);
}

SimulatedPath::Inside SimulatedPath::Enter() const { return Inside(namespace_.get()); }

SimulatedPath::SimulatedPath(std::string name)
    : name_(std::move(name)), logPath_("/tmp/" + name_ + ".log") {}

std::variant<std::unique_ptr<SimulatedPath>, std::string> SimulatedPath::Start(
    const PathSpec& shape) {
  netlab::RemoveAbandonedNamespaces(kNamePrefix);
  std::unique_ptr<SimulatedPath> path(new SimulatedPath(UniqueName()));
  // The name is registered before `ip netns add` runs, so it is already listed from the moment the
  // namespace can exist.
  netlab::RemoveOnFatalSignal(path->name_);
  if (!Run({"ip", "netns", "add", path->name_})) return "ip netns add " + path->name_ + " failed";
  path->namespace_.reset(::open((kNamespaceDir + path->name_).c_str(), O_RDONLY | O_CLOEXEC));
  if (!path->namespace_) return Failed("open " + path->name_);
  // On an error, `path` is destroyed on return, and its destructor deletes the namespace that was
  // already added.
  if (auto error = path->Launch(shape); !error.empty()) return error;
  return path;
}

// Starts pathsim inside the namespace and waits until its device is up.
std::string SimulatedPath::Launch(const PathSpec& shape) {
  const Inside inside = Enter();
  if (!inside.ok()) return Failed("setns");
  // /proc/sys/net shows the namespace of the thread that opens it.
  for (const char* key : {"net/ipv4/conf/all/rp_filter", "net/ipv4/conf/default/rp_filter"}) {
    if (auto written = netlab::WriteSysctl(key, "0"); !written) return written.message();
  }
  if (auto written = netlab::WritePingGroups(PingSockets::Everyone); !written) {
    return written.message();
  }

  const bool ipv6 = shape.family == platform::AddressFamily::Ipv6;
  std::vector<std::string> argv = {kPathsim,      "--tun",        "sim0",
                                   "--hops",      shape.hops,      "--dest",
                                   ipv6 ? kDestination6 : kDestination,
                                   "--dest-delay", shape.destination,
                                   "--log",       logPath_};
  // Only the IPv6 path is given the client address explicitly.
  if (ipv6) argv.insert(argv.end(), {"--address", kClient6});
  if (!shape.balance.empty()) argv.insert(argv.end(), {"--balance", shape.balance});
  if (!shape.extensions.empty()) argv.insert(argv.end(), {"--extensions", shape.extensions});
  if (!shape.seed.empty()) argv.insert(argv.end(), {"--seed", shape.seed});
  if (!shape.routerFrom.empty()) argv.insert(argv.end(), {"--router-from", shape.routerFrom});
  // --noise-at is passed only together with --noise.
  if (!shape.noise.empty()) {
    argv.insert(argv.end(), {"--noise", shape.noise});
    if (!shape.noiseAt.empty()) argv.insert(argv.end(), {"--noise-at", shape.noiseAt});
  }
  // Started from this thread, pathsim lives in the namespace the thread is in now.
  pathsim_ = std::make_unique<netlab::ChildProcess>(netlab::Command(std::move(argv)));
  // Waits up to 5 s for "ready" in pathsim's output; on a timeout, the process gets 2 s to finish
  // so its output can go into the message.
  if (!pathsim_->WaitForOutput("ready", kReadyTimeout)) {
    return "pathsim did not come up:\n" + pathsim_->Finish(kStopTimeout).Describe();
  }
  return {};
}

SimulatedPath::~SimulatedPath() {
  if (pathsim_) {
    pathsim_->Signal(SIGTERM);
    pathsim_->Finish(kStopTimeout);
  }
  // The namespace descriptor is closed before `ip netns delete` runs.
  namespace_.reset();
  Run({"ip", "netns", "delete", name_});
  netlab::ForgetOnFatalSignal(name_);
  ::unlink(logPath_.c_str());
}

bool SimulatedPath::AllowPingSockets(PingSockets who) const {
  const Inside inside = Enter();
  // The write happens while the thread is inside, so the setting changes in the path's namespace
  // and not in the caller's.
  return inside.ok() && netlab::WritePingGroups(who);
}

platform::IpAddress SimulatedPath::Destination(platform::AddressFamily family) {
  return *platform::ParseIpAddress(family == platform::AddressFamily::Ipv6 ? kDestination6
                                                                           : kDestination);
}

platform::IpAddress SimulatedPath::Router(std::size_t hop, platform::AddressFamily family,
                                          std::size_t branch) {
  return RouterAddress(hop, family, branch);
}

std::vector<LogLine> SimulatedPath::ReadLog() const {
  std::vector<LogLine> lines;
  std::ifstream in(logPath_);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream words(text);
    double seconds = 0;
    LogLine line;
    // Each line is "seconds event key=value…"; a line without both leading words is skipped.
    if (!(words >> seconds >> line.event)) continue;
    // The seconds count from steady_clock's epoch: "12.5 probe ttl=3" gives `at` 12.5 s past the
    // epoch, event "probe" and ttl "3".
    line.at = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds)));
    std::string field;
    while (words >> field) {
      const auto eq = field.find('=');
      // Words without '=' are dropped, and a repeated key keeps its last value.
      if (eq != std::string::npos) line.fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace netsim
