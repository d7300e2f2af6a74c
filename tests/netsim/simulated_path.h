#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "netlab/command.h"
#include "netlab/sysctl.h"
#include "platform/address/ip_address.h"
#include "platform/system/unique_fd.h"

namespace netsim {

// The path to play: pathsim's --hops and --dest-delay, --noise and --noise-at when `noise` is
// not empty, --balance when `balance` is not, --extensions when `extensions` is not, --seed
// when `seed` is not, and --router-from when `routerFrom` is not, over IPv4 or IPv6.
struct PathSpec {
  std::string hops;
  std::string destination = "0";
  std::string noise = {};
  std::string noiseAt = {};
  platform::AddressFamily family = platform::AddressFamily::Ipv4;
  std::string balance = {};
  std::string extensions = {};  // pathsim's --extensions, when not empty
  std::string seed = {};
  std::string routerFrom = {};  // pathsim's --router-from, when not empty
};

// Who may open ping sockets in the path's namespace (its net.ipv4.ping_group_range).
using PingSockets = netlab::PingGroups;

// One line of pathsim's log: when (the monotonic clock that std::chrono::steady_clock reads),
// what ("probe", "answer"), and its key=value fields.
struct LogLine {
  std::chrono::steady_clock::time_point at;
  std::string event;
  std::map<std::string, std::string> fields;

  [[nodiscard]] long Number(const std::string& key) const;
};

// A network namespace of its own with pathsim answering on a TUN device in it, for one test.
// The client address is 198.18.0.1 and 198.18.0.0/15 is routed into the path; on a path of
// IPv6, 2001:2::1 and 2001:2::/48. Reverse-path filtering is off and ping sockets are open to
// every group. Destruction stops pathsim and removes the namespace and the log.
class SimulatedPath {
 public:
  static std::variant<std::unique_ptr<SimulatedPath>, std::string> Start(const PathSpec& shape);
  ~SimulatedPath();
  SimulatedPath(const SimulatedPath&) = delete;
  SimulatedPath& operator=(const SimulatedPath&) = delete;

  // Runs the calling thread in the path's namespace while it lives: sockets opened then
  // belong to the namespace and keep to it afterwards.
  class Inside {
   public:
    // Only ever built in place by Enter(): leaving restores the thread it entered.
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    ~Inside();
    [[nodiscard]] bool ok() const { return entered_; }

   private:
    friend class SimulatedPath;
    explicit Inside(int target);
    platform::UniqueFd home_;
    bool entered_ = false;
  };
  [[nodiscard]] Inside Enter() const;

  [[nodiscard]] static platform::IpAddress Destination(
      platform::AddressFamily family = platform::AddressFamily::Ipv4);
  // Router `hop`; behind a balancer, the one of `branch` (0 or 1).
  [[nodiscard]] static platform::IpAddress Router(
      std::size_t hop, platform::AddressFamily family = platform::AddressFamily::Ipv4,
      std::size_t branch = 0);

  // The namespace's name, for commands run in it with `ip netns exec`.
  [[nodiscard]] const std::string& name() const { return name_; }

  // Opens or closes ping sockets in the namespace; false when the setting could not be written.
  [[nodiscard]] bool AllowPingSockets(PingSockets who) const;

  // Everything pathsim has logged so far.
  [[nodiscard]] std::vector<LogLine> ReadLog() const;

 private:
  explicit SimulatedPath(std::string name);
  std::string Launch(const PathSpec& shape);

  std::string name_;
  std::string logPath_;
  platform::UniqueFd namespace_;
  std::unique_ptr<netlab::ChildProcess> pathsim_;
};

}  // namespace netsim
