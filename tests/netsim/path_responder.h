#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netsim/link_loss.h"
#include "netsim/path_plan.h"
#include "netsim/probe_datagram.h"

namespace netsim {

// Addresses of the simulated path: router k answers from 198.18.1.k, or from 2001:2:0:1::k on
// a path of IPv6 (both in ranges set aside for benchmarks). Behind a load balancer, the router
// at hop k of the second branch (branch 1) answers from 198.18.2.k, or 2001:2:0:3::k.
[[nodiscard]] IpAddress RouterAddress(std::size_t hop,
                                      AddressFamily family = AddressFamily::Ipv4,
                                      std::size_t branch = 0);
// a.b.c.d.
[[nodiscard]] IpAddress Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
// An IPv6 address from its text; the text must be one.
[[nodiscard]] IpAddress Address6(const char* text);
[[nodiscard]] std::string AddressText(const IpAddress& address);

// One datagram to write back into the path, `after` the probe was seen.
struct Reply {
  Millis after{0};
  std::vector<std::byte> datagram;
};

// What the path does with one probe.
struct Response {
  std::size_t node = 0;  // 1-based hop of the node that handles it (for "lost", the router
                         // whose onward link dropped it); 0 when none does
  IpAddress address;     // that node's address
  std::string kind;      // "time-exceeded", "echo-reply", "port-unreachable",
                         // "host-unreachable", "silent", "lost" or "ignored"
  std::vector<Reply> replies;
  // The branch the probe took when it passed a load balancer on its way to the node.
  std::optional<std::size_t> branch;
  // The answer the node gives when it answers at all: what it sends this time, or what it
  // would normally have sent when it stays silent. Empty when no node handles the probe.
  std::vector<std::byte> genuine;
};

// Plays a path: the routers of `plan` at TTL 1, 2, ... in front of the destination. A probe
// whose TTL runs out at router k gets router k's answer; one that gets through gets the answer
// of the node it is addressed to (the destination, or a router's own address). Each node takes
// the next of its answer plans for every probe it handles. Where the plan has balanced hops,
// the router at such a hop answers from the address of its flow's branch (see FlowHash); the
// routers of both branches at one hop share its plan, and the second branch's addresses are
// not destinations of the path. A probe that passes a router whose plan loses a share of what
// it forwards may be lost there (see LinkLoss, seeded with the plan's lossSeed); it then
// reaches no node and takes none of their plans. The destination's family is the path's:
// probes of the other family are ignored.
class PathResponder {
 public:
  PathResponder(PathPlan plan, IpAddress destination);

  [[nodiscard]] Response Respond(const Probe& probe);
  [[nodiscard]] AddressFamily family() const { return destination_.family(); }

 private:
  // 1-based position on the path of the node that owns `address`, 0 when none does.
  [[nodiscard]] std::size_t PositionOf(const IpAddress& address) const;
  [[nodiscard]] const NodePlan& PlanAt(std::size_t position) const;
  [[nodiscard]] IpAddress AddressAt(std::size_t position) const;

  // The first router short of `node` whose onward link drops this probe, 0 when none does.
  [[nodiscard]] std::size_t LostAfter(std::size_t node);

  PathPlan plan_;
  IpAddress destination_;
  LinkLoss loss_;
  std::vector<std::size_t> probesSeen_;  // per position, index 0 unused
};

}  // namespace netsim
