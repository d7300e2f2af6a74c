#include "netsim/simulated_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "netsim/path_responder.h"

extern char** environ;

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
constexpr std::chrono::milliseconds kStopPoll{10};
constexpr const char* kPingGroupRange = "/proc/sys/net/ipv4/ping_group_range";
// Every group, or none: the kernel's own default range "1 0" is empty.
constexpr const char* kEveryGroup = "0 2147483647";
constexpr const char* kNoGroup = "1 0";

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Runs a command to its end; its exit status, or -1 when it did not run or was killed.
int Run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A test process that died mid-test leaves its namespace behind; remove those of dead processes.
void RemoveAbandonedNamespaces() {
  DIR* dir = ::opendir(kNamespaceDir);
  if (dir == nullptr) return;
  std::vector<std::string> abandoned;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!name.starts_with(kNamePrefix)) continue;
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + std::strlen(kNamePrefix)));
    if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) abandoned.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : abandoned) Run({"ip", "netns", "delete", name});
}

std::string UniqueName() {
  static std::atomic<int> made{0};
  return kNamePrefix + std::to_string(::getpid()) + "-" + std::to_string(made++);
}

}  // namespace

long LogLine::Number(const std::string& key) const {
  const auto it = fields.find(key);
  return it == fields.end() ? -1 : std::atol(it->second.c_str());
}

SimulatedPath::Inside::Inside(int target)
    : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  entered_ = home_ && ::setns(target, CLONE_NEWNET) == 0;
}

SimulatedPath::Inside::~Inside() {
  if (entered_) ::setns(home_.get(), CLONE_NEWNET);
}

SimulatedPath::Inside SimulatedPath::Enter() const { return Inside(namespace_.get()); }

SimulatedPath::SimulatedPath(std::string name)
    : name_(std::move(name)), logPath_("/tmp/" + name_ + ".log") {}

std::variant<std::unique_ptr<SimulatedPath>, std::string> SimulatedPath::Start(
    const PathSpec& shape) {
  RemoveAbandonedNamespaces();
  std::unique_ptr<SimulatedPath> path(new SimulatedPath(UniqueName()));
  if (Run({"ip", "netns", "add", path->name_}) != 0) return "ip netns add " + path->name_ + " failed";
  path->namespace_.reset(::open((kNamespaceDir + path->name_).c_str(), O_RDONLY | O_CLOEXEC));
  if (!path->namespace_) return Failed("open " + path->name_);
  if (auto error = path->Launch(shape); !error.empty()) return error;
  return path;
}

// Starts pathsim inside the namespace and waits until its device is up.
std::string SimulatedPath::Launch(const PathSpec& shape) {
  const Inside inside = Enter();
  if (!inside.ok()) return Failed("setns");
  // /proc/sys/net shows the namespace of the thread that opens it.
  for (const char* path : {"/proc/sys/net/ipv4/conf/all/rp_filter",
                           "/proc/sys/net/ipv4/conf/default/rp_filter"}) {
    if (!WriteFile(path, "0")) return Failed(std::string("write ") + path);
  }
  if (!WriteFile(kPingGroupRange, kEveryGroup)) return Failed("write ping_group_range");

  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return Failed("pipe2");
  platform::UniqueFd readEnd(ready[0]);
  platform::UniqueFd writeEnd(ready[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  const bool ipv6 = shape.family == platform::AddressFamily::Ipv6;
  std::vector<std::string> argv = {kPathsim,
                                   "--tun",
                                   "sim0",
                                   "--hops",
                                   shape.hops,
                                   "--dest",
                                   ipv6 ? kDestination6 : kDestination,
                                   "--dest-delay",
                                   shape.destination,
                                   "--log",
                                   logPath_};
  if (ipv6) argv.insert(argv.end(), {"--address", kClient6});
  if (!shape.noise.empty()) {
    argv.insert(argv.end(), {"--noise", shape.noise});
    if (!shape.noiseAt.empty()) argv.insert(argv.end(), {"--noise-at", shape.noiseAt});
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int spawned = posix_spawn(&pathsim_, kPathsim, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pathsim_ = -1;
    return std::string("cannot start ") + kPathsim + ": " + std::strerror(spawned);
  }
  writeEnd.reset();

  pollfd p{readEnd.get(), POLLIN, 0};
  const auto timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(kReadyTimeout);
  char line[64] = {};
  if (::poll(&p, 1, static_cast<int>(timeoutMs.count())) != 1 ||
      ::read(readEnd.get(), line, sizeof line - 1) <= 0 || std::strncmp(line, "ready", 5) != 0) {
    return "pathsim did not come up (see its messages above)";
  }
  return {};
}

SimulatedPath::~SimulatedPath() {
  if (pathsim_ > 0) {
    ::kill(pathsim_, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    while (::waitpid(pathsim_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > giveUp) {
        ::kill(pathsim_, SIGKILL);
        ::waitpid(pathsim_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(kStopPoll);
    }
  }
  namespace_.reset();
  Run({"ip", "netns", "delete", name_});
  ::unlink(logPath_.c_str());
}

bool SimulatedPath::AllowPingSockets(PingSockets who) const {
  const Inside inside = Enter();
  return inside.ok() && WriteFile(kPingGroupRange, who == PingSockets::Everyone ? kEveryGroup
                                                                                 : kNoGroup);
}

platform::IpAddress SimulatedPath::Destination(platform::AddressFamily family) {
  return *platform::ParseIpAddress(family == platform::AddressFamily::Ipv6 ? kDestination6
                                                                           : kDestination);
}

platform::IpAddress SimulatedPath::Router(std::size_t hop, platform::AddressFamily family) {
  return RouterAddress(hop, family);
}

std::vector<LogLine> SimulatedPath::ReadLog() const {
  std::vector<LogLine> lines;
  std::ifstream in(logPath_);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream words(text);
    double seconds = 0;
    LogLine line;
    if (!(words >> seconds >> line.event)) continue;
    line.at = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds)));
    std::string field;
    while (words >> field) {
      const auto eq = field.find('=');
      if (eq != std::string::npos) line.fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace netsim
