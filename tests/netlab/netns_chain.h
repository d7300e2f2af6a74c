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
  // Drops the echo requests it would forward to the destination, as a firewall in front of a
  // destination that answers no ping would; its own time exceeded still goes out.
  DroppingEchoToDestination,
  // Answers every second probe that expires at it, forwarding every other one, as a router
  // that limits its own ICMP errors does.
  AnsweringHalf,
  // Drops three in ten of the echo requests it forwards towards the destination, in a fixed
  // pattern: a lossy link behind it.
  DroppingThreeInTen,
};

// Which addresses the chain's links carry.
enum class ChainFamilies {
  Ipv4,         // IPv4 only
  Ipv4AndIpv6,  // both, each link with an address of each family
};

// Host names that the client namespace's /etc/hosts gives to the chain's nodes; an empty or
// missing name leaves the node without one. In a chain with IPv6 a name stands for the node's
// addresses of both families.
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
  ChainFamilies families = ChainFamilies::Ipv4;
  NameServer nameServer = NameServer::Refusing;
};

// The options of a chain of `routers` routers whose links carry both families.
inline ChainOptions DualStack(int routers) {
  ChainOptions options;
  options.routers = routers;
  options.families = ChainFamilies::Ipv4AndIpv6;
  return options;
}

// A route through real kernels: client — router 1 — … — router N — destination, each node a
// network namespace of its own, neighbours joined by a veth pair. Link k joins node k and
// k + 1 (client 0, routers 1 to N, destination N + 1) on 10.77.k.0/24, .1 on the client's
// side and .2 on the far side; routers forward and route every link both ways. ICMP errors
// are not rate-limited anywhere, so quick probes at one TTL always get their answer.
// With IPv6, link k also carries 2001:db8:77:k::/64 (::1 and ::2 likewise), its addresses
// usable at once (no duplicate address detection), and the same holds for ICMPv6.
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
  // The same for IPv6, in canonical text (RFC 5952); only in a chain with IPv6.
  [[nodiscard]] std::string RouterAddress6(int router) const;
  [[nodiscard]] std::string DestinationAddress6() const;
  // The link-local address of the router's side that faces the client (fe80::77:ROUTER), which
  // the node before it reaches through its interface kEastInterface.
  [[nodiscard]] std::string RouterLinkLocal(int router) const;
  static constexpr std::string_view kEastInterface = "east";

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
  [[nodiscard]] bool WithIpv6() const { return options_.families == ChainFamilies::Ipv4AndIpv6; }

  ChainOptions options_;
  std::vector<std::string> nodes_;   // namespace names by position
  std::size_t created_ = 0;          // how many of them exist
  std::map<int, RouterMode> modes_;  // routers whose mode is not Forwarding
  bool wroteEtc_ = false;
};

}  // namespace netlab
