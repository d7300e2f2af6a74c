#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netlab/sysctl.h"

namespace netlab {

// How a router treats what passes it.
enum class RouterMode {
  Forwarding,            // forwards, and answers an expired TTL with time exceeded
  Silent,                // forwards, but drops its own time-exceeded answers
  RejectingDestination,  // answers traffic for the destination with host unreachable
};

// Host names that the client namespace's /etc/hosts gives to the chain's nodes; an empty or
// missing name leaves the node without one.
struct NodeNames {
  std::vector<std::string> routers;  // router 1 first
  std::string destination;
  std::string moreHosts;  // further lines of the hosts file, after those of the nodes
};

// How the client's name server treats the names and addresses its hosts file does not hold.
enum class NameServer {
  Refusing,  // nothing listens at its address: every query is refused at once
  Silent,    // its queries are dropped on arrival: every lookup waits out the resolver's timeout
};

// How long the client's resolver waits for a silent name server before it gives up: one try.
inline constexpr std::chrono::seconds kSilentNameServerTimeout{2};

struct ChainOptions {
  int routers = 3;
  std::map<int, RouterMode> routerModes;  // by router number from 1; unlisted: Forwarding
  PingGroups pingGroups = PingGroups::Everyone;
  NodeNames names;
  NameServer nameServer = NameServer::Refusing;
};

// A route through real kernels: client — router 1 — … — router N — destination, each node a
// network namespace of its own, neighbours joined by a veth pair. Link k joins node k and
// k + 1 (client 0, routers 1 to N, destination N + 1) on 10.77.k.0/24, .1 on the client's
// side and .2 on the far side; routers forward and route every link both ways. ICMP errors
// are not rate-limited anywhere, so quick probes at one TTL always get their answer.
//
// Namespace names carry the process id and a counter, so chains of parallel test processes
// never meet. Everything the chain made (namespaces, nftables tables, /etc/netns/NAME) is
// removed when it is destroyed, and on a fatal signal.
class NetnsChain {
 public:
  // Why chains cannot be made here (not root, `ip netns` not usable); nullopt when they can.
  static std::optional<std::string> Unavailable();
  // Builds a chain, or says in `whyNot` what failed (after removing what was made).
  static std::unique_ptr<NetnsChain> Build(const ChainOptions& options, std::string& whyNot);

  ~NetnsChain();
  NetnsChain(const NetnsChain&) = delete;
  NetnsChain& operator=(const NetnsChain&) = delete;

  [[nodiscard]] const std::string& Client() const { return nodes_.front(); }
  [[nodiscard]] const std::string& Router(int router) const { return nodes_.at(router); }
  [[nodiscard]] const std::string& Destination() const { return nodes_.back(); }
  [[nodiscard]] int Routers() const { return static_cast<int>(nodes_.size()) - 2; }

  // The router's address on the client's side: the source of its ICMP answers to the client.
  [[nodiscard]] std::string RouterAddress(int router) const;
  [[nodiscard]] std::string DestinationAddress() const;

  testing::AssertionResult SetRouterMode(int router, RouterMode mode);
  testing::AssertionResult SetPingGroups(PingGroups groups);
  testing::AssertionResult SetNames(const NodeNames& names);
  // Back to the options the chain was built with, for tests that share one chain.
  testing::AssertionResult Restore();

 private:
  explicit NetnsChain(ChainOptions options) : options_(std::move(options)) {}

  testing::AssertionResult Create();
  testing::AssertionResult AddNamespaces();
  testing::AssertionResult Link();
  testing::AssertionResult SetSysctls();
  testing::AssertionResult SilenceNameServer();
  [[nodiscard]] std::string NodeSetup(int position) const;
  [[nodiscard]] std::string RulesFor(RouterMode mode) const;
  [[nodiscard]] std::string ClientEtcFolder() const;

  ChainOptions options_;
  std::vector<std::string> nodes_;   // namespace names by position
  std::size_t created_ = 0;          // how many of them exist
  std::map<int, RouterMode> modes_;  // routers whose mode is not Forwarding
  bool wroteEtc_ = false;
};

}  // namespace netlab
